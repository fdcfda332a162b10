/*
 * Judges whether an nftables ruleset would let one incoming discovery reply through. ParseRuleset
 * reads the JSON ruleset and pairs each rule with its text from the handle listing, taking netdev
 * devices from the listing when the JSON lacks them. JudgeFirewall picks each inbound IPv4 or
 * matching ingress base chain and runs a Tracer over it. The tracer walks rules in order, asking
 * Actions what each may do with the probe; Actions builds on Look, Contains and Matches, which
 * answer yes, no or unknown. Rules that cannot be judged are followed both ways, and the first
 * such rule is kept to report beside a possible drop.
 */
#include "Firewall.h"

#include "PortOwners.h"
#include "Protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <map>
#include <tuple>

namespace nerit::diagnosis {

namespace {

// The kernel refuses deeper jumps; a ruleset read from it never needs more.
constexpr int MaxJumpDepth = 16;

// Strips one pair of surrounding double quotes, so a quoted "lan" becomes lan; a single lone quote
// character is left as it is.
QString Unquoted(QString name)
{
    if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.mid(1, name.size() - 2);
    return name;
}

// Unknown means the answer depends on something the probe does not fix, such as a rate limit or an
// unreadable set.
enum class Truth { No, Yes, Unknown };

// The probe, and the named sets and maps of the table whose rule is judged.
struct Scope {
    const Ruleset &ruleset;
    const Probe &probe;
    QString family, table;

