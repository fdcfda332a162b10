#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The nftables rules as values, and how they treat one module's reply. The reading is in
// SystemState.h; everything here is pure, so both programs judge the same way.
namespace nerit::diagnosis {

struct FirewallRule {
    int handle = 0;
    QString text;           // as "nft -a list ruleset" prints it, without the handle
    QJsonArray expressions; // the rule's "expr" as "nft -j" gives it
    friend bool operator==(const FirewallRule &, const FirewallRule &) = default;
};

struct FirewallChain {
    QString family, table, name;
    QString hook;        // empty for a chain that is only jumped to
    QString policy;      // of a base chain: "accept" or "drop"
    QStringList devices; // of a netdev ingress chain
    std::vector<FirewallRule> rules;
    friend bool operator==(const FirewallChain &, const FirewallChain &) = default;
};

// A named set, or a map (then each element is [key, value]), as "nft -j" lists it.
struct NamedSet {
    QString family, table, name;
    bool map = false;
    QJsonArray elements;
    friend bool operator==(const NamedSet &, const NamedSet &) = default;
};

struct Ruleset {
    std::vector<FirewallChain> chains;
    std::vector<NamedSet> sets;
    friend bool operator==(const Ruleset &, const Ruleset &) = default;
};

// From the output of "nft -j list ruleset" and of "nft -a list ruleset" (for the texts).
[[nodiscard]] Ruleset ParseRuleset(const QByteArray &json, const QByteArray &listing);

// A module's reply as the firewall meets it: UDP over IPv4 from the modules' port to
// `port`, new to connection tracking, coming in through the named interface (none: any).
struct Probe {
    std::uint16_t port = 0;
    QString interfaceName;
    unsigned interfaceIndex = 0;
};

// A rule met on the way; no rule stands for the chain's policy.
struct RulePlace {
    QString family, table, chain;
    std::optional<int> handle;
    QString text;
    friend bool operator==(const RulePlace &, const RulePlace &) = default;
};

enum class Passage { Accepted, Dropped, MayBeDropped };

// What one input or prerouting chain does with the probe.
struct ChainVerdict {
    RulePlace base; // the hooked chain, for naming it
    Passage passage = Passage::Accepted;
    RulePlace by; // the rule (or policy) that drops it; unset when accepted
    // The rule itself matches on things that cannot be judged (only when MayBeDropped).
    bool ruleUnjudged = false;
    // The first rule before it that could not be judged and may decide otherwise.
    std::optional<RulePlace> doubt;
    friend bool operator==(const ChainVerdict &, const ChainVerdict &) = default;
};

// One verdict per input or prerouting chain of the ip and inet families, and per ingress
// chain of the netdev family on the probe's interface, in ruleset order.
[[nodiscard]] std::vector<ChainVerdict> JudgeFirewall(const Ruleset &ruleset, const Probe &probe);

} // namespace nerit::diagnosis
