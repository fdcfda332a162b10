/*
 * Drives the discovery window TForm1 against two simulated segments. It checks that a request goes
 * out on each segment from port 4000, and that each reply becomes a grid row recording the
 * interface it came in by. It also checks that the count label changes once per event-loop turn,
 * which datagram sizes take a row, that refresh empties the list, that the list keeps growing
 * behind the serial window, and what happens when port 4000 is already held. The global
 * DeviceCount is read directly. Row 0 is the header, rows 1 to DeviceCount are modules, and one
 * empty row follows them. The simulators outlive each test, so request counts are always compared
 * against a count taken before.
 */
#include "ErrorBoxWatch.h"
#include "ModuleListModel.h"
#include "NetHarness.h"
#include "Protocol.h"
#include "StringGrid.h"
#include "Unit1.h"
#include "Unit4.h"

#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <net/if.h>

namespace {

// The hex of the request that RequestsIn counts. Its 8 digits plus 32 zeros make 40 digits, which
// is 20 bytes and matches the size checked later.
const QByteArray RequestHex = QByteArray("43213039") + QByteArray(32, '0');

// The four texts of a grid row.
QStringList RowTexts(int row)
{
    // Reads through the global Form1, not the test's form member.
    QStringList texts;
    for (int column = 0; column < 4; ++column)
        texts << Form1->StringGrid1->Cells(column, row);
    return texts;
}

QList<QStringList> ListedRows()
{
    QList<QStringList> rows;
    // Starts at 1 to skip the header row and stops before the trailing empty row.
    for (int row = 1; row <= DeviceCount; ++row)
        rows << RowTexts(row);
    return rows;
}

int RequestsIn(const harness::Simulator &simulator)
{
    int count = 0;
    // Only datagrams whose bytes equal the request exactly are counted, so replies and other test
    // traffic add nothing.
    for (const auto &datagram : simulator.Log())
        count += datagram.bytes.toHex() == RequestHex;
    return count;
}

} // namespace

