/*
 * Turns a CSV plan of address changes into checked rows and tests those rows against the modules
 * that answered a scan. ReadPlan finds the separator from the header, reads the records with
 * CsvReader, maps header names to columns and parses each row. It gathers every problem as a
 * line-numbered message instead of stopping at the first. Rows that name their module by its
 * current IP address get a MAC from ChooseByIp. ModuleOf finds each row's module, and JudgePlan,
 * which skips rows still without a MAC, reports clashes and unsafe values as PlanProblem records
 * that WordPlanProblem and CheckPlan turn into text.
 */
#include "Plan.h"

#include "Failure.h"
#include "ModuleList.h"
#include "Values.h"

#include <algorithm>
#include <map>

namespace nerit {

namespace {

const QString LineProblem = QStringLiteral("line %1: %2");
const QString Columns =
    QStringLiteral("mac, ip, mask, new_ip, new_mask, new_mac and device_id");

// Header names are trimmed and lowercased before they are compared with these, so a heading of
// "MAC " matches mac.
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
    // The text arrives trimmed and never empty, since ReadCell passes no blank cell, so front()
    // always has a character. The first-character test lets through only text that starts with a
    // digit, whatever toUInt accepts before one. "65536" passes toUInt but exceeds 0xFFFF and is
    // refused.
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 0xFFFF || !text.front().isDigit())
        throw Failure(QStringLiteral("'%1' is not a device ID: a whole number 0 to 65535")
                          .arg(text));
    return static_cast<std::uint16_t>(value);
}

// Gives the column a value problem is worded under. The only MAC a plan sets is a new one, so
// Field::Mac names new_mac: it leaves the switch and reaches the final return, as any other value
// would.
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

// Splits decoded CSV text into records and keeps the line each record starts on. It reads the
// whole text once through the cursor at_ and counts lines in line_. That count also rises for line
// breaks inside quoted fields, so later records still get their true line.
class CsvReader {
public:
    CsvReader(const QByteArray &bytes, QChar separator) : separator_(separator)
    {
        QByteArray content = bytes;
        // A UTF-8 byte order mark would otherwise become part of the first column's name.
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        text_ = QString::fromUtf8(content);
    }

    std::vector<CsvRecord> Records()
    {
        std::vector<CsvRecord> records;
        // A record is read field by field until a line end or the end of the text, so a file that
        // ends in a line break adds no empty record.
        while (at_ < text_.size()) {
            CsvRecord record{line_, {}};
            bool quotedAny = false;
            for (;;) {
                bool quoted = false;
                record.fields << Field(quoted);
                quotedAny = quotedAny || quoted;
                if (at_ >= text_.size())
                    break;
                // Field returns only at the end, at a separator or at a line end, and throws
                // otherwise. So anything here other than a separator is a line end.
                if (text_[at_] == separator_) {
                    ++at_;
                    continue;
                }
                SkipLineEnd();
                break;
            }
            // A line of nothing but separators and blanks is dropped, but one holding a quoted
            // field, even "", is kept. A dropped line still counts in line_.
            const bool blank =
                !quotedAny && std::all_of(record.fields.begin(), record.fields.end(),
                                          [](const QString &f) { return f.trimmed().isEmpty(); });
            if (!blank)
                records.push_back(record);
        }
        return records;
    }

private:
    // Only "\n" or "\r\n" ends a line; a lone "\r" stays in the field's text.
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

    // A quote opens a quoted field only as the field's first character; anywhere else quotes are
    // plain text. Inside a quoted field, a doubled quote stands for one quote, and separators and
    // line breaks are text.
    QString Field(bool &quoted)
    {
        QString field;
        if (at_ < text_.size() && text_[at_] == QLatin1Char('"')) {
            quoted = true;
            // Remembered so that an unclosed quote is reported on the line where it opened, not at
            // the end of the file.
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
            // Only a separator, a line end or the end of the text may follow the closing quote.
            // "a"b is refused rather than read as one field.
            if (at_ < text_.size() && text_[at_] != separator_ && !AtLineEnd())
                throw Failure(LineProblem.arg(line_).arg(
                    QStringLiteral("text follows the closing quote of a field")));
            return field;
        }
        while (at_ < text_.size() && text_[at_] != separator_ && !AtLineEnd())
            field += text_[at_++];
        return field;
    }

