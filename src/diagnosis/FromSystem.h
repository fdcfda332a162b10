#pragma once

// The system's interfaces as the diagnosis takes them. Diagnosis.h speaks plain values only,
// so its rules read, and are tested, apart from the system layer.
#include "Diagnosis.h"
#include "NetworkInterfaces.h"

#include <cstring>

namespace nerit::diagnosis {

inline Ipv4Bytes BytesOf(std::uint32_t networkOrder)
{
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &networkOrder, bytes.size());
    return bytes;
}

[[nodiscard]] inline std::vector<InterfaceState> SystemInterfaces()
{
    std::vector<InterfaceState> states;
    for (const NetworkInterface &i : AllInterfaces()) {
        InterfaceState s{i.name, i.index, i.up, i.running, i.loopback, i.canBroadcast, {}};
        for (const Ipv4Subnet &a : i.addresses)
            s.subnets.push_back(Subnet{BytesOf(a.address), BytesOf(a.netmask)});
        states.push_back(s);
    }
    return states;
}

} // namespace nerit::diagnosis
