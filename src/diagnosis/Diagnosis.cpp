#include "Diagnosis.h"

#include "Values.h"

#include <QRegularExpression>
#include <algorithm>
#include <set>

namespace nerit::diagnosis {

namespace {

const QString PortHeldBy = QStringLiteral(
    "UDP %1 is held by process %2 (%3): the modules' replies go to it, not here. Close that "
    "program (or the other copy of this one) and look again.");
const QString PortHeldUnnamed = QStringLiteral(
    "UDP %1 is held by another program that the system does not name to this user: the "
    "modules' replies go to it, not here. Run this as root to see which program it is.");
const QString PortNotBound =
    QStringLiteral("UDP %1 could not be opened (%2): no reply can be received.");
const QString ReversePathDrops = QStringLiteral(
    "The system threw away %1 repl%2 by reverse-path filtering: %3 has rp_filter=%4 (%5), so "
    "a reply from an address it has no route back to through %3 is dropped before any "
    "program sees it.");
const QString ReversePathDropsNowhere = QStringLiteral(
    "The system threw away %1 datagram%2 by reverse-path filtering during the scan; none of "
    "the interfaces looked at filters, so another interface dropped them.");
const QString ReversePathDropsSomewhere = QStringLiteral(
    "The system threw away %1 repl%2 by reverse-path filtering, and its counter does not say "
    "through which interface. Most likely first, it was %3: each drops a reply from an "
    "address it has no route back to through itself. To see which, log such drops, look "
    "again, and read the kernel's log.");
const QString QueueFull = QStringLiteral(
    "%1 datagram%2 lost because the receive queue was full (RcvbufErrors rose by %3, "
    "InErrors by %4). Raise the largest receive queue the system allows, then look again.");
const QString Down = QStringLiteral("%1 is switched off (down): no request goes out through it.");
const QString NoCable = QStringLiteral(
    "%1 has no cable: it is switched on but its link is down (no carrier), so nothing goes "
    "out or comes in. Check the cable and that the switch port is on.");
const QString NotSent = QStringLiteral("The request could not be sent through %1: %2");
const QString RuleDrops = QStringLiteral(
    "The firewall turns away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6.");
const QString RuleMayDrop = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6 "
    "(it also matches on things this check cannot judge).");
const QString RuleDropsUnless = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6 "
    "turns it away, unless rule \"%7\" before it (chain %8), which this check cannot judge, "
    "decides first.");
const QString PolicyDrops = QStringLiteral(
    "The firewall turns away UDP %1 coming in%2: chain %5 of table %3 %4 drops what no rule "
    "accepts, and no rule accepts it.");
const QString PolicyMayDrop = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: chain %5 of table %3 %4 drops what no rule "
    "accepts; only rule \"%6\" (chain %7), which this check cannot judge, may let it through.");
const QString ReachedFrom = QStringLiteral(" (reached from chain %1)");
const QString Through = QStringLiteral(" through %1");
const QString FirewallNotChecked = QStringLiteral("The firewall could not be checked: %1.");
const QString Foreign = QStringLiteral(
    "Module %1 (%2) answered on %3, but its address lies outside every subnet of this "
    "computer: its web page and any command sent to it will not reach it. Give %3 an "
    "address in %4 for now (one no other device uses), and remove it afterwards.");
const QString SameAddress = QStringLiteral(
    "%1 modules answer with the IP address %2 (MAC addresses %3): only one of them can be "
    "reached at it. Give each its own address.");
const QString TwoInterfaces = QStringLiteral(
    "Module %1 (%2) answered on %3: these interfaces are on one network segment (or "
    "bridged), so its web page may open through either.");
const QString Silence = QStringLiteral(
    "Nothing answered on %1, which is up, has a cable and passed every check: the modules "
    "may be switched off, on another segment, or behind a router (a broadcast does not "
    "cross routers).");

QString Plural(qint64 n, const QString &one, const QString &many)
{
    return n == 1 ? one : many;
}

