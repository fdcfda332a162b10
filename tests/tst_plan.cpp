/*
 * Drives the plan-reading and plan-checking functions through Qt Test data tables. Raw bytes go
 * through ReadJournal, ReadCsv or ReadPlan. The parsed rows then meet ChooseByIp, ModuleOf,
 * ElsewhereThanPlanned or CheckPlan against the fixed scan replies in Answered. Each outcome is
 * flattened into one string or list and compared with the table's expected column, so a mismatch
 * prints as readable text. The helpers in the anonymous namespace build rows and replies and
 * render plans and records. Each slot ending in _data fills the table that the slot of the same
 * name without that suffix fetches from.
 */
#include "Failure.h"
#include "Journal.h"
#include "PlanChecks.h"
#include "Values.h"

#include <QTest>

using namespace nerit;

namespace {

// Records as "line:field|field", one a line, so a table row reads like the file.
PlanRow Row(int line, const QString &mac, std::optional<Ipv4Bytes> ip,
            std::optional<Ipv4Bytes> mask, std::optional<MacBytes> newMac,
            std::optional<std::uint16_t> deviceId)
{
    // The MAC comes as text so that expected rows read like the CSV, while the other values come
    // already parsed; fields not set here (byIp, currentIp, currentMask, carried) keep whatever a
    // default PlanRow holds.
    PlanRow row;
    row.line = line;
    row.mac = ParseMac(mac);
    row.ip = ip;
    row.mask = mask;
    row.newMac = newMac;
    row.deviceId = deviceId;
    return row;
}

QString Optional(const std::optional<Ipv4Bytes> &value)
{
    return value ? FormatDotted(*value) : QStringLiteral("-");
}

// A plan's rows as "line mac|at ip/mask -> ip/mask mac id [carried]", one a line, or its
// problems.
QString Shown(const Plan &plan)
{
    // Problems take precedence, and no rows are shown once there is any; each problem sits on its
    // own line after "error: ", so one expected string column covers both outcomes.
    if (!plan.problems.isEmpty())
        return "error: " + plan.problems.join('\n');
    QStringList lines;
    for (const PlanRow &r : plan.rows)
        lines << QString::number(r.line) + ' ' +
                     (r.byIp ? QStringLiteral("by ip") : FormatMac(*r.mac)) + " at " +
                     Optional(r.currentIp) + '/' + Optional(r.currentMask) + " -> " +
                     Optional(r.ip) + '/' + Optional(r.mask) + ' ' +
                     (r.newMac ? FormatMac(*r.newMac) : QStringLiteral("-")) + ' ' +
                     (r.deviceId ? QString::number(*r.deviceId) : QStringLiteral("-")) +
                     (r.carried.isEmpty() ? QString() : " [" + r.carried.join('|') + ']');
    // Lines are joined with no trailing newline, matching the expected literals.
    return lines.join('\n');
}

// A record of one empty field shows as "1:", and a field that holds a line break prints across two
// lines, as in "1:a|x\ny".
QString Shown(const std::vector<CsvRecord> &records)
{
    QStringList lines;
    for (const CsvRecord &r : records)
        lines << QString::number(r.line) + ':' + r.fields.join('|');
    return lines.join('\n');
}

// The fields are given in the order IP address, mask, MAC address, device ID. The default device
// ID of 1 is why checks below expect "answers with device ID 1" and why a row giving device ID 1
// matches every reply in Answered.
DiscoveryReply Answer(const QString &ip, const QString &mask, const QString &mac,
                      std::uint16_t deviceId = 1)
{
    return {ParseDotted(ip), ParseDotted(mask), ParseMac(mac), deviceId};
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

// Test slots hold no state between them, and each builds its own plan from bytes.
class PlanTest : public QObject {
    Q_OBJECT
private slots:
    // The journal read back: its "verified" entries, and nothing from a line that is not
    // whole, such as the last one of a run that died while writing it.
    void readJournal_data()
    {
        // Raw journal file contents go in; the expected readable entries come out.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        // One whole verified entry without its line break, so each row can decide how, or whether,
        // the line ends; the fields are separated by two spaces.
        const QByteArray verified = "2026-12-15T01:02:03.456Z  verified  line 2  "
                                    "02-00-00-00-00-01  answers 192.0.2.30 255.255.255.0 "
                                    "0A-00-00-00-00-01";
        // The expected form of the entry: line, MAC sent under, new address, new mask, new MAC and
        // time with milliseconds, which is the same order the loop in readJournal builds.
        const QString entry = "2 02-00-00-00-00-01 192.0.2.30 255.255.255.0 0A-00-00-00-00-01 "
                              "2026-12-15T01:02:03.456Z";
        // Of the start, sent, verified and end entries of a run, only the verified one reads back.
        QTest::newRow("a run") << "2026-12-15T01:02:03.000Z  start  apply p.csv, 1 row(s)\n"
                                  "2026-12-15T01:02:03.100Z  sent  line 2  02-00-00-00-00-01  "
                                  "change MAC  seg1-h  43 21\n" +
                                      verified + "\n2026-12-15T01:02:04.000Z  end  1 changed\n"
                               << QStringList{entry};
        // The carriage return before the line break is taken as part of the line end, so the same
        // entry reads back.
        QTest::newRow("CRLF, as an editor may save it")
            << verified + "\r\n" << QStringList{entry};
        // The last five bytes are dropped and there is no line break, so nothing reads back.
        QTest::newRow("its last line cut short") << verified.chopped(5) << QStringList{};
        // Even the full text gives nothing without its line break, because a line counts only once
        // it ends.
        QTest::newRow("its last line without its end") << verified << QStringList{};
        // The first 60 bytes end in a line break but are not a whole entry; that broken line is
        // skipped, and the whole entry after it still reads back.
        QTest::newRow("a line cut short before a whole one")
            << verified.left(60) + "\n" + verified + "\n" << QStringList{entry};
        // The copy is needed because QByteArray::replace changes the array in place and verified
        // is const.
        QTest::newRow("a MAC address that does not read")
            << QByteArray(verified).replace("02-00-00-00-00-01", "02-00-00-00-00-0G") + "\n"
            << QStringList{};
        // mid(26) drops the 24-character timestamp and the two spaces after it.
        QTest::newRow("no time") << verified.mid(26) + "\n" << QStringList{};
        // One value past the new MAC is enough to reject the line.
        QTest::newRow("a fourth value") << verified + " 7\n" << QStringList{};
        // The length of 6 is passed so that the embedded zero bytes are kept rather than ending
        // the array at the first one.
        QTest::newRow("not text") << QByteArray("\xff\xfe\0\n\0\n", 6) << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void readJournal()
    {
        QFETCH(QByteArray, bytes);
        QStringList read;
        // Each entry is rendered in the same field order as the expected strings in the table.
        for (const CarriedOut &e : ReadJournal(bytes))
            read << QString::number(e.line) + ' ' + FormatMac(e.mac) + ' ' +
                        FormatDotted(e.values.IpAddress) + ' ' + FormatDotted(e.values.IpMask) +
                        ' ' + FormatMac(e.values.MacAddress) + ' ' +
                        e.when.toString(Qt::ISODateWithMs);
        QTEST(read, "entries");
        // What the journal writes reads back as it was.
        const AddressFields values{ParseDotted("192.0.2.30"), ParseDotted("255.255.255.0"),
                                   ParseMac("0A-00-00-00-00-01")};
        // VerifiedEntry gives only the text after the timestamp, so the test adds a timestamp, two
        // spaces and a line break, without which ReadJournal would read nothing.
        const auto written = ReadJournal(
            "2026-12-15T01:02:03.456Z  " +
            VerifiedEntry(2, ParseMac("02-00-00-00-00-01"), values).toUtf8() + '\n');
        // Exactly one entry is expected, and its values must then match what was written, field by
        // field.
        QCOMPARE(written.size(), std::size_t(1));
        QCOMPARE(written.front().values, values);
        QCOMPARE(written.front().mac, ParseMac("02-00-00-00-00-01"));
    }

    void readCsv_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("records");
        // Record numbers count physical lines from 1.
        QTest::newRow("lines") << QByteArray("mac,ip\na,b\n") << "1:mac|ip\n2:a|b";
        // Unlike the journal, a last line without a line break is still read.
        QTest::newRow("crlf, no line break at the end")
            << QByteArray("mac,ip\r\na,b\r\nc,d") << "1:mac|ip\n2:a|b\n3:c|d";
        // The UTF-8 byte order mark is dropped, so the first field reads "mac" and not three extra
        // bytes plus "mac".
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBFmac\nx\n") << "1:mac\n2:x";
        QTest::newRow("blank lines keep the count")
            << QByteArray("mac\n\n\r\nx\n\n") << "1:mac\n4:x";
        // Empty fields are kept as empty strings, both in the middle and at the start.
        QTest::newRow("empty fields") << QByteArray("a,,b\n,c\n") << "1:a||b\n2:|c";
        // Inside quotes a doubled quote is one quote and a comma is text, so "b,""c""" reads as
        // b,"c".
        QTest::newRow("quoted comma and quote")
            << QByteArray("a,\"b,\"\"c\"\"\"\n") << "1:a|b,\"c\"";
        QTest::newRow("quoted line break moves the next line on")
            << QByteArray("a,\"x\ny\"\nb\n") << "1:a|x\ny\n3:b";
        // A quoted empty field makes a record of one empty field, rather than a blank line that is
        // skipped.
        QTest::newRow("quoted empty field is a record") << QByteArray("\"\"\n") << "1:";
        QTest::newRow("rows of only separators or spaces are blank")
            << QByteArray("mac,ip\n,\n   \n , \t,\na,b\n,,,\r\n") << "1:mac|ip\n5:a|b";
        // Quotes make the row count as content, even though both of its fields are empty.
        QTest::newRow("a quoted empty field is not blank") << QByteArray(",\"\"\n") << "1:|";
        // Only a carriage return followed by a line break ends a line; a lone one stays inside the
        // field.
        QTest::newRow("lone carriage return stays in the field")
            << QByteArray("a\rb\n") << "1:a\rb";
        QTest::newRow("quote never closed")
            << QByteArray("mac\nx\n\"y\n\n")
            << "error: line 3: a quote opens a field that is never closed";
        // After a closing quote only a separator or the line end may follow.
        QTest::newRow("text after a closing quote")
            << QByteArray("mac\n\"x\"y\n")
            << "error: line 2: text follows the closing quote "
               "of a field";
    }
    // ReadCsv throws Failure on input it cannot read, and the message is folded into the same
    // string column that holds records.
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

    // The test checks that column names are matched regardless of case and surrounding spaces
    // ("New_MAC", " mask"), and that MACs are read with colons, in lowercase and with spaces
    // around them. The trailing rows of separators give no rows and no problems. A device ID of
    // 65535 is accepted, while 65536 is rejected further down.
    void readPlanTakesEveryColumnInAnyOrder()
    {
        // A spreadsheet leaves rows of separators at the end.
        const Plan plan = ReadPlan("New_MAC , mask,mac,ip,device_id\n"
                                   ",255.255.0.0,02-00-00-00-00-01,,\n"
                                   "0a:1b:2c:3d:4e:5f,, 02:00:00:00:00:02 ,192.0.2.20, 65535\n"
                                   ",,,,\n,,,,\n");
        // Checked first, so a failure shows the problems rather than only an unequal row list.
        QCOMPARE(plan.problems, QStringList{});
        const std::vector<PlanRow> rows{
            Row(2, "02-00-00-00-00-01", {}, ParseDotted("255.255.0.0"), {}, {}),
            Row(3, "02-00-00-00-00-02", ParseDotted("192.0.2.20"), {},
                ParseMac("0A-1B-2C-3D-4E-5F"), 65535),
        };
        // Row 2 holds only a mask and row 3 an address, a new MAC and an ID, each at its own line
        // number.
        QVERIFY(plan.rows == rows);
    }

    void readPlanInTheShapesUsersWrite_data()
    {
        // Each row gives the plan's bytes, the rendered rows or error, and the notes ReadPlan
        // leaves for columns it does not use.
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QStringList>("notes");
        // Because new_ip and new_mask are present, ip and mask are read as current values. Row 3
        // has no mac, so it is named by ip, and its new_mask of 16 is a prefix length that becomes
        // 255.255.0.0. Only location draws a note and is carried, while interfaces and conflict do
        // neither.
        QTest::newRow("discover's CSV with new values and a technician's columns")
            << QByteArray("ip,mask,mac,device_id,interfaces,conflict,new_ip,location,new_mask\n"
                          "192.0.2.10,255.255.255.0,00-11-22-33-44-55,258,seg1-h,false,"
                          "192.0.2.50,hall 3,\n"
                          "192.0.2.11,255.255.255.0,,7,\"seg1-h,seg2-h\",true,,,16\n")
            << "2 00-11-22-33-44-55 at 192.0.2.10/255.255.255.0 -> 192.0.2.50/- - 258 [hall 3]\n"
               "3 by ip at 192.0.2.11/255.255.255.0 -> -/255.255.0.0 - 7 []"
            << QStringList{"line 1: column(s) 'location' carried into the report and "
                           "otherwise ignored"};
        QTest::newRow("semicolons, as spreadsheets write in many locales")
            << QByteArray("\xEF\xBB\xBFmac;new_ip;Note\r\n"
                          "001122334455;192.0.2.51/24;\"a; b\"\r\n")
            << "2 00-11-22-33-44-55 at -/- -> 192.0.2.51/255.255.255.0 - - [a; b]"
            << QStringList{"line 1: column(s) 'Note' carried into the report and otherwise "
                           "ignored"};
        // The separator is judged from the header outside quotes, so the semicolon inside the
        // quoted name does not count against the comma.
        QTest::newRow("a quoted column name holds the other separator")
            << QByteArray("mac,new_ip,\"room; floor\"\n001122334455,192.0.2.52,\"3; 1\"\n")
            << "2 00-11-22-33-44-55 at -/- -> 192.0.2.52/- - - [3; 1]"
            << QStringList{"line 1: column(s) 'room; floor' carried into the report and "
                           "otherwise ignored"};
        // A quote that does not start a field is plain text, so here the ';' is unquoted and the
        // header holds both separators.
        QTest::newRow("a quote inside a column name opens no quoted text")
            << QByteArray("mac,new_ip,a\"b;c\"\n") << "error: line 1: the header holds both ',' "
                                                       "and ';', so the separator cannot be "
                                                       "told; separate the columns by one of them"
            << QStringList{};
        QTest::newRow("a short plan: ip and mask are the new values")
            << QByteArray("mac,ip,mask\n02-00-00-00-00-01,192.0.2.20,/30\n"
                          "02-00-00-00-00-02,192.0.2.21/24,\n")
            << "2 02-00-00-00-00-01 at -/- -> 192.0.2.20/255.255.255.252 - -\n"
               "3 02-00-00-00-00-02 at -/- -> 192.0.2.21/255.255.255.0 - -"
            << QStringList{};
        // Both separators appear unquoted in the header, so neither can be chosen.
        QTest::newRow("separator that cannot be told")
            << QByteArray("mac;new_ip,ip\n") << "error: line 1: the header holds both ',' and "
                                                "';', so the separator cannot be told; separate "
                                                "the columns by one of them"
            << QStringList{};
        // Tabs get a message of their own, rather than the header being read as one column.
        QTest::newRow("tabs") << QByteArray("mac\tnew_ip\n")
                              << "error: line 1: the header is separated by tabs; separate the "
                                 "columns by ',' or ';'"
                              << QStringList{};
        QTest::newRow("address and mask disagree")
            << QByteArray("mac,new_ip,new_mask\n02-00-00-00-00-01,192.0.2.20/24,255.255.0.0\n")
            << "error: line 2: new_ip 192.0.2.20/24 gives mask 255.255.255.0 but new_mask "
               "gives 255.255.0.0"
            << QStringList{};
        QTest::newRow("neither mac nor ip names the module")
            << QByteArray("mac,ip,new_ip\n,,192.0.2.20\n")
            << "error: line 2: mac and ip are empty: one of them names the module"
            << QStringList{};
        // new_ip alone is not enough: naming a module by ip needs an ip column beside new_ip or
        // new_mask.
        QTest::newRow("no column names the module")
            << QByteArray("new_ip\n192.0.2.20\n")
            << "error: line 1: no 'mac' column, which names the module of each row (or 'ip' "
               "beside 'new_ip' or 'new_mask', to name it by its current IP address)"
            << QStringList{};
    }
    void readPlanInTheShapesUsersWrite()
    {
        QFETCH(QByteArray, csv);
        // Shown prints only problems when there are any, so rows with an error expect no notes.
        const Plan plan = ReadPlan(csv);
        QTEST(Shown(plan), "rows");
        QTEST(plan.notes, "notes");
    }

    void chooseByIp_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("chosen");
        // With new_ip present, ip is the current address, so every row names its module by IP and
        // has no mac.
        const QByteArray header = "ip,new_ip,device_id\n";
        // Only 02-00-00-00-00-02 answers at 192.0.2.11.
        QTest::newRow("one module at the address") << header + "192.0.2.11,192.0.2.30,\n"
                                                   << "02-00-00-00-00-02";
        QTest::newRow("two modules at the address")
            << header + "192.0.2.40,192.0.2.30,\n"
            << "line 2: IP address 192.0.2.40 is answered by 2 modules (02-00-00-00-00-04, "
               "02-00-00-00-00-05), so it does not name one; give the mac";
        // Both replies carry the default device ID 1, so the ID does not tell them apart.
        QTest::newRow("both with the row's device ID")
            << header + "192.0.2.40,192.0.2.30,1\n" << "line 2: IP address 192.0.2.40 is "
                                                      "answered by 2 modules (02-00-00-00-00-04, "
                                                      "02-00-00-00-00-05), so it does not name "
                                                      "one; give the mac";
        QTest::newRow("nobody at the address") << header + "192.0.2.99,192.0.2.30,\n"
                                               << "line 2: no module with IP address "
                                                  "192.0.2.99 answered the scan";
        // A reply whose device ID differs from the row's is not counted, so the address reads as
        // answered by nobody.
        QTest::newRow("another device ID at the address")
            << header + "192.0.2.11,192.0.2.30,9\n"
            << "line 2: no module with IP address 192.0.2.11 answered the scan";
        // A plan run before: the module left the address for the row's new values, and
        // only the device ID says it is the row's module.
        QTest::newRow("nobody at the address, the new values with the row's device ID")
            << header + "192.0.2.99,192.0.2.11,1\n"
            << "02-00-00-00-00-02";
        // Without a device ID, a module at the row's new values is not taken to be the row's
        // module.
        QTest::newRow("nobody at the address, the new values without a device ID")
            << header + "192.0.2.99,192.0.2.11,\n"
            << "line 2: no module with IP address 192.0.2.99 answered the scan";
        QTest::newRow("nobody at the address, the new values with another device ID")
            << header + "192.0.2.99,192.0.2.11,9\n"
            << "line 2: no module with IP address 192.0.2.99 answered the scan";
        QTest::newRow("nobody at the address, two modules with the new values")
            << header + "192.0.2.99,192.0.2.40,1\n"
            << "line 2: no module with IP address 192.0.2.99 answered the scan";
        QTest::newRow("a MAC address given is not replaced")
            << QByteArray("mac,ip,new_ip\n02-00-00-00-00-03,192.0.2.11,192.0.2.30\n")
            << "02-00-00-00-00-03";
    }
    void chooseByIp()
    {
        QFETCH(QByteArray, csv);
        // ChooseByIp writes the chosen MAC into the rows, so the plan must not be const.
        Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        // WordPlanProblems turns ChooseByIp's result into message text, and an empty result means
        // the row got its MAC.
        const QStringList problems = WordPlanProblems(ChooseByIp(plan.rows, Answered));
        // A row its address names no module for keeps no MAC address.
        QCOMPARE(plan.rows.front().mac.has_value(), problems.isEmpty());
        // When a MAC was chosen it is rendered; otherwise the joined messages are compared against
        // the same column.
        QTEST(problems.isEmpty() ? FormatMac(*plan.rows.front().mac) : problems.join('\n'),
              "chosen");
    }

    // Nobody answers at the row's address and the row gives no device ID: the plan's
    // journal shows which module took the row's values, when that module answers with them.
    void chooseByIpWithTheJournal_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("chosen");
        const QByteArray at = "2026-12-15T01:02:03.456Z  verified  line 2  ";
        const QString nobody = "line 2: no module with IP address 192.0.2.99 answered the scan";
        // The journal records that 02 was sent .11 /24 with MAC 02, and the scan has 02 answering
        // with exactly those values, so 02 is chosen.
        QTest::newRow("the journal shows the module that answers given the row's values")
            << QByteArray("ip,new_ip\n192.0.2.99,192.0.2.11\n")
            << at + "02-00-00-00-00-02  answers 192.0.2.11 255.255.255.0 02-00-00-00-00-02\n"
            << "02-00-00-00-00-02";
        // The entry was sent under 09, which changed its MAC to 02; the row takes 09, the MAC in
        // the journal entry, and not the MAC that answers now.
        QTest::newRow("a MAC change: named by the MAC address it was sent under")
            << QByteArray("ip,new_ip,new_mac\n192.0.2.99,192.0.2.11,02-00-00-00-00-02\n")
            << at + "02-00-00-00-00-09  answers 192.0.2.11 255.255.255.0 02-00-00-00-00-02\n"
            << "02-00-00-00-00-09";
        QTest::newRow("no journal") << QByteArray("ip,new_ip\n192.0.2.99,192.0.2.11\n")
                                    << QByteArray() << nobody;
        // The journal says /16, but the module answers with /24, so the entry does not match.
        QTest::newRow("the journal's values are not what the module answers with")
            << QByteArray("ip,new_ip\n192.0.2.99,192.0.2.11\n")
            << at + "02-00-00-00-00-02  answers 192.0.2.11 255.255.0.0 02-00-00-00-00-02\n"
            << nobody;
        // The row's new_ip is .30, while the entry's address is .11, so the entry is not this
        // row's.
        QTest::newRow("the journal's values are not what the row gives")
            << QByteArray("ip,new_ip\n192.0.2.99,192.0.2.30\n")
            << at + "02-00-00-00-00-02  answers 192.0.2.11 255.255.255.0 02-00-00-00-00-02\n"
            << nobody;
        // The module answers with device ID 1, not the 9 the row gives.
        QTest::newRow("the module answers with another device ID than the row gives")
            << QByteArray("ip,new_ip,device_id\n192.0.2.99,192.0.2.11,9\n")
            << at + "02-00-00-00-00-02  answers 192.0.2.11 255.255.255.0 02-00-00-00-00-02\n"
            << nobody;
        QTest::newRow("two modules answer with the journal's values")
            << QByteArray("ip,new_ip\n192.0.2.99,192.0.2.60\n")
            << at + "02-00-00-00-00-06  answers 192.0.2.60 255.255.255.0 02-00-00-00-00-06\n"
            << nobody;
    }
    void chooseByIpWithTheJournal()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QByteArray, journal);
        Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        // A copy is made so the shared Answered table stays as the other tests expect it.
        std::vector<DiscoveryReply> answered = Answered;
        answered.push_back(Answer("192.0.2.60", "255.255.255.0", "02-00-00-00-00-06", 6));
        // The journal's entries become a third argument that ChooseByIp can fall back on when the
        // address itself names nobody.
        const auto problems = ChooseByIp(plan.rows, answered, ReadJournal(journal));
        QCOMPARE(plan.rows.front().mac.has_value(), problems.empty());
        QTEST(problems.empty() ? FormatMac(*plan.rows.front().mac)
                               : WordPlanProblems(problems).join('\n'),
              "chosen");
    }

    void readPlanListsEveryProblem_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF\r\n")
                               << QStringList{"line 1: the plan is empty: it needs a header "
                                              "naming its columns, mac, ip, mask, new_ip, new_mask, "
                                              "new_mac and device_id"};
        // Every header problem is listed, the duplicate name and the missing mac alike; gateway,
        // an unused column, is not a problem here.
        QTest::newRow("header")
            << QByteArray("ip,ip,gateway\n")
            << QStringList{"line 1: column 'ip' is named twice",
                           "line 1: no 'mac' column, which names the module of each row (or "
                           "'ip' beside 'new_ip' or 'new_mask', to name it by its current IP "
                           "address)"};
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
                           "line 6: mask: '255.255.255.O' is not a subnet mask: four numbers "
                           "0 to 255 joined by \".\", or a prefix length 0 to 32 such as 24 "
                           "or /24"};
        // Device IDs are plain decimal 0 to 65535, so 65536, a minus sign and a hex prefix are all
        // rejected.
        QTest::newRow("device IDs")
            << QByteArray("mac,device_id\n"
                          "02-00-00-00-00-01,65536\n"
                          "02-00-00-00-00-02,-1\n"
                          "02-00-00-00-00-03,0x10\n")
            << QStringList{"line 2: device_id: '65536' is not a device ID: a whole number 0 to "
                           "65535",
                           "line 3: device_id: '-1' is not a device ID: a whole number 0 to 65535",
                           "line 4: device_id: '0x10' is not a device ID: a whole number 0 to "
                           "65535"};
        // An unclosed quote becomes a plan problem with its line number, rather than a thrown
        // Failure.
        QTest::newRow("quote") << QByteArray("mac\n\"02-00-00-00-00-01\n")
                               << QStringList{"line 2: a quote opens a field that is never "
                                              "closed"};
    }
    void readPlanListsEveryProblem()
    {
        QFETCH(QByteArray, csv);
        // ReadPlan collects every problem into its list, in line order, and none is thrown.
        QTEST(ReadPlan(csv).problems, "problems");
    }

    void checkPlanBeforeSending_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("problems");
        // Rows may change just the address, just the mask or just the MAC, each a value the module
        // can take.
        QTest::newRow("sound plan") << QByteArray("mac,ip,mask,new_mac\n"
                                                  "02-00-00-00-00-01,192.0.2.20,,\n"
                                                  "02-00-00-00-00-02,,255.255.0.0,\n"
                                                  "02-00-00-00-00-03,,,0A-00-00-00-00-03\n")
                                    << QStringList{};
        QTest::newRow("a new mask alone that makes the address the network address")
            << QByteArray("mac,mask\n02-00-00-00-00-03,255.255.255.252\n")
            << QStringList{"line 2: mask 255.255.255.252: it makes the module's address "
                           "192.0.2.12 the network address of its subnet 192.0.2.12/30"};
        // Module 01's reply has the default device ID 1, while the row asks for 7.
        QTest::newRow("the module answers with another device ID")
            << QByteArray("mac,ip,device_id\n02-00-00-00-00-01,192.0.2.20,7\n")
            << QStringList{"line 2: module 02-00-00-00-00-01 answers with device ID 1, not 7"};
        // Each takes the other's address; with no MAC change addressed by IP on the way, no clash
        // is reported.
        QTest::newRow("two modules swap addresses")
            << QByteArray("mac,ip\n02-00-00-00-00-01,192.0.2.11\n02-00-00-00-00-02,192.0.2.10\n")
            << QStringList{};
        // 09 did not answer the scan, but its new MAC 03 did, so the row counts as already carried
        // out and raises no problem.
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
        // Module 06 keeps .61 as one of its two settings and 05 keeps its MAC, and neither is in
        // the plan, so both new values would clash.
        QTest::newRow("an address a module outside the plan keeps")
            << QByteArray("mac,ip,new_mac\n02-00-00-00-00-01,192.0.2.61,02-00-00-00-00-05\n")
            << QStringList{"line 2: ip 192.0.2.61 would also be the address of module "
                           "02-00-00-00-00-06, which is not in the plan",
                           "line 2: new_mac 02-00-00-00-00-05 would also be the MAC address of "
                           "module 02-00-00-00-00-05, which is not in the plan"};
        // A MAC change is addressed by IP address and mask, so 05, sharing .40 /24 with 04, would
        // receive it too.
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
        // Listed this way, 02 changes its MAC before 01 arrives at .11, so nothing is reported.
        QTest::newRow("the same two rows in the safe order")
            << QByteArray("mac,ip,new_mac\n"
                          "02-00-00-00-00-02,192.0.2.50,0A-00-00-00-00-02\n"
                          "02-00-00-00-00-01,192.0.2.11,\n")
            << QStringList{};
    }
    // A row is already right only when its own module is seen with its values: by its MAC
    // address, or by its new values and its device ID. A module that only has the new
    // values may be another one, with the row's module switched off or mistyped.
    void moduleOfARow_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("found");
        // No new_ip or new_mask column, so ip is a new value here.
        const QByteArray header = "mac,ip,new_mac,device_id\n";
        // 01 answers at .10, not at the row's .20, and is identified by its MAC all the same.
        QTest::newRow("by its MAC address")
            << header + "02-00-00-00-00-01,192.0.2.20,,\n" << "identified 02-00-00-00-00-01";
        QTest::newRow("by its MAC address and device ID")
            << header + "02-00-00-00-00-01,192.0.2.20,,1\n" << "identified 02-00-00-00-00-01";
        // A matching MAC with a device ID other than the reply's 1 finds no module.
        QTest::newRow("its MAC address with another device ID")
            << header + "02-00-00-00-00-01,192.0.2.20,,2\n" << "none";
        // 09 is not in the scan, but 03 answers at .12 with MAC 03, the row's new values; with no
        // device ID this is only a match by new values.
        QTest::newRow("only its new values answer")
            << header + "02-00-00-00-00-09,192.0.2.12,02-00-00-00-00-03,\n"
            << "by new values only 02-00-00-00-00-03";
        // Device ID 1 matches 03's reply, which turns the match into an identification.
        QTest::newRow("its new values and device ID answer")
            << header + "02-00-00-00-00-09,192.0.2.12,02-00-00-00-00-03,1\n"
            << "identified 02-00-00-00-00-03";
        QTest::newRow("its new values answer with another device ID")
            << header + "02-00-00-00-00-09,192.0.2.12,02-00-00-00-00-03,3\n" << "none";
        // 03 answers at .12, not at the .13 the row gives.
        QTest::newRow("the new MAC address with other values")
            << header + "02-00-00-00-00-09,192.0.2.13,02-00-00-00-00-03,\n" << "none";
        // 06 answers with two settings, so its MAC names no single module.
        QTest::newRow("a MAC address with two settings")
            << header + "02-00-00-00-00-06,192.0.2.20,,\n" << "none";
        // discover's columns beside the new ones: ip is where the module is now, and it keeps
        // it, so a module with the new MAC address elsewhere is another one.
        const QByteArray current = "mac,ip,mask,new_ip,new_mac,device_id\n";
        // ip .12 /24 is now the current value and no new_ip is given, so 03 at .12 /24 with device
        // ID 1 is identified.
        QTest::newRow("the new MAC address at the current values it keeps")
            << current + "02-00-00-00-00-09,192.0.2.12,255.255.255.0,,02-00-00-00-00-03,1\n"
            << "identified 02-00-00-00-00-03";
        QTest::newRow("the new MAC address at another address than the plan's")
            << current + "02-00-00-00-00-09,192.0.2.13,255.255.255.0,,02-00-00-00-00-03,1\n"
            << "none";
        // The mask differs, /16 against the reply's /24, so even without a device ID this finds
        // nothing.
        QTest::newRow("the new MAC address under another mask than the plan's")
            << current + "02-00-00-00-00-09,192.0.2.12,255.255.0.0,,02-00-00-00-00-03,\n"
            << "none";
        // The new address .12 and new MAC 03 match, but there is no device ID, so this is only a
        // match by new values.
        QTest::newRow("the new MAC address at the row's new address")
            << current + "02-00-00-00-00-09,192.0.2.5,,192.0.2.12,02-00-00-00-00-03,\n"
            << "by new values only 02-00-00-00-00-03";
        // Found by MAC, module 01 is identified, even though it answers at .10 /24 rather than the
        // row's current .5 /16.
        QTest::newRow("its MAC address away from the plan's values is still it")
            << current + "02-00-00-00-00-01,192.0.2.5,255.255.0.0,192.0.2.30,,\n"
            << "identified 02-00-00-00-00-01";
    }
    void moduleOfARow()
    {
        QFETCH(QByteArray, csv);
        const Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        // ModuleOf returns nothing or a reply together with how it was found; only Identified
        // counts as the row's own module.
        const auto module = ModuleOf(plan.rows.front(), Answered);
        QString found = "none";
        if (module)
            found = (module->found == Found::Identified ? "identified " : "by new values only ") +
                    FormatMac(module->reply.MacAddress);
        QTEST(found, "found");
    }

    // A module found by its MAC address, answering with (ip mask): changed since the plan was
    // written only when a value is neither the plan's current one nor its new one.
    void elsewhereThanPlanned_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<bool>("elsewhere");
        // The row is currently at .10 /24 and will move to .30 /16; each answered value is
        // compared with both.
        const QByteArray row =
            "mac,ip,mask,new_ip,new_mask\n"
            "02-00-00-00-00-01,192.0.2.10,255.255.255.0,192.0.2.30,255.255.0.0\n";
        QTest::newRow("at its current values") << row << "192.0.2.10 255.255.255.0" << false;
        QTest::newRow("at its new values") << row << "192.0.2.30 255.255.0.0" << false;
        // The address matches the new value and the mask the current one, and each value alone is
        // accepted.
        QTest::newRow("half way: new address, old mask")
            << row << "192.0.2.30 255.255.255.0" << false;
        QTest::newRow("at another address") << row << "192.0.2.15 255.255.255.0" << true;
        QTest::newRow("under another mask") << row << "192.0.2.10 255.255.255.128" << true;
        // With no new_mask the mask stays /24, so an answer of /16 is neither the current nor the
        // new mask.
        QTest::newRow("a mask the row leaves, changed")
            << QByteArray("mac,ip,mask,new_ip\n02-00-00-00-00-01,192.0.2.10,255.255.255.0,"
                          "192.0.2.30\n")
            << "192.0.2.30 255.255.0.0" << true;
        // Here ip is a new value, so the row has no current values, and nothing reads as
        // elsewhere.
        QTest::newRow("no current values in the row")
            << QByteArray("mac,ip\n02-00-00-00-00-01,192.0.2.30\n") << "192.0.2.15 255.255.0.0"
            << false;
    }
    void elsewhereThanPlanned()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QString, answers);
        const Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        // The answer column holds the address and the mask separated by one space.
        const QStringList values = answers.split(' ');
        // The answered values carry the row's own MAC, as for a module found by its MAC address.
        const AddressFields now{ParseDotted(values[0]), ParseDotted(values[1]),
                                plan.rows.front().mac.value_or(MacBytes{})};
        QTEST(ElsewhereThanPlanned(plan.rows.front(), now), "elsewhere");
    }

    // This slot is paired with checkPlanBeforeSending_data by name, despite sitting below the
    // later tests.
    void checkPlanBeforeSending()
    {
        QFETCH(QByteArray, csv);
        const Plan plan = ReadPlan(csv);
        QCOMPARE(plan.problems, QStringList{});
        // CheckPlan returns a QStringList directly, one message per problem, in line order.
        QTEST(CheckPlan(plan.rows, Answered), "problems");
    }
};

// The macro generates main with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(PlanTest)
#include "tst_plan.moc"
