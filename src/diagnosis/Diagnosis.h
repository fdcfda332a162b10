#pragma once

#include "Firewall.h"
#include "PortOwners.h"
#include "Protocol.h"
#include "Trace.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Why a module is missing from the list: what the system and one scan showed, in, and the
// findings a technician acts on, out. Reads nothing itself; SystemState.h does the reading.
namespace nerit::diagnosis {

struct Subnet {
    Ipv4Bytes address{};
    Ipv4Bytes netmask{};
    friend bool operator==(const Subnet &, const Subnet &) = default;
};

// One interface as the system shows it. `running` is the carrier: a cable in and a live
// port at the other end.
struct InterfaceState {
    QString name;
    unsigned index = 0;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool canBroadcast = false;
    std::vector<Subnet> subnets;
    friend bool operator==(const InterfaceState &, const InterfaceState &) = default;
};

// Counters of the network namespace; nullopt where the system did not show them.
struct KernelCounters {
    std::optional<qint64> reversePathDrops; // IPReversePathFilter in net/netstat
    std::optional<qint64> udpRcvbufErrors;  // Udp: RcvbufErrors in net/snmp
    std::optional<qint64> udpInErrors;      // Udp: InErrors in net/snmp
    friend bool operator==(const KernelCounters &, const KernelCounters &) = default;
};

struct FirewallCheck {
    bool checked = false;
    QString whyNot; // when not checked, in a few words
    Ruleset ruleset;
};

// The packet trace of the replies; when it did not run, the firewall is judged from its rules
// (FirewallCheck) and reverse-path filtering from the counters.
struct TraceCheck {
    bool ran = false;
    QString whyNot; // when it did not run, in a few words
    TraceEvidence evidence;
};

struct PortCheck {
    bool bound = true; // this program holds the listening port
    QString failure;   // why it could not be bound
    std::vector<PortOwner> holders;
};

// A request sent out of an interface; an empty failure means it went out.
struct SendAttempt {
    unsigned interfaceIndex = 0;
    QString failure;
};

struct Answer {
    DiscoveryReply reply;
    unsigned interfaceIndex = 0;
};

struct Observation {
    std::vector<InterfaceState> interfaces;
    // The interfaces the user asked about; empty means all of them.
    std::vector<unsigned> only;
    std::vector<SendAttempt> sends;
    std::vector<Answer> answers;
    KernelCounters before, after;
    std::optional<int> reversePathAll;             // net.ipv4.conf.all.rp_filter
    std::map<QString, int> reversePathByInterface; // net.ipv4.conf.IF.rp_filter
    FirewallCheck firewall;
    TraceCheck trace;
    PortCheck port;
};

enum class Severity { Error, Warning, Info };

enum class Kind {
    PortHeld,
    ReversePathFilter,
    ReceiveQueueFull,
    InterfaceDown,
    NoCarrier,
    SendFailed,
    FirewallBlocks,
    FirewallUnchecked,
    ForeignSubnet,
    DuplicateAddress,
    SeveralInterfaces,
    NothingAnswered,
};

struct Finding {
    Kind kind = Kind::NothingAnswered;
    Severity severity = Severity::Info;
    QString interfaceName; // empty when it concerns the whole computer
    QString explanation;   // one line, plain language
    QStringList fix;       // commands to copy, in order; empty when there is none
    // Where the evidence is partial, instead of a fix: commands that show more.
    QStringList check;
    friend bool operator==(const Finding &, const Finding &) = default;
};

// Errors first, then warnings, then notes; within each in the order the checks run.
[[nodiscard]] std::vector<Finding> Diagnose(const Observation &observation);

// "error", "warning", "note"; and a stable key for each kind, as JSON carries it.
[[nodiscard]] QString SeverityText(Severity severity);
[[nodiscard]] QString KindKey(Kind kind);

// The size the program asks for its receive queue; the system caps it at rmem_max.
inline constexpr int WantedReceiveQueue = 32 * 1024 * 1024;

// The findings as a technician reads them: "error: eth0: explanation", then each fix
// command on a line of its own, "  fix: command", and likewise "  check: command".
[[nodiscard]] QString FindingsText(const std::vector<Finding> &findings);

// The firewall judged from its rules alone, for replies coming in through the interfaces
// named (none: any of them): a pure function of the output of "nft -j list ruleset" and, for
// quoting the rules as the user knows them, of "nft -a list ruleset". It never offers a fix
// that deletes or changes anything.
[[nodiscard]] std::vector<Finding>
JudgeRules(const QByteArray &json, const QStringList &interfaces, const QByteArray &listing = {});

// The effective rp_filter of an interface: the higher of its own value and `all`.
[[nodiscard]] int EffectiveReversePath(const Observation &observation, const QString &name);

} // namespace nerit::diagnosis
