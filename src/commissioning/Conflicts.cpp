#include "Conflicts.h"

#include <QHashFunctions>
#include <QHashSeed>
#include <algorithm>
#include <cstring>

namespace nerit {

namespace {

const QString IpUsedBy = QStringLiteral("%1 is also used by %2");
const QString MacAnswersAt = QStringLiteral("%1 also answers at %2");
const QString MacAnswersWith = QStringLiteral("%1 also answers with mask %2 and device ID %3");

constexpr std::uint32_t Second = 0x80000000u;
constexpr std::uint32_t Empty = 0xffffffffu;

// The top eight bits of a hash: the slot is taken from the bottom ones.
std::uint8_t TagOf(std::size_t hash)
{
    return static_cast<std::uint8_t>(hash >> (8 * sizeof hash - 8));
}

// An address's bytes as one number, in the machine's order: keys are only hashed and
// compared, never ordered.
template <std::size_t N> std::uint64_t Key(const std::array<std::uint8_t, N> &address)
{
    static_assert(N <= sizeof(std::uint64_t));
    std::uint64_t key = 0;
    std::memcpy(&key, address.data(), N);
    return key;
}

// The rows of one key: the first taken in, and the first that clashes with it.
struct Rows {
    std::uint32_t first = Empty;
    std::uint32_t second = Empty;
    std::size_t freeSlot = 0; // where a row of this key goes, when the search ended there
    bool endedFree = false;
    std::uint8_t tag = 0; // the key's hash bits kept beside its slots
};

} // namespace

bool ClashByIp(const DiscoveryReply &a, const DiscoveryReply &b)
{
    return a.IpAddress == b.IpAddress && a.MacAddress != b.MacAddress;
}

bool ClashByMac(const DiscoveryReply &a, const DiscoveryReply &b)
{
    return a.MacAddress == b.MacAddress &&
           (a.IpAddress != b.IpAddress || a.IpMask != b.IpMask || a.DeviceId != b.DeviceId);
}

template <bool ByIp> struct ConflictFinder::Index {
    static std::uint64_t KeyOf(const DiscoveryReply &reply)
    {
        return ByIp ? Key(reply.IpAddress) : Key(reply.MacAddress);
    }
    static bool Clash(const DiscoveryReply &a, const DiscoveryReply &b)
    {
        return ByIp ? ClashByIp(a, b) : ClashByMac(a, b);
    }
    static const RowTable &Table(const ConflictFinder &finder)
    {
        return ByIp ? finder.byIp_ : finder.byMac_;
    }
    static RowTable &Table(ConflictFinder &finder) { return ByIp ? finder.byIp_ : finder.byMac_; }

    // Looks along `key`'s probe sequence until an empty slot, or until both rows are
    // found, or until the first row is found and `stopAt` does not clash with it.
    static Rows Find(const ConflictFinder &finder, std::uint64_t key,
                     const DiscoveryReply *stopAt = nullptr)
    {
        Rows rows;
        const RowTable &table = Table(finder);
        const std::vector<std::uint32_t> &entries = table.entries;
        if (entries.empty())
            return rows;
        const std::size_t mask = entries.size() - 1;
        const std::size_t hash = qHash(key, finder.seed_);
        rows.tag = TagOf(hash);
        std::size_t at = hash & mask;
        for (std::size_t step = 1;; at = (at + step++) & mask) {
            const std::uint32_t entry = entries[at];
            if (entry == Empty) {
                rows.freeSlot = at;
                rows.endedFree = true;
                return rows;
            }
            const std::uint32_t row = entry & ~Second;
            if (table.tags[at] != rows.tag || KeyOf(finder.ReplyOf(row)) != key)
                continue;
            (entry & Second ? rows.second : rows.first) = row;
            if (rows.first != Empty &&
                (rows.second != Empty ||
                 (stopAt != nullptr && !Clash(finder.ReplyOf(rows.first), *stopAt))))
                return rows;
        }
    }

    // Makes room for one more row: a quarter of the slots stays empty, which keeps the
    // searches short.
    static void Reserve(ConflictFinder &finder)
    {
        RowTable &table = Table(finder);
        if ((table.used + 1) * 4 <= table.entries.size() * 3)
            return;
        const std::size_t size = std::max<std::size_t>(16, table.entries.size() * 2);
        std::vector<std::uint32_t> old(size, Empty);
        old.swap(table.entries);
        table.tags.assign(size, 0);
        const std::size_t mask = size - 1;
        for (const std::uint32_t entry : old) {
            if (entry == Empty)
                continue;
            const std::size_t hash = qHash(KeyOf(finder.ReplyOf(entry & ~Second)), finder.seed_);
            std::size_t at = hash & mask;
            for (std::size_t step = 1; table.entries[at] != Empty; at = (at + step++) & mask) {
            }
            table.entries[at] = entry;
            table.tags[at] = TagOf(hash);
        }
    }

    // Takes in `row`. When it is the key's first row to clash with the key's first row,
    // gives that one: it and the rows taken in after it alike clash now.
    static std::uint32_t Add(ConflictFinder &finder, std::uint32_t row,
                             const DiscoveryReply &reply)
    {
        Reserve(finder);
        const Rows rows = Find(finder, KeyOf(reply), &reply);
        std::uint32_t entry = row;
        if (rows.first != Empty) {
            if (rows.second != Empty || !rows.endedFree)
                return NoRow; // a clash known already, or alike the first row
            entry |= Second;
        }
        RowTable &table = Table(finder);
        table.entries[rows.freeSlot] = entry;
        table.tags[rows.freeSlot] = rows.tag;
        ++table.used;
        return (entry & Second) != 0 ? rows.first : NoRow;
    }
};

ConflictFinder::ConflictFinder() : ConflictFinder(&OwnReply, nullptr)
{
    rows_ = this;
}

ConflictFinder::ConflictFinder(ReplyAt replyAt, const void *rows)
    : replyAt_(replyAt), rows_(rows), seed_(QHashSeed::globalSeed())
{
}

const DiscoveryReply &ConflictFinder::OwnReply(const void *finder, std::uint32_t row)
{
    return static_cast<const ConflictFinder *>(finder)->own_[row];
}

bool ConflictFinder::Add(const DiscoveryReply &reply)
{
    Q_ASSERT(rows_ == this);
    own_.push_back(reply);
    return AddRow(static_cast<std::uint32_t>(own_.size() - 1)) != NoRow;
}

std::uint32_t ConflictFinder::AddRow(std::uint32_t row)
{
    Q_ASSERT(row < (Empty & ~Second));
    const DiscoveryReply &reply = ReplyOf(row);
    const std::uint32_t byIp = Index<true>::Add(*this, row, reply);
    return std::min(Index<false>::Add(*this, row, reply), byIp);
}

void ConflictFinder::Clear()
{
    own_ = {};
    byIp_ = {};
    byMac_ = {};
}

QString ConflictFinder::ConflictOf(const DiscoveryReply &reply) const
{
    const std::uint64_t ip = Key(reply.IpAddress);
    const std::uint64_t mac = Key(reply.MacAddress);
    QString text;
    if (const Rows rows = Index<true>::Find(*this, ip); rows.second != Empty) {
        const DiscoveryReply &first = ReplyOf(rows.first);
        const DiscoveryReply &other = ClashByIp(first, reply) ? first : ReplyOf(rows.second);
        text = IpUsedBy.arg(FormatDotted(reply.IpAddress), FormatMac(other.MacAddress));
    }
    if (const Rows rows = Index<false>::Find(*this, mac); rows.second != Empty) {
        const DiscoveryReply &first = ReplyOf(rows.first);
        const DiscoveryReply &other = ClashByMac(first, reply) ? first : ReplyOf(rows.second);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        const QString mac = FormatMac(reply.MacAddress);
        text += other.IpAddress != reply.IpAddress
                    ? MacAnswersAt.arg(mac, FormatDotted(other.IpAddress))
                    : MacAnswersWith.arg(mac, FormatDotted(other.IpMask)).arg(other.DeviceId);
    }
    return text;
}

bool ConflictFinder::InConflict(const DiscoveryReply &reply) const
{
    return IpClashes(reply) || MacClashes(reply);
}

bool ConflictFinder::IpClashes(const DiscoveryReply &reply) const
{
    return Index<true>::Find(*this, Key(reply.IpAddress)).second != Empty;
}

bool ConflictFinder::MacClashes(const DiscoveryReply &reply) const
{
    return Index<false>::Find(*this, Key(reply.MacAddress)).second != Empty;
}

std::optional<MacBytes> ConflictFinder::OtherWithIp(const Ipv4Bytes &ip, const MacBytes &mac) const
{
    const Rows rows = Index<true>::Find(*this, Key(ip));
    if (rows.first == Empty)
        return std::nullopt;
    const MacBytes &first = ReplyOf(rows.first).MacAddress;
    if (first != mac)
        return first;
    if (rows.second == Empty)
        return std::nullopt;
    return ReplyOf(rows.second).MacAddress;
}

bool ConflictFinder::HasMac(const MacBytes &mac) const
{
    return Index<false>::Find(*this, Key(mac)).first != Empty;
}

} // namespace nerit
