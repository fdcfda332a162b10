/*
 * Runs the set subcommand, which changes a module's IP address, mask or MAC address over the
 * network. RunSet reads every option into a SetRequest first, then discovers modules; PinDown
 * picks the one the user named, and CheckChange refuses values found wrong unless forced.
 * SendChange sends the Setup commands through a channel on the interfaces where the module was
 * seen, and an optional rediscovery checks that the new values took. SetReport gathers what
 * happened as it goes, for the table printout or the JSON report.
 */
#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "ModuleList.h"
#include "Output.h"
#include "Protocol.h"
#include "UdpSocket.h"
#include "Values.h"
#include "Verification.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("set");
const QString Description = QStringLiteral(
    "Finds the module with the given MAC or IP address and changes its IP address, subnet "
    "mask or MAC address with the same commands, in the same order, as the configuration "
    "dialog's Setup. Values are checked before anything is sent: one that would leave the "
    "module unreachable, or that another module answers with, is refused with the reason.");
const QString NeedsMac =
    QStringLiteral("set needs --mac MAC or --ip A, the module's MAC or IP address");
const QString NothingToChange =
    QStringLiteral("nothing to change: give --new-ip, --new-mask or --new-mac");
const QString OptionValue = QStringLiteral("--%1: %2");
const QString MaskTwice =
    QStringLiteral("--new-ip %1 gives mask %2 but --new-mask gives %3");
const QString NotFound =
    QStringLiteral("no module with MAC address %1 answered within %2; nothing was sent");
const QString FoundTwice =
    QStringLiteral("MAC address %1 answered with %2 different settings (%3); nothing was sent");
const QString IpNotFound =
    QStringLiteral("no module with IP address %1 answered within %2; nothing was sent");
const QString IpTwice = QStringLiteral(
    "IP address %1 is answered by %2 modules (%3), so it does not name one; choose by --mac; "
    "nothing was sent");
const QString BothNotOne =
    QStringLiteral("no module answered with both MAC address %1 and IP address %2 within %3; "
                   "nothing was sent");
const QString RefusedValue = QStringLiteral("--%1 %2: %3");
const QString Refused = QStringLiteral("nothing was sent; --force sends it all the same");
const QString Forced = QStringLiteral("--force: sending all the same");
const QString DryRunHeading =
    QStringLiteral("Would send (dry run, nothing sent), interface and datagram:\n");
const QString ForceHelp = QStringLiteral(
    "Send even a value that would leave the module unreachable, after naming what is wrong.");
const QString DryRunHelp = QStringLiteral(
    "Check and print the exact datagrams, in hex and in order, with the interface each "
    "would leave by; send nothing.");
const QString Settings = QStringLiteral("%1 %2 ID %3 on %4");
const QString ModuleLine = QStringLiteral("Module %1, device ID %2, on %3\n");
const QString SentLine = QStringLiteral("Sent: %1\n");
const QString SentBeforeFailure = QStringLiteral("%1 (sent before it: %2)");
const QString Verified = QStringLiteral("Verified: the module answers with the new values\n");
const QString NotTaken =
    QStringLiteral("the module did not take the change within %1: it still answers as %2");
const QString Silent = QStringLiteral("the module did not answer within %1 after the change");
const QString VerifyHelp =
    QStringLiteral("After sending, discover again until the module answers with the new values.");
const QString VerifyTimeoutHelp = QStringLiteral("How long --verify keeps asking (default 10).");
const QString FormatHelp = QStringLiteral(
    "table (default) or json: one object with the old and new values, the datagrams, whether "
    "the change was verified and what the exit status means.");
const QString MeansDryRun = QStringLiteral("checked; nothing was sent (dry run)");
const QString MeansSent = QStringLiteral("sent; not verified (no --verify)");
const QString MeansVerified = QStringLiteral("sent and verified");
const QString MeansNotVerified = QStringLiteral("sent, but not verified");

// Used when --verify-timeout is not given; the help text's default of 10 seconds names this same
// value.
constexpr std::chrono::milliseconds DefaultVerifyTimeout{10000};

// Gives nullopt for an option that is not on the command line. A value the reader rejects becomes
// a UsageError prefixed with the option, as in "--new-mask: " followed by the reader's message, so
// the failure names the argument that was wrong.
template <typename Value>
std::optional<Value> ReadValue(const QCommandLineParser &parser, const QString &option,
                               Value (*read)(const QString &))
{
    if (!parser.isSet(option))
        return std::nullopt;
    try {
        return read(parser.value(option));
    } catch (const Failure &failure) {
        throw UsageError(OptionValue.arg(option, failure.message()));
    }
}

