// The firewall as "nft -j list ruleset" prints it, then a NUL byte and what "nft -a list
// ruleset" prints (the rules' texts), judged for a module's reply on two interfaces.
#include "Diagnosis.h"
#include "Firewall.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

namespace {

nerit::diagnosis::Observation Seen(const nerit::diagnosis::Ruleset &ruleset)
{
    using namespace nerit::diagnosis;
    Observation o;
    o.interfaces = {
        {QStringLiteral("lo"), 1, true, true, true, false, {{{127, 0, 0, 1}, {255, 0, 0, 0}}}},
        {QStringLiteral("eth0"), 2, true, true, false, true,
         {{{192, 0, 2, 1}, {255, 255, 255, 0}}}},
        {QStringLiteral("d-h"), 3, true, true, false, true,
         {{{198, 51, 100, 1}, {255, 255, 255, 0}}}},
    };
    o.sends = {{2, {}}, {3, {}}};
    o.firewall.checked = true;
    o.firewall.ruleset = ruleset;
    return o;
}

// A command is pasted into a root shell as it is printed: one command, whatever names the
// ruleset holds.
void CheckOneCommand(const QString &command)
{
    static const QRegularExpression split(QStringLiteral("[;&|`$<>\\x00-\\x1f\\x7f]"));
    if (split.match(command).hasMatch())
        std::abort();
}

// A fix adds; it never takes anything away.
void CheckFix(const QString &command)
{
    static const QRegularExpression takesAway(
        QStringLiteral("\\b(delete|destroy|flush|reset|replace|rename)\\b"));
    CheckOneCommand(command);
    if (takesAway.match(command).hasMatch())
        std::abort();
    if (command.startsWith(QStringLiteral("nft ")) &&
        !command.startsWith(QStringLiteral("nft insert rule ")) &&
        !command.startsWith(QStringLiteral("nft add rule ")))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace nerit::diagnosis;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\0');
    const QByteArray json = split < 0 ? bytes : bytes.first(split);
    const QByteArray listing = split < 0 ? QByteArray() : bytes.sliced(split + 1);
    const Ruleset ruleset = ParseRuleset(json, listing);

    for (const Probe &probe : {Probe{4000, {}, 0}, Probe{4000, QStringLiteral("d-h"), 3}}) {
        for (const ChainVerdict &verdict : JudgeFirewall(ruleset, probe)) {
            // Only a drop names what drops it.
            if (verdict.passage == Passage::Accepted && verdict.by.handle)
                std::abort();
        }
    }
    for (const Finding &finding : Diagnose(Seen(ruleset))) {
        for (const QString &command : finding.fix)
            CheckFix(command);
        if (finding.kind != Kind::FirewallBlocks)
            continue;
        for (const QString &command : finding.check)
            CheckOneCommand(command);
    }
    return 0;
}
