#pragma once

#include "Protocol.h"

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
// Lines end in LF or CRLF, a UTF-8 byte order mark is dropped and blank lines are skipped.
// Throws Failure naming the line for a quote that is not closed or text after a closing one.
[[nodiscard]] std::vector<CsvRecord> ReadCsv(const QByteArray &bytes);

// The settings a plan gives one module, which it names by its MAC address. A field the
// row leaves out (or empty) stays as the module has it.
struct PlanRow {
    int line = 0;
    MacBytes mac{};
    std::optional<Ipv4Bytes> ip;
    std::optional<Ipv4Bytes> mask;
    std::optional<MacBytes> newMac;
    friend bool operator==(const PlanRow &, const PlanRow &) = default;
};

struct Plan {
    std::vector<PlanRow> rows;
    // "line N: ...", in the order of the file; the rows that read are kept all the same.
    QStringList problems;
};

// The plan's CSV: a header naming the columns, "mac" and any of "ip", "mask", "new_mac".
[[nodiscard]] Plan ReadPlan(const QByteArray &bytes);

// The values a module ends with when the row is carried out.
[[nodiscard]] AddressFields TargetOf(const PlanRow &row, const AddressFields &current);

// The module a row stands for among those that answered the scan: the one with its MAC
// address, or, once a MAC change took, the one with the new MAC address and the row's other
// values. Nothing when none answered or when the MAC address answered with two settings.
[[nodiscard]] std::optional<DiscoveryReply> ModuleOf(const PlanRow &row,
                                                     const std::vector<DiscoveryReply> &answered);

// Everything that stops a plan before anything is sent, "line N: ..." in the order of the
// file: unsafe values, a module listed twice or not answering, and two modules that would
// end with one IP or one MAC address (counting the modules the plan leaves alone).
[[nodiscard]] QStringList CheckPlan(const std::vector<PlanRow> &rows,
                                    const std::vector<DiscoveryReply> &answered);

} // namespace nerit
