#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "ModuleList.h"
#include "Output.h"
#include "Protocol.h"
#include "UdpSocket.h"
#include "Values.h"

#include <QDeadlineTimer>
#include <optional>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("set");
const QString Description = QStringLiteral(
    "Finds the module with the given MAC address and changes its IP address, subnet mask "
    "or MAC address with the same commands, in the same order, as the configuration "
    "dialog's Setup. Values are checked before anything is sent.");
const QString NeedsMac = QStringLiteral("set needs --mac MAC, the module's MAC address");
const QString NothingToChange =
    QStringLiteral("nothing to change: give --new-ip, --new-mask or --new-mac");
const QString OptionValue = QStringLiteral("--%1: %2");
const QString NotFound =
    QStringLiteral("no module with MAC address %1 answered within %2; nothing was sent");
const QString FoundTwice =
    QStringLiteral("MAC address %1 answered with %2 different settings (%3); nothing was sent");
const QString Settings = QStringLiteral("%1 %2 ID %3 on %4");
const QString ModuleLine = QStringLiteral("Module %1, device ID %2, on %3\n");
const QString SentLine = QStringLiteral("Sent: %1\n");
const QString SentBeforeFailure = QStringLiteral("%1 (sent before it: %2)");
const QString Verified = QStringLiteral("Verified: the module answers with the new values\n");
const QString NotTaken =
    QStringLiteral("the module did not take the change within %1: it still answers as %2");
const QString Silent =
    QStringLiteral("the module did not answer within %1 after the change");
const QString VerifyHelp =
    QStringLiteral("After sending, discover again until the module answers with the new values.");
const QString VerifyTimeoutHelp = QStringLiteral("How long --verify keeps asking (default 10).");

constexpr std::chrono::milliseconds DefaultVerifyTimeout{10000};

// Sends the commands of the Setup out of the interfaces where the module answered, from a
// socket of their own (never UDP 4000), and notes which went out.
class InterfaceCommandChannel : public CommandChannel {
public:
    explicit InterfaceCommandChannel(std::vector<BroadcastInterface> via) : via_(std::move(via))
    {
        socket_.setReceiving(false);
    }
    void Open() override { socket_.Open(); }
    void Broadcast(const QByteArray &datagram) override
    {
        socket_.Broadcast(datagram, DevicePort, via_);
        if (const auto command = DecodeConfigCommand(datagram))
            sent_ << OpName(command->op);
    }
    void Close() override { socket_.Close(); }
    [[nodiscard]] const QStringList &sent() const { return sent_; }

private:
    static QString OpName(OpCode op)
    {
        switch (op) {
        case OpChangeMac:
            return QStringLiteral("change MAC");
        case OpChangeIp:
            return QStringLiteral("change IP");
        case OpChangeMask:
            return QStringLiteral("change mask");
        case OpDiscover:
            break;
        }
        return {};
    }

    UdpSocket socket_;
    std::vector<BroadcastInterface> via_;
    QStringList sent_;
};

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

QString AnswerText(const DiscoveryReply &r)
{
    return FormatDotted(r.IpAddress) + QLatin1Char(' ') + FormatDotted(r.IpMask) +
           QLatin1Char(' ') + FormatMac(r.MacAddress);
}

std::vector<BroadcastInterface> WhereItAnswered(const std::vector<BroadcastInterface> &via,
                                                const QStringList &names)
{
    std::vector<BroadcastInterface> found;
    for (const auto &i : via) {
        if (names.contains(i.name))
            found.push_back(i);
    }
    return found.empty() ? via : found;
}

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

bool Answers(const DiscoveryReply &reply, const AddressFields &fields)
{
    return reply.IpAddress == fields.IpAddress && reply.IpMask == fields.IpMask &&
           reply.MacAddress == fields.MacAddress;
}

// Asks again and again until the module answers with `wanted`, or the time is up.
void Verify(UdpSocket &listener, const std::vector<BroadcastInterface> &via,
            std::chrono::milliseconds round, std::chrono::milliseconds limit,
            const AddressFields &old, const AddressFields &wanted)
{
    QDeadlineTimer deadline(limit);
    std::optional<DiscoveryReply> lastAnswer;
    while (!deadline.hasExpired()) {
        const auto wait = std::min(round, std::chrono::milliseconds(deadline.remainingTime()));
        const DiscoveryRound answers = Discover(
            listener, via, wait, [&](const Sighting &s) { return Answers(s.reply, wanted); });
        RequireSent(answers);
        for (const Sighting &s : answers.sightings) {
            if (Answers(s.reply, wanted))
                return;
            if (s.reply.MacAddress == old.MacAddress || s.reply.MacAddress == wanted.MacAddress)
                lastAnswer = s.reply;
        }
    }
    if (lastAnswer)
        throw Failure(NotTaken.arg(SecondsText(limit), AnswerText(*lastAnswer)));
    throw Failure(Silent.arg(SecondsText(limit)));
}

} // namespace

