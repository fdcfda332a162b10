#include "Conflicts.h"

#include <QHashFunctions>
#include <QHashSeed>

namespace nerit {

namespace {

const QString IpUsedBy = QStringLiteral("%1 is also used by %2");
const QString MacAnswersAt = QStringLiteral("%1 also answers at %2");

constexpr std::uint32_t Second = 0x80000000u;
constexpr std::uint32_t Empty = 0xffffffffu;

std::uint64_t Key(const Ipv4Bytes &ip)
{
    return (std::uint64_t(ip[0]) << 24) | (std::uint64_t(ip[1]) << 16) |
           (std::uint64_t(ip[2]) << 8) | ip[3];
}

std::uint64_t Key(const MacBytes &mac)
{
    std::uint64_t key = 0;
    for (const std::uint8_t byte : mac)
        key = (key << 8) | byte;
    return key;
}

// The rows of one key: the first taken in, and the first with another partner.
struct Rows {
    std::uint32_t first = Empty;
    std::uint32_t second = Empty;
    std::size_t freeSlot = 0; // where a row of this key goes, when the search ended there
    bool endedFree = false;
};

} // namespace

template <bool ByIp> struct ConflictFinder::Index {
    static std::uint64_t KeyOf(const DiscoveryReply &reply)
    {
        return ByIp ? Key(reply.IpAddress) : Key(reply.MacAddress);
    }
    static std::uint64_t PartnerOf(const DiscoveryReply &reply)
    {
        return ByIp ? Key(reply.MacAddress) : Key(reply.IpAddress);
    }
    static const RowTable &Table(const ConflictFinder &finder)
    {
        return ByIp ? finder.byIp_ : finder.byMac_;
    }
    static RowTable &Table(ConflictFinder &finder) { return ByIp ? finder.byIp_ : finder.byMac_; }

    // Looks along `key`'s probe sequence until an empty slot, or until both rows are
    // found, or until the first row is found with `stopAt` as its partner.
    static Rows Find(const ConflictFinder &finder, std::uint64_t key,
                     const std::uint64_t *stopAt = nullptr)
    {
        Rows rows;
        const std::vector<std::uint32_t> &entries = Table(finder).entries;
        if (entries.empty())
            return rows;
        const std::size_t mask = entries.size() - 1;
        std::size_t at = qHash(key, finder.seed_) & mask;
        for (std::size_t step = 1;; at = (at + step++) & mask) {
            const std::uint32_t entry = entries[at];
            if (entry == Empty) {
                rows.freeSlot = at;
                rows.endedFree = true;
                return rows;
            }
            const std::uint32_t row = entry & ~Second;
            if (KeyOf(finder.ReplyOf(row)) != key)
                continue;
            (entry & Second ? rows.second : rows.first) = row;
            if (rows.first != Empty &&
                (rows.second != Empty ||
                 (stopAt != nullptr && PartnerOf(finder.ReplyOf(rows.first)) == *stopAt)))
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
        std::vector<std::uint32_t> old(std::max<std::size_t>(16, table.entries.size() * 2), Empty);
        old.swap(table.entries);
        const std::size_t mask = table.entries.size() - 1;
        for (const std::uint32_t entry : old) {
            if (entry == Empty)
                continue;
            std::size_t at = qHash(KeyOf(finder.ReplyOf(entry & ~Second)), finder.seed_) & mask;
            for (std::size_t step = 1; table.entries[at] != Empty; at = (at + step++) & mask) {
            }
            table.entries[at] = entry;
        }
    }

    // Takes in `row`; true when it is the key's first row with a second partner.
    static bool Add(ConflictFinder &finder, std::uint32_t row, const DiscoveryReply &reply)
    {
        Reserve(finder);
        const std::uint64_t partner = PartnerOf(reply);
        const Rows rows = Find(finder, KeyOf(reply), &partner);
        std::uint32_t entry = row;
        if (rows.first != Empty) {
            if (rows.second != Empty || !rows.endedFree)
                return false; // a clash known already, or the first row's own partner
            entry |= Second;
        }
        RowTable &table = Table(finder);
        table.entries[rows.freeSlot] = entry;
        ++table.used;
        return (entry & Second) != 0;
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
    return AddRow(static_cast<std::uint32_t>(own_.size() - 1));
}

bool ConflictFinder::AddRow(std::uint32_t row)
{
    Q_ASSERT(row < (Empty & ~Second));
    const DiscoveryReply &reply = ReplyOf(row);
    const bool byIp = Index<true>::Add(*this, row, reply);
    return Index<false>::Add(*this, row, reply) || byIp;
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
        const MacBytes &other =
            first.MacAddress != reply.MacAddress ? first.MacAddress : ReplyOf(rows.second).MacAddress;
        text = IpUsedBy.arg(FormatDotted(reply.IpAddress), FormatMac(other));
    }
    if (const Rows rows = Index<false>::Find(*this, mac); rows.second != Empty) {
        const DiscoveryReply &first = ReplyOf(rows.first);
        const Ipv4Bytes &other =
            first.IpAddress != reply.IpAddress ? first.IpAddress : ReplyOf(rows.second).IpAddress;
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += MacAnswersAt.arg(FormatMac(reply.MacAddress), FormatDotted(other));
    }
    return text;
}

bool ConflictFinder::InConflict(const DiscoveryReply &reply) const
{
    return Index<true>::Find(*this, Key(reply.IpAddress)).second != Empty ||
           Index<false>::Find(*this, Key(reply.MacAddress)).second != Empty;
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
