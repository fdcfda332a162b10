#include "Output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>

namespace nerit {

namespace {

const QString Nothing = QStringLiteral("-");
const QString ListSeparator = QStringLiteral(",");
const QString ColumnGap = QStringLiteral("  ");

QString TextOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(ListSeparator);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    return value.toString();
}

// The listing without the columns that only JSON writes.
Listing Flat(const Listing &listing)
{
    Listing flat;
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < listing.columns.size(); ++i) {
        if (!listing.columns[i].jsonOnly) {
            kept << i;
            flat.columns << listing.columns[i];
        }
    }
    for (const QVariantList &row : listing.rows) {
        QVariantList values;
        for (const qsizetype i : kept)
            values << row.value(i);
        flat.rows << values;
    }
    return flat;
}

QString RenderTable(const Listing &listing)
{
    QList<QStringList> lines;
    QStringList headings;
    for (const Column &column : listing.columns)
        headings << column.heading;
    lines << headings;
    for (const QVariantList &row : listing.rows) {
        QStringList cells;
        for (const QVariant &value : row)
            cells << (value.isNull() || (value.typeId() == QMetaType::QStringList &&
                                         value.toStringList().isEmpty())
                          ? Nothing
                          : TextOf(value));
        lines << cells;
    }
    QList<qsizetype> widths(listing.columns.size(), 0);
    for (const QStringList &line : lines) {
        for (qsizetype i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    QString text;
    for (const QStringList &line : lines) {
        QString out;
        for (qsizetype i = 0; i < line.size(); ++i) {
            // The last column is not padded, so no line ends in blanks.
            out += i + 1 < line.size() ? line[i].leftJustified(widths[i]) + ColumnGap : line[i];
        }
        text += out + QLatin1Char('\n');
    }
    return text;
}

// Quoted when a comma, a quote, a line break or a blank at either end would otherwise
// change what a reader takes the field to be.
QString CsvField(const QString &field)
{
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                       field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field;
    QString escaped = field;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Appends the text if it is all ASCII and none of it is refused; otherwise appends nothing
// and says so. Nearly every cell of a list is such text, and is copied as it is.
template <typename Refused>
bool AppendAscii(QByteArray &out, QStringView text, Refused refused)
{
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *to = out.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 || refused(u)) {
            out.truncate(at);
            return false;
        }
        *to++ = char(u);
    }
    return true;
}

void AppendNumber(QByteArray &out, qint64 number)
{
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
    out.append(digits, end - digits);
}

void AppendCsvField(QByteArray &out, const QString &field)
{
    const auto needsCare = [](char16_t u) {
        return u == ',' || u == '"' || u == '\n' || u == '\r';
    };
    const auto blank = [](char16_t u) { return u == ' ' || (u >= '\t' && u <= '\r'); };
    if (field.isEmpty() || (!blank(field.front().unicode()) && !blank(field.back().unicode()) &&
                            AppendAscii(out, field, needsCare)))
        return;
    out += CsvField(field).toUtf8();
}

// Nothing, a truth value or a whole number, which CSV and JSON write alike but for nothing;
// false, and nothing written, for any other value.
bool AppendSimpleValue(QByteArray &out, const QVariant &value, const char *nothing)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out += nothing;
        return true;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        AppendNumber(out, value.toLongLong());
        return true;
    default:
        return false;
    }
}

void AppendCsvValue(QByteArray &out, const QVariant &value)
{
    if (AppendSimpleValue(out, value, ""))
        return;
    if (value.typeId() == QMetaType::QString) {
        AppendCsvField(out, *static_cast<const QString *>(value.constData()));
    } else if (value.typeId() == QMetaType::QStringList) {
        const auto &list = *static_cast<const QStringList *>(value.constData());
        AppendCsvField(out, list.size() == 1 ? list.front() : list.join(ListSeparator));
    } else {
        AppendCsvField(out, value.isNull() ? QString() : TextOf(value));
    }
}

// Cells are a few bytes each; the buffer is reserved once for about that.
constexpr qsizetype CsvBytesPerCell = 16;
constexpr qsizetype JsonBytesPerCell = 48;

QByteArray RenderCsv(const Listing &listing)
{
    QList<qsizetype> kept;
    for (qsizetype i = 0; i < listing.columns.size(); ++i) {
        if (!listing.columns[i].jsonOnly)
            kept << i;
    }
    QByteArray out;
    out.reserve((listing.rows.size() + 1) * (kept.size() + 1) * CsvBytesPerCell);
    const auto line = [&](const auto &field) {
        for (qsizetype k = 0; k < kept.size(); ++k) {
            if (k > 0)
                out += ',';
            field(kept[k]);
        }
        out += '\n';
    };
    // A plan reader tells its separator from the heading, so a heading holding a semicolon
    // is quoted for the report to read back as a plan.
    line([&](qsizetype i) {
        const QString &key = listing.columns[i].key;
        if (key.contains(QLatin1Char(';')) && CsvField(key) == key)
            out += (QLatin1Char('"') + key + QLatin1Char('"')).toUtf8();
        else
            AppendCsvField(out, key);
    });
    for (const QVariantList &row : listing.rows) {
        line([&](qsizetype i) {
            if (i < row.size())
                AppendCsvValue(out, row[i]);
        });
    }
    return out;
}

// The escapes of JSON's own for a character below 0x80, or 0 where it has none.
char ShortEscape(char16_t u)
{
    switch (u) {
    case '"':
        return '"';
    case '\\':
        return '\\';
    case '\b':
        return 'b';
    case '\f':
        return 'f';
    case '\n':
        return 'n';
    case '\r':
        return 'r';
    case '\t':
        return 't';
    default:
        return 0;
    }
}

