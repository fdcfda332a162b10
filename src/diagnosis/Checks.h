#pragma once

#include "Diagnosis.h"

#include <set>

// The checks Diagnose runs, one file each; every one reads the observation and returns its
// findings as values. Shared helpers sit in Diagnosis.cpp.
namespace nerit::diagnosis {

// A command a finding offers, as a value: what it changes or shows, and where. Wording.h
// writes it as the shell command a technician pastes.
struct Command {
    enum class Action {
        AcceptReplies,     // one nft rule: right before `rule` (by handle), or at its chain's end
        ShowRuleset,       // the whole ruleset, with handles
        ShowTable,         // `rule`'s table, with handles
        LooseReversePath,  // rp_filter=2 on `interfaceName`
        RouteTo,           // a route to `address` through `interfaceName`
        AddAddress,        // `address` (with its prefix) on `interfaceName`
        RemoveAddress,     // and off it again
        RaiseReceiveQueue, // the largest receive queue the system allows, to `size`
        LogMartians,       // the kernel logs what reverse-path filtering drops
        ReadMartians,      // and the log is read
        StopProcess,       // `pid`
    };
    Command(Action a = Action::ShowRuleset) : action(a) {} // NOLINT: converts on purpose
    Action action;
    RulePlace rule;
    QStringList interfaces; // AcceptReplies: the interfaces the replies come in on
    QStringList sources;    // AcceptReplies: the modules' addresses, where known
    QString interfaceName;
    QString address;
    qint64 size = 0;
    qint64 pid = 0;
    friend bool operator==(const Command &, const Command &) = default;
};

struct CheckResult {
    std::vector<Finding> findings;
    std::set<unsigned> explained; // interfaces whose silence a finding here accounts for
    bool everyReplyLost = false;  // lost or turned away whatever the interface
};

[[nodiscard]] bool Looked(const Observation &o, const InterfaceState &i);
[[nodiscard]] QString NameOf(const Observation &o, unsigned index);
[[nodiscard]] const InterfaceState *InterfaceNamed(const Observation &o, const QString &name);
[[nodiscard]] QString Plural(qint64 n, const QString &one, const QString &many);
// "a", "a or b", "a, b or c"; with `conjunction` "and" likewise.
[[nodiscard]] QString OneOf(const QStringList &items,
                            const QString &conjunction = QStringLiteral("or"));
[[nodiscard]] QString ModeText(int mode);

// Whether the trace saw every reply: the monitor lost no events, and every reply this program
// received was seen reaching input.
[[nodiscard]] bool TraceComplete(const Observation &o);
// The places on a reply's way in that the trace did not see, each as a phrase.
[[nodiscard]] QStringList TraceBlindSpots(const Observation &o);

[[nodiscard]] CheckResult CheckPort(const Observation &o);
[[nodiscard]] CheckResult CheckReceiveQueue(const Observation &o);
[[nodiscard]] CheckResult CheckReversePath(const Observation &o);
[[nodiscard]] CheckResult CheckInterfaces(const Observation &o);
[[nodiscard]] CheckResult CheckFirewall(const Observation &o);
// The rules alone, for replies through each of `looked` (none: any interface).
[[nodiscard]] CheckResult JudgeRuleset(const Ruleset &ruleset,
                                       const std::vector<InterfaceState> &looked,
                                       const QString &whyNotTraced);
[[nodiscard]] CheckResult CheckModules(const Observation &o);
[[nodiscard]] CheckResult CheckSilence(const Observation &o, const std::set<unsigned> &explained);

} // namespace nerit::diagnosis
