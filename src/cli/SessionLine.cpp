/*
 * Opens a session's serial line and, when it is refused or lost, tells why in one line, both
 * through Note and into the session's record. RefusalLine shapes a refusal from the open's result,
 * naming the processes that hold the port or describing the user's access to it.
 */
#include "SessionLine.h"

#include "Cli.h"
#include "PortAccess.h"
#include "PortHolders.h"
#include "SessionLog.h"

#include <QLoggingCategory>

namespace nerit::cli {

namespace {

// The line's own warnings, off unless asked for: the companion tells a refusal itself.
Q_LOGGING_CATEGORY(lcSessionLine, "nerit.cli.serial", QtCriticalMsg)

const QString LineGone = QStringLiteral("%1 went away (adapter pulled or far end closed)");

} // namespace

QString HoldersText(const std::vector<Holder> &holders)
{
    QStringList texts;
    for (const Holder &holder : holders)
        texts << (holder.command.isEmpty()
                      ? QStringLiteral("process %1").arg(holder.pid)
                      : QStringLiteral("process %1 (%2)").arg(holder.pid).arg(holder.command));
    return texts.join(QStringLiteral(", "));
}

QString RefusalLine(const PortChoice &port, const OpenResult &result)
{
    QString line = QStringLiteral("%1 does not open: %2").arg(port.name, result.reason);
    // A held port replaces the open's own reason entirely; when no holder is found, the text ends
    // at "holds it" with no trailing colon.
    if (result.refusal == OpenRefusal::Held) {
        const QString holders = HoldersText(DeviceHolders(port.device));
        line = QStringLiteral("%1 does not open: another program holds it%2")
                   .arg(port.name, holders.isEmpty() ? QString() : QStringLiteral(": ") + holders);
    } else if (result.refusal == OpenRefusal::NoPermission) {
        line += QStringLiteral(" (%1)").arg(AccessText(ReadAccessFacts(port.device)));
    }
    return line;
}

int OpenSessionLine(const PortChoice &port, const QByteArray &settings, SessionLog &record)
{
    // The refusal is told here, in one line; the line's own log would say it twice.
    const OpenResult opened = OpenSerialLine(port.device, settings, lcSessionLine);
    // A handle of 0 marks the refusal, and that same 0 is handed back so the caller can tell.
    if (opened.handle == 0) {
        const QString refusal = RefusalLine(port, opened);
        Note(refusal);
        record.Event(refusal);
    }
    return opened.handle;
}

void TellLineGone(const PortChoice &port, SessionLog &record)
{
    Note(LineGone.arg(port.name));
    record.Event(LineGone.arg(port.name));
}

} // namespace nerit::cli
