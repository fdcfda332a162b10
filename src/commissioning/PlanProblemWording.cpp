/*
 * Turns each PlanProblem into one sentence for the user. WordPlanProblem chooses the wording by
 * kind, fills in only the fields that kind uses, and puts the problem's line in front.
 * WordPlanProblems does the same for a list, keeping its order. A second module is named through
 * Named: by its plan line, or as outside the plan when its line is 0.
 */
#include "PlanProblem.h"

namespace nerit {

namespace {

const QString LineProblem = QStringLiteral("line %1: %2");

// The plan column a value problem is about.
QString FieldName(Field field)
{
    // Field::Mac breaks out of the switch, so the return after it words a MAC value problem as the
    // new_mac column.
    switch (field) {
    case Field::Ip:
        return QStringLiteral("ip");
    case Field::Mask:
        return QStringLiteral("mask");
    case Field::Mac:
        break;
    }
    return QStringLiteral("new_mac");
}

// The other module of a problem, and its line when the plan lists it.
QString Named(const MacBytes &mac, int line)
{
    const QString module = QStringLiteral("module ") + FormatMac(mac);
    if (line > 0)
        return module + QStringLiteral(" (line %1)").arg(line);
    return module + QStringLiteral(", which is not in the plan");
}

} // namespace

QString WordPlanProblem(const PlanProblem &p)
{
    using Kind = PlanProblem::Kind;
    const QString mac = FormatMac(p.mac);
    QString text;
    switch (p.kind) {
    case Kind::ListedTwice:
        text = QStringLiteral("module %1 is listed already on line %2").arg(mac).arg(p.otherLine);
        break;
    case Kind::NotOneModule:
        text = QStringLiteral("MAC address %1 answered with %2 different settings, so it does "
                              "not name one module")
                   .arg(mac)
                   .arg(p.settings);
        break;
    case Kind::OtherDeviceId:
        text = QStringLiteral("module %1 answers with device ID %2, not %3")
                   .arg(mac)
                   .arg(p.answeredId)
                   .arg(p.deviceId);
        break;
    case Kind::NotAnswering:
        text = QStringLiteral("no module with MAC address %1 answered the scan").arg(mac);
        break;
    case Kind::UnsafeValue:
        text = FieldName(p.unsafe.field) + QLatin1Char(' ') + p.unsafe.value +
               QStringLiteral(": ") + p.unsafe.reason;
        break;
    case Kind::SameIp:
        // The two-argument arg fills %1 and %2 in one pass, so a marker-like text inside the
        // formatted address or the module name is never filled again.
        text = QStringLiteral("ip %1 would also be the address of %2")
                   .arg(FormatDotted(p.ip), Named(p.other, p.otherLine));
        break;
    case Kind::SameMac:
        text = QStringLiteral("new_mac %1 would also be the MAC address of %2")
                   .arg(FormatMac(p.newMac), Named(p.other, p.otherLine));
        break;
    case Kind::MacChangeReachesOther:
        text = QStringLiteral("new_mac: module %1 answers with the same IP address and mask, "
                              "%2 %3, and would take the MAC change too")
                   .arg(FormatMac(p.other), FormatDotted(p.ip), FormatDotted(p.mask));
        break;
    case Kind::MacChangeReachesEarlier:
        // %2 appears twice in this text. QString::arg replaces every occurrence of the lowest
        // marker, so both take otherLine, and the next calls fill %3 and %4.
        text = QStringLiteral("new_mac: module %1 (line %2) takes the IP address and mask %3 %4 "
                              "first and would take the MAC change too; list this row before "
                              "line %2")
                   .arg(FormatMac(p.other))
                   .arg(p.otherLine)
                   .arg(FormatDotted(p.ip), FormatDotted(p.mask));
        break;
    case Kind::NobodyAtIp:
        text = QStringLiteral("no module with IP address %1 answered the scan")
                   .arg(FormatDotted(p.ip));
        break;
    case Kind::SeveralAtIp: {
        QStringList macs;
        for (const MacBytes &m : p.macs)
            macs << FormatMac(m);
        // The count comes from p.macs, so three MACs read "by 3 modules (a, b, c)" with the
        // addresses joined by ", ".
        text = QStringLiteral("IP address %1 is answered by %2 modules (%3), so it does not "
                              "name one; give the mac")
                   .arg(FormatDotted(p.ip))
                   .arg(macs.size())
                   .arg(macs.join(QStringLiteral(", ")));
        break;
    }
    }
    // Every kind ends here, so each worded problem starts with "line N: " followed by its own
    // text.
    return LineProblem.arg(p.line).arg(text);
}

QStringList WordPlanProblems(const std::vector<PlanProblem> &problems)
{
    QStringList lines;
    for (const PlanProblem &problem : problems)
        lines << WordPlanProblem(problem);
    return lines;
}

} // namespace nerit
