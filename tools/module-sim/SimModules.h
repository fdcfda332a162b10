#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <stdexcept>
#include <string>
#include <vector>

namespace nerit::sim {

// A command line that cannot be carried out as written; the tool exits with status 2.
class BadArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "IP/MASK/MAC/ID", e.g. 192.0.2.10/255.255.255.0/00-11-22-33-44-55/258; the MAC may use
// "-" or ":", the ID is decimal 0..65535.
[[nodiscard]] DiscoveryReply ParseModule(const std::string &text);
[[nodiscard]] Ipv4Bytes ParseIpv4(const std::string &text);
// "N@IP/MASK/MAC/ID": N modules, the k-th (from 0) with the IP address, the MAC address
// and the ID of the first counted on by k, all with the same mask.
[[nodiscard]] std::vector<DiscoveryReply> ParseSeries(const std::string &text);
// A whole decimal number within [low, high]; `what` names it in the message.
[[nodiscard]] long ParseNumber(const std::string &text, long low, long high,
                               const std::string &what);
[[nodiscard]] QByteArray ParseHex(const std::string &text);

[[nodiscard]] bool IsDiscoveryRequest(QByteArrayView datagram);

// What a module sends back: its fields, behind the request's own four header bytes.
[[nodiscard]] QByteArray ReplyDatagram(const DiscoveryReply &module);

// The k-th extra reply of a burst: 203.0.113.(k % 254 + 1), /24, 02-00-00-00-(k>>8)-(k&255).
[[nodiscard]] DiscoveryReply BurstModule(unsigned k);

// N bytes where byte i is i & 0xFF.
[[nodiscard]] QByteArray CountingBytes(int length);

// Applies a command to every module it addresses, as each module on the wire would:
// a MAC change goes to the modules with the command's IP address and mask, an IP or mask
// change to the modules with the command's MAC address. Gives how many modules changed.
int ApplyCommand(std::vector<DiscoveryReply> &modules, const ConfigCommand &command);

} // namespace nerit::sim
