/*
 * PlanSteps matches each plan row to a listed module's discovery reply and gives the row a step
 * holding old and wanted values and an outcome, or, when nothing matches, a reason. The caller
 * then sends the commands: it sets `sent` on a step or calls TakeSendFailure. ChangesSent gathers
 * the sent steps still to change and fills `which` with their indexes. TakeVerification must get
 * that same `which` and a Verification whose checks come in the same order. EndStopped closes what
 * a stop left undone, and Summarize or DryRunStatus turns the outcomes into counts and an exit
 * status.
 */
#include "Apply.h"

#include "Values.h"

#include <algorithm>

namespace nerit {

namespace {

// The latest entry of the journal that shows the row's module given `now` and verified.
const CarriedOut *CarriedOutAs(const PlanRow &row, const AddressFields &now,
                               const std::vector<CarriedOut> &journal)
{
    // Walks from the newest entry back, so the latest entry wins; a row without a MAC address
    // never matches.
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        if (row.mac && entry->mac == *row.mac && entry->values == now)
            return &*entry;
    }
    return nullptr;
}

} // namespace

std::vector<ApplyStep> PlanSteps(const std::vector<PlanRow> &rows,
                                 const std::vector<ListedModule> &listed,
                                 const std::vector<CarriedOut> &journal)
{
    // ModuleOf works on replies, so they are copied in the order of `listed`.
    std::vector<DiscoveryReply> answered;
    for (const ListedModule &m : listed)
        answered.push_back(m.reply);
    std::vector<ApplyStep> steps;
    for (const PlanRow &row : rows) {
        ApplyStep &step = steps.emplace_back();
        step.row = row;
        if (const auto found = ModuleOf(row, answered)) {
            // Takes the first listed module whose reply equals the one found, relying on the found
            // reply coming from `answered`.
            step.module = *std::find_if(listed.begin(), listed.end(), [&](const ListedModule &m) {
                return m.reply == found->reply;
            });
            step.old = FieldsOf(found->reply);
            step.wanted = TargetOf(row, step.old);
            if (found->found == Found::ByNewValuesOnly) {
                // Nothing to send, yet nothing shows that the row's own module took it.
                step.outcome = RowOutcome::ByNewValuesOnly;
                step.reason = RowReason::NewValuesOnly;
                step.answeredId = found->reply.DeviceId;
            } else {
                step.outcome =
                    step.wanted == step.old ? RowOutcome::AlreadyRight : RowOutcome::ToChange;
                // Only a module found by the row's own values can count as moved.
                step.moved = ElsewhereThanPlanned(row, step.old);
            }
            // Looks up the values the module answers with now, so an entry matches only if the
            // module still answers with exactly what was verified.
            const CarriedOut *done = CarriedOutAs(row, step.old, journal);
            // Overrides even a find by new values only. For example, a module changed in an
            // earlier run now answers only with the new values; if the journal's latest entry for
            // the row's MAC shows those values, the row is already right, with the journal's time.
            if (step.wanted == step.old && done) {
                step.outcome = RowOutcome::AlreadyRight;
                step.reason = RowReason::None;
                step.moved = false;
                step.carriedOutOn = done->when;
            }
            continue;
        }
        step.outcome = RowOutcome::NotFound;
        if (!row.mac) {
            // A row without a MAC address names its module by IP address and maybe device ID. If a
            // reply fits these yet ModuleOf found nothing, several modules answer there. A row
            // without an IP address gets NoAnswer.
            const bool someoneThere =
                row.currentIp && std::any_of(answered.begin(), answered.end(),
                                             [&](const DiscoveryReply &r) {
                                                 return r.IpAddress == *row.currentIp &&
                                                        (!row.deviceId ||
                                                         r.DeviceId == *row.deviceId);
                                             });
            step.reason = someoneThere ? RowReason::SeveralAtIp : RowReason::NoAnswer;
            continue;
        }
        // Exactly one reply from the MAC address, on a row that names a device ID, means the ID
        // differed. No reply, or one reply on a row without an ID, means it did not answer.
        const auto same = WithMac(listed, *row.mac);
        if (same.size() > 1) {
            step.reason = RowReason::SeveralSettings;
        } else if (same.size() == 1 && row.deviceId) {
            step.reason = RowReason::OtherDeviceId;
            step.answeredId = same.front().reply.DeviceId;
        } else {
            step.reason = RowReason::NoAnswer;
        }
    }
    return steps;
}

