/*
 * Builds and reads the module datagrams: a 20-byte discovery request and reply, and a 22-byte
 * configuration command whose address fields sit at bytes 4, 8 and 12. Requests and commands start
 * with Prefix, with the opcode in byte 3; replies are recognised by their length alone. The Format
 * functions turn decoded fields into the list's texts, ReplyRowTexts chains decoding and
 * formatting for one received datagram, and SendSetupCommands runs one Setup over a
 * CommandChannel.
 */
#include "Protocol.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace nerit {

namespace {

// Copies N bytes starting at offset; every caller first checks the datagram's exact size, so the
// bytes lie inside it.
template <std::size_t N>
std::array<std::uint8_t, N> Take(QByteArrayView bytes, qsizetype offset)
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = static_cast<std::uint8_t>(bytes[offset + static_cast<qsizetype>(i)]);
    return out;
}

template <std::size_t N>
void Put(QByteArray &bytes, qsizetype offset, const std::array<std::uint8_t, N> &field)
{
    for (std::size_t i = 0; i < N; ++i)
        bytes[offset + static_cast<qsizetype>(i)] = static_cast<char>(field[i]);
}

// Bytes 0 to 2 hold Prefix and byte 3 the opcode; the rest of the buffer is left as the caller
// made it.
void PutHeader(QByteArray &bytes, OpCode op)
{
    Put(bytes, 0, Prefix);
    bytes[3] = static_cast<char>(op);
}

} // namespace

QByteArray EncodeDiscoveryRequest()
{
    // Every byte after the header stays zero.
    QByteArray bytes(DiscoveryRequestSize, '\0');
    PutHeader(bytes, OpDiscover);
    return bytes;
}

std::optional<DiscoveryReply> DecodeDiscoveryReply(QByteArrayView datagram)
{
    // Only the length marks a reply: the modules' first four bytes vary and are not read.
    if (datagram.size() != DiscoveryReplySize)
        return std::nullopt;
    DiscoveryReply reply;
    reply.IpAddress = Take<4>(datagram, 4);
    reply.IpMask = Take<4>(datagram, 8);
    reply.MacAddress = Take<6>(datagram, 12);
    // The device ID is big-endian: bytes 0x01, 0x02 give 258.
    reply.DeviceId = static_cast<std::uint16_t>(static_cast<std::uint8_t>(datagram[18]) * 256 +
                                                static_cast<std::uint8_t>(datagram[19]));
    return reply;
}

QByteArray EncodeDiscoveryReply(const DiscoveryReply &reply)
{
    // Bytes 0 to 3 stay zero and DecodeDiscoveryReply never reads them, so decoding this output
    // gives back the same reply.
    QByteArray bytes(DiscoveryReplySize, '\0');
    Put(bytes, 4, reply.IpAddress);
    Put(bytes, 8, reply.IpMask);
    Put(bytes, 12, reply.MacAddress);
    bytes[18] = static_cast<char>(reply.DeviceId >> 8);
    bytes[19] = static_cast<char>(reply.DeviceId & 0xFF);
    return bytes;
}

QByteArray EncodeConfigCommand(OpCode op, const Ipv4Bytes &ip, const Ipv4Bytes &mask,
                               const MacBytes &mac)
{
    QByteArray bytes(ConfigCommandSize, '\0');
    PutHeader(bytes, op);
    Put(bytes, 4, ip);
    Put(bytes, 8, mask);
    Put(bytes, 12, mac);
    return bytes;
}

std::optional<ConfigCommand> DecodeConfigCommand(QByteArrayView datagram)
{
    if (datagram.size() != ConfigCommandSize)
        return std::nullopt;
    if (!std::equal(Prefix.begin(), Prefix.end(), datagram.begin(),
                    [](std::uint8_t p, char c) { return p == static_cast<std::uint8_t>(c); }))
        return std::nullopt;
    const auto op = static_cast<std::uint8_t>(datagram[3]);
    // A discovery opcode in a 22-byte datagram is not a command.
    if (op != OpChangeIp && op != OpChangeMask && op != OpChangeMac)
        return std::nullopt;
    ConfigCommand command;
    command.op = static_cast<OpCode>(op);
    // Bytes 18 to 21 stay zero when encoded and are not read here.
    command.fields.IpAddress = Take<4>(datagram, 4);
    command.fields.IpMask = Take<4>(datagram, 8);
    command.fields.MacAddress = Take<6>(datagram, 12);
    return command;
}

QString FormatDotted(const Ipv4Bytes &b)
{
    // Built by hand in one buffer: the list formats every reply of a burst, and an export
    // every row again.
    char text[15];
    char *end = text;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0)
            *end++ = '.';
        end = std::to_chars(end, std::end(text), unsigned(b[i])).ptr;
    }
    return QString::fromLatin1(text, end - text);
}

QString FormatMac(const MacBytes &b)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(17);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('-');
        // High nibble first, in upper case: 0x0A gives "0A".
        text += QLatin1Char(Digits[b[i] >> 4]);
        text += QLatin1Char(Digits[b[i] & 0x0F]);
    }
    return text;
}

QString FormatDeviceId(std::uint16_t id)
{
    return QString::number(id);
}

std::optional<std::array<QString, 4>> ReplyRowTexts(QByteArrayView datagram)
{
    // A datagram longer than 1024 bytes is cut to 1024, which is not the reply size, so only a
    // 20-byte datagram gives a row.
    const auto reply = DecodeDiscoveryReply(datagram.first(std::min<qsizetype>(
        datagram.size(), ReadHandlerBufferSize)));
    if (!reply)
        return std::nullopt;
    return std::array<QString, 4>{FormatDotted(reply->IpAddress), FormatDotted(reply->IpMask),
                                  FormatMac(reply->MacAddress), FormatDeviceId(reply->DeviceId)};
}

void SendSetupCommands(const AddressFields &shown, CommandChannel &channel,
                       const SetupTurns &turns)
{
    // One record carries forward: if the MAC turn returns a new MAC, the IP command sent after it
    // carries that MAC too.
    AddressFields record = shown;
    auto send = [&](OpCode op) {
        channel.Broadcast(
            EncodeConfigCommand(op, record.IpAddress, record.IpMask, record.MacAddress));
    };
    // The channel is open before the first turn runs; a turn that throws leaves at once, and the
    // commands already broadcast stay sent.
    channel.Open();
    if (auto mac = turns.mac()) {
        record.MacAddress = *mac;
        send(OpChangeMac);
    }
    if (auto ip = turns.ip()) {
        record.IpAddress = *ip;
        send(OpChangeIp);
    }
    if (auto mask = turns.mask()) {
        record.IpMask = *mask;
        send(OpChangeMask);
    }
    channel.Close();
}

} // namespace nerit
