#pragma once

#include "ModuleList.h"
#include "NetworkInterfaces.h"
#include "UdpSocket.h"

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
    [[nodiscard]] bool anySent() const;
};

// The socket that replies come to: UDP 4000 on every address, as the window holds it.
// Throws Failure when the port is held, saying how to find out by whom.
[[nodiscard]] std::unique_ptr<UdpSocket> OpenListener();

// Sends one DiscoveryRequest out of each interface through `socket` and collects what
// arrives until `timeout` has passed, or until `enough` says a reply was the one wanted.
// Returns at once when no request could be sent.
[[nodiscard]] DiscoveryRound Discover(UdpSocket &socket,
                                      const std::vector<BroadcastInterface> &via,
                                      std::chrono::milliseconds timeout,
                                      const std::function<bool(const Sighting &)> &enough = {});

// Drops what arrived on interfaces other than those asked through: used when the user
// named interfaces, since what came in elsewhere is not what was asked for.
void KeepOnlyThrough(DiscoveryRound &round, const std::vector<BroadcastInterface> &via);

// For the subcommands that need the replies: reports the interfaces a request could not
// leave by on standard error, and throws the first failure when it left by none.
void RequireSent(const DiscoveryRound &round);

} // namespace nerit::cli
