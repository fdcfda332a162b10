#include "SerialLine.h"
#include "SerialSettings.h"
#include "UniqueFd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace nerit;

namespace {

const char *const Default = "9600,n,8,1";
constexpr int WaitMs = 3000;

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

bool IsPseudoTerminal(const char *path)
{
    struct stat node {};
    // Unix98 pseudo-terminal devices have majors 136 to 143.
    return ::stat(path, &node) == 0 && S_ISCHR(node.st_mode) && major(node.st_rdev) >= 136 &&
           major(node.st_rdev) <= 143;
}

} // namespace

class SerialLineTest : public QObject {
    Q_OBJECT
private slots:
    void lineSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("frame"); // CSIZE, PARENB, PARODD, CMSPAR and CSTOPB bits
        QTest::newRow("9600,n,8,1") << QByteArray(Default) << uint(B9600) << uint(CS8);
        QTest::newRow("19200,e,7,2") << QByteArray("19200,e,7,2") << uint(B19200)
                                     << uint(CS7 | PARENB | CSTOPB);
        QTest::newRow("115200,o,5,1") << QByteArray("115200,o,5,1") << uint(B115200)
                                      << uint(CS5 | PARENB | PARODD);
        QTest::newRow("1200,m,6,1") << QByteArray("1200,m,6,1") << uint(B1200)
                                    << uint(CS6 | PARENB | PARODD | CMSPAR);
        QTest::newRow("300,s,8,2") << QByteArray("300,s,8,2") << uint(B300)
                                   << uint(CS8 | PARENB | CMSPAR | CSTOPB);
    }
    void lineSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(uint, speed);
        QFETCH(uint, frame);
        // A line left cooked, with parity, flow control and waiting reads, by its last user.
        Pty pty;
        termios found = pty.Settings();
        found.c_cflag |= PARENB | PARODD | CSTOPB | CRTSCTS;
        found.c_iflag |= IXON | IXOFF;
        found.c_cc[VMIN] = 1;
        found.c_cc[VTIME] = 5;

        const auto line = LineSettings(found, *ParseSerialSettings(settings.constData()));
        QVERIFY(line);
        QCOMPARE(uint(cfgetospeed(&*line)), speed);
        QCOMPARE(uint(cfgetispeed(&*line)), speed);
        QCOMPARE(uint(line->c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)), frame);
        QCOMPARE(bool(line->c_iflag & INPCK), bool(frame & PARENB));
        QCOMPARE(uint(line->c_cflag & (CREAD | CLOCAL | CRTSCTS)), uint(CREAD | CLOCAL));
        QCOMPARE(uint(line->c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
        QCOMPARE(uint(line->c_oflag & OPOST), 0u);
        QCOMPARE(uint(line->c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF)), 0u);
        QCOMPARE(int(line->c_cc[VMIN]), 0);
        QCOMPARE(int(line->c_cc[VTIME]), 0);
    }

    // Pseudo-terminals keep the speed, stop bits and raw mode (not data bits or parity).
    void setsUpTheLineAndPutsItBack()
    {
        Pty pty;
        const termios before = pty.Settings();
        QVERIFY(before.c_lflag & ICANON);

        const int handle = OpenSerialDevice(pty.path.constData(), "19200,o,8,2");
        QVERIFY(handle > 0);
        const termios line = pty.Settings();
        QCOMPARE(cfgetospeed(&line), speed_t(B19200));
        QCOMPARE(uint(line.c_cflag & (PARODD | CSTOPB)), uint(PARODD | CSTOPB));
        QCOMPARE(uint(line.c_lflag & (ICANON | ECHO)), 0u);
        QVERIFY(::fcntl(handle, F_GETFL) & O_NONBLOCK);
        QVERIFY(::fcntl(handle, F_GETFD) & FD_CLOEXEC);

        QCOMPARE(CloseHandle(handle), 0);
        QVERIFY(SameSettings(pty.Settings(), before));
        QCOMPARE(::fcntl(handle, F_GETFD), -1);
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
        const auto left = LineSettings(pty.Settings(), *ParseSerialSettings(settings.data()));
        QVERIFY(left);
        ::tcsetattr(pty.device.get(), TCSANOW, &*left);
        const int handle = OpenSerialDevice(pty.path.constData(), settings.constData());
        QVERIFY(handle > 0);
        CloseHandle(handle);
    }

    void everyRateTheSettingsAllowOpens()
    {
        Pty pty;
        for (const int rate : StandardBaudRates) {
            const QByteArray settings = QByteArray::number(rate) + ",n,8,1";
            const int handle = OpenSerialDevice(pty.path.constData(), settings.constData());
            QVERIFY2(handle > 0, settings.constData());
            CloseHandle(handle);
        }
    }

    void refusesToOpen_data()
    {
        QTest::addColumn<QString>("device"); // "missing", "file" or "pty"
        QTest::addColumn<QByteArray>("settings");
        QTest::newRow("no such device") << "missing" << QByteArray(Default);
        QTest::newRow("not a terminal") << "file" << QByteArray(Default);
        QTest::newRow("settings that do not read") << "pty" << QByteArray("9600,x,8,1");
        QTest::newRow("empty settings") << "pty" << QByteArray("");
    }
    void refusesToOpen()
    {
        QFETCH(QString, device);
        QFETCH(QByteArray, settings);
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

        QCOMPARE(OpenSerialDevice(path.constData(), settings.constData()), 0);
        QCOMPARE(OpenDescriptors(), descriptors);
        QVERIFY(SameSettings(pty.Settings(), before));
    }

    void portNumbersWithoutADeviceDoNotOpen()
    {
        for (const int portNumber : {0, 97, -1})
            QCOMPARE(Initial_ComPort(portNumber, Default), 0);
    }

    void aPortInUseDoesNotOpenAgain()
    {
        Pty pty;
        const int first = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(first > 0);
        QCOMPARE(OpenSerialDevice(pty.path.constData(), Default), 0);
        CloseHandle(first);
        const int again = OpenSerialDevice(pty.path.constData(), Default);
        QVERIFY(again > 0);
        CloseHandle(again);
    }

    // Descriptor 0 is free whenever standard input is closed; a handle 0 would read as
    // "no port" and the port could never be used or closed.
    void handleIsNeverZero()
    {
        Pty pty;
        const UniqueFd input(::fcntl(0, F_DUPFD_CLOEXEC, 3));
        QVERIFY(input.valid());
        ::close(0);
        const int handle = OpenSerialDevice(pty.path.constData(), Default);
        const bool zeroStayedFree = ::fcntl(0, F_GETFD) == -1;
        ::dup2(input.get(), 0);
        QVERIFY(handle > 0);
        QVERIFY(zeroStayedFree);
        QCOMPARE(sio_outs(handle, "AT\r", 3), 3);
        QCOMPARE(Receive(pty.master.get(), 3), QByteArray("AT\r"));
        CloseHandle(handle);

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
        QVERIFY(sio_ins(handle, buffer, ReadWithoutWaiting) <= 0);
        QVERIFY(sio_ins(handle, buffer, ReadWithoutWaiting) <= 0);
        CloseHandle(handle);
    }

    void simulatorAnswers_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("AT") << QByteArray("AT\r") << QByteArray("OK\r");
        QTest::newRow("escape, no carriage return") << QByteArray("+++") << QByteArray("OK");
        QTest::newRow("blank line unanswered") << QByteArray("\rAT\r") << QByteArray("OK\r");
        QTest::newRow("read a setting") << QByteArray("at+ip?\r")
                                        << QByteArray("+IP:192.0.2.10\r");
        QTest::newRow("change, then read") << QByteArray("AT+IP=198.51.100.7\rAT+IP?\r")
                                           << QByteArray("OK\r+IP:198.51.100.7\r");
        QTest::newRow("bad value") << QByteArray("AT+MASK=255.255.300.0\r")
                                   << QByteArray("ERROR\r");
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

    // Run through scripts/with-simulated-com1, which puts the simulator where COM1 is.
    void simulatedComOne()
    {
        const QString device = ComPortDevice(1);
        if (!IsPseudoTerminal(QFile::encodeName(device).constData()))
            QSKIP("COM1 is not a simulated converter here; run through with-simulated-com1");
        const int handle = Initial_ComPort(1, Default);
        QVERIFY(handle > 0);
        QCOMPARE(sio_outs(handle, "ATI\r", 4), 4);
        QVERIFY(ReadLine(handle, 30).startsWith("Vastrel Nerit setup converter"));
        CloseHandle(handle);
    }
};

QTEST_GUILESS_MAIN(SerialLineTest)
#include "tst_serialline.moc"
