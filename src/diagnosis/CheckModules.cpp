/*
 * Reports problems among the modules that answered discovery: modules outside every subnet of the
 * computer's non-loopback interfaces, one IP address answered with several MAC addresses, and one
 * module heard on more than one interface. Answers are first limited to the interfaces looked at,
 * then merged per MAC and IP pair together with the interfaces they came through. The merged
 * modules are sorted by IP, then MAC, so findings come in address order. For a module in a foreign
 * subnet, it offers to add a free address in that subnet to the interface, with the command that
 * removes it again.
 */
#include "Checks.h"
#include "Values.h"
#include "Wording.h"

#include <algorithm>
#include <set>

namespace nerit::diagnosis {

namespace {

Ipv4Bytes Masked(const Ipv4Bytes &address, const Ipv4Bytes &mask)
{
    Ipv4Bytes out{};
    for (std::size_t b = 0; b < out.size(); ++b)
        out[b] = address[b] & mask[b];
    return out;
}

std::uint32_t AsNumber(const Ipv4Bytes &a)
{
    return (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) |
           a[3];
}

Ipv4Bytes FromNumber(std::uint32_t n)
{
    return {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
}

// An address for the computer in the module's subnet: the highest one below the broadcast
// address that no module answered with.
std::optional<Ipv4Bytes> FreeAddress(const DiscoveryReply &module,
                                     const std::vector<Answer> &answers)
{
    const std::uint32_t network = AsNumber(Masked(module.IpAddress, module.IpMask));
    const std::uint32_t broadcast = network | ~AsNumber(module.IpMask);
    // For /31 broadcast is network + 1, and for /32 it equals network.
    if (broadcast <= network + 1) // a /31 or /32 leaves no address for the computer
        return std::nullopt;
    for (std::uint32_t candidate = broadcast - 1; candidate > network; --candidate) {
        const Ipv4Bytes bytes = FromNumber(candidate);
        if (std::none_of(answers.begin(), answers.end(),
                         [&](const Answer &a) { return a.reply.IpAddress == bytes; }))
            return bytes;
        // At most 257 candidates are tried, so a large subnet full of modules is not walked
        // through.
        if (broadcast - candidate > 256)
            break;
    }
    return std::nullopt;
}

std::vector<Answer> LookedAnswers(const Observation &o)
{
    std::vector<Answer> kept;
    for (const Answer &a : o.answers) {
        const auto i = std::find_if(o.interfaces.begin(), o.interfaces.end(),
                                    [&](const auto &i) { return i.index == a.interfaceIndex; });
        // Without an interface selection, every answer is kept, even one from an unknown interface
        // index.
        if (o.only.empty() || (i != o.interfaces.end() && Looked(o, *i)))
            kept.push_back(a);
    }
    return kept;
}

bool InsideSomeSubnet(const Observation &o, const Ipv4Bytes &address)
{
    for (const InterfaceState &i : o.interfaces) {
        if (i.loopback)
            continue;
        for (const Subnet &s : i.subnets)
            if (InSubnet(address, s.address, s.netmask))
                return true;
    }
    return false;
}

} // namespace

CheckResult CheckModules(const Observation &o)
{
    CheckResult result;
    const std::vector<Answer> answers = LookedAnswers(o);
    // One report per module (MAC and IP address), however many times it answered.
    std::vector<std::pair<DiscoveryReply, std::vector<unsigned>>> modules;
    for (const Answer &a : answers) {
        auto same = std::find_if(modules.begin(), modules.end(), [&](const auto &m) {
            return m.first.MacAddress == a.reply.MacAddress &&
                   m.first.IpAddress == a.reply.IpAddress;
        });
        if (same == modules.end())
            same = modules.insert(modules.end(), {a.reply, {}});
        if (std::find(same->second.begin(), same->second.end(), a.interfaceIndex) ==
            same->second.end())
            same->second.push_back(a.interfaceIndex);
    }
    std::sort(modules.begin(), modules.end(), [](const auto &a, const auto &b) {
        return std::tie(a.first.IpAddress, a.first.MacAddress) <
               std::tie(b.first.IpAddress, b.first.MacAddress);
    });
    for (const auto &[reply, via] : modules) {
        // A module inside any of the computer's subnets is reachable and needs no address added.
        if (InsideSomeSubnet(o, reply.IpAddress))
            continue;
        // A module seen on several interfaces is named by the first of them in the
        // system's order, not by whichever reply happened to come first.
        const QString name = NameOf(o, *std::min_element(via.begin(), via.end()));
        const QString subnet = SubnetText(Masked(reply.IpAddress, reply.IpMask), reply.IpMask);
        std::vector<Command> fix;
        const int prefix = PrefixLength(reply.IpMask);
        // PrefixLength gives -1 for a mask whose ones are not contiguous, and no usable CIDR comes
        // from that or from 0.
        if (const auto free = FreeAddress(reply, answers); free && prefix > 0) {
            const QString cidr = FormatDotted(*free) + QLatin1Char('/') + QString::number(prefix);
            for (const auto action :
                 {Command::Action::AddAddress, Command::Action::RemoveAddress}) {
                fix.push_back({action});
                fix.back().address = cidr;
                fix.back().interfaceName = name;
            }
        }
        result.findings.push_back(
            {Kind::ForeignSubnet,
             Severity::Warning,
             name,
             wording::Foreign.arg(FormatMac(reply.MacAddress), FormatDotted(reply.IpAddress), name,
                                  subnet),
             wording::CommandTexts(fix),
             {}});
    }
    // An address shared by several modules is reported once, at its first module in sorted order.
    std::set<Ipv4Bytes> reported;
    for (const auto &[reply, via] : modules) {
        if (reported.contains(reply.IpAddress))
            continue;
        QStringList macs;
        for (const auto &[other, otherVia] : modules)
            if (other.IpAddress == reply.IpAddress && !macs.contains(FormatMac(other.MacAddress)))
                macs << FormatMac(other.MacAddress);
        // One MAC for the address means no conflict.
        if (macs.size() < 2)
            continue;
        reported.insert(reply.IpAddress);
        result.findings.push_back(
            {Kind::DuplicateAddress,
             Severity::Error,
             NameOf(o, via.front()),
             wording::SameAddress.arg(macs.size())
                 .arg(FormatDotted(reply.IpAddress), macs.join(QStringLiteral(", "))),
             {},
             {}});
    }
    for (const auto &[reply, via] : modules) {
        if (via.size() < 2)
            continue;
        QStringList names;
        for (unsigned index : via)
            names << NameOf(o, index);
        // Sorted so the names come out in the same order whatever order the replies arrived in.
        names.sort();
        result.findings.push_back(
            {Kind::SeveralInterfaces,
             Severity::Warning,
             names.join(QLatin1Char(',')),
             wording::TwoInterfaces.arg(FormatMac(reply.MacAddress), FormatDotted(reply.IpAddress),
                                        names.join(QStringLiteral(" and "))),
             {},
             {}});
    }
    return result;
}

} // namespace nerit::diagnosis
