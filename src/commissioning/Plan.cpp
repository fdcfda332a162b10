#include "Plan.h"

#include "Failure.h"
#include "ModuleList.h"
#include "Values.h"

#include <algorithm>
#include <map>

namespace nerit {

namespace {

const QString LineProblem = QStringLiteral("line %1: %2");
const QString Columns = QStringLiteral("mac, ip, mask, new_mac and device_id");

const QString MacColumn = QStringLiteral("mac");
const QString IpColumn = QStringLiteral("ip");
const QString MaskColumn = QStringLiteral("mask");
const QString NewMacColumn = QStringLiteral("new_mac");
const QString DeviceIdColumn = QStringLiteral("device_id");

// A device ID as the list shows it: a whole number 0 to 65535.
std::uint16_t ParseDeviceId(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 0xFFFF || !text.front().isDigit())
        throw Failure(QStringLiteral("'%1' is not a device ID: a whole number 0 to 65535")
                          .arg(text));
    return static_cast<std::uint16_t>(value);
}

QString FieldName(Field field)
{
    switch (field) {
    case Field::Ip:
        return IpColumn;
    case Field::Mask:
        return MaskColumn;
    case Field::Mac:
        break;
    }
    return NewMacColumn;
}

class CsvReader {
public:
    explicit CsvReader(const QByteArray &bytes)
    {
        QByteArray content = bytes;
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        text_ = QString::fromUtf8(content);
    }

    std::vector<CsvRecord> Records()
    {
        std::vector<CsvRecord> records;
        while (at_ < text_.size()) {
            CsvRecord record{line_, {}};
            bool quotedAny = false;
            for (;;) {
                bool quoted = false;
                record.fields << Field(quoted);
                quotedAny = quotedAny || quoted;
                if (at_ >= text_.size())
                    break;
                if (text_[at_] == QLatin1Char(',')) {
                    ++at_;
                    continue;
                }
                SkipLineEnd();
                break;
            }
            const bool blank =
                !quotedAny && std::all_of(record.fields.begin(), record.fields.end(),
                                          [](const QString &f) { return f.trimmed().isEmpty(); });
            if (!blank)
                records.push_back(record);
        }
        return records;
    }

private:
    [[nodiscard]] bool AtLineEnd() const
    {
        return text_[at_] == QLatin1Char('\n') ||
               (text_[at_] == QLatin1Char('\r') && at_ + 1 < text_.size() &&
                text_[at_ + 1] == QLatin1Char('\n'));
    }

    void SkipLineEnd()
    {
        if (text_[at_] == QLatin1Char('\r'))
            ++at_;
        ++at_;
        ++line_;
    }

    QString Field(bool &quoted)
    {
        QString field;
        if (at_ < text_.size() && text_[at_] == QLatin1Char('"')) {
            quoted = true;
            const int opened = line_;
            ++at_;
            for (;;) {
                if (at_ >= text_.size())
                    throw Failure(LineProblem.arg(opened).arg(
                        QStringLiteral("a quote opens a field that is never closed")));
                const QChar c = text_[at_++];
                if (c == QLatin1Char('"')) {
                    if (at_ < text_.size() && text_[at_] == QLatin1Char('"')) {
                        field += c;
                        ++at_;
                        continue;
                    }
                    break;
                }
                if (c == QLatin1Char('\n'))
                    ++line_;
                field += c;
            }
            if (at_ < text_.size() && text_[at_] != QLatin1Char(',') && !AtLineEnd())
                throw Failure(LineProblem.arg(line_).arg(
                    QStringLiteral("text follows the closing quote of a field")));
            return field;
        }
        while (at_ < text_.size() && text_[at_] != QLatin1Char(',') && !AtLineEnd())
            field += text_[at_++];
        return field;
    }

    QString text_;
    qsizetype at_ = 0;
    int line_ = 1;
};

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

struct Ending {
    AddressFields fields;
    MacBytes mac; // as it answered the scan, to name it
    int line = 0; // 0: a module the plan leaves alone
    // A row whose module did not answer ends only with what the row sets.
    bool ipKnown = true;
    bool macKnown = true;
};

QString Named(const Ending &other)
{
    const QString module = QStringLiteral("module ") + FormatMac(other.mac);
    if (other.line > 0)
        return module + QStringLiteral(" (line %1)").arg(other.line);
    return module + QStringLiteral(", which is not in the plan");
}

} // namespace

std::vector<CsvRecord> ReadCsv(const QByteArray &bytes)
{
    return CsvReader(bytes).Records();
}

