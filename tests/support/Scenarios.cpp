/*
 * Builds the network situations the diagnosis tests run against, and holds the table of what each
 * should report. Rows() lists the expected finding for each scenario as regular expressions with
 * {if} and {if2} placeholders. AddRows() turns the rows meant for one program and one shard into
 * QTest data columns. A Scenario of the same name builds the situation: Prepare() makes segments,
 * module simulators, sysctls and nftables rules, DuringScan() acts while the scan runs, and the
 * destructor undoes it all. Expand() and interfaceArguments() give the test the interface names
 * actually used.
 */
#include "Scenarios.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <csignal>
#include <map>

namespace scenarios {

namespace {

// Segment d: the computer at 203.0.113.1, the modules' side at .2; segment e beside it.
const QString HostEnd = QStringLiteral("d-h");
// Host ends are named as Segment() records them: the segment name followed by "-h".
const QString OtherHostEnd = QStringLiteral("e-h");
// In the simulator's --module form: address, mask, MAC and a last field, separated by slashes.
const QString Module = QStringLiteral("203.0.113.2/255.255.255.240/02-00-00-00-00-01/1");
// The one table every scenario's own rules go in, so the undo step can delete it by name in both
// the inet and netdev families.
const QString Table = QStringLiteral("nerit_test");
// Far more 20-byte replies than a 64 MiB receive queue holds.
const QString FloodCount = QStringLiteral("400000");

// %1 is an interface name or "all". The kernel applies the higher of all's value and the
// interface's own, which is why scenarios set both.
const QString Sysctl = QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter");

const QString Unroutable = QStringLiteral("192.0.2.77");
// An example ruleset shipped with nftables, loaded unchanged. Prepare fails rather than skips when
// the file is absent.
const QString Workstation = QStringLiteral("/usr/share/doc/nftables/examples/workstation.nft");

// One expected outcome. interfaceName and explanation are patterns, fix and check hold one regular
// expression per expected command, and status is the expected exit status. The fields after
// inWindow have defaults, so short rows leave them out.
struct Row {
    const char *scenario;
    const char *kind;
    const char *severity;
    const char *interfaceName;
    QString explanation;
    QStringList fix;
    int status;
    // Whether the window's tests use the row. Together with inCompanion, this lets a scenario have
    // one row per program with different expectations.
    bool inWindow;
    QStringList check = {}; // the commands that show more, where the evidence is partial
    bool fixCures = false;  // after its fix commands, the module answers and this is gone
    bool inCompanion = true;
};

// The rules of each firewall scenario, loaded with "nft -f" into this namespace.
const std::map<QString, QString> &FirewallRules()
{
    // Wraps rules in table inet nerit_test with an input chain at priority 0. other goes before
    // the chain, for sets or extra chains. For example, base("", "accept", "udp dport 4000 drop")
    // accepts everything except UDP to port 4000. The netdev entries are written out in full
    // because their chain is bound to the device d-h.
    const auto base = [](const QString &other, const QString &policy, const QString &rules) {
        return QStringLiteral("table inet nerit_test {\n%1\nchain input { type filter hook "
                              "input priority 0; policy %2;\n%3\n}\n}\n")
            .arg(other, policy, rules);
    };
    // Keyed by scenario name and built once. Prepare looks up each firewall or normal-user
    // scenario here and fails when its name is absent.
    static const std::map<QString, QString> rules{
        {"firewall rule", base("", "accept", "udp dport 4000 drop")},
        {"firewall named set", base("set blocked { type inet_service; elements = { 4000 }; }",
                                    "accept", "udp dport @blocked drop")},
        {"firewall policy drop, port in an allowed set",
         base("set allowed { type inet_service; elements = { 22, 4000 }; }", "drop",
              "udp dport @allowed accept")},
        {"firewall policy drop, another interface dropped",
         base("", "drop", "iifname \"e-h\" drop\nct state established,related accept")},
        {"firewall netdev ingress",
         "table netdev nerit_test {\nchain ingress { type filter hook ingress device \"d-h\" "
         "priority 0;\nudp dport 4000 drop\n}\n}\n"},
        {"firewall policy", base("", "drop", "ct state established,related accept")},
        // Chains at the lowest priority, made before the trace's own.
        {"firewall netdev ingress at the lowest priority",
         "table netdev nerit_test {\nchain ingress { type filter hook ingress device \"d-h\" "
         "priority -2147483648;\nudp dport 4000 drop\n}\n}\n"},
        {"firewall prerouting at the lowest priority",
         "table inet nerit_test {\nchain prerouting { type filter hook prerouting priority "
         "-2147483648;\nudp dport 4000 drop\n}\n}\n"},
        {"firewall rule on one interface",
         base("", "accept", "iifname \"d-h\" udp dport 4000 drop")},
        {"normal user, a rule drops", base("", "accept", "udp dport 4000 drop")},
        {"firewall accept behind a jump",
         base("chain allowed { udp dport 4000 accept; }", "accept", "jump allowed\nreject")},
        // The chain gone to ends without a verdict: the base chain's policy decides, and the
        // reject after the goto is never reached.
        {"firewall goto ends at the policy",
         base("chain udp_in { udp dport 53 accept; }", "accept",
              "meta l4proto udp goto udp_in\nreject")},
        {"firewall policy drop after iif lo accept", base("", "drop", "iif lo accept")},
        {"firewall catch-all reject",
         base("", "accept", "ct state established,related accept\nreject")},
        {"firewall drop after a rule it cannot judge",
         base("", "accept", "ip saddr 192.0.2.0/24 accept\ncounter drop")},
    };
    return rules;
}

// A scenario name may appear in two rows, one for each program. Checked row by row, each program's
// rows carry every name at most once, so the QTest row tags stay distinct.
const std::vector<Row> &Rows()
{
    // Replies the trace saw dropped, as the companion says it.
    const auto traced = [](const char *by) {
        return QStringLiteral("^[0-9]+ repl(y|ies) from 203\\.0\\.113\\.2 came in on {if} and "
                              "(was|were) dropped by %1")
            .arg(QLatin1String(by));
    };
    // The fix for a drop by a rule: an accept inserted before the dropping rule's handle and
    // narrowed to the interface, the module's address and port 4000, so it takes effect before the
    // drop.
    const QString acceptBefore =
        QStringLiteral("nft insert rule inet nerit_test input handle [0-9]+ iifname {if} ip saddr "
                       "203\\.0\\.113\\.2 udp dport 4000 accept");
    // The fix for a drop by a chain's policy: there is no rule to go before, so the accept is
    // appended to the chain.
    const QString acceptAtEnd = QStringLiteral(
        "nft add rule inet nerit_test input iifname {if} ip saddr 203\\.0\\.113\\.2 udp dport "
        "4000 accept");
    // Rows where every text is empty and status is 0 are scenarios in which nothing is to be
    // reported. Their order sets the row numbers that sharding divides. In the dot row's fix, the
    // dot in d.100-h is written as a slash, because sysctl reads dots in a key as separators.
    static const std::vector<Row> rows{
        {"in order", "", "", "", "", {}, 0, true},
        // The trace sees the reply before routing and never at input.
        {"strict reverse path",
         "reverse-path-filter",
         "error",
         "{if}",
         "^[0-9]+ repl(y|ies) from 192\\.0\\.2\\.77 came in on {if} and never reached input: "
         ".* {if} has rp_filter=1 \\(strict\\), and the routing table has no way back",
         {"ip route add 192\\.0\\.2\\.77 dev {if}"},
         3,
         false,
         {},
         true},
        {"loose reverse path set for all",
         "reverse-path-filter",
         "error",
         "{if}",
         "{if} has rp_filter=2 \\(loose\\), the value of all,",
         {"ip route add 192\\.0\\.2\\.77 dev {if}"},
         3,
         false,
         {},
         true},
        // The window does not trace: the counter, kept for the whole computer, names no
        // interface, so it offers commands that show more, and no fix.
        {"strict reverse path",
         "reverse-path-filter",
         "warning",
         "",
         "threw away [0-9]+ datagrams? by reverse-path filtering .* it was on {if} "
         "\\(rp_filter=1 \\(strict\\)",
         {},
         3,
         true,
         {"sysctl -w net\\.ipv4\\.conf\\.all\\.log_martians=1", "dmesg \\| grep 'martian source'"},
         false,
         false},
        {"loose reverse path set for all",
         "reverse-path-filter",
         "warning",
         "",
         "threw away [0-9]+ datagrams? by reverse-path filtering .* it was on {if} "
         "\\(rp_filter=2 \\(loose\\)",
         {},
         3,
         true,
         {"sysctl -w net\\.ipv4\\.conf\\.all\\.log_martians=1", "dmesg \\| grep 'martian source'"},
         false,
         false},
        {"full receive queue",
         "receive-queue-full",
         "error",
         "",
         "^[0-9]+ datagrams were lost because the receive queue was full",
         {"sysctl -w net\\.core\\.rmem_max=33554432"},
         3,
         true},
        {"no carrier", "no-carrier", "warning", "{if}", "^{if} has no cable", {}, 4, true},
        // Loose mode would let the reply in, as a route elsewhere covers its source.
        {"strict reverse path, a dot in the name",
         "reverse-path-filter",
         "error",
         "{if}",
         "{if} has rp_filter=1 \\(strict\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.d/100-h\\.rp_filter=2"},
         3,
         false,
         {},
         true},
        // The trace says which of the filtering interfaces dropped the reply.
        {"loose reverse path drops on one of two",
         "reverse-path-filter",
         "error",
         "{if2}",
         "^[0-9]+ repl(y|ies) from 192\\.0\\.2\\.77 came in on {if2} and never reached input",
         {"ip route add 192\\.0\\.2\\.77 dev {if2}"},
         3,
         false,
         {},
         true},
        {"strict reverse path on one of two strict",
         "reverse-path-filter",
         "error",
         "{if2}",
         "^[0-9]+ repl(y|ies) from 192\\.0\\.2\\.77 came in on {if2} and never reached input: "
         ".* {if2} has rp_filter=1 \\(strict\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.{if2}\\.rp_filter=2"},
         3,
         false,
         {},
         true},
        // Datagrams dropped on an interface not looked at are not blamed on the one that is.
        {"strict reverse path drops elsewhere", "", "", "", "", {}, 0, false},
        {"firewall rule",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `udp dport 4000 drop` \\(handle [0-9]+\\), chain input, table inet "
                "nerit_test\\.$"),
         {acceptBefore},
         3,
         false,
         {},
         true},
        {"firewall named set",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `udp dport @blocked drop` \\(handle [0-9]+\\), chain input, table inet "
                "nerit_test\\.$"),
         {acceptBefore},
         3,
         false,
         {},
         true},
        {"firewall policy drop, port in an allowed set", "", "", "", "", {}, 0, false},
        {"firewall policy",
         "firewall-blocks",
         "error",
         "{if}",
         traced("the policy of chain input, table inet nerit_test"),
         {acceptAtEnd},
         3,
         false,
         {},
         true},
        // The accept rule goes after the rule that drops what comes in on e-h.
        {"firewall policy drop, another interface dropped",
         "firewall-blocks",
         "error",
         "{if}",
         traced("the policy of chain input, table inet nerit_test"),
         {acceptAtEnd},
         3,
         false,
         {},
         true},
        {"firewall netdev ingress",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `udp dport 4000 drop` \\(handle [0-9]+\\), chain ingress, table netdev "
                "nerit_test\\.$"),
         {"nft insert rule netdev nerit_test ingress handle [0-9]+ iifname {if} ip saddr "
          "203\\.0\\.113\\.2 udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // Of chains of one priority the one hooked last runs first: the marks, made after
        // the user's chain, still come before it.
        {"firewall netdev ingress at the lowest priority",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `udp dport 4000 drop` \\(handle [0-9]+\\), chain ingress, table netdev "
                "nerit_test\\.$"),
         {"nft insert rule netdev nerit_test ingress handle [0-9]+ iifname {if} ip saddr "
          "203\\.0\\.113\\.2 udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // The ingress marks come first, so the trace sees a prerouting chain of any priority.
        {"firewall prerouting at the lowest priority",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `udp dport 4000 drop` \\(handle [0-9]+\\), chain prerouting, table inet "
                "nerit_test\\.$"),
         {"nft insert rule inet nerit_test prerouting handle [0-9]+ iifname {if} ip saddr "
          "203\\.0\\.113\\.2 udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // The window judges from the rules alone, and says so.
        {"firewall rule",
         "firewall-blocks",
         "error",
         "",
         "rule \"udp dport 4000 drop\" in table inet nerit_test, chain input\\. Judged from the "
         "rules alone",
         {"nft insert rule inet nerit_test input handle [0-9]+ iifname {if} udp dport 4000 "
          "accept"},
         3,
         true,
         {},
         false,
         false},
        {"firewall policy",
         "firewall-blocks",
         "error",
         "",
         "chain input of table inet nerit_test drops what no rule accepts.* Judged from the "
         "rules alone",
         {"nft add rule inet nerit_test input iifname {if} udp dport 4000 accept"},
         3,
         true,
         {},
         false,
         false},
        {"firewall rule on one interface",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `iifname \"d-h\" udp dport 4000 drop`"),
         {acceptBefore},
         3,
         false,
         {},
         true},
        {"firewall accept behind a jump", "", "", "", "", {}, 0, false},
        {"firewall goto ends at the policy", "", "", "", "", {}, 0, false},
        {"firewall policy drop after iif lo accept",
         "firewall-blocks",
         "error",
         "{if}",
         traced("the policy of chain input"),
         {acceptAtEnd},
         3,
         false,
         {},
         true},
        {"firewall catch-all reject",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `reject` \\(handle [0-9]+\\), chain input"),
         {acceptBefore},
         3,
         false,
         {},
         true},
        {"firewall workstation example",
         "firewall-blocks",
         "error",
         "{if}",
         "came in on {if} and (was|were) dropped by rule `.*drop` \\(handle [0-9]+\\), chain "
         "input, table inet filter",
         {"nft insert rule inet filter input handle [0-9]+ iifname {if} ip saddr "
          "203\\.0\\.113\\.2 udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // What the rules alone cannot judge, the trace saw.
        {"firewall drop after a rule it cannot judge",
         "firewall-blocks",
         "error",
         "{if}",
         traced("rule `counter packets [0-9]+ bytes [0-9]+ drop`"),
         {acceptBefore},
         3,
         false,
         {},
         true},
        // A normal user can neither trace nor read the rules: the report says what it did not
        // check, and never that every check passed.
        {"normal user, a rule drops",
         "nothing-answered",
         "warning",
         "{if}",
         "^Nothing answered on {if}, which is up and has a cable; the firewall and reverse-path "
         "filtering could not be checked",
         {},
         4,
         false},
        {"port held",
         "port-held",
         "error",
         "",
         "^UDP 4000 is held by process [0-9]+ \\(.*nerit-module-sim hold --port 4000\\)",
         {"kill [0-9]+"},
         3,
         true},
        {"foreign subnet",
         "foreign-subnet",
         "warning",
         "{if}",
         "^Module 02-00-00-00-00-07 \\(10\\.9\\.8\\.7\\) answered on {if}, .* in "
         "10\\.9\\.0\\.0/16",
         {"ip addr add 10\\.9\\.255\\.254/16 dev {if}",
          "ip addr del 10\\.9\\.255\\.254/16 dev {if}"},
         0,
         true},
        {"one IP twice",
         "duplicate-address",
         "error",
         "{if}",
         "^2 modules answer with the IP address 203\\.0\\.113\\.2 \\(MAC addresses "
         "02-00-00-00-00-01, 02-00-00-00-00-02\\)",
         {},
         3,
         true},
        {"one module on two interfaces",
         "several-interfaces",
         "warning",
         "{if},{if2}",
         "^Module 02-00-00-00-00-05 \\(203\\.0\\.113\\.9\\) answered on {if} and {if2}",
         {},
         0,
         true},
        {"nothing answers",
         "nothing-answered",
         "warning",
         "{if}",
         "^Nothing answered on {if}, .*behind a router",
         {},
         4,
         true},
    };
    return rows;
}

} // namespace

// NERIT_TEST_SHARD holds "k/n", meaning this run is shard k of n, and a row belongs to it when row
// modulo n equals k-1. With "2/3", rows 1, 4, 7 and so on run. An unset or empty variable runs
// every row.
bool InThisShard(int row)
{
    const QString shard = qEnvironmentVariable("NERIT_TEST_SHARD");
    if (shard.isEmpty())
        return true;
    // toInt gives 0 for a part that is not a number, and "3" alone leaves n at 0; the range check
    // below treats both as malformed.
    const int k = shard.section(QLatin1Char('/'), 0, 0).toInt();
    const int n = shard.section(QLatin1Char('/'), 1, 1).toInt();
    // A malformed value runs everything rather than nothing.
    if (n < 1 || k < 1 || k > n)
        return true;
    return row % n == k - 1;
}

// Must run inside a QTest _data function. The columns are added in the order each newRow streams
// its values.
void AddRows(Program program)
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QStringList>("fix");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("check");
    QTest::addColumn<bool>("fixCures");
    // Counts only rows the program keeps, so shards divide the rows this program actually runs.
    int row = 0;
    for (const Row &r : Rows()) {
        if ((program == Program::Window && !r.inWindow) ||
            (program == Program::Companion && !r.inCompanion))
            continue;
        if (!InThisShard(row++))
            continue;
        // The scenario name is both the data tag and the first column.
        QTest::newRow(r.scenario) << QString::fromLatin1(r.scenario) << QString::fromLatin1(r.kind)
                                  << QString::fromLatin1(r.severity)
                                  << QString::fromLatin1(r.interfaceName) << r.explanation << r.fix
                                  << r.status << r.check << r.fixCures;
    }
}

Scenario::Scenario(const QString &name) : name_(name) {}

// Registered steps are undone newest first. Simulators are then stopped by their destructors and
// the port holder released, before the segments those processes run in are removed.
Scenario::~Scenario()
{
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
        (*undo)();
    simulators_.clear();
    holder_.reset();
    for (const QString &segment : segments_)
        harness::Run({QStringLiteral("remove"), segment});
}

// Like harness::Run, but keeps the command and its merged output in failure_ for the test to
// report.
bool Scenario::Run(const QStringList &arguments)
{
    QString output;
    if (harness::Run(arguments, &output))
        return true;
    failure_ = QStringLiteral("netharness %1: %2").arg(arguments.join(' '), output);
    return false;
}

// Runs a command in this namespace, not in a segment's. A timeout of 30 s, a crash or a nonzero
// exit counts as failure, with the output kept.
bool Scenario::Shell(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0)
        return true;
    failure_ = QStringLiteral("%1 %2: %3")
                   .arg(program, arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
    return false;
}

bool Scenario::Segment(const QString &name, const QString &host, const QString &module)
{
    segments_ << name; // removed at the end even when only half made
    // Every segment's host end is scanned by default. Scenarios that want fewer interfaces replace
    // named_ after making their segments.
    named_ << name + QStringLiteral("-h");
    return Run({QStringLiteral("segment"), name, host, module});
}

bool Scenario::Serve(const QString &segment, const QStringList &modules)
{
    QStringList arguments;
    // All modules go to one simulator, each as its own --module argument.
    for (const QString &m : modules)
        arguments << QStringLiteral("--module") << m;
    // The simulator is kept even when it fails to start, so the destructor still stops it.
    simulators_.push_back(std::make_unique<harness::Simulator>(segment, arguments));
    if (simulators_.back()->started())
        return true;
    failure_ = QStringLiteral("the module simulator did not start in ") + segment;
    return false;
}

// Undoing what may not have been done: no complaint when it was not.
static void Quietly(const QString &program, const QStringList &arguments)
{
    // Output and exit status are ignored.
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
}

// Sets a sysctl of this namespace until the scenario ends.
static bool SetReversePath(std::vector<std::function<void()>> &undo, const QString &which,
                           int value)
{
    // Fails when the file cannot be opened for both reading and writing, for example without the
    // rights to change this namespace's settings.
    QFile file(Sysctl.arg(which));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray before = file.readAll().trimmed();
    // Registered before the new value is written, so the old value is restored even when the write
    // fails.
    undo.push_back([which, before] {
        QFile restore(Sysctl.arg(which));
        if (restore.open(QIODevice::WriteOnly))
            restore.write(before);
    });
    // Back to the start after reading, so the new value goes at offset 0.
    file.seek(0);
    return file.write(QByteArray::number(value)) > 0;
}

// A module that answers through `moduleEnd` from an address the computer has no route back
// to, to the computer's `hostAddress` on `hostEnd`.
bool Scenario::ServeUnroutable(const QString &segment, const QString &hostEnd,
                               const QString &moduleEnd, const QString &hostAddress, bool serve)
{
    // The module end gets the unroutable address, and the route to the computer's address leaves
    // through it with that source. Replies therefore reach hostEnd from 192.0.2.77. With serve
    // false, only this path is built, for datagrams that SendUnroutable sends later.
    if (!Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("addr"),
              QStringLiteral("add"), Unroutable + QStringLiteral("/24"), QStringLiteral("dev"),
              moduleEnd}) ||
        !Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("route"),
              QStringLiteral("replace"), hostAddress + QStringLiteral("/32"),
              QStringLiteral("dev"), moduleEnd, QStringLiteral("src"), Unroutable}) ||
        (serve &&
         !Serve(segment, {Unroutable + QStringLiteral("/255.255.255.0/02-00-00-00-00-09/9")})))
        return false;
    // The computer's filter turns away the module's address resolution request too; a real
    // module answering by broadcast needs none, so the module is told the MAC.
    QProcess link;
    link.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"),
                                      QStringLiteral("show"), QStringLiteral("dev"), hostEnd});
    link.waitForFinished(10000);
    // Takes the word after "link/ether " in ip's one-line output, so "... link/ether M brd ..."
    // gives M. The result is empty when the link has no such word or ip failed.
    const QString mac = QString::fromLatin1(link.readAllStandardOutput())
                            .section(QStringLiteral("link/ether "), 1)
                            .section(QLatin1Char(' '), 0, 0);
    if (mac.isEmpty()) {
        failure_ = QStringLiteral("no MAC address on ") + hostEnd;
        return false;
    }
    // Fixes the host end's MAC as the module side's neighbour entry for hostAddress, so the module
    // sends without asking for it.
    return Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("neigh"),
                QStringLiteral("replace"), hostAddress, QStringLiteral("lladdr"), mac,
                QStringLiteral("dev"), moduleEnd});
}