QString SettingsText(const ListedModule &m)
{
    return Settings.arg(FormatDotted(m.reply.IpAddress), FormatDotted(m.reply.IpMask))
        .arg(m.reply.DeviceId)
        .arg(m.interfaces.join(QLatin1Char(',')));
}

// Three rows, for IP address, subnet mask and MAC address, each beside its old and wanted value;
// the first column has no heading.
Listing OldAndNew(const AddressFields &old, const AddressFields &changed)
{
    Listing listing;
    listing.columns = {{QStringLiteral("field"), QString()},
                       {QStringLiteral("old"), QStringLiteral("Old")},
                       {QStringLiteral("new"), QStringLiteral("New")}};
    listing.rows << QVariantList{QStringLiteral("IP Address"), FormatDotted(old.IpAddress),
                                 FormatDotted(changed.IpAddress)}
                 << QVariantList{QStringLiteral("Subnet Mask"), FormatDotted(old.IpMask),
                                 FormatDotted(changed.IpMask)}
                 << QVariantList{QStringLiteral("MAC Address"), FormatMac(old.MacAddress),
                                 FormatMac(changed.MacAddress)};
    return listing;
}

// The one module the user named, by MAC address, IP address or both.
ListedModule PinDown(const std::vector<ListedModule> &answered, const std::optional<MacBytes> &mac,
                     const std::optional<Ipv4Bytes> &ip, std::chrono::milliseconds wait)
{
    // A MAC address, when given, chooses the candidates; an IP address given as well only narrows
    // them, so both must match the same entry.
    std::vector<ListedModule> found = mac ? WithMac(answered, *mac) : WithIp(answered, *ip);
    if (mac && ip) {
        std::erase_if(found, [&](const ListedModule &m) { return m.reply.IpAddress != *ip; });
        // With both given, any empty result, whether the MAC went unanswered or answered under
        // another IP, is told as the pair not matching.
        if (found.empty())
            throw Failure(BothNotOne.arg(FormatMac(*mac), FormatDotted(*ip), SecondsText(wait)));
    }
    if (found.empty() && mac)
        throw Failure(NotFound.arg(FormatMac(*mac), SecondsText(wait)));
    if (found.empty())
        throw Failure(IpNotFound.arg(FormatDotted(*ip), SecondsText(wait)));
    // Several entries for one MAC address are refused rather than guessed between; each is listed
    // with its settings and interfaces.
    if (found.size() > 1 && mac) {
        QStringList each;
        for (const auto &m : found)
            each << SettingsText(m);
        throw Failure(FoundTwice.arg(FormatMac(*mac)).arg(found.size()).arg(each.join("; ")));
    }
    // When the module is chosen by IP alone, each MAC address is listed once, and the user is
    // pointed to --mac.
    if (found.size() > 1) {
        QStringList each;
        for (const auto &m : found)
            each << FormatMac(m.reply.MacAddress);
        each.removeDuplicates();
        throw Failure(IpTwice.arg(FormatDotted(*ip)).arg(each.size()).arg(each.join(", ")));
    }
    return found.front();
}

// Every reason not to send the change, one line each.
QStringList Problems(const std::optional<Ipv4Bytes> &ip, const std::optional<Ipv4Bytes> &mask,
                     const std::optional<MacBytes> &mac, const ListedModule &module,
                     const std::vector<ListedModule> &answered)
{
    // SetupProblems takes bare replies, so the merged entries are reduced to what each module
    // answered.
    std::vector<DiscoveryReply> listed;
    listed.reserve(answered.size());
    for (const ListedModule &m : answered)
        listed.push_back(m.reply);
    QStringList problems;
    for (const ValueProblem &p : SetupProblems(ip, mask, mac, FieldsOf(module.reply), listed)) {
        // Maps each problem's field to the option the user typed; any field other than Ip and Mask
        // is named new-mac.
        const QString option = p.field == Field::Ip     ? QStringLiteral("new-ip")
                               : p.field == Field::Mask ? QStringLiteral("new-mask")
                                                        : QStringLiteral("new-mac");
        problems << RefusedValue.arg(option, p.value, p.reason);
    }
    return problems;
}

