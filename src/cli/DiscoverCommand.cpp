/*
 * Implements the discover subcommand: RunDiscover reads the options, then either hands the watch
 * settings to WatchModules or runs a single scan in DiscoverOnce. The single scan opens the
 * listener, broadcasts through the chosen interfaces and lets an Expectation end the wait early
 * once enough distinct replies have come. It then merges the sightings, prints the listing on
 * standard output and writes its notes after it: stray datagrams, conflicts and replies the system
 * counters show were dropped. ExitFailure is returned when --expect was given and fewer modules
 * answered.
 */
#include "Cli.h"
#include "Discovery.h"
#include "ModuleList.h"
#include "Output.h"
#include "StopSignals.h"
#include "SystemState.h"
#include "Watch.h"

#include <QSet>
#include <algorithm>
#include <chrono>
#include <optional>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("discover");
const QString Description = QStringLiteral(
    "Broadcasts one discovery request through each chosen interface and lists the modules "
    "that answer: IP address, subnet mask, MAC address, device ID and the interface each "
    "answered on. Identical answers are merged; a MAC address that answered with different "
    "settings is listed once for each and flagged, and so is an IP address that two MAC "
    "addresses answered with. Ctrl+C or SIGTERM ends the wait: what came so far is listed.");
const QString ExpectHelp = QStringLiteral(
    "Stop as soon as N modules have answered; exit with status 1 when fewer did in time.");
const QString WatchHelp = QStringLiteral(
    "Scan again and again until Ctrl+C or SIGTERM, and print a line when a module appears, "
    "changes (old -> new) or is gone, with the time. Formats: table or jsonl.");
const QString IntervalHelp = QStringLiteral(
    "With --watch: how long each scan waits for replies before the next (default 2).");
const QString MissedHelp =
    QStringLiteral("With --watch: a module is gone after missing N scans in a row (default 3).");
const QString OnlyWithWatch = QStringLiteral("--%1 goes with --watch only");
const QString NotWithWatch =
    QStringLiteral("--%1 does not go with --watch (--interval sets how long each scan waits)");
constexpr int DefaultMissedScans = 3;
const QString Conflict =
    QStringLiteral("warning: %1 answered with %2 different settings (flagged in the list)");
const QString IpConflict =
    QStringLiteral("warning: %1 is the address of %2 modules, %3 (flagged in the list)");
const QString NoneAnswered = QStringLiteral("no module answered within %1");
const QString TooFew = QStringLiteral("%1 of the %2 modules expected answered within %3");

// Counts modules as the list shows them: one per distinct set of values.
class Expectation {
public:
    explicit Expectation(int wanted) : wanted_(wanted) {}
    // Counts distinct encoded replies, so the same reply arriving on two interfaces counts once;
    // with wanted 2 and replies A, A, B the sizes go 1, 1, 2 and the third call is true. With
    // wanted 0 it is never reached, so the wait runs to its end.
    bool Reached(const Sighting &sighting)
    {
        seen_.insert(EncodeDiscoveryReply(sighting.reply));
        return wanted_ > 0 && seen_.size() >= wanted_;
    }

private:
    qsizetype wanted_;
    QSet<QByteArray> seen_;
};

// The warned set is shared by MAC and IP texts, so a MAC or IP flagged on several listed rows is
// warned of once, on its first row.
void WarnOfConflicts(const std::vector<ListedModule> &modules)
{
    QSet<QString> warned;
    for (const ListedModule &module : modules) {
        const QString mac = FormatMac(module.reply.MacAddress);
        if (module.conflicts.contains(QStringLiteral("mac")) && !warned.contains(mac)) {
            warned.insert(mac);
            Note(Conflict.arg(mac).arg(WithMac(modules, module.reply.MacAddress).size()));
        }
        const QString ip = FormatDotted(module.reply.IpAddress);
        if (module.conflicts.contains(QStringLiteral("ip")) && !warned.contains(ip)) {
            warned.insert(ip);
            QStringList macs;
            // Several rows with one IP can share a MAC (that MAC answered with other settings
            // too), so each MAC is added once, in order of first appearance.
            for (const ListedModule &m : WithIp(modules, module.reply.IpAddress)) {
                if (!macs.contains(FormatMac(m.reply.MacAddress)))
                    macs << FormatMac(m.reply.MacAddress);
            }
            Note(IpConflict.arg(ip).arg(macs.size()).arg(macs.join(QStringLiteral(", "))));
        }
    }
}

// One discovery, or the watch.
struct DiscoverOptions {
    Format format = Format::Table;
    std::chrono::milliseconds wait{};
    // 0: wait the whole time.
    int expected = 0;
    QStringList interfaces;
    // Set only with --watch; the watch then carries its own format, interval and interfaces, and
    // the fields above stay at their defaults.
    std::optional<WatchSettings> watch;
};

