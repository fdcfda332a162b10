/*
 * Broadcasts discovery requests and gathers the replies. Discover sends one request per interface,
 * recording each outcome in a SendResult, then runs a local event loop until the timeout, the
 * `enough` callback or a stop signal ends it; decoded replies become Sightings and anything else
 * is only counted. Helpers applied after a round filter sightings by interface and turn send
 * failures into notes or a thrown Failure. InterfaceCommandChannel broadcasts configuration
 * commands and keeps their hex lines and bytes, sending nothing in a dry run. AskingThrough wraps
 * Discover as a round for verification that reports a send failure in its result instead of
 * throwing.
 */
#include "Discovery.h"

#include "Cli.h"
#include "Failure.h"
#include "Protocol.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace nerit::cli {

namespace {

const QString PortHeldHint = QStringLiteral(" ('%1 diagnose' tells which program holds UDP %2)")
                                 .arg(ProgramName)
                                 .arg(ListenPort);
const QString NotSentThrough = QStringLiteral("could not send through %1: %2");
const QString OtherDatagrams =
    QStringLiteral("%1 datagram(s) that were not 20 bytes long came in and are not listed");

} // namespace

bool DiscoveryRound::anySent() const
{
    // True when at least one send has an empty failure; a round with no sends gives false.
    return std::any_of(sends.begin(), sends.end(),
                       [](const auto &s) { return s.failure.isEmpty(); });
}

std::unique_ptr<UdpSocket> OpenListener()
{
    auto socket = std::make_unique<UdpSocket>();
    socket->setDefaultPort(ListenPort);
    try {
        socket->Open();
    } catch (const Failure &failure) {
        // The socket's own message is kept and the hint added, so the user learns both the cause
        // and how to find the holder of the port.
        throw Failure(failure.message() + PortHeldHint);
    }
    return socket;
}

DiscoveryRound Discover(UdpSocket &socket, const std::vector<BroadcastInterface> &via,
                        std::chrono::milliseconds timeout,
                        const std::function<bool(const Sighting &)> &enough,
                        const StopSignals *stop)
{
    DiscoveryRound round;
    QEventLoop loop;
    // Connected before anything is sent, so no early reply is missed; the context object
    // ends the connection with this round.
    QObject context;
    QObject::connect(
        &socket, &UdpSocket::datagramReceived, &context,
        [&](const QByteArray &datagram, std::uint32_t, std::uint16_t, unsigned interfaceIndex) {
            // A datagram that does not decode as a reply is counted, not listed.
            const auto reply = DecodeDiscoveryReply(datagram);
            if (!reply) {
                ++round.otherDatagrams;
                return;
            }
            Sighting sighting{*reply, InterfaceName(interfaceIndex), interfaceIndex};
            round.sightings.push_back(sighting);
            // `enough` may be empty; then only the timeout or a signal ends the loop.
            if (enough && enough(sighting))
                loop.quit();
        });
    QObject::connect(&socket, &UdpSocket::datagramDropped, &context,
                     [&](qsizetype, unsigned) { ++round.otherDatagrams; });
    const QByteArray request = EncodeDiscoveryRequest();
    for (const BroadcastInterface &interface : via) {
        SendResult result{interface, {}};
        try {
            // Each interface is sent through on its own, so one failing interface records its
            // message and the others still go out.
            socket.Broadcast(request, DevicePort, {interface});
        } catch (const Failure &failure) {
            result.failure = failure.message();
        }
        round.sends.push_back(result);
    }
    // Nothing went out: no reply can come, so the round returns without waiting; RequireSent later
    // turns this into a Failure.
    if (!round.anySent())
        return round;
    if (stop != nullptr) {
        // A signal that came before this connection is made would not reach the lambda, so it is
        // checked first and ends the round at once.
        if (stop->signal() != 0) {
            round.signal = stop->signal();
            return round;
        }
        QObject::connect(stop, &StopSignals::arrived, &loop, [&](int signal) {
            round.signal = signal;
            loop.quit();
        });
    }
    // The loop is the timer's context, so the timer dies with this round and cannot quit a later
    // loop.
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    // Replies already queued when a signal came are part of what was collected.
    if (round.signal != 0)
        QCoreApplication::processEvents();
    return round;
}

