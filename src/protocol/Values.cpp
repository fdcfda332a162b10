/*
 * Strict readers for IPv4 and MAC texts typed whole, and two checks on address bytes: subnet
 * membership and the prefix length of a mask. A reader refuses the whole text with one message
 * naming it.
 */
#include "Values.h"

#include "Failure.h"
#include "Texts.h"

#include <QStringList>

namespace nerit {

namespace {

const QString NotDottedMessage =
    QStringLiteral("'%1' is not an IPv4 address: four numbers 0 to 255 joined by \".\"");
const QString NotMacMessage = QStringLiteral(
    "'%1' is not a MAC address: six pairs of hexadecimal digits joined by \"-\" or \":\"");

constexpr int MacTextLength = 17;

} // namespace

Ipv4Bytes ParseDotted(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        throw Failure(NotDottedMessage.arg(text));
    Ipv4Bytes bytes{};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts[i];
        // At most three digits keeps the value at or below 999 before the 255 test. Leading zeros
        // pass, so "010" reads as 10.
        if (part.isEmpty() || part.size() > 3)
            throw Failure(NotDottedMessage.arg(text));
        int value = 0;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                throw Failure(NotDottedMessage.arg(text));
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            throw Failure(NotDottedMessage.arg(text));
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

MacBytes ParseMac(const QString &text)
{
    if (text.size() != MacTextLength)
        throw Failure(NotMacMessage.arg(text));
    // The third character fixes the separator, and each later one must match it, so
    // "00-11:22-33-44-55" is refused.
    const QChar separator = text[2];
    if (separator != QLatin1Char('-') && separator != QLatin1Char(':'))
        throw Failure(NotMacMessage.arg(text));
    MacBytes bytes{};
    for (int pair = 0; pair < 6; ++pair) {
        const int at = pair * 3;
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        // The last pair has no separator after it; the pair < 5 test keeps text[17] from being
        // read.
        if (high < 0 || low < 0 || (pair < 5 && text[at + 2] != separator))
            throw Failure(NotMacMessage.arg(text));
        bytes[static_cast<std::size_t>(pair)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

bool InSubnet(const Ipv4Bytes &address, const Ipv4Bytes &host, const Ipv4Bytes &mask)
{
    for (std::size_t i = 0; i < address.size(); ++i) {
        if ((address[i] & mask[i]) != (host[i] & mask[i]))
            return false;
    }
    return true;
}

int PrefixLength(const Ipv4Bytes &mask)
{
    int length = 0;
    bool ended = false;
    for (std::uint8_t byte : mask) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = (byte >> bit) & 1;
            if (one && ended)
                return -1;
            if (one)
                ++length;
            else
                ended = true;
        }
    }
    return length;
}

} // namespace nerit