    QChar separator_;
    QString text_;
    qsizetype at_ = 0;
    int line_ = 1;
};

// An absent column and a blank cell both give nullopt, meaning the row does not set that value. A
// cell that fails to parse also gives nullopt, but adds a line-numbered message naming the column;
// callers tell the two apart by whether problems grew. The field index is in range because
// ReadPlan calls this only for records with as many fields as the header.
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

// What one module answers with once the whole plan has run. One is kept for every module that
// answered and for every row, so final addresses can be compared.
struct Ending {
    AddressFields fields;
    MacBytes mac; // as it answered the scan, to name it
    int line = 0; // 0: a module the plan leaves alone
    // A row whose module did not answer ends only with what the row sets.
    bool ipKnown = true;
    bool macKnown = true;
};

// Reads only mac and line, which lets WordPlanProblem build an Ending from a PlanProblem with
// empty fields.
QString Named(const Ending &other)
{
    const QString module = QStringLiteral("module ") + FormatMac(other.mac);
    if (other.line > 0)
        return module + QStringLiteral(" (line %1)").arg(other.line);
    return module + QStringLiteral(", which is not in the plan");
}

} // namespace

// Throws Failure from the reader when a quote is never closed or text follows a closing quote.
std::vector<CsvRecord> ReadCsv(const QByteArray &bytes, QChar separator)
{
    return CsvReader(bytes, separator).Records();
}

namespace {

// The separator of the header, the first line that is not blank: ',' or ';' (spreadsheets
// in many locales write ';'), whichever stands outside quotes. Throws Failure naming what
// the header holds instead.
QChar HeaderSeparator(const QByteArray &bytes)
{
    // The header is found in the raw bytes, split on "\n" and trimmed, which also drops a trailing
    // "\r"; the byte order mark is removed after trimming. If every line is blank, header stays
    // empty and the separator falls to ','.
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
    // Collects only the characters outside quoted parts. For mac;"ip, old";new_ip the outside text
    // is mac;;new_ip, so ';' is chosen although a comma appears in a name.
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
            // As in CsvReader, a quote opens a quoted part only at the start or right after a
            // separator.
            fieldStart = c == ',' || c == ';';
        }
    }
    header = outside;
    const bool comma = header.contains(',');
    const bool semicolon = header.contains(';');
    if (comma && semicolon)
        throw Failure(LineProblem.arg(1).arg(QStringLiteral(
            "the header holds both ',' and ';', so the separator cannot be told; "
            "separate the columns by one of them")));
    if (semicolon)
        return QLatin1Char(';');
    // A header with neither ',' nor ';' is read as a single column with ','. A tab or '|' in it is
    // refused instead, with a message naming which one was found.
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
    // Passed to ReadCell, which takes a plain function of exactly one QString argument.
    return ParseAddressAndMask(text);
}

} // namespace

