#include "NetHarness.h"
#include "Program.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        sim = std::make_unique<harness::Simulator>(
            "seg1", QStringList{"--module", "192.0.2.10/255.255.255.0/00-11-22-33-44-55/7"});
        QVERIFY(sim->started());
    }

    void exitButtonEndsWithStatusZero()
    {
        bool sawWindows = false;
        QTimer::singleShot(0, [&] {
            sawWindows = Form1 != nullptr && Form2 != nullptr && Form4 != nullptr &&
                         Form1->isVisible() && !Form2->isVisible() && !Form4->isVisible();
            QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 5000);
            Form1->BitBtn3->click();
        });
        QCOMPARE(RunProgram(*qApp), 0);
        QVERIFY(sawWindows);
        QCOMPARE(Form1, nullptr);
        QCOMPARE(Form2, nullptr);
        QCOMPARE(Form4, nullptr);
        // The listening port was given back.
        harness::PortHolder holder(4000);
        QVERIFY(holder.started());
    }

    void programEndsWithStatusZeroWhenTerminated()
    {
        const int before = static_cast<int>(sim->Log().size());
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit"), {});
        QVERIFY(program.waitForStarted());
        // The first request leaves as soon as the program starts.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(sim->Log().size()), before + 1, 10000);
        QCOMPARE(sim->Log().back().senderPort, quint16(4000));
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // --help and --version answer without a display; anything else the program does not
    // take is refused. In every case no window opens and nothing is sent: the rows that
    // would otherwise start the window have the offscreen platform, so they would send.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        const QString offscreen = QStringLiteral("offscreen");
        const QString usage = QStringLiteral("Usage: vastrel-nerit [--help | --version]\n");
        const QString version = QStringLiteral("vastrel-nerit 1.0.0.0\n");
        QTest::newRow("help, no display")
            << QStringList{"--help"} << QString() << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << offscreen << 0 << usage << QString();
        QTest::newRow("help after a toolkit option")
            << QStringList{"-style", "Fusion", "--help"} << offscreen << 0 << usage << QString();
        QTest::newRow("version, no display")
            << QStringList{"--version"} << QString() << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << offscreen << 0 << version << QString();
        QTest::newRow("unknown option") << QStringList{"--scan"} << offscreen << 2 << QString()
                                        << QStringLiteral("vastrel-nerit: unknown option '--scan' "
                                                          "(see 'vastrel-nerit --help')\n");
        QTest::newRow("an address")
            << QStringList{"192.0.2.10"} << offscreen << 2 << QString()
            << QStringLiteral("vastrel-nerit: unexpected argument '192.0.2.10': the program "
                              "takes none (see 'vastrel-nerit --help')\n");
        QTest::newRow("toolkit option taken, the next refused")
            << QStringList{"-platform", "offscreen", "-reverse", "--bogus"} << QString() << 2
            << QString()
            << QStringLiteral("vastrel-nerit: unknown option '--bogus' "
                              "(see 'vastrel-nerit --help')\n");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platform);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);

        auto environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const int before = static_cast<int>(sim->Log().size());

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit"), arguments);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // The toolkit may add notes of its own (XDG_RUNTIME_DIR and the like).
        QString ours;
        const auto lines = QString::fromLocal8Bit(program.readAllStandardError()).split('\n');
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("vastrel-nerit")))
                ours += line + QLatin1Char('\n');
        }
        QCOMPARE(ours, err);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));

        // A marker sent now reaches the module after anything the program had sent.
        const QByteArray markerBytes("marker");
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in module{};
        module.sin_family = AF_INET;
        module.sin_port = htons(36);
        ::inet_pton(AF_INET, "192.0.2.10", &module.sin_addr);
        const auto sent = ::sendto(fd, markerBytes.constData(), markerBytes.size(), 0,
                                   reinterpret_cast<const sockaddr *>(&module), sizeof module);
        ::close(fd);
        QCOMPARE(sent, ssize_t(markerBytes.size()));
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(sim->Log().size()), before + 1, 10000);
        QCOMPARE(sim->Log().back().bytes, markerBytes);
    }

private:
    std::unique_ptr<harness::Simulator> sim;
};

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
