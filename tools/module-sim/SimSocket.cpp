/*
 * System pieces of the module simulator. OpenUdp creates and binds a non-blocking UDP socket, and
 * Endpoint and EndpointText convert addresses. SendWhole sends one datagram, riding out full
 * queues while watching a descriptor for a stop. StopSignals turns SIGTERM and SIGINT into a
 * readable descriptor, and DatagramLog writes each datagram as a line of text. Failed system calls
 * are thrown as SystemFailure, whose message carries the errno text.
 */
#include "SimSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>

namespace nerit::sim {

namespace {

// Room for well over 10,000 small datagrams waiting to be logged and answered.
constexpr int LargeReceiveQueue = 32 * 1024 * 1024;
// The system doubles this; the result stays below the 212,992 bytes that the neighbour
// table queues for an address it is still resolving, so a burst to a peer not yet in the
// ARP cache waits here for room instead of being dropped there without a word.
constexpr int SendQueue = 64 * 1024;
// How long to wait before trying again when the system is short of buffers.
constexpr int RetryMs = 1;
// The longest single wait for a full send queue to drain; sendto is tried again once it passes.
constexpr int WritableWaitMs = 10;

// Loops over partial writes and retries interrupted ones; any other error is thrown.
void WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw SystemFailure("cannot write the log", errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

// The message is the given text, a colon and the strerror text of error.
SystemFailure::SystemFailure(const std::string &what, int error)
    : std::runtime_error(what + ": " + std::strerror(error))
{
}

UniqueFd OpenUdp(std::uint16_t port, const SocketOptions &options)
{
    // Non-blocking, so a full send queue makes sendto return EAGAIN, which SendWhole handles,
    // instead of waiting.
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        throw SystemFailure("cannot create a UDP socket", errno);
    const int on = 1;
    if (options.broadcast &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        throw SystemFailure("cannot allow broadcasts", errno);
    if (options.reuseAddress &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw SystemFailure("cannot share the address", errno);
    if (options.largeReceiveQueue &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &LargeReceiveQueue,
                     sizeof LargeReceiveQueue) != 0)
        // Without CAP_NET_ADMIN the system caps the plain request, which is the best left.
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &LargeReceiveQueue,
                     sizeof LargeReceiveQueue);
    // Unlike the optional settings, the send queue size is always set, and a failure here is
    // thrown.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &SendQueue, sizeof SendQueue) != 0)
        throw SystemFailure("cannot size the send queue", errno);
    // Binds to every local address on the given port.
    const sockaddr_in local = Endpoint({0, 0, 0, 0}, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
        throw SystemFailure("cannot bind UDP port " + std::to_string(port), errno);
    return fd;
}

sockaddr_in Endpoint(const Ipv4Bytes &address, std::uint16_t port)
{
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    // The port is put in network order, while the address bytes are already in that order, as with
    // {192, 0, 2, 10}.
    endpoint.sin_port = htons(port);
    std::memcpy(&endpoint.sin_addr.s_addr, address.data(), address.size());
    return endpoint;
}

std::string EndpointText(const sockaddr_in &endpoint)
{
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &endpoint.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + ':' + std::to_string(ntohs(endpoint.sin_port));
}

// Gives true once the whole datagram is sent, and false if stopFd becomes readable while waiting.
// A short send, or any error other than EINTR, EAGAIN, EWOULDBLOCK or ENOBUFS, is thrown.
bool SendWhole(int fd, QByteArrayView datagram, const sockaddr_in &to, int stopFd)
{
    for (;;) {
        const ssize_t n =
            ::sendto(fd, datagram.data(), static_cast<std::size_t>(datagram.size()),
                     MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        if (n == datagram.size())
            return true;
        if (n >= 0)
            throw SystemFailure("datagram to " + EndpointText(to) + " went out short", EMSGSIZE);
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS)
            throw SystemFailure("cannot send to " + EndpointText(to), error);
        // A full send queue says when it has room again; a shortage of buffers does not.
        pollfd waits[2] = {{error == ENOBUFS ? -1 : fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        // For ENOBUFS the first entry's fd is -1, which poll ignores, so this is a 1 ms pause that
        // only a stop cuts short. For a full queue it waits up to 10 ms for POLLOUT, and either
        // way the loop tries sendto again.
        const int ready = ::poll(waits, 2, error == ENOBUFS ? RetryMs : WritableWaitMs);
        if (ready < 0 && errno != EINTR)
            throw SystemFailure("cannot wait to send", errno);
        if (ready > 0 && (waits[1].revents & POLLIN) != 0)
            return false;
    }
}

// The signals are blocked first so they queue for the signalfd instead of ending the process; the
// block covers the calling thread and threads it creates later.
StopSignals::StopSignals()
{
    const sigset_t set = StopSet();
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        throw SystemFailure("cannot block SIGTERM and SIGINT", errno);
    fd_ = UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!fd_.valid())
        throw SystemFailure("cannot watch SIGTERM and SIGINT", errno);
}

// Polls without waiting and reads nothing, so once a signal is pending it keeps reporting true.
bool StopSignals::Arrived() const
{
    pollfd watch{fd_.get(), POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) != 0;
}

// Blocks until the descriptor reports any event, retrying after EINTR.
void StopSignals::Wait() const
{
    pollfd watch{fd_.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&watch, 1, -1);
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw SystemFailure("cannot wait for a signal", errno);
    }
}

// Truncates an existing file, creates a missing one with mode 0644, and appends every line.
DatagramLog::DatagramLog(const std::string &path)
    : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644))
{
    if (!fd_.valid())
        throw SystemFailure("cannot open the log " + path, errno);
}

void DatagramLog::Write(const sockaddr_in &from, QByteArrayView datagram)
{
    // A log without an open file writes nothing.
    if (!fd_.valid())
        return;
    std::string line = EndpointText(from);
    line += ' ';
    line += QByteArray(datagram.data(), datagram.size()).toHex().toStdString();
    line += '\n';
    WriteAll(fd_.get(), line);
}

} // namespace nerit::sim
