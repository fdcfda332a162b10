#include "SentCommands.h"

#include "Cli.h"

#include <algorithm>
#include <cmath>

namespace nerit::cli {

void SentCommands::Handed(const QByteArray &command, qsizetype bytesOnLine)
{
    handed_ += bytesOnLine;
    commands_.push_back({command, handed_});
}

QList<QByteArray> SentCommands::Gone(qint64 waiting)
{
    const qint64 gone = handed_ - std::clamp<qint64>(waiting, 0, handed_);
    QList<QByteArray> commands;
    while (!commands_.empty() && commands_.front().end <= gone) {
        commands << std::move(commands_.front().command);
        commands_.pop_front();
    }
    return commands;
}

std::chrono::milliseconds DrainBound(const SerialSettings &settings, qint64 bytes)
{
    // A start bit, the data bits, a parity bit where there is one, the stop bits.
    const int bitsPerByte =
        1 + settings.DataBits + (settings.Parity == ParityMode::None ? 0 : 1) + settings.StopBits;
    const double onLineMs =
        double(std::max<qint64>(bytes, 0)) * bitsPerByte * 1000.0 / std::max(settings.BaudRate, 1);
    // Twice the time on the line, and a second more: USB adapters send in frames of their
    // own, and a loaded system wakes us late.
    constexpr double Slack = 2.0;
    constexpr double LatencyMs = 1000.0;
    return std::chrono::milliseconds(std::llround(onLineMs * Slack + LatencyMs));
}

QString NotSentText(qsizetype commands, std::optional<std::chrono::milliseconds> waited)
{
    const QString count =
        commands == 1 ? QStringLiteral("1 command") : QStringLiteral("%1 commands").arg(commands);
    return waited ? QStringLiteral("not sent: %1 the line did not take within %2")
                        .arg(count, SecondsText(*waited))
                  : QStringLiteral("not sent: %1 (interrupted)").arg(count);
}

} // namespace nerit::cli