// The options, or nothing when help or the version was printed instead.
std::optional<DiscoverOptions> ReadOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface = InterfaceOption();
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("table (default), csv, json or jsonl (one "
                                                   "object a line)."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table"));
    const QCommandLineOption expect(QStringLiteral("expect"), ExpectHelp, QStringLiteral("N"));
    const QCommandLineOption watch(QStringLiteral("watch"), WatchHelp);
    const QCommandLineOption interval(QStringLiteral("interval"), IntervalHelp,
                                      QStringLiteral("SECONDS"));
    const QCommandLineOption missed(QStringLiteral("missed"), MissedHelp, QStringLiteral("N"));
    parser.addOptions({timeout, interface, format, expect, watch, interval, missed});
    if (!ParseArguments(parser, Command, arguments))
        return std::nullopt;
    DiscoverOptions options;
    // --timeout and --expect are rejected here, before any value is read, since the watch waits
    // per scan by --interval instead.
    if (parser.isSet(watch)) {
        for (const QString &option : {QStringLiteral("timeout"), QStringLiteral("expect")}) {
            if (parser.isSet(option))
                throw UsageError(NotWithWatch.arg(option));
        }
        WatchSettings &settings = options.watch.emplace();
        // The watch prints lines as things change, so only table and jsonl are accepted; anything
        // else throws UsageError.
        settings.format = ReadFormat(parser.value(format), {Format::Table, Format::JsonLines});
        settings.interval = ReadSeconds(parser, QStringLiteral("interval"), DefaultTimeout);
        settings.missedScans = parser.isSet(missed) ? ReadCount(parser, QStringLiteral("missed"))
                                                    : DefaultMissedScans;
        settings.interfaces = parser.values(interface);
        return options;
    }
    // The reverse check: the watch-only options are refused in a single scan.
    for (const QString &option : {QStringLiteral("interval"), QStringLiteral("missed")}) {
        if (parser.isSet(option))
            throw UsageError(OnlyWithWatch.arg(option));
    }
    options.format = ChosenFormat(parser, Command);
    options.wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    // 0 means no expectation: the scan waits the whole timeout and never fails for too few
    // modules.
    options.expected = parser.isSet(expect) ? ReadCount(parser, QStringLiteral("expect")) : 0;
    options.interfaces = parser.values(interface);
    return options;
}

// One scan: the list on standard output, then what it says beside the list.
int DiscoverOnce(const DiscoverOptions &options)
{
    const auto via = ChooseInterfaces(options.interfaces);
    const auto listener = OpenListener();
    StopSignals stop;
    Expectation expectation(options.expected);
    // Counters read on both sides of the round, so DroppedRepliesNote can compare them afterwards.
    const auto before = diagnosis::ReadCounters();
    DiscoveryRound round = Discover(
        *listener, via, options.wait, [&](const Sighting &s) { return expectation.Reached(s); },
        &stop);
    const auto after = diagnosis::ReadCounters();
    // Notes each interface the request could not leave by and throws when none went out, so an
    // empty list is never shown as if nothing answered.
    RequireSent(round);
    // Filtering only when interfaces were named; a scan through all interfaces keeps every
    // sighting.
    if (!options.interfaces.isEmpty())
        KeepOnlyThrough(round, via);
    const auto modules = MergeSightings(round.sightings);
    // The listing goes out first, so standard output holds only it and every note follows on
    // standard error.
    Print(Render(AsListing(modules), options.format));

    NoteOtherDatagrams(round);
    WarnOfConflicts(modules);
    // The list cannot show what never reached the program; the counters can tell it was lost.
    if (const QString dropped = DroppedRepliesNote(before, after); !dropped.isEmpty())
        Note(dropped);
    // Called only after the list and notes are written, so what came before the signal is still
    // shown.
    if (round.signal != 0)
        stop.EndAsSignalled();
    // Compares merged modules, not raw replies: expected 3 with 2 listed notes "2 of the 3 modules
    // expected answered within …" and returns ExitFailure.
    if (options.expected > 0 && std::ssize(modules) < options.expected) {
        Note(TooFew.arg(modules.size()).arg(options.expected).arg(SecondsText(options.wait)));
        return ExitFailure;
    }
    // No answers without --expect is only noted; the exit status stays 0.
    if (modules.empty())
        Note(NoneAnswered.arg(SecondsText(options.wait)));
    return 0;
}

} // namespace

int RunDiscover(const QStringList &arguments)
{
    const auto options = ReadOptions(arguments);
    // Help or the version was printed instead, which is a success.
    if (!options)
        return 0;
    if (options->watch)
        return WatchModules(*options->watch);
    return DiscoverOnce(*options);
}

} // namespace nerit::cli