// Why the change was not seen to take; empty when the module answers with the new values.
QString NotVerifiedReason(const Verification &result, std::chrono::milliseconds limit)
{
    // A recorded send failure is the reason as it stands, before any check is looked at.
    if (!result.sendFailure.isEmpty())
        return result.sendFailure;
    // RunSet hands VerifyChanges exactly one change, so the first check is the one for this
    // module.
    const ChangeCheck &check = result.checks.front();
    if (check.check == Check::Verified)
        return {};
    // If the module still answered, its answer is quoted so the user sees which values it kept;
    // with no answer at all, the text says it stayed silent.
    if (check.lastAnswer)
        return NotTaken.arg(SecondsText(limit), AnswerText(*check.lastAnswer));
    return Silent.arg(SecondsText(limit));
}

// What one run of set did, for the JSON report.
struct SetReport {
    ListedModule module;
    AddressFields old;
    AddressFields wanted;
    QStringList via;
    // Filled from the channel only after every command went out.
    QList<QByteArray> datagrams;
    QStringList sent;          // as the table names them
    QStringList datagramLines; // a dry run's listing
    bool dryRun = false;
    // Empty when not asked to verify.
    std::optional<Verification> verification;
    // Empty both when verification succeeded and when it was not asked for; ReportJson tells these
    // apart by whether verification is set.
    QString notVerified;
};

// The keys ip, mask and mac are shared by the module's values and by each datagram's entry.
QJsonObject FieldsJson(const AddressFields &fields)
{
    return {{QStringLiteral("ip"), FormatDotted(fields.IpAddress)},
            {QStringLiteral("mask"), FormatDotted(fields.IpMask)},
            {QStringLiteral("mac"), FormatMac(fields.MacAddress)}};
}

// A module's values with the keys discover writes.
QJsonObject ValuesJson(const AddressFields &fields, std::uint16_t deviceId)
{
    QJsonObject values = FieldsJson(fields);
    values.insert(QStringLiteral("device_id"), int(deviceId));
    return values;
}

QString ReportJson(const SetReport &r, int status)
{
    // Both old and new carry the device ID discovery saw, since set does not change it.
    const std::uint16_t id = r.module.reply.DeviceId;
    QJsonArray datagrams;
    for (const QByteArray &datagram : r.datagrams) {
        // Only Setup's own commands went through the channel, so each one decodes.
        const auto command = DecodeConfigCommand(datagram);
        // Each entry shows the fields as the command carries them, its kind, its raw bytes in hex,
        // and the interfaces it went out on, which are the same for every datagram.
        QJsonObject entry = FieldsJson(command->fields);
        entry.insert(QStringLiteral("kind"), CommandKind(command->op));
        entry.insert(QStringLiteral("bytes"), QString::fromLatin1(datagram.toHex(' ')));
        entry.insert(QStringLiteral("interfaces"), QJsonArray::fromStringList(r.via));
        datagrams.append(entry);
    }
    // Both stay JSON null without verification; last_answer is filled only when verification
    // failed and the module still answered.
    QJsonValue verified;
    QJsonValue lastAnswer;
    if (r.verification) {
        verified = r.notVerified.isEmpty();
        const auto &answer = r.verification->checks.front().lastAnswer;
        if (!r.notVerified.isEmpty() && answer)
            lastAnswer = ValuesJson(FieldsOf(*answer), answer->DeviceId);
    }
    // The dry run is tested first, because a dry run never has a verification to describe.
    const QString meaning = r.dryRun                  ? MeansDryRun
                            : !r.verification         ? MeansSent
                            : r.notVerified.isEmpty() ? MeansVerified
                                                      : MeansNotVerified;
    const QJsonObject report{
        {QStringLiteral("old"), ValuesJson(r.old, id)},
        {QStringLiteral("new"), ValuesJson(r.wanted, id)},
        {QStringLiteral("interfaces"), QJsonArray::fromStringList(r.module.interfaces)},
        {QStringLiteral("dry_run"), r.dryRun},
        {QStringLiteral("datagrams"), datagrams},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("reason"),
         r.notVerified.isEmpty() ? QJsonValue() : QJsonValue(OneLine(r.notVerified))},
        {QStringLiteral("last_answer"), lastAnswer},
        {QStringLiteral("exit_status"), status},
        {QStringLiteral("exit_meaning"), meaning}};
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
}

// What the command line asks for, all read before anything is sent.
struct SetRequest {
    // The module to change, by MAC, by IP or by both; at least one is set once ReadSetRequest
    // returns.
    std::optional<MacBytes> target;
    std::optional<Ipv4Bytes> targetIp;
    std::optional<Ipv4Bytes> ip;
    std::optional<Ipv4Bytes> mask;
    std::optional<MacBytes> mac;
    // From --timeout; it bounds discovery and is also passed to VerifyChanges alongside
    // verifyLimit.
    std::chrono::milliseconds wait{0};
    std::chrono::milliseconds verifyLimit{0};
    QStringList interfaceNames;
    bool verify = false;
    bool force = false;
    bool dryRun = false;
    bool json = false;
};

