/*
 * Builds the report of one scan: it runs every check through Diagnose, merges the sightings into a
 * module list, sets the exit status, and summarizes each shown interface with its first send
 * attempt, its reply count and its effective rp_filter.
 */
#include "DiagnoseReport.h"

#include <algorithm>
#include <map>

namespace nerit::diagnosis {

int DiagnoseStatus(const std::vector<Finding> &findings, bool anyModule)
{
    const bool anyError = std::any_of(findings.begin(), findings.end(), [](const Finding &f) {
        return f.severity == Severity::Error;
    });
    // Errors outrank silence: an error gives ExitFoundError even when modules answered.
    return anyError ? ExitFoundError : anyModule ? 0 : ExitNothingAnswered;
}

DiagnoseReport MakeReport(const Observation &o, const std::vector<Sighting> &sightings)
{
    DiagnoseReport report;
    report.port = o.port;
    report.before = o.before;
    report.after = o.after;
    report.findings = Diagnose(o);
    report.modules = MergeSightings(sightings);
    report.exitStatus = DiagnoseStatus(report.findings, !report.modules.empty());

    // Counts sightings per interface index: two sightings on index 3 give that interface replies =
    // 2, and an interface with none shows 0.
    std::map<unsigned, int> replies;
    for (const Sighting &s : sightings)
        ++replies[s.interfaceIndex];
    for (const InterfaceState &i : o.interfaces) {
        if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), i.index) == o.only.end())
            continue;
        InterfaceReport &shown = report.interfaces.emplace_back();
        shown.state = i;
        // Only the first send attempt for the interface is reported; a later attempt's failure is
        // not shown.
        const auto send = std::find_if(o.sends.begin(), o.sends.end(), [&](const SendAttempt &s) {
            return s.interfaceIndex == i.index;
        });
        if (send != o.sends.end()) {
            shown.sendTried = true;
            shown.sendFailure = send->failure;
        }
        const auto counted = replies.find(i.index);
        shown.replies = counted == replies.end() ? 0 : counted->second;
        // The rp_filter is shown only where the interface has its own value, though the value
        // shown also takes `all` into account.
        if (o.reversePathByInterface.contains(i.name))
            shown.reversePath = EffectiveReversePath(o, i.name);
    }
    return report;
}

} // namespace nerit::diagnosis
