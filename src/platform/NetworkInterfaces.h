#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace nerit {

struct BroadcastInterface {
    QString name;
    unsigned index = 0;
    std::uint32_t address = 0; // network byte order
    std::uint32_t netmask = 0; // network byte order
};

// Interfaces that are up, not loopback, can broadcast and have an IPv4 address; one entry
// per interface (its first address), in the system's order.
[[nodiscard]] std::vector<BroadcastInterface> BroadcastInterfaces();

} // namespace nerit