struct SetOptions {
    QCommandLineOption mac{QStringLiteral("mac"),
                           QStringLiteral("The module's MAC address, as 00-11-22-33-44-55 "
                                          "00:11:22:33:44:55 or 001122334455."),
                           QStringLiteral("MAC")};
    QCommandLineOption ip{QStringLiteral("ip"),
                          QStringLiteral("The module's IP address, to choose it by "
                                         "that instead of (or as well as) --mac."),
                          QStringLiteral("A")};
    QCommandLineOption newIp{QStringLiteral("new-ip"),
                             QStringLiteral("New IP address, as 192.0.2.5, or with its mask as "
                                            "192.0.2.5/24."),
                             QStringLiteral("A")};
    QCommandLineOption newMask{QStringLiteral("new-mask"),
                               QStringLiteral("New subnet mask, as 255.255.255.0, 24 or /24."),
                               QStringLiteral("M")};
    QCommandLineOption newMac{QStringLiteral("new-mac"), QStringLiteral("New MAC address."),
                              QStringLiteral("MAC")};
    QCommandLineOption verify{QStringLiteral("verify"), VerifyHelp};
    QCommandLineOption verifyTimeout{QStringLiteral("verify-timeout"), VerifyTimeoutHelp,
                                     QStringLiteral("SECONDS")};
    QCommandLineOption force{QStringLiteral("force"), ForceHelp};
    QCommandLineOption dryRun{QStringLiteral("dry-run"), DryRunHelp};
    QCommandLineOption timeout = TimeoutOption();
    QCommandLineOption interface = InterfaceOption();
    QCommandLineOption format{QStringLiteral("format"), FormatHelp, QStringLiteral("FORMAT"),
                              QStringLiteral("table")};
};

// --new-ip may carry a mask (192.0.2.5/24); --new-mask then must agree with it.
std::optional<Ipv4Bytes> ReadNewMask(const QCommandLineParser &parser,
                                     const std::optional<AddressAndMask> &ipAndMask)
{
    auto mask = ReadValue<Ipv4Bytes>(parser, QStringLiteral("new-mask"), ParseMask);
    if (!ipAndMask || !ipAndMask->mask)
        return mask;
    if (mask && *mask != *ipAndMask->mask)
        throw UsageError(MaskTwice.arg(parser.value(QStringLiteral("new-ip")),
                                       FormatDotted(*ipAndMask->mask), FormatDotted(*mask)));
    return ipAndMask->mask;
}

SetRequest ReadSetRequest(const QCommandLineParser &parser, const SetOptions &options)
{
    SetRequest request;
    request.json = ChosenFormat(parser, Command) == Format::Json;
    request.target = ReadValue<MacBytes>(parser, QStringLiteral("mac"), ParseMac);
    request.targetIp = ReadValue<Ipv4Bytes>(parser, QStringLiteral("ip"), ParseDotted);
    // Checked before any new value is read, so a request without a target is refused for that,
    // whatever else it holds.
    if (!request.target && !request.targetIp)
        throw UsageError(NeedsMac);
    const auto ipAndMask =
        ReadValue<AddressAndMask>(parser, QStringLiteral("new-ip"), ParseAddressAndMask);
    if (ipAndMask)
        request.ip = ipAndMask->ip;
    request.mask = ReadNewMask(parser, ipAndMask);
    request.mac = ReadValue<MacBytes>(parser, QStringLiteral("new-mac"), ParseMac);
    // Reached only after every given new value has parsed, so a malformed value is reported before
    // an empty request.
    if (!request.ip && !request.mask && !request.mac)
        throw UsageError(NothingToChange);
    request.wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    request.verifyLimit =
        ReadSeconds(parser, QStringLiteral("verify-timeout"), DefaultVerifyTimeout);
    request.interfaceNames = parser.values(options.interface);
    request.verify = parser.isSet(options.verify);
    request.force = parser.isSet(options.force);
    request.dryRun = parser.isSet(options.dryRun);
    return request;
}

// Tells every reason not to send; refuses unless forced.
void CheckChange(const SetRequest &request, const ListedModule &module,
                 const std::vector<ListedModule> &answered)
{
    const QStringList problems =
        Problems(request.ip, request.mask, request.mac, module, answered);
    // Every problem is printed before deciding, so even a refused run shows all its reasons at
    // once; with --force, Forced follows them.
    for (const QString &problem : problems)
        Note(problem);
    if (!problems.isEmpty() && !request.force)
        throw Failure(Refused);
    if (!problems.isEmpty())
        Note(Forced);
}

