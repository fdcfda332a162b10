#include "Apply.h"
#include "ApplyReport.h"
#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "Journal.h"
#include "ModuleList.h"
#include "Output.h"
#include "PlanChecks.h"
#include "Protocol.h"
#include "StopSignals.h"
#include "Values.h"
#include "Verification.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("apply");
const QString Description = QStringLiteral(
    "Gives many modules their settings from a plan: a CSV file with a header naming its "
    "columns, mac (which module) and any of ip, mask, new_mac and device_id. Discovers once "
    "and checks every row before anything is sent; a plan with a problem sends nothing and "
    "lists every problem with its line. Then, module by module, sends the commands of the "
    "configuration dialog's Setup for the fields that differ, skipping a module that already "
    "has its values, and verifies every changed module from the discoveries that follow. "
    "Every datagram sent and every verification is written to a journal as it happens. Exit "
    "status 0 only when every row ended changed or already right, 1 otherwise, 5 when a "
    "signal or a lost interface stopped it after it had sent.");
const QString PlanArgument = QStringLiteral("PLAN.csv");
const QString NeedsPlan = QStringLiteral("apply needs the plan, a CSV file");
const QString CannotRead = QStringLiteral("cannot read the plan %1: %2");
const QString TooLarge = QStringLiteral(
    "the plan %1 is larger than %2 MiB, more than any plan of modules needs; nothing was sent");
const QString NotCarriedOut =
    QStringLiteral("the plan has %1 problem(s); nothing was sent (--force sends all the same)");
const QString NotReadable = QStringLiteral("the plan does not read; nothing was sent");
const QString Forced = QStringLiteral("--force: carrying out the plan all the same");
const QString DryRunHeading =
    QStringLiteral("Would send (dry run, nothing sent), line, module, interface and datagram:\n");
const QString CannotReadJournal =
    QStringLiteral("cannot read the journal %1: %2; rows are judged from the scan alone");
const QString DryRunNote = QStringLiteral(
    "dry run, nothing sent: the report's datagrams hold the %1 datagram(s) it would send");
const QString StoppedBySignal = QStringLiteral(
    "stopped by %1 after %2 datagram(s): the report holds what was sent and verified so far; "
    "the journal is %3");
const QString StoppedBySend = QStringLiteral(
    "stopped: a discovery request could leave by no interface (%1) after %2 datagram(s): the "
    "report holds what was sent and verified so far; the journal is %3");
const QString CannotJournal = QStringLiteral(
    "cannot write the journal %1: %2; nothing was sent (--journal FILE writes it elsewhere)");
const QString JournalHelp = QStringLiteral(
    "Append a line for every datagram sent and every verification to FILE as it happens "
    "(default: the plan's name with .journal added).");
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
// Far above the journal of many runs of the largest plan; a device or a wrong file given
// as the journal is not read without end.
constexpr qint64 MaxJournalBytes = 64 * 1024 * 1024;
// A module may miss one request; ask again this often while some are not verified.
constexpr std::chrono::milliseconds VerifyRound{1000};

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

// Sends the Setup of one module: only the fields that differ, in the dialog's order.
void Send(const ApplyStep &step, InterfaceCommandChannel &channel)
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

// One line per datagram sent and per verification, each flushed to the system at once, so
// a run that is stopped or dies leaves a record to audit and resume from. Appended to, so
// the runs of one plan follow each other.
class Journal {
public:
    explicit Journal(const QString &path) : file_(path) {}
    [[nodiscard]] const QString &path() const { return path_; }

    void Open()
    {
        path_ = file_.fileName();
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                        QIODevice::Unbuffered))
            throw Failure(CannotJournal.arg(path_, file_.errorString()));
    }
    void Write(const QString &text)
    {
        if (!file_.isOpen())
            return;
        const QByteArray line = (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                                 QStringLiteral("  ") + text + QLatin1Char('\n'))
                                    .toUtf8();
        // A journal that cannot be written is said once; the run goes on, as stopping
        // halfway through a plan would leave the modules in a worse state.
        if (file_.write(line) != line.size() || !file_.flush()) {
            Note(
                QStringLiteral("cannot write the journal %1: %2").arg(path_, file_.errorString()));
            file_.close();
        }
    }

private:
    QFile file_;
    QString path_;
};

