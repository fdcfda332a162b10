#include "Conflicts.h"

namespace nerit {

namespace {

const QString IpUsedBy = QStringLiteral("%1 is also used by %2");
const QString MacAnswersAt = QStringLiteral("%1 also answers at %2");

quint32 Key(const Ipv4Bytes &ip)
{
    return (quint32(ip[0]) << 24) | (quint32(ip[1]) << 16) | (quint32(ip[2]) << 8) | ip[3];
}

quint64 Key(const MacBytes &mac)
{
    quint64 key = 0;
    for (const std::uint8_t byte : mac)
        key = (key << 8) | byte;
    return key;
}

Ipv4Bytes IpOf(quint32 key)
{
    return {std::uint8_t(key >> 24), std::uint8_t(key >> 16), std::uint8_t(key >> 8),
            std::uint8_t(key)};
}

MacBytes MacOf(quint64 key)
{
    MacBytes mac{};
    for (std::size_t i = mac.size(); i-- > 0; key >>= 8)
        mac[i] = std::uint8_t(key);
    return mac;
}

} // namespace

bool ConflictFinder::Add(const DiscoveryReply &reply)
{
    const quint32 ip = Key(reply.IpAddress);
    const quint64 mac = Key(reply.MacAddress);
    bool started = false;
    if (auto at = macsByIp_.find(ip); at == macsByIp_.end())
        macsByIp_.insert(ip, {mac, mac});
    else
        started = at->Take(mac);
    if (auto at = ipsByMac_.find(mac); at == ipsByMac_.end())
        ipsByMac_.insert(mac, {ip, ip});
    else
        started = at->Take(ip) || started;
    return started;
}

void ConflictFinder::Clear()
{
    macsByIp_.clear();
    ipsByMac_.clear();
}

QString ConflictFinder::ConflictOf(const DiscoveryReply &reply) const
{
    const quint32 ip = Key(reply.IpAddress);
    const quint64 mac = Key(reply.MacAddress);
    QString text;
    if (const auto at = macsByIp_.constFind(ip); at != macsByIp_.cend() && at->Two())
        text = IpUsedBy.arg(FormatDotted(reply.IpAddress), FormatMac(MacOf(at->Other(mac))));
    if (const auto at = ipsByMac_.constFind(mac); at != ipsByMac_.cend() && at->Two()) {
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += MacAnswersAt.arg(FormatMac(reply.MacAddress), FormatDotted(IpOf(at->Other(ip))));
    }
    return text;
}

bool ConflictFinder::InConflict(const DiscoveryReply &reply) const
{
    const auto byIp = macsByIp_.constFind(Key(reply.IpAddress));
    if (byIp != macsByIp_.cend() && byIp->Two())
        return true;
    const auto byMac = ipsByMac_.constFind(Key(reply.MacAddress));
    return byMac != ipsByMac_.cend() && byMac->Two();
}

std::optional<MacBytes> ConflictFinder::OtherWithIp(const Ipv4Bytes &ip, const MacBytes &mac) const
{
    const auto at = macsByIp_.constFind(Key(ip));
    if (at == macsByIp_.cend())
        return std::nullopt;
    const quint64 other = at->Other(Key(mac));
    if (other == Key(mac))
        return std::nullopt;
    return MacOf(other);
}

bool ConflictFinder::HasMac(const MacBytes &mac) const
{
    return ipsByMac_.contains(Key(mac));
}

} // namespace nerit
