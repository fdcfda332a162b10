#include "FormatOption.h"

#include "Cli.h"

namespace nerit::cli {

namespace {

const QString BadFormat = QStringLiteral("--format is table, csv, json or jsonl, not '%1'");

} // namespace

Format ReadFormat(const QString &text)
{
    if (text == QLatin1String("table"))
        return Format::Table;
    if (text == QLatin1String("csv"))
        return Format::Csv;
    if (text == QLatin1String("json"))
        return Format::Json;
    if (text == QLatin1String("jsonl"))
        return Format::JsonLines;
    throw UsageError(BadFormat.arg(text));
}

} // namespace nerit::cli
