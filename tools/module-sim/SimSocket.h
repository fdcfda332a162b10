#pragma once

#include "Protocol.h"
#include "UniqueFd.h"

#include <QByteArrayView>
#include <cstdint>
#include <netinet/in.h>
#include <stdexcept>
#include <string>

namespace nerit::sim {

// A system call that failed; the tool reports it and exits with status 1.
class SystemFailure : public std::runtime_error {
public:
    SystemFailure(const std::string &what, int error);
};

struct SocketOptions {
    bool broadcast = true;
    bool reuseAddress = false;
    bool largeReceiveQueue = false;
};

// A non-blocking UDP/IPv4 socket, bound to 0.0.0.0:port (port 0: left to the system).
[[nodiscard]] UniqueFd OpenUdp(std::uint16_t port, const SocketOptions &options);

[[nodiscard]] sockaddr_in Endpoint(const Ipv4Bytes &address, std::uint16_t port);
[[nodiscard]] std::string EndpointText(const sockaddr_in &endpoint);

// Sends one datagram whole, waiting while the system has no room for it instead of
// dropping it. Gives false when stopFd became readable (a stop was asked for) meanwhile.
// stopFd may be -1.
bool SendWhole(int fd, QByteArrayView datagram, const sockaddr_in &to, int stopFd);

// SIGTERM and SIGINT as a descriptor that turns readable when one of them arrives.
class StopSignals {
public:
    StopSignals();
    [[nodiscard]] int fd() const { return fd_.get(); }
    [[nodiscard]] bool Arrived() const;
    // Blocks until SIGTERM or SIGINT.
    void Wait() const;

private:
    UniqueFd fd_;
};

// Appends one line per datagram: "<ip>:<port> <lower-case hex>", each written at once.
class DatagramLog {
public:
    DatagramLog() = default;
    explicit DatagramLog(const std::string &path);
    void Write(const sockaddr_in &from, QByteArrayView datagram);

private:
    UniqueFd fd_;
};

} // namespace nerit::sim
