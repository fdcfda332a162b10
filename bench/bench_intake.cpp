// Burst intake, start-up time and memory of the device list, inside the private network.
// Run with: scripts/bench
#include "NetHarness.h"
#include "Protocol.h"
#include "UdpSocket.h"
#include "UniqueFd.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int Rounds = 5;

struct Result {
    int listed = 0;
    double ms = 0;
};

long StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

// The floor: a bare blocking socket on port 4000 that only counts what arrives.
Result RawReceiver(int expected)
{
    nerit::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int size = 32 * 1024 * 1024;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(nerit::ListenPort);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
        return {};
    nerit::UdpSocket sender; // the modules answer at port 4000 whatever port asked
    sender.setReceiving(false);
    QElapsedTimer clock;
    clock.start();
    sender.Broadcast(nerit::EncodeDiscoveryRequest(), nerit::DevicePort);
    int count = 0;
    qint64 last = 0;
    char buffer[nerit::ReceiveBufferSize];
    pollfd waiting{fd.get(), POLLIN, 0};
    while (count < expected && ::poll(&waiting, 1, 3000) > 0) {
        if (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {
            ++count;
            last = clock.nsecsElapsed();
        }
    }
    return {count, last / 1e6};
}

// Waits until `count` stops growing or reaches `expected`; gives the time of the last growth.
template <typename Count>
Result CollectUntilQuiet(const QElapsedTimer &clock, int expected, Count count)
{
    qint64 last = 0;
    QElapsedTimer idle;
    idle.start();
    int seen = 0;
    while (count() < expected && idle.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (count() != seen) {
            seen = count();
            last = clock.nsecsElapsed();
            idle.restart();
        }
    }
    return {count(), last / 1e6};
}

// From the click on "Refresh" (the request leaves inside it) to the last row listed.
Result ProgramIntake(TForm1 &form, int expected)
{
    QElapsedTimer clock;
    clock.start();
    form.BitBtn1Click();
    return CollectUntilQuiet(clock, expected, [] { return DeviceCount; });
}

double StartupMs(harness::Simulator &sim)
{
    const std::size_t before = sim.Log().size();
    QProcess program;
    QElapsedTimer clock;
    clock.start();
    program.start(QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit"), {});
    double ms = -1;
    while (clock.elapsed() < 10000) {
        if (sim.Log().size() > before) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
        QThread::usleep(200);
    }
    program.terminate();
    program.waitForFinished(5000);
    return ms;
}

template <typename T>
T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString why;
    if (!harness::InPrivateNetwork(&why)) {
        std::fprintf(stderr, "REFUSING TO SEND: %s\n", qPrintable(why));
        return 1;
    }
    if (!harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}))
        return 1;

    std::printf("%-8s %-22s %-14s %-22s %-14s %s\n", "burst", "program listed/sent",
                "program ms", "raw listed/sent", "raw ms", "program/raw");
    long rssBefore = 0, rssListed = 0;
    for (int n : {10000, 1000}) {
        harness::Simulator sim("seg1", {"--burst", QString::number(n)});
        if (!sim.started())
            return 1;
        std::vector<double> programMs, rawMs;
        int programListed = n, rawListed = n;
        for (int round = 0; round < Rounds; ++round) {
            const Result raw = RawReceiver(n);
            if (rssBefore == 0)
                rssBefore = StatusKiB("VmRSS:");
            {
                TForm1 form; // its creation sends a first request: let that burst pass
                form.show();
                QElapsedTimer unused;
                unused.start();
                CollectUntilQuiet(unused, n, [] { return DeviceCount; });
                const Result program = ProgramIntake(form, n);
                if (rssListed == 0)
                    rssListed = StatusKiB("VmRSS:");
                programListed = std::min(programListed, program.listed);
                programMs.push_back(program.ms);
            }
            rawListed = std::min(rawListed, raw.listed);
            rawMs.push_back(raw.ms);
        }
        std::printf("%-8d %6d/%-15d %-14.1f %6d/%-15d %-14.1f %.2f\n", n, programListed, n,
                    Median(programMs), rawListed, n, Median(rawMs),
                    Median(programMs) / Median(rawMs));
    }
    std::printf("memory: resident set %ld KiB before the window, %ld KiB with 10,000 rows "
                "listed (%+ld KiB); peak %ld KiB\n",
                rssBefore, rssListed, rssListed - rssBefore, StatusKiB("VmHWM:"));

    harness::Simulator sim("seg1", {});
    std::vector<double> startup;
    for (int round = 0; round < Rounds; ++round)
        startup.push_back(StartupMs(sim));
    std::printf("start-up: exec to request on the wire, median of %d: %.1f ms\n", Rounds,
                Median(startup));
    return 0;
}