    // The elements of "@name" in this table; nullptr for an unknown name.
    const NamedSet *Set(const QString &reference) const
    {
        // Only a reference starting with '@' is looked up, and only in the same family and table
        // as the rule being judged.
        if (!reference.startsWith(QLatin1Char('@')))
            return nullptr;
        for (const NamedSet &s : ruleset.sets)
            if (s.family == family && s.table == table && s.name == reference.mid(1))
                return &s;
        return nullptr;
    }
};

// No wins over Unknown, so one false match makes a rule false however many unknown ones it has;
// Unknown wins over Yes.
Truth And(Truth a, Truth b)
{
    if (a == Truth::No || b == Truth::No)
        return Truth::No;
    return a == Truth::Unknown || b == Truth::Unknown ? Truth::Unknown : Truth::Yes;
}

// What the probe shows to the left side of a match.
struct Seen {
    // Absent means the reply lacks the field altogether, which makes any match on it false;
    // Unknown means the probe cannot say.
    enum { Value, Absent, Unknown } what = Unknown;
    QJsonValue value;
    bool interfaceName = false; // compared as nft compares iifname, with a trailing '*'
};

Seen Known(const QJsonValue &value)
{
    return Seen{Seen::Value, value, false};
}

// Maps the left side of a match to what the reply carries: UDP destination port is the program's
// port and source is DevicePort, layer-4 protocol udp, family IPv4, connection state new, and the
// incoming interface when the probe names one. Other protocols' headers and output interfaces are
// absent; anything else is unknown.
Seen Look(const QJsonObject &left, const Probe &probe)
{
    if (left.contains(QStringLiteral("payload"))) {
        const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
        const QString protocol = payload.value(QStringLiteral("protocol")).toString();
        const QString field = payload.value(QStringLiteral("field")).toString();
        if (protocol == QStringLiteral("udp") || protocol == QStringLiteral("th")) {
            if (field == QStringLiteral("dport"))
                return Known(int(probe.port));
            if (field == QStringLiteral("sport"))
                return Known(int(DevicePort));
            return {};
        }
        if (protocol == QStringLiteral("ip") && field == QStringLiteral("protocol"))
            return Known(QStringLiteral("udp"));
        // A match on a header the reply does not have stops the rule, "!=" included.
        if (protocol == QStringLiteral("tcp") || protocol == QStringLiteral("sctp") ||
            protocol == QStringLiteral("dccp") || protocol == QStringLiteral("icmp") ||
            protocol == QStringLiteral("icmpv6") || protocol == QStringLiteral("ip6") ||
            protocol == QStringLiteral("arp"))
            return Seen{Seen::Absent, {}, false};
        return {};
    }
    if (left.contains(QStringLiteral("meta"))) {
        const QString key =
            left.value(QStringLiteral("meta")).toObject().value(QStringLiteral("key")).toString();
        if (key == QStringLiteral("l4proto"))
            return Known(QStringLiteral("udp"));
        if (key == QStringLiteral("nfproto"))
            return Known(QStringLiteral("ipv4"));
        if (key == QStringLiteral("protocol"))
            return Known(QStringLiteral("ip"));
        // A reply coming in has no output interface: such a match stops the rule.
        if (key == QStringLiteral("oif") || key == QStringLiteral("oifname"))
            return Seen{Seen::Absent, {}, false};
        // Without a named interface the reply may come in anywhere, so iif and iifname cannot be
        // judged.
        if (probe.interfaceName.isEmpty())
            return {};
        if (key == QStringLiteral("iif"))
            return Known(probe.interfaceName);
        if (key == QStringLiteral("iifname"))
            return Seen{Seen::Value, probe.interfaceName, true};
        return {};
    }
    if (left.contains(QStringLiteral("ct"))) {
        const QString key =
            left.value(QStringLiteral("ct")).toObject().value(QStringLiteral("key")).toString();
        if (key == QStringLiteral("state"))
            return Known(QStringLiteral("new"));
        return {};
    }
    return {};
}

// Compares the probe's value with one literal: numbers by value, the protocol "udp" with 17, an
// interface name with a number through the probe's interface index, and on iifname an unescaped
// trailing '*' as a prefix, so "eth*" matches eth0 while "eth\*" needs that exact text.
bool SameValue(const Seen &seen, const QJsonValue &value, const Probe &probe)
{
    const QJsonValue &mine = seen.value;
    if (mine.isDouble() && value.isDouble())
        return mine.toDouble() == value.toDouble();
    if (mine.isString() && value.isDouble()) {
        // "udp" as a protocol number, or an interface by its index.
        if (mine.toString() == QStringLiteral("udp"))
            return value.toInt() == 17;
        return mine.toString() == probe.interfaceName &&
               value.toInt() == int(probe.interfaceIndex);
    }
    if (!value.isString())
        return false;
    const QString text = value.toString();
    if (seen.interfaceName && text.endsWith(QLatin1Char('*')) &&
        !text.endsWith(QStringLiteral("\\*")))
        return mine.toString().startsWith(text.chopped(1));
    return mine.toString() == text;
}

// Whether the probe's value is in the right side: a named set by its elements, an array if any
// element holds, with Yes winning over Unknown, and a range inclusive at both ends, so 5353 in
// 5000 to 6000 is Yes. A named map, an unknown '@' name or any other object gives Unknown.
Truth Contains(const Seen &seen, const QJsonValue &right, const Scope &scope)
{
    const Probe &probe = scope.probe;
    if (right.isString()) {
        if (const NamedSet *set = scope.Set(right.toString()); set != nullptr && !set->map)
            return Contains(seen, set->elements, scope);
        if (right.toString().startsWith(QLatin1Char('@')))
            return Truth::Unknown;
    }
    if (right.isArray()) {
        Truth any = Truth::No;
        for (const QJsonValue &v : right.toArray()) {
            const Truth t = Contains(seen, v, scope);
            if (t == Truth::Yes)
                return t;
            if (t == Truth::Unknown)
                any = t;
        }
        return any;
    }
    if (right.isObject()) {
        const QJsonObject object = right.toObject();
        if (object.contains(QStringLiteral("set")))
            return Contains(seen, object.value(QStringLiteral("set")), scope);
        // An element with a timeout, a counter or a comment of its own.
        if (object.contains(QStringLiteral("elem")))
            return Contains(
                seen, object.value(QStringLiteral("elem")).toObject().value(QStringLiteral("val")),
                scope);
        if (object.contains(QStringLiteral("range"))) {
            const QJsonArray range = object.value(QStringLiteral("range")).toArray();
            // A range cannot be judged on a non-numeric value such as an interface name, or with
            // ends that are not plain numbers.
            if (!seen.value.isDouble() || range.size() != 2 || !range[0].isDouble() ||
                !range[1].isDouble())
                return Truth::Unknown;
            const double v = seen.value.toDouble();
            return v >= range[0].toDouble() && v <= range[1].toDouble() ? Truth::Yes : Truth::No;
        }
        return Truth::Unknown; // a named set, a prefix, a concatenation, ...
    }
    return SameValue(seen, right, probe) ? Truth::Yes : Truth::No;
}

// Only "==", "in" and "!=" are judged; "!=" swaps Yes and No and keeps Unknown, and any other
// operator, such as "<", gives Unknown.
Truth Matches(const QJsonObject &match, const Scope &scope)
{
    const Probe &probe = scope.probe;
    const Seen seen = Look(match.value(QStringLiteral("left")).toObject(), probe);
    if (seen.what == Seen::Absent)
        return Truth::No;
    if (seen.what == Seen::Unknown)
        return Truth::Unknown;
    const QString op = match.value(QStringLiteral("op")).toString();
    const Truth in = Contains(seen, match.value(QStringLiteral("right")), scope);
    if (op == QStringLiteral("==") || op == QStringLiteral("in"))
        return in;
    if (op == QStringLiteral("!="))
        return in == Truth::Yes ? Truth::No : in == Truth::No ? Truth::Yes : Truth::Unknown;
    return Truth::Unknown;
}

enum class Act { Accept, Drop, Jump, Goto, Return, Unknown };

// One thing a rule may do with the probe; for a jump or goto, `target` names the chain.
struct Action {
    Truth applies = Truth::Yes;
    Act act = Act::Unknown;
    QString target;
};

// A verdict object of nft's JSON ({"accept": null}, {"jump": {"target": "x"}}, ...).
std::optional<Action> VerdictOf(const QJsonObject &e)
{
    // Reject is treated like drop, since either way the reply does not get in.
    if (e.contains(QStringLiteral("accept")))
        return Action{Truth::Yes, Act::Accept, {}};
    if (e.contains(QStringLiteral("drop")) || e.contains(QStringLiteral("reject")))
        return Action{Truth::Yes, Act::Drop, {}};
    for (const auto &[key, act] : {std::pair{QStringLiteral("jump"), Act::Jump},
                                   std::pair{QStringLiteral("goto"), Act::Goto}}) {
        if (e.contains(key))
            return Action{Truth::Yes, act,
                          e.value(key).toObject().value(QStringLiteral("target")).toString()};
    }
    if (e.contains(QStringLiteral("return")))
        return Action{Truth::Yes, Act::Return, {}};
    if (e.contains(QStringLiteral("queue")))
        return Action{Truth::Yes, Act::Unknown, {}}; // a program elsewhere decides
    // A continue never applies, so a rule ending in it leaves the probe to the next rule.
    if (e.contains(QStringLiteral("continue")))
        return Action{Truth::No, Act::Unknown, {}};
    // Not a verdict: Actions then treats the expression as a statement.
    return std::nullopt;
}

// Statements that let every packet through to the rest of the rule.
bool PassesAll(const QJsonObject &e)
{
    for (const char *key : {"counter", "log", "mangle", "notrack", "comment"})
        if (e.contains(QLatin1String(key)))
            return true;
    return false;
}

// What a rule may do with the probe, in order: each action with whether it applies. A
// verdict map gives one action per entry.
std::vector<Action> Actions(const FirewallRule &rule, const Scope &scope)
{
    const Probe &probe = scope.probe;
    Truth applies = Truth::Yes;
    std::vector<Action> actions;
    for (const QJsonValue &value : rule.expressions) {
        const QJsonObject e = value.toObject();
        if (e.contains(QStringLiteral("match"))) {
            applies = And(applies, Matches(e.value(QStringLiteral("match")).toObject(), scope));
        } else if (e.contains(QStringLiteral("vmap"))) {
            const QJsonObject vmap = e.value(QStringLiteral("vmap")).toObject();
            const Seen seen = Look(vmap.value(QStringLiteral("key")).toObject(), probe);
            // A map keyed on a header the reply lacks never selects anything, so the rule does
            // nothing.
            if (seen.what == Seen::Absent)
                return {};
            const QJsonValue data = vmap.value(QStringLiteral("data"));
            const NamedSet *named = scope.Set(data.toString());
            const QJsonValue set = named != nullptr && named->map
                                       ? QJsonValue(named->elements)
                                       : data.toObject().value(QStringLiteral("set"));
            if (!set.isArray()) // a map it cannot read: any verdict may come of it
                return {Action{Truth::Unknown, Act::Unknown, {}}};
            for (const QJsonValue &entry : set.toArray()) {
                const QJsonArray pair = entry.toArray();
                if (pair.size() != 2)
                    return {Action{Truth::Unknown, Act::Unknown, {}}};
                const auto verdict = VerdictOf(pair.at(1).toObject());
                if (!verdict || verdict->applies == Truth::No)
                    continue;
                // With an Unknown key every entry is possible, so each readable verdict is listed
                // as uncertain.
                const Truth hit =
                    seen.what == Seen::Value ? Contains(seen, pair.at(0), scope) : Truth::Unknown;
                Action action = *verdict;
                action.applies = And(applies, hit);
                if (action.applies == Truth::No)
                    continue;
                actions.push_back(action);
                if (action.applies == Truth::Yes)
                    break;
            }
            return actions;
        } else if (const auto verdict = VerdictOf(e)) {
            if (verdict->applies == Truth::No)
                return {};
            Action action = *verdict;
            action.applies = applies;
            return {action};
        } else if (!PassesAll(e)) {
            // limit, quota, set lookups and the like may stop the rule for some packets.
            applies = And(applies, Truth::Unknown);
        }
        if (applies == Truth::No)
            return {};
    }
    // A rule with no verdict, for example only a counter, lets the probe go on to the next rule.
    return {};
}

// One way the probe may leave the chains: accepted or not, by which rule or by the policy, whether
// every rule before it was surely judged, and the first doubtful rule met before it.
struct Ending {
    bool accept = false;
    const FirewallChain *chain = nullptr;
    const FirewallRule *rule = nullptr; // none: the base chain's policy
    bool certain = false;
    // The ending's own rule could not be judged, as opposed to an earlier one being in doubt.
    bool ruleUnjudged = false;
    const FirewallChain *doubtChain = nullptr;
    const FirewallRule *doubt = nullptr;
};

struct Walk {
    std::vector<Ending> endings;
    bool returns = false;          // some way through comes back to the caller
    bool returnsCertainly = false; // and it is the only way
};

// Follows the probe through a base chain and every chain it jumps or goes to. Where a rule
// cannot be judged both ways are followed, and everything after it is uncertain.
class Tracer {
public:
    Tracer(const Ruleset &ruleset, const Probe &probe) : ruleset_(ruleset), probe_(probe) {}