void KeepOnlyThrough(DiscoveryRound &round, const std::vector<BroadcastInterface> &via)
{
    std::erase_if(round.sightings, [&](const Sighting &s) {
        // Matched by interface index, not name.
        return std::none_of(via.begin(), via.end(),
                            [&](const auto &i) { return i.index == s.interfaceIndex; });
    });
}

QStringList SendFailures(const DiscoveryRound &round)
{
    QStringList lines;
    for (const SendResult &send : round.sends) {
        if (!send.failure.isEmpty())
            lines << NotSentThrough.arg(send.via.name, send.failure);
    }
    return lines;
}

void NoteOtherDatagrams(const DiscoveryRound &round)
{
    if (round.otherDatagrams > 0)
        Note(OtherDatagrams.arg(round.otherDatagrams));
}

void RequireSent(const DiscoveryRound &round)
{
    for (const QString &line : SendFailures(round))
        Note(line);
    // With no sends at all nothing is thrown; otherwise the first failure's text becomes the
    // Failure.
    if (!round.anySent() && !round.sends.empty())
        throw Failure(round.sends.front().failure);
}

InterfaceCommandChannel::InterfaceCommandChannel(std::vector<BroadcastInterface> via, bool dryRun)
    : via_(std::move(via)), dryRun_(dryRun)
{
    // This socket only sends; replies come to the listener on the listening port.
    socket_.setReceiving(false);
}

void InterfaceCommandChannel::Open()
{
    if (!dryRun_)
        socket_.Open();
}

void InterfaceCommandChannel::Broadcast(const QByteArray &datagram)
{
    // A dry run still records the hex lines and datagrams, so it shows exactly what would leave.
    if (!dryRun_)
        socket_.Broadcast(datagram, DevicePort, via_);
    const QString hex = QString::fromLatin1(datagram.toHex(' '));
    QStringList lines;
    for (const BroadcastInterface &interface : via_)
        lines << interface.name + QStringLiteral("  ") + hex;
    lines_ << lines;
    datagrams_ << datagram;
    QString what;
    // `what` stays empty for a discovery request or an undecodable datagram, so sent_ lists only
    // configuration commands, though onSent_ is still told with an empty `what`.
    if (const auto command = DecodeConfigCommand(datagram)) {
        switch (command->op) {
        case OpChangeMac:
            what = QStringLiteral("change MAC");
            break;
        case OpChangeIp:
            what = QStringLiteral("change IP");
            break;
        case OpChangeMask:
            what = QStringLiteral("change mask");
            break;
        case OpDiscover:
            break;
        }
    }
    if (!what.isEmpty())
        sent_ << what;
    if (onSent_ && !dryRun_)
        onSent_(what, lines);
}

void InterfaceCommandChannel::Close()
{
    if (!dryRun_)
        socket_.Close();
}

QString CommandKind(OpCode op)
{
    switch (op) {
    case OpChangeMac:
        return QStringLiteral("change-mac");
    case OpChangeIp:
        return QStringLiteral("change-ip");
    case OpChangeMask:
        return QStringLiteral("change-mask");
    case OpDiscover:
        break;
    }
    return QStringLiteral("discover");
}

std::vector<BroadcastInterface> WhereItAnswered(const std::vector<BroadcastInterface> &via,
                                                const QStringList &names)
{
    std::vector<BroadcastInterface> found;
    for (const auto &i : via) {
        if (names.contains(i.name))
            found.push_back(i);
    }
    // No name matched: falls back to all of `via`.
    return found.empty() ? via : found;
}

AskRound AskingThrough(UdpSocket &socket, const std::vector<BroadcastInterface> &via,
                       const StopSignals *stop)
{
    // `via` and `stop` are copied but the socket is held by reference, so it must outlive the
    // returned round.
    return [&socket, via, stop](std::chrono::milliseconds wait,
                                const std::function<bool(const DiscoveryReply &)> &seen) {
        const DiscoveryRound round = Discover(
            socket, via, wait, [&](const Sighting &s) { return seen(s.reply); }, stop);
        try {
            RequireSent(round);
        } catch (const Failure &failure) {
            // A round that left by no interface ends with signal 0 and the failure's message
            // instead of throwing.
            return RoundEnd{0, failure.message()};
        }
        return RoundEnd{round.signal, {}};
    };
}

} // namespace nerit::cli
