/*
 * Reports each looked-at non-loopback interface that is down, with the command to bring it up, or
 * that is up without a carrier, then each failed send as an error on its interface.
 */
#include "Checks.h"
#include "Wording.h"

namespace nerit::diagnosis {

CheckResult CheckInterfaces(const Observation &o)
{
    CheckResult result;
    for (const InterfaceState &i : o.interfaces) {
        if (!Looked(o, i) || i.loopback)
            continue;
        // Running is judged only when the interface is up, so each interface gives at most one
        // finding.
        if (!i.up)
            result.findings.push_back({Kind::InterfaceDown,
                                       Severity::Warning,
                                       i.name,
                                       wording::Down.arg(i.name),
                                       {QStringLiteral("ip link set %1 up").arg(i.name)},
                                       {}});
        else if (!i.running)
            result.findings.push_back({Kind::NoCarrier,
                                       Severity::Warning,
                                       i.name,
                                       wording::NoCable.arg(i.name),
                                       {},
                                       {}});
    }
    for (const SendAttempt &s : o.sends) {
        if (s.failure.isEmpty())
            continue;
        const QString name = NameOf(o, s.interfaceIndex);
        // The socket's message has a line break of its own; a finding is one line.
        QString why = s.failure;
        // "\r\n" is replaced first; replacing '\n' first would leave a stray '\r', e.g.
        // "unreachable\r\nroute" becomes "unreachable: route".
        why.replace(QStringLiteral("\r\n"), QStringLiteral(": "))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        result.findings.push_back(
            {Kind::SendFailed, Severity::Error, name, wording::NotSent.arg(name, why), {}, {}});
    }
    return result;
}

} // namespace nerit::diagnosis
