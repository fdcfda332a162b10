/*
 * Tests the CLI's apply command against simulated modules on the seg1 segment. Each test starts
 * one or more simulators with Start, writes a plan into the temporary directory with Write, and
 * runs the CLI, through RunCli or directly through QProcess. It then checks the exit status,
 * standard error, the report on standard output, the commands the simulators logged, and the
 * journal kept beside the plan at path + ".journal". initTestCase must run first because it sets
 * up the segment that every simulator joins. The stop tests pull the link or send signals, and a
 * scope guard puts the link back.
 */
#include "CliRun.h"
#include "NetHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Builds a "--module <descriptor>" pair for each module and appends the extra options. For
// example, Start({M1, M2}) passes "--module M1 --module M2". The returned simulator keeps running
// for as long as the caller holds the pointer.
std::unique_ptr<harness::Simulator> Start(const QStringList &modules, const QStringList &more = {})
{
    QStringList arguments;
    for (const QString &module : modules)
        arguments << QStringLiteral("--module") << module;
    auto simulator = std::make_unique<harness::Simulator>("seg1", arguments + more);
    // qFatal ends the whole test program rather than failing one test, so a caller never receives
    // a simulator that has not started.
    if (!simulator->started())
        qFatal("the module simulator did not start");
    return simulator;
}

const QString M1 = "192.0.2.10/255.255.255.0/02-00-00-00-00-01/1";
const QString M2 = "192.0.2.11/255.255.255.0/02-00-00-00-00-02/2";
const QString M3 = "192.0.2.12/255.255.255.0/02-00-00-00-00-03/3";
// Answers on the same segment but keeps its values, as a module that refuses a change.
const QString Stubborn = "192.0.2.13/255.255.255.0/02-00-00-00-00-04/4";

const QByteArray Plan = "mac,ip,mask,new_mac\r\n"
                        "02-00-00-00-00-01,192.0.2.20,,\r\n"
                        "02-00-00-00-00-02,,255.255.0.0,0A-00-00-00-00-02\r\n"
                        "02-00-00-00-00-03,192.0.2.12,,\r\n"
                        "02-00-00-00-00-04,192.0.2.23,,\r\n";

} // namespace

