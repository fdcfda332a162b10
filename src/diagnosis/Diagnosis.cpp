/*
 * Holds the helpers the checks share and runs the checks themselves. Diagnose calls each check on
 * the same observation, pools their findings and the interfaces they explain, then adds silence
 * warnings only when no check reported every reply lost, and finally orders the findings by
 * severity. The text helpers turn findings, severities and kinds into what the report prints.
 */
#include "Diagnosis.h"

#include "Checks.h"
#include "Wording.h"

#include <algorithm>

namespace nerit::diagnosis {

bool Looked(const Observation &o, const InterfaceState &i)
{
    // With no interfaces named, every non-loopback one is looked at; once the user names some,
    // exactly those count, loopback included.
    if (o.only.empty())
        return !i.loopback;
    return std::find(o.only.begin(), o.only.end(), i.index) != o.only.end();
}

QString NameOf(const Observation &o, unsigned index)
{
    for (const InterfaceState &i : o.interfaces)
        if (i.index == index)
            return i.name;
    // An index no interface has is shown as its number, e.g. "7".
    return QString::number(index);
}

const InterfaceState *InterfaceNamed(const Observation &o, const QString &name)
{
    for (const InterfaceState &i : o.interfaces)
        if (i.name == name)
            return &i;
    return nullptr;
}

QString Plural(qint64 n, const QString &one, const QString &many)
{
    return n == 1 ? one : many;
}

QString OneOf(const QStringList &items, const QString &conjunction)
{
    // Zero items give an empty string and one item gives itself; from two on, ["a", "b", "c"] with
    // "or" gives "a, b or c".
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') +
           conjunction + QLatin1Char(' ') + items.last();
}

QString ModeText(int mode)
{
    switch (mode) {
    case 1:
        return QStringLiteral("strict");
    case 2:
        return QStringLiteral("loose");
    // Any value other than 1 and 2, 0 included, reads as off.
    default:
        return QStringLiteral("off");
    }
}

bool TraceComplete(const Observation &o)
{
    if (o.trace.evidence.eventsLost)
        return false;
    qint64 reachedInput = 0;
    for (const TracedReplies &r : o.trace.evidence.replies)
        if (r.reply.input)
            reachedInput += r.count;
    // Compares counts: with 3 answers received but traced replies reaching input totalling 2, one
    // reply slipped past the trace and it is not complete.
    return qint64(o.answers.size()) <= reachedInput;
}

QStringList TraceBlindSpots(const Observation &o)
{
    QStringList places = o.trace.evidence.unchecked;
    if (!TraceComplete(o))
        places << wording::TraceLostEvents;
    return places;
}

int EffectiveReversePath(const Observation &observation, const QString &name)
{
    const auto own = observation.reversePathByInterface.find(name);
    const int value = own == observation.reversePathByInterface.end() ? 0 : own->second;
    // The higher value wins: own 1 with all 2 gives 2, loose; a missing own value or a missing
    // `all` counts as 0.
    return std::max(value, observation.reversePathAll.value_or(0));
}

std::vector<Finding> Diagnose(const Observation &observation)
{
    std::vector<Finding> found;
    std::set<unsigned> explained;
    bool everyReplyLost = false;
    // The checks run in this order, and because the sort below is stable it also sets the order of
    // findings within one severity.
    for (const CheckResult &result :
         {CheckPort(observation), CheckReversePath(observation), CheckReceiveQueue(observation),
          CheckInterfaces(observation), CheckFirewall(observation), CheckModules(observation)}) {
        found.insert(found.end(), result.findings.begin(), result.findings.end());
        explained.insert(result.explained.begin(), result.explained.end());
        everyReplyLost = everyReplyLost || result.everyReplyLost;
    }
    // Silence is worth a word only where nothing above accounts for it.
    if (!everyReplyLost) {
        // Interfaces explained by any earlier check are passed on so their silence is not reported
        // a second time.
        const CheckResult silence = CheckSilence(observation, explained);
        found.insert(found.end(), silence.findings.begin(), silence.findings.end());
    }
    // Sorting on the enum order puts Error before Warning before Info while keeping each group in
    // the order the checks produced it.
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding &a, const Finding &b) { return a.severity < b.severity; });
    return found;
}

QString FindingsText(const std::vector<Finding> &findings)
{
    QString text;
    for (const Finding &f : findings) {
        text += SeverityText(f.severity) + QStringLiteral(": ");
        if (!f.interfaceName.isEmpty())
            text += f.interfaceName + QStringLiteral(": ");
        text += f.explanation + QLatin1Char('\n');
        for (const QString &command : f.fix)
            text += QStringLiteral("  fix: ") + command + QLatin1Char('\n');
        for (const QString &command : f.check)
            text += QStringLiteral("  check: ") + command + QLatin1Char('\n');
    }
    return text;
}

QString SeverityText(Severity severity)
{
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("error");
    case Severity::Warning:
        return QStringLiteral("warning");
    case Severity::Info:
        break;
    }
    // Info, and any value outside the enum, reads as "note".
    return QStringLiteral("note");
}

QString KindKey(Kind kind)
{
    switch (kind) {
    case Kind::PortHeld:
        return QStringLiteral("port-held");
    case Kind::ReversePathFilter:
        return QStringLiteral("reverse-path-filter");
    case Kind::ReceiveQueueFull:
        return QStringLiteral("receive-queue-full");
    case Kind::InterfaceDown:
        return QStringLiteral("interface-down");
    case Kind::NoCarrier:
        return QStringLiteral("no-carrier");
    case Kind::SendFailed:
        return QStringLiteral("send-failed");
    case Kind::FirewallBlocks:
        return QStringLiteral("firewall-blocks");
    case Kind::FirewallUnchecked:
        return QStringLiteral("firewall-unchecked");
    case Kind::ForeignSubnet:
        return QStringLiteral("foreign-subnet");
    case Kind::DuplicateAddress:
        return QStringLiteral("duplicate-address");
    case Kind::SeveralInterfaces:
        return QStringLiteral("several-interfaces");
    case Kind::NothingAnswered:
        break;
    }
    return QStringLiteral("nothing-answered");
}

} // namespace nerit::diagnosis
