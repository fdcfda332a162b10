#pragma once

#include "Diagnosis.h"

#include <set>

// The checks Diagnose runs, one file each; every one reads the observation and returns its
// findings as values. Shared helpers sit in Diagnosis.cpp.
namespace nerit::diagnosis {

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
// sysctl reads a dot as a level of the name, so an interface's own dots are written '/'.
[[nodiscard]] QString SysctlName(const QString &interfaceName);
[[nodiscard]] QString ModeText(int mode);
// "1.2.3.4", or "{ 1.2.3.4, 1.2.3.5 }" as nft reads a set of them.
[[nodiscard]] QString NftSet(const QStringList &items);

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
