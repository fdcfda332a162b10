#pragma once

#include <QString>
#include <QStringList>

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
