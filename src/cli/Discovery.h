#pragma once

#include "ModuleList.h"
#include "NetworkInterfaces.h"
#include "UdpSocket.h"
#include "Verification.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace nerit::cli {

// Whether the request went out of one interface: an empty failure means it did.
struct SendResult {
    BroadcastInterface via;
    QString failure;
};

struct DiscoveryRound {
    std::vector<Sighting> sightings;
    // Datagrams that came to the listening port but were not 20 bytes long.
    int otherDatagrams = 0;
    std::vector<SendResult> sends;
    // SIGINT or SIGTERM when one ended the wait early, else 0.
    int signal = 0;
    [[nodiscard]] bool anySent() const;
};

// Says on standard error how many datagrams of the round were not replies, if any.
void NoteOtherDatagrams(const DiscoveryRound &round);

// The socket that replies come to: UDP 4000 on every address, as the window holds it.
// Throws Failure when the port is held, saying how to find out by whom.
[[nodiscard]] std::unique_ptr<UdpSocket> OpenListener();

class StopSignals;

// Sends one DiscoveryRequest out of each interface through `socket` and collects what
// arrives until `timeout` has passed, until `enough` says a reply was the one wanted, or
// until `stop` sees SIGINT or SIGTERM. Returns at once when no request could be sent.
[[nodiscard]] DiscoveryRound Discover(UdpSocket &socket,
                                      const std::vector<BroadcastInterface> &via,
                                      std::chrono::milliseconds timeout,
                                      const std::function<bool(const Sighting &)> &enough = {},
                                      const StopSignals *stop = nullptr);

// Sends the commands of a Setup out of the given interfaces from a socket of its own (never
// UDP 4000), and notes which went out. With `dryRun` nothing leaves; each datagram is kept.
class InterfaceCommandChannel : public CommandChannel {
public:
    explicit InterfaceCommandChannel(std::vector<BroadcastInterface> via, bool dryRun = false);
    void Open() override;
    void Broadcast(const QByteArray &datagram) override;
    void Close() override;
    // "change MAC", "change IP", "change mask" for each command that went out.
    [[nodiscard]] const QStringList &sent() const { return sent_; }
    // One line per datagram and interface, in the order they leave: "IFACE  43 21 30 3a ...".
    [[nodiscard]] const QStringList &datagramLines() const { return lines_; }
    // Each datagram as it went out (or would have, in a dry run), in order.
    [[nodiscard]] const QList<QByteArray> &datagrams() const { return datagrams_; }
    // Told of each datagram once it went out, with what it was ("change IP") and its line
    // of datagramLines() for each interface.
    void setOnSent(std::function<void(const QString &what, const QStringList &lines)> onSent)
    {
        onSent_ = std::move(onSent);
    }

private:
    UdpSocket socket_;
    std::vector<BroadcastInterface> via_;
    bool dryRun_ = false;
    QStringList sent_;
    QStringList lines_;
    QList<QByteArray> datagrams_;
    std::function<void(const QString &, const QStringList &)> onSent_;
};

// A configuration command's kind as JSON names it: "change-ip", "change-mask", "change-mac"
// or "discover".
[[nodiscard]] QString CommandKind(OpCode op);

// The interfaces of `via` with the names given, or all of `via` when none has one.
[[nodiscard]] std::vector<BroadcastInterface>
WhereItAnswered(const std::vector<BroadcastInterface> &via, const QStringList &names);

// Drops what arrived on interfaces other than those asked through: used when the user
// named interfaces, since what came in elsewhere is not what was asked for.
void KeepOnlyThrough(DiscoveryRound &round, const std::vector<BroadcastInterface> &via);

// "could not send through IF: why" for each interface the request could not leave by.
[[nodiscard]] QStringList SendFailures(const DiscoveryRound &round);

// For the subcommands that need the replies: reports the interfaces a request could not
// leave by on standard error, and throws the first failure when it left by none.
void RequireSent(const DiscoveryRound &round);

// A round of asking for VerifyChanges: Discover through `socket`, with RequireSent's notes
// on interfaces the request could not leave by.
[[nodiscard]] AskRound AskingThrough(UdpSocket &socket, const std::vector<BroadcastInterface> &via,
                                     const StopSignals *stop = nullptr);

} // namespace nerit::cli
