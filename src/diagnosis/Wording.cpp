/*
 * Holds each finding as a format string with %n markers that the checks fill, and turns Command
 * values into shell lines. QString::arg fills the lowest-numbered marker first and every copy of
 * it, so one value can appear twice, and the numbering, not the order in the text, says which
 * argument goes where. A word split as "repl%2" or "datagram%2" gets its plural ending from the
 * caller. CommandText builds each command from the fields its action needs; AcceptRuleText adds an
 * interface and source match only when those lists are not empty.
 */
#include "Wording.h"

#include "Protocol.h"

namespace nerit::diagnosis::wording {

// The request for the user is to close the other program, because the modules' replies go to
// whoever holds the port.
const QString PortHeldBy = QStringLiteral(
    "UDP %1 is held by process %2 (%3): the modules' replies go to it, not here. Close that "
    "program (or the other copy of this one) and look again.");
const QString PortHeldUnnamed = QStringLiteral(
    "UDP %1 is held by another program that the system does not name to this user: the "
    "modules' replies go to it, not here. Run this as root to see which program it is.");
const QString PortNotBound =
    QStringLiteral("UDP %1 could not be opened (%2): no reply can be received.");
const QString QueueFull = QStringLiteral(
    "%1 datagram%2 lost because the receive queue was full (RcvbufErrors rose by %3, "
    "InErrors by %4). Raise the largest receive queue the system allows, then look again.");
const QString Down = QStringLiteral("%1 is switched off (down): no request goes out through it.");
const QString NoCable = QStringLiteral(
    "%1 has no cable: it is switched on but its link is down (no carrier), so nothing goes "
    "out or comes in. Check the cable and that the switch port is on.");
const QString NotSent = QStringLiteral("The request could not be sent through %1: %2");

// %3 and %4 each appear twice, and a single argument fills both copies.
const QString RoutingDropped = QStringLiteral(
    "%1 repl%2 from %3 came in on %4 and never reached input: %5 dropped by reverse-path "
    "filtering. %4 has rp_filter=%6 (%7)%8, and the routing table has no way back to %3 "
    "through %4.");
const QString RoutingDroppedNoFilter = QStringLiteral(
    "%1 repl%2 from %3 came in on %4 and never reached input: routing turned %5 away, "
    "though reverse-path filtering is off on %4.");
// This begins with a comma so that it can follow "(%7)" directly in the %8 slot of RoutingDropped.
const QString FromAll = QStringLiteral(", the value of all");
const QString ReversePathDropsNowhere = QStringLiteral(
    "The system threw away %1 datagram%2 by reverse-path filtering during the scan; none of "
    "the interfaces looked at filters, so another interface dropped them.");
const QString ReversePathDropsSomewhere = QStringLiteral(
    "The system threw away %1 datagram%2 by reverse-path filtering during the scan, and its "
    "counter, kept for the whole computer, does not say through which interface nor whether "
    "they were replies. Most likely first, it was %3: each drops a reply from an address it "
    "has no route back to through itself. To see which, log such drops, look again, and "
    "read the kernel's log.");

// %10 is a marker of its own, not %1 followed by 0, so this sentence takes ten arguments.
const QString TracedRuleDrops = QStringLiteral(
    "%1 repl%2 from %3 came in on %4 and %5 dropped by rule `%6` (handle %7), chain %8, "
    "table %9 %10.");
const QString TracedPolicyDrops = QStringLiteral(
    "%1 repl%2 from %3 came in on %4 and %5 dropped by the policy of chain %6, table %7 %8: "
    "no rule before it accepted %9.");
const QString NotTraced = QStringLiteral("Not checked: %1.");
// This reads as the value of NotTraced's %1 ("Not checked: what the trace missed: ...").
const QString TraceLostEvents = QStringLiteral(
    "what the trace missed: nft monitor fell behind and the kernel dropped some of its "
    "events, so a reply may have been turned away unseen");
const QString AtLeast = QStringLiteral("at least %1");
const QString RuleDrops = QStringLiteral(
    "The firewall turns away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6.");
const QString RuleMayDrop = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6 "
    "(it also matches on things this check cannot judge).");
const QString RuleDropsUnless = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: rule \"%3\" in table %4 %5, chain %6 "
    "turns it away, unless rule \"%7\" before it (chain %8), which this check cannot judge, "
    "decides first.");
// The chain is %5 though it is written before table %3 %4, so the arguments keep the order of
// RuleDrops while the text reads differently.
const QString PolicyDrops = QStringLiteral(
    "The firewall turns away UDP %1 coming in%2: chain %5 of table %3 %4 drops what no rule "
    "accepts, and no rule accepts it.");
