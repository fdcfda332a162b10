#pragma once

#include "Diagnosis.h"

#include <QString>

// Reading what the diagnosis needs from the running system: proc files of this network
// namespace and the nft program. Nothing here sends or changes anything.
namespace nerit::diagnosis {

// The reverse-path drops and the UDP receive errors, from `proc`/net/netstat and net/snmp.
[[nodiscard]] KernelCounters ReadCounters(const QString &proc = QStringLiteral("/proc"));

// net.ipv4.conf.all.rp_filter and each named interface's own value, into `observation`.
void ReadReversePathFilters(Observation &observation,
                            const QString &proc = QStringLiteral("/proc"));

// The nftables ruleset; not read when nft is missing or may not read the rules (it needs
// root).
[[nodiscard]] FirewallCheck ReadFirewall(const QString &nft = QStringLiteral("nft"));

// Everything above but the counters, and the port's holders when it is not ours.
void ReadSystem(Observation &observation);

} // namespace nerit::diagnosis
