#pragma once

#include "Output.h"
#include "Protocol.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace nerit {

// One reply as it came: what the module said and the interface it arrived on.
struct Sighting {
    DiscoveryReply reply;
    QString interfaceName;
    unsigned interfaceIndex = 0;
};

// One line of the list: replies with the same values merged, with every interface they
// came in on. A MAC address that came with different values is listed once for each and
// flagged, since then either two modules share it or one changed while being asked; so is
// an IP address that two MAC addresses answered with, since a command reaches both.
struct ListedModule {
    DiscoveryReply reply;
    QStringList interfaces;
    bool conflicting = false;
    // The kinds of conflict, "mac" and "ip", in that order.
    QStringList conflicts;
    friend bool operator==(const ListedModule &, const ListedModule &) = default;
};

// Ordered by IP address, then MAC address, subnet mask and device ID; the interfaces of
// each by name.
[[nodiscard]] std::vector<ListedModule> MergeSightings(const std::vector<Sighting> &sightings);

inline const DiscoveryReply &ReplyOf(const ListedModule &module) { return module.reply; }
inline const DiscoveryReply &ReplyOf(const DiscoveryReply &reply) { return reply; }

// The listed modules (or replies) that carry the MAC address.
template <typename Entry>
[[nodiscard]] std::vector<Entry> WithMac(const std::vector<Entry> &entries, const MacBytes &mac)
{
    std::vector<Entry> found;
    for (const Entry &e : entries) {
        if (ReplyOf(e).MacAddress == mac)
            found.push_back(e);
    }
    return found;
}

// The listed modules that carry the IP address.
[[nodiscard]] std::vector<ListedModule> WithIp(const std::vector<ListedModule> &modules,
                                               const Ipv4Bytes &ip);

// The list as discover prints it: IP, mask, MAC, device ID, interfaces, conflict, and in
// JSON the kinds of conflict.
[[nodiscard]] Listing AsListing(const std::vector<ListedModule> &modules);

} // namespace nerit
