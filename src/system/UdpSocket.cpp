#include "UdpSocket.h"

#include "Failure.h"
#include "Protocol.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nerit {

namespace {

const char *const AddressInUseMessage =
    "Could not bind socket. Address and port are already in use.";
const char *const CannotAllocateMessage = "Cannot allocate socket.";

// A burst of replies must wait in the kernel while the list catches up: ask for room
// for well over 10,000 small datagrams (each costs about 1 KiB of queue).
constexpr int WantedReceiveBuffer = 32 * 1024 * 1024;
// How long one wake-up may keep reading before the window gets a turn again.
constexpr int ReadSliceMs = 20;
// The rest between two reads while datagrams keep coming: one frame of a 60 Hz display, the
// pace at which the list and its count are drawn anyway. A reply is read within a frame of
// its arrival, and a trickle costs one wake-up and one read pass a frame, as a burst does.
constexpr int RestMs = 16;

[[noreturn]] void ThrowSystemError(int error)
{
    throw Failure(SocketErrorMessage(error));
}

} // namespace

QString SocketErrorMessage(int error)
{
    return QStringLiteral("Socket Error # %1\r\n%2")
        .arg(error)
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

UdpSocket::UdpSocket(QObject *parent) : QObject(parent)
{
    rest_.setSingleShot(true);
    rest_.setTimerType(Qt::PreciseTimer);
    connect(&rest_, &QTimer::timeout, this, &UdpSocket::ReadPending);
}

UdpSocket::~UdpSocket()
{
    Close();
}

void UdpSocket::Open()
{
    if (isOpen())
        return;
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        throw Failure(QString::fromLatin1(CannotAllocateMessage));
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        ThrowSystemError(errno);
    if (receiving_) {
        // The forced size needs CAP_NET_ADMIN; without it the system caps the plain request.
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &WantedReceiveBuffer,
                         sizeof WantedReceiveBuffer) != 0)
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &WantedReceiveBuffer,
                         sizeof WantedReceiveBuffer);
        // Tells each datagram's arrival interface, for callers that listen on several.
        if (::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
            ThrowSystemError(errno);
    }
    if (defaultPort_ != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(defaultPort_);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            if (errno == EADDRINUSE)
                throw Failure(QString::fromLatin1(AddressInUseMessage));
            ThrowSystemError(errno);
        }
    }
    fd_ = std::move(fd);
    if (receiving_) {
        notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &UdpSocket::ReadPending);
    }
}

void UdpSocket::Close()
{
    rest_.stop();
    // Close may come from a handler that the notifier is running, so it goes later.
    if (notifier_ != nullptr) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    fd_.reset();
}

void UdpSocket::ReadPending()
{
    // A handler that runs a nested event loop (an error box) must not be entered again: the
    // notifier is switched off then, and reading goes on once that handler has returned.
    QSocketNotifier *notifier = notifier_;
    if (reading_) {
        if (notifier != nullptr)
            notifier->setEnabled(false);
        return;
    }
    const ReadPass pass = ReadQueued();
    // The socket may have been closed (and the notifier deleted) by a handler.
    if (notifier_ != notifier || notifier == nullptr)
        return;
    if (pass.read == 0) {
        if (!notifier->isEnabled())
            notifier->setEnabled(true);
        return;
    }
    // Replies that trickle in are read a few at a time, after a short rest, rather than one
    // wake-up of the event loop each: a wake-up costs more than the reply it brings. While
    // they keep coming the rest timer reads; the notifier waits again once a rest found none.
    notifier->setEnabled(false);
    rest_.start(pass.more ? 0 : RestMs);
}

UdpSocket::ReadPass UdpSocket::ReadQueued()
{
    // Read one datagram, hand it on, and only then read the next.
    reading_ = true;
    ReadPass pass;
    QElapsedTimer slice;
    slice.start();
    QSocketNotifier *notifier = notifier_;
    const int fd = fd_.get();
    while (notifier_ == notifier) {
        sockaddr_in from{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
        iovec io{buffer_.data(), ReceiveBufferSize};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // nothing more queued, or an error the list has no use for
        }
        ++pass.read;
        unsigned interfaceIndex = 0;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                interfaceIndex = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
        // Empty and oversized datagrams never reach the handler.
        if (n > 0 && n <= ReceiveBufferSize) {
            emit datagramReceived(QByteArray(buffer_.data(), n), ntohl(from.sin_addr.s_addr),
                                  ntohs(from.sin_port), interfaceIndex);
        } else {
            emit datagramDropped(n, interfaceIndex);
        }
        // The window gets a turn; what is still queued is read right after it.
        if (slice.elapsed() >= ReadSliceMs) {
            pass.more = true;
            break;
        }
    }
    reading_ = false;
    return pass;
}

void UdpSocket::Broadcast(const QByteArray &datagram, std::uint16_t port)
{
    lastBroadcast_.clear();
    Open();
    Broadcast(datagram, port, BroadcastInterfaces());
}

void UdpSocket::Broadcast(const QByteArray &datagram, std::uint16_t port,
                          const std::vector<BroadcastInterface> &interfaces)
{
    lastBroadcast_.clear();
    Open();
    if (interfaces.empty()) {
        SendTo(datagram, port, nullptr);
        return;
    }
    std::optional<Failure> firstFailure;
    bool sent = false;
    for (const auto &via : interfaces) {
        try {
            SendTo(datagram, port, &via);
            sent = true;
            lastBroadcast_.push_back({via, {}});
        } catch (const Failure &failure) {
            if (!firstFailure)
                firstFailure = failure;
            lastBroadcast_.push_back({via, failure.message()});
        }
    }
    if (!sent && firstFailure)
        throw *firstFailure;
}

void UdpSocket::SendTo(const QByteArray &datagram, std::uint16_t port,
                       const BroadcastInterface *via)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    iovec io{const_cast<char *>(datagram.constData()), static_cast<size_t>(datagram.size())};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &io;
    message.msg_iovlen = 1;

    // A limited broadcast otherwise leaves only by the default route; naming the interface
    // in IP_PKTINFO sends it out of that one without needing any privilege.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    if (via != nullptr) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(via->index);
        info.ipi_spec_dst.s_addr = via->address;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    ssize_t n;
    do {
        n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        ThrowSystemError(errno);
    if (n != datagram.size())
        ThrowSystemError(EMSGSIZE);
}

void SocketCommandChannel::Broadcast(const QByteArray &datagram)
{
    socket_.Broadcast(datagram, DevicePort);
}

} // namespace nerit
