#pragma once

// The script of `serial send` and its expectations, read from the script's bytes alone.

#include <QByteArray>
#include <QString>
#include <vector>

namespace nerit::cli {

// One command of `serial send`, with the answer it should bring.
struct ScriptStep {
    QByteArray command;
    QString expect; // a regular expression the answer must match; empty for none
    int line = 0;   // in the script, 0 for one from the command line
    friend bool operator==(const ScriptStep &, const ScriptStep &) = default;
};

// A script: one command a line, sent as written (a UTF-8 byte order mark at its start, as
// editors on Windows write one, dropped) ("+++" alone where the converter needs it); blank lines and lines whose first non-blank is "#" are skipped; a line
// "expect REGEX" gives the command above it its expectation. Throws UsageError naming
// the line for an expectation without a command, an expression that does not read and a
// command too long for the line. `name` names the script in those messages.
[[nodiscard]] std::vector<ScriptStep> ReadScript(const QByteArray &text, const QString &name);

// Throws UsageError for an expression that does not read.
void CheckExpectation(const QString &expect, const QString &where);

} // namespace nerit::cli
