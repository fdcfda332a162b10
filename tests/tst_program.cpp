#include "AddressEdit.h"
#include "NetHarness.h"
#include "Program.h"
#include "StringGrid.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <arpa/inet.h>
#include <csignal>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Path of the built program; every child-process test starts this binary.
const QString Program = QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit");

// Polls rather than waits: it returns the first visible QMessageBox named "ErrorBox" among the
// top-level widgets, or nullptr when none is up, so callers wrap it in QTRY_VERIFY.
QMessageBox *OpenErrorBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box != nullptr && box->isVisible() && box->objectName() == "ErrorBox")
            return box;
    }
    return nullptr;
}

// Runs `step` once the event loop that is running now (or the next one) turns.
void Then(const std::function<void()> &step)
{
    // A zero-delay single shot is handled by whichever event loop turns next, including the nested
    // loop of a modal dialog, so a step queued before a click that opens a modal window still runs
    // while that window is open.
    QTimer::singleShot(0, qApp, step);
}

// Steps that bring the running program, in this process, to one state. Each ends by
// calling `inState` from the event loop of the window in front.
using Driver = std::function<void(const std::function<void()> &inState)>;

// Waits up to 5 s for Form1 to be visible with at least one device counted, then calls
// SetCurrent(0, 1) on the grid before handing over. If the wait times out, the QTRY macro returns
// from this function, next is never called, and the test's rescue timer has to end the run.
void WhenListed(const std::function<void()> &next)
{
    QTRY_VERIFY_WITH_TIMEOUT(Form1 != nullptr && Form1->isVisible() && DeviceCount >= 1, 5000);
    Form1->StringGrid1->SetCurrent(0, 1);
    next();
}

// With the listening port held, the start-up box comes first: answered, the window opens.
void AfterStartUpBox(const std::function<void()> &next)
{
    // Answers the start-up box with done(0) and checks again on the next turn, because the window
    // only opens once the box is gone. Otherwise it re-polls every 10 ms until Form1 shows; this
    // has no limit of its own, so the caller's rescue timer bounds it.
    if (QMessageBox *box = OpenErrorBox()) {
        box->done(0);
        Then([next] { AfterStartUpBox(next); });
    } else if (Form1 == nullptr || !Form1->isVisible()) {
        QTimer::singleShot(10, qApp, [next] { AfterStartUpBox(next); });
    } else {
        next();
    }
}

} // namespace

// Lets Driver be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Driver)

class ProgramTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        // One simulated module given its address, mask and MAC as '/'-separated fields; sim lives
        // for the whole test case, and later tests read its Log.
        sim = std::make_unique<harness::Simulator>(
            "seg1", QStringList{"--module", "192.0.2.10/255.255.255.0/00-11-22-33-44-55/7"});
        QVERIFY(sim->started());
    }

    void exitButtonEndsWithStatusZero()
    {
        // Captured on the first turn of RunProgram's loop: all three forms exist, but only Form1
        // is shown. The click then waits until exactly one device, the simulated module, is
        // listed.
        bool sawWindows = false;
        QTimer::singleShot(0, [&] {
            sawWindows = Form1 != nullptr && Form2 != nullptr && Form4 != nullptr &&
                         Form1->isVisible() && !Form2->isVisible() && !Form4->isVisible();
            QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 5000);
            Form1->BitBtn3->click();
        });
        // Clicking BitBtn3 must end the loop with status 0 and reset all three form pointers to
        // nullptr.
        QCOMPARE(RunProgram(*qApp), 0);
        QVERIFY(sawWindows);
        QCOMPARE(Form1, nullptr);
        QCOMPARE(Form2, nullptr);
        QCOMPARE(Form4, nullptr);
        // The listening port was given back.
        harness::PortHolder holder(4000);
        QVERIFY(holder.started());
    }

    // Each row gives the signal, whether port 4000 is held before the program starts (which brings
    // up the start-up box), and the Driver that reaches the window to be signalled.
    void signalEndsTheProgramInEveryWindow_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("portHeld");
        QTest::addColumn<Driver>("drive");
        // With the port still held, clicking BitBtn1 after the start-up box is answered is
        // expected to open another error box, and the signal arrives while that box is open.
        QTest::newRow("refresh error box") << SIGTERM << true << Driver([](auto inState) {
            AfterStartUpBox([inState] {
                Then([inState] {
                    QTRY_VERIFY(OpenErrorBox() != nullptr);
                    inState();
                });
                // The check is queued before the click because the click may block in a modal
                // loop, and only a step that is already queued runs inside it.
                Form1->BitBtn1->click();
            });
        });
        // BitBtn2Click opens Form2, and the signal comes while that dialog is shown.
        QTest::newRow("configuration dialog") << SIGTERM << false << Driver([](auto inState) {
            WhenListed([inState] {
                Then([inState] {
                    QTRY_VERIFY(Form2->isVisible());
                    inState();
                });
                Form1->BitBtn2Click();
            });
        });
        // These two rows differ only in the signal, so both SIGTERM and SIGINT are checked with
        // two modal loops nested: Form2 and its error box.
        for (const int signal : {SIGTERM, SIGINT}) {
            QTest::addRow("configuration dialog's error box, %s",
                          signal == SIGTERM ? "SIGTERM" : "SIGINT")
                << signal << false << Driver([](auto inState) {
                       WhenListed([inState] {
                           Then([inState] {
                               QTRY_VERIFY(Form2->isVisible());
                               // Address text the dialog is expected to refuse, so clicking
                               // BitBtn1 opens an error box over Form2.
                               Form2->MaskEditIP->SetAddressText("19202      ");
                               Then([inState] {
                                   QTRY_VERIFY(OpenErrorBox() != nullptr);
                                   inState();
                               });
                               Form2->BitBtn1->click();
                           });
                           Form1->BitBtn2Click();
                       });
                   });
        }
        // The serial console does not need a listed device, so the driver waits only for Form1
        // before CallRS232 opens Form4.
        QTest::newRow("serial console") << SIGTERM << false << Driver([](auto inState) {
            QTRY_VERIFY_WITH_TIMEOUT(Form1 != nullptr && Form1->isVisible(), 5000);
            Then([inState] {
                QTRY_VERIFY(Form4->isVisible());
                inState();
            });
            Form1->CallRS232->click();
        });
        QTest::newRow("serial console's error box")
            << SIGTERM << false << Driver([](auto inState) {
                   QTRY_VERIFY_WITH_TIMEOUT(Form1 != nullptr && Form1->isVisible(), 5000);
                   Then([inState] {
                       QTRY_VERIFY(Form4->isVisible());
                       // Port text "x" is expected to be refused, so OpenPort opens an error box
                       // over Form4.
                       Form4->PortNo->setText("x");
                       Then([inState] {
                           QTRY_VERIFY(OpenErrorBox() != nullptr);
                           inState();
                       });
                       Form4->OpenPort->click();
                   });
                   Form1->CallRS232->click();
               });
    }
    void signalEndsTheProgramInEveryWindow()
    {
        QFETCH(int, signal);
        QFETCH(bool, portHeld);
        QFETCH(Driver, drive);
        // The holder lives until the end of the test, so the port stays held for the whole of
        // RunProgram.
        std::unique_ptr<harness::PortHolder> holder;
        if (portHeld) {
            holder = std::make_unique<harness::PortHolder>(4000);
            QVERIFY(holder->started());
        }
        bool signalled = false;
        bool lost = false;
        // The driver runs once RunProgram's loop turns. signalled is set just before the signal is
        // sent, so a failure can tell "state never reached" from "signal ignored".
        Then([&] {
            drive([&] {
                signalled = true;
                ::kill(::getpid(), signal);
            });
        });
        // Should the signal be lost, everything is closed by hand so the test can fail.
        QTimer rescue;
        // Fires every 100 ms once started: it marks the run as lost, closes each visible dialog
        // with done(0), closes Form1 and asks the loop to exit with 0, repeating until RunProgram
        // returns.
        rescue.setInterval(100);
        QObject::connect(&rescue, &QTimer::timeout, [&] {
            lost = true;
            for (QWidget *widget : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible())
                    dialog->done(0);
            if (Form1 != nullptr)
                Form1->close();
            QCoreApplication::exit(0);
        });
        // The rescue starts only after 15 s; qOverload<> picks QTimer::start() without arguments.
        QTimer::singleShot(15000, &rescue, qOverload<>(&QTimer::start));
        // RunProgram returns 0 both when the signal ends it and when the rescue does, so lost is
        // what tells the two cases apart.
        QCOMPARE(RunProgram(*qApp), 0);
        rescue.stop();
        QVERIFY(signalled);
        QVERIFY2(!lost, "the signal did not end the program");
        QCOMPARE(Form1, nullptr);
    }

    // Two rows signal before the window could show; the other two hold the port so the start-up
    // box is pending.
    void signalEndsTheProgramAtStartUp_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("portHeld");
        QTest::newRow("SIGTERM before the window shows") << SIGTERM << false;
        QTest::newRow("SIGINT before the window shows") << SIGINT << false;
        QTest::newRow("SIGTERM with the start-up error box") << SIGTERM << true;
        QTest::newRow("SIGINT with the start-up error box") << SIGINT << true;
    }
    void signalEndsTheProgramAtStartUp()
    {
        QFETCH(int, signal);
        QFETCH(bool, portHeld);
        std::unique_ptr<harness::PortHolder> holder;
        if (portHeld) {
            holder = std::make_unique<harness::PortHolder>(4000);
            QVERIFY(holder->started());
        }
        QProcess program;
        // Forwards the child's output to the test log.
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        // Started with the signal blocked, it is sure to come before the window could
        // show; the program takes it as soon as it can handle it.
        program.setChildProcessModifier([] {
            // The mask is set in the child before exec and is inherited across exec, so the signal
            // sent below stays pending until the program unblocks it.
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGTERM);
            sigaddset(&blocked, SIGINT);
            sigprocmask(SIG_BLOCK, &blocked, nullptr);
        });
        program.start(Program, {});
        QVERIFY(program.waitForStarted());
        ::kill(static_cast<pid_t>(program.processId()), signal);
        // Waits at most 10 s and kills the child on timeout, so no process is left behind.
        const bool ended = program.waitForFinished(10000);
        if (!ended)
            program.kill();
        QVERIFY(ended);
        // NormalExit with code 0 means the program handled the signal instead of being killed by
        // it.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    void programEndsWithStatusZeroWhenTerminated()
    {
        // Log size before the start, so only this run's datagrams are counted.
        const int before = static_cast<int>(sim->Log().size());
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(Program, {});
        QVERIFY(program.waitForStarted());
        // The first request leaves as soon as the program starts.
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(sim->Log().size()), before + 1, 10000);
        // The newest datagram came from source port 4000.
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
        // The platform comes from the -platform argument instead of the environment; -platform and
        // -reverse are taken by the toolkit, so --bogus is the first argument the program refuses.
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

        // Removes every display variable so only the row's platform column decides whether a
        // platform plugin is available.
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
        // Only stderr lines starting with the program's name are kept, each given its '\n' back,
        // so every non-empty err value ends in a newline.
        const auto lines = QString::fromLocal8Bit(program.readAllStandardError()).split('\n');
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("vastrel-nerit")))
                ours += line + QLatin1Char('\n');
        }
        QCOMPARE(ours, err);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromLocal8Bit(program.readAllStandardOutput());
        // Output is compared by prefix, so more text after the usage or version line does not fail
        // the row.
        QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), qPrintable(printed));

        // A marker sent now reaches the module after anything the program had sent.
        const QByteArray markerBytes("marker");
        // The log must reach exactly one more entry, and that entry must be the marker; any
        // datagram from the program would have arrived first and broken one of the two checks.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        sockaddr_in module{};
        module.sin_family = AF_INET;
        // Port 36 in network byte order, to the simulated module's address.
        module.sin_port = htons(36);
        ::inet_pton(AF_INET, "192.0.2.10", &module.sin_addr);
        const auto sent = ::sendto(fd, markerBytes.constData(), markerBytes.size(), 0,
                                   reinterpret_cast<const sockaddr *>(&module), sizeof module);
        ::close(fd);
        // The whole marker must go out in one datagram.
        QCOMPARE(sent, ssize_t(markerBytes.size()));
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(sim->Log().size()), before + 1, 10000);
        QCOMPARE(sim->Log().back().bytes, markerBytes);
    }

    void withoutADisplayOneLineAndAFailure_data()
    {
        QTest::addColumn<QString>("display");
        QTest::newRow("no display set") << QString();
        QTest::newRow("a display that is not there") << QStringLiteral(":97");
    }
    void withoutADisplayOneLineAndAFailure()
    {
        QFETCH(QString, display);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // XDG_SESSION_TYPE is removed too, so no session type is left for the platform to be
        // picked from.
        for (const char *name :
             {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
            environment.remove(name);
        if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(Program, {});
        QVERIFY(program.waitForStarted());
        const bool ended = program.waitForFinished(10000);
        if (!ended)
            program.kill();
        QVERIFY(ended);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Failing to open a display must give exit code 1, exactly one non-empty stderr line and
        // no stdout.
        QCOMPARE(program.exitCode(), 1);
        const QStringList lines =
            QString::fromLocal8Bit(program.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith("vastrel-nerit: no display could be opened"),
                 qPrintable(lines[0]));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }

private:
    // Created in initTestCase and shared by every test; only the Log is read after setup.
    std::unique_ptr<harness::Simulator> sim;
};

QTEST_MAIN(ProgramTest)
#include "tst_program.moc"
