#pragma once

#include "NetworkInterfaces.h"
#include "Protocol.h"
#include "UniqueFd.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>

class QSocketNotifier;

namespace nerit {

// What one broadcast did through one interface; an empty failure means the copy went out.
struct SendOutcome {
    BroadcastInterface via;
    QString failure;
};

// A UDP/IPv4 socket with broadcast on, driven by the Qt event loop. Each received datagram
// is handed to datagramReceived and handled to the end before the next one is read.
// Failures throw Failure with the texts the user reads.
class UdpSocket : public QObject {
    Q_OBJECT
public:
    explicit UdpSocket(QObject *parent = nullptr);
    ~UdpSocket() override;

    // 0 leaves the socket unbound: the system picks a port at the first send.
    void setDefaultPort(std::uint16_t port) { defaultPort_ = port; }
    [[nodiscard]] std::uint16_t defaultPort() const { return defaultPort_; }
    // Whether datagramReceived is raised; a send-only socket never reads.
    void setReceiving(bool receiving) { receiving_ = receiving; }

    // Opening an open socket does nothing.
    void Open();
    void Close();
    [[nodiscard]] bool isOpen() const { return fd_.valid(); }

    // One copy to 255.255.255.255:port out of every interface that can broadcast (the
    // system's route when there is none), opening the socket first if it is closed.
    // Fails only when no copy went out.
    void Broadcast(const QByteArray &datagram, std::uint16_t port);
    // The same through the named interfaces only.
    void Broadcast(const QByteArray &datagram, std::uint16_t port,
                   const std::vector<BroadcastInterface> &interfaces);
    // What the latest Broadcast did through each interface it tried: empty before the first,
    // when the socket could not open, and when no interface could broadcast.
    [[nodiscard]] const std::vector<SendOutcome> &LastBroadcast() const { return lastBroadcast_; }

signals:
    // senderAddress in host byte order; interfaceIndex is the interface the datagram
    // arrived on (0 when the system did not say).
    void datagramReceived(const QByteArray &datagram, std::uint32_t senderAddress,
                          std::uint16_t senderPort, unsigned interfaceIndex);
    // An empty datagram or one longer than ReceiveBufferSize, which datagramReceived never
    // carries; for callers that count everything that came.
    void datagramDropped(qsizetype length, unsigned interfaceIndex);

private:
    struct ReadPass {
        int read = 0;      // datagrams taken from the queue
        bool more = false; // the pass stopped with datagrams still queued
    };
    void ReadPending();
    ReadPass ReadQueued();
    void SendTo(const QByteArray &datagram, std::uint16_t port, const BroadcastInterface *via);

    UniqueFd fd_;
    QSocketNotifier *notifier_ = nullptr; // child of this socket
    std::uint16_t defaultPort_ = 0;
    bool receiving_ = true;
    QTimer rest_;          // reads again after a rest while datagrams keep coming
    bool reading_ = false; // a datagram's handler is running
    std::array<char, 8192 + 1> buffer_{};
    std::vector<SendOutcome> lastBroadcast_;
};

// The datagrams of one Setup go out through a socket of their own, to the modules' port.
class SocketCommandChannel : public CommandChannel {
public:
    explicit SocketCommandChannel(UdpSocket &socket) : socket_(socket) {}
    void Open() override { socket_.Open(); }
    void Broadcast(const QByteArray &datagram) override;
    void Close() override { socket_.Close(); }

private:
    UdpSocket &socket_;
};

// The text of a failed system call: "Socket Error # %d\r\n%s".
[[nodiscard]] QString SocketErrorMessage(int error);

} // namespace nerit