// A JSON string as QJsonDocument writes it: quote, backslash and control characters escaped,
// other text as UTF-8, and a surrogate without its partner as \uXXXX.
void AppendJsonString(QByteArray &out, QStringView text)
{
    out += '"';
    const auto escaped = [](char16_t u) { return u < 0x20 || u == '"' || u == '\\'; };
    if (!AppendAscii(out, text, escaped)) {
        static constexpr char Hex[] = "0123456789abcdef";
        const auto unicodeEscape = [&](char16_t u) {
            const char code[] = {'\\', 'u', Hex[u >> 12], Hex[(u >> 8) & 0xF], Hex[(u >> 4) & 0xF],
                                 Hex[u & 0xF]};
            out.append(code, sizeof code);
        };
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text[i].unicode();
            if (u < 0x80 && !escaped(u)) {
                out += char(u);
            } else if (u < 0x80) {
                if (const char e = ShortEscape(u)) {
                    out += '\\';
                    out += e;
                } else {
                    unicodeEscape(u);
                }
            } else if (u < 0x800) {
                out += char(0xC0 | u >> 6);
                out += char(0x80 | (u & 0x3F));
            } else if (!QChar::isSurrogate(u)) {
                out += char(0xE0 | u >> 12);
                out += char(0x80 | ((u >> 6) & 0x3F));
                out += char(0x80 | (u & 0x3F));
            } else if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
                       text[i + 1].isLowSurrogate()) {
                const char32_t c = QChar::surrogateToUcs4(u, text[++i].unicode());
                out += char(0xF0 | c >> 18);
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            } else {
                unicodeEscape(u);
            }
        }
    }
    out += '"';
}

void AppendIndent(QByteArray &out, int level) { out.append(4 * level, ' '); }

// Values of other kinds are rare: QJsonValue takes them as it always did, and QJsonDocument
// writes them, indented to where they stand.
void AppendOtherJson(QByteArray &out, const QVariant &value, int level, bool compact)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    const auto format = compact ? QJsonDocument::Compact : QJsonDocument::Indented;
    if (json.isArray() || json.isObject()) {
        QByteArray text = json.isArray() ? QJsonDocument(json.toArray()).toJson(format)
                                         : QJsonDocument(json.toObject()).toJson(format);
        if (!compact) {
            text.chop(1);
            text.replace("\n", '\n' + QByteArray(4 * level, ' '));
        }
        out += text;
        return;
    }
    const QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    out.append(text.constData() + 1, text.size() - 2);
}

void AppendJsonValue(QByteArray &out, const QVariant &value, int level, bool compact)
{
    if (AppendSimpleValue(out, value, "null"))
        return;
    if (value.typeId() == QMetaType::QString) {
        AppendJsonString(out, *static_cast<const QString *>(value.constData()));
    } else if (value.typeId() == QMetaType::QStringList) {
        const auto &list = *static_cast<const QStringList *>(value.constData());
        out += compact ? "[" : "[\n";
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (!compact)
                AppendIndent(out, level + 1);
            AppendJsonString(out, list[i]);
            if (i + 1 < list.size())
                out += compact ? "," : ",\n";
            else if (!compact)
                out += '\n';
        }
        if (!compact)
            AppendIndent(out, level);
        out += ']';
    } else {
        AppendOtherJson(out, value, level, compact);
    }
}

// Each object's members: the text before the value, and the column the value comes from.
// A JSON object holds its keys in order and each once, the last column of a key winning, as
// QJsonObject does.
QList<std::pair<QByteArray, qsizetype>> Members(const Listing &listing, bool compact)
{
    QJsonObject keys;
    for (qsizetype i = 0; i < listing.columns.size(); ++i) {
        if (!listing.columns[i].flatOnly)
            keys.insert(listing.columns[i].key, i);
    }
    QList<std::pair<QByteArray, qsizetype>> members;
    for (auto key = keys.constBegin(); key != keys.constEnd(); ++key) {
        QByteArray before;
        if (!compact)
            AppendIndent(before, 2);
        AppendJsonString(before, key.key());
        before += compact ? ":" : ": ";
        members.append({before, key.value().toInteger()});
    }
    return members;
}

// JSON is an indented array of objects, JSON lines one compact object a line.
QByteArray RenderJson(const Listing &listing, bool lines)
{
    const auto members = Members(listing, lines);
    QByteArray out;
    out.reserve((listing.rows.size() + 1) * (members.size() + 1) * JsonBytesPerCell);
    if (!lines)
        out += "[\n";
    for (qsizetype r = 0; r < listing.rows.size(); ++r) {
        const QVariantList &row = listing.rows[r];
        out += lines ? "{" : "    {\n";
        for (qsizetype m = 0; m < members.size(); ++m) {
            out += members[m].first;
            const qsizetype i = members[m].second;
            AppendJsonValue(out, i < row.size() ? row[i] : QVariant(), 2, lines);
            if (m + 1 < members.size())
                out += lines ? "," : ",\n";
            else if (!lines)
                out += '\n';
        }
        out += lines ? "}\n" : r + 1 < listing.rows.size() ? "    },\n" : "    }\n";
    }
    if (!lines)
        out += "]\n";
    return out;
}

} // namespace

QByteArray RenderUtf8(const Listing &listing, Format format)
{
    switch (format) {
    case Format::Csv:
        return RenderCsv(listing);
    case Format::Json:
        return RenderJson(listing, false);
    case Format::JsonLines:
        return RenderJson(listing, true);
    case Format::Table:
        break;
    }
    return RenderTable(Flat(listing)).toUtf8();
}

QString Render(const Listing &listing, Format format)
{
    if (format == Format::Table)
        return RenderTable(Flat(listing));
    return QString::fromUtf8(RenderUtf8(listing, format));
}

} // namespace nerit