// "a", "a or b", "a, b or c".
QString OneOf(const QStringList &items)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" or ") +
           items.last();
}

// sysctl reads a dot as a level of the name, so an interface's own dots are written '/'.
QString SysctlName(const QString &interfaceName)
{
    return QString(interfaceName).replace(QLatin1Char('.'), QLatin1Char('/'));
}

// A name nft's command line takes as written. The kernel holds any name that nft's JSON
// input or another tool gave it, and one with a blank or a ';' would be split by the shell
// or by nft: no command is offered with it.
bool TypableNftName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_.][A-Za-z0-9_./-]*$"));
    return plain.match(name).hasMatch();
}

QString ModeText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("strict");
    case 2:
        return QStringLiteral("loose");
    default:
        return QStringLiteral("off");
    }
}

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
    if (broadcast <= network + 1) // a /31 or /32 leaves no address for the computer
        return std::nullopt;
    for (std::uint32_t candidate = broadcast - 1; candidate > network; --candidate) {
        const Ipv4Bytes bytes = FromNumber(candidate);
        if (std::none_of(answers.begin(), answers.end(),
                         [&](const Answer &a) { return a.reply.IpAddress == bytes; }))
            return bytes;
        if (broadcast - candidate > 256)
            break;
    }
    return std::nullopt;
}

class Checker {
public:
    explicit Checker(const Observation &o) : o_(o) {}

    std::vector<Finding> Run()
    {
        CheckPort();
        CheckCounters();
        CheckInterfaces();
        CheckFirewall();
        CheckModules();
        CheckSilence();
        std::stable_sort(found_.begin(), found_.end(), [](const Finding &a, const Finding &b) {
            return a.severity < b.severity;
        });
        return found_;
    }

private:
    void Add(Kind kind, Severity severity, const QString &interface, const QString &text,
             const QStringList &fix = {}, const QStringList &check = {})
    {
        found_.push_back(Finding{kind, severity, interface, text, fix, check});
    }

    bool Looked(const InterfaceState &i) const
    {
        if (o_.only.empty())
            return !i.loopback;
        return std::find(o_.only.begin(), o_.only.end(), i.index) != o_.only.end();
    }

    QString NameOf(unsigned index) const
    {
        for (const InterfaceState &i : o_.interfaces)
            if (i.index == index)
                return i.name;
        return QString::number(index);
    }

    std::vector<Answer> LookedAnswers() const
    {
        std::vector<Answer> kept;
        for (const Answer &a : o_.answers) {
            const auto i =
                std::find_if(o_.interfaces.begin(), o_.interfaces.end(),
                             [&](const auto &i) { return i.index == a.interfaceIndex; });
            if (o_.only.empty() || (i != o_.interfaces.end() && Looked(*i)))
                kept.push_back(a);
        }
        return kept;
    }

    void CheckPort()
    {
        if (o_.port.bound)
            return;
        for (const PortOwner &owner : o_.port.holders) {
            if (owner.pid != 0) {
                Add(Kind::PortHeld, Severity::Error, {},
                    PortHeldBy.arg(ListenPort).arg(owner.pid).arg(owner.command),
                    {QStringLiteral("kill %1").arg(owner.pid)});
                globalError_ = true;
            }
        }
        if (globalError_)
            return;
        Add(Kind::PortHeld, Severity::Error, {},
            o_.port.holders.empty() ? PortNotBound.arg(ListenPort).arg(o_.port.failure)
                                    : PortHeldUnnamed.arg(ListenPort));
        globalError_ = true;
    }

    static std::optional<qint64> Rise(const std::optional<qint64> &before,
                                      const std::optional<qint64> &after)
    {
        if (!before || !after)
            return std::nullopt;
        return *after - *before;
    }

