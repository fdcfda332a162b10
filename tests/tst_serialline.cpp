#include "SerialLine.h"
#include "SerialSettings.h"
#include "UniqueFd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace nerit;

namespace {

const char *const Default = "9600,n,8,1";
constexpr int WaitMs = 3000;
// A close that waits for output to drain waits seconds; one that drops it, milliseconds.
constexpr qint64 CloseBoundMs = 1000;
// What the far end of a pseudo-terminal takes in of itself, not reading: its line
// discipline's buffer.
constexpr qsizetype TakenInByFarEnd = 4096;

// A pseudo-terminal: the test plays the far end on the master side and keeps the device
// side open to look at its settings.
struct Pty {
    Pty()
    {
        int masterFd = -1;
        int deviceFd = -1;
        if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty: %s", strerror(errno));
        master.reset(masterFd);
        device.reset(deviceFd);
        path = ::ttyname(deviceFd);
    }
    [[nodiscard]] termios Settings() const
    {
        termios line{};
        ::tcgetattr(device.get(), &line);
        return line;
    }
    UniqueFd master;
    UniqueFd device;
    QByteArray path;
};

// The kernel's own view of a line, which holds rates outside the standard table; the C
// library has no type for it.
struct KernelTermios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};

unsigned RateOf(int fd)
{
    KernelTermios line{};
    return ::ioctl(fd, _IOR('T', 0x2A, KernelTermios), &line) == 0 ? line.c_ospeed : 0;
}

// What the log says about a line, under the serial category.
void ExpectLog(const QString &pattern)
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
}

bool IsPseudoTerminal(const char *path)
{
    struct stat node {};
    // Unix98 pseudo-terminal devices have majors 136 to 143.
    return ::stat(path, &node) == 0 && S_ISCHR(node.st_mode) && major(node.st_rdev) >= 136 &&
           major(node.st_rdev) <= 143;
}

bool SameSettings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot).size());
}

// What the far end receives, until it has at least `size` bytes or the time is up.
QByteArray Receive(int fd, qsizetype size)
{
    QByteArray got;
    QDeadlineTimer deadline(WaitMs);
    while (got.size() < size && !deadline.hasExpired()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            continue;
        char bytes[512];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0)
            break;
        got.append(bytes, n);
    }
    return got;
}

// What the line's reads deliver, until there are `size` bytes or the time is up. Checks on
// the way that each read left its text zero-terminated inside the buffer.
QByteArray ReadLine(int handle, qsizetype size)
{
    QByteArray got;
    QDeadlineTimer deadline(WaitMs);
    while (got.size() < size && !deadline.hasExpired()) {
        char buffer[SerialReadBufferSize];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        const int count = sio_ins(handle, buffer, ReadWithoutWaiting);
        if (count <= 0) {
            pollfd ready{handle, POLLIN, 0};
            ::poll(&ready, 1, int(deadline.remainingTime()));
            continue;
        }
        if (count >= SerialReadBufferSize || buffer[count] != '\0')
            return "read past its buffer or left no zero";
        got.append(buffer, count);
    }
    return got;
}

} // namespace

