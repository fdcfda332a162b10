#pragma once

#include "Csv.h"
#include "Protocol.h"

#include <QByteArray>
#include <QStringList>
#include <optional>
#include <vector>

namespace nerit {

// The largest plan read: far above a plan for every module a segment can hold, and small
// enough that a wrong file (a device, a disk image) is refused instead of filling memory.
inline constexpr qint64 MaxPlanBytes = 4 * 1024 * 1024;

// The settings a plan gives one module, which it names by its MAC address and, when the
// row gives it, its device ID. A field the row leaves out (or empty) stays as the module
// has it.
struct PlanRow {
    int line = 0;
    // The module's MAC address: from the row, or from ChooseByIp for a row that names its
    // module by its current IP address; nothing while no single module answered there.
    std::optional<MacBytes> mac;
    // The module's current IP address and mask, when the plan gives them beside new ones.
    std::optional<Ipv4Bytes> currentIp;
    std::optional<Ipv4Bytes> currentMask;
    std::optional<Ipv4Bytes> ip;
    std::optional<Ipv4Bytes> mask;
    std::optional<MacBytes> newMac;
    std::optional<std::uint16_t> deviceId;
    // The row names no MAC address: its module is the one answering at currentIp.
    bool byIp = false;
    // The cells of the columns the plan carries along unread (Plan::carried), in order.
    QStringList carried;
    friend bool operator==(const PlanRow &, const PlanRow &) = default;
};

struct Plan {
    std::vector<PlanRow> rows;
    // Columns that are not the plan's own, such as a technician's "location" or "note":
    // shown with the report, never acted on.
    QStringList carried;
    // What the reader did that the user may not expect, one line each; not problems.
    QStringList notes;
    // "line N: ...", in the order of the file; the rows that read are kept all the same.
    QStringList problems;
};

// The plan's CSV, separated by ',' or ';': a header naming the columns. With a "new_ip" or
// "new_mask" column (discover's CSV with the new values added), "ip" and "mask" are the
// module's current values and a row may name its module by "ip" alone; without, they are
// the new values of the module named by "mac". "interfaces" and "conflict" are read and
// ignored; any other column is carried.
[[nodiscard]] Plan ReadPlan(const QByteArray &bytes);

} // namespace nerit
