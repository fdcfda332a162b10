// The serial console window on real pseudo-terminals. The test runs in mounts of its own,
// with a /dev that holds no serial port but a pseudo-terminal at the device of COM2, so no
// real port is ever opened.
#include "ErrorBoxWatch.h"
#include "Prerequisite.h"
#include "SerialSettings.h"
#include "UniqueFd.h"
#include "Unit4.h"
#include "VclTimer.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace nerit;

namespace {

constexpr int TestPort = 2;
constexpr int WaitMs = 5000;
// A tick comes every second; the margin is for a machine under load.
constexpr int ResponseWaitMs = 5000;
// A close that waits for output to drain waits seconds; one that drops it, milliseconds.
constexpr qint64 CloseBoundMs = 1000;
// What the far end of a pseudo-terminal takes in of itself, not reading: its line
// discipline's buffer.
constexpr qsizetype TakenInByFarEnd = 4096;
const char *const Scratch = "/tmp";
const char *const MachineDev = "/tmp/machine-dev";

QString Failed(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool WriteFile(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Mounts of this process's own, so devices can stand where the window looks for COM ports
// without touching the machine's /dev. Runs before any thread is started.
QString EnterPrivateMounts()
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray gid = QByteArray::number(::getgid());
    if (::unshare(CLONE_NEWNS) != 0) {
        // Not allowed to mount: a user namespace of its own gives that right.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return Failed("unshare");
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", "0 " + uid + " 1") ||
            !WriteFile("/proc/self/gid_map", "0 " + gid + " 1"))
            return Failed("map the user");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failed("make the mounts private");
    return {};
}

// A /dev of this process's own: a tmpfs with a few harmless devices of the machine's, a
// fresh pseudo-terminal instance, and no serial port at all, so no real port can be opened.
QString PrivateDev()
{
    if (::mount("nerit-scratch", Scratch, "tmpfs", 0, "mode=0700") != 0)
        return Failed("mount a scratch tmpfs");
    ::mkdir(MachineDev, 0700);
    if (::mount("/dev", MachineDev, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return Failed("keep the machine's /dev at hand");
    if (::mount("nerit-dev", "/dev", "tmpfs", 0, "mode=0755") != 0)
        return Failed("mount a tmpfs on /dev");
    for (const char *name : {"null", "zero", "full", "random", "urandom"}) {
        const QByteArray machine = QByteArray(MachineDev) + '/' + name;
        const QByteArray own = QByteArray("/dev/") + name;
        if (!QFile::exists(QString::fromLatin1(machine)))
            continue;
        const UniqueFd file(::open(own.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        if (!file.valid() ||
            ::mount(machine.constData(), own.constData(), nullptr, MS_BIND, nullptr) != 0)
            return Failed("bring a device over");
    }
    ::mkdir("/dev/pts", 0755);
    if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
        return Failed("mount a pseudo-terminal instance");
    if (::symlink("pts/ptmx", "/dev/ptmx") != 0)
        return Failed("link /dev/ptmx");
    return {};
}

// Lock files of its own: the lock of a port in the machine's lock folder would keep out, or
// be kept out by, another run of these tests at the same time.
QString PrivateLocks()
{
    const QByteArray locks =
        QFile::encodeName(QFileInfo(QStringLiteral("/var/lock")).canonicalFilePath());
    // Without that folder locks go to /tmp, which is this process's own already.
    if (locks.isEmpty())
        return {};
    if (::mount("nerit-locks", locks.constData(), "tmpfs", 0, "mode=1777") != 0)
        return Failed("mount a tmpfs for lock files");
    return {};
}

// Puts `source` at `target`, a file created for it.
QString BindOver(const QByteArray &source, const QByteArray &target)
{
    const UniqueFd file(::open(target.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    if (!file.valid())
        return Failed("create the device file");
    if (::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        return Failed("bind the device");
    return {};
}

// The converter's end of a pseudo-terminal; the device end is at COM2 for the window.
struct Pty {
    Pty()
    {
        int masterFd = -1;
        int deviceFd = -1;
        if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty: %s", strerror(errno));
        master.reset(masterFd);
        path = ::ttyname(deviceFd);
        // Closed here, so the master sees whether the window holds the port open.
        ::close(deviceFd);
    }
    // True while no one has the device end open.
    [[nodiscard]] bool HungUp() const
    {
        pollfd ready{master.get(), POLLIN, 0};
        ::poll(&ready, 1, 0);
        return (ready.revents & POLLHUP) != 0;
    }
    // What came down the line, once at least `size` bytes have or the time is up.
    [[nodiscard]] QByteArray Receive(qsizetype size) const
    {
        QByteArray got;
        QDeadlineTimer deadline(WaitMs);
        while (got.size() < size && !deadline.hasExpired()) {
            pollfd ready{master.get(), POLLIN, 0};
            if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0 ||
                (ready.revents & POLLIN) == 0)
                continue;
            char bytes[512];
            const ssize_t n = ::read(master.get(), bytes, sizeof bytes);
            if (n > 0)
                got.append(bytes, n);
        }
        return got;
    }
    [[nodiscard]] bool Readable() const
    {
        pollfd ready{master.get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
    }
    void Send(const QByteArray &bytes) const
    {
        QCOMPARE(::write(master.get(), bytes.constData(), bytes.size()), ssize_t(bytes.size()));
    }
    UniqueFd master;
    QByteArray path;
};

QString PrivateMountsFailure;

} // namespace

class Form4Test : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm4> form;
    std::optional<Pty> pty;

    [[nodiscard]] bool InClosedState() const
    {
        return PortHandle == 0 && form->OpenPort->isEnabled() && !form->ClosePort->isEnabled() &&
               !form->Button1->isEnabled();
    }
    [[nodiscard]] bool InOpenState() const
    {
        return PortHandle > 0 && !form->OpenPort->isEnabled() && form->ClosePort->isEnabled() &&
               form->Button1->isEnabled();
    }
    void OpenTestPort()
    {
        form->PortNo->setText(QString::number(TestPort));
        form->Baudrate->setText(QStringLiteral("9600,n,8,1"));
        form->OpenPort->click();
        QVERIFY(InOpenState());
    }
    [[nodiscard]] QString LastMemoLine() const
    {
        return form->Memo1->toPlainText().split(QLatin1Char('\n')).last();
    }

private slots:
    void initTestCase()
    {
        REQUIRE_PREREQUISITE(PrivateMountsFailure.isEmpty(),
                             QStringLiteral("mounts of its own (%1), to put a pseudo-terminal "
                                            "at COM2")
                                 .arg(PrivateMountsFailure));
        QCOMPARE(PrivateDev(), QString());
        QCOMPARE(PrivateLocks(), QString());
        for (int port = 1; !ComPortDevice(port).isEmpty(); ++port)
            QVERIFY(!QFile::exists(ComPortDevice(port)));
        form = std::make_unique<TForm4>();
        QVERIFY(!form->isVisible());
        QVERIFY(InClosedState());
    }

    void init()
    {
        pty.emplace();
        QCOMPARE(BindOver(pty->path, QFile::encodeName(ComPortDevice(TestPort))), QString());
        form->show();
        QVERIFY(pty->HungUp());
    }

    void cleanup()
    {
        form->close();
        // A port left open by a failed test would spoil the ones after it.
        if (PortHandle != 0)
            form->ClosePortClick();
        const QByteArray device = QFile::encodeName(ComPortDevice(TestPort));
        ::umount2(device.constData(), MNT_DETACH);
        ::unlink(device.constData());
        pty.reset();
    }

    void openPort_data()
    {
        QTest::addColumn<QString>("portNo");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("errors");
        const QString good = QStringLiteral("9600,n,8,1");
        QTest::newRow("port number") << "2" << good << true << QStringList();
        QTest::newRow("blank before the digit") << " 2" << good << true << QStringList();
        QTest::newRow("other settings") << "2"
                                        << "19200,e,7,2" << true << QStringList();
        QTest::newRow("letters") << "abc" << good << false
                                 << QStringList{"'abc' is not a valid integer value."};
        QTest::newRow("empty port number")
            << "" << good << false << QStringList{"'' is not a valid integer value."};
        QTest::newRow("no such port") << "0" << good << false << QStringList();
        QTest::newRow("beyond the last port") << "97" << good << false << QStringList();
        QTest::newRow("settings that do not read") << "2"
                                                   << "9600,n,9,1" << false << QStringList();
        QTest::newRow("empty settings") << "2"
                                        << "" << false << QStringList();
    }
    void openPort()
    {
        QFETCH(QString, portNo);
        QFETCH(QString, settings);
        QFETCH(bool, opens);
        QFETCH(QStringList, errors);
        form->PortNo->setText(portNo);
        form->Baudrate->setText(settings);
        ErrorBoxWatch watch;
        form->OpenPort->click();
        QCOMPARE(watch.texts(), errors);
        QCOMPARE(InOpenState(), opens);
        QCOMPARE(InClosedState(), !opens);
        QCOMPARE(pty->HungUp(), !opens);
        if (!opens)
            return;

        form->ClosePort->click();
        QVERIFY(InClosedState());
        QVERIFY(pty->HungUp());
    }

    void sendCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("line");
        const QString twoByteLetters = QString(49, QChar(0xe9)); // 98 bytes in UTF-8
        QTest::newRow("empty") << "" << QByteArray("\r");
        QTest::newRow("AT") << "AT" << QByteArray("AT\r");
        QTest::newRow("escape alone") << "+++" << QByteArray("+++");
        QTest::newRow("blank before escape") << " +++" << QByteArray(" +++\r");
        QTest::newRow("blank after escape") << "+++ " << QByteArray("+++ \r");
        QTest::newRow("four plus signs") << "++++" << QByteArray("++++\r");
        QTest::newRow("98 bytes") << QString(98, QLatin1Char('x')) << QByteArray(98, 'x') + '\r';
        QTest::newRow("98 bytes of two-byte letters")
            << twoByteLetters << twoByteLetters.toLocal8Bit() + '\r';
    }
    void sendCommand()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, line);
        OpenTestPort();
        form->Edit1->setText(command);
        ErrorBoxWatch watch;
        form->Button1->click();
        QCOMPARE(watch.texts(), QStringList());
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Command:") + command);
        QCOMPARE(pty->Receive(line.size()), line);
        QCOMPARE(form->Edit1->text(), command);

        // The box keeps the command, so the next click sends it again.
        form->Button1->click();
        QCOMPARE(pty->Receive(line.size()), line);
    }

    void tooLongCommandRefused_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("99 bytes") << QString(99, QLatin1Char('x'))
                                  << "The command is 99 bytes long; at most 98 bytes can be sent.";
        QTest::newRow("50 letters of two bytes")
            << QString(50, QChar(0xe9))
            << "The command is 100 bytes long; at most 98 bytes can be sent.";
    }
    void tooLongCommandRefused()
    {
        QFETCH(QString, command);
        QFETCH(QString, error);
        OpenTestPort();
        form->Edit1->setText(command);
        ErrorBoxWatch watch;
        form->Button1->click();
        QCOMPARE(watch.texts(), QStringList{error});
        QCOMPARE(form->Memo1->toPlainText(), QString());
        QCOMPARE(form->Edit1->text(), command);
        QVERIFY(InOpenState());

        // Nothing of the refused command went out: the next command arrives alone.
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        QCOMPARE(pty->Receive(3), QByteArray("AT\r"));
    }

    // No default button: Enter neither opens the port nor sends; Escape does not close.
    void enterAndEscapeDoNothing()
    {
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->PortNo->setText(QString::number(TestPort));
        form->PortNo->setFocus();
        QTest::keyClick(form->PortNo, Qt::Key_Return);
        QTest::keyClick(form->PortNo, Qt::Key_Enter);
        QVERIFY(InClosedState());

        OpenTestPort();
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->setFocus();
        form->Edit1->setFocus();
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        QTest::keyClick(form->Edit1, Qt::Key_Escape);
        QVERIFY(form->isVisible());
        QVERIFY(InOpenState());
        QCOMPARE(form->Memo1->toPlainText(), QString());
        form->Edit1->setText(QStringLiteral("ATI"));
        form->Button1->click();
        QCOMPARE(pty->Receive(4), QByteArray("ATI\r"));
    }

    void responses_data()
    {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("memo");
        QTest::newRow("a reply") << QByteArray("OK") << "Response:OK";
        QTest::newRow("zero byte inside") << QByteArray("AB\0CD", 5) << "Response:AB";
        QTest::newRow("zero byte first") << QByteArray("\0XYZ", 4) << "Response:";
        QTest::newRow("longer than a response line")
            << QByteArray(250, 'r')
            << QStringLiteral("Response:") + QString(250, QLatin1Char('r'));
    }
    void responses()
    {
        QFETCH(QByteArray, received);
        QFETCH(QString, memo);
        OpenTestPort();
        pty->Send(received);
        QTRY_COMPARE_WITH_TIMEOUT(form->Memo1->toPlainText(), memo, ResponseWaitMs);
        QVERIFY(form->Timer1->isActive());
    }

    // A character split between two reads is shown whole, with the read that completes it;
    // a port opened again starts afresh, so half a character left from before spoils
    // nothing.
    void responsesAcrossReads_data()
    {
        QTest::addColumn<QByteArrayList>("reads"); // one tick each
        QTest::addColumn<bool>("reopenBeforeLast");
        QTest::addColumn<QString>("memo");
        QTest::newRow("two-byte letter split") << QByteArrayList{"caf\xC3", "\xA9!"} << false
                                               << QStringLiteral("Response:caf\nResponse:\u00e9!");
        QTest::newRow("three-byte sign split twice")
            << QByteArrayList{"\xE2", "\x82", "\xAC"} << false
            << QStringLiteral("Response:\nResponse:\nResponse:\u20ac");
        QTest::newRow("half a letter, then the port opened again")
            << QByteArrayList{"\xC3", "A"} << true << QStringLiteral("Response:\nResponse:A");
    }
    void responsesAcrossReads()
    {
        QFETCH(QByteArrayList, reads);
        QFETCH(bool, reopenBeforeLast);
        QFETCH(QString, memo);
        OpenTestPort();
        for (qsizetype i = 0; i < reads.size(); ++i) {
            if (reopenBeforeLast && i == reads.size() - 1) {
                form->ClosePort->click();
                OpenTestPort();
            }
            pty->Send(reads[i]);
            const QString shown = QStringLiteral("Response:");
            QTRY_COMPARE_WITH_TIMEOUT(form->Memo1->toPlainText().count(shown), i + 1,
                                      ResponseWaitMs);
        }
        QCOMPARE(form->Memo1->toPlainText(), memo);
    }

    // A converter that stops reading (flow control held off) never holds the window up:
    // each command is taken at once, and closing the port drops what is still unsent
    // instead of waiting for it to drain.
    void closingWithUnsentOutput_data()
    {
        QTest::addColumn<bool>("byClosingTheWindow");
        QTest::newRow("Close Port") << false;
        QTest::newRow("closing the window") << true;
    }
    void closingWithUnsentOutput()
    {
        QFETCH(bool, byClosingTheWindow);
        OpenTestPort();
        // Far more than the pseudo-terminal holds (some 16 KiB), in numbered commands.
        constexpr int Commands = 400;
        QByteArray sent;
        QElapsedTimer sending;
        sending.start();
        for (int i = 0; i < Commands; ++i) {
            form->Edit1->setText(QString::number(i).rightJustified(5, QLatin1Char('0')) +
                                 QString(93, QLatin1Char('x')));
            form->Button1->click();
            sent += form->Edit1->text().toLatin1() + '\r';
        }
        QVERIFY2(sending.elapsed() < CloseBoundMs, qPrintable(QString::number(sending.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(pty->Readable(), WaitMs);
        QElapsedTimer closing;
        closing.start();
        if (byClosingTheWindow)
            form->close();
        else
            form->ClosePort->click();
        QVERIFY2(closing.elapsed() < CloseBoundMs, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(InClosedState());

        // What the converter had already taken in (its own 4 KiB) may still arrive, in
        // order; what waited in the port's queues must not.
        QByteArray received;
        char bytes[4096];
        for (ssize_t n; (n = ::read(pty->master.get(), bytes, sizeof bytes)) > 0;)
            received.append(bytes, n);
        QVERIFY2(received.size() <= TakenInByFarEnd, qPrintable(QString::number(received.size())));
        QVERIFY(sent.startsWith(received));
    }

    void commandAndResponseInOrder()
    {
        OpenTestPort();
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        QCOMPARE(pty->Receive(3), QByteArray("AT\r"));
        pty->Send("OK");
        QTRY_COMPARE_WITH_TIMEOUT(form->Memo1->toPlainText(),
                                  QStringLiteral("Command:AT\nResponse:OK"), ResponseWaitMs);
    }

    void clearEmptiesOnlyTheMemo()
    {
        OpenTestPort();
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        form->Button2->click();
        QCOMPARE(form->Memo1->toPlainText(), QString());
        QCOMPARE(form->Edit1->text(), QStringLiteral("AT"));
        QVERIFY(InOpenState());
    }

    void closingTheWindowClosesThePort()
    {
        form->PortNo->setText(QStringLiteral(" 2"));
        form->Baudrate->setText(QStringLiteral("19200,e,7,1"));
        form->OpenPort->click();
        QVERIFY(InOpenState());
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        QVERIFY(!pty->HungUp());

        form->close();
        QVERIFY(!form->isVisible());
        QVERIFY(InClosedState());
        QVERIFY(pty->HungUp());

        form->show();
        QVERIFY(InClosedState());
        QCOMPARE(form->Memo1->toPlainText(), QString());
        QCOMPARE(form->Edit1->text(), QString());
        QCOMPARE(form->PortNo->text(), QStringLiteral(" 2"));
        QCOMPARE(form->Baudrate->text(), QStringLiteral("19200,e,7,1"));
        form->OpenPort->click();
        QVERIFY(InOpenState());
    }

    // Hidden, or shown with no port open, the ticks go on and change nothing.
    void ticksWithNoPortChangeNothing()
    {
        OpenTestPort();
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        form->ClosePort->click();
        pty->Send("late answer");
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(ticks.wait(WaitMs));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Command:AT"));

        form->close();
        QVERIFY(ticks.wait(WaitMs));
        QVERIFY(ticks.wait(WaitMs));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Command:AT"));
        QCOMPARE(form->Edit1->text(), QStringLiteral("AT"));
        QVERIFY(InClosedState());
        QVERIFY(form->Timer1->isActive());
        QCOMPARE(form->Timer1->interval(), 1000);
    }

    // A USB adapter pulled while open: its device goes away and the line reads nothing but
    // errors. No crash, no hang, and the port can be closed and opened again.
    void deviceVanishesWhileOpen()
    {
        OpenTestPort();
        const QByteArray device = QFile::encodeName(ComPortDevice(TestPort));
        pty->master.reset();
        QCOMPARE(::umount2(device.constData(), MNT_DETACH), 0);
        ::unlink(device.constData());
        QSignalSpy ticks(form->Timer1, &QTimer::timeout);
        QVERIFY(ticks.wait(WaitMs));
        form->Edit1->setText(QStringLiteral("AT"));
        form->Button1->click();
        QVERIFY(ticks.wait(WaitMs));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Command:AT"));
        QVERIFY(InOpenState());
        form->ClosePort->click();
        QVERIFY(InClosedState());

        pty.emplace();
        QCOMPARE(BindOver(pty->path, device), QString());
        OpenTestPort();
        form->Button1->click();
        QCOMPARE(pty->Receive(3), QByteArray("AT\r"));
    }

    void tabOrder()
    {
        const QList<QWidget *> expected{form->PortNo,    form->Baudrate, form->OpenPort,
                                        form->ClosePort, form->Memo1,    form->Button1,
                                        form->Edit1,     form->Button2};
        QList<QWidget *> chain;
        QWidget *at = form->PortNo;
        do {
            if (expected.contains(at))
                chain << at;
            at = at->nextInFocusChain();
        } while (at != form->PortNo && chain.size() < expected.size());
        QCOMPARE(chain, expected);
    }
};

int main(int argc, char **argv)
{
    // Before QApplication, which starts threads: a namespace is entered by one thread only.
    PrivateMountsFailure = EnterPrivateMounts();
    QApplication app(argc, argv);
    Form4Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form4.moc"
