/*
 * Checks the byte layouts of the discovery request and reply and the order of the setup commands.
 * RecordingChannel stands in for the network: it logs "open", the hex of each broadcast and
 * "close" in call order, so a whole exchange is compared as one list. Expected setup datagrams are
 * assembled in hex by Command from the old and new address pieces. SendSetupCommands receives the
 * shown fields, the channel and three turns, one each for MAC, IP and mask, each returning a new
 * value or nothing.
 */
#include "Failure.h"
#include "Protocol.h"

#include <QTest>

using namespace nerit;

namespace {

// Records what a Setup would put on the wire.
class RecordingChannel : public CommandChannel {
public:
    void Open() override { events << QByteArray("open"); }
    // Datagrams are stored as hex so that a QCOMPARE failure prints them readably.
    void Broadcast(const QByteArray &datagram) override { events << datagram.toHex(); }
    void Close() override { events << QByteArray("close"); }
    QList<QByteArray> events;
};

// The fields as shown before any change: IP, mask and MAC.
const AddressFields Shown{{192, 168, 1, 5}, {255, 255, 255, 0}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}};
const Ipv4Bytes NewIp{192, 168, 1, 20};
const Ipv4Bytes NewMask{255, 255, 0, 0};
const MacBytes NewMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

// "c0a80105" style pieces of the expected datagrams.
const QByteArray OldIpHex = "c0a80105", NewIpHex = "c0a80114";
const QByteArray OldMaskHex = "ffffff00", NewMaskHex = "ffff0000";
const QByteArray OldMacHex = "001122334455", NewMacHex = "0a1b2c3d4e5f";

// A setup datagram in hex: the fixed prefix, the op byte, IP (4 bytes), mask (4), MAC (6) and four
// zero bytes, for 44 hex digits, or 22 bytes.
QByteArray Command(const char *op, const QByteArray &ip, const QByteArray &mask,
                   const QByteArray &mac)
{
    return QByteArray("432130") + op + ip + mask + mac + "00000000";
}

} // namespace

class ProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void requestIsTwentyBytes()
    {
        // Fixed header followed by 16 zero bytes: 8 + 32 hex digits, or 20 bytes.
        QCOMPARE(EncodeDiscoveryRequest().toHex(),
                 QByteArray("43213039") + QByteArray(32, '0'));
    }

    // Only exactly 20 bytes decode. After 4 header bytes come IP (4), mask (4), MAC (6) and a
    // two-byte big-endian id: 0x1234 = 4660, 0x0102 = 258, 0xffff = 65535.
    void decodeReply_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("id");
        QTest::newRow("typical reply") << QByteArray::fromHex("43213039c0a8010affffff00001122334455"
                                                             "1234")
                                       << true << "192.168.1.10" << "255.255.255.0"
                                       << "00-11-22-33-44-55" << "4660";
        // The first four bytes differ from the request's header and the reply still decodes.
        QTest::newRow("header not looked at, id 258")
            << QByteArray::fromHex("deadbeefc0a80164ff0000000a1b2c3d4e5f0102") << true
            << "192.168.1.100" << "255.0.0.0" << "0A-1B-2C-3D-4E-5F" << "258";
        QTest::newRow("highest id") << QByteArray::fromHex("000000000a0000010000000000000000"
                                                          "0000ffff")
                                    << true << "10.0.0.1" << "0.0.0.0" << "00-00-00-00-00-00"
                                    << "65535";
        QTest::newRow("twenty zero bytes") << QByteArray(20, '\0') << true << "0.0.0.0"
                                           << "0.0.0.0" << "00-00-00-00-00-00" << "0";
        QTest::newRow("19 bytes") << QByteArray(19, '\x01') << false << "" << "" << "" << "";
        QTest::newRow("21 bytes") << QByteArray(21, '\x01') << false << "" << "" << "" << "";
        QTest::newRow("empty") << QByteArray() << false << "" << "" << "" << "";
    }

    void decodeReply()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, decoded);
        const auto reply = DecodeDiscoveryReply(datagram);
        QCOMPARE(reply.has_value(), decoded);
        // Rejected rows leave the string columns unread.
        if (!reply)
            return;
        QTEST(FormatDotted(reply->IpAddress), "ip");
        QTEST(FormatDotted(reply->IpMask), "mask");
        QTEST(FormatMac(reply->MacAddress), "mac");
        QTEST(FormatDeviceId(reply->DeviceId), "id");
    }

    void replyRoundTrip()
    {
        const DiscoveryReply reply{{198, 51, 100, 7}, {255, 255, 255, 0}, {1, 2, 3, 4, 5, 6}, 513};
        // Id 513 is 0x0201, so both id bytes must survive the round trip in the right order.
        QCOMPARE(DecodeDiscoveryReply(EncodeDiscoveryReply(reply)), reply);
    }

    // Commands always go in the order MAC (3c), IP (3a), mask (3b), and each one carries the
    // values already sent before it. For example, in "all three" the mask command holds the new IP
    // and the new MAC. With nothing changed, the channel is still opened and closed.
    void setupSequence_data()
    {
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("ip");
        QTest::addColumn<bool>("mask");
        QTest::addColumn<QList<QByteArray>>("wire");
        const QByteArray open = "open", close = "close";
        QTest::newRow("nothing changed") << false << false << false
                                         << QList<QByteArray>{open, close};
        QTest::newRow("mac") << true << false << false
                             << QList<QByteArray>{open, Command("3c", OldIpHex, OldMaskHex, NewMacHex), close};
        QTest::newRow("ip") << false << true << false
                            << QList<QByteArray>{open, Command("3a", NewIpHex, OldMaskHex, OldMacHex), close};
        QTest::newRow("mask") << false << false << true
                              << QList<QByteArray>{open, Command("3b", OldIpHex, NewMaskHex, OldMacHex), close};
        QTest::newRow("mac and ip")
            << true << true << false
            << QList<QByteArray>{open, Command("3c", OldIpHex, OldMaskHex, NewMacHex),
                                 Command("3a", NewIpHex, OldMaskHex, NewMacHex), close};
        QTest::newRow("mac and mask")
            << true << false << true
            << QList<QByteArray>{open, Command("3c", OldIpHex, OldMaskHex, NewMacHex),
                                 Command("3b", OldIpHex, NewMaskHex, NewMacHex), close};
        QTest::newRow("ip and mask")
            << false << true << true
            << QList<QByteArray>{open, Command("3a", NewIpHex, OldMaskHex, OldMacHex),
                                 Command("3b", NewIpHex, NewMaskHex, OldMacHex), close};
        QTest::newRow("all three")
            << true << true << true
            << QList<QByteArray>{open, Command("3c", OldIpHex, OldMaskHex, NewMacHex),
                                 Command("3a", NewIpHex, OldMaskHex, NewMacHex),
                                 Command("3b", NewIpHex, NewMaskHex, NewMacHex), close};
    }

    void setupSequence()
    {
        QFETCH(bool, mac);
        QFETCH(bool, ip);
        QFETCH(bool, mask);
        RecordingChannel channel;
        // Each turn returns its new value only when the row's column for it is true.
        SetupTurns turns{[&]() -> std::optional<MacBytes> { if (mac) return NewMac; return {}; },
                         [&]() -> std::optional<Ipv4Bytes> { if (ip) return NewIp; return {}; },
                         [&]() -> std::optional<Ipv4Bytes> { if (mask) return NewMask; return {}; }};
        SendSetupCommands(Shown, channel, turns);
        QTEST(channel.events, "wire");
    }

    void failingTurnStopsTheSequence()
    {
        RecordingChannel channel;
        // The IP turn throws; the exception must leave SendSetupCommands with no later command or
        // close sent.
        SetupTurns turns{[]() -> std::optional<MacBytes> { return NewMac; },
                         []() -> std::optional<Ipv4Bytes> { throw Failure("'' is not a valid integer value"); },
                         []() -> std::optional<Ipv4Bytes> { return NewMask; }};
        QVERIFY_THROWS_EXCEPTION(Failure, SendSetupCommands(Shown, channel, turns));
        // The MAC command went out; the mask command and the close did not.
        QCOMPARE(channel.events, (QList<QByteArray>{"open", Command("3c", OldIpHex, OldMaskHex, NewMacHex)}));
    }
};

// The tests need no widgets, so they run without a GUI application.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