// Two segments: seg1 (192.0.2.0/24) with two modules, and seg2 (198.51.100.0/24) with one
// module and the default route, so a request sent only by the default route would miss seg1.
class DiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        QVERIFY(harness::Run({"addr", "seg1", "192.0.2.11/24"}));
        QVERIFY(harness::Run(
            {"segment", "seg2", "198.51.100.1/24", "198.51.100.20/24", "--default-route"}));
        seg1 = std::make_unique<harness::Simulator>(
            "seg1", QStringList{"--module", "192.0.2.10/255.255.255.0/00-11-22-33-44-55/258",
                                "--module", "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/65535"});
        seg2 = std::make_unique<harness::Simulator>(
            "seg2", QStringList{"--module", "198.51.100.20/255.255.255.0/02-00-00-00-00-01/1"});
        QVERIFY(seg1->started());
        QVERIFY(seg2->started());
    }

    void cleanup() { form.reset(); }

    void startBroadcastsFromListenPortOnEverySegment()
    {
        // The logs keep every earlier test's traffic, so a new window must add exactly one request
        // on each segment.
        const int before1 = RequestsIn(*seg1), before2 = RequestsIn(*seg2);
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(RequestsIn(*seg1), before1 + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(RequestsIn(*seg2), before2 + 1, 5000);
        const auto request = seg1->Log().back();
        QCOMPARE(request.bytes.size(), 20);
        QCOMPARE(request.senderPort, quint16(4000));
        // The request leaves from the host's own seg1 address.
        QCOMPARE(request.senderAddress, QStringLiteral("192.0.2.1"));
        QCOMPARE(RowTexts(0),
                 (QStringList{"IP Address", "Subnet Mask", "MAC Address", "Device ID"}));
    }

    void repliesAreListed()
    {
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        const auto rows = ListedRows();
        QVERIFY(
            rows.contains(QStringList{"192.0.2.10", "255.255.255.0", "00-11-22-33-44-55", "258"}));
        QVERIFY(rows.contains(
            QStringList{"192.0.2.11", "255.255.255.0", "0A-1B-2C-3D-4E-5F", "65535"}));
        QVERIFY(rows.contains(
            QStringList{"198.51.100.20", "255.255.255.0", "02-00-00-00-00-01", "1"}));
        // Three modules plus the header plus the trailing empty row give five rows.
        QCOMPARE(form->StringGrid1->RowCount(), DeviceCount + 2);
        QCOMPARE(RowTexts(DeviceCount + 1), QStringList(4, QString()));
        // Each row knows the interface its reply came in by.
        for (int row = 1; row <= 3; ++row) {
            // This local seg1 hides the member of the same name. Rows from 192.0.2. came in
            // through seg1's host-side interface, and the rest through seg2's.
            const bool seg1 = RowTexts(row).first().startsWith(QLatin1String("192.0.2."));
            QCOMPARE(form->Modules->rowInterface(row),
                     if_nametoindex(seg1 ? "seg1-h" : "seg2-h"));
        }
        // The caption follows once the loop has had its turn.
        QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), QStringLiteral("3 Devices Detected"),
                                  5000);
        QVERIFY(form->BitBtn2->isEnabled());
        // The header row reads in the list's own font, as the rows below it do.
        const nerit::StringGridView *grid = form->StringGrid1->View();
        const QFont header = grid->horizontalHeader()->font();
        QCOMPARE(header.family(), grid->font().family());
        QCOMPARE(header.pixelSize(), grid->font().pixelSize());
    }

    // Replies handled in one turn of the event loop change the label once, to the count the
    // turn ended with: one accessible event for a screen reader, not one per reply.
    void countShownOncePerTurn()
    {
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), QStringLiteral("3 Devices Detected"),
                                  5000);
        nerit::DiscoveryReply module;
        module.IpAddress = {203, 0, 113, 5};
        const QByteArray reply = nerit::EncodeDiscoveryReply(module);
        // All 100 replies are handled with no return to the event loop in between, and each names
        // interface 7.
        for (int i = 0; i < 100; ++i)
            form->IdUDPServer1UDPRead(reply, 0, nerit::DevicePort, 7);
        // Worked example: 3 + 100 = 103 devices, and 103 + 2 = 105 rows. The last reply sits in
        // row 103.
        QCOMPARE(DeviceCount, 103);
        QCOMPARE(form->StringGrid1->RowCount(), 105);
        QCOMPARE(form->StringGrid1->Cells(0, 103), QStringLiteral("203.0.113.5"));
        QCOMPARE(form->Modules->rowInterface(103), 7u);
        // Nothing in between was written; the turn's end shows where it ended.
        QCOMPARE(form->Label1->text(), QStringLiteral("3 Devices Detected"));
        // Only once the loop runs does the label jump straight to the final count.
        QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), QStringLiteral("103 Devices Detected"),
                                  1000);
    }

    void everyDatagramIsCounted_data()
    {
        QTest::addColumn<QStringList>("send");
        QTest::addColumn<QStringList>("row");
        // Datagrams of the wrong length still take a row, but every text in that row stays empty.
        const QStringList empty(4, QString());
        QTest::newRow("19 bytes") << QStringList{"--length", "19"} << empty;
        QTest::newRow("21 bytes") << QStringList{"--length", "21"} << empty;
        QTest::newRow("1025 bytes, read only in part") << QStringList{"--length", "1025"} << empty;
        // Twenty zero bytes are read as a module whose fields are all zero.
        QTest::newRow("twenty zero bytes")
            << QStringList{"--hex", QString(40, '0')}
            << QStringList{"0.0.0.0", "0.0.0.0", "00-00-00-00-00-00", "0"};
        QTest::newRow("reply nobody asked for")
            << QStringList{"--reply", "203.0.113.9/255.255.0.0/AA-BB-CC-DD-EE-FF/4660"}
            << QStringList{"203.0.113.9", "255.255.0.0", "AA-BB-CC-DD-EE-FF", "4660"};
    }

    void everyDatagramIsCounted()
    {
        QFETCH(QStringList, send);
        QFETCH(QStringList, row);
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        QVERIFY(harness::Send("seg1", QStringList{"--to", "192.0.2.1:4000"} + send));
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 4, 5000);
        QCOMPARE(RowTexts(4), row);
        // Four modules plus the header and the empty row give six rows.
        QCOMPARE(form->StringGrid1->RowCount(), 6);
        QTRY_COMPARE_WITH_TIMEOUT(form->Label1->text(), QStringLiteral("4 Devices Detected"),
                                  5000);
        QVERIFY(form->BitBtn2->isEnabled());
    }

    void datagramsThatNeverReachTheList()
    {
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        // Zero-length and 8193-byte datagrams are sent, and neither one may add a row.
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--length", "0"}));
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--length", "8193"}));
        // A reply sent after them takes the next row: they took none.
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                       "192.0.2.77/255.255.255.0/00-00-00-00-00-77/77"}));
        QTRY_COMPARE_WITH_TIMEOUT(RowTexts(4).first(), QStringLiteral("192.0.2.77"), 5000);
        QCOMPARE(DeviceCount, 4);
    }

    void refreshEmptiesTheList()
    {
        form = std::make_unique<TForm1>();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        const int before = RequestsIn(*seg1);
        // Refresh runs to its end before the answers to its own request are read.
        form->BitBtn1->click();
        QCOMPARE(DeviceCount, 0);
        // With no modules, only the header and the empty row remain. Saving (BitBtn2) is disabled
        // until a module is listed again.
        QCOMPARE(form->StringGrid1->RowCount(), 2);
        QCOMPARE(RowTexts(1), QStringList(4, QString()));
        QCOMPARE(form->Label1->text(), QStringLiteral("0 Devices Detected"));
        QVERIFY(!form->BitBtn2->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(RequestsIn(*seg1), before + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        // The new request's three replies rebuild the list to five rows.
        QCOMPARE(form->StringGrid1->RowCount(), 5);
    }

    void listGrowsBehindTheSerialWindow()
    {
        form = std::make_unique<TForm1>();
        TForm4 form4(form.get());
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        int seenWhileOpen = -1;
        // This runs inside the serial window's own loop. The click below returns only after the
        // lambda closes form4, so seenWhileOpen shows what the list reached while that window was
        // open.
        QTimer::singleShot(0, [&] {
            QVERIFY(form4.isVisible());
            harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                   "192.0.2.99/255.255.255.0/00-00-00-00-00-99/99"});
            QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 4, 5000);
            seenWhileOpen = DeviceCount;
            form4.close();
        });
        form->CallRS232->click();
        QCOMPARE(seenWhileOpen, 4);
        QCOMPARE(RowTexts(4),
                 (QStringList{"192.0.2.99", "255.255.255.0", "00-00-00-00-00-99", "99"}));
    }

    void listenPortHeldByAnotherProgram()
    {
        // The holder keeps port 4000 busy for as long as it exists.
        auto holder = std::make_unique<harness::PortHolder>(4000);
        QVERIFY(holder->started());
        const int before = RequestsIn(*seg1);
        ErrorBoxWatch boxes;
        form = std::make_unique<TForm1>();
        const QString inUse =
            QStringLiteral("Could not bind socket. Address and port are already in use.");
        // Creating the window while the port is held shows a single error box and writes no
        // header.
        QCOMPARE(boxes.texts(), QStringList{inUse});
        QCOMPARE(RowTexts(0), QStringList(4, QString()));
        QCOMPARE(form->Label1->text(), QStringLiteral("0 Devices Detected"));

        form->BitBtn1->click();
        // Each refresh while the port is held shows the same error again.
        QCOMPARE(boxes.texts(), (QStringList{inUse, inUse}));

        holder->Release();
        form->BitBtn1->click();
        // After the release, refresh binds without a new box and sends its request.
        QCOMPARE(boxes.texts().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(RequestsIn(*seg1), before + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 3, 5000);
        // The header is written only at creation, so it stays empty for this run.
        QCOMPARE(RowTexts(0), QStringList(4, QString()));
    }

private:
    std::unique_ptr<harness::Simulator> seg1, seg2;
    std::unique_ptr<TForm1> form;
};

QTEST_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
