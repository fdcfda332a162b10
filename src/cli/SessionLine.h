#pragma once

// Opening the session's line, and telling why it did not open or went away.

#include "PortHolders.h"
#include "SerialArguments.h"
#include "SerialLine.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace nerit::cli {

class SessionLog;

// "process 1234 (picocom -b 9600 /dev/ttyUSB0)", several joined by ", ".
[[nodiscard]] QString HoldersText(const std::vector<Holder> &holders);

// The one line that says why a port did not open, naming the holder where it is found.
[[nodiscard]] QString RefusalLine(const PortChoice &port, const OpenResult &result);

// Opens the port for a session; a refusal is told in one line, on standard error and in
// the record, and gives 0.
[[nodiscard]] int OpenSessionLine(const PortChoice &port, const QByteArray &settings,
                                  SessionLog &record);

// Told when the line went away, on standard error and in the record.
void TellLineGone(const PortChoice &port, SessionLog &record);

} // namespace nerit::cli
