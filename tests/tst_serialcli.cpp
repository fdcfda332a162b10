// The companion's serial side end to end: the program run as a process against the
// converter simulator on pseudo-terminals, as a technician's script or terminal runs it.
// Nothing here opens a socket.
#include "Cli.h"
#include "CliRun.h"
#include "SerialPorts.h"
#include "SerialSession.h"
#include "StopSignals.h"
#include "UniqueFd.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace nerit;
using namespace nerit::cli;

Q_DECLARE_METATYPE(std::vector<nerit::cli::ScriptStep>)
Q_DECLARE_METATYPE(nerit::cli::AccessFacts)
Q_DECLARE_METATYPE(nerit::cli::SerialPort)

namespace {

constexpr int WaitMs = 20000;
const QRegularExpression Stamp(QStringLiteral(
    "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) (.*)$"));

// The converter simulator on a pseudo-terminal of its own.
struct Converter {
    explicit Converter(const QStringList &arguments = {})
    {
        process.start(QStringLiteral(NERIT_CONVERTER_SIM), arguments);
        if (process.waitForStarted() && process.waitForReadyRead(WaitMs))
            path = QString::fromLocal8Bit(process.readLine().trimmed());
    }
    ~Converter()
    {
        process.terminate();
        process.waitForFinished(WaitMs);
    }
    QProcess process;
    QString path;
};

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

// The log without its time stamps, each line's stamp checked on the way.
QStringList LogLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no log")};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const auto match = Stamp.match(line);
        lines << (match.hasMatch() ? match.captured(2) : QStringLiteral("no stamp: ") + line);
    }
    return lines;
}

QStringList ResultsOf(const QString &json)
{
    QStringList results;
    for (const QJsonValue row : QJsonDocument::fromJson(json.toUtf8()).array())
        results << row.toObject().value(QStringLiteral("result")).toString();
    return results;
}

bool HasUdpSocket(qint64 pid)
{
    QStringList inodes;
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QStringList fields =
                QString::fromLatin1(file.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.size() > 9)
                inodes << fields.at(9);
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = fd.symLinkTarget();
        for (const QString &inode : inodes) {
            if (link.endsWith(QStringLiteral("socket:[%1]").arg(inode)))
                return true;
        }
    }
    return false;
}

// A line on a pseudo-terminal whose far end the test plays, watched as the companion
// watches it; each hand-on is kept with its time.
struct WatchedLine {
    WatchedLine()
    {
        int masterFd = -1;
        int deviceFd = -1;
        if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty: %s", strerror(errno));
        farEnd.reset(masterFd);
        const QByteArray path = ::ttyname(deviceFd);
        ::close(deviceFd);
        handle = OpenSerialDevice(path.constData(), "115200,n,8,1");
        clock.start();
        watch = std::make_unique<LineWatch>(handle, loop, [this](const Arrival &arrival) {
            handedOn << arrival.bytes;
            times.push_back(clock.nsecsElapsed());
            if (onArrival)
                onArrival();
            if (until && until())
                loop.quit();
        });
    }
    // Runs the event loop without a break (as the companion does) until `done` holds after
    // a hand-on, or for `ms`; whether it holds.
    bool Run(std::function<bool()> done, int ms = WaitMs)
    {
        until = std::move(done);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(ms);
        if (!until || !until())
            loop.exec();
        const bool held = until && until();
        until = nullptr;
        return held;
    }
    ~WatchedLine()
    {
        watch.reset();
        CloseHandle(handle);
    }
    void Send(const QByteArray &bytes) const
    {
        if (::write(farEnd.get(), bytes.constData(), std::size_t(bytes.size())) != bytes.size())
            qFatal("write: %s", strerror(errno));
    }
    [[nodiscard]] QByteArray All() const { return handedOn.join(); }

