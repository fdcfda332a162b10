#pragma once

#include "Journal.h"
#include "Plan.h"
#include "PlanModules.h"
#include "PlanProblem.h"
#include "Protocol.h"

#include <QStringList>
#include <vector>

// What stops a plan before anything is sent.
namespace nerit {

// Everything that stops a plan before anything is sent, in the order of the file: unsafe
// values, a module listed twice or not answering, and two modules that would end with one
// IP or one MAC address (counting the modules the plan leaves alone). A row whose module
// ChooseByIp could not name has its problem from there and is judged no further.
[[nodiscard]] std::vector<PlanProblem> JudgePlan(const std::vector<PlanRow> &rows,
                                                 const std::vector<DiscoveryReply> &answered);

// JudgePlan's problems, worded.
[[nodiscard]] QStringList CheckPlan(const std::vector<PlanRow> &rows,
                                    const std::vector<DiscoveryReply> &answered);

// ChooseByIp, then JudgePlan: every problem of the plan against the scan, by line.
[[nodiscard]] std::vector<PlanProblem> ChooseAndJudge(std::vector<PlanRow> &rows,
                                                      const std::vector<DiscoveryReply> &answered,
                                                      const std::vector<CarriedOut> &journal);

} // namespace nerit
