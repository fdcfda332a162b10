#pragma once

#include "Protocol.h"
#include "Values.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace nerit {

// One record of a CSV text and the line of the text it starts on (the first line is 1).
struct CsvRecord {
    int line = 0;
    QStringList fields;
    friend bool operator==(const CsvRecord &, const CsvRecord &) = default;
};

// Comma-separated fields; a quoted field may hold commas, doubled quotes and line breaks.
// Lines end in LF or CRLF, a UTF-8 byte order mark is dropped and blank lines are skipped:
// empty ones, and those of only spaces and commas, as spreadsheets leave at the end.
// Throws Failure naming the line for a quote that is not closed or text after a closing one.
// `separator` is ',' or ';'.
[[nodiscard]] std::vector<CsvRecord> ReadCsv(const QByteArray &bytes,
                                             QChar separator = QLatin1Char(','));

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

// Names the module of each row that gives only its current IP address: the one module that
// answered at that address; when none answers there, the one module that answers with the
// row's new values and its device ID (a plan run before). "line N: ..." for an address
// nobody answered at, or that two MAC addresses answered from; such a row keeps no mac.
[[nodiscard]] QStringList ChooseByIp(std::vector<PlanRow> &rows,
                                     const std::vector<DiscoveryReply> &answered);

// The values a module ends with when the row is carried out.
[[nodiscard]] AddressFields TargetOf(const PlanRow &row, const AddressFields &current);

// How a row's module was found among those that answered the scan.
enum class Found {
    // By its MAC address (and device ID, when the row gives one); or, once a MAC change
    // took, by the new MAC address, the row's other values and the row's device ID. The
    // values it keeps are those the row gives as current, when it gives them.
    Identified,
    // Only a module with the row's new values answered, and the row gives no device ID to
    // tell whether it is the row's module: it may as well be another, with the row's
    // module switched off or its MAC address mistyped.
    ByNewValuesOnly,
};
struct RowModule {
    DiscoveryReply reply;
    Found found = Found::Identified;
    friend bool operator==(const RowModule &, const RowModule &) = default;
};

// The module answers with an IP address or mask that is neither what the row gives as its
// current value nor the row's new value: it was changed since the plan was written.
[[nodiscard]] bool ElsewhereThanPlanned(const PlanRow &row, const AddressFields &answered);

// The module a row stands for among those that answered the scan. Nothing when the row's
// module is not resolved, when none answered, when the MAC address answered with two settings, or when the module answers
// with another device ID than the row gives.
[[nodiscard]] std::optional<RowModule> ModuleOf(const PlanRow &row,
                                                const std::vector<DiscoveryReply> &answered);

// One thing that stops a plan before anything is sent, with the values it is about.
struct PlanProblem {
    enum class Kind {
        ListedTwice,   // the row's module is listed already on otherLine
        NotOneModule,  // its MAC address answered with `settings` different settings
        OtherDeviceId, // it answers with answeredId, not the row's deviceId
        NotAnswering,  // nothing answered with its MAC address
        UnsafeValue,   // `unsafe`, in the row's column unsafe.field
        SameIp,        // the row's new ip would also be the address of `other`
        SameMac,       // the row's new_mac would also be the MAC address of `other`
        // `other` answers with the module's ip and mask too, so it would take the MAC change.
        MacChangeReachesOther,
        // `other`, an earlier row, takes the module's ip and mask first and would take it.
        MacChangeReachesEarlier,
    };
    int line = 0;
    Kind kind = Kind::NotAnswering;
    MacBytes mac{}; // the row's module
    ValueProblem unsafe;
    // The other module involved and its line in the plan; 0 for one the plan leaves alone.
    MacBytes other{};
    int otherLine = 0;
    Ipv4Bytes ip{};
    Ipv4Bytes mask{};
    MacBytes newMac{};
    qsizetype settings = 0;
    std::uint16_t answeredId = 0;
    std::uint16_t deviceId = 0;
    friend bool operator==(const PlanProblem &, const PlanProblem &) = default;
};

// Everything that stops a plan before anything is sent, in the order of the file: unsafe
// values, a module listed twice or not answering, and two modules that would end with one
// IP or one MAC address (counting the modules the plan leaves alone). A row whose module
// ChooseByIp could not name has its problem from there and is judged no further.
[[nodiscard]] std::vector<PlanProblem> JudgePlan(const std::vector<PlanRow> &rows,
                                                 const std::vector<DiscoveryReply> &answered);

// "line N: ..." for the user.
[[nodiscard]] QString WordPlanProblem(const PlanProblem &problem);

// JudgePlan's problems, worded.
[[nodiscard]] QStringList CheckPlan(const std::vector<PlanRow> &rows,
                                    const std::vector<DiscoveryReply> &answered);

} // namespace nerit
