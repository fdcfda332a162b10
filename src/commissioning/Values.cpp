/*
 * Parses the address values of a plan and judges whether they are sound. Each parser reads its
 * text strictly and throws Failure with a message quoting it. The judging functions return an
 * empty QString for a sound value and a reason otherwise. ChangeProblems gathers those reasons,
 * one per field, for a row's new values. SetupProblems adds clashes with other modules that
 * answered, and the remaining helpers format replies and compare subnets.
 */
#include "Values.h"

#include "Failure.h"
#include "Texts.h"

#include <QStringList>
#include <algorithm>

#include <algorithm>

namespace nerit {

namespace {

const QString NotDottedMessage =
    QStringLiteral("'%1' is not an IPv4 address: four numbers 0 to 255 joined by \".\"");
const QString NotMacMessage = QStringLiteral(
    "'%1' is not a MAC address: six pairs of hexadecimal digits joined by \"-\" or \":\"");
const QString NotMaskMessage =
    QStringLiteral("'%1' is not a subnet mask: four numbers 0 to 255 joined by \".\", or a "
                   "prefix length 0 to 32 such as 24 or /24");

// Six pairs of hexadecimal digits plus five separators: 6 × 2 + 5 = 17.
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
        // At most three digits keeps the value at or below 999, so the sum below cannot overflow
        // before the 255 check.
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
    // Twelve digits in a row, as printed on labels and by some switches.
    if (text.size() == 12) {
        MacBytes bytes{};
        for (int pair = 0; pair < 6; ++pair) {
            // A negative digit value rejects the text, so "00112233445G" throws.
            const int high = HexDigitValue(text[pair * 2]);
            const int low = HexDigitValue(text[pair * 2 + 1]);
            if (high < 0 || low < 0)
                throw Failure(NotMacMessage.arg(text));
            bytes[static_cast<std::size_t>(pair)] = static_cast<std::uint8_t>(high * 16 + low);
        }
        return bytes;
    }
    if (text.size() != MacTextLength)
        throw Failure(NotMacMessage.arg(text));
    // The separator is taken from the third character, and every later gap must match it, so a MAC
    // mixing "-" and ":" throws. Pair 5 has no gap after it, which is why the check below skips
    // it.
    const QChar separator = text[2];
    if (separator != QLatin1Char('-') && separator != QLatin1Char(':'))
        throw Failure(NotMacMessage.arg(text));
    MacBytes bytes{};
    for (int pair = 0; pair < 6; ++pair) {
        const int at = pair * 3;
        const int high = HexDigitValue(text[at]);
        const int low = HexDigitValue(text[at + 1]);
        if (high < 0 || low < 0 || (pair < 5 && text[at + 2] != separator))
            throw Failure(NotMacMessage.arg(text));
        bytes[static_cast<std::size_t>(pair)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// Sets the top `length` bits across the four bytes; ParseMask keeps length within 0 to 32. For
// example, 20 fills bytes 0 and 1 and sets four bits of byte 2 (0xF0), giving 255.255.240.0. A
// length of 0 gives 0.0.0.0.
Ipv4Bytes MaskOfPrefix(int length)
{
    Ipv4Bytes mask{};
    for (int bit = 0; bit < length; ++bit)
        mask[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    return mask;
}

Ipv4Bytes ParseMask(const QString &text)
{
    // Text with a dot is read as a dotted mask, and a parse error is reworded as a mask error.
    // Whether its ones are contiguous is left to MaskProblem.
    if (text.contains(QLatin1Char('.'))) {
        try {
            return ParseDotted(text);
        } catch (const Failure &) {
            throw Failure(NotMaskMessage.arg(text));
        }
    }
    // "24" and "/24" both give 255.255.255.0. "/" alone, "033" and "33" throw.
    const QString digits = text.startsWith(QLatin1Char('/')) ? text.mid(1) : text;
    if (digits.isEmpty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        throw Failure(NotMaskMessage.arg(text));
    const int length = digits.toInt();
    if (length > 32)
        throw Failure(NotMaskMessage.arg(text));
    return MaskOfPrefix(length);
}

AddressAndMask ParseAddressAndMask(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return {ParseDotted(text), std::nullopt};
    const QString prefix = text.mid(slash + 1);
    // Only a prefix length follows the address: "192.0.2.5/255.255.255.0" is not how it is typed.
    if (prefix.contains(QLatin1Char('.')))
        throw Failure(NotMaskMessage.arg(prefix));
    Ipv4Bytes ip{};
    try {
        ip = ParseDotted(text.left(slash));
    } catch (const Failure &) {
        throw Failure(NotDottedMessage.arg(text));
    }
    return {ip, ParseMask(prefix)};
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

QString MaskProblem(const Ipv4Bytes &mask)
{
    const int prefix = PrefixLength(mask);
    if (prefix < 0)
        return QStringLiteral("its ones are not contiguous");
    if (prefix == 0)
        return QStringLiteral("a mask of no ones puts every address on the segment");
    if (prefix == 32)
        return QStringLiteral("a mask of all ones leaves no other address on the segment");
    return {};
}

QString MacProblem(const MacBytes &mac)
{
    // The broadcast address also has an odd first byte, so it is tested before multicast to give
    // the narrower reason.
    if (mac == MacBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
        return QStringLiteral("it is the broadcast address");
    if ((mac[0] & 1) != 0)
        return QStringLiteral("it is a multicast address (its first byte is odd)");
    if (mac == MacBytes{})
        return QStringLiteral("it is all zeros");
    return {};
}

namespace {

// The network or broadcast address of the subnet `ip` lies in under a sound `mask`.
QString SubnetEdgeProblem(const Ipv4Bytes &ip, const Ipv4Bytes &mask)
{
    // With an unsound mask there is no subnet to speak of, and MaskProblem reports the mask
    // itself. This also lets an all-zero mask mean "no mask" here.
    if (!MaskProblem(mask).isEmpty())
        return {};
    Ipv4Bytes network{};
    Ipv4Bytes broadcast{};
    for (std::size_t i = 0; i < ip.size(); ++i) {
        network[i] = ip[i] & mask[i];
        broadcast[i] = static_cast<std::uint8_t>(ip[i] | ~mask[i]);
    }
    const QString subnet =
        FormatDotted(network) + QLatin1Char('/') + QString::number(PrefixLength(mask));
    if (ip == network)
        return QStringLiteral("the network address of its subnet %1").arg(subnet);
    if (ip == broadcast)
        return QStringLiteral("the broadcast address of its subnet %1").arg(subnet);
    return {};
}

} // namespace

QString IpProblem(const Ipv4Bytes &ip, const Ipv4Bytes &mask)
{
    if (ip == Ipv4Bytes{})
        return QStringLiteral("it is the unspecified address");
    if (ip == Ipv4Bytes{255, 255, 255, 255})
        return QStringLiteral("it is the limited broadcast address");
    if (ip[0] == 127)
        return QStringLiteral("it is a loopback address (127.0.0.0/8)");
    if (ip[0] >= 224 && ip[0] <= 239)
        return QStringLiteral("it is a multicast address (224.0.0.0/4)");
    if (ip[0] >= 240)
        return QStringLiteral("it is a reserved address (240.0.0.0/4)");
    const QString edge = SubnetEdgeProblem(ip, mask);
    return edge.isEmpty() ? QString() : QStringLiteral("it is ") + edge;
}

std::vector<ValueProblem> ChangeProblems(const std::optional<Ipv4Bytes> &ip,
                                         const std::optional<Ipv4Bytes> &mask,
                                         const std::optional<MacBytes> &mac,
                                         const std::optional<AddressFields> &current)
{
    std::vector<ValueProblem> problems;
    // The mask the module ends with: the row's new mask, else the module's current mask, else
    // none.
    const std::optional<Ipv4Bytes> endMask =
        mask ? mask : current ? std::optional(current->IpMask) : std::nullopt;
    if (ip) {
        // Without a known mask the address is judged on its own.
        const QString reason = IpProblem(*ip, endMask.value_or(Ipv4Bytes{}));
        if (!reason.isEmpty())
            problems.push_back({Field::Ip, FormatDotted(*ip), reason});
    }
    if (mask) {
        QString reason = MaskProblem(*mask);
        // The address the module keeps, under its new mask.
        if (reason.isEmpty() && !ip && current) {
            const QString edge = SubnetEdgeProblem(current->IpAddress, *mask);
            if (!edge.isEmpty())
                reason = QStringLiteral("it makes the module's address %1 %2")
                             .arg(FormatDotted(current->IpAddress), edge);
        }
        if (!reason.isEmpty())
            problems.push_back({Field::Mask, FormatDotted(*mask), reason});
    }
    if (mac) {
        const QString reason = MacProblem(*mac);
        if (!reason.isEmpty())
            problems.push_back({Field::Mac, FormatMac(*mac), reason});
    }
    return problems;
}

AddressFields FieldsOf(const DiscoveryReply &reply)
{
    return {reply.IpAddress, reply.IpMask, reply.MacAddress};
}

QString AnswerText(const DiscoveryReply &reply)
{
    return FormatDotted(reply.IpAddress) + QLatin1Char(' ') + FormatDotted(reply.IpMask) +
           QLatin1Char(' ') + FormatMac(reply.MacAddress);
}

QString SubnetText(const Ipv4Bytes &address, const Ipv4Bytes &mask)
{
    const int prefix = PrefixLength(mask);
    return FormatDotted(address) + QLatin1Char('/') +
           (prefix < 0 ? FormatDotted(mask) : QString::number(prefix));
}

// Only the IP address and mask are compared, never the MACs: another module answering with the
// same pair as `module` would take a MAC change sent there.
bool ReachedByMacChange(const AddressFields &other, const AddressFields &module)
{
    return other.IpAddress == module.IpAddress && other.IpMask == module.IpMask;
}

std::vector<ValueProblem> SetupProblems(const std::optional<Ipv4Bytes> &ip,
                                        const std::optional<Ipv4Bytes> &mask,
                                        const std::optional<MacBytes> &mac,
                                        const AddressFields &current,
                                        const std::vector<DiscoveryReply> &listed)
{
    std::vector<ValueProblem> problems = ChangeProblems(ip, mask, mac, current);
    // Drops a problem equal to one already gathered. For example, one other module listed twice in
    // `listed` yields its clash once.
    const auto add = [&](ValueProblem problem) {
        if (std::find(problems.begin(), problems.end(), problem) == problems.end())
            problems.push_back(std::move(problem));
    };
    const QString usedBy = QStringLiteral("module %1 answers with it already");
    for (const DiscoveryReply &other : listed) {
        // The module's own answer is recognised by MAC and never counts as a clash.
        if (other.MacAddress == current.MacAddress)
            continue;
        const QString otherMac = FormatMac(other.MacAddress);
        if (ip && other.IpAddress == *ip)
            add({Field::Ip, FormatDotted(*ip), usedBy.arg(otherMac)});
        // This applies only when the MAC actually changes; giving the module its current MAC
        // reaches nobody new.
        if (mac && *mac != current.MacAddress && ReachedByMacChange(FieldsOf(other), current))
            add({Field::Mac, FormatMac(*mac),
                 QStringLiteral("module %1 answers with the same IP address and mask, %2 %3, "
                                "and would take the MAC change too")
                     .arg(otherMac, FormatDotted(other.IpAddress), FormatDotted(other.IpMask))});
        if (mac && other.MacAddress == *mac)
            add({Field::Mac, FormatMac(*mac), usedBy.arg(otherMac)});
    }
    return problems;
}

} // namespace nerit
