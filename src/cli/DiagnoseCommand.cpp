#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "ModuleList.h"
#include "Output.h"
#include "PortOwners.h"
#include "Values.h"

#include <QMap>
#include <algorithm>
#include <cstring>
#include <memory>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("diagnose");
const QString Description =
    QStringLiteral(
        "Tells why a module may not be found: each interface with its addresses, whether it can "
        "broadcast, whether a discovery request could be sent through it and how many replies "
        "came back; whether UDP %1 could be bound and, if not, which process holds it; and a "
        "warning for each module whose address lies outside every subnet of this PC.")
        .arg(ListenPort);

const QString PortFree = QStringLiteral("UDP %1: free (bound for this check)\n");
const QString PortHeld = QStringLiteral("UDP %1: cannot be bound: %2\n");
const QString HeldBy = QStringLiteral("  held on %1 by process %2 (%3)\n");
const QString HeldByUnknown = QStringLiteral(
    "  held on %1 by a process the system does not name to this user (socket inode %2)\n");
const QString HolderUnknown =
    QStringLiteral("  the system lists no socket on UDP %1 in this network namespace\n");
const QString InterfacesHeading = QStringLiteral("\nInterfaces:\n");
const QString InterfaceLine = QStringLiteral("%1 (index %2): %3\n");
const QString AddressLine = QStringLiteral("  address %1\n");
const QString NoAddress = QStringLiteral("  no IPv4 address\n");
const QString NotSent = QStringLiteral("  no request sent: %1\n");
const QString SendFailed = QStringLiteral("  request could not be sent: %1\n");
const QString SentReplies = QStringLiteral("  request sent; %1 repl%2 came back\n");
const QString SentUncounted =
    QStringLiteral("  request sent; replies not counted: they go to whoever holds UDP %1\n");
const QString RepliesOnly = QStringLiteral("  %1 repl%2 came in, not asked through here\n");
const QString ModulesHeading = QStringLiteral("\nModules that answered within %1:\n");
const QString NoModules = QStringLiteral("\nNo module answered within %1.\n");
const QString OutsideWarning = QStringLiteral(
    "\nWarning: module %1 has the address %2, outside every subnet of this PC; its web page "
    "will not open until the PC has an address in %3.\n");

QString Flags(const NetworkInterface &i)
{
    QStringList flags;
    flags << (i.up ? QStringLiteral("up") : QStringLiteral("down"));
    if (i.loopback)
        flags << QStringLiteral("loopback");
    flags << (i.canBroadcast && !i.loopback ? QStringLiteral("can broadcast")
                                            : QStringLiteral("cannot broadcast"));
    return flags.join(QStringLiteral(", "));
}

// Why no request goes out of an interface that BroadcastInterfaces left out.
QString WhyNotSent(const NetworkInterface &i)
{
    if (!i.up)
        return QStringLiteral("the interface is down");
    if (i.loopback)
        return QStringLiteral("loopback");
    if (!i.canBroadcast)
        return QStringLiteral("the interface cannot broadcast");
    return QStringLiteral("no IPv4 address");
}

Ipv4Bytes BytesOf(std::uint32_t networkOrder)
{
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &networkOrder, bytes.size());
    return bytes;
}

// "192.0.2.1/24", or the whole mask where its ones are not contiguous.
QString SubnetText(const Ipv4Bytes &address, const Ipv4Bytes &mask)
{
    const int prefix = PrefixLength(mask);
    return FormatDotted(address) + QLatin1Char('/') +
           (prefix < 0 ? FormatDotted(mask) : QString::number(prefix));
}

QString Replies(int n, const QString &line)
{
    return line.arg(n).arg(n == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
}

QString PortReport(bool bound, const QString &failure)
{
    if (bound)
        return PortFree.arg(ListenPort);
    QString text = PortHeld.arg(ListenPort).arg(OneLine(failure));
    const auto owners = UdpPortOwners(ListenPort);
    if (owners.empty())
        text += HolderUnknown.arg(ListenPort);
    for (const PortOwner &owner : owners) {
        text += owner.pid != 0 ? HeldBy.arg(owner.localAddress).arg(owner.pid).arg(owner.command)
                               : HeldByUnknown.arg(owner.localAddress).arg(owner.inode);
    }
    return text;
}

bool InsideSomeSubnet(const Ipv4Bytes &address, const std::vector<NetworkInterface> &all)
{
    for (const NetworkInterface &i : all) {
        if (i.loopback)
            continue;
        for (const Ipv4Subnet &subnet : i.addresses) {
            if (InSubnet(address, BytesOf(subnet.address), BytesOf(subnet.netmask)))
                return true;
        }
    }
    return false;
}

} // namespace

int RunDiagnose(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption timeout = TimeoutOption();
    parser.addOption(timeout);
    if (!ParseArguments(parser, Command, arguments))
        return 0;
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);

    // With UDP 4000 held the requests still go out, from a port of the system's choosing,
    // which shows whether the interfaces work; the replies go to the holder.
    auto socket = std::make_unique<UdpSocket>();
    socket->setDefaultPort(ListenPort);
    QString bindFailure;
    try {
        socket->Open();
    } catch (const Failure &failure) {
        bindFailure = failure.message();
        socket = std::make_unique<UdpSocket>();
    }
    const bool bound = bindFailure.isEmpty();
    QString report = PortReport(bound, bindFailure);

    const auto all = AllInterfaces();
    const auto usable = BroadcastInterfaces();
    const DiscoveryRound round = Discover(*socket, usable, wait);
    QMap<unsigned, int> replies;
    for (const Sighting &s : round.sightings)
        ++replies[s.interfaceIndex];

    report += InterfacesHeading;
    for (const NetworkInterface &i : all) {
        report += InterfaceLine.arg(i.name).arg(i.index).arg(Flags(i));
        if (i.addresses.empty())
            report += NoAddress;
        for (const Ipv4Subnet &a : i.addresses)
            report += AddressLine.arg(SubnetText(BytesOf(a.address), BytesOf(a.netmask)));
        const auto send = std::find_if(round.sends.begin(), round.sends.end(),
                                       [&](const auto &s) { return s.via.index == i.index; });
        if (send == round.sends.end()) {
            report += NotSent.arg(WhyNotSent(i));
            if (replies.value(i.index) > 0)
                report += Replies(replies.value(i.index), RepliesOnly);
        } else if (!send->failure.isEmpty()) {
            report += SendFailed.arg(OneLine(send->failure));
        } else if (!bound) {
            report += SentUncounted.arg(ListenPort);
        } else {
            report += Replies(replies.value(i.index), SentReplies);
        }
    }

    const auto modules = MergeSightings(round.sightings);
    if (modules.empty()) {
        report += NoModules.arg(SecondsText(wait));
    } else {
        report +=
            ModulesHeading.arg(SecondsText(wait)) + Render(AsListing(modules), Format::Table);
    }
    for (const ListedModule &m : modules) {
        if (InsideSomeSubnet(m.reply.IpAddress, all))
            continue;
        Ipv4Bytes network{};
        for (std::size_t b = 0; b < network.size(); ++b)
            network[b] = m.reply.IpAddress[b] & m.reply.IpMask[b];
        report +=
            OutsideWarning.arg(FormatMac(m.reply.MacAddress), FormatDotted(m.reply.IpAddress),
                               SubnetText(network, m.reply.IpMask));
    }
    Print(report);
    return 0;
}

} // namespace nerit::cli