    // If any way through falls off the end of the base chain or returns from it, the base policy
    // adds an ending; every policy but "drop" counts as accepting. That ending is certain only
    // when returning is the sole way through.
    std::vector<Ending> Run(const FirewallChain &base)
    {
        Walk walk = Follow(base, true, 0);
        if (walk.returns) {
            const bool certain = walk.returnsCertainly;
            walk.endings.push_back({base.policy != QStringLiteral("drop"), &base, nullptr, certain,
                                    false, certain ? nullptr : doubtChain_,
                                    certain ? nullptr : doubt_});
        }
        return walk.endings;
    }

private:
    // Jump targets are looked up in the caller's own family and table; a missing name gives
    // nullptr, which makes the action unknown.
    const FirewallChain *Find(const FirewallChain &from, const QString &name) const
    {
        for (const FirewallChain &c : ruleset_.chains)
            if (c.family == from.family && c.table == from.table && c.name == name)
                return &c;
        return nullptr;
    }

    // Keeps only the first doubtful rule of the whole run, across every chain followed.
    void Doubt(const FirewallChain &chain, const FirewallRule &rule)
    {
        if (doubt_ == nullptr) {
            doubtChain_ = &chain;
            doubt_ = &rule;
        }
    }

    // `certain` stays true while every rule so far was surely judged; once false it stays false
    // for the rest of this chain and for chains entered after it.
    Walk Follow(const FirewallChain &chain, bool certain, int depth)
    {
        Walk walk;
        bool mayReturn = false;
        for (const FirewallRule &rule : chain.rules) {
            const Scope scope{ruleset_, probe_, chain.family, chain.table};
            for (const Action &action : Actions(rule, scope)) {
                // The doubt an ending here reports is the one before this rule.
                const FirewallChain *priorChain = doubtChain_;
                const FirewallRule *prior = doubt_;
                const bool sure = action.applies == Truth::Yes;
                const FirewallChain *target =
                    action.target.isEmpty() ? nullptr : Find(chain, action.target);
                // A jump to a missing chain, or deeper than MaxJumpDepth, is not followed; as an
                // unknown action it becomes an ending that counts as a possible drop, since accept
                // needs the action known.
                const bool known = action.act != Act::Unknown &&
                                   ((action.act != Act::Jump && action.act != Act::Goto) ||
                                    (target != nullptr && depth < MaxJumpDepth));
                if (!sure || !known) {
                    Doubt(chain, rule);
                    certain = false;
                }
                if (action.act == Act::Accept || action.act == Act::Drop || !known) {
                    walk.endings.push_back({action.act == Act::Accept && known, &chain, &rule,
                                            certain, !sure || !known, priorChain, prior});
                    // A sure accept or drop ends this chain; it returns only if an earlier
                    // doubtful return could have come back to the caller.
                    if (sure) {
                        walk.returns = mayReturn;
                        return walk;
                    }
                    continue;
                }
                if (action.act == Act::Return) {
                    if (sure) {
                        walk.returns = true;
                        walk.returnsCertainly = certain && !mayReturn;
                        return walk;
                    }
                    // A doubtful return: the chain goes on, but may also have returned already.
                    mayReturn = true;
                    continue;
                }
                // Jump and goto both follow the target and collect its endings, carrying the
                // current certainty in.
                const Walk inner = Follow(*target, certain, depth + 1);
                walk.endings.insert(walk.endings.end(), inner.endings.begin(),
                                    inner.endings.end());
                // A sure goto never comes back here, so this chain returns exactly as the target
                // may.
                if (action.act == Act::Goto) {
                    if (sure) {
                        walk.returns = mayReturn || inner.returns;
                        walk.returnsCertainly = inner.returnsCertainly && !mayReturn;
                        return walk;
                    }
                    mayReturn = mayReturn || inner.returns;
                    continue;
                }
                // A sure jump into a chain that never returns ends this chain too.
                if (sure && !inner.returns) {
                    walk.returns = mayReturn;
                    return walk;
                }
                // If the target may end without returning, what follows here is no longer certain.
                if (!inner.returnsCertainly)
                    certain = false;
                if (sure)
                    break; // back from the jump: on with the next rule
            }
        }
        // Falling off the end returns to the caller, or for a base chain leads to its policy.
        walk.returns = true;
        walk.returnsCertainly = certain && !mayReturn;
        return walk;
    }

