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

struct Ipv4Subnet {
    std::uint32_t address = 0;   // network byte order
    std::uint32_t netmask = 0;   // network byte order
    std::uint32_t broadcast = 0; // network byte order; 0 where the link has none
};

// Every interface the system has, whatever its state, with all its IPv4 addresses.
struct NetworkInterface {
    QString name;
    unsigned index = 0;
    bool up = false;
    // Carrier: a cable in and a live port at the other end. Up but not running is an
    // interface switched on with nothing to talk to.
    bool running = false;
    bool canBroadcast = false;
    bool pointToPoint = false;
    bool loopback = false;
    std::vector<Ipv4Subnet> addresses;
};
[[nodiscard]] std::vector<NetworkInterface> AllInterfaces();

// The interface's name, or its number as text when the system no longer knows it.
[[nodiscard]] QString InterfaceName(unsigned index);

} // namespace nerit
