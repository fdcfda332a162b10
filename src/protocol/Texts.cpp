/*
 * Reads the address and MAC edits and typed decimal numbers, and builds the address edit texts. An
 * address edit is twelve fixed places, three per group. GroupText cuts one group out and trims it,
 * which the group readers, the range check and PageAddress all build on. Every text that does not
 * read is reported by Failure, mostly with the shared NotAnIntegerMessage wording.
 */
#include "Texts.h"

#include "Failure.h"

#include <QStringList>

#include <limits>

namespace nerit {

namespace {

bool IsBlank(QChar c)
{
    // Only the space counts as a blank. A tab or other white space fails the digit checks that
    // follow.
    return c == QLatin1Char(' ');
}

} // namespace

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

QString NotAnIntegerMessage(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

int StrToInt(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    // A text of only blanks and at most a sign, the empty text included, has no digits and is
    // refused.
    if (i == text.size())
        throw Failure(NotAnIntegerMessage(text));
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            throw Failure(NotAnIntegerMessage(text));
        value = value * 10 + (u - u'0');
        // Checked at each digit, so the running value never passes 2^31 = 2147483648. That bound
        // still fits qint64 and is needed whole for "-2147483648".
        if (value > qint64(1) << 31)
            throw Failure(NotAnIntegerMessage(text));
    }
    value = negative ? -value : value;
    // Only the positive 2147483648 is left to refuse here: "-2147483648" becomes INT_MIN and
    // passes, while "+2147483648" throws.
    if (value > std::numeric_limits<int>::max())
        throw Failure(NotAnIntegerMessage(text));
    return static_cast<int>(value);
}

QString WithFullStop(const QString &message)
{
    // Compares by code unit: "done" becomes "done.", while a text ending in "." or in a lower mark
    // such as ")" or "!" is left as it is.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString GroupText(const QString &addressText, int group)
{
    // Group 2 of "192168  1  5" is places 6 to 8, "  1", trimmed to "1". A start past the end of
    // the text gives an empty part.
    QString part = addressText.mid(group * GroupPlaces, GroupPlaces);
    qsizetype first = 0;
    qsizetype last = part.size();
    while (first < last && IsBlank(part[first]))
        ++first;
    while (last > first && IsBlank(part[last - 1]))
        --last;
    return part.mid(first, last - first);
}

namespace {

// The group's value, or -1 when it is not one or more decimal digits.
int GroupValue(const QString &digits)
{
    if (digits.isEmpty())
        return -1;
    int value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

Failure AboveByte(const QString &digits, const QString &what)
{
    return Failure(
        QStringLiteral("'%1' in the %2 is above 255; each group holds 0 to 255").arg(digits, what));
}

} // namespace

std::uint8_t ReadGroup(const QString &addressText, int group, const QString &what)
{
    const QString digits = GroupText(addressText, group);
    const int value = GroupValue(digits);
    if (value < 0)
        throw Failure(NotAnIntegerMessage(digits));
    if (value > 255)
        throw AboveByte(digits, what);
    return static_cast<std::uint8_t>(value);
}

void RequireGroupsInRange(const QString &addressText, const QString &what)
{
    for (int g = 0; g < 4; ++g) {
        const QString digits = GroupText(addressText, g);
        // A group that does not read gives -1 and passes this test. Three places keep a value at
        // most 999.
        if (GroupValue(digits) > 255)
            throw AboveByte(digits, what);
    }
}

Ipv4Bytes ReadAddressText(const QString &addressText, const QString &what)
{
    Ipv4Bytes bytes{};
    for (int g = 0; g < 4; ++g)
        bytes[static_cast<std::size_t>(g)] = ReadGroup(addressText, g, what);
    return bytes;
}

std::uint8_t ReadPair(const QString &macText, int pair)
{
    // Read as "0x" and the two characters, so blanks and stray characters are errors
    // and the message shows exactly what was read.
    const QString read = QStringLiteral("0x") + macText.mid(pair * 3, 2);
    int value = 0;
    // A pair starting past the end of the text leaves "0x" alone and is refused. A single
    // character reads as one digit, "A" giving 10.
    if (read.size() == 2)
        throw Failure(NotAnIntegerMessage(read));
    for (qsizetype i = 2; i < read.size(); ++i) {
        const int digit = HexDigitValue(read[i]);
        if (digit < 0)
            throw Failure(NotAnIntegerMessage(read));
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

MacBytes ReadMacText(const QString &macText)
{
    MacBytes bytes{};
    for (int p = 0; p < 6; ++p)
        bytes[static_cast<std::size_t>(p)] = ReadPair(macText, p);
    return bytes;
}

QString PadRight(const QString &text, int width)
{
    if (text.size() >= width)
        return text;
    return text + QString(width - text.size(), QLatin1Char(' '));
}

QString AddressTextOfCell(const QString &cell)
{
    const QStringList parts = cell.split(QLatin1Char('.'));
    QString text;
    for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
        text += PadRight(parts[i], GroupPlaces);
    return text;
}

QString PageAddress(const QString &addressText)
{
    QStringList groups;
    for (int g = 0; g < 4; ++g)
        groups << GroupText(addressText, g);
    return groups.join(QLatin1Char('.'));
}

} // namespace nerit
