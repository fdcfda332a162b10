// Burst intake, paced replies, start-up time and memory of the device list, inside the
// private network. Run with: scripts/bench
#include "NetHarness.h"
#include "Protocol.h"
#include "StringGrid.h"
#include "UdpSocket.h"
#include "UniqueFd.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkDatagram>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int Rounds = 7;
constexpr int Burst = 10000;
// The paced run spreads the same replies over one second: 10 per millisecond.
constexpr int SpreadMs = 1000;
const QString Expected = QStringLiteral("%1 Devices Detected");

struct Result {
    int listed = 0;
    double ms = 0;    // from the request to the last datagram counted
    double cpuMs = 0; // CPU time of this process over the same span
};

double CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

void SendRequest()
{
    nerit::UdpSocket sender; // the modules answer at port 4000 whatever port asked
    sender.setReceiving(false);
    sender.Broadcast(nerit::EncodeDiscoveryRequest(), nerit::DevicePort);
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
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = CpuMs();
    SendRequest();
    int count = 0;
    qint64 last = 0;
    char buffer[nerit::ReceiveBufferSize];
    pollfd waiting{fd.get(), POLLIN, 0};
    while (count<expected && ::poll(&waiting, 1, 3000)> 0) {
        if (::recv(fd.get(), buffer, sizeof buffer, 0) > 0) {
            ++count;
            last = clock.nsecsElapsed();
        }
    }
    // Taken once at the end: the waits in poll() cost no CPU time.
    const double cpuLast = CpuMs();
    return {count, last / 1e6, cpuLast - cpuStart};
}

// Runs the event loop until `count` reaches `expected` or stops growing for 3 s; gives the
// time and CPU at its last growth.
Result CollectUntilQuiet(const QElapsedTimer &clock, double cpuStart, int expected,
                         const std::function<int()> &count)
{
    Result result{0, 0, 0};
    QElapsedTimer idle;
    idle.start();
    int seen = count();
    QTimer wake; // the loop sleeps while nothing comes, so CPU time is what handling costs
    wake.start(20);
    while (count() < expected && idle.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (count() != seen) {
            seen = count();
            result.ms = clock.nsecsElapsed() / 1e6;
            result.cpuMs = CpuMs() - cpuStart;
            idle.restart();
        }
    }
    result.listed = count();
    return result;
}

// Our socket alone, driven by the event loop, counting in its handler.
Result OurSocketReceiver(int expected)
{
    int count = 0;
    nerit::UdpSocket socket;
    socket.setDefaultPort(nerit::ListenPort);
    socket.Open();
    QObject::connect(
        &socket, &nerit::UdpSocket::datagramReceived, &socket,
        [&count](const QByteArray &, std::uint32_t, std::uint16_t, unsigned) { ++count; });
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = CpuMs();
    SendRequest();
    return CollectUntilQuiet(clock, cpuStart, expected, [&count] { return count; });
}

// Qt's own UDP socket, reading each datagram with its arrival interface as the list needs.
Result QtSocketReceiver(int expected)
{
    int count = 0;
    unsigned interfaces = 0;
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::AnyIPv4, nerit::ListenPort))
        return {};
    // The same queue as ours; Qt's own option is capped by the system's default maximum.
    const int size = 32 * 1024 * 1024;
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_RCVBUFFORCE, &size,
                 sizeof size);
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(nerit::ReceiveBufferSize);
            interfaces |= datagram.interfaceIndex();
            ++count;
        }
    });
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = CpuMs();
    SendRequest();
    Result result = CollectUntilQuiet(clock, cpuStart, expected, [&count] { return count; });
    if (interfaces == 0)
        result.listed = -1; // the arrival interface must come through
    return result;
}

// The device list window: from the click on "Refresh" (the request leaves inside it) until
// the last row is listed and the label reads its count.
Result ProgramIntake(TForm1 &form, int expected)
{
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = CpuMs();
    form.BitBtn1Click();
    const QString last = Expected.arg(expected);
    return CollectUntilQuiet(clock, cpuStart, expected + 1, [&] {
        return DeviceCount + (DeviceCount == expected && form.Label1->text() == last ? 1 : 0);
    });
}

// A fresh window listing one burst, for the window's own cost per listed row. The window is
// drawn before the count starts, so its backing store is not taken for rows.
double HeapBytesPerRow(int expected)
{
    TForm1 form; // no module answers yet: its first request goes unanswered
    form.show();
    QElapsedTimer settle;
    settle.start();
    QTimer wake;
    wake.start(20);
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    harness::Simulator sim("seg1", {"--burst", QString::number(expected)});
    if (!sim.started())
        return -1;
    const std::size_t before = HeapInUse();
    const Result listed = ProgramIntake(form, expected);
    if (listed.listed != expected + 1)
        return -1;
    return double(HeapInUse() - before) / expected;
}

template <typename T> T Median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Series {
    std::vector<double> ms, cpu;
    int listed = 1 << 30;
    void Add(const Result &r)
    {
        ms.push_back(r.ms);
        cpu.push_back(r.cpuMs);
        listed = std::min(listed, r.listed);
    }
};