    void CheckCounters()
    {
        const qint64 reversePath =
            Rise(o_.before.reversePathDrops, o_.after.reversePathDrops).value_or(0);
        if (reversePath > 0)
            CheckReversePath(reversePath);
        const qint64 rcvbuf =
            Rise(o_.before.udpRcvbufErrors, o_.after.udpRcvbufErrors).value_or(0);
        const qint64 inErrors = Rise(o_.before.udpInErrors, o_.after.udpInErrors).value_or(0);
        const qint64 lost = std::max(rcvbuf, inErrors);
        if (lost > 0) {
            Add(Kind::ReceiveQueueFull, Severity::Error, {},
                QueueFull.arg(lost)
                    .arg(Plural(lost, QStringLiteral(" was"), QStringLiteral("s were")))
                    .arg(rcvbuf)
                    .arg(inErrors),
                {QStringLiteral("sysctl -w net.core.rmem_max=%1").arg(WantedReceiveQueue)});
            globalError_ = true;
        }
    }

    // Where an interface's replies stand as evidence of where the drop happened.
    enum class Evidence { NothingAnswered, Answered, ForeignAnswered };

    Evidence EvidenceOf(const InterfaceState &i) const
    {
        Evidence evidence = Evidence::NothingAnswered;
        for (const Answer &a : o_.answers) {
            if (a.interfaceIndex != i.index)
                continue;
            evidence = std::max(evidence, Evidence::Answered);
            const bool inside =
                std::any_of(i.subnets.begin(), i.subnets.end(), [&](const Subnet &s) {
                    return InSubnet(a.reply.IpAddress, s.address, s.netmask);
                });
            // A reply from outside its subnets came through: this filter lets such through.
            if (!inside)
                evidence = Evidence::ForeignAnswered;
        }
        return evidence;
    }

