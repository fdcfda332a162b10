#pragma once

#include "Journal.h"
#include "ModuleList.h"
#include "PlanModules.h"
#include "Protocol.h"
#include "Verification.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// What carrying out a plan decides, row by row, as values: which module a row stands for,
// what it is sent, how each row ends and what the run exits with. Sending, verifying and
// printing belong to the caller.
namespace nerit {

enum class RowOutcome {
    ToChange,
    Changed,
    AlreadyRight,
    ByNewValuesOnly,
    NotTaken,
    NotFound,
    SentNotVerified,
    NotSent,
};

// Why a row ended as it did, beyond its outcome; the values it names are in the step.
enum class RowReason {
    None,
    // The row's MAC address is silent; a module with answeredId answers with the row's values.
    NewValuesOnly,
    // Not found: its MAC address answered with several settings.
    SeveralSettings,
    // Not found: it answers with answeredId, not the row's device ID.
    OtherDeviceId,
    // Not found: it did not answer the scan (at the row's IP address, for a row named so).
    NoAnswer,
    // Not found: the row names its module by an IP address that several modules answer at.
    SeveralAtIp,
    // Sent; twinLine ends with the same values and device ID, so no reply tells them apart.
    Indistinct,
    // Sent; stopped while it still answered as lastAnswer, or before it answered at all.
    StoppedUnverified,
    // It still answers as lastAnswer, or not at all, after the change.
    StillOld,
    // A command could not be sent: failure, after the commands in sentBefore.
    SendFailed,
    // Stopped before any of its commands was sent.
    StoppedBeforeSent,
};

// One row of the plan on its way: the module as it answered, what it should end with.
struct ApplyStep {
    PlanRow row;
    std::optional<ListedModule> module;
    AddressFields old;
    AddressFields wanted;
    RowOutcome outcome = RowOutcome::NotFound;
    RowReason reason = RowReason::None;
    std::uint16_t answeredId = 0;
    std::optional<DiscoveryReply> lastAnswer;
    int twinLine = 0;
    QString failure;
    QStringList sentBefore;
    // Found by its MAC address at values the plan gives neither as current nor as new.
    bool moved = false;
    bool sent = false;
    // Already right, and the plan's journal shows it carried out and verified then.
    std::optional<QDateTime> carriedOutOn;
};

// Each row with its module among those listed and what it is to become: "to change",
// "already right", "found only by its new values" or "not found". A row that needs nothing
// sent and whose module answers with exactly the values `journal` shows its MAC address
// given and verified is "already right" on that evidence, even when only its new values
// find it.
[[nodiscard]] std::vector<ApplyStep> PlanSteps(const std::vector<PlanRow> &rows,
                                               const std::vector<ListedModule> &listed,
                                               const std::vector<CarriedOut> &journal = {});

// A command of the step could not be sent: it is "not taken".
void TakeSendFailure(ApplyStep &step, const QString &failure, const QStringList &sentBefore);

// The changes to verify: the steps to change whose commands went out; `which` gets the
// index of each one's step.
[[nodiscard]] std::vector<ChangeSent> ChangesSent(const std::vector<ApplyStep> &steps,
                                                  std::vector<std::size_t> &which);

// Gives each step of `which` its outcome from the verification of ChangesSent.
void TakeVerification(std::vector<ApplyStep> &steps, const std::vector<std::size_t> &which,
                      const Verification &verification);

// After a stop: a step still to change is "not verified" when sent, "not sent" otherwise.
// Returns the indexes of the steps it ended.
std::vector<std::size_t> EndStopped(std::vector<ApplyStep> &steps);

struct ApplySummary {
    qsizetype changed = 0;
    qsizetype alreadyRight = 0;
    qsizetype byNewValuesOnly = 0;
    qsizetype notTaken = 0;
    qsizetype notFound = 0;
    qsizetype notVerified = 0;
    qsizetype notSent = 0;
    // The stop left a row not verified or not sent.
    bool interrupted = false;
    // 0 when every row ended changed or already right, 1 otherwise, 5 when a stop after
    // something was sent left a row not verified or not sent.
    int exitStatus = 0;
};
[[nodiscard]] ApplySummary Summarize(const std::vector<ApplyStep> &steps, bool interrupted);

// A dry run: 0 when every row's module was found, 1 otherwise.
[[nodiscard]] int DryRunStatus(const std::vector<ApplyStep> &steps);

} // namespace nerit
