/*
 * Merges discovery replies heard on several interfaces into one row per distinct reply, flags the
 * rows whose MAC or IP address clashes, and turns the rows into the columns discover prints.
 * MergeSightings hashes each reply on all of its values and gathers the interfaces it came in on.
 * It then hands every row to ConflictFinder and sorts the result. WithIp filters the merged rows,
 * and AsListing formats them for Output's renderers.
 */
#include "ModuleList.h"

#include "Conflicts.h"

#include <QHash>
#include <algorithm>
#include <tuple>

namespace nerit {

namespace {

// Compared as a tuple of references, so rows order lexicographically: IP address first, then MAC,
// mask and device ID.
auto SortKey(const DiscoveryReply &r)
{
    return std::tie(r.IpAddress, r.MacAddress, r.IpMask, r.DeviceId);
}

// Packs the bytes big-endian into one number, with the first byte highest: {192, 0, 2, 51} gives
// 0xC0000233. The assert keeps all bytes within 64 bits, so none is shifted out.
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
        // The first number holds the 32-bit IP address above the 32-bit mask. The second holds the
        // 48-bit MAC shifted up 16 bits, with the device ID in the freed low bits.
        const std::pair key{KeyOf(r.IpAddress) << 32 | KeyOf(r.IpMask),
                            KeyOf(r.MacAddress) << 16 | r.DeviceId};
        auto row = rowOf.constFind(key);
        // The first sighting of a reply fixes its row; later ones only add their interface, and
        // each name only once.
        if (row == rowOf.cend()) {
            row = rowOf.insert(key, modules.size());
            modules.push_back(ListedModule{sighting.reply, {}, false, {}});
        }
        QStringList &interfaces = modules[*row].interfaces;
        if (!interfaces.contains(sighting.interfaceName))
            interfaces << sighting.interfaceName;
    }
    // The window's rule: its conflict finder over these rows.
    ConflictFinder finder(
        [](const void *rows, std::uint32_t row) -> const DiscoveryReply & {
            return (*static_cast<const std::vector<ListedModule> *>(rows))[row].reply;
        },
        &modules);
    // Every merged row is registered before any is asked about, so each row's clash test sees all
    // the others.
    for (std::size_t row = 0; row < modules.size(); ++row)
        finder.AddRow(static_cast<std::uint32_t>(row));
    for (ListedModule &module : modules) {
        // Replies race each other; the list must not change with their order.
        module.interfaces.sort();
        module.conflicts.clear();
        if (finder.MacClashes(module.reply))
            module.conflicts << QStringLiteral("mac");
        if (finder.IpClashes(module.reply))
            module.conflicts << QStringLiteral("ip");
        module.conflicting = !module.conflicts.isEmpty();
    }
    // No two merged rows share all four key values, so even this unstable sort gives one fixed
    // order, whatever order the replies came in.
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

// The last column is JSON only and takes the list of conflict kinds, while conflict carries the
// bool. The device ID goes out as an int, so CSV and JSON write it as a number.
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
