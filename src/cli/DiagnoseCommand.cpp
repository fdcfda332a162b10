/*
 * Runs the diagnose subcommand: it fills a dx::Observation step by step, has dx::MakeReport judge
 * it, and prints the report as a table or as JSON. The order in RunDiagnose matters. It resolves
 * the named interfaces first, then tries to bind UDP ListenPort, then sets up the trace table.
 * Kernel counters are read just before and just after one discovery round, and the trace evidence
 * is collected after it. Sends and sightings are copied into the observation last, and
 * dx::ReadSystem completes it. The text helpers below only format a finished report, and the exit
 * status is the report's own in either format.
 */
#include "Cli.h"
#include "DiagnoseReport.h"
#include "Diagnosis.h"
#include "Discovery.h"
#include "Failure.h"
#include "FromSystem.h"
#include "ModuleList.h"
#include "Output.h"
#include "StopSignals.h"
#include "SystemState.h"
#include "TraceSession.h"
#include "Values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <memory>

namespace nerit::cli {

namespace {

namespace dx = nerit::diagnosis;

const QString Command = QStringLiteral("diagnose");
// QString::arg fills the lowest-numbered placeholder each time, and every occurrence of it at
// once. So ListenPort fills both %1 places, the two exit statuses fill %2 and %3, and
// TraceTablePrefix fills %4 just before the literal "<pid>".
const QString Description =
    QStringLiteral(
        "Tells why a module may not be found. It sends one discovery request out of each "
        "interface and reads the system before and after: each interface with its addresses, "
        "carrier and reverse-path filter, how many replies came back through it; whether UDP "
        "%1 could be bound and, if not, which process holds it; the system's counters of "
        "replies lost in a full receive queue; what the kernel did with each reply to UDP %1, "
        "read from nftables' packet trace (as root): a table of its own, "
        "%4<pid>, marks the replies at ingress, prerouting and input while the "
        "requests are out, changes no verdict and is removed again; a reply dropped by a rule "
        "or a policy is named with that rule, one seen before routing that never reached "
        "input was dropped by reverse-path filtering. With --no-trace, or where the trace "
        "cannot run, the firewall is judged from its rules alone; modules outside every subnet "
        "of this PC, two modules with one IP address, one module on two interfaces. Each "
        "finding comes with the command that fixes it, where it is certain: one rule added or "
        "one interface's value set, never a rule deleted; where the evidence is partial, with "
        "the command that shows more ('check'). Exit status: 0 when at "
        "least one module answered and no finding is an error; %2 when a finding is an "
        "error; %3 when no module answered; 1 when the check itself failed; 2 for a command "
        "line that does not read.")
        .arg(ListenPort)
        .arg(dx::ExitFoundError)
        .arg(dx::ExitNothingAnswered)
        .arg(dx::TraceTablePrefix);

const QString PortFree = QStringLiteral("UDP %1: free (bound for this check)\n");
const QString PortHeld = QStringLiteral("UDP %1: cannot be bound: %2\n");
const QString HeldBy = QStringLiteral("  held on %1 by process %2 (%3)\n");
const QString HeldByUnknown = QStringLiteral(
    "  held on %1 by a process the system does not name to this user (socket inode %2)\n");
const QString HolderUnknown =
    QStringLiteral("  the system lists no socket on UDP %1 in this network namespace\n");
const QString InterfacesHeading = QStringLiteral("\nInterfaces:\n");
const QString InterfaceLine = QStringLiteral("%1 (index %2): %3\n");
const QString AddressLine = QStringLiteral("  address %1\n");
const QString NoAddress = QStringLiteral("  no IPv4 address\n");
const QString NotSent = QStringLiteral("  no request sent: %1\n");
const QString SendFailed = QStringLiteral("  request could not be sent: %1\n");
// %2 is filled by Replies with "y" or "ies", so 1 gives "1 reply" and 3 gives "3 replies".
const QString SentReplies = QStringLiteral("  request sent; %1 repl%2 came back\n");
const QString SentUncounted =
    QStringLiteral("  request sent; replies not counted: they go to whoever holds UDP %1\n");
const QString RepliesOnly = QStringLiteral("  %1 repl%2 came in, not asked through here\n");
const QString ReversePathLine = QStringLiteral("  reverse-path filter: rp_filter %1%2\n");
// Indexed by the rp_filter value (0, 1, 2). TableText reads it with QList::value, so any other
// value, such as 5, gets an empty suffix and the line reads "rp_filter 5".
const QStringList ReversePathModes{QStringLiteral(" (off)"), QStringLiteral(" (strict)"),
                                   QStringLiteral(" (loose)")};
const QString CountersLine = QStringLiteral(
    "\nDuring the scan: %1 dropped by reverse-path filtering, %2 lost in a full receive "
    "queue (RcvbufErrors), %3 UDP receive errors (InErrors)\n");
const QString ModulesHeading = QStringLiteral("\nModules that answered within %1:\n");
const QString NoModules = QStringLiteral("\nNo module answered within %1.\n");
const QString FindingsHeading = QStringLiteral("\nFindings:\n");
const QString NoFindings = QStringLiteral("\nFindings: none, every check passed.\n");

// The carrier note appears only for an interface that is up, not running and not loopback.
// Loopback always reads "cannot broadcast" whatever its flag says. Example: up, not running,
// broadcast-capable eth0 gives "up, no cable (no carrier), can broadcast".
QString Flags(const dx::InterfaceState &i)
{
    QStringList flags;
    flags << (i.up ? QStringLiteral("up") : QStringLiteral("down"));
    if (i.up && !i.running && !i.loopback)
        flags << QStringLiteral("no cable (no carrier)");
    if (i.loopback)
        flags << QStringLiteral("loopback");
    flags << (i.canBroadcast && !i.loopback ? QStringLiteral("can broadcast")
                                            : QStringLiteral("cannot broadcast"));
    return flags.join(QStringLiteral(", "));
}

// Why no request goes out of an interface that BroadcastInterfaces left out.
QString WhyNotSent(const dx::InterfaceState &i)
{
    // The checks run in this order, so only the first reason that holds is named. An interface
    // that is up, not loopback and can broadcast falls through to the missing-address reason.
    if (!i.up)
        return QStringLiteral("the interface is down");
    if (i.loopback)
        return QStringLiteral("loopback");
    if (!i.canBroadcast)
        return QStringLiteral("the interface cannot broadcast");
    return QStringLiteral("no IPv4 address");
}

QString Replies(int n, const QString &line)
{
    return line.arg(n).arg(n == 1 ? QStringLiteral("y") : QStringLiteral("ies"));
}

// A failed bind becomes one line of failure text followed by one line per holder. A holder with
// pid 0 is one the system would not name, so its socket inode is shown instead. An empty holder
// list gets its own line.
QString PortReport(const dx::PortCheck &port)
{
    if (port.bound)
        return PortFree.arg(ListenPort);
    QString text = PortHeld.arg(ListenPort).arg(OneLine(port.failure));
    if (port.holders.empty())
        text += HolderUnknown.arg(ListenPort);
    for (const dx::PortOwner &owner : port.holders) {
        text += owner.pid != 0 ? HeldBy.arg(owner.localAddress).arg(owner.pid).arg(owner.command)
                               : HeldByUnknown.arg(owner.localAddress).arg(owner.inode);
    }
    return text;
}

// Gives the growth of a counter over the scan, such as 10 before and 13 after giving "3". It gives
// "unknown" when either reading is missing.
QString Rise(const std::optional<qint64> &before, const std::optional<qint64> &after)
{
    return before && after ? QString::number(*after - *before) : QStringLiteral("unknown");
}

// A counter that could not be read becomes JSON null rather than 0.
QJsonValue Number(const std::optional<qint64> &value)
{
    return value ? QJsonValue(double(*value)) : QJsonValue();
}

QJsonObject CountersJson(const dx::KernelCounters &c)
{
    return {{QStringLiteral("IPReversePathFilter"), Number(c.reversePathDrops)},
            {QStringLiteral("RcvbufErrors"), Number(c.udpRcvbufErrors)},
            {QStringLiteral("InErrors"), Number(c.udpInErrors)}};
}

// An empty interface name becomes null. fix and check stay arrays even when they are empty.
QJsonArray FindingsJson(const std::vector<dx::Finding> &findings)
{
    QJsonArray array;
    for (const dx::Finding &f : findings) {
        array.append(
            QJsonObject{{QStringLiteral("kind"), dx::KindKey(f.kind)},
                        {QStringLiteral("severity"), dx::SeverityText(f.severity)},
                        {QStringLiteral("interface"),
                         f.interfaceName.isEmpty() ? QJsonValue() : QJsonValue(f.interfaceName)},
                        {QStringLiteral("explanation"), f.explanation},
                        {QStringLiteral("fix"), QJsonArray::fromStringList(f.fix)},
                        {QStringLiteral("check"), QJsonArray::fromStringList(f.check)}});
    }
    return array;
}

QString FindingsSection(const std::vector<dx::Finding> &findings)
{
    return findings.empty() ? NoFindings : FindingsHeading + dx::FindingsText(findings);
}

QString SubnetsText(const dx::Subnet &subnet)
{
    return SubnetText(subnet.address, subnet.netmask);
}

// Nullable fields use JSON null rather than leaving the key out, so every object has the same
// keys.
QString JsonText(const dx::DiagnoseReport &report)
{
    QJsonArray holders;
    for (const dx::PortOwner &owner : report.port.holders) {
        // For a holder with pid 0 both pid and command are null, matching the unnamed case in
        // PortReport.
        holders.append(QJsonObject{
            {QStringLiteral("address"), owner.localAddress},
            {QStringLiteral("pid"), owner.pid == 0 ? QJsonValue() : QJsonValue(owner.pid)},
            {QStringLiteral("command"),
             owner.pid == 0 ? QJsonValue() : QJsonValue(owner.command)}});
    }
    QJsonArray interfaces;
    for (const dx::InterfaceReport &r : report.interfaces) {
        const dx::InterfaceState &i = r.state;
        QJsonArray addresses;
        for (const dx::Subnet &a : i.subnets)
            addresses.append(SubnetsText(a));
        // "sent" is true only for a send that was tried and reported no failure. send_failure
        // carries text only for a send that was tried and failed, and is null otherwise.
        const bool failed = r.sendTried && !r.sendFailure.isEmpty();
        // replies is null when the port was not bound, because the replies then went to whoever
        // holds it and the count means nothing.
        interfaces.append(
            QJsonObject{{QStringLiteral("name"), i.name},
                        {QStringLiteral("index"), int(i.index)},
                        {QStringLiteral("up"), i.up},
                        {QStringLiteral("running"), i.running},
                        {QStringLiteral("loopback"), i.loopback},
                        {QStringLiteral("broadcast"), i.canBroadcast},
                        {QStringLiteral("addresses"), addresses},
                        {QStringLiteral("rp_filter"),
                         r.reversePath ? QJsonValue(*r.reversePath) : QJsonValue()},
                        {QStringLiteral("sent"), r.sendTried && r.sendFailure.isEmpty()},
                        {QStringLiteral("send_failure"),
                         failed ? QJsonValue(OneLine(r.sendFailure)) : QJsonValue()},
                        {QStringLiteral("replies"),
                         report.port.bound ? QJsonValue(r.replies) : QJsonValue()}});
    }
    // The modules are rendered by the same Json renderer used for listings and parsed back. If
    // that text were not a JSON array, QJsonDocument::array would give an empty array here.
    const QJsonObject json{
        {QStringLiteral("port"),
         QJsonObject{{QStringLiteral("number"), int(ListenPort)},
                     {QStringLiteral("bound"), report.port.bound},
                     {QStringLiteral("failure"),
                      report.port.bound ? QJsonValue() : QJsonValue(OneLine(report.port.failure))},
                     {QStringLiteral("holders"), holders}}},
        {QStringLiteral("interfaces"), interfaces},
        {QStringLiteral("counters"),
         QJsonObject{{QStringLiteral("before"), CountersJson(report.before)},
                     {QStringLiteral("after"), CountersJson(report.after)}}},
        {QStringLiteral("modules"),
         QJsonDocument::fromJson(Render(AsListing(report.modules), Format::Json).toUtf8())
             .array()},
        {QStringLiteral("findings"), FindingsJson(report.findings)},
        {QStringLiteral("exit_status"), report.exitStatus}};
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
}

QString TableText(const dx::DiagnoseReport &report, std::chrono::milliseconds wait)
{
    QString text = PortReport(report.port);
    text += InterfacesHeading;
    for (const dx::InterfaceReport &r : report.interfaces) {
        const dx::InterfaceState &i = r.state;
        text += InterfaceLine.arg(i.name).arg(i.index).arg(Flags(i));
        if (i.subnets.empty())
            text += NoAddress;
        for (const dx::Subnet &a : i.subnets)
            text += AddressLine.arg(SubnetsText(a));
        // Exactly one of four lines follows: not sent (with any replies that came in anyway), send
        // failed, sent but uncounted because the port is held, or sent with its count.
        if (!r.sendTried) {
            text += NotSent.arg(WhyNotSent(i));
            if (r.replies > 0)
                text += Replies(r.replies, RepliesOnly);
        } else if (!r.sendFailure.isEmpty()) {
            text += SendFailed.arg(OneLine(r.sendFailure));
        } else if (!report.port.bound) {
            text += SentUncounted.arg(ListenPort);
        } else {
            text += Replies(r.replies, SentReplies);
        }
        // The rp_filter line is left out for loopback and for an interface whose value could not
        // be read.
        if (!i.loopback && r.reversePath)
            text +=
                ReversePathLine.arg(*r.reversePath).arg(ReversePathModes.value(*r.reversePath));
    }
    // Each figure is the after reading minus the before reading, so it counts only what happened
    // while the requests were out.
    text += CountersLine.arg(Rise(report.before.reversePathDrops, report.after.reversePathDrops),
                             Rise(report.before.udpRcvbufErrors, report.after.udpRcvbufErrors),
                             Rise(report.before.udpInErrors, report.after.udpInErrors));
    if (report.modules.empty())
        text += NoModules.arg(SecondsText(wait));
    else
        text += ModulesHeading.arg(SecondsText(wait)) +
                Render(AsListing(report.modules), Format::Table);
    text += FindingsSection(report.findings);
    return text;
}

} // namespace

int RunDiagnose(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface(
        QStringLiteral("interface"),
        QStringLiteral("Look at this interface only; repeat for more. Default: all of them."),
        QStringLiteral("NAME"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("table or json (default table)."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table"));
    const QCommandLineOption noTrace(
        QStringLiteral("no-trace"),
        QStringLiteral("Leave the ruleset untouched: no trace table; the firewall is judged "
                       "from its rules alone."));
    parser.addOptions({timeout, interface, format, noTrace});
    // False means the help was printed, which is a success.
    if (!ParseArguments(parser, Command, arguments))
        return 0;
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    const Format chosenFormat = ChosenFormat(parser, Command);

    // Every name must match a system interface, or the whole command fails before anything is
    // sent. A repeated name pushes its index into o.only twice.
    const QStringList named = parser.values(interface);
    dx::Observation o;
    o.interfaces = dx::SystemInterfaces();
    for (const QString &name : named) {
        const auto found = std::find_if(o.interfaces.begin(), o.interfaces.end(),
                                        [&](const auto &i) { return i.name == name; });
        if (found == o.interfaces.end())
            throw Failure(QStringLiteral("there is no interface named '%1'").arg(name));
        o.only.push_back(found->index);
    }
    // A named interface that exists but cannot broadcast silently drops out of usable here.
    // WhyNotSent later reports it as not sent.
    std::vector<BroadcastInterface> usable = BroadcastInterfaces();
    if (!named.isEmpty())
        std::erase_if(usable, [&](const auto &u) { return !named.contains(u.name); });

    StopSignals stop;
    // With UDP 4000 held the requests still go out, from a port of the system's choosing,
    // which shows whether the interfaces work; the replies go to the holder.
    auto socket = std::make_unique<UdpSocket>();
    socket->setDefaultPort(ListenPort);
    try {
        socket->Open();
    } catch (const Failure &failure) {
        o.port.bound = false;
        o.port.failure = failure.message();
        // After a failed bind, the replacement socket has no default port set. That is the socket
        // Discover gets, so the system picks its port.
        socket = std::make_unique<UdpSocket>();
    }

    std::unique_ptr<dx::TraceSession> trace;
    if (parser.isSet(noTrace)) {
        o.trace.whyNot = QStringLiteral("--no-trace");
    } else {
        // Every name was either found or has already thrown, so o.only is empty exactly when no
        // name was given. Then all non-loopback interfaces are traced.
        QStringList traced;
        for (const dx::InterfaceState &i : o.interfaces)
            if (!i.loopback && (o.only.empty() || named.contains(i.name)))
                traced << i.name;
        trace = std::make_unique<dx::TraceSession>(traced);
        o.trace.ran = trace->ran();
        o.trace.whyNot = trace->whyNot();
    }
    // The trace table goes on every way out: here, and with `trace` on an error.
    if (stop.Poll() != 0) {
        trace.reset();
        stop.EndAsSignalled();
    }
    // The two counter readings sit directly around Discover, so the rise printed later is what the
    // scan caused.
    o.before = dx::ReadCounters();
    DiscoveryRound round = Discover(*socket, usable, wait, {}, &stop);
    o.after = dx::ReadCounters();
    // Evidence is read only when the trace actually ran. The reset right after removes the table
    // before a signalled round ends the process.
    if (o.trace.ran)
        o.trace.evidence = trace->Finish();
    trace.reset();
    if (round.signal != 0)
        stop.EndAsSignalled();
    // With names given, the round is narrowed by KeepOnlyThrough against the already filtered
    // usable list.
    if (!named.isEmpty())
        KeepOnlyThrough(round, usable);
    // Each send and each sighting is copied by interface index, the key that o.only and the
    // interface states also use.
    for (const SendResult &s : round.sends)
        o.sends.push_back({s.via.index, s.failure});
    for (const Sighting &s : round.sightings)
        o.answers.push_back({s.reply, s.interfaceIndex});
    // dx::ReadSystem runs only once the sends and answers are in o.
    dx::ReadSystem(o);

    const dx::DiagnoseReport report = dx::MakeReport(o, round.sightings);
    Print(chosenFormat == Format::Json ? JsonText(report) : TableText(report, wait));
    // The exit status comes from the report, so both the table and JSON output end with the same
    // status.
    return report.exitStatus;
}

} // namespace nerit::cli
