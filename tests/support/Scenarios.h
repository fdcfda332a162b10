#pragma once

#include "NetHarness.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

// The causes of a missing module, each built for real in the private network: segments
// with simulated modules, sysctls and nftables rules of this namespace, a port holder, a
// cable pulled at the far end, a flood. The companion's test and the window's test run the
// same rows and expect the same finding.
namespace scenarios {

enum class Program { Companion, Window };

// Columns: scenario, kind, severity, interfaceName, explanation (a pattern), fix (one
// pattern a command), status (the companion's exit status), check (like fix: the commands
// that show more), fixCures (run, the fix commands make the module answer). "{if}" and
// "{if2}" in the patterns stand for the host ends of the scenario's segments.
void AddRows(Program program);

// Whether this process runs the `row`th row of a table: NERIT_TEST_SHARD="k/n" deals the rows
// to n processes in turn, this one taking the kth share; unset, it runs them all.
[[nodiscard]] bool InThisShard(int row);

class Scenario {
public:
    explicit Scenario(const QString &name);
    ~Scenario(); // takes back every change made to this namespace

    // Builds the segments and changes; false with failure() set when the harness refused.
    [[nodiscard]] bool Prepare();
    // For a flood: waits for the request to reach the module, then floods the listening
    // port. The companion is stopped meanwhile so that nothing is read.
    [[nodiscard]] bool DuringScan(QProcess &companion);
    [[nodiscard]] bool DuringScan();
    // Sends datagrams into segment e's host end from an address it has no way back to.
    [[nodiscard]] bool SendUnroutable(int count);

    [[nodiscard]] QStringList interfaceArguments() const;
    // The program and arguments the companion is started through (a normal user), if any.
    [[nodiscard]] QStringList runAs() const;
    [[nodiscard]] QString Expand(QString pattern) const;
    [[nodiscard]] const QString &failure() const { return failure_; }

private:
    bool Run(const QStringList &arguments);
    bool Shell(const QString &program, const QStringList &arguments);
    bool Segment(const QString &name, const QString &host, const QString &module);
    bool Serve(const QString &segment, const QStringList &modules);
    bool ServeUnroutable(const QString &segment, const QString &hostEnd, const QString &moduleEnd,
                         const QString &hostAddress, bool serve = true);
    bool Flood();

    QString name_;
    QString failure_;
    QStringList segments_;
    QStringList named_;                       // interfaces the companion is told to look at
    QString hostEnd_ = QStringLiteral("d-h"); // what "{if}" stands for
    std::vector<std::unique_ptr<harness::Simulator>> simulators_;
    std::unique_ptr<harness::PortHolder> holder_;
    std::vector<std::function<void()>> undo_;
};

} // namespace scenarios