    UniqueFd farEnd;
    int handle = 0;
    QEventLoop loop;
    QElapsedTimer clock;
    QList<QByteArray> handedOn;
    std::vector<qint64> times; // nanoseconds
    std::function<void()> onArrival;
    std::function<bool()> until;
    std::unique_ptr<LineWatch> watch;
};
// The far end of a pseudo-terminal as the test plays it: it reads `chunk` bytes at a time
// with a pause after each, answers each command with "OK" when told to, and can hold the
// line's output back (as flow control would) for a while or for good.
struct FarEnd {
    static constexpr int Forever = -1;
    FarEnd(int chunk, int pauseMs, bool answer, int holdMs = 0)
    {
        int masterFd = -1;
        int deviceFd = -1;
        if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
            qFatal("openpty: %s", strerror(errno));
        master.reset(masterFd);
        // Kept open, so the line stays up between the program's opens, and held from here.
        device.reset(deviceFd);
        ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(deviceFd, F_SETFD, FD_CLOEXEC);
        termios raw{};
        ::tcgetattr(deviceFd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(deviceFd, TCSANOW, &raw);
        path = QString::fromLocal8Bit(::ttyname(deviceFd));
        if (holdMs != 0 && ::tcflow(deviceFd, TCOOFF) != 0)
            qFatal("tcflow: %s", strerror(errno));
        reader = std::thread([this, chunk, pauseMs, answer, holdMs] {
            QElapsedTimer clock;
            clock.start();
            bool held = holdMs != 0;
            QByteArray buffer(chunk, '\0');
            while (!stop) {
                if (held && holdMs > 0 && clock.hasExpired(holdMs)) {
                    ::tcflow(device.get(), TCOON);
                    held = false;
                }
                pollfd ready{master.get(), POLLIN, 0};
                if (::poll(&ready, 1, 20) <= 0)
                    continue;
                const ssize_t count = ::read(master.get(), buffer.data(), std::size_t(chunk));
                if (count <= 0)
                    continue;
                const qsizetype ends = QByteArrayView(buffer.constData(), count).count('\r');
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    received.append(buffer.constData(), count);
                }
                for (qsizetype i = 0; answer && i < ends; ++i)
                    (void)!::write(master.get(), "OK\r", 3);
                if (pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        });
    }
    ~FarEnd()
    {
        stop = true;
        reader.join();
    }
    [[nodiscard]] QList<QByteArray> Commands()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        QList<QByteArray> commands = received.split('\r');
        commands.removeLast();
        return commands;
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    UniqueFd master;
    UniqueFd device;
    QString path;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    QByteArray received;
    std::thread reader;
};

QString Fdinfo(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

QStringList Sent(const QStringList &log)
{
    QStringList sent;
    for (const QString &line : log) {
        if (line.startsWith(QStringLiteral("> ")))
            sent << line.mid(2);
    }
    return sent;
}

} // namespace

class SerialCliTest : public QObject {
    Q_OBJECT
private slots:
    void scriptsRead_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<std::vector<ScriptStep>>("steps");
        QTest::addColumn<QString>("error");
        QTest::newRow("commands, comments, blanks, expectations, CRLF")
            << QByteArray("# converter 7\r\nAT\r\n  expect ^OK$\r\n\r\n   \n+++\nAT+IP?\n")
            << std::vector<ScriptStep>{{"AT", "^OK$", 2}, {"+++", {}, 6}, {"AT+IP?", {}, 7}}
            << QString();
        QTest::newRow("a UTF-8 byte order mark dropped")
            << QByteArray("\xEF\xBB\xBF"
                          "AT\nexpect OK\n")
            << std::vector<ScriptStep>{{"AT", "OK", 1}} << QString();
        QTest::newRow("a byte order mark inside is the command's")
            << QByteArray("AT\n\xEF\xBB\xBF"
                          "AT\n")
            << std::vector<ScriptStep>{{"AT", {}, 1},
                                       {"\xEF\xBB\xBF"
                                        "AT",
                                        {},
                                        2}}
            << QString();
        QTest::newRow("a blank kept inside a command")
            << QByteArray("+++ \n") << std::vector<ScriptStep>{{"+++ ", {}, 1}} << QString();
        QTest::newRow("expectation before any command")
            << QByteArray("expect OK\nAT\n") << std::vector<ScriptStep>{}
            << QStringLiteral("s line 1: 'expect' before any command");
        QTest::newRow("expression that does not read")
            << QByteArray("AT\nexpect (OK\n") << std::vector<ScriptStep>{}
            << QStringLiteral("s line 2: the expression '(OK' does not read");
        QTest::newRow("command longer than the line takes")
            << QByteArray("AT\n" + QByteArray(99, 'x') + "\n") << std::vector<ScriptStep>{}
            << QStringLiteral("s line 2: the command is 99 bytes long; the line takes 98");
    }
    void scriptsRead()
    {
        QFETCH(QByteArray, script);
        QFETCH(std::vector<ScriptStep>, steps);
        QFETCH(QString, error);
        try {
            QVERIFY(ReadScript(script, QStringLiteral("s")) == steps);
            QVERIFY(error.isEmpty());
        } catch (const UsageError &failure) {
            QVERIFY2(!error.isEmpty() && failure.message().startsWith(error),
                     qPrintable(failure.message()));
        }
    }

    void receivedTextSplitsIntoLines_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("rest");
        QTest::newRow("carriage returns") << QStringList{"OK\r+IP:1\r"}
                                          << QStringList{"OK", "+IP:1"} << QString();
        QTest::newRow("CR LF split between reads")
            << QStringList{"OK\r", "\nNEXT\r", "\n"} << QStringList{"OK", "NEXT"} << QString();
        QTest::newRow("line split between reads, prompt left")
            << QStringList{"O", "K\n> "} << QStringList{"OK"} << QStringLiteral("> ");
        QTest::newRow("empty lines kept") << QStringList{"\r\r"} << QStringList{"", ""}
                                          << QString();
    }
    void receivedTextSplitsIntoLines()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QStringList, lines);
        QFETCH(QString, rest);
        LineSplitter splitter;
        QStringList got;
        for (const QString &piece : pieces)
            got << splitter.Take(piece);
        QCOMPARE(got, lines);
        QCOMPARE(splitter.TakeRest(), rest);
    }

    // Reads as the line hands them over (up to 255 bytes and a zero, cut at the first zero),
    // through the decoding, the cutting into lines, the record and the console's screen:
    // what each shows of the input that has tripped such code before.
    void readsReachTheRecord_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QStringList>("recorded");
        QTest::addColumn<QByteArray>("printed");
        const QByteArray full(254, 'a');
        QTest::newRow("a zero byte ends the read's text")
            << QList<QByteArray>{QByteArray("OK\0junk\r", 8), "NEXT\r"}
            << QStringList{"< OKNEXT"} << QByteArray("OKNEXT\n");
        QTest::newRow("zero bytes at the 255-byte boundary")
            << QList<QByteArray>{full + '\0', QByteArray("\0b\r", 3), "c\r"}
            << QStringList{"< " + QString(full) + "c"} << full + "c\n";
        QTest::newRow("CR LF split between reads")
            << QList<QByteArray>{"one\r", "\ntwo\r\n", "\r\n", "\n"}
            << QStringList{"< one", "< two", "< ", "< "} << QByteArray("one\n\ntwo\n\n\n");
        QTest::newRow("a carriage return before CR LF")
            << QList<QByteArray>{"x\r\r\ny"} << QStringList{"< x", "< ", "< y"}
            << QByteArray("x\n\ny");
        QTest::newRow("control bytes and backslashes escaped")
            << QList<QByteArray>{"a\tb\x01" "c\\d\x7f" "e\r", "C:\\x\r"}
            << QStringList{"< a\\tb\\x{01}c\\\\d\\x{7f}e", "< C:\\\\x"}
            << QByteArray("a\tb\x01" "c\\d\x7f" "e\nC:\\x\n");
        QTest::newRow("characters split between reads")
            << QList<QByteArray>{"caf\xc3", "\xa9 \xe2\x82", "\xac\xc2\xa0|\xe2\x80\x8b\r"}
            << QStringList{QStringLiteral("< café €\u00a0|\\x{200b}")}
            << QByteArray("caf\xc3\xa9 \xe2\x82\xac\xc2\xa0|\xe2\x80\x8b\n");
        QTest::newRow("line feeds alone, and a prompt left at the end")
            << QList<QByteArray>{"a\nb\n> "} << QStringList{"< a", "< b", "< > "}
            << QByteArray("a\nb\n> ");
    }
    void readsReachTheRecord()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QStringList, recorded);
        QFETCH(QByteArray, printed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("session.log"));
        {
            SessionLog record(path);
            ResponseText decoder;
            LineSplitter lines;
            QByteArray shown;
            for (const QByteArray &read : reads) {
                QVERIFY(read.size() < SerialReadBufferSize);
                const QString text = decoder.Decode(read);
                shown += PrintedText(text);
                record.Received(lines.Take(text));
            }
            QCOMPARE(shown, printed);
            if (lines.HasRest())
                record.Received(lines.TakeRest());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList got;
        for (const QString &line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const auto stamped = Stamp.match(line);
            QVERIFY2(stamped.hasMatch(), qPrintable(line));
            got << stamped.captured(2);
        }
        QCOMPARE(got, recorded);
    }

    // Bytes that keep coming are handed on in batches, a rest apart, not run by run: the
    // wake-ups are bounded whatever the rate, and all comes out whole and in order.
    void aTrickleIsTakenInBatches()
    {
        WatchedLine line;
        QVERIFY(line.handle != 0);
        QByteArray sent;
        std::vector<QByteArray> pieces;
        for (int i = 0; i < 60; ++i)
            pieces.push_back(QByteArray::number(i).rightJustified(3, '0') + "\r");
        std::thread writer([&] {
            for (const QByteArray &piece : pieces) {
                line.Send(piece);
                ::usleep(500);
            }
        });
        for (const QByteArray &piece : pieces)
            sent += piece;
        const bool whole = line.Run([&] { return line.All().size() >= sent.size(); });
        writer.join();
        QVERIFY(whole);
        QCOMPARE(line.All(), sent);
        QVERIFY(line.handedOn.size() >= 2);
        // A rest (a PreciseTimer, never early) lies between any two hand-ons.
        for (std::size_t i = 1; i < line.times.size(); ++i)
            QVERIFY2(line.times[i] - line.times[i - 1] >= LineWatch::RestMs * 1000000LL,
                     qPrintable(QStringLiteral("hand-on %1 came %2 us after the one before")
                                    .arg(i)
                                    .arg((line.times[i] - line.times[i - 1]) / 1000)));
        QVERIFY(!line.watch->gone());
    }

    // A rest that found nothing goes back to waiting on the line: what comes long after,
    // the line end of a prompt, still wakes the watch.
    void whatComesAfterARestStillWakes()
    {
        WatchedLine line;
        QVERIFY(line.handle != 0);
        line.Send("AT+IP?\r+IP:192.0.2.10");
        QVERIFY(line.Run([&] { return !line.handedOn.isEmpty(); }));
        // Well past the rest, which found nothing.
        line.Run(nullptr, LineWatch::RestMs * 10);
        QCOMPARE(line.handedOn, QList<QByteArray>{"AT+IP?\r+IP:192.0.2.10"});
        line.Send("\r");
        QVERIFY(line.Run([&] { return line.handedOn.size() == 2; }));
        QCOMPARE(line.handedOn.at(1), QByteArray("\r"));
        QVERIFY(!line.watch->gone());
    }

    // A long answer comes in passes of a bounded size, each taken after a rest without a
    // new arrival to wake it, whole and in order.
    void aLongAnswerComesInBoundedPasses()
    {
        WatchedLine line;
        QVERIFY(line.handle != 0);
        QByteArray answer;
        for (int i = 0; answer.size() < 4 * LineWatch::PassBytes; ++i)
            answer += QByteArray::number(i).rightJustified(8, '0') + QByteArray(54, 'x') + "\r";
        // More than the pseudo-terminal holds: the writer waits for the passes.
        std::thread writer([&] { line.Send(answer); });
        const bool whole = line.Run([&] { return line.All().size() >= answer.size(); });
        writer.join();
        QVERIFY(whole);
        QCOMPARE(line.All(), answer);
        for (const QByteArray &pass : line.handedOn)
            QVERIFY2(pass.size() < LineWatch::PassBytes + SerialReadBufferSize,
                     qPrintable(QString::number(pass.size())));
        QVERIFY(!line.watch->gone());
    }

    // The far end closed while the line rests: seen at the rest's end at the latest, and the
    // loop ends.
    void farEndClosedDuringARestIsSeen()
    {
        WatchedLine line;
        QVERIFY(line.handle != 0);
        line.onArrival = [&] {
            line.onArrival = nullptr;
            line.farEnd.reset();
        };
        line.Send("OK\r");
        QVERIFY(line.Run([&] { return !line.handedOn.isEmpty(); }));
        if (!line.watch->gone())
            line.Run(nullptr); // LineWatch::Lost ends it
        QVERIFY(line.watch->gone());
        QCOMPARE(line.handedOn, QList<QByteArray>{"OK\r"});
    }

    // Leaving while the line rests: the rest's end finds the handle closed and neither
    // reads nor reports the line gone.
    void closingDuringARestIsClean()
    {
        WatchedLine line;
        QVERIFY(line.handle != 0);
        line.onArrival = [&] {
            line.onArrival = nullptr;
            line.Send("more\r");
            // Once the handler has returned, within the rest it began.
            QTimer::singleShot(0, [&] { CloseHandle(line.handle); });
        };
        line.Send("OK\r");
        line.Run(nullptr, LineWatch::RestMs * 10);
        QCOMPARE(SerialDescriptor(line.handle), -1);
        QCOMPARE(line.handedOn, QList<QByteArray>{"OK\r"});
        QVERIFY(!line.watch->gone());
    }

    void accessIsExplained_data()
    {
        QTest::addColumn<AccessFacts>("facts");
        QTest::addColumn<QString>("text");
        AccessFacts allowed;
        QTest::newRow("may open") << allowed << QStringLiteral("yes");
        AccessFacts outside{true, false, "alice", "dialout", true, false, false};
        QTest::newRow("not in the group")
            << outside
            << QStringLiteral("no: only group dialout may use it; sudo usermod -aG dialout "
                              "alice, then log in again");
        AccessFacts added = outside;
        added.inGroupListed = true;
        QTest::newRow("added, not logged in again")
            << added
            << QStringLiteral("no: alice is in group dialout since the last login; log out "
                              "and in again");
        AccessFacts ownerOnly = outside;
        ownerOnly.groupMayUse = false;
        QTest::newRow("owner only") << ownerOnly
                                    << QStringLiteral("no: the device's permissions keep out "
                                                      "alice (ask its owner)");
        AccessFacts missing;
        missing.exists = false;
        QTest::newRow("no device") << missing << QStringLiteral("no: the device does not exist");
    }
    void accessIsExplained()
    {
        QFETCH(AccessFacts, facts);
        QFETCH(QString, text);
        QCOMPARE(AccessText(facts), text);
    }

    // A command counts as sent once the line has taken it, and not before.
    void sentCommandsFollowTheLine()
    {
        SentCommands sent;
        sent.Handed("AT", 3);
        sent.Handed("+++", 3);
        sent.Handed("AT+IP?", 7);
        QCOMPARE(sent.Gone(13), QList<QByteArray>{});
        QCOMPARE(sent.Gone(11), QList<QByteArray>{});
        QCOMPARE(sent.Gone(10), QList<QByteArray>{"AT"});
        QCOMPARE(sent.Gone(10), QList<QByteArray>{});
        QCOMPARE(sent.waiting(), 2);
        QCOMPARE(sent.Gone(1), QList<QByteArray>{"+++"});
        sent.Handed("ATI", 4);
        QCOMPARE(sent.Gone(4), (QList<QByteArray>{"AT+IP?"}));
        // More waiting than handed (a line reporting odd counts) sends nothing back.
        QCOMPARE(sent.Gone(100), QList<QByteArray>{});
        QCOMPARE(sent.Gone(0), QList<QByteArray>{"ATI"});
        QCOMPARE(sent.waiting(), 0);
    }

    void drainBoundFollowsTheLinesSpeed_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("nothing queued") << QByteArray("9600,n,8,1") << qint64(0) << qint64(1000);
        QTest::newRow("960 bytes at 9600,n,8,1, twice their second")
            << QByteArray("9600,n,8,1") << qint64(960) << qint64(3000);
        QTest::newRow("parity and two stop bits take longer")
            << QByteArray("9600,e,8,2") << qint64(960) << qint64(3400);
        QTest::newRow("a slow line") << QByteArray("300,n,7,1") << qint64(30) << qint64(2800);
        QTest::newRow("a fast line")
            << QByteArray("921600,n,8,1") << qint64(92160) << qint64(3000);
    }
    void drainBoundFollowsTheLinesSpeed()
    {
        QFETCH(QByteArray, settings);
        QFETCH(qint64, bytes);
        QFETCH(qint64, ms);
        const auto line = ParseSerialSettings(settings.toStdString());
        QVERIFY(line.has_value());
        QCOMPARE(DrainBound(*line, bytes).count(), ms);
    }

    // Piped into the console while the far end reads slowly, or not at all: what the log
    // calls sent is what arrived, and what the line did not take is told, with exit 7.
    void consoleSendsWhatItLogs_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("arrived");
        QTest::addColumn<QString>("notSent");
        QTest::newRow("far end reads slowly") << 2000 << 0 << 0 << 2000 << QString();
        QTest::newRow("far end reads nothing")
            << 20 << int(FarEnd::Forever) << int(ExitNotSent) << 0
            << QStringLiteral("not sent: 20 commands the line did not take within 1.125 s");
    }
    void consoleSendsWhatItLogs()
    {
        QFETCH(int, count);
        QFETCH(int, holdMs);
        QFETCH(int, status);
        QFETCH(int, arrived);
        QFETCH(QString, notSent);
        // Some 80 kB in all, more than a pseudo-terminal holds: read 512 bytes each 10 ms,
        // the last leave well after the end of input and its quiet wait.
        FarEnd far(512, 10, false, holdMs);
        QByteArray input;
        QStringList commands;
        for (int i = 0; i < count; ++i) {
            const QByteArray command =
                holdMs != 0 ? QByteArray("AT")
                            : "AT+NOTE=" + QByteArray::number(i).rightJustified(4, '0') +
                                  QByteArray(28, '.');
            commands << QString::fromLatin1(command);
            input += command + '\n';
        }
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        QProcess cli;
        cli.start(Cli, {QStringLiteral("console"), far.path, QStringLiteral("--log"), logFile,
                        QStringLiteral("--quiet-ms"), QStringLiteral("50")});
        QVERIFY(cli.waitForStarted());
        cli.write(input);
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), status);
        const QStringList log = LogLines(logFile);
        // What arrives after the program left was still taken by the line before it.
        QTRY_COMPARE_WITH_TIMEOUT(far.Commands().size(), arrived, WaitMs);
        QCOMPARE(Sent(log), commands.mid(0, arrived));
        for (const QByteArray &command : far.Commands())
            QVERIFY(commands.contains(QString::fromLatin1(command)));
        if (notSent.isEmpty()) {
            QVERIFY2(!err.contains(QStringLiteral("not sent")), qPrintable(err));
        } else {
            QVERIFY2(err.contains(Me + notSent + QLatin1Char('\n')), qPrintable(err));
            QVERIFY2(log.contains(QStringLiteral("* ") + notSent), qPrintable(log.join('\n')));
        }
    }

    // serial send on a line that holds its output back: a command the line did not take
    // is "not sent", never "timed out"; one taken late is answered as ever.
    void serialSendSendsWhatItLogs_data()
    {
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("output held for good")
            << int(FarEnd::Forever) << int(ExitNotSent) << QStringList{"not sent", "not sent"}
            << QStringList{"* not sent: 1 command the line did not take within 1.006 s"};
        QTest::newRow("output held a while, then let go")
            << 600 << 0 << QStringList{"ok", "ok"}
            << QStringList{"> AT", "< OK", "> AT+IP?", "< OK"};
    }
    void serialSendSendsWhatItLogs()
    {
        QFETCH(int, holdMs);
        QFETCH(int, status);
        QFETCH(QStringList, results);
        QFETCH(QStringList, log);
        FarEnd far(256, 0, true, holdMs);
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        const Outcome run =
            RunCli({QStringLiteral("serial"), QStringLiteral("send"), far.path,
                    QStringLiteral("AT"), QStringLiteral("AT+IP?"), QStringLiteral("--log"),
                    logFile, QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(run.status, status);
        QCOMPARE(ResultsOf(run.out), results);
        const QStringList lines = LogLines(logFile);
        QCOMPARE(lines.mid(1, lines.size() - 2), log);
        if (status == ExitNotSent)
            QCOMPARE(run.err, Me + log.first().mid(2) + QLatin1Char('\n'));
    }

    // What an adapter tells of itself is the maker's text: printed with its control
    // characters escaped, as a holder's command line is, never as terminal escapes.
    void adapterTextsAreEscaped_data()
    {
        QTest::addColumn<SerialPort>("found");
        QTest::addColumn<SerialPort>("shown");
        const SerialPort plain{"/dev/ttyUSB0",    33,        "0403:6001", "FTDI",
                               "FT232R USB UART", "A50285BI"};
        QTest::newRow("plain texts as they are") << plain << plain;
        QTest::newRow("terminal escapes and line ends")
            << SerialPort{"/dev/ttyUSB0",   33,       "0403:6001", "\x1b[2J\x1b]0;owned\x07",
                          "UART\r\nroot# ", "A5\\0\t"}
            << SerialPort{"/dev/ttyUSB0",     33,
                          "0403:6001",        "\\x{1b}[2J\\x{1b}]0;owned\\x{07}",
                          "UART\\r\\nroot# ", "A5\\\\0\\t"};
        QTest::newRow("bidirectional override and C1 control")
            << SerialPort{"/dev/ttyUSB1",
                          34,
                          "1a86:7523",
                          QStringLiteral("QinHeng\u202e"),
                          QStringLiteral("CH340\u009b31m"),
                          {}}
            << SerialPort{"/dev/ttyUSB1",    34, "1a86:7523", "QinHeng\\x{202e}",
                          "CH340\\x{9b}31m", {}};
    }
    void adapterTextsAreEscaped()
    {
        QFETCH(SerialPort, found);
        QFETCH(SerialPort, shown);
        const SerialPort got = ShownPort(found);
        QCOMPARE(got.manufacturer, shown.manufacturer);
        QCOMPARE(got.product, shown.product);
        QCOMPARE(got.serialNumber, shown.serialNumber);
        QVERIFY(got == shown);
    }

    // An argument shaped like settings is settings: one that does not read is refused
    // before the port opens, never sent as a command.
    void mistypedSettingsAreAUsageError_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("settings");
        for (const QString &settings : {QStringLiteral("9600,x,8,1"), QStringLiteral("9600,n,9,1"),
                                        QStringLiteral("9600"), QStringLiteral("9600,n,8")}) {
            QTest::addRow("serial send %s", qPrintable(settings))
                << QStringList{"serial", "send"} << settings;
            QTest::addRow("console %s", qPrintable(settings))
                << QStringList{"console"} << settings;
        }
    }
    void mistypedSettingsAreAUsageError()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, settings);
        Converter converter;
        QVERIFY(!converter.path.isEmpty());
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        QProcess cli;
        QStringList arguments = command + QStringList{converter.path, settings};
        if (command.first() == QLatin1String("serial"))
            arguments << QStringLiteral("AT");
        cli.start(Cli, arguments + QStringList{QStringLiteral("--log"), logFile});
        QVERIFY(cli.waitForStarted());
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(WaitMs));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QCOMPARE(cli.exitCode(), int(ExitUsage));
        QVERIFY2(err.startsWith(Me + QStringLiteral("'%1' does not read as rate,parity,data "
                                                    "bits,stop bits")
                                         .arg(settings)),
                 qPrintable(err));
        QCOMPARE(cli.readAllStandardOutput(), QByteArray());
        QVERIFY(!QFile::exists(logFile));
    }

    // A script from a file or piped in, written by an editor that starts it with a byte
    // order mark or not: the converter gets the commands alone.
    void scriptsFromFileOrStandardInput_data()
    {
        QTest::addColumn<bool>("piped");
        QTest::addColumn<QByteArray>("script");
        const QByteArray script("AT\nexpect ^OK$\nAT+IP?\nexpect ^\\+IP:192\\.0\\.2\\.10$\n");
        QTest::newRow("file") << false << script;
        QTest::newRow("file with a byte order mark") << false << "\xEF\xBB\xBF" + script;
        QTest::newRow("standard input") << true << script;
        QTest::newRow("standard input with a byte order mark") << true << "\xEF\xBB\xBF" + script;
    }
    void scriptsFromFileOrStandardInput()
    {
        QFETCH(bool, piped);
        QFETCH(QByteArray, script);
        Converter converter;
        QVERIFY(!converter.path.isEmpty());
        QTemporaryDir dir;
        const QString file = WriteFile(dir, QStringLiteral("setup.txt"), script);
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        QProcess cli;
        cli.start(Cli, {QStringLiteral("serial"), QStringLiteral("send"), converter.path,
                        QStringLiteral("--script"), piped ? QStringLiteral("-") : file,
                        QStringLiteral("--log"), logFile, QStringLiteral("--format"),
                        QStringLiteral("json")});
        QVERIFY(cli.waitForStarted());
        if (piped)
            cli.write(script);
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(WaitMs));
        QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()), QString());
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(ResultsOf(QString::fromUtf8(cli.readAllStandardOutput())),
                 (QStringList{"ok", "ok"}));
        QCOMPARE(LogLines(logFile).mid(1, 4),
                 (QStringList{"> AT", "< OK", "> AT+IP?", "< +IP:192.0.2.10"}));
    }

    // Expectations that hold and one that does not: the exit status says which, the run
    // stops at the first that failed, and the log has every line sent and received.
    void scriptWithExpectations_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("every answer as expected")
            << QByteArray("AT\nexpect ^OK$\nAT+IP?\nexpect ^\\+IP:192\\.0\\.2\\.10$\n") << 0
            << QStringList{"ok", "ok"}
            << QStringList{"> AT", "< OK", "> AT+IP?", "< +IP:192.0.2.10"};
        QTest::newRow("an answer that does not match stops the run")
            << QByteArray("AT\nAT+IP=198.51.100.7\nexpect ERROR\nAT+IP?\n")
            << ExitExpectationFailed << QStringList{"ok", "no match", "not sent"}
            << QStringList{"> AT", "< OK", "> AT+IP=198.51.100.7", "< OK"};
    }
    void scriptWithExpectations()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, status);
        QFETCH(QStringList, results);
        QFETCH(QStringList, log);
        Converter converter;
        QVERIFY(!converter.path.isEmpty());
        QTemporaryDir dir;
        const QString file = WriteFile(dir, QStringLiteral("setup.txt"), script);
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        const Outcome run =
            RunCli({QStringLiteral("serial"), QStringLiteral("send"), converter.path,
                    QStringLiteral("--script"), file, QStringLiteral("--log"), logFile,
                    QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(run.status, status);
        QCOMPARE(ResultsOf(run.out), results);
        QStringList expected = {converter.path + QStringLiteral(" open at 9600,n,8,1")};
        for (const QString &line : log)
            expected << line;
        expected << converter.path + QStringLiteral(" closed");
        for (QString &line : expected) {
            if (!line.startsWith(QLatin1Char('<')) && !line.startsWith(QLatin1Char('>')))
                line.prepend(QStringLiteral("* "));
        }
        QCOMPARE(LogLines(logFile), expected);
    }

    void commandsFromTheCommandLineAsATable()
    {
        Converter converter;
        const Outcome run = RunCli({QStringLiteral("serial"), QStringLiteral("send"),
                                    converter.path, QStringLiteral("19200,n,8,1"),
                                    QStringLiteral("AT"), QStringLiteral("+++"),
                                    QStringLiteral("--expect"), QStringLiteral("OK")});
        QCOMPARE(run.status, 0);
        const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 3);
        QVERIFY2(QRegularExpression(QStringLiteral("^AT +OK +3 +\\d+ +ok$"))
                     .match(rows.at(1))
                     .hasMatch(),
                 qPrintable(rows.at(1)));
        // The escape goes without a carriage return and is answered after its guard time.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\+\\+\\+ +OK +2 +\\d+ +ok$"))
                     .match(rows.at(2))
                     .hasMatch(),
                 qPrintable(rows.at(2)));
    }

    void pulledAdapterMidScript()
    {
        Converter converter({QStringLiteral("--unplug-after"), QStringLiteral("2")});
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        const Outcome run = RunCli({QStringLiteral("serial"), QStringLiteral("send"),
                                    converter.path, QStringLiteral("AT"), QStringLiteral("AT+IP?"),
                                    QStringLiteral("AT+MASK?"), QStringLiteral("AT"),
                                    QStringLiteral("--log"), logFile, QStringLiteral("--format"),
                                    QStringLiteral("jsonl")});
        QCOMPARE(run.status, ExitLineGone);
        QCOMPARE(ResultsOf(QLatin1Char('[') + run.out.trimmed().replace('\n', ',') + ']'),
                 (QStringList{"ok", "ok", "line gone", "not sent"}));
        QCOMPARE(run.err, Me + converter.path +
                              QStringLiteral(" went away (adapter pulled or far end closed)\n"));
        const QStringList log = LogLines(logFile);
        QCOMPARE(log.mid(1), (QStringList{"> AT", "< OK", "> AT+IP?", "< +IP:192.0.2.10",
                                          "> AT+MASK?",
                                          "* " + converter.path +
                                              " went away (adapter pulled or far end closed)"}));
    }

    // A terminal program that holds the port by flock alone: refused in one line that
    // names the holder, and `ports` says who holds it.
    void heldPortIsRefused()
    {
        Converter converter;
        const UniqueFd holder(::open(QFile::encodeName(converter.path).constData(),
                                     O_RDWR | O_NOCTTY | O_CLOEXEC));
        QVERIFY(holder.valid());
        QCOMPARE(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        const QString me = QStringLiteral("process %1 (").arg(::getpid());

        for (const QString &command : {QStringLiteral("console"), QStringLiteral("serial")}) {
            QStringList arguments{command, converter.path};
            if (command == QLatin1String("serial"))
                arguments = QStringList{command, QStringLiteral("send"), converter.path,
                                        QStringLiteral("AT")};
            const Outcome run = RunCli(arguments);
            QCOMPARE(run.status, ExitPortRefused);
            QVERIFY2(run.err.startsWith(Me + converter.path +
                                        QStringLiteral(" does not open: another program holds "
                                                       "it: ")) &&
                         run.err.contains(me) && run.err.count(QLatin1Char('\n')) == 1,
                     qPrintable(run.err));
            QCOMPARE(run.out, QString());
        }

        const Outcome ports = RunCli({QStringLiteral("ports"), converter.path,
                                      QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(ports.status, 0);
        const QJsonObject row = QJsonDocument::fromJson(ports.out.toUtf8()).array().at(0).toObject();
        QCOMPARE(row.value(QStringLiteral("device")).toString(), converter.path);
        QCOMPARE(row.value(QStringLiteral("access")).toString(), QStringLiteral("yes"));
        QVERIFY2(row.value(QStringLiteral("held_by")).toString().contains(me), qPrintable(ports.out));
    }

    // A program that holds the port by flock alone finds its line as it left it: the
    // refusal comes before anything sets the line up. In packet mode the far end of a
    // pseudo-terminal hears of any change of the line's flow control and of any flush.
    void heldPortIsLeftAsItWas_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("console") << QStringList{"console", "PORT", "115200,n,8,1"};
        QTest::newRow("serial send")
            << QStringList{"serial", "send", "PORT", "115200,n,8,1", "AT"};
    }
    void heldPortIsLeftAsItWas()
    {
        QFETCH(QStringList, command);
        int masterFd = -1;
        int deviceFd = -1;
        QCOMPARE(::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr), 0);
        const UniqueFd master(masterFd);
        const UniqueFd holder(deviceFd);
        ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(deviceFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(masterFd, F_SETFL, O_NONBLOCK);
        int packet = 1;
        QCOMPARE(::ioctl(masterFd, TIOCPKT, &packet), 0);
        termios before{};
        QCOMPARE(::tcgetattr(deviceFd, &before), 0);
        QVERIFY(before.c_iflag & IXON);
        QCOMPARE(::flock(deviceFd, LOCK_EX | LOCK_NB), 0);

        command.replace(command.indexOf("PORT"), QString::fromLocal8Bit(::ttyname(deviceFd)));
        const Outcome run = RunCli(command);
        QCOMPARE(run.status, ExitPortRefused);
        QVERIFY2(run.err.contains(QStringLiteral("another program holds it")),
                 qPrintable(run.err));
        char status = 0;
        QCOMPARE(::read(masterFd, &status, 1), ssize_t(-1));
        QCOMPARE(errno, EAGAIN);
        termios after{};
        QCOMPARE(::tcgetattr(deviceFd, &after), 0);
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_cflag, before.c_cflag);
    }

    // Ctrl+C while an answer is awaited: the report and the log keep what was done, and
    // the shell sees the signal.
    void interruptedScriptKeepsWhatWasDone()
    {
        Converter converter({QStringLiteral("--stall-after"), QStringLiteral("1")});
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        QProcess cli;
        cli.start(Cli, {QStringLiteral("serial"), QStringLiteral("send"), converter.path,
                        QStringLiteral("AT"), QStringLiteral("AT+IP?"), QStringLiteral("AT"),
                        QStringLiteral("--timeout"), QStringLiteral("60"), QStringLiteral("--log"),
                        logFile, QStringLiteral("--format"), QStringLiteral("json")});
        QVERIFY(cli.waitForStarted());
        // Interrupted once the second command went out, while its answer is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(LogLines(logFile).contains(QStringLiteral("> AT+IP?")), WaitMs);
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(WaitMs));
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        QCOMPARE(ResultsOf(QString::fromUtf8(cli.readAllStandardOutput())),
                 (QStringList{"ok", "interrupted", "not sent"}));
        QCOMPARE(LogLines(logFile).mid(1), (QStringList{"> AT", "< OK", "> AT+IP?",
                                                        "* interrupted by signal 2"}));
    }

    // Ctrl+C while the line holds every command back (output stopped at the far end): no
    // command is logged or reported as sent, each one is told as not sent, and the shell
    // sees the signal. Whenever the stop comes, nothing has been taken, so a stop that
    // logs a queued command or loses count of the pending ones fails every run.
    void interruptedWhileTheLineHoldsBack_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("commands"); // piped into the console; 0 for serial send
        QTest::addColumn<QStringList>("results");
        QTest::addColumn<QString>("told");
        // 39 kB at 9600 bit/s: the end of input waits over a minute for the line, so the
        // stop always comes first, however loaded the machine.
        QTest::newRow("console, 3000 commands piped")
            << QStringList{"console"} << 3000 << QStringList()
            << QStringLiteral("not sent: 3000 commands (interrupted)");
        QTest::newRow("serial send, the first command pending")
            << QStringList{"serial", "send", "AT", "AT+IP?", "--format", "json", "--timeout",
                           "60"}
            << 0 << QStringList{"interrupted", "not sent"} << QString();
    }
    void interruptedWhileTheLineHoldsBack()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, commands);
        QFETCH(QStringList, results);
        QFETCH(QString, told);
        FarEnd far(256, 0, true, FarEnd::Forever);
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        QByteArray input;
        for (int i = 0; i < commands; ++i)
            input += "AT+NOTE=" + QByteArray::number(i).rightJustified(4, '0') + '\n';
        const QString inputFile = WriteFile(dir, QStringLiteral("input"), input);
        arguments.insert(arguments.first() == QLatin1String("serial") ? 2 : 1, far.path);
        QProcess cli;
        cli.setStandardInputFile(inputFile);
        cli.start(Cli, arguments + QStringList{QStringLiteral("--log"), logFile});
        QVERIFY(cli.waitForStarted());
        // Stopped once every command is pending: the console has read all its input, or
        // serial send has the line open (its first command is pending from then on).
        if (commands > 0) {
            const QString position = QStringLiteral("/proc/%1/fdinfo/0").arg(cli.processId());
            QTRY_VERIFY_WITH_TIMEOUT(Fdinfo(position).contains(
                                         QStringLiteral("pos:\t%1\n").arg(input.size())),
                                     WaitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(LogLines(logFile).value(0).endsWith(QStringLiteral(
                                         "open at 9600,n,8,1")),
                                     WaitMs);
        }
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(WaitMs));
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        QVERIFY2(cli.exitStatus() == QProcess::CrashExit,
                 qPrintable(QStringLiteral("exit status %1: %2").arg(cli.exitCode()).arg(err)));
        QCOMPARE(cli.exitCode(), SIGINT);
        const QStringList log = LogLines(logFile);
        QCOMPARE(Sent(log), QStringList());
        QVERIFY(far.Commands().isEmpty());
        if (!results.isEmpty())
            QCOMPARE(ResultsOf(QString::fromUtf8(cli.readAllStandardOutput())), results);
        if (!told.isEmpty()) {
            QVERIFY2(err.contains(Me + told + QLatin1Char('\n')), qPrintable(err));
            QVERIFY2(log.contains(QStringLiteral("* ") + told), qPrintable(log.join('\n')));
        }
    }

    // Every live StopSignals hears every signal, each one in turn: one going away leaves the
    // others listening, and a second Ctrl+C is heard like the first.
    void stopSignalsAreHeardByEveryInstance()
    {
        StopSignals first;
        QSignalSpy firstHeard(&first, &StopSignals::arrived);
        {
            StopSignals second;
            QSignalSpy secondHeard(&second, &StopSignals::arrived);
            ::raise(SIGINT);
            QTRY_COMPARE_WITH_TIMEOUT(secondHeard.size(), 1, WaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(firstHeard.size(), 1, WaitMs);
        }
        ::raise(SIGTERM);
        QTRY_COMPARE_WITH_TIMEOUT(firstHeard.size(), 2, WaitMs);
        // Both times with the first signal, which the process ends by.
        QCOMPARE(firstHeard.at(1).at(0).toInt(), SIGINT);
        QCOMPARE(first.signal(), SIGINT);
        QCOMPARE(first.count(), 2);
    }

    // Once the last one is gone the signals have their default action again.
    void stopSignalsLeaveTheDefaultAction()
    {
        {
            StopSignals first;
            StopSignals second;
        }
        struct sigaction action {};
        ::sigaction(SIGINT, nullptr, &action);
        QVERIFY(action.sa_handler == SIG_DFL);
        ::sigaction(SIGTERM, nullptr, &action);
        QVERIFY(action.sa_handler == SIG_DFL);
    }

    // Typed through a terminal: each line goes out as typed, answers come back as they
    // come, and Ctrl+] or Ctrl+D leaves; no UDP socket is ever opened.
    void consoleThroughATerminal_data()
    {
        QTest::addColumn<QByteArray>("leave");
        QTest::newRow("Ctrl+]") << QByteArray("\x1d");
        QTest::newRow("Ctrl+D") << QByteArray("\x04");
    }
    void consoleThroughATerminal()
    {
        QFETCH(QByteArray, leave);
        Converter converter;
        QTemporaryDir dir;
        const QString logFile = dir.filePath(QStringLiteral("session.log"));
        int masterFd = -1;
        int terminalFd = -1;
        QCOMPARE(::openpty(&masterFd, &terminalFd, nullptr, nullptr, nullptr), 0);
        const UniqueFd keyboard(masterFd);
        UniqueFd terminal(terminalFd);
        // Only as its standard input does the companion get the terminal.
        ::fcntl(masterFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminalFd, F_SETFD, FD_CLOEXEC);
        QProcess cli;
        const int input = terminal.get();
        cli.setChildProcessModifier([input] { ::dup2(input, STDIN_FILENO); });
        cli.start(Cli, {QStringLiteral("console"), converter.path, QStringLiteral("--log"),
                        logFile});
        QVERIFY(cli.waitForStarted());
        terminal.reset();
        QByteArray status;
        QTRY_VERIFY_WITH_TIMEOUT((status += cli.readAllStandardError()).contains("open at 9600,n,8,1"),
                                 WaitMs);

        QByteArray shown;
        QCOMPARE(::write(keyboard.get(), "AT\n", 3), ssize_t(3));
        QTRY_VERIFY_WITH_TIMEOUT((shown += cli.readAllStandardOutput()).contains("OK\n"), WaitMs);
        QVERIFY(!HasUdpSocket(cli.processId()));
        // Edited before it goes: the erase key takes back what was mistyped.
        QCOMPARE(::write(keyboard.get(), "AT+IX\x7fP?\n", 9), ssize_t(9));
        QTRY_VERIFY_WITH_TIMEOUT((shown += cli.readAllStandardOutput()).contains("+IP:"), WaitMs);
        QCOMPARE(::write(keyboard.get(), leave.constData(), 1), ssize_t(1));
        QVERIFY(cli.waitForFinished(WaitMs));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        shown += cli.readAllStandardOutput();
        QCOMPARE(shown, QByteArray("OK\n+IP:192.0.2.10\n"));
        status += cli.readAllStandardError();
        QCOMPARE(QString::fromLocal8Bit(status),
                 Me + converter.path + QStringLiteral(" open at 9600,n,8,1; Ctrl+] or Ctrl+D "
                                                      "leaves\n") +
                     Me + converter.path + QStringLiteral(" closed\n"));
        QCOMPARE(LogLines(logFile).mid(1, 4),
                 (QStringList{"> AT", "< OK", "> AT+IP?", "< +IP:192.0.2.10"}));
    }

    void consoleShowsTimestampsAndHex()
    {
        Converter converter;
        QProcess cli;
        cli.start(Cli, {QStringLiteral("console"), converter.path, QStringLiteral("--timestamps"),
                        QStringLiteral("--hex")});
        QVERIFY(cli.waitForStarted());
        cli.write("AT\n");
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(WaitMs));
        QCOMPARE(cli.exitCode(), 0);
        QStringList lines;
        for (const QString &line :
             QString::fromLocal8Bit(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
            const auto match = Stamp.match(line);
            lines << (match.hasMatch() ? match.captured(2) : line);
        }
        QCOMPARE(lines, (QStringList{"> AT", "< hex 4f 4b 0d", "< OK"}));
    }
};

QTEST_GUILESS_MAIN(SerialCliTest)
#include "tst_serialcli.moc"
