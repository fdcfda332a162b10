#pragma once

#include <QByteArray>
#include <QChar>
#include <QStringList>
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

} // namespace nerit
