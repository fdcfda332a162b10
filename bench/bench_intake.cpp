// Burst intake, paced replies, start-up time and memory of the device list, inside the
// private network. Run with: scripts/bench
#include "NetHarness.h"
#include "Protocol.h"
#include "StringGrid.h"
#include "UdpSocket.h"
#include "UniqueFd.h"
#include "Unit1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkDatagram>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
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
    long wakeups = 0; // times the process went to sleep and was woken over the same span
};

double CpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

long Wakeups()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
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
    const long wakeupsStart = Wakeups();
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
            result.wakeups = Wakeups() - wakeupsStart;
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
    std::vector<double> ms, cpu, wakeups;
    int listed = 1 << 30;
    void Add(const Result &r)
    {
        ms.push_back(r.ms);
        cpu.push_back(r.cpuMs);
        wakeups.push_back(r.wakeups);
        listed = std::min(listed, r.listed);
    }
};

void PrintRow(const char *name, const Series &s, int sent, double referenceCpu)
{
    std::printf("%-34s %6d/%-6d %9.1f %9.1f %8.2f %8.0f\n", name, s.listed, sent, Median(s.ms),
                Median(s.cpu), Median(s.cpu) / referenceCpu, Median(s.wakeups));
}

void IntakeTable()
{
    std::printf("\nBurst of %d replies, median of %d rounds (CPU of this process)\n", Burst,
                Rounds);
    std::printf("%-34s %13s %9s %9s %8s %8s\n", "receiver", "listed/sent", "wall ms", "CPU ms",
                "CPU/raw", "wake-ups");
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

// One start of a program: until the window is drawn and idle, then ended with SIGKILL so
// that what wait4 reports is the start-up's CPU alone, with no clean-up in it.
struct Startup {
    double requestMs = -1; // exec to the first request seen on the wire by a module
    double cpuMs = -1;     // CPU of all its threads from exec to idle
    double rssMiB = -1;    // resident set once idle, and the part of it that is its own
    double anonMiB = -1;
};

// CPU time of every live thread of a process, to the nanosecond.
std::int64_t ThreadsCpuNs(pid_t pid)
{
    std::int64_t sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(tid) + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly))
            sum += file.readAll().split(' ').value(0).toLongLong();
    }
    return sum;
}

double SmapsMiB(pid_t pid, const QByteArray &field)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

// Idle: no thread ran for this long once the request was out (the first re-scan is 6 s away).
constexpr int IdleMs = 400;

Startup StartOnce(harness::Simulator &sim, const QString &program, const QString &platform)
{
    Startup result;
    const std::size_t before = sim.Log().size();
    QByteArray platformVariable = "QT_QPA_PLATFORM=" + platform.toLatin1();
    std::vector<char *> environment;
    for (char **variable = environ; *variable != nullptr; ++variable)
        if (std::strncmp(*variable, "QT_QPA_PLATFORM=", 16) != 0)
            environment.push_back(*variable);
    environment.push_back(platformVariable.data());
    environment.push_back(nullptr);
    QByteArray path = program.toLocal8Bit();
    char *arguments[] = {path.data(), nullptr};
    QElapsedTimer clock;
    clock.start();
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.constData(), nullptr, nullptr, arguments, environment.data()) !=
        0)
        return result;
    while (clock.elapsed() < 10000 && result.requestMs < 0) {
        if (sim.Log().size() > before)
            result.requestMs = clock.nsecsElapsed() / 1e6;
        else
            QThread::usleep(200);
    }
    std::int64_t last = ThreadsCpuNs(pid);
    QElapsedTimer quiet;
    quiet.start();
    while (result.requestMs >= 0 && quiet.elapsed() < IdleMs && clock.elapsed() < 5000) {
        QThread::usleep(10000);
        const std::int64_t now = ThreadsCpuNs(pid);
        if (now != last) {
            last = now;
            quiet.restart();
        }
    }
    if (result.requestMs >= 0 && quiet.elapsed() >= IdleMs) {
        result.rssMiB = SmapsMiB(pid, "Rss");
        result.anonMiB = SmapsMiB(pid, "Anonymous");
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (result.rssMiB >= 0)
        result.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return result;
}

// The program, the bare window, and when NERIT_BASELINE names one, the program of another
// build (an earlier commit), started in turns in each round.
void StartupTable()
{
    std::vector<std::pair<QString, QString>> programs{
        {QStringLiteral("ours"), QStringLiteral(NERIT_BINARY_DIR "/src/app/vastrel-nerit")},
        {QStringLiteral("bare"),
         QStringLiteral(NERIT_BINARY_DIR "/bench/nerit-bench-bare-window")}};
    const QString baseline = qEnvironmentVariable("NERIT_BASELINE");
    if (!baseline.isEmpty())
        programs.emplace_back(QStringLiteral("base"), baseline);
    const int rounds = Rounds + 4;
    std::printf("\nStart-up against the bare window, median of %d rounds taken in turns:\n"
                "exec to the request on the wire; CPU from exec to the window drawn and idle;\n"
                "resident memory then (all of it / its own anonymous pages)%s\n",
                rounds, baseline.isEmpty() ? "" : "; base: NERIT_BASELINE");
    std::printf("%-10s %-12s %9s %9s %9s %9s\n", "platform", "", "request", "CPU ms", "RSS MiB",
                "anon MiB");
    harness::Simulator sim("seg1", {});
    QStringList platforms{QStringLiteral("offscreen")};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << QStringLiteral("xcb");
    const std::size_t count = programs.size();
    for (const QString &platform : platforms) {
        std::vector<std::vector<Startup>> runs(count);
        for (int round = 0; round < rounds; ++round) {
            // In turns, each first in its share of rounds, so a busy moment falls on all.
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t which = (i + round) % count;
                runs[which].push_back(StartOnce(sim, programs[which].second, platform));
            }
        }
        std::vector<std::array<double, 4>> figures(count);
        for (std::size_t i = 0; i < count; ++i) {
            double Startup::*fields[] = {&Startup::requestMs, &Startup::cpuMs, &Startup::rssMiB,
                                         &Startup::anonMiB};
            for (int f = 0; f < 4; ++f) {
                std::vector<double> values;
                for (const Startup &run : runs[i])
                    values.push_back(run.*fields[f]);
                figures[i][f] = Median(values);
            }
            std::printf("%-10s %-12s %9.1f %9.1f %9.1f %9.1f\n", qPrintable(platform),
                        qPrintable(programs[i].first), figures[i][0], figures[i][1], figures[i][2],
                        figures[i][3]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (i == 1)
                continue;
            std::printf("%-10s %-12s %9.2f %9.2f %9.2f %9.2f\n", qPrintable(platform),
                        qPrintable(programs[i].first + QStringLiteral("/bare")),
                        figures[i][0] / figures[1][0], figures[i][1] / figures[1][1],
                        figures[i][2] / figures[1][2], figures[i][3] / figures[1][3]);
        }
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