// Builds the scenario named name_ step by step, and returns false at the first failing step with
// its reason in failure_. Each step registers its undo, segment or simulator before or as it runs,
// so the destructor cleans up even a half-built scenario.
bool Scenario::Prepare()
{
    // UDP 4000 is taken before anything else runs, so the scan finds it held.
    if (name_ == "port held") {
        holder_ = std::make_unique<harness::PortHolder>(4000);
        if (!holder_->started()) {
            failure_ = QStringLiteral("the port holder did not start");
            return false;
        }
    }
    if (!Segment(QStringLiteral("d"), QStringLiteral("203.0.113.1/28"),
                 QStringLiteral("203.0.113.2/28")))
        return false;
    const QString d = QStringLiteral("d");
    // Normal-user scenarios load firewall rules too; runAs() runs them unprivileged.
    const bool firewall = name_.startsWith("firewall") || name_.startsWith("normal user");
    // The scenarios in which the ordinary module answers on d.
    if (name_ == "in order" || name_ == "full receive queue" || name_ == "no carrier" ||
        firewall || name_ == "port held" || name_ == "strict reverse path on one of two strict" ||
        name_ == "strict reverse path drops elsewhere")
        if (!Serve(d, {Module}))
            return false;
    if (name_ == "strict reverse path on one of two strict" ||
        name_ == "strict reverse path drops elsewhere") {
        // Both interfaces strict; the module on d answers, the one on e from an address
        // that a route through d-h covers, so only strict filtering on e-h drops it.
        // Where the drops are elsewhere, they are other traffic, not replies (DuringScan).
        const bool elsewhere = name_ == "strict reverse path drops elsewhere";
        if (!Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                     QStringLiteral("198.51.100.2/24")) ||
            !ServeUnroutable(QStringLiteral("e"), OtherHostEnd, QStringLiteral("e-m"),
                             QStringLiteral("198.51.100.1"), !elsewhere) ||
            !Shell("ip", {"route", "add", "192.0.2.0/24", "dev", HostEnd}))
            return false;
        // all is set to 0, so each interface's own value alone decides.
        if (!SetReversePath(undo_, HostEnd, 1) || !SetReversePath(undo_, OtherHostEnd, 1) ||
            !SetReversePath(undo_, QStringLiteral("all"), 0)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
        // Only d-h is scanned, so the drops on e-h happen on an interface the report is not
        // pointed at.
        if (name_ == "strict reverse path drops elsewhere")
            named_ = QStringList{HostEnd};
    }
    // Segment e gets the unroutable path but no simulator. A normal module answers on d.
    if (name_ == "drops after the requests") {
        // Nothing on e answers; datagrams from an address with no way back come later.
        if (!Serve(d, {Module}) ||
            !Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                     QStringLiteral("198.51.100.2/24")) ||
            !ServeUnroutable(QStringLiteral("e"), OtherHostEnd, QStringLiteral("e-m"),
                             QStringLiteral("198.51.100.1"), false))
            return false;
        // e-h is strict, and all is set to 0 so that value decides.
        if (!SetReversePath(undo_, OtherHostEnd, 1) ||
            !SetReversePath(undo_, QStringLiteral("all"), 0)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    if (name_ == "firewall policy drop, another interface dropped") {
        // A module on e too, which the rules keep out before and after the fix.
        named_ = QStringList{HostEnd};
        if (!Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                     QStringLiteral("198.51.100.2/24")) ||
            !Serve(QStringLiteral("e"),
                   {QStringLiteral("198.51.100.2/255.255.255.0/02-00-00-00-00-0e/14")}))
            return false;
        // Set again because Segment just appended e-h. Only d-h is scanned.
        named_ = QStringList{HostEnd};
    }
    // The row for this scenario expects the host end of d reported as having no cable.
    if (name_ == "no carrier")
        return Run({QStringLiteral("peer"), d, QStringLiteral("down")});
    // The module on d answers only from 192.0.2.77. For the strict case, d-h is set to 1 and all
    // to 0. For the loose case, d-h is set to 0 and all to 2, so the value comes from all, as the
    // row expects.
    if (name_ == "strict reverse path" || name_ == "loose reverse path set for all") {
        if (!ServeUnroutable(d, HostEnd, QStringLiteral("d-m"), QStringLiteral("203.0.113.1")))
            return false;
        const bool strict = name_.startsWith("strict");
        if (!SetReversePath(undo_, HostEnd, strict ? 1 : 0) ||
            !SetReversePath(undo_, QStringLiteral("all"), strict ? 0 : 2)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    if (name_ == "strict reverse path, a dot in the name") {
        // A link named with a dot, as VLANs are (eth0.100). A veth pair stands in for the
        // VLAN, which not every test machine's kernel has; the name is what matters.
        hostEnd_ = QStringLiteral("d.100-h");
        named_ = QStringList{hostEnd_};
        const QString moduleEnd = QStringLiteral("d.100-m");
        // A veth pair whose host end stays in this namespace and whose module end is moved into
        // d's namespace.
        if (!Shell("ip", {"link", "add", "name", hostEnd_, "type", "veth", "peer", "name",
                          moduleEnd, "netns", d}) ||
            !Shell("ip", {"addr", "add", "198.51.100.1/28", "dev", hostEnd_}) ||
            !Shell("ip", {"link", "set", hostEnd_, "up"}) ||
            !Run({"exec", d, "ip", "addr", "add", "198.51.100.2/28", "dev", moduleEnd}) ||
            !Run({"exec", d, "ip", "link", "set", moduleEnd, "up"}) ||
            !ServeUnroutable(d, hostEnd_, moduleEnd, QStringLiteral("198.51.100.1")) ||
            // A route elsewhere covers the module's address: loose filtering lets it in.
            !Shell("ip", {"route", "add", "192.0.2.0/24", "dev", HostEnd}))
            return false;
        // Strict on the dotted interface, with all at 0 so the interface's own value decides.
        if (!SetReversePath(undo_, hostEnd_, 1) ||
            !SetReversePath(undo_, QStringLiteral("all"), 0)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    if (name_ == "loose reverse path drops on one of two") {
        // Loose filtering everywhere, as many desktops set it: the module on d answers (from
        // outside its subnet), the one on e is dropped.
        if (!Serve(d, {QStringLiteral("10.9.8.7/255.255.0.0/02-00-00-00-00-07/77")}) ||
            !Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                     QStringLiteral("198.51.100.2/24")) ||
            !ServeUnroutable(QStringLiteral("e"), OtherHostEnd, QStringLiteral("e-m"),
                             QStringLiteral("198.51.100.1")))
            return false;
        // Both interfaces are set to 0 and all to 2, so loose filtering applies everywhere.
        if (!SetReversePath(undo_, HostEnd, 0) || !SetReversePath(undo_, OtherHostEnd, 0) ||
            !SetReversePath(undo_, QStringLiteral("all"), 2)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    // The ruleset creates table inet filter. Its deletion is registered before loading, so it runs
    // whether the load succeeds or not. The return keeps the generic firewall step below from
    // running.
    if (name_ == "firewall workstation example") {
        if (!QFile::exists(Workstation)) {
            failure_ = Workstation + QStringLiteral(" is missing (Debian's nftables ships it)");
            return false;
        }
        undo_.push_back([] { Quietly("nft", {"delete", "table", "inet", "filter"}); });
        return Shell("nft", {"-f", Workstation});
    }
    // nft -f reads the rules from a temporary file, which is removed when this block ends, after
    // nft has finished.
    if (firewall) {
        const auto rules = FirewallRules().find(name_);
        if (rules == FirewallRules().end()) {
            failure_ = QStringLiteral("no rules for ") + name_;
            return false;
        }
        QTemporaryFile file;
        // The flush makes sure nft reads the whole text, not just what left the buffer.
        if (!file.open() || file.write(rules->second.toUtf8()) < 0 || !file.flush()) {
            failure_ = QStringLiteral("cannot write the rules");
            return false;
        }
        // A scenario's table is in either inet or netdev, so both are deleted, quietly, since one
        // never exists.
        undo_.push_back([] {
            for (const char *family : {"inet", "netdev"})
                Quietly("nft", {"delete", "table", family, Table});
        });
        if (!Shell("nft", {"-f", file.fileName()}))
            return false;
    }
    if (name_ == "foreign subnet")
        return Serve(d, {QStringLiteral("10.9.8.7/255.255.0.0/02-00-00-00-00-07/77")});
    // Two modules with the same IP address and different MACs, in one simulator.
    if (name_ == "one IP twice")
        return Serve(d,
                     {Module, QStringLiteral("203.0.113.2/255.255.255.240/02-00-00-00-00-02/2")});
    // The same module definition is served on d and e, so one MAC answers on both interfaces.
    if (name_ == "one module on two interfaces") {
        const QString both = QStringLiteral("203.0.113.9/255.255.255.240/02-00-00-00-00-05/5");
        return Serve(d, {both}) &&
               Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                       QStringLiteral("198.51.100.2/24")) &&
               Serve(QStringLiteral("e"), {both});
    }
    return true;
}

// Uses the first simulator, the one on d. It waits up to 10 s, polling every 10 ms, for a logged
// request, then sends FloodCount replies to the computer's port 4000 and blocks until they are
// sent.
bool Scenario::Flood()
{
    // The request reached the module, so the listener is waiting for replies.
    QDeadlineTimer deadline(10000);
    while (simulators_.front()->Log().empty()) {
        if (deadline.hasExpired()) {
            failure_ = QStringLiteral("no request reached the module");
            return false;
        }
        QThread::msleep(10);
    }
    if (harness::Send(QStringLiteral("d"),
                      {QStringLiteral("--to"), QStringLiteral("203.0.113.1:4000"),
                       QStringLiteral("--count"), FloodCount, QStringLiteral("--reply"), Module}))
        return true;
    failure_ = QStringLiteral("the flood could not be sent");
    return false;
}

bool Scenario::DuringScan(QProcess &companion)
{
    // The datagrams are sent even when no request was logged within 10 s.
    if (name_ == "strict reverse path drops elsewhere") {
        // Once the request is out, datagrams with no way back arrive on e-h.
        QDeadlineTimer deadline(10000);
        while (simulators_.front()->Log().empty() && !deadline.hasExpired())
            QThread::msleep(10);
        return SendUnroutable(3);
    }
    if (name_ != "full receive queue")
        return true;
    // Only the full-queue scenario pauses the companion: stopped, it reads nothing, so the flood
    // overflows its receive queue.
    const pid_t pid = static_cast<pid_t>(companion.processId());
    const bool sent = [&] {
        QDeadlineTimer deadline(10000);
        while (simulators_.front()->Log().empty() && !deadline.hasExpired())
            QThread::msleep(10);
        ::kill(pid, SIGSTOP);
        return Flood();
    }();
    ::kill(pid, SIGCONT);
    return sent;
}

bool Scenario::DuringScan()
{
    // Without a process to pause, this sends only the flood, and only in the full-queue scenario.
    return name_ != "full receive queue" || Flood();
}

bool Scenario::SendUnroutable(int count)
{
    // Sent from segment e to the computer's address there, with the module's reply form;
    // ServeUnroutable gives these datagrams the source 192.0.2.77.
    if (harness::Send(QStringLiteral("e"),
                      {QStringLiteral("--to"), QStringLiteral("198.51.100.1:4000"),
                       QStringLiteral("--count"), QString::number(count),
                       QStringLiteral("--reply"), Module}))
        return true;
    failure_ = QStringLiteral("the datagrams could not be sent");
    return false;
}

// A prefix for the command that runs the program under test. For normal-user scenarios, it is
// setpriv with uid and gid 65534 and no supplementary groups. Otherwise it is empty, so the
// program runs as the test does.
QStringList Scenario::runAs() const
{
    if (name_.startsWith("normal user"))
        return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
    return {};
}

QStringList Scenario::interfaceArguments() const
{
    QStringList arguments;
    // One "--interface NAME" pair for each name in named_, in order.
    for (const QString &name : named_)
        arguments << QStringLiteral("--interface") << name;
    return arguments;
}

QString Scenario::Expand(QString pattern) const
{
    // {if2} becomes e-h, and {if} becomes hostEnd_, which the dot-in-the-name scenario sets to
    // d.100-h.
    return pattern.replace(QStringLiteral("{if2}"), OtherHostEnd)
        .replace(QStringLiteral("{if}"), hostEnd_);
}

} // namespace scenarios
