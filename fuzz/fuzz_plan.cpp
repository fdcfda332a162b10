// A plan file as a spreadsheet, an editor or a wrong file left it: read, written back as
// CSV and read again, then checked against the modules of one fixed scan.
#include "Output.h"
#include "PlanChecks.h"

#include <QRegularExpression>
#include <cstdint>
#include <cstdlib>

namespace {

nerit::DiscoveryReply Module(const char *ip, const char *mac, std::uint16_t id)
{
    return {nerit::ParseDotted(QString::fromLatin1(ip)), {255, 255, 255, 0},
            nerit::ParseMac(QString::fromLatin1(mac)), id};
}

// The simulator's modules of the docs, one MAC address answering with two settings, one IP
// address answered from two MAC addresses, and a module whose MAC address was changed.
const std::vector<nerit::DiscoveryReply> &Answered()
{
    static const std::vector<nerit::DiscoveryReply> answered{
        Module("192.0.2.10", "00-11-22-33-44-55", 258),
        Module("192.0.2.11", "0A-1B-2C-3D-4E-5F", 4660),
        Module("192.0.2.12", "02-00-00-00-00-03", 3),
        Module("192.0.2.13", "02-00-00-00-00-04", 4),
        Module("192.0.2.14", "02-00-00-00-00-04", 4),
        Module("192.0.2.10", "02-00-00-00-00-06", 6),
        Module("192.0.2.21", "0A-1B-2C-3D-4E-60", 4660),
    };
    return answered;
}

// The lines the text has: a line break ends one; text after the last break is one more.
qsizetype LinesOf(const QByteArray &bytes)
{
    return std::max<qsizetype>(1, bytes.count('\n') + (bytes.endsWith('\n') ? 0 : 1));
}

// Every message starts "line N: " with N a line of the text.
void CheckLines(const QStringList &messages, qsizetype lines)
{
    static const QRegularExpression named(QStringLiteral("^line ([0-9]+): "));
    for (const QString &message : messages) {
        const auto match = named.match(message);
        const qsizetype line = match.hasMatch() ? match.captured(1).toLongLong() : 0;
        if (line < 1 || line > lines)
            std::abort();
    }
}

QVariant Cell(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

template <typename Value, typename Format>
QVariant Cell(const std::optional<Value> &value, Format format)
{
    return value ? QVariant(format(*value)) : QVariant();
}

// The plan in its long form (current values beside new ones), through the CSV writer the
// reports and discover use.
QByteArray WrittenBack(const nerit::Plan &plan)
{
    nerit::Listing listing;
    for (const char *key : {"mac", "ip", "mask", "new_ip", "new_mask", "new_mac", "device_id"})
        listing.columns.append({QString::fromLatin1(key), {}});
    for (const QString &name : plan.carried)
        listing.columns.append({name, {}});
    for (const nerit::PlanRow &row : plan.rows) {
        QVariantList cells{row.byIp ? QVariant() : Cell(row.mac, nerit::FormatMac),
                           Cell(row.currentIp, nerit::FormatDotted),
                           Cell(row.currentMask, nerit::FormatDotted),
                           Cell(row.ip, nerit::FormatDotted),
                           Cell(row.mask, nerit::FormatDotted),
                           Cell(row.newMac, nerit::FormatMac),
                           row.deviceId ? QVariant(int(*row.deviceId)) : QVariant()};
        for (const QString &cell : row.carried)
            cells << Cell(cell);
        listing.rows << cells;
    }
    return nerit::RenderUtf8(listing, nerit::Format::Csv);
}

std::vector<nerit::PlanRow> WithoutLines(std::vector<nerit::PlanRow> rows)
{
    for (nerit::PlanRow &row : rows)
        row.line = 0;
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    nerit::Plan plan = nerit::ReadPlan(bytes);
    const qsizetype lines = LinesOf(bytes);
    CheckLines(plan.problems, lines);
    CheckLines(plan.notes, lines);
    for (const nerit::PlanRow &row : plan.rows) {
        if (row.line < 2 || row.line > lines || (row.byIp && !row.currentIp))
            std::abort();
    }
    if (!plan.problems.isEmpty())
        return 0;

    const nerit::Plan again = nerit::ReadPlan(WrittenBack(plan));
    if (!again.problems.isEmpty() || again.carried != plan.carried ||
        WithoutLines(again.rows) != WithoutLines(plan.rows))
        std::abort();

    CheckLines(nerit::WordPlanProblems(nerit::ChooseByIp(plan.rows, Answered())), lines);
    for (const nerit::PlanProblem &problem : nerit::JudgePlan(plan.rows, Answered())) {
        const auto named = [&](int line) {
            return std::any_of(plan.rows.begin(), plan.rows.end(),
                               [&](const nerit::PlanRow &row) { return row.line == line; });
        };
        if (!named(problem.line) || (problem.otherLine != 0 && !named(problem.otherLine)))
            std::abort();
        CheckLines({nerit::WordPlanProblem(problem)}, lines);
    }
    return 0;
}