// The accepting rule this check cannot judge is named by %6 and its chain by %7, after the same
// five markers as PolicyDrops.
const QString PolicyMayDrop = QStringLiteral(
    "The firewall may turn away UDP %1 coming in%2: chain %5 of table %3 %4 drops what no rule "
    "accepts; only rule \"%6\" (chain %7), which this check cannot judge, may let it through.");
// These start with a space so that they can follow a word in a sentence without one.
const QString ReachedFrom = QStringLiteral(" (reached from chain %1)");
const QString Through = QStringLiteral(" through %1");
const QString RulesAlone =
    QStringLiteral(" Judged from the rules alone: the replies were not traced (%1).");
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

namespace {

// "1.2.3.4", or "{ 1.2.3.4, 1.2.3.5 }" as nft reads a set of them.
QString NftItems(const QStringList &items)
{
    if (items.size() == 1)
        return items.front();
    return QStringLiteral("{ ") + items.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

// With a handle the rule is inserted before the rule of that handle, so it decides first. Without
// one it is appended to the end of the chain.
QString AcceptRuleText(const Command &c)
{
    const RulePlace &at = c.rule;
    // The three-string arg fills %1 to %3 at once, and the next arg fills the remaining %4 with
    // the handle.
    QString rule =
        at.handle ? QStringLiteral("nft insert rule %1 %2 %3 handle %4")
                        .arg(at.family, at.table, at.chain)
                        .arg(*at.handle)
                  : QStringLiteral("nft add rule %1 %2 %3").arg(at.family, at.table, at.chain);
    if (!c.interfaces.isEmpty())
        rule += QStringLiteral(" iifname ") + NftItems(c.interfaces);
    if (!c.sources.isEmpty())
        rule += QStringLiteral(" ip saddr ") + NftItems(c.sources);
    // For example, family inet, table filter, chain input, handle 12, interface eth0 and no
    // sources give "nft insert rule inet filter input handle 12 iifname eth0 udp dport
    // <ListenPort> accept".
    return rule + QStringLiteral(" udp dport %1 accept").arg(ListenPort);
}

} // namespace

QString CommandText(const Command &c)
{
    using Action = Command::Action;
    // A value outside the listed actions falls through to the empty string.
    switch (c.action) {
    case Action::AcceptReplies:
        return AcceptRuleText(c);
    case Action::ShowRuleset:
        return QStringLiteral("nft -a list ruleset");
    case Action::ShowTable:
        return QStringLiteral("nft -a list table %1 %2").arg(c.rule.family, c.rule.table);
    case Action::LooseReversePath:
        // sysctl reads a dot as a level of the name, so an interface's own dots are written '/'.
        return QStringLiteral("sysctl -w net.ipv4.conf.%1.rp_filter=2")
            .arg(QString(c.interfaceName).replace(QLatin1Char('.'), QLatin1Char('/')));
    case Action::RouteTo:
        return QStringLiteral("ip route add %1 dev %2").arg(c.address, c.interfaceName);
    case Action::AddAddress:
        return QStringLiteral("ip addr add %1 dev %2").arg(c.address, c.interfaceName);
    case Action::RemoveAddress:
        return QStringLiteral("ip addr del %1 dev %2").arg(c.address, c.interfaceName);
    case Action::RaiseReceiveQueue:
        return QStringLiteral("sysctl -w net.core.rmem_max=%1").arg(c.size);
    case Action::LogMartians:
        return QStringLiteral("sysctl -w net.ipv4.conf.all.log_martians=1");
    case Action::ReadMartians:
        // This contains a pipe, so it works only as a shell line, not as one program's arguments.
        return QStringLiteral("dmesg | grep 'martian source'");
    case Action::StopProcess:
        return QStringLiteral("kill %1").arg(c.pid);
    }
    return {};
}

QStringList CommandTexts(const std::vector<Command> &commands)
{
    QStringList texts;
    for (const Command &c : commands)
        texts << CommandText(c);
    return texts;
}

// The three endings differ by what could be vouched for: every check passed, some part was
// unchecked (%2), or the firewall was judged only from its rules.
const QString Silence = QStringLiteral(
    "Nothing answered on %1, which is up, has a cable and passed every check: the modules "
    "may be switched off, on another segment, or behind a router (a broadcast does not "
    "cross routers).");
const QString SilenceUnchecked = QStringLiteral(
    "Nothing answered on %1, which is up and has a cable; %2 could not be checked, so a "
    "reply may have been turned away there. Else the modules may be switched off, on another "
    "segment, or behind a router (a broadcast does not cross routers).");
const QString SilenceRulesAlone = QStringLiteral(
    "Nothing answered on %1, which is up and has a cable; the firewall's rules, judged alone "
    "(the replies were not traced), let the replies in. The modules may be switched off, on "
    "another segment, or behind a router (a broadcast does not cross routers).");

} // namespace nerit::diagnosis::wording
