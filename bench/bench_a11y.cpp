// A burst of replies with a screen-reader-like client on the accessibility bus, beside the
// same burst with none, inside the private network, on a virtual display with a session bus
// of its own. Run with: scripts/bench (it starts both).
#include "NetHarness.h"
#include "Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Rounds = 5;
constexpr int Burst = 10000;

double OwnCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double ProcessCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) * 1e3 / ::sysconf(_SC_CLK_TCK);
}

// The accessibility bus and its registry: the processes of this session bus that carry
// "at-spi" or the accessibility bus's configuration in their command line.
double AccessibilityBusCpuMs()
{
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    double total = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == ::getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray command = cmdline.readAll();
        const bool accessibility = command.contains("at-spi") || command.contains("accessibility");
        if (accessibility && environ.readAll().contains(session))
            total += ProcessCpuMs(pid);
    }
    return total;
}

// Waits in the event loop, asleep while nothing happens, so this process's CPU time is
// what its handlers cost.
void WaitInLoop(int ms)
{
    QTimer wake;
    wake.start(std::min(ms, 20));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void RunLoopFor(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        WaitInLoop(int(ms - clock.elapsed()) + 1);
}

// Runs the loop until f() is true or the deadline passes.
template <typename F> bool RunLoopUntil(int ms, F f)
{
    QElapsedTimer clock;
    clock.start();
    while (!f() && clock.elapsed() < ms)
        WaitInLoop(20);
    return f();
}

struct Round {
    double programMs = 0, busMs = 0, listenerMs = 0;
    int listed = 0;
    bool labelRight = false;
    long events = 0;
};

Round RunBurst(TForm1 &form, QProcess *listener)
{
    const double program0 = OwnCpuMs();
    const double bus0 = AccessibilityBusCpuMs();
    const double listener0 = listener ? ProcessCpuMs(listener->processId()) : 0;
    form.BitBtn1Click();
    const QString last = QStringLiteral("%1 Devices Detected").arg(Burst);
    Round round;
    RunLoopUntil(60000, [&] { return DeviceCount == Burst && form.Label1->text() == last; });
    round.listed = DeviceCount;
    round.labelRight = form.Label1->text() == last;
    // The program's part ends with its handlers; what follows is the others' and this
    // benchmark's own watching.
    round.programMs = OwnCpuMs() - program0;
    // The bus and the listener go on with what was sent: wait until every side is quiet.
    double before = -1, now = 0;
    for (int quiet = 0; quiet < 3;) {
        RunLoopFor(200);
        now = OwnCpuMs() + AccessibilityBusCpuMs() +
              (listener ? ProcessCpuMs(listener->processId()) : 0);
        quiet = now - before < 2 ? quiet + 1 : 0;
        before = now;
    }
    round.busMs = AccessibilityBusCpuMs() - bus0;
    round.listenerMs = listener ? ProcessCpuMs(listener->processId()) - listener0 : 0;
    return round;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "nerit-bench-a11y needs a virtual display and a session bus of "
                             "its own: run it through scripts/bench\n");
        return 1;
    }
    // The accessibility bus is started on demand; Qt looks for it once, at start.
    if (QProcess::execute(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.a11y.Bus.GetAddress")}) != 0) {
        std::fprintf(stderr, "the accessibility bus did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    QString why;
    if (!harness::InPrivateNetwork(&why)) {
        std::fprintf(stderr, "REFUSING TO SEND: %s\n", qPrintable(why));
        return 1;
    }
    if (!harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}))
        return 1;
    harness::Simulator sim("seg1", {"--burst", QString::number(Burst)});
    if (!sim.started())
        return 1;
    TForm1 form;
    form.show();
    RunLoopUntil(30000, [] { return DeviceCount == Burst && QAccessible::isActive(); });
    if (!QAccessible::isActive()) {
        std::fprintf(stderr, "the accessibility bridge did not come up\n");
        return 1;
    }
    const QString listenerScript = QStringLiteral(NERIT_SOURCE_DIR "/bench/atspi_listener.py");
    std::vector<double> without, with, bus, listenerCpu;
    bool allListed = true;
    long events = 0;
    for (int i = 0; i < 2 * Rounds; ++i) {
        // In turns, so a busy moment of the machine falls on both.
        const bool listening = (i % 2 == 0) == (i / 2 % 2 == 0);
        QProcess listener;
        if (listening) {
            listener.start(QStringLiteral("/usr/bin/python3"), {listenerScript});
            if (!listener.waitForReadyRead(20000) || !listener.readLine().startsWith("ready")) {
                std::fprintf(stderr, "the listener did not start: %s\n",
                             listener.readAllStandardError().constData());
                return 1;
            }
            RunLoopFor(1000); // its registration reaches the program through the registry
        }
        const Round round = RunBurst(form, listening ? &listener : nullptr);
        allListed = allListed && round.listed == Burst && round.labelRight;
        std::fprintf(stderr,
                     "round %d %s: listed %d, program %.1f ms, bus %.1f ms, listener %.1f ms\n", i,
                     listening ? "listener" : "no listener", round.listed, round.programMs,
                     round.busMs, round.listenerMs);
        if (listening) {
            with.push_back(round.programMs);
            bus.push_back(round.busMs);
            listenerCpu.push_back(round.listenerMs);
            listener.closeWriteChannel();
            listener.waitForFinished(20000);
            events = std::max(events, listener.readAll().trimmed().toLong());
        } else {
            without.push_back(round.programMs);
        }
    }
    std::printf("\nBurst of %d replies on xcb with accessibility on, median of %d rounds each\n",
                Burst, Rounds);
    std::printf("all listed and the label reading \"%d Devices Detected\": %s\n", Burst,
                allListed ? "yes" : "NO");
    std::printf("program CPU, no listener:            %8.1f ms\n", Median(without));
    std::printf("program CPU, AT-SPI listener:        %8.1f ms  (%.2fx)\n", Median(with),
                Median(with) / Median(without));
    std::printf("accessibility bus and registry CPU:  %8.1f ms\n", Median(bus));
    std::printf("listener CPU:                        %8.1f ms  (%ld events in its last round)\n",
                Median(listenerCpu), events);
    return allListed ? 0 : 1;
}
