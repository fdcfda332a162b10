// The companion's console on a pseudo-terminal: how long a typed line takes to reach the
// line and an answer to reach the screen, and what a 1 MiB answer costs it (printed and
// logged whole), at the pseudo-terminal's full speed and paced as a 921,600 baud line
// brings it. No socket is opened. Given programs (an earlier build's companion, say), it
// measures each in turn, alike; without, this build's.
#include "UniqueFd.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");
constexpr int Rounds = 50;
constexpr qsizetype Answer = 1024 * 1024;
constexpr int LineBytes = 64;
// A serial line's rate in bytes a second: ten bits a byte (start, eight data, stop).
constexpr double PacedBytesPerSecond = 921600.0 / 10;

// The sum over the process's threads of a figure read from each one's
// /proc/PID/task/TID/`file`; -1 when one cannot be read.
qint64 SumOverThreads(qint64 pid, const QString &file,
                      const std::function<qint64(const QByteArray &)> &figure)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    qint64 sum = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile text(tasks.filePath(task + QLatin1Char('/') + file));
        if (!text.open(QIODevice::ReadOnly))
            return -1;
        sum += figure(text.readAll());
    }
    return sum;
}

// Seconds the process has run on a CPU, to the nanosecond: the first field of each of its
// threads' schedstat (the stat file's figures come in 10 ms ticks).
double CpuSeconds(qint64 pid)
{
    const qint64 nanoseconds =
        SumOverThreads(pid, QStringLiteral("schedstat"), [](const QByteArray &text) {
            return text.split(' ').value(0).toLongLong();
        });
    return nanoseconds < 0 ? -1 : double(nanoseconds) / 1e9;
}

// How often the process went to sleep waiting (each wake-up follows one): the voluntary
// context switches of all its threads.
qint64 Sleeps(qint64 pid)
{
    return SumOverThreads(pid, QStringLiteral("status"), [](const QByteArray &text) {
        qint64 sleeps = 0;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                sleeps += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
        return sleeps;
    });
}

QByteArray ReadFor(int fd, qsizetype size, int ms)
{
    QByteArray got;
    QDeadlineTimer deadline(ms);
    while (got.size() < size && !deadline.hasExpired()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            continue;
        char bytes[65536];
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0)
            break;
        got.append(bytes, n);
    }
    return got;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QByteArray Lines(qsizetype size)
{
    QByteArray answer;
    for (int i = 0; answer.size() < size; ++i)
        answer += QByteArray::number(i).rightJustified(8, '0') + ' ' +
                  QByteArray(LineBytes - 10, 'x') + '\r';
    answer.truncate(size);
    return answer;
}

// Writes it all as fast as the pseudo-terminal takes it.
void WriteAtOnce(int fd, const QByteArray &bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n > 0)
            done += n;
    }
}

// Writes it as a serial line of that rate brings it: every millisecond what has come due.
void WritePaced(int fd, const QByteArray &bytes, double bytesPerSecond)
{
    QElapsedTimer clock;
    clock.start();
    for (qsizetype done = 0; done < bytes.size();) {
        ::usleep(1000);
        const auto due =
            std::min(bytes.size(), qsizetype(double(clock.nsecsElapsed()) / 1e9 * bytesPerSecond));
        while (done < due) {
            const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(due - done));
            if (n > 0)
                done += n;
        }
    }
}

struct Cost {
    bool whole = false;
    double seconds = 0;
    double cpu = 0;
    qint64 wakeUps = 0;
};

