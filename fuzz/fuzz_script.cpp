// A script for `serial send` as an editor or a wrong file left it, its expectations matched
// against an answer as the converter sends it.
#include "SerialScript.h"
#include "SerialSettings.h"
#include "UsageError.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype lines = text.count('\n') + 1;
    std::vector<nerit::cli::ScriptStep> steps;
    try {
        steps = nerit::cli::ReadScript(text, QStringLiteral("script"));
    } catch (const nerit::cli::UsageError &error) {
        // A refusal names the script and a line of it.
        static const QRegularExpression named(QStringLiteral("^script line ([0-9]+): "));
        const auto match = named.match(error.message());
        if (!match.hasMatch() || match.captured(1).toLongLong() < 1 ||
            match.captured(1).toLongLong() > lines)
            std::abort();
        return 0;
    }
    int previous = 0;
    for (const nerit::cli::ScriptStep &step : steps) {
        // In the order of the script, each one line of it that the line takes whole.
        if (step.line <= previous || step.line > lines || step.command.contains('\n') ||
            step.command.trimmed().isEmpty() || step.command.size() > nerit::MaxCommandBytes)
            std::abort();
        previous = step.line;
        (void)nerit::CommandOnLine(step.command);
        if (step.expect.isEmpty())
            continue;
        // An expectation that read is matched as serial send matches it, without a fault.
        const QRegularExpression expression(step.expect, QRegularExpression::MultilineOption);
        if (!expression.isValid())
            std::abort();
        (void)expression.match(QStringLiteral("OK\n+IP:192.0.2.17\nERROR")).hasMatch();
    }
    return 0;
}
