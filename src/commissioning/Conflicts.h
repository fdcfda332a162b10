#pragma once

#include "Protocol.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace nerit {

// The one conflict rule, for the companion's list and the window's alike. Two replies clash
// by IP address when they give one IP address from two MAC addresses, by MAC address when
// they give one MAC address with two settings: another IP address, mask or device ID.
// Replies alike in all of these (a module that answered twice) clash with nothing.
[[nodiscard]] bool ClashByIp(const DiscoveryReply &a, const DiscoveryReply &b);
[[nodiscard]] bool ClashByMac(const DiscoveryReply &a, const DiscoveryReply &b);

// Listed modules that clash by the rule above. Kept up to date reply by reply at two hash
// lookups each, so a burst of thousands of replies costs next to nothing more to list.
// Several replies with the same IP and MAC (a module that answered twice) clash with nothing.
//
// The finder keeps no addresses of its own: its two tables hold 32-bit row numbers and read
// each row's IP and MAC address from the reply that row holds. A finder made without rows
// keeps the replies it is given; one made over a list's rows (a list of thousands already
// holds each reply) costs a few bytes per row.
class ConflictFinder {
public:
    // The reply of row `row` of `rows`.
    using ReplyAt = const DiscoveryReply &(*)(const void *rows, std::uint32_t row);

    // Keeps the replies given to Add.
    ConflictFinder();
    // Over rows kept by the caller, taken in with AddRow. A row's reply must not change
    // while it is taken in: Clear and take the rows in again.
    ConflictFinder(ReplyAt replyAt, const void *rows);
    ConflictFinder(const ConflictFinder &) = delete;
    ConflictFinder &operator=(const ConflictFinder &) = delete;

    static constexpr std::uint32_t NoRow = 0xffffffffu;

    // Takes in the next listed reply. True when it starts a clash that replies taken in
    // before share: those may clash now where they did not.
    bool Add(const DiscoveryReply &reply);
    // The same for the caller's row `row` (below 2^31 - 1). When it starts such a clash,
    // gives the first row taken in before that shares it (any others were taken in after
    // that one); NoRow when nothing taken in before changes.
    std::uint32_t AddRow(std::uint32_t row);
    void Clear();

    // What a reply taken in clashes with, as the list says it ("192.0.2.20 is also used by
    // 02-00-00-00-00-02"); empty when nothing.
    [[nodiscard]] QString ConflictOf(const DiscoveryReply &reply) const;
    [[nodiscard]] bool InConflict(const DiscoveryReply &reply) const;
    // Each kind of clash on its own.
    [[nodiscard]] bool IpClashes(const DiscoveryReply &reply) const;
    [[nodiscard]] bool MacClashes(const DiscoveryReply &reply) const;
    // A module taken in that answers with `ip` from a MAC address other than `mac`.
    [[nodiscard]] std::optional<MacBytes> OtherWithIp(const Ipv4Bytes &ip,
                                                      const MacBytes &mac) const;
    // Whether a module taken in answers from `mac`.
    [[nodiscard]] bool HasMac(const MacBytes &mac) const;

private:
    // Open addressing over row numbers (a power of two of slots, at most three quarters
    // used). For each key (an IP or a MAC address) a table holds the first row taken in with
    // it and, once one comes, the first row with it that clashes with that one, marked by
    // the top bit. Beside each
    // slot, eight bits of its key's hash: a search reads the reply of a row only when they
    // match, not at every slot it passes.
    struct RowTable {
        std::vector<std::uint32_t> entries;
        std::vector<std::uint8_t> tags;
        std::size_t used = 0;
    };
    template <bool ByIp> struct Index; // the lookups, over one of the two tables

    [[nodiscard]] const DiscoveryReply &ReplyOf(std::uint32_t row) const
    {
        return replyAt_(rows_, row);
    }
    static const DiscoveryReply &OwnReply(const void *finder, std::uint32_t row);

    ReplyAt replyAt_;
    const void *rows_;
    std::vector<DiscoveryReply> own_; // when made without rows
    std::size_t seed_;
    RowTable byIp_;
    RowTable byMac_;
};

} // namespace nerit
