#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "ModuleList.h"
#include "Output.h"
#include "Plan.h"
#include "Protocol.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <array>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("apply");
const QString Description = QStringLiteral(
    "Gives many modules their settings from a plan: a CSV file with a header naming its "
    "columns, mac (which module) and any of ip, mask and new_mac. Discovers once and checks "
    "every row before anything is sent; a plan with a problem sends nothing and lists every "
    "problem with its line. Then, module by module, sends the commands of the configuration "
    "dialog's Setup for the fields that differ, skipping a module that already has its "
    "values, and verifies every changed module from the discoveries that follow. Exit "
    "status 0 only when every row ended changed or already right.");
const QString PlanArgument = QStringLiteral("PLAN.csv");
const QString NeedsPlan = QStringLiteral("apply needs the plan, a CSV file");
const QString CannotRead = QStringLiteral("cannot read the plan %1: %2");
const QString NotCarriedOut =
    QStringLiteral("the plan has %1 problem(s); nothing was sent (--force sends all the same)");
const QString NotReadable = QStringLiteral("the plan does not read; nothing was sent");
const QString Forced = QStringLiteral("--force: carrying out the plan all the same");
const QString DryRunHeading =
    QStringLiteral("Would send (dry run, nothing sent), line, module, interface and datagram:\n");
const QString Summary = QStringLiteral("%1 changed, %2 already right, %3 not taken, %4 not found");
const QString VerifyTimeoutHelp = QStringLiteral(
    "How long to keep asking for the changed modules after the last send (default 10).");
const QString DryRunHelp = QStringLiteral(
    "Check the plan and print the exact datagrams, in hex and in order, with the interface "
    "each would leave by; send nothing.");
const QString ForceHelp = QStringLiteral(
    "Carry out a plan that has problems, after listing them; rows whose module cannot be "
    "found are reported as not found.");
const QString TimesHelp = QStringLiteral(
    "Print on standard error how long the scan, the check, the sends and the verification "
    "took.");
const QString Times =
    QStringLiteral("times: scan %1 ms, check %2 ms, send %3 ms, verify %4 ms, total %5 ms");
const QString FormatHelp = QStringLiteral("Report as table (default), csv, json or jsonl.");

constexpr std::chrono::milliseconds DefaultVerifyTimeout{10000};
// A module may miss one request; ask again this often while some are not verified.
constexpr std::chrono::milliseconds VerifyRound{1000};

enum class Outcome { ToChange, Changed, AlreadyRight, NotTaken, NotFound };

QString OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ToChange:
        return QStringLiteral("to change");
    case Outcome::Changed:
        return QStringLiteral("changed");
    case Outcome::AlreadyRight:
        return QStringLiteral("already right");
    case Outcome::NotTaken:
        return QStringLiteral("not taken");
    case Outcome::NotFound:
        break;
    }
    return QStringLiteral("not found");
}

// One row of the plan on its way: the module as it answered, what it should end with.
struct Step {
    PlanRow row;
    std::optional<ListedModule> module;
    AddressFields old;
    AddressFields wanted;
    Outcome outcome = Outcome::NotFound;
    QString detail;
    std::optional<DiscoveryReply> lastAnswer;
};

