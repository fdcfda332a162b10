#include "ModuleList.h"

#include <QHash>
#include <algorithm>
#include <tuple>

namespace nerit {

namespace {

auto SortKey(const DiscoveryReply &r)
{
    return std::tie(r.IpAddress, r.MacAddress, r.IpMask, r.DeviceId);
}

template <std::size_t N>
quint64 KeyOf(const std::array<std::uint8_t, N> &bytes)
{
    static_assert(N <= sizeof(quint64));
    quint64 key = 0;
    for (const std::uint8_t b : bytes)
        key = key << 8 | b;
    return key;
}

} // namespace

// Hashed throughout, so a list of ten thousand rows merges at once.
std::vector<ListedModule> MergeSightings(const std::vector<Sighting> &sightings)
{
    std::vector<ListedModule> modules;
    // Where each distinct reply stands in `modules`, keyed by all it says: addresses, mask,
    // MAC and device ID packed in two numbers.
    QHash<std::pair<quint64, quint64>, std::size_t> rowOf;
    rowOf.reserve(static_cast<qsizetype>(sightings.size()));
    for (const Sighting &sighting : sightings) {
        const DiscoveryReply &r = sighting.reply;
        const std::pair key{KeyOf(r.IpAddress) << 32 | KeyOf(r.IpMask),
                            KeyOf(r.MacAddress) << 16 | r.DeviceId};
        auto row = rowOf.constFind(key);
        if (row == rowOf.cend()) {
            row = rowOf.insert(key, modules.size());
            modules.push_back(ListedModule{sighting.reply, {}, false, {}});
        }
        QStringList &interfaces = modules[*row].interfaces;
        if (!interfaces.contains(sighting.interfaceName))
            interfaces << sighting.interfaceName;
    }
    // Rows per MAC address, and for each IP address the first MAC seen and whether another
    // came with it.
    struct AtIp {
        quint64 mac = 0;
        bool shared = false;
    };
    QHash<quint64, int> rowsWithMac;
    QHash<quint64, AtIp> atIp;
    for (const ListedModule &module : modules) {
        const quint64 mac = KeyOf(module.reply.MacAddress);
        ++rowsWithMac[mac];
        const quint64 ip = KeyOf(module.reply.IpAddress);
        const auto seen = atIp.find(ip);
        if (seen == atIp.end())
            atIp.insert(ip, AtIp{mac});
        else if (seen->mac != mac)
            seen->shared = true;
    }
    for (ListedModule &module : modules) {
        // Replies race each other; the list must not change with their order.
        module.interfaces.sort();
        module.conflicts.clear();
        if (rowsWithMac.value(KeyOf(module.reply.MacAddress)) > 1)
            module.conflicts << QStringLiteral("mac");
        if (atIp.value(KeyOf(module.reply.IpAddress)).shared)
            module.conflicts << QStringLiteral("ip");
        module.conflicting = !module.conflicts.isEmpty();
    }
    std::sort(modules.begin(), modules.end(),
              [](const auto &a, const auto &b) { return SortKey(a.reply) < SortKey(b.reply); });
    return modules;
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
