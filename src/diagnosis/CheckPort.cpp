/*
 * When the listening port could not be bound, every reply is lost. Each holder with a nonzero pid
 * gets an error with a command to stop it. Otherwise one error says either why binding failed or
 * that an unnamed process holds the port.
 */
#include "Checks.h"
#include "Wording.h"

namespace nerit::diagnosis {

CheckResult CheckPort(const Observation &o)
{
    CheckResult result;
    if (o.port.bound)
        return result;
    result.everyReplyLost = true;
    for (const PortOwner &owner : o.port.holders) {
        // No stop command can be offered for pid 0; if every holder has it, the unnamed finding
        // follows.
        if (owner.pid == 0)
            continue;
        Command stop{Command::Action::StopProcess};
        stop.pid = owner.pid;
        result.findings.push_back(
            {Kind::PortHeld,
             Severity::Error,
             {},
             wording::PortHeldBy.arg(ListenPort).arg(owner.pid).arg(owner.command),
             wording::CommandTexts({stop}),
             {}});
    }
    if (!result.findings.empty())
        return result;
    result.findings.push_back({Kind::PortHeld,
                               Severity::Error,
                               {},
                               o.port.holders.empty()
                                   ? wording::PortNotBound.arg(ListenPort).arg(o.port.failure)
                                   : wording::PortHeldUnnamed.arg(ListenPort),
                               {},
                               {}});
    return result;
}

} // namespace nerit::diagnosis
