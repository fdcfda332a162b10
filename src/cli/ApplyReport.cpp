/*
 * Turns the steps of an apply run into the report listing, the wording of outcomes and reasons,
 * and the one-line summary. Report builds one row per step and fills its detail cell through
 * DetailText, which joins ReasonText with MovedText when the step is marked as moved. Optional
 * columns (carried-out date, dry-run datagrams, the plan's own columns) are appended to the column
 * list and to every row in the same order, so each cell stays under its column. DatagramsOf turns
 * a channel's recorded datagrams into the WouldSend that Report reads at the same index as the
 * step.
 */
#include "ApplyReport.h"

#include "Cli.h"
#include "Protocol.h"
#include "Verification.h"

#include <algorithm>

namespace nerit::cli {

namespace {

// The outcome followed by the date it was carried out; this only fills the second "outcome" cell,
// while the first keeps the bare outcome word.
const QString CarriedOutText = QStringLiteral("%1 (carried out on %2)");
const QString Summary = QStringLiteral(
    "%1 changed, %2 already right, %3 found only by its new values, %4 not taken, %5 not found");
// Appended to Summary only when the run was interrupted.
const QString InterruptedSummary = QStringLiteral(", %1 not verified, %2 not sent");

// "answers as 192.0.2.30 255.255.255.0, not 192.0.2.10 255.255.255.0 as the plan says":
// the fields the plan gives as current, so a stale plan shows which value moved.
QString MovedText(const PlanRow &row, const AddressFields &now)
{
    QStringList planned;
    QStringList answered;
    if (row.currentIp) {
        planned << FormatDotted(*row.currentIp);
        answered << FormatDotted(now.IpAddress);
    }
    if (row.currentMask) {
        planned << FormatDotted(*row.currentMask);
        answered << FormatDotted(now.IpMask);
    }
    return QStringLiteral("answers as %1, not %2 as the plan says: changed since the plan was "
                          "written")
        .arg(answered.join(QLatin1Char(' ')), planned.join(QLatin1Char(' ')));
}

QString DetailText(const ApplyStep &step)
{
    QStringList details{ReasonText(step)};
    if (step.moved)
        details << MovedText(step.row, step.old);
    // ReasonText gives an empty string for RowReason::None; dropping it keeps the join from
    // starting with "; " when only the moved text remains.
    details.removeAll(QString());
    return details.join(QStringLiteral("; "));
}

QString DateText(const QDateTime &when)
{
    // Converting to UTC first makes the same instant print the same way whatever the local time
    // zone is.
    return when.toUTC().toString(Qt::ISODate);
}

} // namespace

// Each recorded datagram becomes one JSON entry. Its kind is empty when the bytes do not decode as
// a config command, and every entry lists the same leaving interfaces.
WouldSend DatagramsOf(const InterfaceCommandChannel &channel,
                      const std::vector<BroadcastInterface> &leaving)
{
    QStringList interfaces;
    for (const BroadcastInterface &interface : leaving)
        interfaces << interface.name;
    WouldSend would;
    for (const QByteArray &datagram : channel.datagrams()) {
        const auto command = DecodeConfigCommand(datagram);
        // Hex with a space between bytes, so bytes 0x43 0x21 become "43 21".
        would.json << QVariantMap{
            {QStringLiteral("kind"), command ? CommandKind(command->op) : QString()},
            {QStringLiteral("bytes"), QString::fromLatin1(datagram.toHex(' '))},
            {QStringLiteral("interfaces"), interfaces}};
    }
    would.lines = channel.datagramLines();
    return would;
}

QString OutcomeText(RowOutcome outcome)
{
    switch (outcome) {
    case RowOutcome::ToChange:
        return QStringLiteral("to change");
    case RowOutcome::Changed:
        return QStringLiteral("changed");
    case RowOutcome::AlreadyRight:
        return QStringLiteral("already right");
    case RowOutcome::ByNewValuesOnly:
        return QStringLiteral("found only by its new values");
    case RowOutcome::NotTaken:
        return QStringLiteral("not taken");
    case RowOutcome::SentNotVerified:
        return QStringLiteral("not verified");
    case RowOutcome::NotSent:
        return QStringLiteral("not sent");
    case RowOutcome::NotFound:
        // NotFound leaves the switch so that it shares the final return, which also covers any
        // value the switch does not name.
        break;
    }
    return QStringLiteral("not found");
}

QString RowName(const PlanRow &row)
{
    if (row.mac)
        return FormatMac(*row.mac);
    // Empty when the plan row gives neither a MAC nor a current IP.
    return row.currentIp ? FormatDotted(*row.currentIp) : QString();
}

QString ReasonText(const ApplyStep &step)
{
    switch (step.reason) {
    case RowReason::None:
        break;
    case RowReason::NewValuesOnly:
        return QStringLiteral("%1 did not answer; a module with device ID %2 answers with the "
                              "row's values (device_id in the plan tells whether it is this one)")
            .arg(RowName(step.row))
            .arg(step.answeredId);
    case RowReason::SeveralSettings:
        return QStringLiteral("its MAC address answered with several settings");
    case RowReason::OtherDeviceId:
        return QStringLiteral("it answers with device ID %1, not %2")
            .arg(step.answeredId)
            .arg(step.row.deviceId.value_or(0));
    case RowReason::NoAnswer:
        // A row without a MAC is named by its IP, so the text says which address went unanswered.
        if (!step.row.mac)
            return QStringLiteral("no module with IP address %1 answered the scan")
                .arg(RowName(step.row));
        return QStringLiteral("did not answer the scan");
    case RowReason::SeveralAtIp:
        return QStringLiteral("IP address %1 is answered by several modules, so it does not "
                              "name one; give the mac")
            .arg(RowName(step.row));
    case RowReason::Indistinct:
        return QStringLiteral("sent; line %1 ends with the same values and device ID, so no "
                              "reply can tell the two apart")
            .arg(step.twinLine);
    case RowReason::StoppedUnverified:
        return step.lastAnswer ? QStringLiteral("sent; stopped while it still answered as ") +
                                     AnswerText(*step.lastAnswer)
                               : QStringLiteral("sent; stopped before it answered");
    case RowReason::StillOld:
        return step.lastAnswer ? QStringLiteral("still answers as ") + AnswerText(*step.lastAnswer)
                               : QStringLiteral("no answer after the change");
    case RowReason::SendFailed: {
        QString text = QStringLiteral("not sent: ") + OneLine(step.failure);
        // Lists what had already gone out before the failing send, so a partial change is visible.
        if (!step.sentBefore.isEmpty())
            text += QStringLiteral(" (sent before it: %1)")
                        .arg(step.sentBefore.join(QStringLiteral(", ")));
        return text;
    }
    case RowReason::StoppedBeforeSent:
        return QStringLiteral("stopped before it was sent");
    }
    // Reached for None; DetailText drops this empty result.
    return {};
}

QString StepName(const ApplyStep &step)
{
    return QStringLiteral("line %1  %2").arg(step.row.line).arg(RowName(step.row));
}

Listing Report(const std::vector<ApplyStep> &steps, const QStringList &carried,
               const std::vector<WouldSend> &would)
{
    Listing listing;
    // Row cells are appended below in exactly this order. The first "outcome" cell holds the bare
    // word, and the second holds it with the carried-out date.
    listing.columns = {{QStringLiteral("line"), QStringLiteral("Line")},
                       {QStringLiteral("mac"), QStringLiteral("MAC Address")},
                       {QStringLiteral("old_ip"), QStringLiteral("Old IP")},
                       {QStringLiteral("new_ip"), QStringLiteral("New IP")},
                       {QStringLiteral("old_mask"), QStringLiteral("Old Mask")},
                       {QStringLiteral("new_mask"), QStringLiteral("New Mask")},
                       {QStringLiteral("new_mac"), QStringLiteral("New MAC")},
                       {QStringLiteral("outcome"), QStringLiteral("Outcome"), true},
                       {QStringLiteral("outcome"), QStringLiteral("Outcome"), false, true},
                       {QStringLiteral("detail"), QStringLiteral("Detail")}};
    // JSON keeps the outcome a fixed word for scripts and gives the journal's date apart.
    const bool anyCarriedOut = std::any_of(
        steps.begin(), steps.end(), [](const ApplyStep &s) { return s.carriedOutOn.has_value(); });
    if (anyCarriedOut)
        listing.columns.append({QStringLiteral("carried_out"), QString(), true});
    // A dry run is recognised only by `would` being non-empty, and it is then indexed by step, so
    // it must hold one entry for each step.
    const bool dryRun = !would.empty();
    if (dryRun) {
        listing.columns.append({QStringLiteral("datagrams"), QString(), true});
        listing.columns.append({QStringLiteral("datagrams"), QString(), false, true});
    }
    for (const QString &name : carried)
        listing.columns.append({QStringLiteral("plan.") + name, name, false, true});
    if (!carried.isEmpty())
        listing.columns.append({QStringLiteral("plan"), QString(), true});
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const ApplyStep &step = steps[s];
        const bool found = step.module.has_value();
        const QString detail = DetailText(step);
        const auto value = [&](const QString &text) {
            // When the step found no module, the address cells stay null instead of showing the
            // formatted default fields of `old` and `wanted`.
            return found ? QVariant(text) : QVariant();
        };
        QVariantList &row = listing.rows.emplace_back(QVariantList{
            step.row.line, step.row.mac ? QVariant(FormatMac(*step.row.mac)) : QVariant(),
            value(FormatDotted(step.old.IpAddress)), value(FormatDotted(step.wanted.IpAddress)),
            value(FormatDotted(step.old.IpMask)), value(FormatDotted(step.wanted.IpMask)),
            value(FormatMac(step.wanted.MacAddress)), OutcomeText(step.outcome),
            step.carriedOutOn
                ? CarriedOutText.arg(OutcomeText(step.outcome), DateText(*step.carriedOutOn))
                : OutcomeText(step.outcome),
            detail.isEmpty() ? QVariant() : QVariant(detail)});
        if (anyCarriedOut)
            row << (step.carriedOutOn ? QVariant(DateText(*step.carriedOutOn)) : QVariant());
        if (dryRun)
            row << QVariant(would[s].json) << would[s].lines.join(QStringLiteral("; "));
        QVariantMap plan;
        for (qsizetype c = 0; c < carried.size(); ++c) {
            // value(c) gives an empty string when the row carries fewer cells than there are
            // carried names. Each empty cell becomes null both in its flat column and in the
            // "plan" object.
            const QString cell = step.row.carried.value(c);
            row << (cell.isEmpty() ? QVariant() : QVariant(cell));
            plan.insert(carried[c], cell.isEmpty() ? QVariant() : QVariant(cell));
        }
        if (!carried.isEmpty())
            row << plan;
    }
    return listing;
}

QString SummaryText(const ApplySummary &summary)
{
    // Each chained arg fills the lowest remaining placeholder, so this order must match %1 to %5
    // in Summary.
    QString text = Summary.arg(summary.changed)
                       .arg(summary.alreadyRight)
                       .arg(summary.byNewValuesOnly)
                       .arg(summary.notTaken)
                       .arg(summary.notFound);
    // For example, 2 changed, 1 not found, 1 not verified and 3 not sent gives "2 changed, 0
    // already right, 0 found only by its new values, 0 not taken, 1 not found, 1 not verified, 3
    // not sent".
    if (summary.interrupted)
        text += InterruptedSummary.arg(summary.notVerified).arg(summary.notSent);
    return text;
}

} // namespace nerit::cli