// Verifies the steps that were sent and gives each its outcome.
Verification VerifySteps(UdpSocket &listener, const std::vector<BroadcastInterface> &via,
                         std::chrono::milliseconds limit, std::vector<ApplyStep> &steps,
                         const StopSignals &stop, Journal &journal, Progress &progress)
{
    std::vector<std::size_t> which;
    const std::vector<ChangeSent> changes = ChangesSent(steps, which);
    const auto sent = std::ssize(changes);
    const Verification result = VerifyChanges(
        AskingThrough(listener, via, &stop), VerifyRound, limit, changes,
        [&](std::size_t c) {
            const ApplyStep &step = steps[which[c]];
            journal.Write(VerifiedEntry(step.row.line, *step.row.mac, step.wanted));
        },
        [&](qsizetype seen) {
            progress.Show(QStringLiteral("[verifying] %1 of %2 answer with their new values")
                              .arg(seen)
                              .arg(sent));
        });
    TakeVerification(steps, which, result);
    for (const std::size_t i : which) {
        const ApplyStep &step = steps[i];
        if (step.outcome != RowOutcome::Changed)
            journal.Write(OutcomeText(step.outcome) + QStringLiteral("  ") + StepName(step) +
                          QStringLiteral("  ") + ReasonText(step));
    }
    return result;
}

// The plan's bytes from its file or standard input, no more than a plan can need: a device
// or a huge file is refused, not swallowed.
QByteArray ReadPlanFile(const QString &path, bool fromStdin)
{
    QFile file;
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw Failure(CannotRead.arg(path, file.errorString()));
    QByteArray bytes;
    while (bytes.size() <= MaxPlanBytes) {
        const QByteArray chunk = file.read(MaxPlanBytes + 1 - bytes.size());
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > MaxPlanBytes)
        throw Failure(TooLarge.arg(path).arg(MaxPlanBytes / (1024 * 1024)));
    if (file.error() != QFileDevice::NoError)
        throw Failure(CannotRead.arg(path, file.errorString()));
    file.close();
    return bytes;
}

// What the plan's journal shows carried out, and why it could not be read, if so.
struct JournalEvidence {
    std::vector<CarriedOut> entries;
    QString unreadable;
};

// Nothing when there is no journal yet. A journal that cannot be read gives no entries, so
// the rows are judged as without one.
JournalEvidence ReadJournalFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, CannotReadJournal.arg(path, file.errorString())};
    const QByteArray bytes = file.read(MaxJournalBytes + 1);
    if (bytes.size() > MaxJournalBytes)
        return {
            {},
            CannotReadJournal.arg(
                path, QStringLiteral("larger than %1 MiB").arg(MaxJournalBytes / (1024 * 1024)))};
    return {ReadJournal(bytes), {}};
}

struct ApplyOptions {
    QString path;
    // "-" is the plan on standard input, as a script pipes it in.
    bool fromStdin = false;
    Format format = Format::Table;
    std::chrono::milliseconds wait{};
    std::chrono::milliseconds verifyLimit{};
    QStringList interfaces;
    QString journalPath;
    bool dryRun = false;
    bool force = false;
    bool times = false;
};

// The options, or nothing when help or the version was printed instead.
std::optional<ApplyOptions> ReadOptions(const QStringList &arguments)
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
    const QCommandLineOption journal(QStringLiteral("journal"), JournalHelp,
                                     QStringLiteral("FILE"));
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface = InterfaceOption();
    parser.addOptions({verifyTimeout, dryRun, force, format, times, journal, timeout, interface});
    if (!ParseArguments(parser, Command, arguments, 1))
        return std::nullopt;
    if (parser.positionalArguments().isEmpty())
        throw UsageError(NeedsPlan);
    ApplyOptions options;
    options.format = ChosenFormat(parser, Command);
    options.wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    options.verifyLimit =
        ReadSeconds(parser, QStringLiteral("verify-timeout"), DefaultVerifyTimeout);
    options.interfaces = parser.values(interface);
    options.path = parser.positionalArguments().first();
    options.fromStdin = options.path == QStringLiteral("-");
    options.journalPath = parser.isSet(journal) ? parser.value(journal)
                          : options.fromStdin   ? QStringLiteral("plan.journal")
                                                : options.path + QStringLiteral(".journal");
    options.dryRun = parser.isSet(dryRun);
    options.force = parser.isSet(force);
    options.times = parser.isSet(times);
    return options;
}

