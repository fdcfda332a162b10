#pragma once

#include "Protocol.h"
#include "Values.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace nerit {

// One thing that stops a plan before anything is sent, with the values it is about; worded
// apart (WordPlanProblem).
struct PlanProblem {
    enum class Kind {
        ListedTwice,   // the row's module is listed already on otherLine
        NotOneModule,  // its MAC address answered with `settings` different settings
        OtherDeviceId, // it answers with answeredId, not the row's deviceId
        NotAnswering,  // nothing answered with its MAC address
        UnsafeValue,   // `unsafe`, in the row's column unsafe.field
        SameIp,        // the row's new ip would also be the address of `other`
        SameMac,       // the row's new_mac would also be the MAC address of `other`
        // `other` answers with the module's ip and mask too, so it would take the MAC change.
        MacChangeReachesOther,
        // `other`, an earlier row, takes the module's ip and mask first and would take it.
        MacChangeReachesEarlier,
        // A row named by its IP address `ip`: nothing answered there.
        NobodyAtIp,
        // A row named by its IP address `ip`: the MAC addresses `macs` answered there.
        SeveralAtIp,
    };
    int line = 0;
    Kind kind = Kind::NotAnswering;
    MacBytes mac{}; // the row's module
    ValueProblem unsafe;
    // The other module involved and its line in the plan; 0 for one the plan leaves alone.
    MacBytes other{};
    int otherLine = 0;
    Ipv4Bytes ip{};
    Ipv4Bytes mask{};
    MacBytes newMac{};
    qsizetype settings = 0;
    std::uint16_t answeredId = 0;
    std::uint16_t deviceId = 0;
    std::vector<MacBytes> macs;
    friend bool operator==(const PlanProblem &, const PlanProblem &) = default;
};

// "line N: ..." for the user.
[[nodiscard]] QString WordPlanProblem(const PlanProblem &problem);

// Each problem worded, in the same order.
[[nodiscard]] QStringList WordPlanProblems(const std::vector<PlanProblem> &problems);

} // namespace nerit