// The fields dir and plans are shared by every test. Each Write gives a fresh plan path, so
// journals from different tests never mix. A test that reruns the same path sees its own earlier
// journal.
class ApplyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(dir.isValid());
        // Runs once before all tests. If the segment cannot be set up, the failed QVERIFY ends the
        // case and no test runs against a missing segment.
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
    }

    void aPlanWithProblemsSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("errors");
        QTest::newRow("values, addresses and modules")
            << QByteArray("mac,ip,mask\n"
                          "02-00-00-00-00-01,192.0.2.0,\n"
                          "02-00-00-00-00-02,192.0.2.12,\n"
                          "\n"
                          "02-00-00-00-00-99,192.0.2.40,\n"
                          "02-00-00-00-00-03,,255.0.255.0\n")
            << "line 2: ip 192.0.2.0: it is the network address of its subnet 192.0.2.0/24\n"
               "line 3: ip 192.0.2.12 would also be the address of module 02-00-00-00-00-03 "
               "(line 6)\n"
               "line 5: no module with MAC address 02-00-00-00-00-99 answered the scan\n"
               "line 6: mask 255.0.255.0: its ones are not contiguous\n"
               "the plan has 4 problem(s); nothing was sent (--force sends all the same)\n";
        QTest::newRow("a plan that does not read")
            << QByteArray("mac\tip\n02-00-00-00-00-01\t192.0.2.1\n")
            << "line 1: the header is separated by tabs; separate the columns by ',' or ';'\n"
               "the plan does not read; nothing was sent\n";
    }
    // Every problem must stop the run with status 1, an empty report, and no command reaching any
    // simulator, even though the scan ran.
    void aPlanWithProblemsSendsNothing()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, errors);
        const auto modules = Start({M1, M2, M3});
        const Outcome run = RunCli({"apply", Write(plan), "--timeout", "0.5"});
        QCOMPARE(run.status, 1);
        QString expected;
        // SkipEmptyParts drops the empty piece after the final newline. Each remaining line gets
        // the Me prefix and its newline back, matching how the CLI writes each message.
        for (const QString &line : errors.split('\n', Qt::SkipEmptyParts))
            expected += Me + line + '\n';
        QCOMPARE(run.err, expected);
        QCOMPARE(run.out, QString());
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // discover's CSV with new values and a note added reads as a plan, from standard input;
    // a row without its MAC address is chosen by its current IP address.
    void discoverCsvRoundTripsThroughApply()
    {
        const auto modules = Start({M1, M2, M3});
        // discover prints a header and one line per module, so three modules give 4 lines.
        const Outcome listed = RunCli({"discover", "--format", "csv", "--timeout", "0.5"});
        QCOMPARE(listed.status, 0);
        QStringList lines = listed.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], "ip,mask,mac,device_id,interfaces,conflict");
        lines[0] += ";new_ip;location";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QStringList fields = lines[i].split(',');
            if (fields[2] == "02-00-00-00-00-01")
                fields << "192.0.2.30/16" << "hall 3";
            else if (fields[2] == "02-00-00-00-00-02") {
                fields[2].clear();
                fields << "192.0.2.31" << "";
            } else
                fields << "" << "spare";
            lines[i] = fields.join(';');
        }
        lines[0].replace(',', ';');

        // QProcess is used directly because the plan goes to standard input ("-"), which RunCli's
        // argument list does not feed.
        QProcess apply;
        apply.start(Cli, {"apply", "-", "--format", "csv", "--timeout", "0.5",
                          "--verify-timeout", "3", "--journal", dir.filePath("stdin.journal")});
        QVERIFY(apply.waitForStarted());
        // Rows are joined with CRLF and a final CRLF is added, so the last row is terminated like
        // the others.
        apply.write(lines.join("\r\n").toUtf8() + "\r\n");
        // Closing the write channel gives the CLI end of input. Without it, reading "-" would wait
        // until the 60-second limit below.
        apply.closeWriteChannel();
        QVERIFY(apply.waitForFinished(60000));
        QCOMPARE(QString::fromUtf8(apply.readAllStandardError()),
                 Me + "line 1: column(s) 'location' carried into the report and otherwise "
                      "ignored\n" +
                     Me + "2 changed, 1 already right, 0 found only by its new values, "
                          "0 not taken, 0 not found\n");
        QCOMPARE(apply.exitCode(), 0);
        const QStringList report =
            QString::fromUtf8(apply.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The plan's own extra column is carried into the report under a "plan." prefix.
        QCOMPARE(report.value(0),
                 "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail,plan.location");
        QCOMPARE(report.mid(1),
                 QStringList({"2,02-00-00-00-00-01,192.0.2.10,192.0.2.30,255.255.255.0,"
                              "255.255.0.0,02-00-00-00-00-01,changed,,hall 3",
                              "3,02-00-00-00-00-02,192.0.2.11,192.0.2.31,255.255.255.0,"
                              "255.255.255.0,02-00-00-00-00-02,changed,,",
                              "4,02-00-00-00-00-03,192.0.2.12,192.0.2.12,255.255.255.0,"
                              "255.255.255.0,02-00-00-00-00-03,already right,,spare"}));
        QCOMPARE(CommandsIn(*modules).size(), 3); // IP and mask for one, IP for the other
    }

    // Changed, already right and not taken in one run; then the same plan again changes
    // nothing, the moved MAC address included.
    void applyChangesEachModuleAndVerifiesIt()
    {
        const auto modules = Start({M1, M2, M3});
        // Stubborn runs in its own simulator with --ignore-commands, so it logs the command it
        // receives but keeps answering with its old values.
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const Outcome run = RunCli({"apply", Write(Plan), "--format", "csv", "--timeout", "0.5",
                                    "--verify-timeout", "1.5"});
        // One row is not taken, which makes the whole run fail with status 1 while the other rows
        // still count as changed.
        QCOMPARE(run.err, Me + "2 changed, 1 already right, 0 found only by its new values, "
                               "1 not taken, 0 not found\n");
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                          "2,02-00-00-00-00-01,192.0.2.10,192.0.2.20,255.255.255.0,255.255.255.0,"
                          "02-00-00-00-00-01,changed,\n"
                          "3,02-00-00-00-00-02,192.0.2.11,192.0.2.11,255.255.255.0,255.255.0.0,"
                          "0A-00-00-00-00-02,changed,\n"
                          "4,02-00-00-00-00-03,192.0.2.12,192.0.2.12,255.255.255.0,255.255.255.0,"
                          "02-00-00-00-00-03,already right,\n"
                          "5,02-00-00-00-00-04,192.0.2.13,192.0.2.23,255.255.255.0,255.255.255.0,"
                          "02-00-00-00-00-04,not taken,still answers as 192.0.2.13 255.255.255.0 "
                          "02-00-00-00-00-04\n");
        // Only the fields that differ, in the dialog's order, the record carrying on.
        const QList<QByteArray> sent{
            Command("3a", "c0000214", "ffffff00", "020000000001"),
            Command("3c", "c000020b", "ffffff00", "0a0000000002"),
            Command("3b", "c000020b", "ffff0000", "0a0000000002"),
            Command("3a", "c0000217", "ffffff00", "020000000004"),
        };
        QCOMPARE(CommandsIn(*modules), sent);

        // The device IDs tell that the module with the moved MAC address is the row's own.
        const QByteArray taken = "mac,ip,mask,new_mac,device_id\n"
                                 "02-00-00-00-00-01,192.0.2.20,,,1\n"
                                 "02-00-00-00-00-02,,255.255.0.0,0A-00-00-00-00-02,2\n"
                                 "02-00-00-00-00-03,192.0.2.12,,,3\n";
        const Outcome again = RunCli({"apply", Write(taken), "--timeout", "0.5"});
        QCOMPARE(again.err, Me + "0 changed, 3 already right, 0 found only by its new values, "
                                 "0 not taken, 0 not found\n");
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out.count("already right"), 3);
        // The command log is unchanged, so the rerun sent nothing.
        QCOMPARE(CommandsIn(*modules), sent);
    }

    // In table format a dry run lists each datagram it would send, then the report with outcome
    // "to change". Standard error stays empty.
    void dryRunPrintsTheDatagramsAndSendsNothing()
    {
        const auto modules = Start({M1, M2, M3});
        const Outcome run = RunCli({"apply", Write(Plan.left(Plan.indexOf("02-00-00-00-00-03"))),
                                    "--dry-run", "--timeout", "0.5"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out,
                 "Would send (dry run, nothing sent), line, module, interface and datagram:\n"
                 "line 2  02-00-00-00-00-01  seg1-h  "
                 "43 21 30 3a c0 00 02 14 ff ff ff 00 02 00 00 00 00 01 00 00 00 00\n"
                 "line 3  02-00-00-00-00-02  seg1-h  "
                 "43 21 30 3c c0 00 02 0b ff ff ff 00 0a 00 00 00 00 02 00 00 00 00\n"
                 "line 3  02-00-00-00-00-02  seg1-h  "
                 "43 21 30 3b c0 00 02 0b ff ff 00 00 0a 00 00 00 00 02 00 00 00 00\n"
                 "Line  MAC Address        Old IP      New IP      Old Mask       New Mask       "
                 "New MAC            Outcome    Detail\n"
                 "2     02-00-00-00-00-01  192.0.2.10  192.0.2.20  255.255.255.0  255.255.255.0  "
                 "02-00-00-00-00-01  to change  -\n"
                 "3     02-00-00-00-00-02  192.0.2.11  192.0.2.11  255.255.255.0  255.255.0.0    "
                 "0A-00-00-00-00-02  to change  -\n");
        // A discovery sent now arrives after anything the dry run might have sent.
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        // Waits up to 5 s for the simulator's log to hold two datagrams. Because of the ordering
        // noted above, the empty command list that follows then covers everything the dry run
        // could have sent.
        QTRY_COMPARE_WITH_TIMEOUT(modules->Log().size(), std::size_t(2), 5000);
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // In a machine format standard output is the document alone, the datagrams inside it;
    // the table keeps its lines above the report.
    void aDryRunIsOneDocument_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("document");
        // jsonl shares this expectation because the test reassembles its lines into one array.
        // Each datagram in a row becomes its own object within "datagrams".
        const QByteArray json =
            R"([{"line":2,"mac":"02-00-00-00-00-01","old_ip":"192.0.2.10","new_ip":"192.0.2.20",)"
            R"("old_mask":"255.255.255.0","new_mask":"255.255.255.0",)"
            R"("new_mac":"02-00-00-00-00-01","outcome":"to change","detail":null,)"
            R"("datagrams":[{"kind":"change-ip","interfaces":["seg1-h"],"bytes":)"
            R"("43 21 30 3a c0 00 02 14 ff ff ff 00 02 00 00 00 00 01 00 00 00 00"}]},)"
            R"({"line":3,"mac":"02-00-00-00-00-02","old_ip":"192.0.2.11","new_ip":"192.0.2.11",)"
            R"("old_mask":"255.255.255.0","new_mask":"255.255.0.0",)"
            R"("new_mac":"0A-00-00-00-00-02","outcome":"to change","detail":null,)"
            R"("datagrams":[{"kind":"change-mac","interfaces":["seg1-h"],"bytes":)"
            R"("43 21 30 3c c0 00 02 0b ff ff ff 00 0a 00 00 00 00 02 00 00 00 00"},)"
            R"({"kind":"change-mask","interfaces":["seg1-h"],"bytes":)"
            R"("43 21 30 3b c0 00 02 0b ff ff 00 00 0a 00 00 00 00 02 00 00 00 00"}]}])";
        QTest::newRow("json") << "json" << json;
        QTest::newRow("jsonl") << "jsonl" << json;
        // In CSV the datagrams column joins a row's datagrams with "; ", each written as the
        // interface, two spaces, then the bytes.
        QTest::newRow("csv")
            << "csv"
            << QByteArray("line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail,"
                          "datagrams\n"
                          "2,02-00-00-00-00-01,192.0.2.10,192.0.2.20,255.255.255.0,255.255.255.0,"
                          "02-00-00-00-00-01,to change,,"
                          "seg1-h  43 21 30 3a c0 00 02 14 ff ff ff 00 02 00 00 00 00 01 00 00 "
                          "00 00\n"
                          "3,02-00-00-00-00-02,192.0.2.11,192.0.2.11,255.255.255.0,255.255.0.0,"
                          "0A-00-00-00-00-02,to change,,"
                          "seg1-h  43 21 30 3c c0 00 02 0b ff ff ff 00 0a 00 00 00 00 02 00 00 "
                          "00 00; seg1-h  43 21 30 3b c0 00 02 0b ff ff 00 00 0a 00 00 00 00 02 "
                          "00 00 00 00\n");
    }
    void aDryRunIsOneDocument()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, document);
        const auto modules = Start({M1, M2, M3});
        const Outcome run = RunCli({"apply", Write(Plan.left(Plan.indexOf("02-00-00-00-00-03"))),
                                    "--dry-run", "--format", format, "--timeout", "0.5"});
        QCOMPARE(run.err, Me + "dry run, nothing sent: the report's datagrams hold the 3 "
                               "datagram(s) it would send\n");
        QCOMPARE(run.status, 0);
        if (format == "csv") {
            QCOMPARE(run.out.toUtf8(), document);
        } else {
            QByteArray array = run.out.toUtf8();
            if (format == "jsonl") {
                // jsonl writes one object per line, so two rows give two newlines. The trimmed
                // lines are joined with commas inside brackets to form a JSON array.
                QCOMPARE(array.count('\n'), 2);
                array = '[' + array.trimmed().replace('\n', ',') + ']';
            }
            QJsonParseError error{};
            const QJsonDocument read = QJsonDocument::fromJson(array, &error);
            QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
            // Comparing parsed documents ignores key order and whitespace, which the CLI is free
            // to vary.
            QCOMPARE(read, QJsonDocument::fromJson(document));
        }
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(modules->Log().size(), std::size_t(2), 5000);
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // A plan's own columns named like the report's stay apart from them: the module that
    // refuses its change reads "not taken", whatever the plan's "outcome" says.
    void thePlansColumnsStayApart_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("report");
        // In JSON the plan's columns sit in a nested "plan" object. The value 99 stays the string
        // "99" from the file, and the empty detail becomes null.
        const QByteArray json =
            R"([{"line":2,"mac":"02-00-00-00-00-04","old_ip":"192.0.2.13","new_ip":"192.0.2.23",)"
            R"("old_mask":"255.255.255.0","new_mask":"255.255.255.0",)"
            R"("new_mac":"02-00-00-00-00-04","outcome":"not taken",)"
            R"("detail":"still answers as 192.0.2.13 255.255.255.0 02-00-00-00-00-04",)"
            R"("plan":{"outcome":"changed","line":"99","detail":null}}])";
        QTest::newRow("json") << "json" << json;
        QTest::newRow("jsonl") << "jsonl" << json;
        // In CSV the plan's columns follow the report's under plan.* names. Their empty detail is
        // left as an empty field.
        QTest::newRow("csv")
            << "csv"
            << QByteArray("line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail,"
                          "plan.outcome,plan.line,plan.detail\n"
                          "2,02-00-00-00-00-04,192.0.2.13,192.0.2.23,255.255.255.0,"
                          "255.255.255.0,02-00-00-00-00-04,not taken,still answers as 192.0.2.13 "
                          "255.255.255.0 02-00-00-00-00-04,changed,99,\n");
        // The Detail column is as wide as its longest entry, the 59-character "still answers as …"
        // text, plus 2 separator spaces: 6 + 55 = 61. The plan's columns follow. Their line column
        // is 4 wide, so "99" is padded to "99    " before the "-" that marks the empty detail.
        QTest::newRow("table")
            << "table"
            << QByteArray("Line  MAC Address        Old IP      New IP      Old Mask       "
                          "New Mask       New MAC            Outcome    Detail" +
                   QByteArray(55, ' ') + "outcome  line  detail\n" +
                   "2     02-00-00-00-00-04  192.0.2.13  192.0.2.23  255.255.255.0  "
                          "255.255.255.0  02-00-00-00-00-04  not taken  still answers as "
                          "192.0.2.13 255.255.255.0 02-00-00-00-00-04  changed  99    -\n");
    }
    // Only Stubborn runs, so the single row is not taken and the run ends with status 1 whatever
    // the plan's outcome column claims.
    void thePlansColumnsStayApart()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, report);
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const Outcome run = RunCli(
            {"apply", Write("mac,ip,outcome,line,detail\n02-00-00-00-00-04,192.0.2.23,changed,99,\n"),
             "--format", format, "--timeout", "0.5", "--verify-timeout", "1"});
        QCOMPARE(run.status, 1);
        if (format == "json" || format == "jsonl")
            QCOMPARE(QJsonDocument::fromJson(format == "json" ? run.out.toUtf8()
                                                               : '[' + run.out.toUtf8() + ']'),
                     QJsonDocument::fromJson(report));
        else
            QCOMPARE(run.out.toUtf8(), report);
    }

    // With --force the rows that can be carried out are; a module that is not there is
    // reported as not found, and the run fails.
    void forceCarriesOutWhatItCan()
    {
        // Only M1 runs, so the row for 02-00-00-00-00-99 cannot be found.
        const auto modules = Start({M1});
        const Outcome run =
            RunCli({"apply",
                    Write("mac,ip\n02-00-00-00-00-01,192.0.2.30\n02-00-00-00-00-99,192.0.2.31\n"),
                    "--force", "--format", "json", "--timeout", "0.5"});
        // With --force the problem is still printed, followed by a note that the run goes on. The
        // summary counts the missing row as not found.
        QCOMPARE(run.err, Me +
                              "line 3: no module with MAC address 02-00-00-00-00-99 answered "
                              "the scan\n" +
                              Me + "--force: carrying out the plan all the same\n" + Me +
                              "1 changed, 0 already right, 0 found only by its new values, "
                              "0 not taken, 1 not found\n");
        // One not-found row fails the run even though the other row changed.
        QCOMPARE(run.status, 1);
        // The row that was never found has null for every value it could not learn.
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()),
                 QJsonDocument::fromJson(
                     R"([{"line":2,"mac":"02-00-00-00-00-01","old_ip":"192.0.2.10",)"
                     R"("new_ip":"192.0.2.30","old_mask":"255.255.255.0",)"
                     R"("new_mask":"255.255.255.0","new_mac":"02-00-00-00-00-01",)"
                     R"("outcome":"changed","detail":null},)"
                     R"({"line":3,"mac":"02-00-00-00-00-99","old_ip":null,"new_ip":null,)"
                     R"("old_mask":null,"new_mask":null,"new_mac":null,)"
                     R"("outcome":"not found","detail":"did not answer the scan"}])"));
    }

    // A row named by its IP address is reported like any other: "not found" when nobody
    // answers there, carried out when its module answers with an all-zero MAC address, as
    // one fresh from the factory may.
    void rowsNamedByIpAreAccountedFor_data()
    {
        QTest::addColumn<QStringList>("modules");
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("report");
        QTest::addColumn<int>("commands");
        const QByteArray changed =
            R"({"line":2,"mac":"02-00-00-00-00-01","old_ip":"192.0.2.10",)"
            R"("new_ip":"192.0.2.30","old_mask":"255.255.255.0","new_mask":"255.255.255.0",)"
            R"("new_mac":"02-00-00-00-00-01","outcome":"changed","detail":null})";
        QTest::newRow("nobody answers at its address")
            << QStringList{M1} << QByteArray("ip,new_ip\n192.0.2.10,192.0.2.30\n"
                                             "192.0.2.40,192.0.2.41\n")
            << Me + "line 3: no module with IP address 192.0.2.40 answered the scan\n" + Me +
                   "--force: carrying out the plan all the same\n" + Me +
                   "1 changed, 0 already right, 0 found only by its new values, 0 not taken, "
                   "1 not found\n"
            << 1
            << "[" + changed +
                   R"(,{"line":3,"mac":null,"old_ip":null,"new_ip":null,"old_mask":null,)"
                   R"("new_mask":null,"new_mac":null,"outcome":"not found",)"
                   R"("detail":"no module with IP address 192.0.2.40 answered the scan"}])"
            << 1;
        // A second module with the same IP makes the address ambiguous, so the row is not found
        // and nothing is sent. The report's detail says "several modules", while standard error
        // lists both MAC addresses.
        QTest::newRow("two modules answer at its address")
            << QStringList{M1, "192.0.2.10/255.255.255.0/02-00-00-00-00-09/9"}
            << QByteArray("ip,new_ip\n192.0.2.10,192.0.2.30\n")
            << Me + "line 2: IP address 192.0.2.10 is answered by 2 modules (02-00-00-00-00-01, "
                    "02-00-00-00-00-09), so it does not name one; give the mac\n" +
                   Me + "--force: carrying out the plan all the same\n" + Me +
                   "0 changed, 0 already right, 0 found only by its new values, 0 not taken, "
                   "1 not found\n"
            << 1
            << QByteArray(R"([{"line":2,"mac":null,"old_ip":null,"new_ip":null,"old_mask":null,)"
                          R"("new_mask":null,"new_mac":null,"outcome":"not found",)"
                          R"("detail":"IP address 192.0.2.10 is answered by several modules, )"
                          R"(so it does not name one; give the mac"}])")
            << 0;
        // A module answering with MAC 00-00-00-00-00-00 is still changed and verified like any
        // other, with one command and status 0.
        QTest::newRow("its module answers with MAC address 00-00-00-00-00-00")
            << QStringList{"192.0.2.14/255.255.255.0/00-00-00-00-00-00/7"}
            << QByteArray("ip,new_ip\n192.0.2.14,192.0.2.34\n")
            << Me + "1 changed, 0 already right, 0 found only by its new values, 0 not taken, "
                    "0 not found\n"
            << 0
            << QByteArray(R"([{"line":2,"mac":"00-00-00-00-00-00","old_ip":"192.0.2.14",)"
                          R"("new_ip":"192.0.2.34","old_mask":"255.255.255.0",)"
                          R"("new_mask":"255.255.255.0","new_mac":"00-00-00-00-00-00",)"
                          R"("outcome":"changed","detail":null}])")
            << 1;
    }
    void rowsNamedByIpAreAccountedFor()
    {
        QFETCH(QStringList, modules);
        QFETCH(QByteArray, plan);
        QFETCH(QString, err);
        QFETCH(int, status);
        QFETCH(QByteArray, report);
        QFETCH(int, commands);
        const auto simulator = Start(modules);
        const QString path = Write(plan);
        const Outcome run = RunCli({"apply", path, "--force", "--format", "json", "--timeout",
                                    "0.5", "--verify-timeout", "3"});
        QCOMPARE(run.err, err);
        QCOMPARE(run.status, status);
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()), QJsonDocument::fromJson(report));
        QCOMPARE(CommandsIn(*simulator).size(), commands);
        // When something was sent, the journal's last line must end with "  end  " and the
        // summary. The summary is the last standard-error line without the Me prefix, for example
        // "1 changed, … 1 not found".
        if (commands > 0) {
            const QString summary = err.split('\n', Qt::SkipEmptyParts).last().mid(Me.size());
            QVERIFY2(ReadAll(path + ".journal").endsWith("  end  " + summary + '\n'),
                     qPrintable(ReadAll(path + ".journal")));
        }
    }

    // A plan run a second time: its journal shows each row carried out and verified, and
    // the module answers with exactly those values, so the row is already right, even
    // where only its new MAC address finds it. Without the journal that evidence is gone.
    void aPlanRunAgainIsAlreadyRight_data()
    {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<bool>("journalKept");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("status");
        // The first run moves the module from 02-00-00-00-00-01 to 0A-00-00-00-00-01, so a second
        // run no longer finds it by the row's MAC.
        const QByteArray macChange = "mac,ip,new_mac\n02-00-00-00-00-01,192.0.2.30,0A-00-00-00-00-01\n";
        QTest::newRow("a MAC change, with its journal")
            << macChange << true << "already right (carried out on %1)," << 0;
        QTest::newRow("a MAC change, without its journal")
            << macChange << false
            << "found only by its new values,02-00-00-00-00-01 did not answer; a module with "
               "device ID 1 answers with the row's values (device_id in the plan tells whether "
               "it is this one)"
            << 1;
        QTest::newRow("an IP change, with its journal")
            << QByteArray("mac,ip\n02-00-00-00-00-01,192.0.2.30\n") << true
            << "already right (carried out on %1)," << 0;
        // Named by the address it has left: only the journal ties the row to its module.
        const QByteArray byIp = "ip,new_ip\n192.0.2.10,192.0.2.30\n";
        QTest::newRow("a row named by IP address, with its journal")
            << byIp << true << "already right (carried out on %1)," << 0;
        QTest::newRow("a row named by IP address, without its journal")
            << byIp << false << "" << 1;
    }
    void aPlanRunAgainIsAlreadyRight()
    {
        QFETCH(QByteArray, plan);
        QFETCH(bool, journalKept);
        QFETCH(QString, outcome);
        QFETCH(int, status);
        const auto modules = Start({M1});
        const QString path = Write(plan);
        const QString journal = path + ".journal";
        const QStringList options{"--timeout", "0.5", "--verify-timeout", "3"};
        // The first run must succeed, since the reruns compare against its commands and journal.
        QCOMPARE(RunCli(QStringList{"apply", path} + options).status, 0);
        const auto sent = CommandsIn(*modules);
        const QString verified = ReadAll(journal).section("  verified  line 2", 0, 0);
        QVERIFY2(!verified.isEmpty(), qPrintable(ReadAll(journal)));
        // The last line of that text is the start of the journal line holding the marker. Its
        // first 19 characters plus 'Z' are the time expected in "carried out on %1" and in
        // carried_out.
        const QString date = verified.section('\n', -1).left(19) + 'Z';
        if (!journalKept)
            QVERIFY(QFile::remove(journal));

        const Outcome again = RunCli(QStringList{"apply", path, "--format", "csv"} + options);
        QCOMPARE(again.status, status);
        // section(',', 7) takes the first data row from its outcome column through to the end of
        // the line.
        QCOMPARE(again.out.split('\n', Qt::SkipEmptyParts).value(1).section(',', 7),
                 outcome.arg(date));
        // The rerun must have sent nothing.
        QCOMPARE(CommandsIn(*modules), sent);
        const Outcome json = RunCli(QStringList{"apply", path, "--format", "json"} + options);
        const QJsonObject row = QJsonDocument::fromJson(json.out.toUtf8()).array().at(0).toObject();
        // The JSON outcome is the CSV outcome without its parenthesis or detail. carried_out holds
        // the time only when the journal was kept, and a missing value reads as an empty string.
        QCOMPARE(row.value("outcome").toString(), outcome.section(" (", 0, 0).section(',', 0, 0));
        QCOMPARE(row.value("carried_out").toString(), journalKept ? date : QString());
    }

    // The progress line goes to a terminal only; a pipe gets the summary alone (above).
    void progressOnATerminal()
    {
        const auto modules = Start({M1});
        int controller = -1;
        int terminal = -1;
        // openpty gives a controller/terminal pair. The CLI's standard error is the terminal side,
        // so the CLI sees a terminal there, while standard output stays a pipe.
        QVERIFY(::openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0);
        QProcess process;
        // dup2 runs in the child before exec, so only the child's standard error is moved.
        process.setChildProcessModifier([terminal] { ::dup2(terminal, STDERR_FILENO); });
        process.start(
            Cli, {"apply", Write("mac,ip\n02-00-00-00-00-01,192.0.2.30\n"), "--timeout", "0.5"});
        QVERIFY(process.waitForFinished(30000));
        ::close(terminal);
        QByteArray seen;
        char buffer[4096];
        for (ssize_t n; (n = ::read(controller, buffer, sizeof buffer)) > 0;)
            seen.append(buffer, n);
        ::close(controller);
        QCOMPARE(process.exitCode(), 0);
        // "\r\033[K" returns to the start of the line and erases it, so each progress message
        // overwrites the previous one.
        QVERIFY2(seen.contains("\r\033[K[1/1] 02-00-00-00-00-01 sending"), seen.constData());
        // The summary overwrites the last progress line. It ends in "\r\n" because the terminal
        // turns the CLI's "\n" into CR LF on output.
        QVERIFY2(seen.endsWith("\r\033[K" + Me.toUtf8() +
                               "1 changed, 0 already right, 0 found only by its new values, 0 not "
                               "taken, 0 not found\r\n"),
                 seen.constData());
    }


    // The row's module (02-00-00-00-00-01) is switched off; another module already answers
    // with the row's new values. Nothing is sent either way, but only its device ID shows
    // that it is the row's own module.
    void aModuleSeenOnlyByItsNewValues_data()
    {
        QTest::addColumn<QString>("deviceId");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<int>("status");
        QTest::newRow("no device ID to tell")
            << ""
            << "found only by its new values,02-00-00-00-00-01 did not answer; a module with "
               "device ID 5 answers with the row's values (device_id in the plan tells whether "
               "it is this one)"
            << "0 changed, 0 already right, 1 found only by its new values, 0 not taken, 0 not "
               "found"
            << 1;
        QTest::newRow("its device ID tells it is the one")
            << "5"
            << "already right,"
            << "0 changed, 1 already right, 0 found only by its new values, 0 not taken, 0 not "
               "found"
            << 0;
    }
    void aModuleSeenOnlyByItsNewValues()
    {
        QFETCH(QString, deviceId);
        QFETCH(QString, outcome);
        QFETCH(QString, summary);
        QFETCH(int, status);
        const auto modules = Start({"192.0.2.11/255.255.255.0/0A-00-00-00-00-01/5"});
        // With a device ID in the plan, the row can tell that this module is its own. Without one,
        // the row stays "found only by its new values" and the run fails.
        const QByteArray plan =
            deviceId.isEmpty()
                ? "mac,ip,new_mac\n02-00-00-00-00-01,192.0.2.11,0A-00-00-00-00-01\n"
                : "mac,ip,new_mac,device_id\n02-00-00-00-00-01,192.0.2.11,0A-00-00-00-00-01," +
                      deviceId.toUtf8() + "\n";
        const Outcome run = RunCli({"apply", Write(plan), "--format", "csv", "--timeout", "0.5"});
        QCOMPARE(run.err, Me + summary + '\n');
        QCOMPARE(run.out, "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                          "2,02-00-00-00-00-01,192.0.2.11,192.0.2.11,255.255.255.0,"
                          "255.255.255.0,0A-00-00-00-00-01," +
                              outcome + '\n');
        QCOMPARE(run.status, status);
        // Nothing is sent either way: the module already has the row's values.
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // A plan written from an older discover: one module was changed by hand since, which is
    // carried out and said; another took the plan in an earlier run and, named by its old
    // address, is told by its device ID.
    void aStalePlanIsCarriedOutAndSaysSo()
    {
        const auto modules = Start({"192.0.2.15/255.255.255.0/02-00-00-00-00-01/1",
                                    "192.0.2.31/255.255.255.0/02-00-00-00-00-02/2"});
        const Outcome run =
            RunCli({"apply",
                    Write("mac,ip,mask,device_id,new_ip\n"
                          "02-00-00-00-00-01,192.0.2.10,255.255.255.0,1,192.0.2.30\n"
                          ",192.0.2.11,255.255.255.0,2,192.0.2.31\n"),
                    "--format", "csv", "--timeout", "0.5", "--verify-timeout", "3"});
        QCOMPARE(run.err, Me + "1 changed, 1 already right, 0 found only by its new values, "
                               "0 not taken, 0 not found\n");
        QCOMPARE(run.out, "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                          "2,02-00-00-00-00-01,192.0.2.15,192.0.2.30,255.255.255.0,"
                          "255.255.255.0,02-00-00-00-00-01,changed,\"answers as 192.0.2.15 "
                          "255.255.255.0, not 192.0.2.10 255.255.255.0 as the plan says: changed "
                          "since the plan was written\"\n"
                          "3,02-00-00-00-00-02,192.0.2.31,192.0.2.31,255.255.255.0,"
                          "255.255.255.0,02-00-00-00-00-02,already right,\n");
        QCOMPARE(run.status, 0);
        QCOMPARE(CommandsIn(*modules).size(), 1);
    }

    // With --force, two rows that end with the same values each get one outcome, and a
    // reply counts only for the module with its device ID.
    void rowsEndingAlikeEachGetOneOutcome_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("takes");
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("one takes it, the other does not")
            << Stubborn << false
            << QStringList{"changed,",
                           "not taken,still answers as 192.0.2.13 255.255.255.0 02-00-00-00-00-04"};
        QTest::newRow("both take it, with one device ID")
            << "192.0.2.11/255.255.255.0/02-00-00-00-00-02/1" << true
            << QStringList{"not verified,\"sent; line 3 ends with the same values and device "
                           "ID, so no reply can tell the two apart\"",
                           "not verified,\"sent; line 2 ends with the same values and device "
                           "ID, so no reply can tell the two apart\""};
    }
    void rowsEndingAlikeEachGetOneOutcome()
    {
        QFETCH(QString, second);
        QFETCH(bool, takes);
        const auto first = Start({M1});
        const auto other =
            Start({second}, takes ? QStringList{} : QStringList{"--ignore-commands"});
        // The third slash-separated field of a descriptor is its MAC, used to name the second row.
        const QString mac = second.section('/', 2, 2);
        // Both rows ask for the same new IP and MAC. --force lets the run go on past that.
        const QByteArray plan = "mac,ip,new_mac\n02-00-00-00-00-01,192.0.2.30,0A-00-00-00-00-0A\n" +
                                mac.toUtf8() + ",192.0.2.30,0A-00-00-00-00-0A\n";
        const Outcome run = RunCli({"apply", Write(plan), "--force", "--format", "csv",
                                    "--timeout", "0.5", "--verify-timeout", "1.5"});
        QCOMPARE(run.status, 1);
        QStringList outcomes;
        // Collects each data row's text from the outcome column on, in row order, for QTEST to
        // compare with the "outcomes" column.
        for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts).mid(1))
            outcomes << line.section(',', 7);
        QTEST(outcomes, "outcomes");
    }

    // Stopped while it waits for a module that does not take its change: the report still
    // says what was sent and what was verified, the journal has a line for each as it
    // happened, and the exit status is its own.
    void aStoppedRunReportsWhatItSent_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("why");
        QTest::newRow("Ctrl+C") << "SIGINT" << "stopped by SIGINT after 2 datagram(s)";
        QTest::newRow("SIGTERM") << "SIGTERM" << "stopped by SIGTERM after 2 datagram(s)";
        // Taking the segment's link down stops the run as well, with its own reason but the same
        // exit code as a signal.
        QTest::newRow("the cable pulled")
            << "link down" << "stopped: a discovery request could leave by no interface";
    }
    void aStoppedRunReportsWhatItSent()
    {
        QFETCH(QString, stop);
        QFETCH(QString, why);
        const auto modules = Start({M1});
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const QString plan =
            Write("mac,ip\n02-00-00-00-00-01,192.0.2.30\n02-00-00-00-00-04,192.0.2.33\n");
        const QString journal = plan + ".journal";
        QProcess process;
        // A 60 s verify timeout keeps the run waiting on Stubborn long enough to be stopped during
        // that wait.
        process.start(Cli, {"apply", plan, "--format", "csv", "--timeout", "0.5",
                            "--verify-timeout", "60"});
        QVERIFY(process.waitForStarted());
        // Line 2 verified: only the module that keeps its values holds the run up now.
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(journal).contains("verified  line 2"), 30000);
        // The stubborn module's answer to the request after its command is handled by the
        // time the next request leaves, a round later: two requests since the command.
        const auto requestsSinceCommand = [&stubborn] {
            // Returns -1 until a 22-byte datagram, the length of each command in the dry-run
            // output, is logged. It then counts the 20-byte datagrams logged after the latest
            // command.
            int requests = -1;
            for (const auto &datagram : stubborn->Log()) {
                if (datagram.bytes.size() == 22)
                    requests = 0;
                else if (requests >= 0 && datagram.bytes.size() == 20)
                    ++requests;
            }
            return requests;
        };
        QTRY_VERIFY_WITH_TIMEOUT(requestsSinceCommand() >= 2, 30000);
        // The guard restores the link however the test exits, including an early return from a
        // failed QVERIFY, so later tests are unaffected.
        const auto relink = qScopeGuard([] { SetLink("up"); });
        if (stop == "link down")
            QVERIFY(SetLink("down"));
        else
            QCOMPARE(::kill(static_cast<pid_t>(process.processId()),
                            stop == "SIGINT" ? SIGINT : SIGTERM),
                     0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Every kind of stop ends normally with exit code 5 rather than being killed by the
        // signal.
        QCOMPARE(process.exitCode(), 5);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                 "2,02-00-00-00-00-01,192.0.2.10,192.0.2.30,255.255.255.0,255.255.255.0,"
                 "02-00-00-00-00-01,changed,\n"
                 "3,02-00-00-00-00-04,192.0.2.13,192.0.2.33,255.255.255.0,255.255.255.0,"
                 "02-00-00-00-00-04,not verified,sent; stopped while it still answered as "
                 "192.0.2.13 255.255.255.0 02-00-00-00-00-04\n");
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // A stopped run's summary adds "not verified" and "not sent" counts.
        QVERIFY2(err.contains(Me + "1 changed, 0 already right, 0 found only by its new values, "
                                   "0 not taken, 0 not found, 1 not verified, 0 not sent\n"),
                 qPrintable(err));
        QVERIFY2(err.contains(Me + why), qPrintable(err));
        // The last message names the journal's path.
        QVERIFY2(err.endsWith("the journal is " + journal + '\n'), qPrintable(err));

        QStringList events;
        // Fields are separated by two spaces. Field 0, the time, is dropped because it differs on
        // every run.
        for (const QString &line : ReadAll(journal).split('\n', Qt::SkipEmptyParts))
            events << line.section("  ", 1, 3);
        QCOMPARE(events, (QStringList{"start  apply " + plan + ", 2 row(s)",
                                      "sent  line 2  02-00-00-00-00-01",
                                      "sent  line 3  02-00-00-00-00-04",
                                      "verified  line 2  02-00-00-00-00-01",
                                      "not verified  line 3  02-00-00-00-00-04",
                                      "end  1 changed, 0 already right, 0 found only by its new "
                                      "values, 0 not taken, 0 not found, 1 not verified, 0 not "
                                      "sent"}));
    }

    // Ctrl+C held down while a module that keeps its values holds the run up: the first
    // one stops it, and none that follows, however late, changes the exit status that
    // the report and the journal agree with.
    void ctrlCHeldDownLeavesOneOutcome()
    {
        const auto modules = Start({M1});
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const QString plan =
            Write("mac,ip\n02-00-00-00-00-01,192.0.2.30\n02-00-00-00-00-04,192.0.2.33\n");
        QProcess process;
        process.start(Cli, {"apply", plan, "--format", "csv", "--timeout", "0.5",
                            "--verify-timeout", "60"});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(plan + ".journal").contains("verified  line 2"), 30000);
        const auto pid = static_cast<pid_t>(process.processId());
        // Signals until it has ended; WNOWAIT leaves it for QProcess to collect.
        for (siginfo_t ended{}; ended.si_pid != pid;) {
            QCOMPARE(::kill(pid, SIGINT), 0);
            QCOMPARE(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT),
                     0);
        }
        // QProcess may already have seen the exit while the loop ran, so NotRunning is accepted
        // when waitForFinished returns false.
        QVERIFY2(process.waitForFinished(30000) || process.state() == QProcess::NotRunning,
                 qPrintable(process.errorString()));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Later SIGINTs do not change the code that the first one set.
        QCOMPARE(process.exitCode(), 5);
        QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
                 "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                 "2,02-00-00-00-00-01,192.0.2.10,192.0.2.30,255.255.255.0,255.255.255.0,"
                 "02-00-00-00-00-01,changed,\n"
                 "3,02-00-00-00-00-04,192.0.2.13,192.0.2.33,255.255.255.0,255.255.255.0,"
                 "02-00-00-00-00-04,not verified,sent; stopped while it still answered as "
                 "192.0.2.13 255.255.255.0 02-00-00-00-00-04\n");
        QVERIFY(ReadAll(plan + ".journal")
                    .endsWith("  end  1 changed, 0 already right, 0 found only by its new "
                              "values, 0 not taken, 0 not found, 1 not verified, 0 not sent\n"));
    }

    // A plan is read no further than any plan can reach: a device or a huge file is
    // refused at once, before anything is sent.
    void anOversizedPlanIsRefusedUnread_data()
    {
        // true tests an endless device, and false tests a regular file just over the limit.
        QTest::addColumn<bool>("device");
        QTest::newRow("a file over the limit") << false;
        QTest::newRow("/dev/zero") << true;
    }
    void anOversizedPlanIsRefusedUnread()
    {
        QFETCH(bool, device);
        const auto modules = Start({M1});
        // "mac\n" plus 4,194,304 spaces plus "\n" is 4,194,309 bytes, 5 bytes over 4 MiB.
        const QString path =
            device ? "/dev/zero" : Write("mac\n" + QByteArray(4 * 1024 * 1024, ' ') + "\n");
        const Outcome run = RunCli({"apply", path, "--timeout", "0.5"});
        QCOMPARE(run.err, Me + "the plan " + path +
                              " is larger than 4 MiB, more than any plan of modules needs; "
                              "nothing was sent\n");
        QCOMPARE(run.status, 1);
        // An empty log means the CLI refused before even scanning, not just before sending
        // commands.
        QCOMPARE(modules->Log().size(), std::size_t(0));
    }

private:
    // Returns an empty string when the file cannot be opened, which lets the polling loops treat a
    // journal that does not exist yet as empty.
    static QString ReadAll(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The test's side of the segment, as a cable pulled out and put back.
    static bool SetLink(const char *state)
    {
        // Runs "ip link set seg1-h up|down" and reports success only for exit code 0.
        return QProcess::execute("ip", {"link", "set", "seg1-h", state}) == 0;
    }

    // Numbers each plan plan1.csv, plan2.csv and so on in the temporary directory, so runs in
    // different tests never share a plan or a journal.
    QString Write(const QByteArray &content)
    {
        const QString path = dir.filePath(QString("plan%1.csv").arg(++plans));
        QFile file(path);
        // A failed open or short write ends the whole program through qFatal, so no test runs on a
        // partial plan.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // QTemporaryDir removes the directory, with every plan and journal in it, when the test object
    // is destroyed.
    QTemporaryDir dir;
    int plans = 0;
};

// Runs the tests under a QCoreApplication without a GUI. The .moc include supplies the meta-object
// code that Q_OBJECT needs for a class defined in this file.
QTEST_GUILESS_MAIN(ApplyTest)
#include "tst_apply.moc"
