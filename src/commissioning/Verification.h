#pragma once

#include "Protocol.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace nerit {

// One module that was sent a change: what it answered with, what it should answer with
// now, and its device ID, which no command changes.
struct ChangeSent {
    AddressFields old;
    AddressFields wanted;
    std::uint16_t deviceId = 0;
};

enum class Check {
    Verified,
    // Nothing answered with the new values in time.
    NotSeen,
    // Another change ends with the same values and device ID: no reply can tell them apart.
    Indistinct,
};

struct ChangeCheck {
    Check check = Check::NotSeen;
    // The last reply with the module's old or new MAC address that was not the new values.
    std::optional<DiscoveryReply> lastAnswer;
    // The index of a change it cannot be told apart from, for Indistinct.
    std::size_t twin = 0;
};

struct Verification {
    std::vector<ChangeCheck> checks;
    // What ended it before every change was seen or the time was up: SIGINT or SIGTERM,
    // or a request that could leave by no interface (its message).
    int signal = 0;
    QString sendFailure;
    [[nodiscard]] bool interrupted() const { return signal != 0 || !sendFailure.isEmpty(); }
};

// What ended a round of asking before its time: a signal (SIGINT, SIGTERM) or a request
// that could leave by no interface (its message).
struct RoundEnd {
    int signal = 0;
    QString sendFailure;
};

// One round of asking: sends the request and hands each reply to `seen` until `seen` says
// it has all it wants or `wait` is up. The caller owns the sockets; this decides nothing.
using AskRound = std::function<RoundEnd(std::chrono::milliseconds wait,
                                        const std::function<bool(const DiscoveryReply &)> &seen)>;

// Asks again every `round` until each change answers with its new values, the time is up,
// or a round ends early. A reply verifies at most one change: the one with its values and
// device ID. `verified` is told of each at once.
[[nodiscard]] Verification VerifyChanges(const AskRound &ask, std::chrono::milliseconds round,
                                         std::chrono::milliseconds limit,
                                         const std::vector<ChangeSent> &changes,
                                         const std::function<void(std::size_t)> &verified = {},
                                         const std::function<void(qsizetype)> &progress = {});

} // namespace nerit
