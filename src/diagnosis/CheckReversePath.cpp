#include "Checks.h"
#include "Values.h"
#include "Wording.h"

#include <algorithm>
#include <map>

namespace nerit::diagnosis {

namespace {

// Where an interface's replies stand as evidence of where a counted drop happened.
enum class Evidence { NothingAnswered, Answered, ForeignAnswered };

Evidence EvidenceOf(const Observation &o, const InterfaceState &i)
{
    Evidence evidence = Evidence::NothingAnswered;
    for (const Answer &a : o.answers) {
        if (a.interfaceIndex != i.index)
            continue;
        evidence = std::max(evidence, Evidence::Answered);
        const bool inside = std::any_of(i.subnets.begin(), i.subnets.end(), [&](const Subnet &s) {
            return InSubnet(a.reply.IpAddress, s.address, s.netmask);
        });
        // A reply from outside its subnets came through: this filter lets such through.
        if (!inside)
            evidence = Evidence::ForeignAnswered;
    }
    return evidence;
}

// Replies the trace saw at prerouting that never reached input, by no rule: routing dropped
// them, on the interface they came in on.
CheckResult FromTrace(const Observation &o)
{
    CheckResult result;
    std::map<QString, std::pair<int, QStringList>> dropped; // interface -> count, sources
    for (const TracedReplies &r : o.trace.evidence.replies) {
        const InterfaceState *i = InterfaceNamed(o, r.reply.interfaceName);
        if (i == nullptr || !Looked(o, *i) || !r.reply.prerouting || r.reply.input ||
            r.reply.droppedBy)
            continue;
        auto &[count, sources] = dropped[i->name];
        count += r.count;
        if (!sources.contains(r.reply.source))
            sources << r.reply.source;
    }
    for (const auto &[name, seen] : dropped) {
        const auto &[count, sources] = seen;
        const InterfaceState &i = *InterfaceNamed(o, name);
        result.explained.insert(i.index);
        const int mode = EffectiveReversePath(o, name);
        const QString replies = Plural(count, QStringLiteral("y"), QStringLiteral("ies"));
        const QString from = OneOf(sources, QStringLiteral("and"));
        if (mode == 0) {
            result.findings.push_back(
                {Kind::ReversePathFilter,
                 Severity::Warning,
                 name,
                 wording::RoutingDroppedNoFilter.arg(count).arg(
                     replies, from, name,
                     Plural(count, QStringLiteral("it"), QStringLiteral("them"))),
                 {},
                 {}});
            continue;
        }
        const auto own = o.reversePathByInterface.find(name);
        const bool fromAll = own == o.reversePathByInterface.end() || own->second < mode;
        // Loose mode lets in a reply whose source some route covers, through any interface;
        // where none does, a route to the modules through this interface is the narrow way.
        const bool routable = std::all_of(sources.begin(), sources.end(), [&](const QString &s) {
            return o.trace.evidence.routableSources.contains(s);
        });
        std::vector<Command> fix;
        if (mode == 1 && routable) {
            fix.push_back({Command::Action::LooseReversePath});
            fix.back().interfaceName = name;
        } else {
            for (const QString &source : sources) {
                fix.push_back({Command::Action::RouteTo});
                fix.back().address = source;
                fix.back().interfaceName = name;
            }
        }
        result.findings.push_back(
            {Kind::ReversePathFilter,
             Severity::Error,
             name,
             wording::RoutingDropped.arg(count)
                 .arg(replies, from, name,
                      Plural(count, QStringLiteral("it was"), QStringLiteral("they were")))
                 .arg(mode)
                 .arg(ModeText(mode), fromAll ? wording::FromAll : QString()),
             wording::CommandTexts(fix),
             {}});
    }
    return result;
}

// Without the trace only the counter, kept for the whole computer, is there: it names no
// interface and does not tell a reply from other traffic, so no fix is offered.
CheckResult FromCounter(const Observation &o)
{
    CheckResult result;
    if (!o.before.reversePathDrops || !o.after.reversePathDrops)
        return result;
    const qint64 dropped = *o.after.reversePathDrops - *o.before.reversePathDrops;
    if (dropped <= 0)
        return result;
    struct Candidate {
        const InterfaceState *state;
        int mode;
        Evidence evidence;
    };
    std::vector<Candidate> candidates;
    for (const InterfaceState &i : o.interfaces) {
        const int mode = EffectiveReversePath(o, i.name);
        if (Looked(o, i) && !i.loopback && mode != 0 && i.up)
            candidates.push_back({&i, mode, EvidenceOf(o, i)});
    }
    const QString datagrams = Plural(dropped, QString(), QStringLiteral("s"));
    if (candidates.empty()) {
        result.findings.push_back({Kind::ReversePathFilter,
                                   Severity::Warning,
                                   {},
                                   wording::ReversePathDropsNowhere.arg(dropped).arg(datagrams),
                                   {},
                                   {}});
        return result;
    }
    for (const Candidate &c : candidates)
        result.explained.insert(c.state->index);
    // Strict filtering drops more than loose; replies that came through speak for it.
    std::stable_sort(
        candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
            return std::pair(a.evidence, a.mode != 1) < std::pair(b.evidence, b.mode != 1);
        });
    QStringList where;
    for (const Candidate &c : candidates) {
        const QString seen = c.evidence == Evidence::NothingAnswered
                                 ? QStringLiteral("nothing answered there")
                             : c.evidence == Evidence::Answered
                                 ? QStringLiteral("modules answered there")
                                 : QStringLiteral("a module outside its subnets answered there");
        where << QStringLiteral("on %1 (rp_filter=%2 (%3), %4)")
                     .arg(c.state->name)
                     .arg(c.mode)
                     .arg(ModeText(c.mode), seen);
    }
    result.findings.push_back(
        {Kind::ReversePathFilter,
         Severity::Warning,
         {},
         wording::ReversePathDropsSomewhere.arg(dropped).arg(datagrams, OneOf(where)),
         {},
         wording::CommandTexts(
             {{Command::Action::LogMartians}, {Command::Action::ReadMartians}})});
    return result;
}

} // namespace

CheckResult CheckReversePath(const Observation &o)
{
    // A reply seen at prerouting and not at input proves a drop only if no event was lost.
    return o.trace.ran && TraceComplete(o) ? FromTrace(o) : FromCounter(o);
}

} // namespace nerit::diagnosis
