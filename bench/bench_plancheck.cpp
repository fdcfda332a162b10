// The check apply runs before it sends: reading a plan of 1,000 rows, judging it against
// 1,000 modules and deciding each row's step. No socket; CPU time of this process.
// Run with: build-release/bench/nerit-bench-plancheck
#include "Apply.h"
#include "Plan.h"
#include "PlanChecks.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Count of plan rows and of answered modules alike; a clean run must also yield exactly this many
// steps.
constexpr int Modules = 1000;
// With 15 sorted times, the median printed below is times[7].
constexpr int Rounds = 15;

// Returns user plus system CPU time of this whole process, in milliseconds.
double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds are scaled up by 1000 and microseconds down by 1000. For example, 1 s user and
    // 250000 us system give 1000 + 250 = 1250 ms.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

} // namespace

int main()
{
    using namespace nerit;
    // The plan of nerit-bench-apply: every module moves to 10.2.x.y.
    QByteArray plan = "mac,ip,mask\n";
    std::vector<ListedModule> listed;
    std::vector<DiscoveryReply> answered;
    for (int k = 1; k <= Modules; ++k) {
        // Splits k into two bytes, so the module addresses stay distinct. For k = 1000 this gives
        // high 3 and low 232, the MAC ending 03-e8 and the new IP 10.2.3.232.
        const auto high = static_cast<quint8>(k >> 8);
        const auto low = static_cast<quint8>(k & 0xFF);
        plan += QStringLiteral("02-10-00-00-%1-%2,10.2.%3.%4,255.255.0.0\n")
                    .arg(high, 2, 16, QLatin1Char('0'))
                    .arg(low, 2, 16, QLatin1Char('0'))
                    .arg(high)
                    .arg(low)
                    .toLatin1();
        // Each module answers at 10.1.high.low with the same MAC as its plan row, so every row
        // matches exactly one answered module.
        const DiscoveryReply reply{
            {10, 1, high, low}, {255, 255, 0, 0}, {0x02, 0x10, 0, 0, high, low}, 1};
        answered.push_back(reply);
        listed.push_back({reply, {QStringLiteral("veth0")}, false, {}});
    }
    std::vector<double> times;
    for (int round = 0; round < Rounds; ++round) {
        // Only reading, checking and step planning are timed; building the plan text and module
        // lists stays outside the measured span.
        const double start = CpuMs();
        const Plan read = ReadPlan(plan);
        const QStringList problems = CheckPlan(read.rows, answered);
        const auto steps = PlanSteps(read.rows, listed);
        times.push_back(CpuMs() - start);
        // A plan with problems, or a step count other than Modules, means the timed work was not
        // the intended path, so the run fails instead of printing a figure.
        if (!problems.isEmpty() || steps.size() != std::size_t(Modules)) {
            std::fprintf(stderr, "the plan did not check clean\n");
            return 1;
        }
    }
    // Sorted so the middle element is the median and the front is the minimum.
    std::sort(times.begin(), times.end());
    std::printf("read, check and steps of %d rows against %d modules: CPU ms median %.1f, "
                "min %.1f (%d rounds)\n",
                Modules, Modules, times[times.size() / 2], times.front(), Rounds);
    return 0;
}
