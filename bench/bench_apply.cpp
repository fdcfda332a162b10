// Commissioning 1,000 modules from a plan with the companion, inside the private network.
// Run with: scripts/netharness enter build-release/bench/nerit-bench-apply
#include "NetHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

namespace {

constexpr int Modules = 1000;
constexpr int Rounds = 3;
// Passed as the CLI's --timeout on every call, so each scan's wait is part of every time measured
// below.
const QString Scan = QStringLiteral("1"); // seconds that every scan waits for replies
const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");
// The simulated modules: 10.1.0.1 upwards in one /16, MAC addresses 02-10-00-00-00-01 up.
const QString Series = QStringLiteral("%1@10.1.0.1/255.255.0.0/02-10-00-00-00-01/1").arg(Modules);

struct Run {
    double ms = 0;
    int status = -1;
    QString out;
    QString err;
};

// Starts the CLI, waits up to 300 s for it, and reads both streams only after it has ended. The
// time is wall time from start to finish, in milliseconds with sub-millisecond precision from
// nsecsElapsed; the status is -1 when the process crashed.
Run Time(const QStringList &arguments)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(Cli, arguments);
    process.waitForFinished(300000);
    Run run;
    run.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every module moves to 10.2.x.y with the same last two bytes and a /24 mask.
QByteArray PlanText()
{
    QByteArray plan = "mac,ip,mask\n";
    for (int k = 0; k < Modules; ++k) {
        const int host = k + 1;
        plan += QStringLiteral("02-10-00-00-%1-%2,10.2.%3.%4,255.255.0.0\n")
                    .arg(host >> 8, 2, 16, QLatin1Char('0'))
                    .arg(host & 0xFF, 2, 16, QLatin1Char('0'))
                    .arg(host >> 8)
                    .arg(host & 0xFF)
                    .toUpper()
                    .toLatin1();
    }
    return plan;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString why;
    // Checked before the segment, the plan or any simulator exists, so nothing is sent outside the
    // private network.
    if (!harness::InPrivateNetwork(&why)) {
        std::fprintf(stderr, "REFUSING TO SEND: %s\n", qPrintable(why));
        return 1;
    }
    if (!harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"})) {
        std::fprintf(stderr, "cannot make the segment\n");
        return 1;
    }
    // The plan lives in a temporary directory that is removed when main returns; it is closed
    // before any CLI run reads it.
    QTemporaryDir dir;
    const QString plan = dir.filePath(QStringLiteral("plan.csv"));
    QFile file(plan);
    if (!file.open(QIODevice::WriteOnly) || file.write(PlanText()) < 0)
        return 1;
    file.close();

    // Parses the phase times that apply prints to stderr with --times. If there is no match, the
    // captures are empty and their table cells stay blank.
    static const QRegularExpression times(
        QStringLiteral("times: scan (\\d+) ms, check (\\d+) ms, send (\\d+) ms, verify (\\d+) "
                       "ms, total (\\d+) ms"));
    std::printf("%d modules, scans of %s s\n", Modules, qPrintable(Scan));
    std::printf(
        "| round | discover ms (listed) | apply ms | scan | check | send | verify | "
        "changed | again ms | already right |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (int round = 1; round <= Rounds; ++round) {
        // Built anew in each round and destroyed at its end, so every round starts with its own
        // set of simulated modules.
        harness::Simulator modules(QStringLiteral("seg1"), {QStringLiteral("--series"), Series});
        if (!modules.started())
            return 1;
        const Run discover = Time({"discover", "--timeout", Scan, "--format", "csv"});
        const Run apply = Time({"apply", plan, "--timeout", Scan, "--times", "--format", "csv"});
        // A second apply with the same plan, counted by its "already right" rows.
        const Run again = Time({"apply", plan, "--timeout", Scan, "--format", "csv"});
        const auto parts = times.match(apply.err);
        std::printf("| %d | %.0f (%lld) | %.0f | %s | %s | %s | %s | %lld | %.0f | %lld |\n",
                    round, discover.ms, static_cast<long long>(discover.out.count('\n') - 1),
                    apply.ms, qPrintable(parts.captured(1)), qPrintable(parts.captured(2)),
                    qPrintable(parts.captured(3)), qPrintable(parts.captured(4)),
                    static_cast<long long>(apply.out.count(QStringLiteral(",changed,"))), again.ms,
                    static_cast<long long>(again.out.count(QStringLiteral(",already right,"))));
        // A failure is only reported: the remaining rounds still run and main still returns 0.
        if (apply.status != 0 || again.status != 0)
            std::fprintf(stderr, "apply failed:\n%s%s", qPrintable(apply.err),
                         qPrintable(again.err));
    }
    return 0;
}