// Sends the dialog's Setup commands for the change (or, in a dry run, only lists them).
void SendChange(const SetRequest &request, SetReport &report,
                const std::vector<BroadcastInterface> &via)
{
    // The chosen interfaces are narrowed by WhereItAnswered against those the module was seen on;
    // their names go into the report.
    const auto sendVia = WhereItAnswered(via, report.module.interfaces);
    for (const BroadcastInterface &i : sendVia)
        report.via << i.name;
    InterfaceCommandChannel channel(sendVia, report.dryRun);
    try {
        // The three callbacks hand Setup the new MAC, IP and mask, in that order; report.old is
        // the record it starts from.
        SendSetupCommands(report.old, channel,
                          {[&] { return request.mac; }, [&] { return request.ip; },
                           [&] { return request.mask; }});
    } catch (const Failure &failure) {
        // What went out stays sent, as in the dialog; the user needs to know what that was.
        if (channel.sent().isEmpty())
            throw;
        throw Failure(SentBeforeFailure.arg(failure.message(), channel.sent().join(", ")));
    }
    report.datagrams = channel.datagrams();
    report.sent = channel.sent();
    report.datagramLines = channel.datagramLines();
}

// The table form's account of what was sent, before any verification.
void PrintSent(const SetReport &report)
{
    Print(ModuleLine.arg(FormatMac(report.old.MacAddress))
              .arg(report.module.reply.DeviceId)
              .arg(report.module.interfaces.join(QLatin1Char(','))) +
          Render(OldAndNew(report.old, report.wanted), Format::Table));
    // A dry run shows the heading and one line per datagram; a real run shows one line naming the
    // commands sent.
    Print(report.dryRun
              ? DryRunHeading + report.datagramLines.join(QLatin1Char('\n')) + QLatin1Char('\n')
              : SentLine.arg(report.sent.join(", ")));
}

} // namespace

int RunSet(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const SetOptions o;
    parser.addOptions({o.mac, o.ip, o.newIp, o.newMask, o.newMac, o.verify, o.verifyTimeout,
                       o.force, o.dryRun, o.timeout, o.interface, o.format});
    // A false return ends the run with status 0 before anything is read or sent.
    if (!ParseArguments(parser, Command, arguments))
        return 0;
    const SetRequest request = ReadSetRequest(parser, o);
    const auto via = ChooseInterfaces(request.interfaceNames);

    const auto listener = OpenListener();
    DiscoveryRound round = Discover(*listener, via, request.wait);
    RequireSent(round);
    if (!request.interfaceNames.isEmpty())
        KeepOnlyThrough(round, via);
    const auto answered = MergeSightings(round.sightings);
    // The module is pinned down and the values are checked against it and every other answerer
    // before anything is sent; either step throws to stop the run.
    const ListedModule module = PinDown(answered, request.target, request.targetIp, request.wait);
    CheckChange(request, module, answered);

    // The dialog's record starts from the values the module reported, as its list showed
    // them; each turn gives the new value of a field that changes.
    const AddressFields old = FieldsOf(module.reply);
    SetReport report{module, old,
                     AddressFields{request.ip.value_or(old.IpAddress),
                                   request.mask.value_or(old.IpMask),
                                   request.mac.value_or(old.MacAddress)}};
    report.dryRun = request.dryRun;
    SendChange(request, report, via);
    if (!request.json)
        PrintSent(report);
    if (request.verify && !report.dryRun) {
        report.verification =
            VerifyChanges(AskingThrough(*listener, via), request.wait, request.verifyLimit,
                          {{old, report.wanted, module.reply.DeviceId}});
        report.notVerified = NotVerifiedReason(*report.verification, request.verifyLimit);
    }
    // Only a failed verification makes the status nonzero; without --verify, or in a dry run, a
    // completed send gives 0.
    const int status = report.notVerified.isEmpty() ? 0 : ExitFailure;
    // The JSON report is printed before the failure is thrown, so it carries exit_status and the
    // reason even when verification failed; the table form prints Verified only on success.
    if (request.json)
        Print(ReportJson(report, status));
    else if (report.verification && status == 0)
        Print(Verified);
    // The reason goes to standard error in both formats, as every failure does.
    if (status != 0)
        throw Failure(report.notVerified);
    return 0;
}

} // namespace nerit::cli
