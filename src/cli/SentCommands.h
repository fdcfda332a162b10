#pragma once

// Which commands the line has taken, and how long the end of input waits for the rest.

#include "SerialSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <deque>
#include <optional>

namespace nerit::cli {

// The commands handed to the line, each counted sent once the line has taken its last byte:
// what still waits in this program's buffer or the system's queue has not been sent, and a
// close would drop it.
class SentCommands {
public:
    // A command whose bytes on the line (its carriage return included) follow those before.
    void Handed(const QByteArray &command, qsizetype bytesOnLine);
    // The commands gone now that only `waiting` bytes of those handed wait, in order, each
    // once.
    [[nodiscard]] QList<QByteArray> Gone(qint64 waiting);
    // Handed and not gone yet.
    [[nodiscard]] qsizetype waiting() const { return qsizetype(commands_.size()); }

private:
    struct Handing {
        QByteArray command;
        qint64 end = 0; // of its bytes, counted from the first byte handed
    };
    std::deque<Handing> commands_;
    qint64 handed_ = 0;
};

// How long `bytes` take on a line with these settings, with room for an adapter's own
// latency and a loaded system: the most an end of input waits for its output to go.
[[nodiscard]] std::chrono::milliseconds DrainBound(const SerialSettings &settings, qint64 bytes);

// "not sent: 3 commands the line did not take within 2.5 s"; without a wait, interrupted.
[[nodiscard]] QString NotSentText(qsizetype commands,
                                  std::optional<std::chrono::milliseconds> waited);

} // namespace nerit::cli
