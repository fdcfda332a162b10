#include "Failure.h"
#include "Plan.h"
#include "Values.h"

#include <QTest>

using namespace nerit;

namespace {

// Records as "line:field|field", one a line, so a table row reads like the file.
QString Shown(const std::vector<CsvRecord> &records)
{
    QStringList lines;
    for (const CsvRecord &r : records)
        lines << QString::number(r.line) + ':' + r.fields.join('|');
    return lines.join('\n');
}

DiscoveryReply Answer(const QString &ip, const QString &mask, const QString &mac)
{
    return {ParseDotted(ip), ParseDotted(mask), ParseMac(mac), 1};
}

// The modules that answer the scan in the plan checks below.
const std::vector<DiscoveryReply> Answered{
    Answer("192.0.2.10", "255.255.255.0", "02-00-00-00-00-01"),
    Answer("192.0.2.11", "255.255.255.0", "02-00-00-00-00-02"),
    Answer("192.0.2.12", "255.255.255.0", "02-00-00-00-00-03"),
    // Two modules at one address, and one MAC address with two settings.
    Answer("192.0.2.40", "255.255.255.0", "02-00-00-00-00-04"),
    Answer("192.0.2.40", "255.255.255.0", "02-00-00-00-00-05"),
    Answer("192.0.2.60", "255.255.255.0", "02-00-00-00-00-06"),
    Answer("192.0.2.61", "255.255.255.0", "02-00-00-00-00-06"),
};

} // namespace