// "[12/40] 00-11-22-33-44-55 ..." on standard error, rewritten in place, when that is a
// terminal; nothing when it is a file or a pipe, where it would only be noise.
class Progress {
public:
    Progress() : on_(::isatty(STDERR_FILENO) == 1) {}
    ~Progress() { Clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    void Show(const QString &text)
    {
        if (!on_)
            return;
        const QByteArray bytes = ("\r\033[K" + text).toLocal8Bit();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

private:
    bool on_;
    bool shown_ = false;
};

QByteArray Key(const AddressFields &f)
{
    return QByteArray(reinterpret_cast<const char *>(f.IpAddress.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.IpMask.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.MacAddress.data()), 6);
}

QByteArray Key(const MacBytes &mac)
{
    return QByteArray(reinterpret_cast<const char *>(mac.data()), 6);
}

AddressFields FieldsOf(const DiscoveryReply &r)
{
    return {r.IpAddress, r.IpMask, r.MacAddress};
}

QString AnswerText(const DiscoveryReply &r)
{
    return FormatDotted(r.IpAddress) + QLatin1Char(' ') + FormatDotted(r.IpMask) +
           QLatin1Char(' ') + FormatMac(r.MacAddress);
}

std::vector<Step> Steps(const std::vector<PlanRow> &rows, const std::vector<ListedModule> &listed)
{
    std::vector<DiscoveryReply> answered;
    for (const ListedModule &m : listed)
        answered.push_back(m.reply);
    std::vector<Step> steps;
    for (const PlanRow &row : rows) {
        Step step{row, {}, {}, {}, Outcome::NotFound, {}, {}};
        if (const auto reply = ModuleOf(row, answered)) {
            step.module = *std::find_if(listed.begin(), listed.end(),
                                        [&](const ListedModule &m) { return m.reply == *reply; });
            step.old = FieldsOf(*reply);
            step.wanted = TargetOf(row, step.old);
            step.outcome = step.wanted == step.old ? Outcome::AlreadyRight : Outcome::ToChange;
        } else {
            step.detail = WithMac(listed, row.mac).size() > 1
                              ? QStringLiteral("its MAC address answered with several settings")
                              : QStringLiteral("did not answer the scan");
        }
        steps.push_back(step);
    }
    return steps;
}

// Sends the Setup of one module: only the fields that differ, in the dialog's order.
void Send(Step &step, InterfaceCommandChannel &channel)
{
    const auto differs = [](const auto &now, const auto &wanted) {
        return now == wanted ? std::nullopt : std::optional(wanted);
    };
    const AddressFields &o = step.old;
    const AddressFields &w = step.wanted;
    SendSetupCommands(o, channel,
                      {[&] { return differs(o.MacAddress, w.MacAddress); },
                       [&] { return differs(o.IpAddress, w.IpAddress); },
                       [&] { return differs(o.IpMask, w.IpMask); }});
}

// Asks again and again until every sent module answers with its new values, or time is up.
void Verify(UdpSocket &listener, const std::vector<BroadcastInterface> &via,
            std::chrono::milliseconds limit, std::vector<Step> &steps, Progress &progress)
{
    QHash<QByteArray, std::size_t> byWanted;
    QHash<QByteArray, std::size_t> byMac;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].outcome != Outcome::ToChange)
            continue;
        byWanted.insert(Key(steps[i].wanted), i);
        byMac.insert(Key(steps[i].old.MacAddress), i);
        byMac.insert(Key(steps[i].wanted.MacAddress), i);
    }
    const qsizetype sent = byWanted.size();
    const QDeadlineTimer deadline(limit);
    while (!byWanted.isEmpty() && !deadline.hasExpired()) {
        progress.Show(QStringLiteral("[verifying] %1 of %2 answer with their new values")
                          .arg(sent - byWanted.size())
                          .arg(sent));
        const auto wait = std::min<std::chrono::milliseconds>(
            VerifyRound, std::chrono::milliseconds(deadline.remainingTime()));
        const DiscoveryRound round = Discover(listener, via, wait, [&](const Sighting &s) {
            const auto done = byWanted.find(Key(FieldsOf(s.reply)));
            if (done != byWanted.end()) {
                steps[done.value()].outcome = Outcome::Changed;
                byWanted.erase(done);
            } else if (const auto seen = byMac.find(Key(s.reply.MacAddress));
                       seen != byMac.end()) {
                steps[seen.value()].lastAnswer = s.reply;
            }
            return byWanted.isEmpty();
        });
        RequireSent(round);
    }
    for (const std::size_t i : byWanted) {
        Step &step = steps[i];
        step.outcome = Outcome::NotTaken;
        step.detail = step.lastAnswer
                          ? QStringLiteral("still answers as ") + AnswerText(*step.lastAnswer)
                          : QStringLiteral("no answer after the change");
    }
}

Listing Report(const std::vector<Step> &steps)
{
    Listing listing;
    listing.columns = {{QStringLiteral("line"), QStringLiteral("Line")},
                       {QStringLiteral("mac"), QStringLiteral("MAC Address")},
                       {QStringLiteral("old_ip"), QStringLiteral("Old IP")},
                       {QStringLiteral("new_ip"), QStringLiteral("New IP")},
                       {QStringLiteral("old_mask"), QStringLiteral("Old Mask")},
                       {QStringLiteral("new_mask"), QStringLiteral("New Mask")},
                       {QStringLiteral("new_mac"), QStringLiteral("New MAC")},
                       {QStringLiteral("outcome"), QStringLiteral("Outcome")},
                       {QStringLiteral("detail"), QStringLiteral("Detail")}};
    for (const Step &step : steps) {
        const bool found = step.module.has_value();
        const auto value = [&](const QString &text) {
            return found ? QVariant(text) : QVariant();
        };
        listing.rows << QVariantList{step.row.line,
                                     FormatMac(step.row.mac),
                                     value(FormatDotted(step.old.IpAddress)),
                                     value(FormatDotted(step.wanted.IpAddress)),
                                     value(FormatDotted(step.old.IpMask)),
                                     value(FormatDotted(step.wanted.IpMask)),
                                     value(FormatMac(step.wanted.MacAddress)),
                                     OutcomeText(step.outcome),
                                     step.detail.isEmpty() ? QVariant() : QVariant(step.detail)};
    }
    return listing;
}

} // namespace

