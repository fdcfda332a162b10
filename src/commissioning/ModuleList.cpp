#include "ModuleList.h"

#include <algorithm>
#include <tuple>

namespace nerit {

namespace {

auto SortKey(const DiscoveryReply &r)
{
    return std::tie(r.IpAddress, r.MacAddress, r.IpMask, r.DeviceId);
}

} // namespace

std::vector<ListedModule> MergeSightings(const std::vector<Sighting> &sightings)
{
    std::vector<ListedModule> modules;
    for (const Sighting &sighting : sightings) {
        auto same = std::find_if(modules.begin(), modules.end(),
                                 [&](const auto &m) { return m.reply == sighting.reply; });
        if (same == modules.end())
            same = modules.insert(modules.end(), ListedModule{sighting.reply, {}, false, {}});
        if (!same->interfaces.contains(sighting.interfaceName))
            same->interfaces << sighting.interfaceName;
    }
    for (ListedModule &module : modules) {
        // Replies race each other; the list must not change with their order.
        module.interfaces.sort();
        module.conflicts.clear();
        if (std::count_if(modules.begin(), modules.end(), [&](const auto &m) {
                return m.reply.MacAddress == module.reply.MacAddress;
            }) > 1)
            module.conflicts << QStringLiteral("mac");
        if (std::any_of(modules.begin(), modules.end(), [&](const auto &m) {
                return m.reply.IpAddress == module.reply.IpAddress &&
                       m.reply.MacAddress != module.reply.MacAddress;
            }))
            module.conflicts << QStringLiteral("ip");
        module.conflicting = !module.conflicts.isEmpty();
    }
    std::sort(modules.begin(), modules.end(),
              [](const auto &a, const auto &b) { return SortKey(a.reply) < SortKey(b.reply); });
    return modules;
}

std::vector<ListedModule> WithMac(const std::vector<ListedModule> &modules, const MacBytes &mac)
{
    std::vector<ListedModule> found;
    std::copy_if(modules.begin(), modules.end(), std::back_inserter(found),
                 [&](const auto &m) { return m.reply.MacAddress == mac; });
    return found;
}

std::vector<ListedModule> WithIp(const std::vector<ListedModule> &modules, const Ipv4Bytes &ip)
{
    std::vector<ListedModule> found;
    std::copy_if(modules.begin(), modules.end(), std::back_inserter(found),
                 [&](const auto &m) { return m.reply.IpAddress == ip; });
    return found;
}

Listing AsListing(const std::vector<ListedModule> &modules)
{
    Listing listing;
    listing.columns = {{QStringLiteral("ip"), QStringLiteral("IP Address")},
                       {QStringLiteral("mask"), QStringLiteral("Subnet Mask")},
                       {QStringLiteral("mac"), QStringLiteral("MAC Address")},
                       {QStringLiteral("device_id"), QStringLiteral("Device ID")},
                       {QStringLiteral("interfaces"), QStringLiteral("Interface")},
                       {QStringLiteral("conflict"), QStringLiteral("Conflict")},
                       {QStringLiteral("conflict_kind"), QStringLiteral("Kind"), true}};
    for (const ListedModule &m : modules) {
        listing.rows << QVariantList{FormatDotted(m.reply.IpAddress),
                                     FormatDotted(m.reply.IpMask),
                                     FormatMac(m.reply.MacAddress),
                                     int(m.reply.DeviceId),
                                     m.interfaces,
                                     m.conflicting,
                                     m.conflicts};
    }
    return listing;
}

} // namespace nerit