class PlanTest : public QObject {
    Q_OBJECT
private slots:
    void readCsv_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("records");
        QTest::newRow("lines") << QByteArray("mac,ip\na,b\n") << "1:mac|ip\n2:a|b";
        QTest::newRow("crlf, no line break at the end")
            << QByteArray("mac,ip\r\na,b\r\nc,d") << "1:mac|ip\n2:a|b\n3:c|d";
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFmac\nx\n") << "1:mac\n2:x";
        QTest::newRow("blank lines keep the count")
            << QByteArray("mac\n\n\r\nx\n\n") << "1:mac\n4:x";
        QTest::newRow("empty fields") << QByteArray("a,,b\n,\n") << "1:a||b\n2:|";
        QTest::newRow("quoted comma and quote")
            << QByteArray("a,\"b,\"\"c\"\"\"\n") << "1:a|b,\"c\"";
        QTest::newRow("quoted line break moves the next line on")
            << QByteArray("a,\"x\ny\"\nb\n") << "1:a|x\ny\n3:b";
        QTest::newRow("quoted empty field is a record") << QByteArray("\"\"\n") << "1:";
        QTest::newRow("lone carriage return stays in the field")
            << QByteArray("a\rb\n") << "1:a\rb";
        QTest::newRow("quote never closed")
            << QByteArray("mac\nx\n\"y\n\n")
            << "error: line 3: a quote opens a field that is never closed";
        QTest::newRow("text after a closing quote")
            << QByteArray("mac\n\"x\"y\n")
            << "error: line 2: text follows the closing quote "
               "of a field";
    }
    void readCsv()
    {
        QFETCH(QByteArray, bytes);
        QString shown;
        try {
            shown = Shown(ReadCsv(bytes));
        } catch (const Failure &failure) {
            shown = "error: " + failure.message();
        }
        QTEST(shown, "records");
    }

    void readPlanTakesEveryColumnInAnyOrder()
    {
        const Plan plan = ReadPlan("New_MAC , mask,mac,ip\n"
                                   ",255.255.0.0,02-00-00-00-00-01,\n"
                                   "0a:1b:2c:3d:4e:5f,, 02:00:00:00:00:02 ,192.0.2.20\n");
        QCOMPARE(plan.problems, QStringList{});
        const std::vector<PlanRow> rows{
            {2, ParseMac("02-00-00-00-00-01"), std::nullopt, ParseDotted("255.255.0.0"),
             std::nullopt},
            {3, ParseMac("02-00-00-00-00-02"), ParseDotted("192.0.2.20"), std::nullopt,
             ParseMac("0A-1B-2C-3D-4E-5F")},
        };
        QVERIFY(plan.rows == rows);
    }

    void readPlanListsEveryProblem_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF\r\n")
                               << QStringList{"line 1: the plan is empty: it needs a header "
                                              "naming its columns, mac, ip, mask and new_mac"};
        QTest::newRow("header")
            << QByteArray("ip,ip,gateway\n")
            << QStringList{"line 1: column 'ip' is named twice",
                           "line 1: unknown column 'gateway': the columns are mac, ip, mask "
                           "and new_mac",
                           "line 1: no 'mac' column, which names the module of each row"};
        QTest::newRow("rows")
            << QByteArray("mac,ip,mask\n"
                          "02-00-00-00-00-01,192.0.2.256,255.255.255.0\n"
                          "\n"
                          "02-00-00-00-00-02,192.0.2.20\n"
                          ",192.0.2.21,\n"
                          "02-00-00-00-00-0G,192.0.2.22,255.255.255.O\n")
            << QStringList{"line 2: ip: '192.0.2.256' is not an IPv4 address: four numbers 0 "
                           "to 255 joined by \".\"",
                           "line 4: 2 field(s) where the header has 3",
                           "line 5: mac is empty: it names the module",
                           "line 6: mac: '02-00-00-00-00-0G' is not a MAC address: six pairs "
                           "of hexadecimal digits joined by \"-\" or \":\"",
                           "line 6: mask: '255.255.255.O' is not an IPv4 address: four "
                           "numbers 0 to 255 joined by \".\""};
        QTest::newRow("quote") << QByteArray("mac\n\"02-00-00-00-00-01\n")
                               << QStringList{"line 2: a quote opens a field that is never "
                                              "closed"};
    }
    void readPlanListsEveryProblem()
    {
        QFETCH(QByteArray, csv);
        QTEST(ReadPlan(csv).problems, "problems");
    }

    void checkPlanBeforeSending_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("sound plan") << QByteArray("mac,ip,mask,new_mac\n"
                                                  "02-00-00-00-00-01,192.0.2.20,,\n"
                                                  "02-00-00-00-00-02,,255.255.0.0,\n"
                                                  "02-00-00-00-00-03,,,0A-00-00-00-00-03\n")
                                    << QStringList{};
        QTest::newRow("two modules swap addresses")
            << QByteArray("mac,ip\n02-00-00-00-00-01,192.0.2.11\n02-00-00-00-00-02,192.0.2.10\n")
            << QStringList{};
        QTest::newRow("a MAC change already taken is found by the new MAC")
            << QByteArray("mac,new_mac\n02-00-00-00-00-09,02-00-00-00-00-03\n") << QStringList{};
        QTest::newRow("unsafe values, judged under the module's mask")
            << QByteArray("mac,ip,mask,new_mac\n"
                          "02-00-00-00-00-01,192.0.2.255,,\n"
                          "02-00-00-00-00-02,192.0.2.0,255.255.0.0,FF-FF-FF-FF-FF-FF\n"
                          "02-00-00-00-00-03,0.0.0.0,255.0.255.0,01-00-00-00-00-00\n")
            << QStringList{"line 2: ip 192.0.2.255: it is the broadcast address of its subnet "
                           "192.0.2.0/24",
                           "line 3: new_mac FF-FF-FF-FF-FF-FF: it is the broadcast address",
                           "line 4: ip 0.0.0.0: it is the unspecified address",
                           "line 4: mask 255.0.255.0: its ones are not contiguous",
                           "line 4: new_mac 01-00-00-00-00-00: it is a multicast address (its "
                           "first byte is odd)"};
        QTest::newRow("modules that are not there or not one")
            << QByteArray("mac,ip\n"
                          "02-00-00-00-00-99,192.0.2.30\n"
                          "02-00-00-00-00-06,192.0.2.31\n"
                          "02-00-00-00-00-01,192.0.2.32\n"
                          "02-00-00-00-00-01,192.0.2.33\n")
            << QStringList{"line 2: no module with MAC address 02-00-00-00-00-99 answered the "
                           "scan",
                           "line 3: MAC address 02-00-00-00-00-06 answered with 2 different "
                           "settings, so it does not name one module",
                           "line 5: module 02-00-00-00-00-01 is listed already on line 4"};
        // Line 2 takes the address that line 4 moves away from: no clash in the end, but
        // line 4's MAC change, addressed by that address, would reach both on the way.
        QTest::newRow("two modules would end with one address")
            << QByteArray("mac,ip,new_mac\n"
                          "02-00-00-00-00-01,192.0.2.12,\n"
                          "02-00-00-00-00-02,192.0.2.50,0A-00-00-00-00-01\n"
                          "02-00-00-00-00-03,192.0.2.50,0A-00-00-00-00-01\n")
            << QStringList{"line 3: ip 192.0.2.50 would also be the address of module "
                           "02-00-00-00-00-03 (line 4)",
                           "line 3: new_mac 0A-00-00-00-00-01 would also be the MAC address of "
                           "module 02-00-00-00-00-03 (line 4)",
                           "line 4: ip 192.0.2.50 would also be the address of module "
                           "02-00-00-00-00-02 (line 3)",
                           "line 4: new_mac 0A-00-00-00-00-01 would also be the MAC address of "
                           "module 02-00-00-00-00-02 (line 3)",
                           "line 4: new_mac: module 02-00-00-00-00-01 (line 2) takes the IP "
                           "address and mask 192.0.2.12 255.255.255.0 first and would take the "
                           "MAC change too; list this row before line 2"};
        QTest::newRow("an address a module outside the plan keeps")
            << QByteArray("mac,ip,new_mac\n02-00-00-00-00-01,192.0.2.61,02-00-00-00-00-05\n")
            << QStringList{"line 2: ip 192.0.2.61 would also be the address of module "
                           "02-00-00-00-00-06, which is not in the plan",
                           "line 2: new_mac 02-00-00-00-00-05 would also be the MAC address of "
                           "module 02-00-00-00-00-05, which is not in the plan"};
        QTest::newRow("a MAC change that two modules at one address would take")
            << QByteArray("mac,new_mac\n02-00-00-00-00-04,0A-00-00-00-00-04\n")
            << QStringList{"line 2: new_mac: module 02-00-00-00-00-05 answers with the same IP "
                           "address and mask, 192.0.2.40 255.255.255.0, and would take the MAC "
                           "change too"};
        // Line 2 moves module 01 to where module 02 is; module 02 then leaves by MAC change
        // first, which goes by IP address and mask. Listed the other way round, it is safe.
        QTest::newRow("a MAC change that a module moved there first would take")
            << QByteArray("mac,ip,new_mac\n"
                          "02-00-00-00-00-01,192.0.2.11,\n"
                          "02-00-00-00-00-02,192.0.2.50,0A-00-00-00-00-02\n")
            << QStringList{"line 3: new_mac: module 02-00-00-00-00-01 (line 2) takes the IP "
                           "address and mask 192.0.2.11 255.255.255.0 first and would take the "
                           "MAC change too; list this row before line 2"};
        QTest::newRow("the same two rows in the safe order")
            << QByteArray("mac,ip,new_mac\n"
                          "02-00-00-00-00-02,192.0.2.50,0A-00-00-00-00-02\n"
                          "02-00-00-00-00-01,192.0.2.11,\n")
            << QStringList{};
    }
    void checkPlanBeforeSending()
    {
        QFETCH(QByteArray, csv);
        const Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        QTEST(CheckPlan(plan.rows, Answered), "problems");
    }
};

QTEST_GUILESS_MAIN(PlanTest)
#include "tst_plan.moc"