void PrintRow(const char *name, const Series &s, int sent, double referenceCpu)
{
    std::printf("%-34s %6d/%-6d %9.1f %9.1f %8.2f\n", name, s.listed, sent, Median(s.ms),
                Median(s.cpu), Median(s.cpu) / referenceCpu);
}

void IntakeTable()
{
    std::printf("\nBurst of %d replies, median of %d rounds (CPU of this process)\n", Burst,
                Rounds);
    std::printf("%-34s %13s %9s %9s %8s\n", "receiver", "listed/sent", "wall ms", "CPU ms",
                "CPU/raw");
    Series raw, ours, qt, program, paced;
    for (int round = 0; round < Rounds; ++round) {
        harness::Simulator sim("seg1", {"--burst", QString::number(Burst)});
        if (!sim.started())
            return;
        raw.Add(RawReceiver(Burst));
        ours.Add(OurSocketReceiver(Burst));
        qt.Add(QtSocketReceiver(Burst));
        {
            TForm1 form; // its creation sends a first request: let that burst pass
            form.show();
            QElapsedTimer unused;
            unused.start();
            CollectUntilQuiet(unused, 0, Burst, [] { return DeviceCount; });
            program.Add(ProgramIntake(form, Burst));
        }
        sim.Stop();
        harness::Simulator spread(
            "seg1", {"--burst", QString::number(Burst), "--spread", QString::number(SpreadMs)});
        if (!spread.started())
            return;
        TForm1 form;
        form.show();
        QElapsedTimer unused;
        unused.start();
        CollectUntilQuiet(unused, 0, Burst, [] { return DeviceCount; });
        paced.Add(ProgramIntake(form, Burst));
    }
    const double rawCpu = Median(raw.cpu);
    PrintRow("raw blocking socket (floor)", raw, Burst, rawCpu);
    PrintRow("nerit::UdpSocket, event loop", ours, Burst, rawCpu);
    PrintRow("QUdpSocket + QNetworkDatagram", qt, Burst, rawCpu);
    PrintRow("device list window, burst", program, Burst, rawCpu);
    PrintRow("device list window, over 1 s", paced, Burst, rawCpu);
    std::printf("paced/burst CPU per reply: %.2f (%.1f vs %.1f us per reply)\n",
                Median(paced.cpu) / Median(program.cpu), Median(paced.cpu) * 1e3 / Burst,
                Median(program.cpu) * 1e3 / Burst);
    std::printf("QUdpSocket/ours CPU: %.2f\n", Median(qt.cpu) / Median(ours.cpu));
}

// From exec to the first request seen on the wire by a module.
double StartupMs(harness::Simulator &sim, const QString &program, const QString &platform)
{
    const std::size_t before = sim.Log().size();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    double ms = -1;
    while (clock.elapsed() < 10000) {
        if (sim.Log().size() > before) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
        QThread::usleep(200);
    }
    process.terminate();
    process.waitForFinished(5000);
    return ms;
}

void StartupTable()
{
    const QString ours = QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit");
    const QString bare = QStringLiteral(NERIT_BINARY_DIR "/bench/nerit-bench-bare-window");
    std::printf("\nStart-up: exec to the request on the wire, median of %d rounds, "
                "taken in turns\n",
                Rounds + 4);
    std::printf("%-10s %9s %13s %6s\n", "platform", "ours ms", "bare window", "ratio");
    harness::Simulator sim("seg1", {});
    QStringList platforms{QStringLiteral("offscreen")};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << QStringLiteral("xcb");
    for (const QString &platform : platforms) {
        std::vector<double> oursMs, bareMs;
        for (int round = 0; round < Rounds + 4; ++round) {
            // In turns, so a busy moment of the machine falls on both.
            if (round % 2 == 0) {
                oursMs.push_back(StartupMs(sim, ours, platform));
                bareMs.push_back(StartupMs(sim, bare, platform));
            } else {
                bareMs.push_back(StartupMs(sim, bare, platform));
                oursMs.push_back(StartupMs(sim, ours, platform));
            }
        }
        std::printf("%-10s %9.1f %13.1f %6.2f\n", qPrintable(platform), Median(oursMs),
                    Median(bareMs), Median(oursMs) / Median(bareMs));
    }
    if (platforms.size() == 1)
        std::printf("(no DISPLAY: the xcb row needs a virtual display, see bench/README.md)\n");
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
    const QStringList only = app.arguments().mid(1);
    auto wanted = [&only](const char *name) {
        return only.isEmpty() || only.contains(QLatin1String(name));
    };
    if (wanted("memory")) {
        // "rows=N" lists N replies instead of one burst's worth.
        int rows = Burst;
        for (const QString &arg : only)
            if (arg.startsWith(QLatin1String("rows=")))
                rows = arg.mid(5).toInt();
        std::vector<double> perRow;
        for (int round = 0; round < 3; ++round)
            perRow.push_back(HeapBytesPerRow(rows));
        std::printf("\nMemory per listed row (heap in use, %d rows, median of 3): %.0f bytes\n",
                    rows, Median(perRow));
    }
    if (wanted("intake"))
        IntakeTable();
    if (wanted("startup"))
        StartupTable();
    return 0;
}