// Every problem found is gathered rather than thrown, so one run reports them all. A failure of
// the separator or of the CSV reading, an empty plan, or any header problem ends reading before
// the rows. A row with problems is left out of rows, while the remaining rows are still read.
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
    const CsvRecord &header = records.front();
    std::map<QString, qsizetype> columns;
    std::vector<qsizetype> carried;
    const QStringList known{MacColumn,   IpColumn,      MaskColumn,     NewMacColumn,
                            NewIpColumn, NewMaskColumn, DeviceIdColumn};
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        // Matching ignores case and surrounding blanks. Only names that go into columns are
        // checked for repeats, so an unknown name given twice is carried twice.
        const QString name = header.fields[i].trimmed().toLower();
        if (columns.contains(name) )
            plan.problems << LineProblem.arg(header.line)
                                 .arg(QStringLiteral("column '%1' is named twice").arg(name));
        else if (known.contains(name) || IgnoredColumns.contains(name))
            columns[name] = i;
        else {
            // Carried columns keep their header text as written. Each row later keeps its raw
            // field under them, in header order.
            carried.push_back(i);
            plan.carried << header.fields[i].trimmed();
        }
    }
    // With new values in their own columns, ip and mask are what the module has now, as
    // discover prints them; without, a short plan gives the new ones there.
    const bool currentGiven = columns.contains(NewIpColumn) || columns.contains(NewMaskColumn);
    // A row must be able to name its module: by mac, or by its current ip, which exists only when
    // the new values have columns of their own.
    if (!columns.contains(MacColumn) && !(currentGiven && columns.contains(IpColumn)))
        plan.problems << LineProblem.arg(header.line)
                             .arg(QStringLiteral(
                                 "no 'mac' column, which names the module of each row (or "
                                 "'ip' beside 'new_ip' or 'new_mask', to name it by its "
                                 "current IP address)"));
    // With a header problem the columns cannot be trusted to mean what the rows need, so no row is
    // read.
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
        // A row with a missing or extra field would shift its values against the header, so it is
        // refused as a whole. This also keeps the field indexes ReadCell uses within range.
        if (record->fields.size() != header.fields.size()) {
            plan.problems << LineProblem.arg(record->line)
                                 .arg(QStringLiteral("%1 field(s) where the header has %2")
                                          .arg(record->fields.size())
                                          .arg(header.fields.size()));
            continue;
        }
        // Each ReadCell that fails adds a message, so comparing the count with before tells
        // whether this row is sound.
        const qsizetype before = plan.problems.size();
        PlanRow row;
        row.line = record->line;
        const auto mac = ReadCell<MacBytes>(*record, columns, MacColumn, ParseMac, plan.problems);
        if (currentGiven) {
            row.currentIp =
                ReadCell<Ipv4Bytes>(*record, columns, IpColumn, ParseDotted, plan.problems);
            row.currentMask =
                ReadCell<Ipv4Bytes>(*record, columns, MaskColumn, ParseMask, plan.problems);
            const auto newIp = ReadCell<AddressAndMask>(*record, columns, NewIpColumn,
                                                        ParseNewIp, plan.problems);
            row.mask =
                ReadCell<Ipv4Bytes>(*record, columns, NewMaskColumn, ParseMask, plan.problems);
            if (newIp) {
                row.ip = newIp->ip;
                if (newIp->mask && row.mask && *newIp->mask != *row.mask)
                    plan.problems << LineProblem.arg(record->line)
                                         .arg(QStringLiteral(
                                             "new_ip %1 gives mask %2 but new_mask gives %3")
                                                  .arg(record->fields[columns[NewIpColumn]]
                                                           .trimmed(),
                                                       FormatDotted(*newIp->mask),
                                                       FormatDotted(*row.mask)));
                else if (newIp->mask)
                    row.mask = newIp->mask;
            }
        } else {
            // Without new-value columns, ip and mask hold the new values and currentIp stays
            // unset, so such a row can be named only by mac.
            const auto ip = ReadCell<AddressAndMask>(*record, columns, IpColumn, ParseNewIp,
                                                     plan.problems);
            row.mask = ReadCell<Ipv4Bytes>(*record, columns, MaskColumn, ParseMask, plan.problems);
            if (ip) {
                row.ip = ip->ip;
                if (ip->mask && row.mask && *ip->mask != *row.mask)
                    plan.problems << LineProblem.arg(record->line)
                                         .arg(QStringLiteral("ip %1 gives mask %2 but mask "
                                                             "gives %3")
                                                  .arg(record->fields[columns[IpColumn]]
                                                           .trimmed(),
                                                       FormatDotted(*ip->mask),
                                                       FormatDotted(*row.mask)));
                else if (ip->mask)
                    row.mask = ip->mask;
            }
        }
        row.newMac = ReadCell<MacBytes>(*record, columns, NewMacColumn, ParseMac, plan.problems);
        row.deviceId = ReadCell<std::uint16_t>(*record, columns, DeviceIdColumn, ParseDeviceId,
                                               plan.problems);
        for (const qsizetype i : carried)
            row.carried << record->fields[i];
        // Checked only when nothing else went wrong on the row, so a mac that failed to parse is
        // reported once, by its own message.
        if (!mac && !row.currentIp && plan.problems.size() == before)
            plan.problems << LineProblem.arg(record->line)
                                 .arg(currentGiven
                                          ? QStringLiteral("mac and ip are empty: one of them "
                                                           "names the module")
                                          : QStringLiteral("mac is empty: it names the module"));
        if (plan.problems.size() == before) {
            // A row without a MAC is named by its current IP address, which the check above
            // guarantees is set; ChooseByIp fills in its MAC later.
            row.byIp = !mac;
            row.mac = mac;
            plan.rows.push_back(row);
        }
    }
    return plan;
}