class SerialLineTest : public QObject {
    Q_OBJECT
private slots:
    // The line as the device holds it once open, from settings another user left behind:
    // cooked, parity, flow control, waiting reads. A pseudo-terminal always runs 8 bits
    // without parity, so of the frame only stop bits, odd and stick parity can be seen.
    void setsUpTheLine_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<uint>("leftOver"); // frame bits the last user left
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("frame"); // of PARODD, CMSPAR and CSTOPB
        const uint left = PARENB | PARODD | CSTOPB;
        QTest::newRow("9600,n,8,1") << QByteArray(Default) << left << uint(B9600) << 0u;
        QTest::newRow("19200,e,7,2")
            << QByteArray("19200,e,7,2") << left << uint(B19200) << uint(CSTOPB);
        QTest::newRow("115200,o,5,1")
            << QByteArray("115200,o,5,1") << 0u << uint(B115200) << uint(PARODD);
        QTest::newRow("1200,m,6,1")
            << QByteArray("1200,m,6,1") << left << uint(B1200) << uint(PARODD | CMSPAR);
        QTest::newRow("300,s,8,2")
            << QByteArray("300,s,8,2") << left << uint(B300) << uint(CMSPAR | CSTOPB);
        QTest::newRow("even over a line left in space parity")
            << QByteArray("19200,e,8,1") << uint(PARENB | CMSPAR) << uint(B19200) << 0u;
        QTest::newRow("none over a line left in mark parity")
            << QByteArray(Default) << uint(PARENB | PARODD | CMSPAR) << uint(B9600) << 0u;
    }
    void setsUpTheLine()
    {
        QFETCH(QByteArray, settings);
        QFETCH(uint, leftOver);
        QFETCH(uint, speed);
        QFETCH(uint, frame);
        Pty pty;
        termios found = pty.Settings();
        found.c_cflag |= leftOver | CRTSCTS;
        found.c_iflag |= IXON | IXOFF;
        found.c_cc[VMIN] = 1;
        found.c_cc[VTIME] = 5;
        ::tcsetattr(pty.device.get(), TCSANOW, &found);

        const int handle = OpenSerialDevice(pty.path.constData(), settings.constData());
        QVERIFY(handle > 0);
        const termios line = pty.Settings();
        CloseHandle(handle);
        QCOMPARE(uint(cfgetospeed(&line)), speed);
        QCOMPARE(uint(cfgetispeed(&line)), speed);
        const uint parityShown = frame & (PARODD | CMSPAR) ? PARODD : 0u;
        QCOMPARE(uint(line.c_cflag & (CMSPAR | CSTOPB | parityShown)), frame);
        QCOMPARE(uint(line.c_cflag & (CREAD | CLOCAL | CRTSCTS)), uint(CREAD | CLOCAL));
        QCOMPARE(uint(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
        QCOMPARE(uint(line.c_oflag & OPOST), 0u);
        QCOMPARE(uint(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF)), 0u);
        QCOMPARE(int(line.c_cc[VMIN]), 0);
        QCOMPARE(int(line.c_cc[VTIME]), 0);
    }

    void putsTheLineBack()
    {
        Pty pty;
        const termios before = pty.Settings();
        QVERIFY(before.c_lflag & ICANON);

        const int handle = OpenSerialDevice(pty.path.constData(), "19200,o,8,2");
        QVERIFY(handle > 0);
        const int fd = SerialDescriptor(handle);
        QVERIFY(fd >= 0);
        QVERIFY(!SameSettings(pty.Settings(), before));
        QVERIFY(::fcntl(fd, F_GETFL) & O_NONBLOCK);
        QVERIFY(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

        QCOMPARE(CloseHandle(handle), 0);
        QVERIFY(SameSettings(pty.Settings(), before));
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
        QCOMPARE(SerialDescriptor(handle), -1);
        QCOMPARE(CloseHandle(handle), -1);
    }

    // A pseudo-terminal always runs 8 bits without parity and rewrites the frame it is
    // given; when nothing else changes, the C library calls that an invalid argument. Left
    // set up by an earlier run that never closed it, the line must open all the same.
    void pseudoTerminalsOpenWithAnyFrame_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("7 bits, even") << QByteArray("19200,e,7,1");
        QTest::newRow("8 bits, odd") << QByteArray("19200,o,8,1");
        QTest::newRow("5 bits, no parity") << QByteArray("19200,n,5,2");
    }
    void pseudoTerminalsOpenWithAnyFrame()
    {
        QFETCH(QByteArray, settings);
        Pty pty;
        const int first = OpenSerialDevice(pty.path.constData(), settings.constData());
        QVERIFY(first > 0);
        const termios left = pty.Settings();
        CloseHandle(first);
        ::tcsetattr(pty.device.get(), TCSANOW, &left);

        const int handle = OpenSerialDevice(pty.path.constData(), settings.constData());
        QVERIFY(handle > 0);
        QCOMPARE(uint(cfgetospeed(&left)), uint(B19200));
        QCOMPARE(SameSettings(pty.Settings(), left), true);
        CloseHandle(handle);
    }

    // Any rate the line takes, the standard ones and others (a pseudo-terminal takes all).
    void everyRateTheLineTakesOpens()
    {
        Pty pty;
        QList<qint32> rates = QSerialPortInfo::standardBaudRates();
        rates << 31250 << 250000 << 12345678;
        for (const qint32 rate : rates) {
            const QByteArray settings = QByteArray::number(rate) + ",n,8,1";
            const int handle = OpenSerialDevice(pty.path.constData(), settings.constData());
            QVERIFY2(handle > 0, settings.constData());
            const unsigned set = RateOf(pty.device.get());
            CloseHandle(handle);
            QVERIFY2(set == unsigned(rate), settings.constData());
        }
    }

    // Nothing opens and nothing changes; the reason goes to the log.
    void refusesToOpen_data()
    {
        QTest::addColumn<QString>("device"); // "missing", "file" or "pty"
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such device") << "missing" << QByteArray(Default)
                                        << "ttyS0 does not open: No such file or directory";
        QTest::newRow("not a terminal")
            << "file" << QByteArray(Default) << "plain does not open: Inappropriate ioctl";
        QTest::newRow("settings that do not read")
            << "pty" << QByteArray("9600,x,8,1") << "\\\"9600,x,8,1\\\" does not read";
        QTest::newRow("empty settings") << "pty" << QByteArray("") << "\\\"\\\" does not read";
    }
    void refusesToOpen()
    {
        QFETCH(QString, device);
        QFETCH(QByteArray, settings);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Pty pty;
        QByteArray path = pty.path;
        if (device == QLatin1String("missing"))
            path = QFile::encodeName(dir.filePath(QStringLiteral("ttyS0")));
        if (device == QLatin1String("file")) {
            path = QFile::encodeName(dir.filePath(QStringLiteral("plain")));
            QFile plain(QString::fromLocal8Bit(path));
            QVERIFY(plain.open(QIODevice::WriteOnly));
        }
        const termios before = pty.Settings();
        const int descriptors = OpenDescriptors();

        ExpectLog(reason);
        QCOMPARE(OpenSerialDevice(path.constData(), settings.constData()), 0);
        QCOMPARE(OpenDescriptors(), descriptors);
        QVERIFY(SameSettings(pty.Settings(), before));
    }

    void portNumbersWithoutADeviceDoNotOpen()
    {
        for (const int portNumber : {0, 97, -1}) {
            ExpectLog(QStringLiteral("COM%1 does not open: no device").arg(portNumber));
            QCOMPARE(Initial_ComPort(portNumber, Default), 0);
        }
    }

    void aPortInUseDoesNotOpenAgain()
    {
        Pty pty;
        const int first = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(first > 0);
        ExpectLog(QStringLiteral("%1 does not open: .*locking the device")
                      .arg(QString::fromLatin1(pty.path)));
        QCOMPARE(OpenSerialDevice(pty.path.constData(), Default), 0);
        CloseHandle(first);
        const int again = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(again > 0);
        CloseHandle(again);
    }

    // Terminal programs and Python's serial library hold a port by flock alone, which
    // neither the lock file nor TIOCEXCL sees; root opens past TIOCEXCL anyway.
    void aPortHeldByFlockIsRespected()
    {
        Pty pty;
        const UniqueFd holder(::open(pty.path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(holder.valid());
        QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        ExpectLog(QStringLiteral("%1 does not open: another program holds it")
                      .arg(QString::fromLatin1(pty.path)));
        const OpenResult refused = OpenSerialLine(QString::fromLatin1(pty.path), Default);
        QCOMPARE(refused.handle, 0);
        QCOMPARE(refused.refusal, OpenRefusal::Held);

        // Once the holder lets go, the port opens, and while open it is seen as held.
        QCOMPARE(::flock(holder.get(), LOCK_UN), 0);
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(handle > 0);
        QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        CloseHandle(handle);
        QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    }

    // With standard input closed the system hands out descriptor 0 first; a handle 0 would
    // read as "no port" and the port could never be used or closed.
    void handleIsNeverZero()
    {
        Pty pty;
        const UniqueFd input(::fcntl(0, F_DUPFD_CLOEXEC, 3));
        QVERIFY(input.valid());
        ::close(0);
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        const int written = sio_outs(handle, "AT\r", 3);
        const QByteArray received = Receive(pty.master.get(), 3);
        CloseHandle(handle);
        ::dup2(input.get(), 0);
        QVERIFY(handle > 0);
        QCOMPARE(written, 3);
        QCOMPARE(received, QByteArray("AT\r"));

        QCOMPARE(CloseHandle(0), -1);
        QVERIFY(::fcntl(0, F_GETFD) != -1);
    }

    void readsWhatHasArrived()
    {
        Pty pty;
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(handle > 0);
        char buffer[SerialReadBufferSize] = {};
        QCOMPARE(sio_ins(handle, buffer, ReadWithoutWaiting), 0);

        // More than one buffer holds: the rest comes with the next reads, nothing is lost.
        QByteArray sent(300, '\0');
        for (int i = 0; i < sent.size(); ++i)
            sent[i] = char('A' + i % 26);
        QCOMPARE(::write(pty.master.get(), sent.constData(), sent.size()), ssize_t(sent.size()));
        QCOMPARE(ReadLine(handle, sent.size()), sent);

        // The far end gone (a cable pulled): no text, however often it is read.
        pty.master.reset();
        ExpectLog(QStringLiteral("is gone \\(the device hung up\\); the line is closed"));
        QVERIFY(sio_ins(handle, buffer, ReadWithoutWaiting) <= 0);
        QVERIFY(sio_ins(handle, buffer, ReadWithoutWaiting) <= 0);
        CloseHandle(handle);
    }

    // A pulled adapter is seen from the event loop as soon as it goes, without a read: the
    // line is closed then, and reads and writes fail until the handle is closed.
    void lostLineClosesAtOnce()
    {
        Pty pty;
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(handle > 0);
        const int fd = SerialDescriptor(handle);
        ExpectLog(QStringLiteral("^%1 is gone \\(the device hung up\\); the line is closed$")
                      .arg(QString::fromLatin1(pty.path)));
        pty.master.reset();
        QTRY_COMPARE_WITH_TIMEOUT(SerialDescriptor(handle), -1, WaitMs);
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
        char buffer[SerialReadBufferSize] = {};
        QCOMPARE(sio_ins(handle, buffer, ReadWithoutWaiting), -1);
        QCOMPARE(sio_outs(handle, "AT\r", 3), -1);
        QCOMPARE(CloseHandle(handle), 0);
    }

    // Output that a stalled far end does not take never holds the program up: writes take
    // it at once, and closing drops it instead of waiting for it to drain.
    void stalledLineNeverHoldsUp()
    {
        Pty pty;
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(handle > 0);
        // Far more than the pseudo-terminal holds (some 16 KiB), in numbered lines.
        constexpr int Lines = 400;
        QByteArray sent;
        QElapsedTimer writing;
        writing.start();
        for (int i = 0; i < Lines; ++i) {
            const QByteArray line =
                QByteArray::number(i).rightJustified(5, '0') + ':' + QByteArray(92, 'x') + '\r';
            QCOMPARE(sio_outs(handle, line.constData(), int(line.size())), int(line.size()));
            sent += line;
        }
        QVERIFY2(writing.elapsed() < CloseBoundMs, qPrintable(QString::number(writing.elapsed())));
        pollfd arrived{pty.master.get(), POLLIN, 0};
        QCOMPARE(::poll(&arrived, 1, 0), 1);
        QElapsedTimer closing;
        closing.start();
        QCOMPARE(CloseHandle(handle), 0);
        QVERIFY2(closing.elapsed() < CloseBoundMs, qPrintable(QString::number(closing.elapsed())));

        // What the far end had already taken in (its own 4 KiB) may still arrive, in order;
        // what waited in the line's queues must not.
        const QByteArray received = Receive(pty.master.get(), sent.size());
        QVERIFY2(received.size() <= TakenInByFarEnd, qPrintable(QString::number(received.size())));
        QVERIFY(sent.startsWith(received));
    }

    void simulatorAnswers_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("AT") << QByteArray("AT\r") << QByteArray("OK\r");
        QTest::newRow("escape, no carriage return") << QByteArray("+++") << QByteArray("OK");
        QTest::newRow("blank line unanswered") << QByteArray("\rAT\r") << QByteArray("OK\r");
        QTest::newRow("read a setting")
            << QByteArray("at+ip?\r") << QByteArray("+IP:192.0.2.10\r");
        QTest::newRow("change, then read")
            << QByteArray("AT+IP=198.51.100.7\rAT+IP?\r") << QByteArray("OK\r+IP:198.51.100.7\r");
        QTest::newRow("bad value")
            << QByteArray("AT+MASK=255.255.300.0\r") << QByteArray("ERROR\r");
        QTest::newRow("unknown command") << QByteArray("++++\r") << QByteArray("ERROR\r");
    }
    void simulatorAnswers()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        QProcess simulator;
        simulator.start(QStringLiteral(NERIT_CONVERTER_SIM), {});
        QVERIFY(simulator.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), WaitMs);
        const QByteArray path = simulator.readLine().trimmed();
        QVERIFY(IsPseudoTerminal(path.constData()));

        const int handle = OpenSerialDevice(path.constData(), Default);
        QVERIFY(handle > 0);
        QCOMPARE(sio_outs(handle, sent.constData(), int(sent.size())), int(sent.size()));
        QCOMPARE(ReadLine(handle, answer.size()), answer);
        CloseHandle(handle);

        simulator.terminate();
        QVERIFY(simulator.waitForFinished(WaitMs));
        QCOMPARE(simulator.exitStatus(), QProcess::NormalExit);
        QCOMPARE(simulator.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(SerialLineTest)
#include "tst_serialline.moc"
