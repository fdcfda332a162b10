#include "CliRun.h"
#include "NetHarness.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <pty.h>
#include <unistd.h>

namespace {

std::unique_ptr<harness::Simulator> Start(const QStringList &modules, const QStringList &more = {})
{
    QStringList arguments;
    for (const QString &module : modules)
        arguments << QStringLiteral("--module") << module;
    auto simulator = std::make_unique<harness::Simulator>("seg1", arguments + more);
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

class ApplyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(dir.isValid());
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
            << QByteArray("mac,gateway\n02-00-00-00-00-01,192.0.2.1\n")
            << "line 1: unknown column 'gateway': the columns are mac, ip, mask and new_mac\n"
               "the plan does not read; nothing was sent\n";
    }
    void aPlanWithProblemsSendsNothing()
    {
        QFETCH(QByteArray, plan);
        QFETCH(QString, errors);
        const auto modules = Start({M1, M2, M3});
        const Outcome run = RunCli({"apply", Write(plan), "--timeout", "0.5"});
        QCOMPARE(run.status, 1);
        QString expected;
        for (const QString &line : errors.split('\n', Qt::SkipEmptyParts))
            expected += Me + line + '\n';
        QCOMPARE(run.err, expected);
        QCOMPARE(run.out, QString());
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // Changed, already right and not taken in one run; then the same plan again changes
    // nothing, the moved MAC address included.
    void applyChangesEachModuleAndVerifiesIt()
    {
        const auto modules = Start({M1, M2, M3});
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const Outcome run = RunCli({"apply", Write(Plan), "--format", "csv", "--timeout", "0.5",
                                    "--verify-timeout", "1.5"});
        QCOMPARE(run.err, Me + "2 changed, 1 already right, 1 not taken, 0 not found\n");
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

        const QByteArray taken = Plan.left(Plan.lastIndexOf("02-00-00-00-00-04"));
        const Outcome again = RunCli({"apply", Write(taken), "--timeout", "0.5"});
        QCOMPARE(again.err, Me + "0 changed, 3 already right, 0 not taken, 0 not found\n");
        QCOMPARE(again.status, 0);
        QCOMPARE(again.out.count("already right"), 3);
        QCOMPARE(CommandsIn(*modules), sent);
    }

    void dryRunPrintsTheDatagramsAndSendsNothing()
    {
        const auto modules = Start({M1, M2, M3});
        const Outcome run = RunCli({"apply", Write(Plan.left(Plan.indexOf("02-00-00-00-00-03"))),
                                    "--dry-run", "--format", "csv", "--timeout", "0.5"});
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
                 "line,mac,old_ip,new_ip,old_mask,new_mask,new_mac,outcome,detail\n"
                 "2,02-00-00-00-00-01,192.0.2.10,192.0.2.20,255.255.255.0,255.255.255.0,"
                 "02-00-00-00-00-01,to change,\n"
                 "3,02-00-00-00-00-02,192.0.2.11,192.0.2.11,255.255.255.0,255.255.0.0,"
                 "0A-00-00-00-00-02,to change,\n");
        // A discovery sent now arrives after anything the dry run might have sent.
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(modules->Log().size(), std::size_t(2), 5000);
        QCOMPARE(CommandsIn(*modules), QList<QByteArray>{});
    }

    // With --force the rows that can be carried out are; a module that is not there is
    // reported as not found, and the run fails.
    void forceCarriesOutWhatItCan()
    {
        const auto modules = Start({M1});
        const Outcome run =
            RunCli({"apply",
                    Write("mac,ip\n02-00-00-00-00-01,192.0.2.30\n02-00-00-00-00-99,192.0.2.31\n"),
                    "--force", "--format", "json", "--timeout", "0.5"});
        QCOMPARE(run.err, Me +
                              "line 3: no module with MAC address 02-00-00-00-00-99 answered "
                              "the scan\n" +
                              Me + "--force: carrying out the plan all the same\n" + Me +
                              "1 changed, 0 already right, 0 not taken, 1 not found\n");
        QCOMPARE(run.status, 1);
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

    // The progress line goes to a terminal only; a pipe gets the summary alone (above).
    void progressOnATerminal()
    {
        const auto modules = Start({M1});
        int controller = -1;
        int terminal = -1;
        QVERIFY(::openpty(&controller, &terminal, nullptr, nullptr, nullptr) == 0);
        QProcess process;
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
        QVERIFY2(seen.contains("\r\033[K[1/1] 02-00-00-00-00-01 sending"), seen.constData());
        QVERIFY2(seen.endsWith("\r\033[K" + Me.toUtf8() +
                               "1 changed, 0 already right, 0 not taken, 0 not found\r\n"),
                 seen.constData());
    }

private:
    QString Write(const QByteArray &content)
    {
        const QString path = dir.filePath(QString("plan%1.csv").arg(++plans));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir dir;
    int plans = 0;
};

QTEST_GUILESS_MAIN(ApplyTest)
#include "tst_apply.moc"