// Runs after the scan and before JudgePlan. It sets mac on each row named by IP address when the
// replies show which module that is. Otherwise it leaves mac unset and returns a line-numbered
// message for that row.
QStringList ChooseByIp(std::vector<PlanRow> &rows, const std::vector<DiscoveryReply> &answered)
{
    QStringList problems;
    for (PlanRow &row : rows) {
        if (!row.byIp)
            continue;
        // When the row gives a device ID, only replies at the address with that ID count.
        std::vector<DiscoveryReply> at;
        std::copy_if(answered.begin(), answered.end(), std::back_inserter(at),
                     [&](const DiscoveryReply &r) {
                         return r.IpAddress == *row.currentIp &&
                                (!row.deviceId || r.DeviceId == *row.deviceId);
                     });
        // Nobody at the old address: the row's module may have taken the plan in an earlier
        // run. Only its device ID tells it from another module with those values.
        if (at.empty() && row.deviceId) {
            std::vector<DiscoveryReply> changed;
            std::copy_if(answered.begin(), answered.end(), std::back_inserter(changed),
                         [&](const DiscoveryReply &r) {
                             const AddressFields was{
                                 *row.currentIp, row.currentMask.value_or(r.IpMask), r.MacAddress};
                             return r.DeviceId == *row.deviceId &&
                                    TargetOf(row, was) == FieldsOf(r);
                         });
            // Anything but exactly one such module falls through; with no reply at the address,
            // the row is then reported as unanswered.
            if (changed.size() == 1) {
                row.mac = changed.front().MacAddress;
                continue;
            }
        }
        // Replies are counted by distinct MAC, so one module heard with two settings still names
        // one MAC.
        QStringList macs;
        for (const DiscoveryReply &r : at) {
            if (!macs.contains(FormatMac(r.MacAddress)))
                macs << FormatMac(r.MacAddress);
        }
        if (macs.size() == 1) {
            row.mac = at.front().MacAddress;
            continue;
        }
        const QString ip = FormatDotted(*row.currentIp);
        if (macs.isEmpty())
            problems << LineProblem.arg(row.line).arg(
                QStringLiteral("no module with IP address %1 answered the scan").arg(ip));
        else
            problems << LineProblem.arg(row.line).arg(
                QStringLiteral("IP address %1 is answered by %2 modules (%3), so it does not "
                               "name one; give the mac")
                    .arg(ip)
                    .arg(macs.size())
                    .arg(macs.join(QStringLiteral(", "))));
    }
    return problems;
}

