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
#include <csignal>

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

private:
    std::unique_ptr<harness::Simulator> sim;
};

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
