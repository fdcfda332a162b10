/*
 * Warns about each looked-at interface that is up, has a carrier, had at least one request leave
 * it without failure, and still got no answer, unless another check already accounts for it. The
 * wording is chosen by what went unexamined: trace blind spots, or the firewall when neither the
 * trace ran nor the rules were read; otherwise whether the trace or only the rules were judged.
 */
#include "Checks.h"
#include "Wording.h"

#include <algorithm>

namespace nerit::diagnosis {

namespace {

// The places on a reply's way in that no check looked at, as a phrase; empty when every
// one was.
QString NotLookedAt(const Observation &o)
{
    // Blind spots are joined as "a, b and c"; an empty list gives an empty phrase, so the plain
    // silence wording is used.
    if (o.trace.ran)
        return OneOf(TraceBlindSpots(o), QStringLiteral("and"));
    if (!o.firewall.checked)
        return QStringLiteral("the firewall and reverse-path filtering"); // the note says why
    return {};
}

} // namespace

CheckResult CheckSilence(const Observation &o, const std::set<unsigned> &explained)
{
    CheckResult result;
    const QString unchecked = NotLookedAt(o);
    for (const InterfaceState &i : o.interfaces) {
        if (!Looked(o, i) || i.loopback || !i.up || !i.running || explained.contains(i.index))
            continue;
        const bool sent = std::any_of(o.sends.begin(), o.sends.end(), [&](const auto &s) {
            return s.interfaceIndex == i.index && s.failure.isEmpty();
        });
        const bool answered =
            std::any_of(o.answers.begin(), o.answers.end(),
                        [&](const Answer &a) { return a.interfaceIndex == i.index; });
        // A failed send alone does not count as sent, and any answer at all, even from one module,
        // makes the interface not silent.
        if (!sent || answered)
            continue;
        const QString text = !unchecked.isEmpty()
                                 ? wording::SilenceUnchecked.arg(i.name, unchecked)
                             : o.trace.ran ? wording::Silence.arg(i.name)
                                           : wording::SilenceRulesAlone.arg(i.name);
        result.findings.push_back(
            {Kind::NothingAnswered, Severity::Warning, i.name, text, {}, {}});
    }
    return result;
}

} // namespace nerit::diagnosis
