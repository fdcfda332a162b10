#pragma once

#include "Checks.h"

#include <QString>
#include <QStringList>
#include <vector>

// Every sentence a finding says and every command it offers, in one place: the checks fill
// in the numbers and names, and decide on commands as values.
namespace nerit::diagnosis::wording {

extern const QString PortHeldBy;
extern const QString PortHeldUnnamed;
extern const QString PortNotBound;
extern const QString QueueFull;
extern const QString Down;
extern const QString NoCable;
extern const QString NotSent;

// Reverse-path filtering, seen in the trace.
extern const QString RoutingDropped;
extern const QString RoutingDroppedNoFilter;
extern const QString FromAll;
// Reverse-path filtering, guessed from the counter kept for the whole computer.
extern const QString ReversePathDropsNowhere;
extern const QString ReversePathDropsSomewhere;

// The firewall, seen in the trace.
extern const QString TracedRuleDrops;
extern const QString TracedPolicyDrops;
extern const QString NotTraced;
extern const QString TraceLostEvents;
extern const QString AtLeast;
// The firewall, judged from its rules alone.
extern const QString RuleDrops;
extern const QString RuleMayDrop;
extern const QString RuleDropsUnless;
extern const QString PolicyDrops;
extern const QString PolicyMayDrop;
extern const QString ReachedFrom;
extern const QString Through;
extern const QString RulesAlone;
extern const QString FirewallNotChecked;

extern const QString Foreign;
extern const QString SameAddress;
extern const QString TwoInterfaces;

// Each command as the shell takes it.
[[nodiscard]] QString CommandText(const Command &command);
[[nodiscard]] QStringList CommandTexts(const std::vector<Command> &commands);

extern const QString Silence;
extern const QString SilenceUnchecked;
extern const QString SilenceRulesAlone;

} // namespace nerit::diagnosis::wording
