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
const QString OtherHostEnd = QStringLiteral("e-h");
const QString Module = QStringLiteral("203.0.113.2/255.255.255.240/02-00-00-00-00-01/1");
const QString Table = QStringLiteral("nerit_test");
const QByteArray DeleteOddTable =
    R"({"nftables": [{"delete": {"table": {"family": "inet", "name": "lab;x y"}}}]})";
// Far more 20-byte replies than a 64 MiB receive queue holds.
const QString FloodCount = QStringLiteral("400000");

const QString Sysctl = QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter");

const QString Unroutable = QStringLiteral("192.0.2.77");
const QString Workstation = QStringLiteral("/usr/share/doc/nftables/examples/workstation.nft");

struct Row {
    const char *scenario;
    const char *kind;
    const char *severity;
    const char *interfaceName;
    const char *explanation;
    QStringList fix;
    int status;
    bool inWindow;
    QStringList check = {}; // the commands that show more, where the evidence is partial
    bool fixCures = false;  // after its fix commands, the module answers and this is gone
};

// The rules of each firewall scenario, loaded with "nft -f" into this namespace.
const std::map<QString, QString> &FirewallRules()
{
    const auto base = [](const QString &other, const QString &policy, const QString &rules) {
        return QStringLiteral("table inet nerit_test {\n%1\nchain input { type filter hook "
                              "input priority 0; policy %2;\n%3\n}\n}\n")
            .arg(other, policy, rules);
    };
    static const std::map<QString, QString> rules{
        {"firewall rule", base("", "accept", "udp dport 4000 drop")},
        {"firewall policy", base("", "drop", "ct state established,related accept")},
        {"firewall rule on one interface",
         base("", "accept", "iifname \"d-h\" udp dport 4000 drop")},
        {"firewall accept behind a jump",
         base("chain allowed { udp dport 4000 accept; }", "accept", "jump allowed\nreject")},
        // The chain gone to ends without a verdict: the base chain's policy decides, and the
        // reject after the goto is never reached.
        {"firewall goto ends at the policy",
         base("chain udp_in { udp dport 53 accept; }", "accept",
              "meta l4proto udp goto udp_in\nreject")},
        {"firewall policy drop after iif lo accept", base("", "drop", "iif lo accept")},
        // Made through nft's JSON input, which takes any name; the command line takes none
        // with a blank or a ';', and the shell would split a command holding it.
        {"firewall table named with a blank and a ';'",
         "{\"nftables\": [{\"add\": {\"table\": {\"family\": \"inet\", \"name\": "
         "\"lab;x y\"}}}, {\"add\": {\"chain\": {\"family\": \"inet\", \"table\": "
         "\"lab;x y\", \"name\": \"input\", \"type\": \"filter\", \"hook\": \"input\", "
         "\"prio\": 0, \"policy\": \"accept\"}}}, {\"add\": {\"rule\": {\"family\": "
         "\"inet\", \"table\": \"lab;x y\", \"chain\": \"input\", \"expr\": [{\"match\": "
         "{\"op\": \"==\", \"left\": {\"payload\": {\"protocol\": \"udp\", \"field\": "
         "\"dport\"}}, \"right\": 4000}}, {\"drop\": null}]}}}]}"},
        {"firewall catch-all reject",
         base("", "accept", "ct state established,related accept\nreject")},
        {"firewall drop after a rule it cannot judge",
         base("", "accept", "ip saddr 192.0.2.0/24 accept\ncounter drop")},
    };
    return rules;
}

