#include "PlanModules.h"

#include "ModuleList.h"

#include <algorithm>

namespace nerit {

namespace {

// The replies at the row's current address, with the row's device ID when it gives one.
std::vector<DiscoveryReply> AtCurrentIp(const PlanRow &row,
                                        const std::vector<DiscoveryReply> &answered)
{
    std::vector<DiscoveryReply> at;
    std::copy_if(
        answered.begin(), answered.end(), std::back_inserter(at), [&](const DiscoveryReply &r) {
            return r.IpAddress == *row.currentIp && (!row.deviceId || r.DeviceId == *row.deviceId);
        });
    return at;
}

// Whether the row, carried out on a module at its current address with MAC address `mac`,
// leaves it with `values`.
bool RowGives(const PlanRow &row, const MacBytes &mac, const AddressFields &values)
{
    const AddressFields was{*row.currentIp, row.currentMask.value_or(values.IpMask), mac};
    return TargetOf(row, was) == values;
}

// The one module that answers with the row's new values and its device ID.
std::optional<MacBytes> MovedWithDeviceId(const PlanRow &row,
                                          const std::vector<DiscoveryReply> &answered)
{
    std::vector<DiscoveryReply> moved;
    std::copy_if(
        answered.begin(), answered.end(), std::back_inserter(moved), [&](const DiscoveryReply &r) {
            return r.DeviceId == *row.deviceId && RowGives(row, r.MacAddress, FieldsOf(r));
        });
    if (moved.size() != 1)
        return std::nullopt;
    return moved.front().MacAddress;
}

// The module the journal shows given the row's values, and which answers with exactly them:
// named by the MAC address it was sent the change under, as a row that names its MAC
// address would name it.
std::optional<MacBytes> MovedByJournal(const PlanRow &row,
                                       const std::vector<DiscoveryReply> &answered,
                                       const std::vector<CarriedOut> &journal)
{
    std::optional<MacBytes> found;
    const DiscoveryReply *module = nullptr;
    for (auto entry = journal.rbegin(); entry != journal.rend(); ++entry) {
        if (!RowGives(row, entry->mac, entry->values))
            continue;
        for (const DiscoveryReply &r : answered) {
            if (FieldsOf(r) != entry->values || (row.deviceId && r.DeviceId != *row.deviceId))
                continue;
            // Two modules with the same values: the journal cannot tell which one it was.
            if (module && !(*module == r))
                return std::nullopt;
            module = &r;
            if (!found)
                found = entry->mac;
        }
    }
    return found;
}

PlanProblem NotNamed(const PlanRow &row, const std::vector<DiscoveryReply> &at)
{
    PlanProblem problem;
    problem.line = row.line;
    problem.ip = *row.currentIp;
    for (const DiscoveryReply &r : at) {
        if (std::find(problem.macs.begin(), problem.macs.end(), r.MacAddress) ==
            problem.macs.end())
            problem.macs.push_back(r.MacAddress);
    }
    problem.kind =
        problem.macs.empty() ? PlanProblem::Kind::NobodyAtIp : PlanProblem::Kind::SeveralAtIp;
    return problem;
}

} // namespace

std::vector<PlanProblem> ChooseByIp(std::vector<PlanRow> &rows,
                                    const std::vector<DiscoveryReply> &answered,
                                    const std::vector<CarriedOut> &journal)
{
    std::vector<PlanProblem> problems;
    for (PlanRow &row : rows) {
        if (!row.byIp)
            continue;
        const std::vector<DiscoveryReply> at = AtCurrentIp(row, answered);
        // Nobody at the old address: the row's module may have taken the plan in an earlier
        // run. Its device ID or the plan's journal tells it from another module with those
        // values.
        if (at.empty()) {
            std::optional<MacBytes> moved;
            if (row.deviceId)
                moved = MovedWithDeviceId(row, answered);
            if (!moved)
                moved = MovedByJournal(row, answered, journal);
            if (moved) {
                row.mac = moved;
                continue;
            }
        }
        const PlanProblem problem = NotNamed(row, at);
        if (problem.macs.size() == 1)
            row.mac = problem.macs.front();
        else
            problems.push_back(problem);
    }
    return problems;
}

AddressFields TargetOf(const PlanRow &row, const AddressFields &current)
{
    return {row.ip.value_or(current.IpAddress), row.mask.value_or(current.IpMask),
            row.newMac.value_or(current.MacAddress)};
}

bool ElsewhereThanPlanned(const PlanRow &row, const AddressFields &answered)
{
    // Judged field by field: a run stopped between its commands leaves a module with the new
    // IP address and the old mask, which is no surprise.
    const auto unexpected = [](const std::optional<Ipv4Bytes> &current,
                               const std::optional<Ipv4Bytes> &wanted, const Ipv4Bytes &now) {
        return current && now != *current && (!wanted || now != *wanted);
    };
    return unexpected(row.currentIp, row.ip, answered.IpAddress) ||
           unexpected(row.currentMask, row.mask, answered.IpMask);
}

std::optional<RowModule> ModuleOf(const PlanRow &row, const std::vector<DiscoveryReply> &answered)
{
    const auto sameId = [&](const DiscoveryReply &r) {
        return !row.deviceId || r.DeviceId == *row.deviceId;
    };
    if (!row.mac)
        return std::nullopt;
    const auto found = WithMac(answered, *row.mac);
    if (found.size() == 1 && sameId(found.front()))
        return RowModule{found.front(), Found::Identified};
    if (!found.empty() || !row.newMac)
        return std::nullopt;
    // A plan run before: a module answers with the new MAC address and the row's values.
    // Only the device ID tells that it is the row's module and not another one.
    // Where the row gives the module's current IP address or mask and leaves it, the module
    // must still answer with it: another one with the new MAC address elsewhere is not it.
    const auto moved = WithMac(answered, *row.newMac);
    const auto endsAsPlanned = [&](const DiscoveryReply &r) {
        const AddressFields was{row.currentIp.value_or(r.IpAddress),
                                row.currentMask.value_or(r.IpMask), r.MacAddress};
        return TargetOf(row, was) == FieldsOf(r);
    };
    if (moved.size() == 1 && endsAsPlanned(moved.front()) && sameId(moved.front()))
        return RowModule{moved.front(), row.deviceId ? Found::Identified : Found::ByNewValuesOnly};
    return std::nullopt;
}

} // namespace nerit
