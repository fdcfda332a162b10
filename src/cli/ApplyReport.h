#pragma once

#include "Apply.h"
#include "Discovery.h"
#include "Output.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <vector>

// How apply words its outcomes: the report's rows, the reasons, the summary.
namespace nerit::cli {

// What a dry run would send for one row, one entry per datagram, with the keys set writes.
struct WouldSend {
    QVariantList json;
    QStringList lines; // "IFACE  43 21 ...", as the table's dry run lists them
};

[[nodiscard]] WouldSend DatagramsOf(const InterfaceCommandChannel &channel,
                                    const std::vector<BroadcastInterface> &leaving);

// "changed", "not found", ... as the report and the journal say it.
[[nodiscard]] QString OutcomeText(RowOutcome outcome);

// The row's module as the plan names it: its MAC address, or its IP address while no single
// module answered there.
[[nodiscard]] QString RowName(const PlanRow &row);

// Why the step ended as it did, in words; empty when its outcome says it all.
[[nodiscard]] QString ReasonText(const ApplyStep &step);

// "line 3  02-00-00-00-00-01", as the journal names a step.
[[nodiscard]] QString StepName(const ApplyStep &step);

// The report, one row per plan row. The plan's own columns go apart from the report's, so
// that a plan column named "outcome" or "line" cannot pass for the report's: in JSON one
// object "plan" holds them, in CSV each is "plan." and its name, in the table its name.
// `would` is a dry run's datagrams for a machine format, one entry per step, else empty.
[[nodiscard]] Listing Report(const std::vector<ApplyStep> &steps, const QStringList &carried,
                             const std::vector<WouldSend> &would = {});

// "N changed, N already right, ..." and, after a stop, what it left.
[[nodiscard]] QString SummaryText(const ApplySummary &summary);

} // namespace nerit::cli
