/*
 * Maps output formats to the names --format uses and back, rejecting any name outside what a
 * command accepts.
 */
#include "FormatOption.h"

#include "Cli.h"

#include <QStringList>

namespace nerit::cli {

namespace {

const QString BadFormat = QStringLiteral("--format is %1, not '%2'");

} // namespace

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

Format ReadFormat(const QString &text, const QList<Format> &accepted)
{
    QStringList names;
    for (const Format format : accepted) {
        // Exact, case-sensitive match against each accepted name in order.
        if (text == FormatName(format))
            return format;
        names << FormatName(format);
    }
    // Accepted {Table, JsonLines} with "csv" gives "--format is table or jsonl, not 'csv'"; three
    // names give "table, csv or json".
    const QString choices = names.size() > 1
                                ? names.mid(0, names.size() - 1).join(QStringLiteral(", ")) +
                                      QStringLiteral(" or ") + names.last()
                                : names.join(QString());
    throw UsageError(BadFormat.arg(choices, text));
}

} // namespace nerit::cli
