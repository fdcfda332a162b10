// The companion's discover --watch against 1,000 simulated modules: its memory over many
// scans, and what each scan costs beside one discover. Inside the private network only:
//   scripts/netharness enter build-release/bench/nerit-bench-watch [SCANS] [INTERVAL]
#include "NetHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int Modules = 1000;
constexpr int DiscoverRuns = 10;
const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");
const QString Series = QStringLiteral("%1@10.1.0.1/255.255.0.0/02-10-00-00-00-01/1").arg(Modules);

// Resident memory of a process in KiB, from its status in /proc.
long RssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User and system time of a running process in ms, from /proc/PID/stat.
double CpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start at its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ChildrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Requests the simulator took in: one a scan, as the watch sends through seg1 only.
std::size_t Requests(const harness::Simulator &sim)
{
    return sim.Log().size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it is measured
    const int scans = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    const QString interval = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("0.1");
    if (scans < 10) {
        std::fprintf(stderr, "usage: nerit-bench-watch [SCANS (10 or more)] [INTERVAL]\n");
        return 2;
    }
    QString why;
    if (!harness::InPrivateNetwork(&why)) {
        std::fprintf(stderr, "REFUSING TO SEND: %s\n", qPrintable(why));
        return 1;
    }
    if (!harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"})) {
        std::fprintf(stderr, "cannot make the segment\n");
        return 1;
    }
    harness::Simulator sim("seg1", {"--series", Series});
    if (!sim.started()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    // One discover, the reference: whole runs, start-up included.
    double discoverWallMs = 0;
    int discoverListed = 0;
    const double cpuBefore = ChildrenCpuMs();
    for (int i = 0; i < DiscoverRuns; ++i) {
        QProcess discover;
        QElapsedTimer clock;
        clock.start();
        discover.start(Cli, {"discover", "--interface", "seg1-h", "--timeout", interval,
                             "--format", "jsonl"});
        discover.waitForFinished(60000);
        discoverWallMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        discoverListed += discover.readAllStandardOutput().count('\n');
    }
    const double discoverCpuMs = (ChildrenCpuMs() - cpuBefore) / DiscoverRuns;
    discoverWallMs /= DiscoverRuns;

    const std::size_t start = Requests(sim);
    // To a file, so a full pipe never holds the watch up between our looks.
    QTemporaryDir dir;
    const QString lines = dir.filePath(QStringLiteral("watch.jsonl"));
    QProcess watch;
    watch.setStandardOutputFile(lines);
    watch.start(Cli, {"discover", "--watch", "--interface", "seg1-h", "--interval", interval,
                      "--format", "jsonl"});
    if (!watch.waitForStarted(10000))
        return 1;
    const qint64 pid = watch.processId();
    std::printf("discover --watch, %d modules, --interval %s, %d scans\n", Modules,
                qPrintable(interval), scans);
    std::printf("%8s %10s %12s\n", "scan", "RSS KiB", "CPU ms");
    // Scan k is over once request k + 1 has reached the simulator.
    QList<int> marks{1, 10, 100, 1000, 10000};
    marks.removeIf([&](int m) { return m > scans; });
    if (marks.last() != scans)
        marks << scans;
    QElapsedTimer clock;
    double cpuAt10 = 0;
    qint64 nsAt10 = 0;
    for (const int mark : marks) {
        while (Requests(sim) < start + static_cast<std::size_t>(mark) + 1) {
            if (watch.state() != QProcess::Running) {
                std::fprintf(stderr, "the watch ended early\n");
                return 1;
            }
            QThread::msleep(20);
        }
        const double cpu = CpuMs(pid);
        std::printf("%8d %10ld %12.0f\n", mark, RssKiB(pid), cpu);
        std::fflush(stdout);
        if (mark == 10) {
            cpuAt10 = cpu;
            clock.start();
        }
        if (mark == scans) {
            nsAt10 = clock.nsecsElapsed();
            const int after10 = scans - 10;
            std::printf("per scan from scan 10 on: %.1f ms wall (interval %s s), %.2f ms CPU\n",
                        static_cast<double>(nsAt10) / 1e6 / after10, qPrintable(interval),
                        (cpu - cpuAt10) / after10);
        }
    }
    watch.terminate();
    watch.waitForFinished(10000);
    QFile written(lines);
    const QByteArray out = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    const qsizetype events = out.count('\n');
    const qsizetype appeared = out.count("\"event\":\"appeared\"");
    std::printf("watch lines: %lld, of which appeared: %lld (exit %d)\n",
                static_cast<long long>(events), static_cast<long long>(appeared),
                watch.exitCode());
    std::printf("one discover --timeout %s: %.1f ms wall, %.1f ms CPU, %d modules listed\n",
                qPrintable(interval), discoverWallMs, discoverCpuMs,
                discoverListed / DiscoverRuns);
    return 0;
}
