#include "Scenarios.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <csignal>

namespace scenarios {

namespace {

// Segment d: the computer at 203.0.113.1, the modules' side at .2; segment e beside it.
const QString HostEnd = QStringLiteral("d-h");
const QString OtherHostEnd = QStringLiteral("e-h");
const QString Module = QStringLiteral("203.0.113.2/255.255.255.240/02-00-00-00-00-01/1");
const QString Table = QStringLiteral("nerit_test");
// Far more 20-byte replies than a 64 MiB receive queue holds.
const QString FloodCount = QStringLiteral("400000");

const QString Sysctl = QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter");

struct Row {
    const char *scenario;
    const char *kind;
    const char *severity;
    const char *interfaceName;
    const char *explanation;
    QStringList fix;
    int status;
    bool inWindow;
};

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
         true},
        {"loose reverse path set for all",
         "reverse-path-filter",
         "error",
         "{if}",
         "{if} has rp_filter=2 \\(loose\\)",
         {"sysctl -w net\\.ipv4\\.conf\\.{if}\\.rp_filter=0",
          "sysctl -w net\\.ipv4\\.conf\\.all\\.rp_filter=0"},
         3,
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
        {"firewall rule",
         "firewall-blocks",
         "error",
         "",
         "rule \"udp dport 4000 drop\" in table inet nerit_test, chain input",
         {"nft delete rule inet nerit_test input handle [0-9]+"},
         3,
         true},
        {"firewall policy",
         "firewall-blocks",
         "error",
         "",
         "chain input of table inet nerit_test drops what no rule accepts",
         {"nft insert rule inet nerit_test input udp dport 4000 accept"},
         3,
         true},
        // A match the check cannot judge: it says "may", and blames nothing else.
        {"firewall rule on one interface",
         "firewall-blocks",
         "warning",
         "",
         "may turn away UDP 4000 coming in: rule \"iifname \\\"d-h\\\" udp dport 4000 drop\"",
         {"nft delete rule inet nerit_test input handle [0-9]+"},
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

void AddRows(Program program)
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<QStringList>("fix");
    QTest::addColumn<int>("status");
    for (const Row &r : Rows()) {
        if (program == Program::Window && !r.inWindow)
            continue;
        QTest::newRow(r.scenario) << QString::fromLatin1(r.scenario) << QString::fromLatin1(r.kind)
                                  << QString::fromLatin1(r.severity)
                                  << QString::fromLatin1(r.interfaceName)
                                  << QString::fromLatin1(r.explanation) << r.fix << r.status;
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
    if (name_.contains("reverse path")) {
        // The module answers from an address the computer has no route back to.
        if (!Run({QStringLiteral("addr"), d, QStringLiteral("192.0.2.77/24")}) ||
            !Run({QStringLiteral("exec"), d, QStringLiteral("ip"), QStringLiteral("route"),
                  QStringLiteral("replace"), QStringLiteral("203.0.113.1/32"),
                  QStringLiteral("dev"), QStringLiteral("d-m"), QStringLiteral("src"),
                  QStringLiteral("192.0.2.77")}) ||
            !Serve(d, {QStringLiteral("192.0.2.77/255.255.255.0/02-00-00-00-00-09/9")}))
            return false;
        // The computer's filter turns away the module's address resolution request too;
        // a real module answering by broadcast needs none, so the module is told the MAC.
        QProcess link;
        link.start(QStringLiteral("ip"), {QStringLiteral("-o"), QStringLiteral("link"),
                                          QStringLiteral("show"), QStringLiteral("dev"), HostEnd});
        link.waitForFinished(10000);
        const QString mac = QString::fromLatin1(link.readAllStandardOutput())
                                .section(QStringLiteral("link/ether "), 1)
                                .section(QLatin1Char(' '), 0, 0);
        if (mac.isEmpty() ||
            !Run({QStringLiteral("exec"), d, QStringLiteral("ip"), QStringLiteral("neigh"),
                  QStringLiteral("replace"), QStringLiteral("203.0.113.1"),
                  QStringLiteral("lladdr"), mac, QStringLiteral("dev"), QStringLiteral("d-m")}))
            return false;
        const bool strict = name_.startsWith("strict");
        if (!SetReversePath(undo_, HostEnd, strict ? 1 : 0) ||
            !SetReversePath(undo_, QStringLiteral("all"), strict ? 0 : 2)) {
            failure_ = QStringLiteral("cannot set rp_filter in this namespace");
            return false;
        }
    }
    if (name_.startsWith("firewall")) {
        const QString policy = name_.endsWith("policy") ? "drop" : "accept";
        if (!Shell("nft", {"add", "table", "inet", Table}))
            return false;
        undo_.push_back([] { QProcess::execute("nft", {"delete", "table", "inet", Table}); });
        if (!Shell("nft", {"add", "chain", "inet", Table, "input",
                           "{ type filter hook input priority 0 ; policy " + policy + " ; }"}))
            return false;
        QStringList rule = policy == "drop"
                               ? QStringList{"ct", "state", "established,related", "accept"}
                               : QStringList{"udp", "dport", "4000", "drop"};
        if (name_.endsWith("one interface"))
            rule = QStringList{"iifname", HostEnd} + rule;
        if (!Shell("nft", QStringList{"add", "rule", "inet", Table, "input"} + rule))
            return false;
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
        .replace(QStringLiteral("{if}"), HostEnd);
}

} // namespace scenarios