    const Ruleset &ruleset_;
    const Probe &probe_;
    const FirewallChain *doubtChain_ = nullptr;
    const FirewallRule *doubt_ = nullptr;
};

// A null rule stands for the chain's policy: no handle, and text such as "policy drop".
RulePlace PlaceOf(const FirewallChain &chain, const FirewallRule *rule)
{
    if (rule == nullptr)
        return {chain.family, chain.table, chain.name, std::nullopt,
                QStringLiteral("policy ") + chain.policy};
    return {chain.family, chain.table, chain.name, rule->handle, rule->text};
}

} // namespace

// First reads the text listing line by line, tracking the current table and chain to collect rule
// texts by handle and ingress devices. Then it takes sets, maps and chains from the JSON, and in a
// second pass the rules, so each rule finds its chain whatever order the items come in.
Ruleset ParseRuleset(const QByteArray &json, const QByteArray &listing)
{
    // Rule texts by family, table and handle (handles are unique within a table).
    std::map<std::tuple<QString, QString, int>, QString> texts;
    static const QRegularExpression tableLine(QStringLiteral("^table (\\S+) (\\S+) \\{"));
    // An indented line ending in "# handle N": "  udp dport 5353 accept # handle 7" gives text
    // "udp dport 5353 accept" and handle 7; the text must not end in '{'.
    static const QRegularExpression ruleLine(QStringLiteral("^\\s+(.*[^{\\s]) # handle (\\d+)$"));
    static const QRegularExpression chainLine(QStringLiteral("^\\s+chain (\\S+) \\{"));
    // nft 1.0.6 leaves the device of a netdev chain out of its JSON; the listing has it.
    static const QRegularExpression deviceLine(
        QStringLiteral("hook ingress (?:device \"?([^\"\\s;]+)\"?|devices = \\{ ([^}]*) \\})"));
    std::map<std::tuple<QString, QString, QString>, QStringList> devices;
    QString family, table, chainName;
    for (const QString &line : QString::fromUtf8(listing).split(QLatin1Char('\n'))) {
        if (const auto t = tableLine.match(line); t.hasMatch()) {
            family = t.captured(1);
            table = Unquoted(t.captured(2));
        } else if (const auto c = chainLine.match(line); c.hasMatch()) {
            chainName = Unquoted(c.captured(1));
        } else if (const auto d = deviceLine.match(line); d.hasMatch()) {
            QStringList &names = devices[{family, table, chainName}];
            if (!d.captured(1).isEmpty())
                names << d.captured(1);
            // A device set lists names separated by commas, each trimmed and unquoted.
            for (const QString &name : d.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
                names << Unquoted(name.trimmed());
        } else if (const auto r = ruleLine.match(line); r.hasMatch()) {
            texts[{family, table, r.captured(2).toInt()}] = EscapeControls(r.captured(1));
        }
    }

    Ruleset ruleset;
    const QJsonArray items =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("nftables")).toArray();
    for (const QJsonValue &item : items) {
        // Sets and maps share one list; a map is marked by its "map" key, so Contains skips it and
        // Actions reads it for verdicts.
        for (const char *kind : {"set", "map"}) {
            const QJsonObject set = item.toObject().value(QLatin1String(kind)).toObject();
            if (set.isEmpty())
                continue;
            ruleset.sets.push_back({set.value(QStringLiteral("family")).toString(),
                                    set.value(QStringLiteral("table")).toString(),
                                    set.value(QStringLiteral("name")).toString(),
                                    set.contains(QStringLiteral("map")),
                                    set.value(QStringLiteral("elem")).toArray()});
        }
        const QJsonObject chain = item.toObject().value(QStringLiteral("chain")).toObject();
        if (chain.isEmpty())
            continue;
        FirewallChain c;
        c.family = chain.value(QStringLiteral("family")).toString();
        c.table = chain.value(QStringLiteral("table")).toString();
        c.name = chain.value(QStringLiteral("name")).toString();
        c.hook = chain.value(QStringLiteral("hook")).toString();
        // A chain without a policy, such as a regular chain, reads as accept.
        c.policy = chain.value(QStringLiteral("policy")).toString(QStringLiteral("accept"));
        const QJsonValue dev = chain.value(QStringLiteral("dev"));
        if (dev.isString())
            c.devices << dev.toString();
        for (const QJsonValue &name : dev.toArray())
            c.devices << name.toString();
        // Devices from the JSON win; the listing fills in only when the JSON gave none.
        if (const auto listed = devices.find({c.family, c.table, c.name});
            c.devices.isEmpty() && listed != devices.end())
            c.devices = listed->second;
        ruleset.chains.push_back(c);
    }
    for (const QJsonValue &item : items) {
        const QJsonObject rule = item.toObject().value(QStringLiteral("rule")).toObject();
        if (rule.isEmpty())
            continue;
        const QString f = rule.value(QStringLiteral("family")).toString();
        const QString t = rule.value(QStringLiteral("table")).toString();
        const QString name = rule.value(QStringLiteral("chain")).toString();
        for (FirewallChain &c : ruleset.chains) {
            if (c.family != f || c.table != t || c.name != name)
                continue;
            FirewallRule r;
            r.handle = rule.value(QStringLiteral("handle")).toInt();
            const auto text = texts.find({f, t, r.handle});
            // Without a listed text a rule is named by its handle, such as "handle 12".
            r.text =
                text != texts.end() ? text->second : QStringLiteral("handle %1").arg(r.handle);
            r.expressions = rule.value(QStringLiteral("expr")).toArray();
            c.rules.push_back(r);
            // Each rule goes to the first chain with the same family, table and name; a rule whose
            // chain is unknown is left out.
            break;
        }
    }
    return ruleset;
}

// One verdict per base chain an incoming IPv4 reply passes: ip or inet input and prerouting, and
// netdev ingress chains bound to the probe's interface or to unknown devices.
std::vector<ChainVerdict> JudgeFirewall(const Ruleset &ruleset, const Probe &probe)
{
    std::vector<ChainVerdict> verdicts;
    for (const FirewallChain &base : ruleset.chains) {
        const bool inbound =
            (base.family == QStringLiteral("ip") || base.family == QStringLiteral("inet")) &&
            (base.hook == QStringLiteral("input") || base.hook == QStringLiteral("prerouting"));
        // An ingress chain sees only its own devices' packets; one whose devices are not
        // known may be any interface's.
        const bool ingress = base.family == QStringLiteral("netdev") &&
                             base.hook == QStringLiteral("ingress") &&
                             (probe.interfaceName.isEmpty() || base.devices.isEmpty() ||
                              base.devices.contains(probe.interfaceName));
        if (!inbound && !ingress)
            continue;
        const std::vector<Ending> endings = Tracer(ruleset, probe).Run(base);
        ChainVerdict verdict;
        verdict.base = PlaceOf(base, nullptr);
        verdict.base.text.clear();
        // A certain ending is the only one; otherwise the first that may drop is reported.
        const Ending *chosen = nullptr;
        for (const Ending &e : endings) {
            if (e.certain) {
                chosen = &e;
                break;
            }
        }
        if (chosen == nullptr) {
            for (const Ending &e : endings) {
                if (!e.accept) {
                    chosen = &e;
                    break;
                }
            }
        }
        // With no ending that may drop, or a certain accept, the verdict carries only the base
        // chain, with passage and rule left at their defaults.
        if (chosen == nullptr || chosen->accept) {
            verdicts.push_back(verdict);
            continue;
        }
        verdict.passage = chosen->certain ? Passage::Dropped : Passage::MayBeDropped;
        verdict.by = PlaceOf(*chosen->chain, chosen->rule);
        verdict.ruleUnjudged = !chosen->certain && chosen->ruleUnjudged;
        // A doubt is reported only when it is a different rule from the one that may drop, for
        // example a rate-limited accept before a drop rule.
        if (!chosen->certain && chosen->doubt != nullptr && chosen->doubt != chosen->rule)
            verdict.doubt = PlaceOf(*chosen->doubtChain, chosen->doubt);
        verdicts.push_back(verdict);
    }
    return verdicts;
}

} // namespace nerit::diagnosis