// Each value the row sets replaces the current one, and the rest stay as given. ModuleOf,
// ChooseByIp and JudgeNamedRows use this to predict a module's final values.
AddressFields TargetOf(const PlanRow &row, const AddressFields &current)
{
    return {row.ip.value_or(current.IpAddress), row.mask.value_or(current.IpMask),
            row.newMac.value_or(current.MacAddress)};
}

bool ElsewhereThanPlanned(const PlanRow &row, const AddressFields &answered)
{
    // Judged field by field: a run stopped between its commands leaves a module with the new
    // IP address and the old mask, which is no surprise.
    const auto unexpected = [](const std::optional<Ipv4Bytes> &current,
                               const std::optional<Ipv4Bytes> &wanted, const Ipv4Bytes &now) {
        return current && now != *current && (!wanted || now != *wanted);
    };
    return unexpected(row.currentIp, row.ip, answered.IpAddress) ||
           unexpected(row.currentMask, row.mask, answered.IpMask);
}

// A MAC heard once, with the row's device ID if one is given, identifies the module. Failing that,
// and only when nobody answers with the old MAC and the row sets a new one, a single reply with
// the new MAC that ends as the row plans is taken. Without a device ID, that module is known only
// by its new values.
std::optional<RowModule> ModuleOf(const PlanRow &row, const std::vector<DiscoveryReply> &answered)
{
    const auto sameId = [&](const DiscoveryReply &r) {
        return !row.deviceId || r.DeviceId == *row.deviceId;
    };
    if (!row.mac)
        return std::nullopt;
    const auto found = WithMac(answered, *row.mac);
    if (found.size() == 1 && sameId(found.front()))
        return RowModule{found.front(), Found::Identified};
    // Any reply under the old MAC, or no new MAC in the row, ends the search with nothing.
    if (!found.empty() || !row.newMac)
        return std::nullopt;
    // A plan run before: a module answers with the new MAC address and the row's values.
    // Only the device ID tells that it is the row's module and not another one.
    // Where the row gives the module's current IP address or mask and leaves it, the module
    // must still answer with it: another one with the new MAC address elsewhere is not it.
    const auto moved = WithMac(answered, *row.newMac);
    const auto endsAsPlanned = [&](const DiscoveryReply &r) {
        const AddressFields was{row.currentIp.value_or(r.IpAddress),
                                row.currentMask.value_or(r.IpMask), r.MacAddress};
        return TargetOf(row, was) == FieldsOf(r);
    };
    if (moved.size() == 1 && endsAsPlanned(moved.front()) && sameId(moved.front()))
        return RowModule{moved.front(),
                         row.deviceId ? Found::Identified : Found::ByNewValuesOnly};
    return std::nullopt;
}

