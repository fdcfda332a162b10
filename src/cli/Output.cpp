/*
 * Turns a Listing (columns with a key, a heading and a JSON-only flag, plus rows of values) into
 * text, and reads a --format value back into a Format. Render picks the writer. Table and CSV
 * first pass the listing through Flat, which drops the JSON-only columns. JSON and JSON Lines keep
 * every column and key each row's object by column key. Table and CSV share TextOf but differ on
 * empty values and booleans. ReadFormat throws UsageError when the text names none of the formats
 * it was given.
 */
#include "Output.h"

#include "Cli.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>

namespace nerit::cli {

namespace {

// %1 is the list of choices and %2 the text given, such as "--format is table or csv, not 'xml'".
const QString BadFormat = QStringLiteral("--format is %1, not '%2'");
const QString Nothing = QStringLiteral("-");
const QString ListSeparator = QStringLiteral(",");
const QString ColumnGap = QStringLiteral("  ");

// String lists are joined with a bare comma, so ["a","b"] gives "a,b". Booleans read yes or no.
// Anything else goes through QVariant::toString.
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
    // The kept indexes cut every row the same way. With columns a, b (JSON-only) and c, kept is
    // {0, 2}. row.value(i) gives a null value for a row shorter than the columns.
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
    // Headings go in as the first line so the column widths also cover them.
    QList<QStringList> lines;
    QStringList headings;
    for (const Column &column : listing.columns)
        headings << column.heading;
    lines << headings;
    for (const QVariantList &row : listing.rows) {
        QStringList cells;
        // A null value and an empty string list both show as "-", so an empty cell stays visible
        // in the column.
        for (const QVariant &value : row)
            cells << (value.isNull() || (value.typeId() == QMetaType::QStringList &&
                                         value.toStringList().isEmpty())
                          ? Nothing
                          : TextOf(value));
        lines << cells;
    }
    // Each column is as wide as its longest text. A heading "COM" over cells "COM1" and "-" gives
    // 4.
    QList<qsizetype> widths(listing.columns.size(), 0);
    for (const QStringList &line : lines) {
        for (qsizetype i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    QString text;
    for (const QStringList &line : lines) {
        QString out;
        // Every cell but the last is padded to its column's width and followed by the two-blank
        // gap.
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
    // An empty field is never quoted. " a\"b" becomes "\" a\"\"b\"" once its quote is doubled
    // below.
    const bool quote = field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
                       field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r')) ||
                       (!field.isEmpty() && (field.front().isSpace() || field.back().isSpace()));
    if (!quote)
        return field;
    QString escaped = field;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString CsvLine(const QStringList &fields)
{
    QStringList quoted;
    for (const QString &field : fields)
        quoted << CsvField(field);
    // Every line, the header included, ends in a line feed.
    return quoted.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QString RenderCsv(const Listing &listing)
{
    // The CSV header uses column keys, not headings, so it names fields as the JSON does.
    QStringList keys;
    for (const Column &column : listing.columns)
        keys << column.key;
    QString text = CsvLine(keys);
    for (const QVariantList &row : listing.rows) {
        QStringList fields;
        for (const QVariant &value : row) {
            // In CSV, booleans are true or false rather than yes or no. A null value is an empty
            // field rather than the table's "-".
            if (value.typeId() == QMetaType::Bool)
                fields << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else
                fields << (value.isNull() ? QString() : TextOf(value));
        }
        text += CsvLine(fields);
    }
    return text;
}

// Runs over every column of the unflattened listing, so the JSON-only columns appear here.
QJsonObject JsonObject(const Listing &listing, const QVariantList &row)
{
    QJsonObject object;
    for (qsizetype i = 0; i < listing.columns.size(); ++i)
        object.insert(listing.columns[i].key, QJsonValue::fromVariant(row.value(i)));
    return object;
}

QString RenderJson(const Listing &listing)
{
    QJsonArray array;
    for (const QVariantList &row : listing.rows)
        array.append(JsonObject(listing, row));
    // An empty listing still gives an array with no elements, where JSON Lines gives no text at
    // all.
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

QString RenderJsonLines(const Listing &listing)
{
    QString text;
    // One compact object per row, each on its own line.
    for (const QVariantList &row : listing.rows)
        text += QString::fromUtf8(
                    QJsonDocument(JsonObject(listing, row)).toJson(QJsonDocument::Compact)) +
                QLatin1Char('\n');
    return text;
}

} // namespace

// Table, and any value outside the enum, falls through to "table".
QString FormatName(Format format)
{
    switch (format) {
    case Format::Csv:
        return QStringLiteral("csv");
    case Format::Json:
        return QStringLiteral("json");
    case Format::JsonLines:
        return QStringLiteral("jsonl");
    case Format::Table:
        break;
    }
    return QStringLiteral("table");
}

// The text must equal a name exactly, case included. The accepted formats are tried in the order
// given.
Format ReadFormat(const QString &text, const QList<Format> &accepted)
{
    QStringList names;
    for (const Format format : accepted) {
        if (text == FormatName(format))
            return format;
        names << FormatName(format);
    }
    // The names are worded as "table, csv or json". A single name stands alone, and no names give
    // an empty list.
    const QString choices = names.size() > 1
                                ? names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                                      QStringLiteral(" or ") + names.last()
                                : names.join(QString());
    throw UsageError(BadFormat.arg(choices, text));
}

// Only CSV and table go through Flat, so JSON output also carries the JSON-only columns.
QString Render(const Listing &listing, Format format)
{
    switch (format) {
    case Format::Csv:
        return RenderCsv(Flat(listing));
    case Format::Json:
        return RenderJson(listing);
    case Format::JsonLines:
        return RenderJsonLines(listing);
    case Format::Table:
        break;
    }
    return RenderTable(Flat(listing));
}

} // namespace nerit::cli
