#pragma once

#include "Journal.h"
#include "Plan.h"
#include "PlanProblem.h"
#include "Protocol.h"

#include <optional>
#include <vector>

// Which module each row of a plan stands for among those that answered a scan.
namespace nerit {

// Names the module of each row that gives only its current IP address: the one module that
// answered at that address. When none answers there, the row's module may have taken the
// plan in an earlier run: it is the one module that answers with the row's new values and
// its device ID, or the one that `journal` shows given exactly the values it answers with,
// which the row would give it. A row none of these names keeps no mac and gets a problem:
// nobody answered at its address, or several MAC addresses did.
[[nodiscard]] std::vector<PlanProblem> ChooseByIp(std::vector<PlanRow> &rows,
                                                  const std::vector<DiscoveryReply> &answered,
                                                  const std::vector<CarriedOut> &journal = {});

// The values a module ends with when the row is carried out.
[[nodiscard]] AddressFields TargetOf(const PlanRow &row, const AddressFields &current);

// How a row's module was found among those that answered the scan.
enum class Found {
    // By its MAC address (and device ID, when the row gives one); or, once a MAC change
    // took, by the new MAC address, the row's other values and the row's device ID. The
    // values it keeps are those the row gives as current, when it gives them.
    Identified,
    // Only a module with the row's new values answered, and the row gives no device ID to
    // tell whether it is the row's module: it may as well be another, with the row's
    // module switched off or its MAC address mistyped.
    ByNewValuesOnly,
};
struct RowModule {
    DiscoveryReply reply;
    Found found = Found::Identified;
    friend bool operator==(const RowModule &, const RowModule &) = default;
};

// The module answers with an IP address or mask that is neither what the row gives as its
// current value nor the row's new value: it was changed since the plan was written.
[[nodiscard]] bool ElsewhereThanPlanned(const PlanRow &row, const AddressFields &answered);

// The module a row stands for among those that answered the scan. Nothing when the row's
// module is not resolved, when none answered, when the MAC address answered with two
// settings, or when the module answers with another device ID than the row gives.
[[nodiscard]] std::optional<RowModule> ModuleOf(const PlanRow &row,
                                                const std::vector<DiscoveryReply> &answered);

} // namespace nerit