namespace {

// JudgePlan for rows that each name their module's MAC address.
std::vector<PlanProblem> JudgeNamedRows(const std::vector<PlanRow> &rows,
                                        const std::vector<DiscoveryReply> &answered)
{
    using Kind = PlanProblem::Kind;
    // Each row's problems are pushed in the order they are checked below, then grouped by line at
    // the end.
    std::vector<PlanProblem> problems;

    // modules[i] is the reply of rows[i]'s module, or nullopt when ModuleOf finds none; the
    // indexes match rows.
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
        // A row whose module was not found starts from empty fields. ipKnown and macKnown then
        // hold only for what the row itself sets, so those empty values are never compared.
        const AddressFields current = modules[i] ? FieldsOf(*modules[i]) : AddressFields{};
        const bool found = modules[i].has_value();
        // The ending is named by the plan's MAC, even for a module found under its new MAC.
        endings.push_back({TargetOf(rows[i], current), *rows[i].mac, rows[i].line,
                           found || rows[i].ip.has_value(), found || rows[i].newMac.has_value()});
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow &row = rows[i];
        const auto add = [&](Kind kind) -> PlanProblem & {
            PlanProblem &p = problems.emplace_back();
            p.line = row.line;
            p.kind = kind;
            p.mac = *row.mac;
            return p;
        };
        // A MAC listed again gets only ListedTwice, naming the first line, and none of the other
        // checks.
        const auto earlier = std::find_if(rows.begin(), rows.begin() + static_cast<long>(i),
                                          [&](const PlanRow &r) { return r.mac == row.mac; });
        if (earlier != rows.begin() + static_cast<long>(i)) {
            add(Kind::ListedTwice).otherLine = earlier->line;
            continue;
        }
        const auto sameMac = WithMac(answered, *row.mac);
        // Several replies under the MAC mean it names no one module. A single reply that ModuleOf
        // still refused can differ only in device ID, so the row's device ID is set there. No
        // reply, and no module found by the new MAC, means the module did not answer.
        if (sameMac.size() > 1) {
            add(Kind::NotOneModule).settings = std::ssize(sameMac);
        } else if (sameMac.size() == 1 && !modules[i]) {
            PlanProblem &p = add(Kind::OtherDeviceId);
            p.answeredId = sameMac.front().DeviceId;
            p.deviceId = *row.deviceId;
        } else if (!modules[i]) {
            add(Kind::NotAnswering);
        }

        const std::optional<AddressFields> current =
            modules[i] ? std::optional(FieldsOf(*modules[i])) : std::nullopt;
        // Unsafe values are judged against the module's current fields, or against none when the
        // module was not found.
        for (const ValueProblem &unsafe : ChangeProblems(row.ip, row.mask, row.newMac, current))
            add(Kind::UnsafeValue).unsafe = unsafe;

        const Ending &mine = endings[endings.size() - rows.size() + i];
        const auto involving = [&](Kind kind, const Ending &other) -> PlanProblem & {
            PlanProblem &p = add(kind);
            p.other = other.mac;
            p.otherLine = other.line;
            return p;
        };
        // Only a row that sets an IP address is blamed for a clash on it. Endings with the row's
        // own MAC, such as its own and those of repeated rows, are skipped, and so are endings
        // whose IP address is not known.
        if (row.ip) {
            for (const Ending &other : endings) {
                if (&other != &mine && other.mac != mine.mac && other.ipKnown &&
                    other.fields.IpAddress == *row.ip)
                    involving(Kind::SameIp, other).ip = *row.ip;
            }
        }
        // The same test for the new MAC address, against every final MAC that is known.
        if (row.newMac) {
            for (const Ending &other : endings) {
                if (&other != &mine && other.mac != mine.mac && other.macKnown &&
                    other.fields.MacAddress == *row.newMac)
                    involving(Kind::SameMac, other).newMac = *row.newMac;
            }
        }
        // Every other module that answers with the module's IP address and mask would
        // take its MAC change too.
        if (row.newMac && modules[i] && *row.newMac != modules[i]->MacAddress) {
            // Runs only when the row really changes the MAC of a module that answered. The other
            // reply's values are weighed against the module's values before the plan, as
            // ReachedByMacChange judges them.
            for (const DiscoveryReply &other : answered) {
                if (other.MacAddress != modules[i]->MacAddress &&
                    ReachedByMacChange(FieldsOf(other), FieldsOf(*modules[i]))) {
                    PlanProblem &p = add(Kind::MacChangeReachesOther);
                    p.other = other.MacAddress;
                    p.ip = other.IpAddress;
                    p.mask = other.IpMask;
                }
            }
        }
        // The same holds for a module that an earlier row moves to that IP address and mask.
        if (row.newMac && modules[i] && *row.newMac != modules[i]->MacAddress) {
            // Rows run in plan order, so an earlier row's module already stands at its final
            // values when this row's MAC change goes out. Its line is recorded so the message can
            // ask for this row to come first. Earlier rows with the same MAC, and rows whose
            // module did not answer, are skipped.
            for (std::size_t j = 0; j < i; ++j) {
                const Ending &earlierEnd = endings[endings.size() - rows.size() + j];
                if (modules[j] && earlierEnd.mac != *row.mac &&
                    ReachedByMacChange(earlierEnd.fields, FieldsOf(*modules[i]))) {
                    PlanProblem &p = involving(Kind::MacChangeReachesEarlier, earlierEnd);
                    p.ip = earlierEnd.fields.IpAddress;
                    p.mask = earlierEnd.fields.IpMask;
                }
            }
        }
    }
    // Stable, so a row's problems keep the order they were found in.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto &a, const auto &b) { return a.line < b.line; });
    return problems;
}

} // namespace

