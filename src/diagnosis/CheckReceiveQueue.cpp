/*
 * Compares the UDP receive buffer and input error counters taken before and after asking. A rise
 * means datagrams were dropped, which is reported as every reply lost, with the command that
 * raises the receive queue.
 */
#include "Checks.h"
#include "Wording.h"

#include <algorithm>

namespace nerit::diagnosis {

namespace {

std::optional<qint64> Rise(const std::optional<qint64> &before, const std::optional<qint64> &after)
{
    // A counter not read at either end gives no rise and counts as 0.
    if (!before || !after)
        return std::nullopt;
    return *after - *before;
}

} // namespace

CheckResult CheckReceiveQueue(const Observation &o)
{
    Command raise{Command::Action::RaiseReceiveQueue};
    raise.size = WantedReceiveQueue;
    CheckResult result;
    const qint64 rcvbuf = Rise(o.before.udpRcvbufErrors, o.after.udpRcvbufErrors).value_or(0);
    const qint64 inErrors = Rise(o.before.udpInErrors, o.after.udpInErrors).value_or(0);
    // The larger rise is taken, not the sum, since one dropped datagram may raise both counters;
    // e.g. rises of 3 and 5 report 5.
    const qint64 lost = std::max(rcvbuf, inErrors);
    if (lost <= 0)
        return result;
    result.everyReplyLost = true;
    result.findings.push_back(
        {Kind::ReceiveQueueFull,
         Severity::Error,
         {},
         wording::QueueFull.arg(lost)
             .arg(Plural(lost, QStringLiteral(" was"), QStringLiteral("s were")))
             .arg(rcvbuf)
             .arg(inErrors),
         wording::CommandTexts({raise}),
         {}});
    return result;
}

} // namespace nerit::diagnosis
