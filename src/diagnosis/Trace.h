#pragma once

#include "Firewall.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

// What the kernel did with the replies to diagnose's requests, read from nftables' packet
// trace: a table of diagnose's own marks UDP to the listening port at netdev ingress of each
// interface looked at, at prerouting and at input, and "nft monitor" prints every chain such
// a packet meets, with the rule and the verdict. Everything here is pure; TraceSession.h
// runs nft.
namespace nerit::diagnosis {

// The table's name carries the process id, so that a later run knows one whose process is
// gone and removes it.
inline const QString TraceTablePrefix = QStringLiteral("vastrel_nerit_trace_");
[[nodiscard]] QString TraceTableName(qint64 pid);

// "nft -f" input that makes the table: marks only, so it changes no verdict. Its chains come
// first at their hooks.
[[nodiscard]] QString TraceTableScript(const QString &name, const QStringList &interfaces);

// The trace tables in "nft list tables" output whose process is gone, as "family name".
[[nodiscard]] QStringList LeftoverTraceTables(const QByteArray &tables,
                                              const std::function<bool(qint64)> &alive);

// One reply as the trace saw it.
struct TracedReply {
    QString interfaceName;
    QString source; // its IPv4 source address
    bool ingress = false, prerouting = false, input = false;
    std::optional<RulePlace> droppedBy; // the rule, or a base chain's policy, that dropped it
    friend bool operator==(const TracedReply &, const TracedReply &) = default;
};

struct TracedReplies {
    TracedReply reply;
    int count = 0;
    friend bool operator==(const TracedReplies &, const TracedReplies &) = default;
};

// The trace as diagnose reads it: the replies, what the trace could not see, and the
// sources the routing table has a way back to (through any interface).
struct TraceEvidence {
    std::vector<TracedReplies> replies;
    QStringList unchecked;
    std::set<QString> routableSources;
    // The monitor's socket overflowed and the kernel dropped trace events: a reply may have
    // met rules, or reached input, without a line saying so.
    bool eventsLost = false;
    friend bool operator==(const TraceEvidence &, const TraceEvidence &) = default;
};

// Reads "nft -a monitor" output as it comes, a chunk at a time. Packets in flight are kept
// by their trace id; what is done with is counted, so a flood costs no memory.
class TraceReader {
public:
    explicit TraceReader(QString ownTable);
    void Add(const QByteArray &chunk);
    // Whether the monitor printed that our table was made, and removed again.
    [[nodiscard]] bool TableAdded() const { return added_; }
    [[nodiscard]] bool TableDeleted() const { return deleted_; }
    // Whether the monitor said the kernel dropped events meant for it.
    [[nodiscard]] bool EventsLost() const { return lost_; }
    // A removal seen before the table that stays was made is not the last one.
    void ForgetDeletion() { deleted_ = false; }
    [[nodiscard]] std::vector<TracedReplies> Replies() const;

private:
    struct Packet {
        QString key; // ip id and source: a trace id may come back for another packet
        TracedReply reply;
    };
    void Line(const QString &line);
    void Done(const Packet &packet);

    QString own_;
    QByteArray pending_;
    bool added_ = false, deleted_ = false, lost_ = false;
    std::map<QString, Packet> open_; // by trace id
    std::deque<QString> order_;
    std::vector<TracedReplies> done_;
};

} // namespace nerit::diagnosis