// Only rows that carry a MAC are judged. A row named by IP address counts once ChooseByIp has set
// its MAC; one it could not resolve is left to ChooseByIp's own message.
std::vector<PlanProblem> JudgePlan(const std::vector<PlanRow> &rows,
                                   const std::vector<DiscoveryReply> &answered)
{
    std::vector<PlanRow> named;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(named),
                 [](const PlanRow &row) { return row.mac.has_value(); });
    return JudgeNamedRows(named, answered);
}

// other is built only for Named, which reads its mac and line, so an otherLine of 0 words the
// module as not in the plan. Line number and text are joined as in every other message.
QString WordPlanProblem(const PlanProblem &p)
{
    using Kind = PlanProblem::Kind;
    const QString mac = FormatMac(p.mac);
    const Ending other{{}, p.other, p.otherLine, true, true};
    QString text;
    switch (p.kind) {
    case Kind::ListedTwice:
        text = QStringLiteral("module %1 is listed already on line %2").arg(mac).arg(p.otherLine);
        break;
    case Kind::NotOneModule:
        text = QStringLiteral("MAC address %1 answered with %2 different settings, so it does "
                              "not name one module")
                   .arg(mac)
                   .arg(p.settings);
        break;
    case Kind::OtherDeviceId:
        text = QStringLiteral("module %1 answers with device ID %2, not %3")
                   .arg(mac)
                   .arg(p.answeredId)
                   .arg(p.deviceId);
        break;
    case Kind::NotAnswering:
        text = QStringLiteral("no module with MAC address %1 answered the scan").arg(mac);
        break;
    case Kind::UnsafeValue:
        text = FieldName(p.unsafe.field) + QLatin1Char(' ') + p.unsafe.value +
               QStringLiteral(": ") + p.unsafe.reason;
        break;
    case Kind::SameIp:
        text = QStringLiteral("ip %1 would also be the address of %2")
                   .arg(FormatDotted(p.ip), Named(other));
        break;
    case Kind::SameMac:
        text = QStringLiteral("new_mac %1 would also be the MAC address of %2")
                   .arg(FormatMac(p.newMac), Named(other));
        break;
    case Kind::MacChangeReachesOther:
        text = QStringLiteral("new_mac: module %1 answers with the same IP address and mask, "
                              "%2 %3, and would take the MAC change too")
                   .arg(FormatMac(p.other), FormatDotted(p.ip), FormatDotted(p.mask));
        break;
    case Kind::MacChangeReachesEarlier:
        text = QStringLiteral("new_mac: module %1 (line %2) takes the IP address and mask %3 %4 "
                              "first and would take the MAC change too; list this row before "
                              "line %2")
                   .arg(FormatMac(p.other))
                   .arg(p.otherLine)
                   .arg(FormatDotted(p.ip), FormatDotted(p.mask));
        break;
    }
    return LineProblem.arg(p.line).arg(text);
}

// The plan's problems in words, in line order.
QStringList CheckPlan(const std::vector<PlanRow> &rows,
                      const std::vector<DiscoveryReply> &answered)
{
    QStringList lines;
    for (const PlanProblem &problem : JudgePlan(rows, answered))
        lines << WordPlanProblem(problem);
    return lines;
}

} // namespace nerit