    // The counter is the namespace's: it names no interface. Only where one interface
    // filters is the cause known.
    void CheckReversePath(qint64 dropped)
    {
        struct Candidate {
            const InterfaceState *state;
            int mode;
            Evidence evidence;
        };
        std::vector<Candidate> candidates;
        for (const InterfaceState &i : o_.interfaces) {
            const int mode = EffectiveReversePath(o_, i.name);
            if (Looked(i) && !i.loopback && mode != 0 && i.up)
                candidates.push_back({&i, mode, EvidenceOf(i)});
        }
        const QString replies = Plural(dropped, QStringLiteral("y"), QStringLiteral("ies"));
        if (candidates.empty()) {
            Add(Kind::ReversePathFilter, Severity::Warning, {},
                ReversePathDropsNowhere.arg(dropped).arg(
                    Plural(dropped, QString(), QStringLiteral("s"))));
            return;
        }
        for (const Candidate &c : candidates)
            filtering_.insert(c.state->index);
        if (candidates.size() == 1) {
            const InterfaceState &i = *candidates.front().state;
            const int mode = candidates.front().mode;
            QStringList fix{
                QStringLiteral("sysctl -w net.ipv4.conf.%1.rp_filter=0").arg(SysctlName(i.name))};
            // The higher of the two values applies, so `all` must come down too.
            if (o_.reversePathAll.value_or(0) > 0)
                fix << QStringLiteral("sysctl -w net.ipv4.conf.all.rp_filter=0");
            Add(Kind::ReversePathFilter, Severity::Error, i.name,
                ReversePathDrops.arg(dropped).arg(replies).arg(i.name).arg(mode).arg(
                    ModeText(mode)),
                fix);
            return;
        }
        // Strict filtering drops more than loose; replies that came through speak for it.
        std::stable_sort(
            candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
                return std::pair(a.evidence, a.mode != 1) < std::pair(b.evidence, b.mode != 1);
            });
        QStringList where;
        for (const Candidate &c : candidates) {
            const QString seen =
                c.evidence == Evidence::NothingAnswered ? QStringLiteral("nothing answered there")
                : c.evidence == Evidence::Answered
                    ? QStringLiteral("modules answered there")
                    : QStringLiteral("a module outside its subnets answered there");
            where << QStringLiteral("on %1 (rp_filter=%2 (%3), %4)")
                         .arg(c.state->name)
                         .arg(c.mode)
                         .arg(ModeText(c.mode), seen);
        }
        Add(Kind::ReversePathFilter, Severity::Error, {},
            ReversePathDropsSomewhere.arg(dropped).arg(replies).arg(OneOf(where)), {},
            {QStringLiteral("sysctl -w net.ipv4.conf.all.log_martians=1"),
             QStringLiteral("dmesg | grep 'martian source'")});
    }

    void CheckInterfaces()
    {
        for (const InterfaceState &i : o_.interfaces) {
            if (!Looked(i) || i.loopback)
                continue;
            if (!i.up) {
                Add(Kind::InterfaceDown, Severity::Warning, i.name, Down.arg(i.name),
                    {QStringLiteral("ip link set %1 up").arg(i.name)});
            } else if (!i.running) {
                Add(Kind::NoCarrier, Severity::Warning, i.name, NoCable.arg(i.name));
            }
        }
        for (const SendAttempt &s : o_.sends) {
            if (s.failure.isEmpty())
                continue;
            const QString name = NameOf(s.interfaceIndex);
            // The socket's message has a line break of its own; a finding is one line.
            QString why = s.failure;
            why.replace(QStringLiteral("\r\n"), QStringLiteral(": "))
                .replace(QLatin1Char('\n'), QLatin1Char(' '));
            Add(Kind::SendFailed, Severity::Error, name, NotSent.arg(name, why));
        }
    }

    void CheckFirewall()
    {
        if (!o_.firewall.checked) {
            Add(Kind::FirewallUnchecked, Severity::Info, {},
                FirewallNotChecked.arg(o_.firewall.whyNot));
            return;
        }
        // The reply is judged as it comes in through each interface looked at, since rules
        // may name interfaces; identical verdicts make one finding.
        std::vector<Probe> probes;
        for (const InterfaceState &i : o_.interfaces)
            if (Looked(i) && !i.loopback)
                probes.push_back(Probe{ListenPort, i.name, i.index});
        const bool anyInterface = probes.empty();
        if (anyInterface)
            probes.push_back(Probe{ListenPort, {}, 0});
        std::vector<std::pair<ChainVerdict, QStringList>> groups;
        for (const Probe &probe : probes) {
            for (const ChainVerdict &v : JudgeFirewall(o_.firewall.ruleset, probe)) {
                if (v.passage == Passage::Accepted)
                    continue;
                auto same = std::find_if(groups.begin(), groups.end(),
                                         [&](const auto &g) { return g.first == v; });
                if (same == groups.end())
                    same = groups.insert(groups.end(), {v, {}});
                same->second << probe.interfaceName;
            }
        }
        for (const auto &[v, names] : groups) {
            const bool everywhere = anyInterface || std::size_t(names.size()) == probes.size();
            for (const InterfaceState &i : o_.interfaces)
                if (names.contains(i.name))
                    firewalled_.insert(i.index);
            AddFirewallFinding(v, everywhere ? QString() : Through.arg(OneOf(names)),
                               everywhere ? QString() : names.join(QLatin1Char(',')));
        }
    }

    void AddFirewallFinding(const ChainVerdict &v, const QString &through, const QString &on)
    {
        const RulePlace &by = v.by;
        const QString chain =
            by.chain == v.base.chain ? by.chain : by.chain + ReachedFrom.arg(v.base.chain);
        const QString port = QString::number(ListenPort);
        const bool typable = TypableNftName(v.base.family) && TypableNftName(v.base.table) &&
                             TypableNftName(by.family) && TypableNftName(by.table) &&
                             TypableNftName(by.chain);
        // Seeing the whole table is the way to judge what the check could not.
        const QStringList look{
            typable ? QStringLiteral("nft -a list table %1 %2").arg(v.base.family, v.base.table)
                    : QStringLiteral("nft -a list ruleset")};
        if (v.passage == Passage::MayBeDropped) {
            QString text;
            if (!by.handle)
                text = PolicyMayDrop.arg(port, through, v.base.family, v.base.table, v.base.chain,
                                         v.doubt ? v.doubt->text : QString(),
                                         v.doubt ? v.doubt->chain : QString());
            else if (v.ruleUnjudged || !v.doubt)
                text = RuleMayDrop.arg(port, through, by.text, by.family, by.table, chain);
            else
                text = RuleDropsUnless.arg(port, through, by.text, by.family, by.table, chain,
                                           v.doubt->text, v.doubt->chain);
            Add(Kind::FirewallBlocks, Severity::Warning, on, text, {}, look);
            return;
        }
        globalError_ = globalError_ || on.isEmpty();
        if (!typable) {
            Add(Kind::FirewallBlocks, Severity::Error, on,
                by.handle ? RuleDrops.arg(port, through, by.text, by.family, by.table, chain)
                          : PolicyDrops.arg(port, through, by.family, by.table, by.chain),
                {}, look);
            return;
        }
        if (!by.handle) {
            Add(Kind::FirewallBlocks, Severity::Error, on,
                PolicyDrops.arg(port, through, by.family, by.table, by.chain),
                {QStringLiteral("nft insert rule %1 %2 %3 udp dport %4 accept")
                     .arg(by.family, by.table, by.chain, port)});
            return;
        }
        // A fix takes nothing away, not even a rule that turns away only this port: an accept
        // rule just before it lets the replies through and leaves the rule for its owner.
        const QString fix =
            QStringLiteral("nft insert rule %1 %2 %3 position %4 udp dport %5 accept")
                .arg(by.family, by.table, by.chain)
                .arg(*by.handle)
                .arg(port);
        Add(Kind::FirewallBlocks, Severity::Error, on,
            RuleDrops.arg(port, through, by.text, by.family, by.table, chain), {fix});
    }

    bool InsideSomeSubnet(const Ipv4Bytes &address) const
    {
        for (const InterfaceState &i : o_.interfaces) {
            if (i.loopback)
                continue;
            for (const Subnet &s : i.subnets)
                if (InSubnet(address, s.address, s.netmask))
                    return true;
        }
        return false;
    }

    void CheckModules()
    {
        const std::vector<Answer> answers = LookedAnswers();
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
            if (InsideSomeSubnet(reply.IpAddress))
                continue;
            // A module seen on several interfaces is named by the first of them in the
            // system's order, not by whichever reply happened to come first.
            const QString name = NameOf(*std::min_element(via.begin(), via.end()));
            const QString subnet = SubnetText(Masked(reply.IpAddress, reply.IpMask), reply.IpMask);
            QStringList fix;
            const int prefix = PrefixLength(reply.IpMask);
            if (const auto free = FreeAddress(reply, answers); free && prefix > 0) {
                const QString cidr =
                    FormatDotted(*free) + QLatin1Char('/') + QString::number(prefix);
                fix << QStringLiteral("ip addr add %1 dev %2").arg(cidr, name)
                    << QStringLiteral("ip addr del %1 dev %2").arg(cidr, name);
            }
            Add(Kind::ForeignSubnet, Severity::Warning, name,
                Foreign.arg(FormatMac(reply.MacAddress), FormatDotted(reply.IpAddress), name,
                            subnet),
                fix);
        }
        std::set<Ipv4Bytes> reported;
        for (const auto &[reply, via] : modules) {
            if (reported.contains(reply.IpAddress))
                continue;
            QStringList macs;
            for (const auto &[other, otherVia] : modules)
                if (other.IpAddress == reply.IpAddress &&
                    !macs.contains(FormatMac(other.MacAddress)))
                    macs << FormatMac(other.MacAddress);
            if (macs.size() < 2)
                continue;
            reported.insert(reply.IpAddress);
            Add(Kind::DuplicateAddress, Severity::Error, NameOf(via.front()),
                SameAddress.arg(macs.size())
                    .arg(FormatDotted(reply.IpAddress), macs.join(QStringLiteral(", "))));
        }
        for (const auto &[reply, via] : modules) {
            if (via.size() < 2)
                continue;
            QStringList names;
            for (unsigned index : via)
                names << NameOf(index);
            names.sort();
            Add(Kind::SeveralInterfaces, Severity::Warning, names.join(QLatin1Char(',')),
                TwoInterfaces.arg(FormatMac(reply.MacAddress), FormatDotted(reply.IpAddress),
                                  names.join(QStringLiteral(" and "))));
        }
    }

    void CheckSilence()
    {
        if (globalError_)
            return;
        for (const InterfaceState &i : o_.interfaces) {
            if (!Looked(i) || i.loopback || !i.up || !i.running || filtering_.contains(i.index) ||
                firewalled_.contains(i.index))
                continue;
            const bool sent = std::any_of(o_.sends.begin(), o_.sends.end(), [&](const auto &s) {
                return s.interfaceIndex == i.index && s.failure.isEmpty();
            });
            const bool answered =
                std::any_of(o_.answers.begin(), o_.answers.end(),
                            [&](const Answer &a) { return a.interfaceIndex == i.index; });
            if (sent && !answered)
                Add(Kind::NothingAnswered, Severity::Warning, i.name, Silence.arg(i.name));
        }
    }

    const Observation &o_;
    std::vector<Finding> found_;
    bool globalError_ = false;      // every reply lost or turned away, whatever the interface
    std::set<unsigned> filtering_;  // interfaces that may have dropped replies by rp_filter
    std::set<unsigned> firewalled_; // interfaces whose replies the firewall (may) turn away
};

} // namespace

