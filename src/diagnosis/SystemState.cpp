#include "SystemState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace nerit::diagnosis {

namespace {

constexpr int NftWaitMs = 5000;

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// proc's tables come as pairs of lines: "Udp: NameA NameB ..." then "Udp: 1 2 ...".
std::optional<qint64> TableValue(const QByteArray &table, const QByteArray &section,
                                 const QByteArray &name)
{
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith(section + ':') || !lines[i + 1].startsWith(section + ':'))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf(name);
        if (at < 0 || at >= values.size())
            return std::nullopt;
        bool ok = false;
        const qint64 value = values[at].toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> ReadSysctl(const QString &path)
{
    bool ok = false;
    const int value = ReadAll(path).trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

struct NftRun {
    bool ran = false;
    QString whyNot;
    QByteArray output;
};

NftRun RunNft(const QString &nft, const QStringList &arguments)
{
    QProcess process;
    process.start(nft, arguments);
    NftRun run;
    if (!process.waitForStarted(NftWaitMs)) {
        run.whyNot = QStringLiteral("the nft program is not installed");
        return run;
    }
    if (!process.waitForFinished(NftWaitMs)) {
        process.kill();
        process.waitForFinished(NftWaitMs);
        run.whyNot = QStringLiteral("nft did not answer in time");
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString error = QString::fromLocal8Bit(process.readAllStandardError())
                                  .section(QLatin1Char('\n'), 0, 0);
        run.whyNot = QStringLiteral("nft may not read the rules (%1); run this as root to check")
                         .arg(EscapeControls(error.trimmed()));
        return run;
    }
    run.ran = true;
    run.output = process.readAllStandardOutput();
    return run;
}

enum class Truth { No, Yes, Unknown };

// What the probe, a reply from a module (UDP/IPv4, new to connection tracking, from the
// modules' port to `port`), shows to the left side of a match.
std::optional<QJsonValue> ProbeValue(const QJsonObject &left, std::uint16_t port)
{
    if (left.contains(QStringLiteral("payload"))) {
        const QJsonObject payload = left.value(QStringLiteral("payload")).toObject();
        const QString protocol = payload.value(QStringLiteral("protocol")).toString();
        const QString field = payload.value(QStringLiteral("field")).toString();
        if (protocol == QStringLiteral("udp") || protocol == QStringLiteral("th")) {
            if (field == QStringLiteral("dport"))
                return QJsonValue(int(port));
            if (field == QStringLiteral("sport"))
                return QJsonValue(int(DevicePort));
            return std::nullopt;
        }
        if (protocol == QStringLiteral("ip") && field == QStringLiteral("protocol"))
            return QJsonValue(QStringLiteral("udp"));
        if (protocol == QStringLiteral("tcp") || protocol == QStringLiteral("sctp") ||
            protocol == QStringLiteral("icmp") || protocol == QStringLiteral("ip6"))
            return QJsonValue(); // the probe has no such header: nothing equals it
        return std::nullopt;
    }
    if (left.contains(QStringLiteral("meta"))) {
        const QString key =
            left.value(QStringLiteral("meta")).toObject().value(QStringLiteral("key")).toString();
        if (key == QStringLiteral("l4proto"))
            return QJsonValue(QStringLiteral("udp"));
        if (key == QStringLiteral("nfproto"))
            return QJsonValue(QStringLiteral("ipv4"));
        return std::nullopt;
    }
    if (left.contains(QStringLiteral("ct"))) {
        const QString key =
            left.value(QStringLiteral("ct")).toObject().value(QStringLiteral("key")).toString();
        if (key == QStringLiteral("state"))
            return QJsonValue(QStringLiteral("new"));
        return std::nullopt;
    }
    return std::nullopt;
}

bool SameValue(const QJsonValue &probe, const QJsonValue &value)
{
    if (probe.isNull())
        return false;
    if (probe.isDouble() && value.isDouble())
        return probe.toDouble() == value.toDouble();
    if (probe.isString() && value.isDouble())
        return probe.toString() == QStringLiteral("udp") && value.toInt() == 17;
    return probe.toVariant().toString() == value.toVariant().toString();
}

Truth Contains(const QJsonValue &probe, const QJsonValue &right)
{
    if (right.isArray()) {
        for (const QJsonValue &v : right.toArray())
            if (Contains(probe, v) != Truth::No)
                return Contains(probe, v);
        return Truth::No;
    }
    if (right.isObject()) {
        const QJsonObject object = right.toObject();
        if (object.contains(QStringLiteral("set")))
            return Contains(probe, object.value(QStringLiteral("set")));
        if (object.contains(QStringLiteral("range"))) {
            const QJsonArray range = object.value(QStringLiteral("range")).toArray();
            if (!probe.isDouble() || range.size() != 2 || !range[0].isDouble())
                return Truth::Unknown;
            const double v = probe.toDouble();
            return v >= range[0].toDouble() && v <= range[1].toDouble() ? Truth::Yes : Truth::No;
        }
        return Truth::Unknown;
    }
    return SameValue(probe, right) ? Truth::Yes : Truth::No;
}

Truth Matches(const QJsonObject &match, std::uint16_t port)
{
    const auto probe = ProbeValue(match.value(QStringLiteral("left")).toObject(), port);
    if (!probe)
        return Truth::Unknown;
    const QString op = match.value(QStringLiteral("op")).toString();
    const Truth in = Contains(*probe, match.value(QStringLiteral("right")));
    if (op == QStringLiteral("==") || op == QStringLiteral("in"))
        return in;
    if (op == QStringLiteral("!="))
        return in == Truth::Yes ? Truth::No : in == Truth::No ? Truth::Yes : Truth::Unknown;
    return Truth::Unknown;
}

enum class Verdict { None, Accept, Drop };

struct RuleOutcome {
    Truth applies = Truth::Yes;
    Verdict verdict = Verdict::None;
};

RuleOutcome Judge(const QJsonArray &expressions, std::uint16_t port)
{
    RuleOutcome outcome;
    for (const QJsonValue &e : expressions) {
        const QJsonObject expression = e.toObject();
        if (expression.contains(QStringLiteral("match"))) {
            const Truth t = Matches(expression.value(QStringLiteral("match")).toObject(), port);
            if (t == Truth::No)
                outcome.applies = Truth::No;
            else if (t == Truth::Unknown && outcome.applies == Truth::Yes)
                outcome.applies = Truth::Unknown;
        } else if (expression.contains(QStringLiteral("drop")) ||
                   expression.contains(QStringLiteral("reject"))) {
            outcome.verdict = Verdict::Drop;
        } else if (expression.contains(QStringLiteral("accept"))) {
            outcome.verdict = Verdict::Accept;
        } else if (expression.contains(QStringLiteral("jump")) ||
                   expression.contains(QStringLiteral("goto")) ||
                   expression.contains(QStringLiteral("return"))) {
            // Chains called from here are not followed; the rule decides nothing we know.
            outcome.verdict = Verdict::None;
        }
    }
    return outcome;
}

// The rule's own text, as "nft -a list chain" prints it, without the handle comment.
QString RuleText(const QString &nft, const BlockingRule &rule)
{
    const NftRun run = RunNft(nft, {QStringLiteral("-a"), QStringLiteral("list"),
                                    QStringLiteral("chain"), rule.family, rule.table, rule.chain});
    const QString marker = QStringLiteral(" # handle %1").arg(*rule.handle);
    for (const QString &line : QString::fromUtf8(run.output).split(QLatin1Char('\n'))) {
        if (line.endsWith(marker))
            return EscapeControls(line.chopped(marker.size()).trimmed());
    }
    return QStringLiteral("handle %1").arg(*rule.handle);
}

} // namespace

KernelCounters ReadCounters(const QString &proc)
{
    const QByteArray netstat = ReadAll(proc + QStringLiteral("/net/netstat"));
    const QByteArray snmp = ReadAll(proc + QStringLiteral("/net/snmp"));
    KernelCounters counters;
    counters.reversePathDrops = TableValue(netstat, "TcpExt", "IPReversePathFilter");
    counters.udpRcvbufErrors = TableValue(snmp, "Udp", "RcvbufErrors");
    counters.udpInErrors = TableValue(snmp, "Udp", "InErrors");
    return counters;
}

void ReadReversePathFilters(Observation &observation, const QString &proc)
{
    const QString path = proc + QStringLiteral("/sys/net/ipv4/conf/%1/rp_filter");
    observation.reversePathAll = ReadSysctl(path.arg(QStringLiteral("all")));
    for (const InterfaceState &i : observation.interfaces) {
        if (const auto value = ReadSysctl(path.arg(i.name)))
            observation.reversePathByInterface[i.name] = *value;
    }
}

FirewallCheck CheckFirewall(std::uint16_t port, const QString &nft)
{
    FirewallCheck check;
    const NftRun run =
        RunNft(nft, {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("ruleset")});
    if (!run.ran) {
        check.whyNot = run.whyNot;
        return check;
    }
    const QJsonArray items =
        QJsonDocument::fromJson(run.output).object().value(QStringLiteral("nftables")).toArray();
    check.checked = true;
    for (const QJsonValue &item : items) {
        const QJsonObject chain = item.toObject().value(QStringLiteral("chain")).toObject();
        const QString family = chain.value(QStringLiteral("family")).toString();
        const QString hook = chain.value(QStringLiteral("hook")).toString();
        if ((family != QStringLiteral("ip") && family != QStringLiteral("inet")) ||
            (hook != QStringLiteral("input") && hook != QStringLiteral("prerouting")))
            continue;
        const QString table = chain.value(QStringLiteral("table")).toString();
        const QString name = chain.value(QStringLiteral("name")).toString();
        bool decided = false, mayBeAccepted = false;
        for (const QJsonValue &other : items) {
            const QJsonObject rule = other.toObject().value(QStringLiteral("rule")).toObject();
            if (decided || rule.value(QStringLiteral("family")).toString() != family ||
                rule.value(QStringLiteral("table")).toString() != table ||
                rule.value(QStringLiteral("chain")).toString() != name)
                continue;
            const RuleOutcome outcome = Judge(rule.value(QStringLiteral("expr")).toArray(), port);
            if (outcome.applies == Truth::No || outcome.verdict == Verdict::None)
                continue;
            if (outcome.verdict == Verdict::Accept) {
                decided = outcome.applies == Truth::Yes;
                mayBeAccepted = true;
                continue;
            }
            BlockingRule blocking{family, table,
                                  name,   rule.value(QStringLiteral("handle")).toInt(),
                                  {},     outcome.applies == Truth::Yes};
            blocking.text = RuleText(nft, blocking);
            check.blocking.push_back(blocking);
            decided = blocking.certain;
        }
        if (!decided && !mayBeAccepted &&
            chain.value(QStringLiteral("policy")).toString() == QStringLiteral("drop"))
            check.blocking.push_back(BlockingRule{family, table, name, std::nullopt,
                                                  QStringLiteral("policy drop"), true});
    }
    return check;
}

void ReadSystem(Observation &observation)
{
    ReadReversePathFilters(observation);
    observation.firewall = CheckFirewall(ListenPort);
    if (!observation.port.bound && observation.port.holders.empty())
        observation.port.holders = UdpPortOwners(ListenPort);
}

} // namespace nerit::diagnosis
