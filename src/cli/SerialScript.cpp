/*
 * Reads a `serial send` script's bytes into steps and checks expectation expressions. ReadScript
 * goes line by line, skipping blank lines and comments. An "expect" line attaches its expression
 * to the step above it, and every other line is kept as a command's raw bytes with its line
 * number. Each error throws UsageError starting with the script name and line.
 */
#include "SerialScript.h"

#include "SerialSettings.h"
#include "UsageError.h"

#include <QRegularExpression>

namespace nerit::cli {

void CheckExpectation(const QString &expect, const QString &where)
{
    // Only checks that the expression compiles; the options used when matching are not applied
    // here.
    const QRegularExpression expression(expect);
    if (!expression.isValid())
        throw UsageError(QStringLiteral("%1: the expression '%2' does not read: %3")
                             .arg(where, expect, expression.errorString()));
}

std::vector<ScriptStep> ReadScript(const QByteArray &text, const QString &name)
{
    static const QRegularExpression expectLine(QStringLiteral("^\\s*expect\\s+(.*?)\\s*$"));
    std::vector<ScriptStep> steps;
    // The three bytes of a UTF-8 byte order mark are dropped before the text is split into lines.
    const QByteArray body = text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        // A trailing carriage return is removed before any check, so a script with CRLF endings
        // gives the same commands.
        if (line.endsWith('\r'))
            line.chop(1);
        const QString where = QStringLiteral("%1 line %2").arg(name).arg(i + 1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // When a command has several expect lines, each replaces the one before, so the last wins.
        const auto expect = expectLine.match(QString::fromLocal8Bit(line));
        if (expect.hasMatch()) {
            if (steps.empty())
                throw UsageError(where + QStringLiteral(": 'expect' before any command"));
            CheckExpectation(expect.captured(1), where);
            steps.back().expect = expect.captured(1);
            continue;
        }
        // The length counts the line untrimmed, with its leading blanks, exactly as it will be
        // sent.
        if (line.size() > MaxCommandBytes)
            throw UsageError(QStringLiteral("%1: the command is %2 bytes long; the line takes "
                                            "%3 at most")
                                 .arg(where)
                                 .arg(line.size())
                                 .arg(MaxCommandBytes));
        // The command keeps its blanks, and its line number counts from 1.
        steps.push_back({line, {}, int(i + 1)});
    }
    return steps;
}

} // namespace nerit::cli