int EffectiveReversePath(const Observation &observation, const QString &name)
{
    const auto own = observation.reversePathByInterface.find(name);
    const int value = own == observation.reversePathByInterface.end() ? 0 : own->second;
    return std::max(value, observation.reversePathAll.value_or(0));
}

std::vector<Finding> Diagnose(const Observation &observation)
{
    return Checker(observation).Run();
}

QString FindingsText(const std::vector<Finding> &findings)
{
    QString text;
    for (const Finding &f : findings) {
        text += SeverityText(f.severity) + QStringLiteral(": ");
        if (!f.interfaceName.isEmpty())
            text += f.interfaceName + QStringLiteral(": ");
        text += f.explanation + QLatin1Char('\n');
        for (const QString &command : f.fix)
            text += QStringLiteral("  fix: ") + command + QLatin1Char('\n');
        for (const QString &command : f.check)
            text += QStringLiteral("  check: ") + command + QLatin1Char('\n');
    }
    return text;
}

QString SeverityText(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Info:
        break;
    }
    return QStringLiteral("note");
}

QString KindKey(Kind kind)
{
    switch (kind) {
    case Kind::PortHeld:
        return QStringLiteral("port-held");
    case Kind::ReversePathFilter:
        return QStringLiteral("reverse-path-filter");
    case Kind::ReceiveQueueFull:
        return QStringLiteral("receive-queue-full");
    case Kind::InterfaceDown:
        return QStringLiteral("interface-down");
    case Kind::NoCarrier:
        return QStringLiteral("no-carrier");
    case Kind::SendFailed:
        return QStringLiteral("send-failed");
    case Kind::FirewallBlocks:
        return QStringLiteral("firewall-blocks");
    case Kind::FirewallUnchecked:
        return QStringLiteral("firewall-unchecked");
    case Kind::ForeignSubnet:
        return QStringLiteral("foreign-subnet");
    case Kind::DuplicateAddress:
        return QStringLiteral("duplicate-address");
    case Kind::SeveralInterfaces:
        return QStringLiteral("several-interfaces");
    case Kind::NothingAnswered:
        break;
    }
    return QStringLiteral("nothing-answered");
}

} // namespace nerit::diagnosis
