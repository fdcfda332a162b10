#include "Plan.h"

#include "Failure.h"
#include "Values.h"

#include <map>

namespace nerit {

namespace {

const QString LineProblem = QStringLiteral("line %1: %2");
const QString Columns = QStringLiteral("mac, ip, mask, new_ip, new_mask, new_mac and device_id");

const QString MacColumn = QStringLiteral("mac");
const QString IpColumn = QStringLiteral("ip");
const QString MaskColumn = QStringLiteral("mask");
const QString NewMacColumn = QStringLiteral("new_mac");
const QString DeviceIdColumn = QStringLiteral("device_id");
const QString NewIpColumn = QStringLiteral("new_ip");
const QString NewMaskColumn = QStringLiteral("new_mask");
// discover's own columns that say nothing about what to change.
const QStringList IgnoredColumns{QStringLiteral("interfaces"), QStringLiteral("conflict")};

// A device ID as the list shows it: a whole number 0 to 65535.
std::uint16_t ParseDeviceId(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 0xFFFF || !text.front().isDigit())
        throw Failure(
            QStringLiteral("'%1' is not a device ID: a whole number 0 to 65535").arg(text));
    return static_cast<std::uint16_t>(value);
}

// The separator of the header, the first line that is not blank: ',' or ';' (spreadsheets
// in many locales write ';'), whichever stands outside quotes. Throws Failure naming what
// the header holds instead.
QChar HeaderSeparator(const QByteArray &bytes)
{
    QByteArray header;
    for (const QByteArray &line : bytes.split('\n')) {
        header = line.trimmed();
        if (header.startsWith("\xEF\xBB\xBF"))
            header.remove(0, 3);
        if (!header.isEmpty())
            break;
    }
    // A quoted column name may hold either separator: only what is outside quotes tells. As
    // the reader has it, a quote opens a field's text only at the field's start.
    QByteArray outside;
    bool quoted = false;
    bool fieldStart = true;
    for (qsizetype i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (quoted) {
            if (c == '"' && i + 1 < header.size() && header[i + 1] == '"')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"' && fieldStart) {
            quoted = true;
            fieldStart = false;
        } else {
            outside += c;
            fieldStart = c == ',' || c == ';';
        }
    }
    header = outside;
    const bool comma = header.contains(',');
    const bool semicolon = header.contains(';');
    if (comma && semicolon)
        throw Failure(LineProblem.arg(1).arg(
            QStringLiteral("the header holds both ',' and ';', so the separator cannot be told; "
                           "separate the columns by one of them")));
    if (semicolon)
        return QLatin1Char(';');
    if (!comma) {
        for (const char other : {'\t', '|'}) {
            if (header.contains(other))
                throw Failure(LineProblem.arg(1).arg(
                    QStringLiteral("the header is separated by %1; separate the columns by "
                                   "',' or ';'")
                        .arg(other == '\t' ? QStringLiteral("tabs") : QStringLiteral("'|'"))));
        }
    }
    return QLatin1Char(',');
}

// "192.0.2.51/24" in new_ip gives the mask as well.
AddressAndMask ParseNewIp(const QString &text)
{
    return ParseAddressAndMask(text);
}

template <typename Value>
std::optional<Value> ReadCell(const CsvRecord &record, const std::map<QString, qsizetype> &columns,
                              const QString &name, Value (*read)(const QString &),
                              QStringList &problems)
{
    const auto column = columns.find(name);
    if (column == columns.end())
        return std::nullopt;
    const QString text = record.fields[column->second].trimmed();
    if (text.isEmpty())
        return std::nullopt;
    try {
        return read(text);
    } catch (const Failure &failure) {
        problems
            << LineProblem.arg(record.line).arg(name + QStringLiteral(": ") + failure.message());
        return std::nullopt;
    }
}

// Where each column of the header stands.
struct Header {
    int line = 0;
    qsizetype fields = 0;
    std::map<QString, qsizetype> columns;
    // The columns carried along unread, by position.
    std::vector<qsizetype> carried;
    // With new values in their own columns, ip and mask are what the module has now, as
    // discover prints them; without, a short plan gives the new ones there.
    bool currentGiven = false;
};

// Reads the header into `header`, its carried names into plan.carried and what is wrong with
// it into plan.problems.
Header ReadHeader(const CsvRecord &record, Plan &plan)
{
    Header header;
    header.line = record.line;
    header.fields = record.fields.size();
    const QStringList known{MacColumn,   IpColumn,      MaskColumn,    NewMacColumn,
                            NewIpColumn, NewMaskColumn, DeviceIdColumn};
    for (qsizetype i = 0; i < record.fields.size(); ++i) {
        const QString name = record.fields[i].trimmed().toLower();
        if (header.columns.contains(name)) {
            plan.problems << LineProblem.arg(record.line)
                                 .arg(QStringLiteral("column '%1' is named twice").arg(name));
        } else if (known.contains(name) || IgnoredColumns.contains(name)) {
            header.columns[name] = i;
        } else {
            header.carried.push_back(i);
            plan.carried << record.fields[i].trimmed();
        }
    }
    header.currentGiven =
        header.columns.contains(NewIpColumn) || header.columns.contains(NewMaskColumn);
    if (!header.columns.contains(MacColumn) &&
        !(header.currentGiven && header.columns.contains(IpColumn)))
        plan.problems << LineProblem.arg(record.line)
                             .arg(QStringLiteral(
                                 "no 'mac' column, which names the module of each row (or "
                                 "'ip' beside 'new_ip' or 'new_mask', to name it by its "
                                 "current IP address)"));
    return header;
}

// The new IP address and mask of a row, from `ipColumn` (which may carry the mask too, as
// "192.0.2.51/24") and `maskColumn`; a row that gives two different masks is a problem.
void ReadNewAddress(const CsvRecord &record, const Header &header, const QString &ipColumn,
                    const QString &maskColumn, PlanRow &row, QStringList &problems)
{
    const auto ip =
        ReadCell<AddressAndMask>(record, header.columns, ipColumn, ParseNewIp, problems);
    row.mask = ReadCell<Ipv4Bytes>(record, header.columns, maskColumn, ParseMask, problems);
    if (!ip)
        return;
    row.ip = ip->ip;
    if (ip->mask && row.mask && *ip->mask != *row.mask)
        problems << LineProblem.arg(record.line)
                        .arg(QStringLiteral("%1 %2 gives mask %3 but %4 gives %5")
                                 .arg(ipColumn,
                                      record.fields[header.columns.at(ipColumn)].trimmed(),
                                      FormatDotted(*ip->mask), maskColumn,
                                      FormatDotted(*row.mask)));
    else if (ip->mask)
        row.mask = ip->mask;
}

// The row of one record, or nothing when it has a problem, which goes to `problems`.
std::optional<PlanRow> ReadRow(const CsvRecord &record, const Header &header,
                               QStringList &problems)
{
    if (record.fields.size() != header.fields) {
        problems << LineProblem.arg(record.line)
                        .arg(QStringLiteral("%1 field(s) where the header has %2")
                                 .arg(record.fields.size())
                                 .arg(header.fields));
        return std::nullopt;
    }
    const qsizetype before = problems.size();
    const auto &columns = header.columns;
    PlanRow row;
    row.line = record.line;
    const auto mac = ReadCell<MacBytes>(record, columns, MacColumn, ParseMac, problems);
    if (header.currentGiven) {
        row.currentIp = ReadCell<Ipv4Bytes>(record, columns, IpColumn, ParseDotted, problems);
        row.currentMask = ReadCell<Ipv4Bytes>(record, columns, MaskColumn, ParseMask, problems);
        ReadNewAddress(record, header, NewIpColumn, NewMaskColumn, row, problems);
    } else {
        ReadNewAddress(record, header, IpColumn, MaskColumn, row, problems);
    }
    row.newMac = ReadCell<MacBytes>(record, columns, NewMacColumn, ParseMac, problems);
    row.deviceId =
        ReadCell<std::uint16_t>(record, columns, DeviceIdColumn, ParseDeviceId, problems);
    for (const qsizetype i : header.carried)
        row.carried << record.fields[i];
    if (!mac && !row.currentIp && problems.size() == before)
        problems << LineProblem.arg(record.line)
                        .arg(header.currentGiven
                                 ? QStringLiteral("mac and ip are empty: one of them names the "
                                                  "module")
                                 : QStringLiteral("mac is empty: it names the module"));
    if (problems.size() != before)
        return std::nullopt;
    row.byIp = !mac;
    row.mac = mac;
    return row;
}

} // namespace

Plan ReadPlan(const QByteArray &bytes)
{
    Plan plan;
    std::vector<CsvRecord> records;
    try {
        records = ReadCsv(bytes, HeaderSeparator(bytes));
    } catch (const Failure &failure) {
        plan.problems << failure.message();
        return plan;
    }
    if (records.empty()) {
        plan.problems << LineProblem.arg(1).arg(
            QStringLiteral("the plan is empty: it needs a header naming its columns, ") + Columns);
        return plan;
    }
    const Header header = ReadHeader(records.front(), plan);
    if (!plan.problems.isEmpty())
        return plan;
    if (!plan.carried.isEmpty())
        plan.notes << LineProblem.arg(header.line)
                          .arg(QStringLiteral("column(s) %1 carried into the report and "
                                              "otherwise ignored")
                                   .arg(QLatin1Char('\'') +
                                        plan.carried.join(QStringLiteral("', '")) +
                                        QLatin1Char('\'')));
    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        if (auto row = ReadRow(*record, header, plan.problems))
            plan.rows.push_back(std::move(*row));
    }
    return plan;
}

} // namespace nerit
