#pragma once

#include "Protocol.h"

#include <QHash>
#include <QString>
#include <optional>

namespace nerit {

// Listed modules that clash: one IP address answered from two MAC addresses, or one MAC
// address answering at two IP addresses. Kept up to date reply by reply at two hash
// lookups each, so a burst of thousands of replies costs next to nothing more to list.
// Several replies with the same IP and MAC (a module that answered twice) clash with nothing.
class ConflictFinder {
public:
    // Takes in the next listed reply. True when it starts a clash that replies taken in
    // before share: those may clash now where they did not.
    bool Add(const DiscoveryReply &reply);
    void Clear();

    // What a reply taken in clashes with, as the list says it ("192.0.2.20 is also used by
    // 02-00-00-00-00-02"); empty when nothing.
    [[nodiscard]] QString ConflictOf(const DiscoveryReply &reply) const;
    [[nodiscard]] bool InConflict(const DiscoveryReply &reply) const;
    // A module taken in that answers with `ip` from a MAC address other than `mac`.
    [[nodiscard]] std::optional<MacBytes> OtherWithIp(const Ipv4Bytes &ip,
                                                      const MacBytes &mac) const;
    // Whether a module taken in answers from `mac`.
    [[nodiscard]] bool HasMac(const MacBytes &mac) const;

private:
    // The first two different partners a key was seen with; `second` equals `first` until
    // a second one comes.
    template <typename Value> struct Partners {
        Value first;
        Value second;
        [[nodiscard]] bool Two() const { return second != first; }
        [[nodiscard]] Value Other(Value than) const { return first != than ? first : second; }
        // True when `value` is the second partner.
        bool Take(Value value)
        {
            if (Two() || value == first)
                return false;
            second = value;
            return true;
        }
    };
    QHash<quint32, Partners<quint64>> macsByIp_;
    // One entry per MAC address listed, so kept small: IP addresses as 32-bit keys.
    QHash<quint64, Partners<quint32>> ipsByMac_;
};

} // namespace nerit
