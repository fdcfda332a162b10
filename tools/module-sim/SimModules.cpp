/*
 * Helpers for the module simulator. Parsers turn command-line text into module records, IPv4 and
 * MAC bytes, numbers and raw bytes, each throwing BadArgument that quotes the text. ParseSeries
 * builds on ParseModule, which uses ParseIpv4, ParseMac and ParseNumber. Other helpers check and
 * build discovery datagrams, and ApplyCommand changes a module list as each module would react to
 * a configuration command.
 */
#include "SimModules.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nerit::sim {

namespace {

// Gives 0-15 for one hex digit in either case, or -1 for anything else.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

MacBytes ParseMac(const std::string &text)
{
    const std::string bad = "not a MAC address (six hex pairs joined by - or :): '" + text + "'";
    MacBytes mac{};
    // Six pairs and five separators make exactly 17 characters, and this check keeps every index
    // below inside the text.
    if (text.size() != 17)
        throw BadArgument(bad);
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const std::size_t at = i * 3;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            throw BadArgument(bad);
        // Only the characters between pairs are checked, and '-' and ':' may be mixed, as in
        // 00-11:22-33:44-55.
        if (i + 1 < mac.size() && text[at + 2] != '-' && text[at + 2] != ':')
            throw BadArgument(bad);
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

// Empty parts are kept: "a//b" gives three parts, a trailing separator gives a trailing empty
// part, and text without the separator gives one part.
std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

long ParseNumber(const std::string &text, long low, long high, const std::string &what)
{
    const std::string bad = what + " must be a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ": '" + text + "'";
    // Requiring a leading digit refuses the sign and leading blanks that strtol would accept, such
    // as "-1" or " 5".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        throw BadArgument(bad);
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Trailing characters, as in "12x", leave end short of the terminator and are refused, and an
    // ERANGE from strtol shows in errno.
    if (errno != 0 || *end != '\0' || value < low || value > high)
        throw BadArgument(bad);
    return value;
}

Ipv4Bytes ParseIpv4(const std::string &text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        throw BadArgument("not a dotted IPv4 address: '" + text + "'");
    Ipv4Bytes bytes{};
    std::memcpy(bytes.data(), &address.s_addr, bytes.size());
    return bytes;
}

DiscoveryReply ParseModule(const std::string &text)
{
    const std::vector<std::string> parts = Split(text, '/');
    if (parts.size() != 4)
        throw BadArgument("a module is IP/MASK/MAC/ID: '" + text + "'");
    DiscoveryReply module;
    module.IpAddress = ParseIpv4(parts[0]);
    module.IpMask = ParseIpv4(parts[1]);
    module.MacAddress = ParseMac(parts[2]);
    module.DeviceId = static_cast<std::uint16_t>(ParseNumber(parts[3], 0, 65535, "device ID"));
    return module;
}

std::vector<DiscoveryReply> ParseSeries(const std::string &text)
{
    const std::size_t at = text.find('@');
    if (at == std::string::npos)
        throw BadArgument("a series is N@IP/MASK/MAC/ID: '" + text + "'");
    const long count = ParseNumber(text.substr(0, at), 1, 1000000, "the count of a series");
    const DiscoveryReply first = ParseModule(text.substr(at + 1));
    std::uint32_t ip = 0;
    for (std::uint8_t byte : first.IpAddress)
        ip = ip << 8 | byte;
    std::uint64_t mac = 0;
    for (std::uint8_t byte : first.MacAddress)
        mac = mac << 8 | byte;
    std::vector<DiscoveryReply> modules;
    for (long k = 0; k < count; ++k) {
        DiscoveryReply module = first;
        // The IP wraps modulo 2^32, only the low 48 bits of the MAC are written back, and the ID
        // wraps modulo 65536 in its cast.
        const std::uint32_t kIp = ip + static_cast<std::uint32_t>(k);
        const std::uint64_t kMac = mac + static_cast<std::uint64_t>(k);
        for (int i = 0; i < 4; ++i)
            module.IpAddress[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(kIp >> (8 * (3 - i)));
        for (int i = 0; i < 6; ++i)
            module.MacAddress[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(kMac >> (8 * (5 - i)));
        module.DeviceId = static_cast<std::uint16_t>(first.DeviceId + k);
        modules.push_back(module);
    }
    return modules;
}

QByteArray ParseHex(const std::string &text)
{
    if (text.size() % 2 != 0)
        throw BadArgument("hex bytes need an even number of digits: '" + text + "'");
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text.size() / 2));
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            throw BadArgument("not hex bytes: '" + text + "'");
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

bool IsDiscoveryRequest(QByteArrayView datagram)
{
    return datagram.size() == DiscoveryRequestSize &&
           static_cast<std::uint8_t>(datagram[0]) == Prefix[0] &&
           static_cast<std::uint8_t>(datagram[1]) == Prefix[1] &&
           static_cast<std::uint8_t>(datagram[2]) == Prefix[2] &&
           static_cast<std::uint8_t>(datagram[3]) == OpDiscover;
}

QByteArray ReplyDatagram(const DiscoveryReply &module)
{
    // The program ignores bytes 0-3; modules echo the request's header there.
    QByteArray datagram = EncodeDiscoveryReply(module);
    // The first four bytes of a freshly encoded request replace those of the reply; the
    // replacement has the same length, so the reply keeps its size.
    const QByteArray header = EncodeDiscoveryRequest().first(4);
    datagram.replace(0, header.size(), header);
    return datagram;
}

DiscoveryReply BurstModule(unsigned k)
{
    DiscoveryReply module;
    module.IpAddress = {203, 0, 113, static_cast<std::uint8_t>(k % 254 + 1)};
    module.IpMask = {255, 255, 255, 0};
    module.MacAddress = {0x02,
                         0,
                         0,
                         0,
                         static_cast<std::uint8_t>((k >> 8) & 0xFF),
                         static_cast<std::uint8_t>(k & 0xFF)};
    module.DeviceId = static_cast<std::uint16_t>(k & 0xFFFF);
    return module;
}

QByteArray CountingBytes(int length)
{
    QByteArray bytes(length, '\0');
    // The pattern restarts every 256 bytes: length 300 gives 0..255, then 0..43.
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i & 0xFF);
    return bytes;
}

int ApplyCommand(std::vector<DiscoveryReply> &modules, const ConfigCommand &command)
{
    const AddressFields &fields = command.fields;
    int changed = 0;
    // Every module is visited, not just the first match, so modules sharing the addressed MAC all
    // change and each adds to the count; a discovery op changes none.
    for (DiscoveryReply &module : modules) {
        switch (command.op) {
        case OpChangeMac:
            if (module.IpAddress == fields.IpAddress && module.IpMask == fields.IpMask) {
                module.MacAddress = fields.MacAddress;
                ++changed;
            }
            break;
        case OpChangeIp:
            if (module.MacAddress == fields.MacAddress) {
                module.IpAddress = fields.IpAddress;
                ++changed;
            }
            break;
        case OpChangeMask:
            if (module.MacAddress == fields.MacAddress) {
                module.IpMask = fields.IpMask;
                ++changed;
            }
            break;
        case OpDiscover:
            break;
        }
    }
    return changed;
}

} // namespace nerit::sim