class Console {
public:
    Console(const QString &program, const QString &path)
    {
        out_ = dir_.filePath(QStringLiteral("out.txt"));
        log_ = dir_.filePath(QStringLiteral("session.log"));
        process_.setStandardOutputFile(out_);
        process_.start(program, {QStringLiteral("console"), path, QStringLiteral("115200,n,8,1"),
                                 QStringLiteral("--log"), log_});
        process_.setReadChannel(QProcess::StandardError);
        started_ = process_.waitForStarted() && process_.waitForReadyRead(10000);
        if (!started_)
            std::fprintf(stderr, "%s did not start: %s\n", qPrintable(program),
                         process_.readAllStandardError().constData());
    }
    ~Console()
    {
        process_.closeWriteChannel();
        process_.waitForFinished(10000);
    }
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] qint64 Printed() const { return QFileInfo(out_).size(); }
    // Waits until `count` more bytes than `before` are on the screen; false after 60 s.
    [[nodiscard]] bool AwaitPrinted(qint64 before, qint64 count, int pollUs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (Printed() < before + count) {
            if (clock.elapsed() > 60000)
                return false;
            ::usleep(useconds_t(pollUs));
        }
        return true;
    }
    // What one way of writing the answer costs the console, and whether all of it came out.
    template <typename Writing> Cost Answer(int master, const QByteArray &answer, Writing writing)
    {
        const qint64 printedBefore = Printed();
        const qint64 loggedBefore = QFileInfo(log_).size();
        const qint64 pid = process_.processId();
        const double cpuBefore = CpuSeconds(pid);
        const qint64 sleepsBefore = Sleeps(pid);
        QElapsedTimer wall;
        wall.start();
        writing(master, answer);
        const bool printed = AwaitPrinted(printedBefore, answer.size(), 200);
        Cost cost;
        cost.seconds = double(wall.nsecsElapsed()) / 1e9;
        cost.cpu = CpuSeconds(pid) - cpuBefore;
        cost.wakeUps = Sleeps(pid) - sleepsBefore;
        QFile shown(out_);
        QFile logged(log_);
        if (!printed || !shown.open(QIODevice::ReadOnly) || !logged.open(QIODevice::ReadOnly))
            return cost;
        shown.seek(printedBefore);
        logged.seek(loggedBefore);
        QByteArray expected = answer;
        expected.replace('\r', '\n');
        cost.whole =
            shown.readAll() == expected && logged.readAll().count("< 0") == answer.count('\r');
        return cost;
    }
    void Type(const QByteArray &line)
    {
        process_.write(line);
        process_.waitForBytesWritten(1000);
    }

private:
    QTemporaryDir dir_;
    QString out_;
    QString log_;
    QProcess process_;
    bool started_ = false;
};

bool Measure(const QString &program)
{
    int masterFd = -1;
    int deviceFd = -1;
    if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
        return false;
    const nerit::UniqueFd master(masterFd);
    const QString path = QString::fromLocal8Bit(::ttyname(deviceFd));
    ::close(deviceFd);
    Console console(program, path);
    if (!console.started())
        return false;
    std::printf("%s\n", qPrintable(program));

    // A typed line to the line, its answer to the screen, and a second answer that comes
    // close behind the first (while a console that reads in batches rests).
    std::vector<double> toLine;
    std::vector<double> toScreen;
    std::vector<double> behind;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        console.Type("AT\n");
        if (ReadFor(master.get(), 3, 5000) != "AT\r")
            return false;
        toLine.push_back(double(clock.nsecsElapsed()) / 1e6);
        for (std::vector<double> *times : {&toScreen, &behind}) {
            const qint64 before = console.Printed();
            clock.restart();
            if (::write(master.get(), "OK\r", 3) != 3 || !console.AwaitPrinted(before, 3, 50))
                return false;
            times->push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        ::usleep(20000); // a quiet spell before the next line
    }
    std::printf("  typed line to the line:       median %.2f ms, worst %.2f ms (%d rounds)\n",
                Median(toLine), *std::max_element(toLine.begin(), toLine.end()), Rounds);
    std::printf("  answer to the screen:         median %.2f ms, worst %.2f ms (polled every "
                "50 us by the bench)\n",
                Median(toScreen), *std::max_element(toScreen.begin(), toScreen.end()));
    std::printf("  a second answer close behind: median %.2f ms, worst %.2f ms\n", Median(behind),
                *std::max_element(behind.begin(), behind.end()));

    const QByteArray answer = Lines(Answer);
    const Cost full = console.Answer(master.get(), answer, WriteAtOnce);
    std::printf("  1 MiB at full speed: printed whole and %d lines logged: %s; %.3f s wall, "
                "%.4f s CPU: %.3f of a core; %lld wake-ups\n",
                int(answer.count('\r')), full.whole ? "yes" : "NO", full.seconds, full.cpu,
                full.cpu / full.seconds, static_cast<long long>(full.wakeUps));
    const Cost paced = console.Answer(master.get(), answer, [](int fd, const QByteArray &bytes) {
        WritePaced(fd, bytes, PacedBytesPerSecond);
    });
    std::printf("  1 MiB at 921600 baud:  printed whole and logged: %s; %.1f s wall, %.4f s "
                "CPU: %.4f of a core; %lld wake-ups\n",
                paced.whole ? "yes" : "NO", paced.seconds, paced.cpu, paced.cpu / paced.seconds,
                static_cast<long long>(paced.wakeUps));
    return full.whole && paced.whole;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList programs = app.arguments().mid(1);
    if (programs.isEmpty())
        programs << Cli;
    bool ok = true;
    for (const QString &program : programs)
        ok = Measure(program) && ok;
    return ok ? 0 : 1;
}
