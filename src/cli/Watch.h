#pragma once

#include "Diagnosis.h"
#include "ModuleList.h"
#include "NetworkInterfaces.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace nerit::cli {

// What one scan showed of a module against the scans before it.
struct WatchEvent {
    enum class Kind { Appeared, Changed, Gone };
    Kind kind = Kind::Appeared;
    // As the scan listed it; as last listed when it is gone.
    ListedModule module;
    // The values it had before, for a change.
    std::optional<ListedModule> before;
    friend bool operator==(const WatchEvent &, const WatchEvent &) = default;
};

// The modules of a watch, by MAC address from one scan to the next. A MAC address is the
// module: a new IP address or mask is a change of the module, not another one. A module is
// gone once it missed `missedScans` scans in a row, so one lost reply does not make it go.
// Holds one entry a module listed, whatever the number of scans.
class ModuleWatch {
public:
    explicit ModuleWatch(int missedScans) : missedScans_(missedScans) {}

    // The events of one scan, in the list's order, the modules gone last. A scan cut short
    // (`complete` false) counts nobody as missed, as it did not wait for everyone.
    [[nodiscard]] std::vector<WatchEvent> Update(const std::vector<ListedModule> &scan,
                                                 bool complete = true);
    [[nodiscard]] std::size_t size() const { return known_.size(); }

private:
    struct Tracked {
        std::vector<ListedModule> rows; // more than one when the MAC answered differently
        int missed = 0;
    };
    int missedScans_;
    std::map<MacBytes, Tracked> known_;
};

// The events as lines, each whole: the table's columns at fixed widths under Heading(), or
// one JSON object a line with the keys of discover's JSON and "time", "event", and for a
// change "old". `when` goes in as ISO 8601 local time with milliseconds and offset.
[[nodiscard]] QString WatchLines(const std::vector<WatchEvent> &events, Format format,
                                 const QDateTime &when);
[[nodiscard]] QString WatchHeading();

// A named interface at one scan: one to send through, down (or without an IPv4 address to
// broadcast from), or gone from the system.
enum class LinkState { Usable, Down, Gone };
[[nodiscard]] LinkState StateOf(const QString &name, const std::vector<NetworkInterface> &all,
                                const std::vector<BroadcastInterface> &usable);
// The line told when a named interface changed between two scans; empty when it did not.
[[nodiscard]] QString LinkNote(const QString &name, LinkState was, LinkState now, int missedScans);

struct WatchSettings {
    Format format = Format::Table;
    // How long each scan waits for replies; the next one is sent right after.
    std::chrono::milliseconds interval{2000};
    int missedScans = 3;
    QStringList interfaces; // empty: every interface that can broadcast, read each scan
};

// Scans until SIGINT or SIGTERM and prints what changed after each scan; gives the exit
// status (0 when stopped by a signal). Each line is written whole and flushed.
[[nodiscard]] int WatchModules(const WatchSettings &settings);

// The line for standard error when the counters rose between `before` and `after`: replies
// dropped by reverse-path filtering or lost in a full receive queue; empty when none were.
[[nodiscard]] QString DroppedRepliesNote(const diagnosis::KernelCounters &before,
                                         const diagnosis::KernelCounters &after);

} // namespace nerit::cli
