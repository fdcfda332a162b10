#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace nerit {

inline constexpr std::uint16_t DevicePort = 36;
inline constexpr std::uint16_t ListenPort = 4000;
// Largest datagram the receiver hands on; anything longer is dropped unread.
inline constexpr int ReceiveBufferSize = 8192;

inline constexpr int DiscoveryRequestSize = 20;
inline constexpr int DiscoveryReplySize = 20;
inline constexpr int ConfigCommandSize = 22;

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using MacBytes = std::array<std::uint8_t, 6>;

enum OpCode : std::uint8_t {
    OpDiscover = 0x39,
    OpChangeIp = 0x3A,
    OpChangeMask = 0x3B,
    OpChangeMac = 0x3C,
};

inline constexpr std::array<std::uint8_t, 3> Prefix{0x43, 0x21, 0x30};

struct DiscoveryReply {
    Ipv4Bytes IpAddress{};
    Ipv4Bytes IpMask{};
    MacBytes MacAddress{};
    std::uint16_t DeviceId = 0;
    friend bool operator==(const DiscoveryReply &, const DiscoveryReply &) = default;
};

// The three address fields that every ConfigCommand carries.
struct AddressFields {
    Ipv4Bytes IpAddress{};
    Ipv4Bytes IpMask{};
    MacBytes MacAddress{};
    friend bool operator==(const AddressFields &, const AddressFields &) = default;
};

[[nodiscard]] QByteArray EncodeDiscoveryRequest();
[[nodiscard]] std::optional<DiscoveryReply> DecodeDiscoveryReply(QByteArrayView datagram);
[[nodiscard]] QByteArray EncodeConfigCommand(OpCode op, const Ipv4Bytes &ip, const Ipv4Bytes &mask,
                                             const MacBytes &mac);
// The inverse of EncodeConfigCommand, for peers that receive commands (the module simulator).
struct ConfigCommand {
    OpCode op = OpChangeIp;
    AddressFields fields;
};
[[nodiscard]] std::optional<ConfigCommand> DecodeConfigCommand(QByteArrayView datagram);
[[nodiscard]] QByteArray EncodeDiscoveryReply(const DiscoveryReply &reply);

// The texts of the list: "%d.%d.%d.%d", "%02X-%02X-...", "%d".
[[nodiscard]] QString FormatDotted(const Ipv4Bytes &bytes);
[[nodiscard]] QString FormatMac(const MacBytes &bytes);
[[nodiscard]] QString FormatDeviceId(std::uint16_t id);

// The list's read handler looks at no more than this much of a datagram.
inline constexpr int ReadHandlerBufferSize = 1024;

// The IP address, mask, MAC address and device ID texts that a received datagram puts in
// its row of the list; nothing for a datagram whose first 1024 bytes are not a reply.
[[nodiscard]] std::optional<std::array<QString, 4>> ReplyRowTexts(QByteArrayView datagram);

// Where the datagrams of one Setup go; a UDP socket in the program, a recorder in tests.
class CommandChannel {
public:
    virtual ~CommandChannel() = default;
    virtual void Open() = 0;
    virtual void Broadcast(const QByteArray &datagram) = 0;
    virtual void Close() = 0;
};

// Each turn says whether its field changed by returning the new value, or nothing.
// A turn may throw; the sequence then stops with what was sent staying sent.
struct SetupTurns {
    std::function<std::optional<MacBytes>()> mac;
    std::function<std::optional<Ipv4Bytes>()> ip;
    std::function<std::optional<Ipv4Bytes>()> mask;
};

// Sends the commands of one Setup in the order MAC, IP, mask from one shared record,
// so a later command carries the values that earlier ones set.
void SendSetupCommands(const AddressFields &shown, CommandChannel &channel,
                       const SetupTurns &turns);

} // namespace nerit
