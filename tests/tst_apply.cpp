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

const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");
const QString Me = QStringLiteral("vastrel-nerit-cli: ");

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome RunCli(const QStringList &arguments)
{
    QProcess process;
    process.start(Cli, arguments);
    Outcome outcome;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.status = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

std::unique_ptr<harness::Simulator> Start(const QStringList &modules,
                                          const QStringList &more = {})
{
    QStringList arguments;
    for (const QString &module : modules)
        arguments << QStringLiteral("--module") << module;
    auto simulator = std::make_unique<harness::Simulator>("seg1", arguments + more);
    if (!simulator->started())
        qFatal("the module simulator did not start");
    return simulator;
}

QList<QByteArray> CommandsIn(const harness::Simulator &simulator)
{
    QList<QByteArray> commands;
    for (const auto &datagram : simulator.Log())
        if (datagram.bytes.size() == 22)
            commands << datagram.bytes;
    return commands;
}

// The ConfigCommand of a Setup: prefix, opcode, IP, mask, MAC, zeros.
QByteArray Command(const char *op, const char *ip, const char *mask, const char *mac)
{
    return QByteArray::fromHex(QByteArray("432130") + op + ip + mask + mac + "00000000");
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
               "line 3: ip 192.0.2.12 would also be the address of module 02-00-00-00-00-03, "
               "which is not in the plan\n"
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

    void applyChangesEachModuleAndVerifiesIt()
    {
        const auto modules = Start({M1, M2, M3});
        const auto stubborn = Start({Stubborn}, {"--ignore-commands"});
        const QString plan = Write(Plan);
        const Outcome run =
            RunCli({"apply", plan, "--format", "csv", "--timeout", "0.5", "--verify-timeout", "2"});
        QCOMPARE(run.err, Me + "1 changed, 1 already right, 1 not taken, 0 not found\n");
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 1);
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