int RunSet(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption mac(QStringLiteral("mac"),
                                 QStringLiteral("The module's MAC address, as 00-11-22-33-44-55 "
                                                "or 00:11:22:33:44:55."),
                                 QStringLiteral("MAC"));
    const QCommandLineOption newIp(QStringLiteral("new-ip"),
                                   QStringLiteral("New IP address, as 192.0.2.5."),
                                   QStringLiteral("A"));
    const QCommandLineOption newMask(QStringLiteral("new-mask"),
                                     QStringLiteral("New subnet mask, as 255.255.255.0."),
                                     QStringLiteral("M"));
    const QCommandLineOption newMac(QStringLiteral("new-mac"), QStringLiteral("New MAC address."),
                                    QStringLiteral("MAC"));
    const QCommandLineOption verify(QStringLiteral("verify"), VerifyHelp);
    const QCommandLineOption verifyTimeout(QStringLiteral("verify-timeout"), VerifyTimeoutHelp,
                                           QStringLiteral("SECONDS"));
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface = InterfaceOption();
    parser.addOptions({mac, newIp, newMask, newMac, verify, verifyTimeout, timeout, interface});
    if (!ParseArguments(parser, Command, arguments))
        return 0;

    // Everything is read before anything is sent.
    const auto target = ReadValue<MacBytes>(parser, QStringLiteral("mac"), ParseMac);
    if (!target)
        throw UsageError(NeedsMac);
    const auto ip = ReadValue<Ipv4Bytes>(parser, QStringLiteral("new-ip"), ParseDotted);
    const auto mask = ReadValue<Ipv4Bytes>(parser, QStringLiteral("new-mask"), ParseDotted);
    const auto changedMac = ReadValue<MacBytes>(parser, QStringLiteral("new-mac"), ParseMac);
    if (!ip && !mask && !changedMac)
        throw UsageError(NothingToChange);
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    const auto verifyLimit =
        ReadSeconds(parser, QStringLiteral("verify-timeout"), DefaultVerifyTimeout);
    const QStringList names = parser.values(interface);
    const auto via = ChooseInterfaces(names);

    const auto listener = OpenListener();
    DiscoveryRound round = Discover(*listener, via, wait);
    RequireSent(round);
    if (!names.isEmpty())
        KeepOnlyThrough(round, via);
    const auto found = WithMac(MergeSightings(round.sightings), *target);
    if (found.empty())
        throw Failure(NotFound.arg(FormatMac(*target), SecondsText(wait)));
    if (found.size() > 1) {
        QStringList each;
        for (const auto &m : found)
            each << SettingsText(m);
        throw Failure(FoundTwice.arg(FormatMac(*target)).arg(found.size()).arg(each.join("; ")));
    }
    const ListedModule &module = found.front();

    // The dialog's record starts from the values the module reported, as its list showed
    // them; each turn gives the new value of a field that changes.
    const AddressFields old{module.reply.IpAddress, module.reply.IpMask, module.reply.MacAddress};
    const AddressFields wanted{ip.value_or(old.IpAddress), mask.value_or(old.IpMask),
                               changedMac.value_or(old.MacAddress)};
    InterfaceCommandChannel channel(WhereItAnswered(via, module.interfaces));
    try {
        SendSetupCommands(old, channel,
                          {[&] { return changedMac; }, [&] { return ip; }, [&] { return mask; }});
    } catch (const Failure &failure) {
        // What went out stays sent, as in the dialog; the user needs to know what that was.
        if (channel.sent().isEmpty())
            throw;
        throw Failure(SentBeforeFailure.arg(failure.message(), channel.sent().join(", ")));
    }

    Print(ModuleLine.arg(FormatMac(old.MacAddress))
              .arg(module.reply.DeviceId)
              .arg(module.interfaces.join(QLatin1Char(','))) +
          Render(OldAndNew(old, wanted), Format::Table) +
          SentLine.arg(channel.sent().join(", ")));
    if (parser.isSet(verify)) {
        Verify(*listener, via, wait, verifyLimit, old, wanted);
        Print(Verified);
    }
    return 0;
}

} // namespace nerit::cli