Plan ReadPlan(const QByteArray &bytes)
{
    Plan plan;
    std::vector<CsvRecord> records;
    try {
        records = ReadCsv(bytes);
    } catch (const Failure &failure) {
        plan.problems << failure.message();
        return plan;
    }
    if (records.empty()) {
        plan.problems << LineProblem.arg(1).arg(
            QStringLiteral("the plan is empty: it needs a header naming its columns, ") + Columns);
        return plan;
    }
    const CsvRecord &header = records.front();
    std::map<QString, qsizetype> columns;
    const QStringList known{MacColumn, IpColumn, MaskColumn, NewMacColumn, DeviceIdColumn};
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const QString name = header.fields[i].trimmed().toLower();
        if (!known.contains(name))
            plan.problems << LineProblem.arg(header.line)
                                 .arg(QStringLiteral("unknown column '%1': the columns are %2")
                                          .arg(header.fields[i], Columns));
        else if (columns.contains(name))
            plan.problems << LineProblem.arg(header.line)
                                 .arg(QStringLiteral("column '%1' is named twice").arg(name));
        else
            columns[name] = i;
    }
    if (!columns.contains(MacColumn))
        plan.problems << LineProblem.arg(header.line)
                             .arg(QStringLiteral(
                                 "no 'mac' column, which names the module of each row"));
    if (!plan.problems.isEmpty())
        return plan;

    for (auto record = records.begin() + 1; record != records.end(); ++record) {
        if (record->fields.size() != header.fields.size()) {
            plan.problems << LineProblem.arg(record->line)
                                 .arg(QStringLiteral("%1 field(s) where the header has %2")
                                          .arg(record->fields.size())
                                          .arg(header.fields.size()));
            continue;
        }
        const qsizetype before = plan.problems.size();
        PlanRow row;
        row.line = record->line;
        const auto mac = ReadCell<MacBytes>(*record, columns, MacColumn, ParseMac, plan.problems);
        row.ip = ReadCell<Ipv4Bytes>(*record, columns, IpColumn, ParseDotted, plan.problems);
        row.mask = ReadCell<Ipv4Bytes>(*record, columns, MaskColumn, ParseDotted, plan.problems);
        row.newMac = ReadCell<MacBytes>(*record, columns, NewMacColumn, ParseMac, plan.problems);
        row.deviceId = ReadCell<std::uint16_t>(*record, columns, DeviceIdColumn, ParseDeviceId,
                                               plan.problems);
        if (!mac && plan.problems.size() == before)
            plan.problems << LineProblem.arg(record->line)
                                 .arg(QStringLiteral("mac is empty: it names the module"));
        if (plan.problems.size() == before) {
            row.mac = *mac;
            plan.rows.push_back(row);
        }
    }
    return plan;
}

AddressFields TargetOf(const PlanRow &row, const AddressFields &current)
{
    return {row.ip.value_or(current.IpAddress), row.mask.value_or(current.IpMask),
            row.newMac.value_or(current.MacAddress)};
}

std::optional<RowModule> ModuleOf(const PlanRow &row, const std::vector<DiscoveryReply> &answered)
{
    const auto sameId = [&](const DiscoveryReply &r) {
        return !row.deviceId || r.DeviceId == *row.deviceId;
    };
    const auto found = WithMac(answered, row.mac);
    if (found.size() == 1 && sameId(found.front()))
        return RowModule{found.front(), Found::Identified};
    if (!found.empty() || !row.newMac)
        return std::nullopt;
    // A plan run before: a module answers with the new MAC address and the row's values.
    // Only the device ID tells that it is the row's module and not another one.
    const auto moved = WithMac(answered, *row.newMac);
    if (moved.size() == 1 && TargetOf(row, FieldsOf(moved.front())) == FieldsOf(moved.front()) &&
        sameId(moved.front()))
        return RowModule{moved.front(),
                         row.deviceId ? Found::Identified : Found::ByNewValuesOnly};
    return std::nullopt;
}

