/*
 * VerifiedEntry writes a journal entry as four parts joined by two spaces: "verified", "line N", a
 * MAC address, and "answers" followed by the values. ReadJournal splits the bytes into finished
 * lines and gives each to ReadVerified. ReadVerified expects an ISO timestamp with milliseconds
 * before the first double space, which VerifiedEntry does not write itself. Any line that does not
 * parse is skipped rather than failing the read.
 */
#include "Journal.h"

#include "Failure.h"
#include "Values.h"

#include <QStringList>
#include <optional>

namespace nerit {

namespace {

const QString Gap = QStringLiteral("  ");
const QString Verified = QStringLiteral("verified");
const QString LinePrefix = QStringLiteral("line ");
const QString AnswersPrefix = QStringLiteral("answers ");

std::optional<CarriedOut> ReadVerified(const QString &text)
{
    // The first double space ends the timestamp.
    const qsizetype gap = text.indexOf(Gap);
    if (gap < 0)
        return std::nullopt;
    // Exactly four parts; a line with more or fewer is not a verified entry.
    const QStringList parts = text.mid(gap + Gap.size()).split(Gap);
    if (parts.size() != 4 || parts[0] != Verified || !parts[1].startsWith(LinePrefix) ||
        !parts[3].startsWith(AnswersPrefix))
        return std::nullopt;
    CarriedOut entry;
    entry.when = QDateTime::fromString(text.left(gap), Qt::ISODateWithMs);
    bool number = false;
    entry.line = parts[1].mid(LinePrefix.size()).toInt(&number);
    // The answer must split on single spaces into three parts, read as IP address, mask and MAC
    // address.
    const QStringList answers = parts[3].mid(AnswersPrefix.size()).split(QLatin1Char(' '));
    if (!entry.when.isValid() || !number || answers.size() != 3)
        return std::nullopt;
    // The parsers throw Failure on bad text, which here only drops the line.
    try {
        entry.mac = ParseMac(parts[2]);
        entry.values = {ParseDotted(answers[0]), ParseDotted(answers[1]), ParseMac(answers[2])};
    } catch (const Failure &) {
        return std::nullopt;
    }
    return entry;
}

} // namespace

QString VerifiedEntry(int line, const MacBytes &mac, const AddressFields &values)
{
    return QStringList{Verified, LinePrefix + QString::number(line), FormatMac(mac),
                       AnswersPrefix + AnswerText({values.IpAddress, values.IpMask,
                                                   values.MacAddress, 0})}
        .join(Gap);
}

std::vector<CarriedOut> ReadJournal(const QByteArray &bytes)
{
    std::vector<CarriedOut> entries;
    QList<QByteArray> lines = bytes.split('\n');
    // A line is whole only once its end was written: what follows the last one is not.
    lines.removeLast();
    for (const QByteArray &line : lines) {
        // Drops the CR of a CRLF line end.
        const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
        if (const auto entry = ReadVerified(QString::fromUtf8(text)))
            entries.push_back(*entry);
    }
    return entries;
}

} // namespace nerit
