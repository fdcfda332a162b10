/*
 * Both functions walk the system's getifaddrs list, match entries by kernel index, return empty if
 * the list cannot be read, and free it before returning. BroadcastInterfaces keeps the first IPv4
 * address of each interface that qualifies. AllInterfaces records every interface with its flags
 * and all of its IPv4 subnets.
 */
#include "NetworkInterfaces.h"

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace nerit {

std::vector<BroadcastInterface> BroadcastInterfaces()
{
    std::vector<BroadcastInterface> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        // Link-layer and IPv6 entries carry no IPv4 address, so they are skipped here.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const unsigned flags = a->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_BROADCAST) || (flags & IFF_LOOPBACK))
            continue;
        const unsigned index = if_nametoindex(a->ifa_name);
        // Index 0 means the name no longer resolves. An index already taken means a second
        // address, so each interface keeps only its first address.
        if (index == 0 || std::any_of(found.begin(), found.end(),
                                      [&](const auto &f) { return f.index == index; }))
            continue;
        BroadcastInterface entry;
        entry.name = QString::fromLocal8Bit(a->ifa_name);
        entry.index = index;
        // The address is copied as it stands, so it stays in network byte order.
        entry.address = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
        // Without a mask the netmask stays 0.
        if (a->ifa_netmask != nullptr)
            entry.netmask =
                reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr;
        found.push_back(entry);
    }
    freeifaddrs(list);
    return found;
}

std::vector<NetworkInterface> AllInterfaces()
{
    std::vector<NetworkInterface> found;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    // An interface shows up once per address, and once more for its link layer.
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        // Entries of one interface share its index, so later entries merge into the first one
        // found.
        const unsigned index = if_nametoindex(a->ifa_name);
        if (index == 0)
            continue;
        auto entry = std::find_if(found.begin(), found.end(),
                                  [&](const auto &f) { return f.index == index; });
        if (entry == found.end()) {
            NetworkInterface added;
            added.name = QString::fromLocal8Bit(a->ifa_name);
            added.index = index;
            entry = found.insert(found.end(), added);
        }
        const unsigned flags = a->ifa_flags;
        // Every entry of the interface sets the flags again, and the last one read wins. Flags are
        // taken before the address check, so an interface with no IPv4 address still gets them.
        entry->up = (flags & IFF_UP) != 0;
        entry->canBroadcast = (flags & IFF_BROADCAST) != 0;
        entry->loopback = (flags & IFF_LOOPBACK) != 0;
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        Ipv4Subnet subnet;
        subnet.address = reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
        if (a->ifa_netmask != nullptr)
            subnet.netmask =
                reinterpret_cast<const sockaddr_in *>(a->ifa_netmask)->sin_addr.s_addr;
        entry->addresses.push_back(subnet);
    }
    freeifaddrs(list);
    return found;
}

QString InterfaceName(unsigned index)
{
    // On failure the index itself is returned as text; for example, 7 gives "7".
    char name[IF_NAMESIZE] = {};
    if (index == 0 || if_indextoname(index, name) == nullptr)
        return QString::number(index);
    return QString::fromLocal8Bit(name);
}

} // namespace nerit
