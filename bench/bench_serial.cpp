// The companion's console on a pseudo-terminal: how long a typed line takes to reach the
// line and an answer to reach the screen, and what a 1 MiB answer at the pseudo-terminal's
// full speed costs it (printed and logged whole). No socket is opened.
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

// Seconds the process has run on a CPU, to the nanosecond: the first field of each of its
// threads' schedstat (the stat file's figures come in 10 ms ticks).
double CpuSeconds(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    qint64 nanoseconds = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        nanoseconds += stat.readAll().split(' ').value(0).toLongLong();
    }
    return double(nanoseconds) / 1e9;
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int masterFd = -1;
    int deviceFd = -1;
    if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
        return 1;
    const nerit::UniqueFd master(masterFd);
    const QString path = QString::fromLocal8Bit(::ttyname(deviceFd));
    ::close(deviceFd);
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    const QString log = dir.filePath(QStringLiteral("session.log"));

    QProcess console;
    console.setStandardOutputFile(out);
    console.start(Cli, {QStringLiteral("console"), path, QStringLiteral("115200,n,8,1"),
                        QStringLiteral("--log"), log});
    console.setReadChannel(QProcess::StandardError);
    if (!console.waitForStarted() || !console.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the console did not start: %s\n",
                     console.readAllStandardError().constData());
        return 1;
    }

    // A typed line to the line, and an answer to the screen.
    std::vector<double> toLine;
    std::vector<double> toScreen;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer clock;
        clock.start();
        console.write("AT\n");
        console.waitForBytesWritten(1000);
        if (ReadFor(master.get(), 3, 5000) != "AT\r")
            return 1;
        toLine.push_back(double(clock.nsecsElapsed()) / 1e6);
        const qint64 before = QFileInfo(out).size();
        clock.restart();
        if (::write(master.get(), "OK\r", 3) != 3)
            return 1;
        while (QFileInfo(out).size() < before + 3 && clock.elapsed() < 5000)
            ::usleep(50);
        toScreen.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("typed line to the line: median %.2f ms, worst %.2f ms (%d rounds)\n",
                Median(toLine), *std::max_element(toLine.begin(), toLine.end()), Rounds);
    std::printf("answer to the screen:   median %.2f ms, worst %.2f ms (%d rounds; polled "
                "every 50 us by the bench)\n",
                Median(toScreen), *std::max_element(toScreen.begin(), toScreen.end()), Rounds);

    // 1 MiB as fast as the pseudo-terminal takes it, in numbered lines.
    QByteArray answer;
    for (int i = 0; answer.size() < Answer; ++i)
        answer += QByteArray::number(i).rightJustified(8, '0') + ' ' +
                  QByteArray(LineBytes - 10, 'x') + '\r';
    answer.truncate(Answer);
    const qint64 printedBefore = QFileInfo(out).size();
    const double cpuBefore = CpuSeconds(console.processId());
    QElapsedTimer wall;
    wall.start();
    for (qsizetype done = 0; done < answer.size();) {
        const ssize_t n = ::write(master.get(), answer.constData() + done,
                                  std::size_t(answer.size() - done));
        if (n > 0)
            done += n;
    }
    while (QFileInfo(out).size() < printedBefore + Answer && wall.elapsed() < 60000)
        ::usleep(200);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = CpuSeconds(console.processId()) - cpuBefore;
    console.closeWriteChannel();
    console.waitForFinished(10000);

    QFile printed(out);
    printed.open(QIODevice::ReadOnly);
    const QByteArray shown = printed.readAll().mid(printedBefore);
    QByteArray expected = answer;
    expected.replace('\r', '\n');
    QFile logged(log);
    logged.open(QIODevice::ReadOnly);
    const int logLines = int(logged.readAll().count("< 0"));
    const int lines = int(answer.count('\r'));
    std::printf("1 MiB answer: printed whole %s, %d of %d lines logged; %.3f s wall, "
                "%.4f s CPU per MiB: %.3f of a core while it arrived at full speed\n",
                shown == expected ? "yes" : "NO", logLines, lines, seconds, cpu, cpu / seconds);
    std::printf("the same at 921600 baud (1 MiB in %.1f s): %.4f of a core\n",
                double(Answer) * 10 / 921600, cpu / (double(Answer) * 10 / 921600));
    return shown == expected && logLines == lines ? 0 : 1;
}