const std::vector<Row> &Rows()
{
    static const std::vector<Row> rows{
        {"in order", "", "", "", "", {}, 0, true},
        {"strict reverse path",
         "reverse-path-filter",
         "error",
         "{if}",
         "threw away [0-9]+ repl(y|ies) by reverse-path filtering: {if} has rp_filter=1 "
         "\\(strict\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.{if}\\.rp_filter=0"},
         3,
         true,
         {},
         true},
        {"loose reverse path set for all",
         "reverse-path-filter",
         "error",
         "{if}",
         "{if} has rp_filter=2 \\(loose\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.{if}\\.rp_filter=0",
          "sysctl -w net\\.ipv4\\.conf\\.all\\.rp_filter=0"},
         3,
         true,
         {},
         true},
        {"full receive queue",
         "receive-queue-full",
         "error",
         "",
         "^[0-9]+ datagrams were lost because the receive queue was full",
         {"sysctl -w net\\.core\\.rmem_max=33554432"},
         3,
         true},
        {"no carrier", "no-carrier", "warning", "{if}", "^{if} has no cable", {}, 4, true},
        {"strict reverse path, a dot in the name",
         "reverse-path-filter",
         "error",
         "{if}",
         "{if} has rp_filter=1 \\(strict\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.d/100-h\\.rp_filter=0"},
         3,
         false,
         {},
         true},
        // The counter does not say where: one finding, the silent interface first.
        {"loose reverse path drops on one of two",
         "reverse-path-filter",
         "error",
         "",
         "threw away [0-9]+ repl(y|ies) .* Most likely first, it was on {if2} \\(rp_filter=2 "
         "\\(loose\\), nothing answered there\\) or on {if} \\(rp_filter=2 \\(loose\\), a "
         "module outside its subnets answered there\\):",
         {},
         3,
         false,
         {"sysctl -w net\\.ipv4\\.conf\\.all\\.log_martians=1",
          "dmesg \\| grep 'martian source'"}},
        {"firewall rule",
         "firewall-blocks",
         "error",
         "",
         "rule \"udp dport 4000 drop\" in table inet nerit_test, chain input",
         {"nft insert rule inet nerit_test input position [0-9]+ udp dport 4000 accept"},
         3,
         true,
         {},
         true},
        {"firewall policy",
         "firewall-blocks",
         "error",
         "",
         "chain input of table inet nerit_test drops what no rule accepts",
         {"nft insert rule inet nerit_test input udp dport 4000 accept"},
         3,
         true,
         {},
         true},
        {"firewall rule on one interface",
         "firewall-blocks",
         "error",
         "",
         "turns away UDP 4000 coming in: rule \"iifname \\\"d-h\\\" udp dport 4000 drop\"",
         {"nft insert rule inet nerit_test input position [0-9]+ udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        {"firewall accept behind a jump", "", "", "", "", {}, 0, false},
        {"firewall goto ends at the policy", "", "", "", "", {}, 0, false},
        {"firewall policy drop after iif lo accept",
         "firewall-blocks",
         "error",
         "",
         "chain input of table inet nerit_test drops what no rule accepts",
         {"nft insert rule inet nerit_test input udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // No command is offered with a name that cannot be typed as it is printed.
        {"firewall table named with a blank and a ';'",
         "firewall-blocks",
         "error",
         "",
         "turns away UDP 4000 coming in: rule \".*\" in table inet lab;x y, chain input\\.$",
         {},
         3,
         false,
         {"nft -a list ruleset"}},
        // A rule that matches more than the replies is never offered for deletion.
        {"firewall catch-all reject",
         "firewall-blocks",
         "error",
         "",
         "rule \"reject\" in table inet nerit_test, chain input\\.$",
         {"nft insert rule inet nerit_test input position [0-9]+ udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        {"firewall workstation example",
         "firewall-blocks",
         "error",
         "",
         "rule \"counter packets [0-9]+ bytes [0-9]+ drop\" in table inet filter, chain input",
         {"nft insert rule inet filter input position [0-9]+ udp dport 4000 accept"},
         3,
         false,
         {},
         true},
        // After a rule it cannot judge the check says "may", and offers a look, not a fix.
        {"firewall drop after a rule it cannot judge",
         "firewall-blocks",
         "warning",
         "",
         "may turn away UDP 4000 coming in: rule \"counter packets [0-9]+ bytes [0-9]+ drop\" "
         "in table inet nerit_test, chain input turns it away, unless rule \"ip saddr "
         "192\\.0\\.2\\.0/24 accept\" before it",
         {},
         4,
         false,
         {"nft -a list table inet nerit_test"}},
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
    for (const Row &r : Rows()) {
        if (program == Program::Window && !r.inWindow)
            continue;
        QTest::newRow(r.scenario) << QString::fromLatin1(r.scenario) << QString::fromLatin1(r.kind)
                                  << QString::fromLatin1(r.severity)
                                  << QString::fromLatin1(r.interfaceName)
                                  << QString::fromLatin1(r.explanation) << r.fix << r.status
                                  << r.check << r.fixCures;
    }
}

Scenario::Scenario(const QString &name) : name_(name) {}

Scenario::~Scenario()
{
    for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo)
        (*undo)();
    simulators_.clear();
    holder_.reset();
    for (const QString &segment : segments_)
        harness::Run({QStringLiteral("remove"), segment});
}

bool Scenario::Run(const QStringList &arguments)
{
    QString output;
    if (harness::Run(arguments, &output))
        return true;
    failure_ = QStringLiteral("netharness %1: %2").arg(arguments.join(' '), output);
    return false;
}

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
    named_ << name + QStringLiteral("-h");
    return Run({QStringLiteral("segment"), name, host, module});
}

bool Scenario::Serve(const QString &segment, const QStringList &modules)
{
    QStringList arguments;
    for (const QString &m : modules)
        arguments << QStringLiteral("--module") << m;
    simulators_.push_back(std::make_unique<harness::Simulator>(segment, arguments));
    if (simulators_.back()->started())
        return true;
    failure_ = QStringLiteral("the module simulator did not start in ") + segment;
    return false;
}

// Sets a sysctl of this namespace until the scenario ends.
static bool SetReversePath(std::vector<std::function<void()>> &undo, const QString &which,
                           int value)
{
    QFile file(Sysctl.arg(which));
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray before = file.readAll().trimmed();
    undo.push_back([which, before] {
        QFile restore(Sysctl.arg(which));
        if (restore.open(QIODevice::WriteOnly))
            restore.write(before);
    });
    file.seek(0);
    return file.write(QByteArray::number(value)) > 0;
}

// A module that answers through `moduleEnd` from an address the computer has no route back
// to, to the computer's `hostAddress` on `hostEnd`.
bool Scenario::ServeUnroutable(const QString &segment, const QString &hostEnd,
                               const QString &moduleEnd, const QString &hostAddress)
{
    if (!Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("addr"),
              QStringLiteral("add"), Unroutable + QStringLiteral("/24"), QStringLiteral("dev"),
              moduleEnd}) ||
        !Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("route"),
              QStringLiteral("replace"), hostAddress + QStringLiteral("/32"),
              QStringLiteral("dev"), moduleEnd, QStringLiteral("src"), Unroutable}) ||
        !Serve(segment, {Unroutable + QStringLiteral("/255.255.255.0/02-00-00-00-00-09/9")}))
        return false;
    // The computer's filter turns away the module's address resolution request too; a real
    // module answering by broadcast needs none, so the module is told the MAC.
    QProcess link;
    link.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"),
                                      QStringLiteral("show"), QStringLiteral("dev"), hostEnd});
    link.waitForFinished(10000);
    const QString mac = QString::fromLatin1(link.readAllStandardOutput())
                            .section(QStringLiteral("link/ether "), 1)
                            .section(QLatin1Char(' '), 0, 0);
    if (mac.isEmpty()) {
        failure_ = QStringLiteral("no MAC address on ") + hostEnd;
        return false;
    }
    return Run({QStringLiteral("exec"), segment, QStringLiteral("ip"), QStringLiteral("neigh"),
                QStringLiteral("replace"), hostAddress, QStringLiteral("lladdr"), mac,
                QStringLiteral("dev"), moduleEnd});
}