// The plan as read; its problems are printed and refuse it, its notes are printed.
Plan LoadPlan(const ApplyOptions &options)
{
    const Plan plan = ReadPlan(ReadPlanFile(options.path, options.fromStdin));
    if (!plan.problems.isEmpty()) {
        for (const QString &problem : plan.problems)
            Note(problem);
        throw Failure(NotReadable);
    }
    for (const QString &note : plan.notes)
        Note(note);
    return plan;
}

// How long each part of the run took, for --times: scan, check, send, verify.
class PartTimes {
public:
    PartTimes() { clock_.start(); }
    void End(std::size_t part)
    {
        const qint64 now = clock_.elapsed();
        parts_[part] = now - last_;
        last_ = now;
    }
    [[nodiscard]] QString Text() const
    {
        return Times.arg(parts_[0]).arg(parts_[1]).arg(parts_[2]).arg(parts_[3]).arg(
            clock_.elapsed());
    }

private:
    QElapsedTimer clock_;
    std::array<qint64, 4> parts_{};
    qint64 last_ = 0;
};

// The modules that answered one scan, and where to reach them.
struct Scan {
    std::vector<BroadcastInterface> via;
    std::unique_ptr<UdpSocket> listener;
    std::vector<ListedModule> listed;
    std::vector<DiscoveryReply> answered;
};

Scan ScanModules(const ApplyOptions &options, Progress &progress)
{
    Scan scan;
    scan.via = ChooseInterfaces(options.interfaces);
    scan.listener = OpenListener();
    progress.Show(
        QStringLiteral("[scan] asking for every module for %1").arg(SecondsText(options.wait)));
    DiscoveryRound round = Discover(*scan.listener, scan.via, options.wait);
    RequireSent(round);
    if (!options.interfaces.isEmpty())
        KeepOnlyThrough(round, scan.via);
    scan.listed = MergeSightings(round.sightings);
    for (const ListedModule &m : scan.listed)
        scan.answered.push_back(m.reply);
    return scan;
}

// Lists the plan's problems against the scan; they stop it unless --force says otherwise.
void RequireNoProblems(const std::vector<PlanProblem> &problems, const ApplyOptions &options,
                       Progress &progress)
{
    if (problems.empty())
        return;
    progress.Clear();
    for (const QString &problem : WordPlanProblems(problems))
        Note(problem);
    if (!options.force)
        throw Failure(NotCarriedOut.arg(problems.size()));
    Note(Forced);
}

// What the sends of a run left: the datagrams counted, and for a dry run what each step
// would send.
struct SendRecord {
    int datagrams = 0;
    QStringList dryRunLines;
    std::vector<WouldSend> would;
};

// Sends, or for a dry run only lists, the Setup of one step.
void SendStep(ApplyStep &step, const std::vector<BroadcastInterface> &via, bool dryRun,
              Journal &journal, SendRecord &record, std::size_t index)
{
    const auto leaving = WhereItAnswered(via, step.module->interfaces);
    InterfaceCommandChannel channel(leaving, dryRun);
    channel.setOnSent([&](const QString &what, const QStringList &lines) {
        ++record.datagrams;
        step.sent = true;
        journal.Write(QStringLiteral("sent  %1  %2  %3")
                          .arg(StepName(step), what, lines.join(QStringLiteral("  |  "))));
    });
    try {
        Send(step, channel);
    } catch (const Failure &failure) {
        TakeSendFailure(step, failure.message(), channel.sent());
        journal.Write(QStringLiteral("not taken  %1  %2").arg(StepName(step), ReasonText(step)));
    }
    const QString prefix =
        QStringLiteral("line %1  %2  ").arg(step.row.line).arg(RowName(step.row));
    for (const QString &line : channel.datagramLines())
        record.dryRunLines << prefix + line;
    if (dryRun)
        record.would[index] = DatagramsOf(channel, leaving);
}

// Sends every step to change, in the plan's order, until a signal asks to stop.
SendRecord SendSteps(std::vector<ApplyStep> &steps, const std::vector<BroadcastInterface> &via,
                     bool dryRun, StopSignals &stop, Journal &journal, Progress &progress)
{
    SendRecord record;
    record.would.resize(steps.size());
    const auto total = std::ssize(steps);
    for (qsizetype i = 0; i < total; ++i) {
        ApplyStep &step = steps[static_cast<std::size_t>(i)];
        if (step.outcome != RowOutcome::ToChange)
            continue;
        if (stop.Poll() != 0)
            break;
        progress.Show(
            QStringLiteral("[%1/%2] %3 sending").arg(i + 1).arg(total).arg(RowName(step.row)));
        SendStep(step, via, dryRun, journal, record, static_cast<std::size_t>(i));
    }
    return record;
}