void TakeSendFailure(ApplyStep &step, const QString &failure, const QStringList &sentBefore)
{
    // Leaving ToChange takes the step out of ChangesSent and EndStopped.
    step.outcome = RowOutcome::NotTaken;
    step.reason = RowReason::SendFailed;
    step.failure = failure;
    step.sentBefore = sentBefore;
}

std::vector<ChangeSent> ChangesSent(const std::vector<ApplyStep> &steps,
                                    std::vector<std::size_t> &which)
{
    // Cleared so that each `which[c]` belongs to `changes[c]`.
    which.clear();
    std::vector<ChangeSent> changes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].outcome != RowOutcome::ToChange || !steps[i].sent)
            continue;
        which.push_back(i);
        // A step is ToChange only when its module was found, so `module` is set here.
        changes.push_back({steps[i].old, steps[i].wanted, steps[i].module->reply.DeviceId});
    }
    return changes;
}

void TakeVerification(std::vector<ApplyStep> &steps, const std::vector<std::size_t> &which,
                      const Verification &verification)
{
    for (std::size_t c = 0; c < which.size(); ++c) {
        ApplyStep &step = steps[which[c]];
        // Checks are read by position, so the Verification must keep the order of ChangesSent.
        const ChangeCheck &check = verification.checks[c];
        if (check.check == Check::Verified) {
            step.outcome = RowOutcome::Changed;
        } else if (check.check == Check::Indistinct) {
            step.outcome = RowOutcome::SentNotVerified;
            step.reason = RowReason::Indistinct;
            // `twin` is a position in the change list and is mapped back through `which` to its
            // step's plan line.
            step.twinLine = steps[which[check.twin]].row.line;
        } else {
            // A check that neither verified nor stayed indistinct means the change was not taken,
            // unless the run was interrupted, in which case it stays unverified.
            step.outcome =
                verification.interrupted() ? RowOutcome::SentNotVerified : RowOutcome::NotTaken;
            step.reason =
                verification.interrupted() ? RowReason::StoppedUnverified : RowReason::StillOld;
            step.lastAnswer = check.lastAnswer;
        }
    }
}

std::vector<std::size_t> EndStopped(std::vector<ApplyStep> &steps)
{
    std::vector<std::size_t> ended;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        ApplyStep &step = steps[i];
        // Only steps still ToChange are ended: steps already verified, failed or never to change
        // keep their outcome.
        if (step.outcome != RowOutcome::ToChange)
            continue;
        step.outcome = step.sent ? RowOutcome::SentNotVerified : RowOutcome::NotSent;
        step.reason = step.sent ? RowReason::StoppedUnverified : RowReason::StoppedBeforeSent;
        ended.push_back(i);
    }
    return ended;
}

ApplySummary Summarize(const std::vector<ApplyStep> &steps, bool interrupted)
{
    ApplySummary summary;
    for (const ApplyStep &step : steps) {
        switch (step.outcome) {
        case RowOutcome::Changed:
            ++summary.changed;
            break;
        case RowOutcome::AlreadyRight:
            ++summary.alreadyRight;
            break;
        case RowOutcome::ByNewValuesOnly:
            ++summary.byNewValuesOnly;
            break;
        case RowOutcome::NotTaken:
            ++summary.notTaken;
            break;
        case RowOutcome::NotFound:
            ++summary.notFound;
            break;
        case RowOutcome::SentNotVerified:
            ++summary.notVerified;
            break;
        case RowOutcome::NotSent:
            ++summary.notSent;
            break;
        // A step still ToChange is counted nowhere, so it can only lower the exit status to 1.
        case RowOutcome::ToChange:
            break;
        }
    }
    // A stop that came once every row had its outcome cut nothing short.
    summary.interrupted = interrupted && summary.notVerified + summary.notSent > 0;
    if (summary.interrupted)
        summary.exitStatus = 5;
    else
        summary.exitStatus = summary.changed + summary.alreadyRight == std::ssize(steps) ? 0 : 1;
    return summary;
}

int DryRunStatus(const std::vector<ApplyStep> &steps)
{
    const bool allFound = std::none_of(steps.begin(), steps.end(), [](const ApplyStep &s) {
        // Only finding matters here: ToChange and AlreadyRight both pass.
        return s.outcome == RowOutcome::NotFound || s.outcome == RowOutcome::ByNewValuesOnly;
    });
    return allFound ? 0 : 1;
}

} // namespace nerit