int RunApply(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    parser.addPositionalArgument(PlanArgument, QStringLiteral("The plan."));
    const QCommandLineOption verifyTimeout(QStringLiteral("verify-timeout"), VerifyTimeoutHelp,
                                           QStringLiteral("SECONDS"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"), DryRunHelp);
    const QCommandLineOption force(QStringLiteral("force"), ForceHelp);
    const QCommandLineOption format(QStringLiteral("format"), FormatHelp, QStringLiteral("FORMAT"),
                                    QStringLiteral("table"));
    const QCommandLineOption times(QStringLiteral("times"), TimesHelp);
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface = InterfaceOption();
    parser.addOptions({verifyTimeout, dryRun, force, format, times, timeout, interface});
    if (!ParseArguments(parser, Command, arguments, 1))
        return 0;
    if (parser.positionalArguments().isEmpty())
        throw UsageError(NeedsPlan);
    const Format chosenFormat = ChosenFormat(parser, Command);
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    const auto verifyLimit =
        ReadSeconds(parser, QStringLiteral("verify-timeout"), DefaultVerifyTimeout);
    const QStringList names = parser.values(interface);

    const QString path = parser.positionalArguments().first();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(CannotRead.arg(path, file.errorString()));
    const Plan plan = ReadPlan(file.readAll());
    if (!plan.problems.isEmpty()) {
        for (const QString &problem : plan.problems)
            Note(problem);
        throw Failure(NotReadable);
    }

    QElapsedTimer clock;
    clock.start();
    std::array<qint64, 4> parts{};
    auto endPart = [&, last = qint64(0)](std::size_t part) mutable {
        const qint64 now = clock.elapsed();
        parts[part] = now - last;
        last = now;
    };
    const auto via = ChooseInterfaces(names);
    const auto listener = OpenListener();
    Progress progress;
    progress.Show(QStringLiteral("[scan] asking for every module for %1").arg(SecondsText(wait)));
    DiscoveryRound round = Discover(*listener, via, wait);
    RequireSent(round);
    if (!names.isEmpty())
        KeepOnlyThrough(round, via);
    const auto listed = MergeSightings(round.sightings);
    std::vector<DiscoveryReply> answered;
    for (const ListedModule &m : listed)
        answered.push_back(m.reply);

    endPart(0);
    const QStringList problems = CheckPlan(plan.rows, answered);
    if (!problems.isEmpty()) {
        progress.Clear();
        for (const QString &problem : problems)
            Note(problem);
        if (!parser.isSet(force))
            throw Failure(NotCarriedOut.arg(problems.size()));
        Note(Forced);
    }

    std::vector<Step> steps = Steps(plan.rows, listed);
    endPart(1);
    QStringList dryRunLines;
    const auto total = std::ssize(steps);
    for (qsizetype i = 0; i < total; ++i) {
        Step &step = steps[static_cast<std::size_t>(i)];
        if (step.outcome != Outcome::ToChange)
            continue;
        progress.Show(QStringLiteral("[%1/%2] %3 sending")
                          .arg(i + 1)
                          .arg(total)
                          .arg(FormatMac(step.row.mac)));
        InterfaceCommandChannel channel(WhereItAnswered(via, step.module->interfaces),
                                        parser.isSet(dryRun));
        try {
            Send(step, channel);
        } catch (const Failure &failure) {
            step.outcome = Outcome::NotTaken;
            step.detail = QStringLiteral("not sent: ") + OneLine(failure.message());
            if (!channel.sent().isEmpty())
                step.detail += QStringLiteral(" (sent before it: %1)")
                                   .arg(channel.sent().join(QStringLiteral(", ")));
        }
        const QString prefix =
            QStringLiteral("line %1  %2  ").arg(step.row.line).arg(FormatMac(step.row.mac));
        for (const QString &line : channel.datagramLines())
            dryRunLines << prefix + line;
    }
    if (parser.isSet(dryRun)) {
        progress.Clear();
        Print(DryRunHeading + dryRunLines.join(QLatin1Char('\n')) +
              (dryRunLines.isEmpty() ? QString() : QStringLiteral("\n")) +
              Render(Report(steps), chosenFormat));
        const bool allFound = std::none_of(steps.begin(), steps.end(), [](const Step &s) {
            return s.outcome == Outcome::NotFound;
        });
        return allFound ? 0 : ExitFailure;
    }
    endPart(2);
    Verify(*listener, via, verifyLimit, steps, progress);
    endPart(3);
    progress.Clear();

    Print(Render(Report(steps), chosenFormat));
    const auto count = [&](Outcome outcome) {
        return std::count_if(steps.begin(), steps.end(),
                             [&](const Step &s) { return s.outcome == outcome; });
    };
    Note(Summary.arg(count(Outcome::Changed))
             .arg(count(Outcome::AlreadyRight))
             .arg(count(Outcome::NotTaken))
             .arg(count(Outcome::NotFound)));
    if (parser.isSet(times))
        Note(Times.arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]).arg(clock.elapsed()));
    return count(Outcome::NotTaken) + count(Outcome::NotFound) == 0 ? 0 : ExitFailure;
}

} // namespace nerit::cli
