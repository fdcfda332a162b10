/*
 * CsvReader decodes the bytes once and then walks the text with one cursor, `at_`, and a line
 * count, `line_`, which Records, Field and SkipLineEnd all advance. Records reads fields until a
 * line end or the end of the text and stamps each record with the line it started on. Field counts
 * the line breaks inside quoted fields, so the records that follow keep their right line numbers.
 */
#include "Csv.h"

#include "Failure.h"

#include <algorithm>

namespace nerit {

namespace {

const QString LineProblem = QStringLiteral("line %1: %2");

class CsvReader {
public:
    CsvReader(const QByteArray &bytes, QChar separator) : separator_(separator)
    {
        QByteArray content = bytes;
        // Removing the byte order mark before decoding keeps it out of the first field.
        if (content.startsWith("\xEF\xBB\xBF"))
            content.remove(0, 3);
        text_ = QString::fromUtf8(content);
    }

    std::vector<CsvRecord> Records()
    {
        std::vector<CsvRecord> records;
        while (at_ < text_.size()) {
            // The line is taken before reading, so a record spanning lines reports its first.
            CsvRecord record{line_, {}};
            // A record with a quoted field is never blank: a line of only "" gives one empty field
            // and is kept.
            bool quotedAny = false;
            for (;;) {
                bool quoted = false;
                record.fields << Field(quoted);
                quotedAny = quotedAny || quoted;
                // Text without a final line end still closes its last record here.
                if (at_ >= text_.size())
                    break;
                if (text_[at_] == separator_) {
                    ++at_;
                    continue;
                }
                // Field stops only at a separator, a line end or the end of the text, so this is a
                // line end.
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
        // A lone CR not followed by LF is not a line end and stays in the field.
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
            // Kept so that an unclosed quote is reported at the line where it opened.
            const int opened = line_;
            ++at_;
            for (;;) {
                if (at_ >= text_.size())
                    throw Failure(LineProblem.arg(opened).arg(
                        QStringLiteral("a quote opens a field that is never closed")));
                const QChar c = text_[at_++];
                if (c == QLatin1Char('"')) {
                    // A doubled quote gives one: "a""b" reads as a"b.
                    if (at_ < text_.size() && text_[at_] == QLatin1Char('"')) {
                        field += c;
                        ++at_;
                        continue;
                    }
                    break;
                }
                // A CRLF inside quotes keeps its CR in the field; only the LF advances the line.
                if (c == QLatin1Char('\n'))
                    ++line_;
                field += c;
            }
            // After the closing quote only a separator, a line end or the end may follow: "ab"c
            // throws.
            if (at_ < text_.size() && text_[at_] != separator_ && !AtLineEnd())
                throw Failure(LineProblem.arg(line_).arg(
                    QStringLiteral("text follows the closing quote of a field")));
            return field;
        }
        // Unquoted fields are not trimmed, and quotes inside them are kept as they are.
        while (at_ < text_.size() && text_[at_] != separator_ && !AtLineEnd())
            field += text_[at_++];
        return field;
    }

    QChar separator_;
    QString text_;
    qsizetype at_ = 0;
    int line_ = 1;
};

} // namespace

std::vector<CsvRecord> ReadCsv(const QByteArray &bytes, QChar separator)
{
    return CsvReader(bytes, separator).Records();
}

} // namespace nerit
