/*
 * Explains why replies to the listening port may be lost in the firewall. When a packet trace ran,
 * the replies it saw dropped are grouped by interface and by the rule or policy that dropped them,
 * and each group gives one error with an nft command that accepts them. Otherwise the parsed
 * ruleset is judged through JudgeFirewall for each interface looked at, and identical verdicts are
 * merged into one finding. A precise command is offered only when every name in it passes Typable;
 * otherwise the finding offers the whole ruleset listing. JudgeRules runs the same judgment on
 * ruleset JSON and listing text, with interfaces given only by name.
 */
#include "Checks.h"
#include "Wording.h"

#include <QRegularExpression>
#include <algorithm>

namespace nerit::diagnosis {

namespace {

const QString Port = QString::number(ListenPort);

// A name nft's command line takes as written. The kernel holds any name that nft's JSON
// input or another tool gave it, and one with a blank or a ';' would be split by the shell
// or by nft when the command is pasted: no command is offered with it.
bool Typable(const QStringList &names)
{
    // A name may not begin with '-' or '/', and may hold only letters, digits and "_./-".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.][A-Za-z0-9_./-]*$"));
    return std::all_of(names.begin(), names.end(),
                       [](const QString &name) { return plain.match(name).hasMatch(); });
}

// Offered in place of a precise command whenever a name in that command could not be typed.
const QStringList WholeRuleset = wording::CommandTexts({{Command::Action::ShowRuleset}});

// The one rule that lets the replies in: through these interfaces, from these sources
// (where known), to the listening port; inserted right before the rule that drops them, or
// added at the end of a chain whose policy does.
QStringList AcceptRule(const RulePlace &at, const QStringList &interfaces,
                       const QStringList &sources)
{
    Command accept{Command::Action::AcceptReplies};
    accept.rule = at;
    accept.interfaces = interfaces;
    accept.sources = sources;
    return wording::CommandTexts({accept});
}

QStringList ShowTable(const RulePlace &at)
{
    Command show{Command::Action::ShowTable};
    show.rule = at;
    return wording::CommandTexts({show});
}

// The interfaces a reply may come in through, as the rules are judged for them.
std::vector<InterfaceState> LookedInterfaces(const Observation &o)
{
    std::vector<InterfaceState> looked;
    for (const InterfaceState &i : o.interfaces)
        if (Looked(o, i) && !i.loopback)
            looked.push_back(i);
    return looked;
}

CheckResult FromTrace(const Observation &o)
{
    struct Group {
        QString interfaceName;
        RulePlace by;
        int count = 0;
        QStringList sources;
    };
    std::vector<Group> groups;
    // Replies are summed per interface and dropping place; e.g. 3 and 2 replies dropped by one
    // rule on eth0 make one group of 5, with each source listed once.
    for (const TracedReplies &r : o.trace.evidence.replies) {
        const InterfaceState *i = InterfaceNamed(o, r.reply.interfaceName);
        // Replies on an unknown interface or one not looked at, and replies not dropped, add
        // nothing.
        if (i == nullptr || !Looked(o, *i) || !r.reply.droppedBy)
            continue;
        auto same = std::find_if(groups.begin(), groups.end(), [&](const Group &g) {
            return g.interfaceName == i->name && g.by == *r.reply.droppedBy;
        });
        if (same == groups.end())
            same = groups.insert(groups.end(), Group{i->name, *r.reply.droppedBy, 0, {}});
        same->count += r.count;
        if (!same->sources.contains(r.reply.source))
            same->sources << r.reply.source;
    }
    CheckResult result;
    const bool complete = TraceComplete(o);
    for (const Group &g : groups) {
        // With events lost, more replies may have been dropped than were seen.
        const QString count = complete ? QString::number(g.count) : wording::AtLeast.arg(g.count);
        // Never null: a group is made only from a reply whose interface was found.
        result.explained.insert(InterfaceNamed(o, g.interfaceName)->index);
        const QString replies = Plural(g.count, QStringLiteral("y"), QStringLiteral("ies"));
        const QString from = OneOf(g.sources, QStringLiteral("and"));
        const QString were = Plural(g.count, QStringLiteral("was"), QStringLiteral("were"));
        // A handle means a rule dropped them; without one, the chain's policy did.
        const QString text =
            g.by.handle
                ? wording::TracedRuleDrops.arg(count)
                      .arg(replies, from, g.interfaceName, were, g.by.text)
                      .arg(*g.by.handle)
                      .arg(g.by.chain, g.by.family, g.by.table)
                : wording::TracedPolicyDrops.arg(count).arg(
                      replies, from, g.interfaceName, were, g.by.chain, g.by.family, g.by.table,
                      Plural(g.count, QStringLiteral("it"), QStringLiteral("them")));
        // Sources are checked too, since they are written into the accept rule.
        const bool typable =
            Typable(QStringList{g.by.family, g.by.table, g.by.chain, g.interfaceName} + g.sources);
        result.findings.push_back(
            {Kind::FirewallBlocks, Severity::Error, g.interfaceName, text,
             typable ? AcceptRule(g.by, {g.interfaceName}, g.sources) : QStringList{},
             typable ? QStringList{} : WholeRuleset});
    }
    // Parts the trace could not watch are named in a separate Info finding.
    if (const QStringList blind = TraceBlindSpots(o); !blind.isEmpty())
        result.findings.push_back({Kind::FirewallUnchecked,
                                   Severity::Info,
                                   {},
                                   wording::NotTraced.arg(OneOf(blind, QStringLiteral("and"))),
                                   {},
                                   {}});
    return result;
}

Finding RuleFinding(const ChainVerdict &v, const QStringList &names, bool everywhere,
                    const QString &whyNotTraced)
{
    const QString rulesAlone = wording::RulesAlone.arg(whyNotTraced);
    const RulePlace &by = v.by;
    // Where the verdict holds on every interface, the text names none and the command is not
    // limited to any.
    const QString through = everywhere ? QString() : wording::Through.arg(OneOf(names));
    const QString on = everywhere ? QString() : names.join(QLatin1Char(','));
    const QString chain =
        by.chain == v.base.chain ? by.chain : by.chain + wording::ReachedFrom.arg(v.base.chain);
    // The check could not decide, so the finding is a Warning and offers only a listing of the
    // table, never an accept rule.
    if (v.passage == Passage::MayBeDropped) {
        QString text;
        if (!by.handle)
            text = wording::PolicyMayDrop.arg(Port, through, v.base.family, v.base.table,
                                              v.base.chain, v.doubt ? v.doubt->text : QString(),
                                              v.doubt ? v.doubt->chain : QString());
        else if (v.ruleUnjudged || !v.doubt)
            text = wording::RuleMayDrop.arg(Port, through, by.text, by.family, by.table, chain);
        else
            text = wording::RuleDropsUnless.arg(Port, through, by.text, by.family, by.table, chain,
                                                v.doubt->text, v.doubt->chain);
        // Seeing the whole table is the way to judge what the check could not.
        return {Kind::FirewallBlocks,
                Severity::Warning,
                on,
                text + rulesAlone,
                {},
                Typable({v.base.family, v.base.table}) ? ShowTable(v.base) : WholeRuleset};
    }
    QStringList interfaces = names;
    // The probe for any interface carries an empty name, dropped here so the accept rule is not
    // tied to a blank interface.
    interfaces.removeAll(QString());
    const QString text =
        by.handle ? wording::RuleDrops.arg(Port, through, by.text, by.family, by.table, chain)
                  : wording::PolicyDrops.arg(Port, through, by.family, by.table, by.chain);
    if (!Typable(QStringList{by.family, by.table, by.chain} + interfaces))
        return {Kind::FirewallBlocks, Severity::Error, on, text + rulesAlone, {}, WholeRuleset};
    return {Kind::FirewallBlocks,
            Severity::Error,
            on,
            text + rulesAlone,
            AcceptRule(by, interfaces, {}),
            {}};
}

} // namespace

CheckResult JudgeRuleset(const Ruleset &ruleset, const std::vector<InterfaceState> &looked,
                         const QString &whyNotTraced)
{
    // The reply is judged as it comes in through each interface looked at, since rules may
    // name interfaces; identical verdicts make one finding.
    std::vector<Probe> probes;
    for (const InterfaceState &i : looked)
        probes.push_back(Probe{ListenPort, i.name, i.index});
    // With no interface to look at, one unnamed probe with index 0 judges the ruleset for a reply
    // through any interface.
    const bool anyInterface = probes.empty();
    if (anyInterface)
        probes.push_back(Probe{ListenPort, {}, 0});
    std::vector<std::pair<ChainVerdict, QStringList>> groups;
    for (const Probe &probe : probes) {
        for (const ChainVerdict &v : JudgeFirewall(ruleset, probe)) {
            // Accepted verdicts give no finding.
            if (v.passage == Passage::Accepted)
                continue;
            auto same = std::find_if(groups.begin(), groups.end(),
                                     [&](const auto &g) { return g.first == v; });
            if (same == groups.end())
                same = groups.insert(groups.end(), {v, {}});
            // Each probe with this verdict adds its interface name, so names lists where it holds.
            same->second << probe.interfaceName;
        }
    }
    CheckResult result;
    for (const auto &[v, names] : groups) {
        // E.g. a verdict seen on 2 of 2 probes holds everywhere; on 1 of 2 it names its interface.
        const bool everywhere = anyInterface || std::size_t(names.size()) == probes.size();
        for (const InterfaceState &i : looked)
            if (names.contains(i.name))
                result.explained.insert(i.index);
        // Only a certain drop on every interface marks every reply lost; a possible drop does not.
        if (everywhere && v.passage == Passage::Dropped)
            result.everyReplyLost = true;
        result.findings.push_back(RuleFinding(v, names, everywhere, whyNotTraced));
    }
    return result;
}

std::vector<Finding> JudgeRules(const QByteArray &json, const QStringList &interfaces,
                                const QByteArray &listing)
{
    std::vector<InterfaceState> looked;
    for (const QString &name : interfaces) {
        InterfaceState i;
        i.name = name;
        // Indexes 1, 2, ... are numbered here, in the order given, so explained interfaces can be
        // told apart.
        i.index = unsigned(looked.size() + 1);
        looked.push_back(i);
    }
    return JudgeRuleset(ParseRuleset(json, listing), looked, QStringLiteral("not asked for"))
        .findings;
}

CheckResult CheckFirewall(const Observation &o)
{
    // A trace that ran is judged alone and takes precedence over the ruleset.
    if (o.trace.ran)
        return FromTrace(o);
    if (!o.firewall.checked) {
        CheckResult result;
        result.findings.push_back({Kind::FirewallUnchecked,
                                   Severity::Info,
                                   {},
                                   wording::FirewallNotChecked.arg(o.firewall.whyNot),
                                   {},
                                   {}});
        return result;
    }
    // The reason the trace did not run is carried into each finding's text.
    return JudgeRuleset(o.firewall.ruleset, LookedInterfaces(o),
                        o.trace.whyNot.isEmpty() ? QStringLiteral("not asked for")
                                                 : o.trace.whyNot);
}

} // namespace nerit::diagnosis
