/*
 * Reads kernel counters and rp_filter values from proc files and the nftables ruleset from the nft
 * program, and fills an Observation with them. ReadAll and TableValue pull numbers out of proc's
 * paired header and value lines, and ReadSysctl reads single-number files. RunNft runs nft once
 * and turns a failure into a reason the user can read. ReadSystem runs the filters, the firewall
 * and the port holders in one pass, and leaves the counters to ReadCounters.
 */
#include "SystemState.h"

#include <QFile>
#include <QProcess>

namespace nerit::diagnosis {

namespace {

// Used for starting, finishing and the wait after a kill, so one nft run can take up to about 15
// seconds.
constexpr int NftWaitMs = 5000;

// A file that cannot be opened reads as empty, so callers see a failed parse rather than an error.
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
    // The section must start both a line and the line after it, so the first such pair is taken.
    // For "Udp: InDatagrams InErrors" then "Udp: 10 5", simplified and split keep "Udp:" at index
    // 0 of both lists, so "InErrors" is at index 2 and gives 5.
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

// Surrounding whitespace, such as the trailing newline, is trimmed before parsing; an empty or
// unreadable file gives nullopt.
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
        // Waiting again after the kill lets the process be reaped before the QProcess goes away.
        process.kill();
        process.waitForFinished(NftWaitMs);
        run.whyNot = QStringLiteral("nft did not answer in time");
        return run;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // Only the first line of stderr is quoted, with control characters escaped.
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
    // Interfaces whose file is missing or not a number are left out of the map rather than stored
    // with a default.
    for (const InterfaceState &i : observation.interfaces) {
        if (const auto value = ReadSysctl(path.arg(i.name)))
            observation.reversePathByInterface[i.name] = *value;
    }
}

FirewallCheck ReadFirewall(const QString &nft)
{
    FirewallCheck check;
    const NftRun json =
        RunNft(nft, {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("ruleset")});
    if (!json.ran) {
        check.whyNot = json.whyNot;
        return check;
    }
    // The same rules as nft prints them, for quoting a rule the way the user knows it.
    const NftRun listing =
        RunNft(nft, {QStringLiteral("-a"), QStringLiteral("list"), QStringLiteral("ruleset")});
    check.checked = true;
    check.ruleset = ParseRuleset(json.output, listing.output);
    return check;
}

void ReadSystem(Observation &observation)
{
    ReadReversePathFilters(observation);
    observation.firewall = ReadFirewall();
    // Holders are looked up only when the port is not bound here and none are known yet.
    if (!observation.port.bound && observation.port.holders.empty())
        observation.port.holders = UdpPortOwners(ListenPort);
}

} // namespace nerit::diagnosis
