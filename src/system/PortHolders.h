#pragma once

// Who holds a port: the processes with a UDP port's socket or a serial device open, found by
// one scan of the descriptors under proc, and their command lines made safe to print.

#include <QString>
#include <cstdint>
#include <vector>

namespace nerit {

// A UDP socket bound to a port, and the process holding it where the system tells.
struct PortOwner {
    QString localAddress; // "0.0.0.0:4000", "[::]:4000"
    unsigned long long inode = 0;
    int pid = 0;     // 0 when no process we may look into holds it
    QString command; // on one line, control characters escaped as \n, \t, \xHH
};

// A text another program chose, made safe to print on one line of a report: a backslash
// and every control character become escapes, so no line of it can pass for one of ours.
[[nodiscard]] QString EscapeControls(const QString &text);

// Every UDP socket of this network namespace bound to `port`, from proc's socket tables
// (IPv4 and IPv6, since a dual-stack socket blocks the IPv4 port too), each with its process
// found through the descriptors under proc. `proc` is the proc file system's root.
[[nodiscard]] std::vector<PortOwner> UdpPortOwners(std::uint16_t port,
                                                   const QString &proc = QStringLiteral("/proc"));

// A process that has a device open, or holds a lock on it.
struct Holder {
    int pid = 0;
    QString command; // its command line, control characters escaped
    friend bool operator==(const Holder &, const Holder &) = default;
};

// The processes but this one with `device` open (from their descriptors under proc) or
// holding an flock on it (proc's lock table), each once, by pid.
[[nodiscard]] std::vector<Holder> DeviceHolders(const QString &device,
                                                const QString &proc = QStringLiteral("/proc"));

} // namespace nerit