QStringList CheckPlan(const std::vector<PlanRow> &rows,
                      const std::vector<DiscoveryReply> &answered)
{
    std::vector<std::pair<int, QString>> problems;
    const auto add = [&](int line, const QString &text) { problems.emplace_back(line, text); };

    std::vector<std::optional<DiscoveryReply>> modules;
    for (const PlanRow &row : rows) {
        const auto module = ModuleOf(row, answered);
        modules.push_back(module ? std::optional(module->reply) : std::nullopt);
    }

    // What every module that answered ends with, and what the plan's rows end with.
    std::vector<Ending> endings;
    for (const DiscoveryReply &reply : answered) {
        const auto planned = std::find(modules.begin(), modules.end(), reply);
        if (planned == modules.end())
            endings.push_back({FieldsOf(reply), reply.MacAddress, 0, true, true});
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AddressFields current = modules[i] ? FieldsOf(*modules[i]) : AddressFields{};
        const bool found = modules[i].has_value();
        endings.push_back({TargetOf(rows[i], current), rows[i].mac, rows[i].line,
                           found || rows[i].ip.has_value(), found || rows[i].newMac.has_value()});
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow &row = rows[i];
        const QString mac = FormatMac(row.mac);
        const auto earlier = std::find_if(rows.begin(), rows.begin() + static_cast<long>(i),
                                          [&](const PlanRow &r) { return r.mac == row.mac; });
        if (earlier != rows.begin() + static_cast<long>(i)) {
            add(row.line, QStringLiteral("module %1 is listed already on line %2")
                              .arg(mac)
                              .arg(earlier->line));
            continue;
        }
        const auto sameMac = WithMac(answered, row.mac);
        if (sameMac.size() > 1)
            add(row.line, QStringLiteral("MAC address %1 answered with %2 different settings, "
                                         "so it does not name one module")
                              .arg(mac)
                              .arg(sameMac.size()));
        else if (sameMac.size() == 1 && !modules[i])
            add(row.line, QStringLiteral("module %1 answers with device ID %2, not %3")
                              .arg(mac)
                              .arg(sameMac.front().DeviceId)
                              .arg(*row.deviceId));
        else if (!modules[i])
            add(row.line,
                QStringLiteral("no module with MAC address %1 answered the scan").arg(mac));

        const std::optional<AddressFields> current =
            modules[i] ? std::optional(FieldsOf(*modules[i])) : std::nullopt;
        for (const ValueProblem &p : ChangeProblems(row.ip, row.mask, row.newMac, current))
            add(row.line,
                FieldName(p.field) + QLatin1Char(' ') + p.value + QStringLiteral(": ") + p.reason);

        const Ending &mine = endings[endings.size() - rows.size() + i];
        if (row.ip) {
            for (const Ending &other : endings) {
                if (&other != &mine && other.mac != mine.mac && other.ipKnown &&
                    other.fields.IpAddress == *row.ip)
                    add(row.line, QStringLiteral("ip %1 would also be the address of %2")
                                      .arg(FormatDotted(*row.ip), Named(other)));
            }
        }
        if (row.newMac) {
            for (const Ending &other : endings) {
                if (&other != &mine && other.mac != mine.mac && other.macKnown &&
                    other.fields.MacAddress == *row.newMac)
                    add(row.line, QStringLiteral("new_mac %1 would also be the MAC address of %2")
                                      .arg(FormatMac(*row.newMac), Named(other)));
            }
        }
        // Every other module that answers with the module's IP address and mask would
        // take its MAC change too.
        if (row.newMac && modules[i] && *row.newMac != modules[i]->MacAddress) {
            for (const DiscoveryReply &other : answered) {
                if (other.MacAddress != modules[i]->MacAddress &&
                    ReachedByMacChange(FieldsOf(other), FieldsOf(*modules[i])))
                    add(row.line,
                        QStringLiteral("new_mac: module %1 answers with the same IP address "
                                       "and mask, %2 %3, and would take the MAC change too")
                            .arg(FormatMac(other.MacAddress), FormatDotted(other.IpAddress),
                                 FormatDotted(other.IpMask)));
            }
        }
        // The same holds for a module that an earlier row moves to that IP address and mask.
        if (row.newMac && modules[i] && *row.newMac != modules[i]->MacAddress) {
            for (std::size_t j = 0; j < i; ++j) {
                const Ending &earlier = endings[endings.size() - rows.size() + j];
                if (modules[j] && earlier.mac != row.mac &&
                    ReachedByMacChange(earlier.fields, FieldsOf(*modules[i])))
                    add(row.line,
                        QStringLiteral("new_mac: module %1 (line %2) takes the IP address and "
                                       "mask %3 %4 first and would take the MAC change too; "
                                       "list this row before line %2")
                            .arg(FormatMac(earlier.mac))
                            .arg(earlier.line)
                            .arg(FormatDotted(earlier.fields.IpAddress),
                                 FormatDotted(earlier.fields.IpMask)));
            }
        }
    }
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList lines;
    for (const auto &[line, text] : problems)
        lines << LineProblem.arg(line).arg(text);
    return lines;
}

} // namespace nerit
