#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace harness {
class Simulator;
}

// The companion run as a process, as a user's script runs it.
inline const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");
// How the companion starts each line it writes to standard error.
inline const QString Me = QStringLiteral("vastrel-nerit-cli: ");

struct Outcome {
    int status = -1; // -1 when it did not end by itself within a minute
    QString out;
    QString err;
};

Outcome RunCli(const QStringList &arguments);

// The 22-byte datagrams a simulated module logged: the configuration commands it was sent.
QList<QByteArray> CommandsIn(const harness::Simulator &simulator);

// A configuration command as the dialog's Setup sends it: prefix, opcode, IP, mask, MAC,
// zeros; each argument in hexadecimal.
QByteArray Command(const char *op, const char *ip, const char *mask, const char *mac);