// A dry run's report: in a machine format one document on standard output with the
// datagrams inside it; in the table, the datagrams first.
int PrintDryRun(const std::vector<ApplyStep> &steps, const Plan &plan, const SendRecord &record,
                Format format)
{
    if (format != Format::Table) {
        qsizetype count = 0;
        for (const WouldSend &w : record.would)
            count += w.json.size();
        Note(DryRunNote.arg(count));
        Print(Render(Report(steps, plan.carried, record.would), format));
        return DryRunStatus(steps);
    }
    Print(DryRunHeading + record.dryRunLines.join(QLatin1Char('\n')) +
          (record.dryRunLines.isEmpty() ? QString() : QStringLiteral("\n")) +
          Render(Report(steps, plan.carried), format));
    return DryRunStatus(steps);
}

// The report, the summary and what stopped the run, if anything; returns the exit status.
int PrintOutcome(const std::vector<ApplyStep> &steps, const Plan &plan,
                 const Verification &verification, int datagrams, const ApplyOptions &options,
                 Journal &journal)
{
    Print(Render(Report(steps, plan.carried), options.format));
    const ApplySummary summary = Summarize(steps, verification.interrupted());
    const QString summaryText = SummaryText(summary);
    Note(summaryText);
    journal.Write(QStringLiteral("end  ") + summaryText);
    // A stop that cut nothing short is not told of: the report is whole.
    if (summary.interrupted && verification.signal != 0) {
        const char *name = verification.signal == SIGINT ? "SIGINT" : "SIGTERM";
        Note(StoppedBySignal.arg(QLatin1String(name)).arg(datagrams).arg(journal.path()));
    } else if (summary.interrupted && !verification.sendFailure.isEmpty()) {
        Note(StoppedBySend.arg(OneLine(verification.sendFailure))
                 .arg(datagrams)
                 .arg(journal.path()));
    }
    return summary.exitStatus;
}

} // namespace

int RunApply(const QStringList &arguments)
{
    const auto options = ReadOptions(arguments);
    if (!options)
        return 0;
    Plan plan = LoadPlan(*options);

    PartTimes times;
    Progress progress;
    const Scan scan = ScanModules(*options, progress);
    times.End(0);
    // The journal is evidence for naming a row's module as much as for judging it.
    const JournalEvidence journalRead = ReadJournalFile(options->journalPath);
    RequireNoProblems(ChooseAndJudge(plan.rows, scan.answered, journalRead.entries), *options,
                      progress);
    if (!journalRead.unreadable.isEmpty())
        Note(journalRead.unreadable);
    std::vector<ApplyStep> steps = PlanSteps(plan.rows, scan.listed, journalRead.entries);
    times.End(1);

    const bool anyToSend = std::any_of(steps.begin(), steps.end(), [](const ApplyStep &s) {
        return s.outcome == RowOutcome::ToChange;
    });
    // From here a signal is taken in between datagrams, so the report is never lost.
    StopSignals stop;
    Journal journal(options->journalPath);
    if (!options->dryRun && anyToSend) {
        journal.Open();
        journal.Write(
            QStringLiteral("start  apply %1, %2 row(s)").arg(options->path).arg(steps.size()));
    }
    const SendRecord sent = SendSteps(steps, scan.via, options->dryRun, stop, journal, progress);
    if (options->dryRun) {
        progress.Clear();
        return PrintDryRun(steps, plan, sent, options->format);
    }
    // Stopped before anything went out: nothing changed, so it ends as the signal asks.
    if (sent.datagrams == 0 && stop.signal() != 0) {
        progress.Clear();
        stop.EndAsSignalled();
    }
    times.End(2);
    Verification verification;
    if (stop.signal() == 0)
        verification = VerifySteps(*scan.listener, scan.via, options->verifyLimit, steps, stop,
                                   journal, progress);
    else
        verification.signal = stop.signal();
    times.End(3);
    // Every outcome is decided: the exit status now says what the report and journal say.
    stop.IgnoreToTheEnd();
    progress.Clear();
    for (const std::size_t i : EndStopped(steps))
        journal.Write(OutcomeText(steps[i].outcome) + QStringLiteral("  ") + StepName(steps[i]));
    const int status = PrintOutcome(steps, plan, verification, sent.datagrams, *options, journal);
    if (options->times)
        Note(times.Text());
    return status;
}

} // namespace nerit::cli