bool Scenario::Prepare()
{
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
    if (name_ == "in order" || name_ == "full receive queue" || name_ == "no carrier" ||
        name_.startsWith("firewall") || name_ == "port held")
        if (!Serve(d, {Module}))
            return false;
    if (name_ == "no carrier")
        return Run({QStringLiteral("peer"), d, QStringLiteral("down")});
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
        if (!Shell("ip", {"link", "add", "name", hostEnd_, "type", "veth", "peer", "name",
                          moduleEnd, "netns", d}) ||
            !Shell("ip", {"addr", "add", "198.51.100.1/28", "dev", hostEnd_}) ||
            !Shell("ip", {"link", "set", hostEnd_, "up"}) ||
            !Run({"exec", d, "ip", "addr", "add", "198.51.100.2/28", "dev", moduleEnd}) ||
            !Run({"exec", d, "ip", "link", "set", moduleEnd, "up"}) ||
            !ServeUnroutable(d, hostEnd_, moduleEnd, QStringLiteral("198.51.100.1")))
            return false;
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
        if (!SetReversePath(undo_, HostEnd, 0) || !SetReversePath(undo_, OtherHostEnd, 0) ||
            !SetReversePath(undo_, QStringLiteral("all"), 2)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    if (name_ == "firewall workstation example") {
        if (!QFile::exists(Workstation)) {
            failure_ = Workstation + QStringLiteral(" is missing (Debian's nftables ships it)");
            return false;
        }
        undo_.push_back([] { QProcess::execute("nft", {"delete", "table", "inet", "filter"}); });
        return Shell("nft", {"-f", Workstation});
    }
    if (name_.startsWith("firewall")) {
        const auto rules = FirewallRules().find(name_);
        if (rules == FirewallRules().end()) {
            failure_ = QStringLiteral("no rules for ") + name_;
            return false;
        }
        QTemporaryFile file;
        if (!file.open() || file.write(rules->second.toUtf8()) < 0 || !file.flush()) {
            failure_ = QStringLiteral("cannot write the rules");
            return false;
        }
        if (rules->second.startsWith(QLatin1Char('{'))) {
            // Its table is deleted as it was made, by JSON: the command line cannot name it.
            undo_.push_back([] {
                QTemporaryFile undo;
                if (undo.open() && undo.write(DeleteOddTable) > 0 && undo.flush())
                    QProcess::execute("nft", {"-j", "-f", undo.fileName()});
            });
            if (!Shell("nft", {"-j", "-f", file.fileName()}))
                return false;
        } else {
            undo_.push_back(
                [] { QProcess::execute("nft", {"delete", "table", "inet", Table}); });
            if (!Shell("nft", {"-f", file.fileName()}))
                return false;
        }
    }
    if (name_ == "foreign subnet")
        return Serve(d, {QStringLiteral("10.9.8.7/255.255.0.0/02-00-00-00-00-07/77")});
    if (name_ == "one IP twice")
        return Serve(d,
                     {Module, QStringLiteral("203.0.113.2/255.255.255.240/02-00-00-00-00-02/2")});
    if (name_ == "one module on two interfaces") {
        const QString both = QStringLiteral("203.0.113.9/255.255.255.240/02-00-00-00-00-05/5");
        return Serve(d, {both}) &&
               Segment(QStringLiteral("e"), QStringLiteral("198.51.100.1/24"),
                       QStringLiteral("198.51.100.2/24")) &&
               Serve(QStringLiteral("e"), {both});
    }
    return true;
}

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
    if (name_ != "full receive queue")
        return true;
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
    return name_ != "full receive queue" || Flood();
}

QStringList Scenario::interfaceArguments() const
{
    QStringList arguments;
    for (const QString &name : named_)
        arguments << QStringLiteral("--interface") << name;
    return arguments;
}

QString Scenario::Expand(QString pattern) const
{
    return pattern.replace(QStringLiteral("{if2}"), OtherHostEnd)
        .replace(QStringLiteral("{if}"), hostEnd_);
}

} // namespace scenarios
