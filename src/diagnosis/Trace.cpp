/*
 * Sets up and reads an nftables trace of module replies arriving at ListenPort. TraceTableScript
 * builds a table whose chains, hooked at the lowest priority, set nftrace on those packets.
 * LeftoverTraceTables finds such tables whose owning process is gone. TraceReader takes the trace
 * output in chunks and joins the events of each trace id into one packet. For each packet it
 * records which marking chains saw it and the first drop by another table. Finished packets are
 * folded into groups of equal replies with a count.
 */
#include "Trace.h"

#include "Protocol.h"

#include <QRegularExpression>

namespace nerit::diagnosis {

namespace {

// The lowest priority a hook takes: the marks come before any other chain there. Of chains
// of one priority the one hooked last runs first, so one made before the marks runs after.
constexpr const char *FirstPriority = "-2147483648";
// Packets in flight kept apart before the oldest counts as done.
constexpr std::size_t MaxOpenPackets = 4096;

// Returns the first capture, or an empty string when the pattern does not match.
QString Field(const QString &line, const QRegularExpression &pattern)
{
    const auto match = pattern.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

// The pid is the table name's numeric tail, which LeftoverTraceTables reads back.
QString TraceTableName(qint64 pid)
{
    return TraceTablePrefix + QString::number(pid);
}

// For interfaces {"eth0"} the script has a netdev table with chain ingress_0 on device "eth0",
// then an inet table with prerouting and input chains. Each chain holds the single marking rule;
// with no interfaces only the inet table is made.
QString TraceTableScript(const QString &name, const QStringList &interfaces)
{
    const QString mark = QStringLiteral("udp dport %1 meta nftrace set 1").arg(ListenPort);
    QString script;
    if (!interfaces.isEmpty()) {
        script += QStringLiteral("table netdev %1 {\n").arg(name);
        for (qsizetype i = 0; i < interfaces.size(); ++i)
            script += QStringLiteral("  chain ingress_%1 {\n"
                                     "    type filter hook ingress device \"%2\" priority %3;\n"
                                     "    %4\n  }\n")
                          .arg(i)
                          .arg(interfaces[i], QLatin1String(FirstPriority), mark);
        script += QStringLiteral("}\n");
    }
    script += QStringLiteral("table inet %1 {\n").arg(name);
    // QString::arg fills every %1, so the hook names both the chain and its hook.
    for (const char *hook : {"prerouting", "input"})
        script += QStringLiteral("  chain %1 {\n    type filter hook %1 priority %2;\n"
                                 "    %3\n  }\n")
                      .arg(QLatin1String(hook), QLatin1String(FirstPriority), mark);
    return script + QStringLiteral("}\n");
}

// Each line "table <family> <name>" whose name is the prefix plus digits yields "family name" when
// `alive` says the pid is gone. Digits too long for qint64 fail to parse and are skipped.
QStringList LeftoverTraceTables(const QByteArray &tables, const std::function<bool(qint64)> &alive)
{
    static const QRegularExpression line(QStringLiteral("^table (\\S+) (%1(\\d+))$")
                                             .arg(QRegularExpression::escape(TraceTablePrefix)),
                                         QRegularExpression::MultilineOption);
    QStringList found;
    for (auto it = line.globalMatch(QString::fromUtf8(tables)); it.hasNext();) {
        const auto match = it.next();
        bool ok = false;
        const qint64 pid = match.captured(3).toLongLong(&ok);
        if (ok && !alive(pid))
            found << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    return found;
}

TraceReader::TraceReader(QString ownTable) : own_(std::move(ownTable)) {}

// An incomplete trailing line stays in pending_ until its newline arrives, so a line is decoded
// only once it is whole.
void TraceReader::Add(const QByteArray &chunk)
{
    pending_ += chunk;
    qsizetype end = 0;
    while ((end = pending_.indexOf('\n')) >= 0) {
        Line(QString::fromUtf8(pending_.left(end)));
        pending_.remove(0, end + 1);
    }
}

void TraceReader::Line(const QString &line)
{
    static const QRegularExpression event(QStringLiteral(
        "^trace id (\\S+) (\\S+) (\\S+) (\\S+) (packet|rule|policy|verdict)\\b:? ?(.*)$"));
    static const QRegularExpression iif(QStringLiteral("\\biif \"?([^\" ]+)\"?"));
    static const QRegularExpression saddr(QStringLiteral("\\bip saddr (\\S+)"));
    static const QRegularExpression ipId(QStringLiteral("\\bip id (\\d+)"));
    static const QRegularExpression ruleVerdict(
        QStringLiteral("^(.*?)(?: # handle (\\d+))? \\(verdict (\\S+)[^)]*\\)\\s*$"));
    static const QRegularExpression tableEvent(
        QStringLiteral("^(add|delete) table \\S+ (\\S+)( |$)"));
    // nft's own words when its socket overflowed.
    if (line.contains(QStringLiteral("lost some netlink events")))
        lost_ = true;
    if (const auto t = tableEvent.match(line); t.hasMatch() && t.captured(2) == own_)
        (t.captured(1) == QStringLiteral("add") ? added_ : deleted_) = true;
    const auto e = event.match(line);
    if (!e.hasMatch())
        return;
    const QString id = e.captured(1), family = e.captured(2), table = e.captured(3),
                  chain = e.captured(4), what = e.captured(5), rest = e.captured(6);
    // The key is the IP id and source; a trace id seen again with another key is a new packet, so
    // the old one is finished first.
    if (what == QStringLiteral("packet")) {
        if (!rest.contains(QStringLiteral("udp dport %1 ").arg(ListenPort)))
            return;
        const QString key = Field(rest, ipId) + QLatin1Char('/') + Field(rest, saddr);
        auto open = open_.find(id);
        if (open != open_.end() && open->second.key != key) {
            Done(open->second);
            open_.erase(open);
            open = open_.end();
        }
        if (open == open_.end()) {
            // order_ may still hold ids already closed, so those are skipped to find the oldest
            // open packet to finish.
            if (open_.size() >= MaxOpenPackets) {
                while (!order_.empty() && !open_.contains(order_.front()))
                    order_.pop_front();
                if (!order_.empty()) {
                    Done(open_.at(order_.front()));
                    open_.erase(order_.front());
                    order_.pop_front();
                }
            }
            Packet packet{key, {}};
            packet.reply.interfaceName = Field(rest, iif);
            packet.reply.source = Field(rest, saddr);
            open = open_.emplace(id, packet).first;
            order_.push_back(id);
            // Stale ids are pruned once order_ passes twice the cap, which bounds its length.
            if (order_.size() > 2 * MaxOpenPackets)
                std::erase_if(order_, [&](const QString &o) { return !open_.contains(o); });
        }
        return;
    }
    // Events of trace ids whose packet event was filtered out or never seen are ignored.
    const auto open = open_.find(id);
    if (open == open_.end())
        return;
    TracedReply &reply = open->second.reply;
    // The own table's chains only mark, so they show the hooks passed and never count as a drop.
    if (table == own_) {
        if (family == QStringLiteral("netdev"))
            reply.ingress = true;
        else if (chain == QStringLiteral("prerouting"))
            reply.prerouting = true;
        else if (chain == QStringLiteral("input"))
            reply.input = true;
        return;
    }
    // Only the first drop is kept; later events of the packet cannot change it.
    if (reply.droppedBy)
        return;
    if (what == QStringLiteral("policy") && rest.trimmed() == QStringLiteral("drop")) {
        reply.droppedBy =
            RulePlace{family, table, chain, std::nullopt, QStringLiteral("policy drop")};
    } else if (what == QStringLiteral("rule")) {
        const auto r = ruleVerdict.match(rest);
        if (r.hasMatch() && r.captured(3) == QStringLiteral("drop"))
            reply.droppedBy = RulePlace{
                family, table, chain,
                r.captured(2).isEmpty() ? std::nullopt : std::optional<int>(r.captured(2).toInt()),
                r.captured(1)};
    }
}

// Equal replies share one group, found by a linear search, so the groups keep first-seen order.
void TraceReader::Done(const Packet &packet)
{
    for (TracedReplies &group : done_) {
        if (group.reply == packet.reply) {
            ++group.count;
            return;
        }
    }
    done_.push_back({packet.reply, 1});
}

// A copy is used so that packets still open count as done without closing them in the reader, in
// the order they were opened.
std::vector<TracedReplies> TraceReader::Replies() const
{
    TraceReader copy = *this;
    for (const QString &id : copy.order_)
        if (const auto open = copy.open_.find(id); open != copy.open_.end()) {
            copy.Done(open->second);
            copy.open_.erase(open);
        }
    return copy.done_;
}

} // namespace nerit::diagnosis
