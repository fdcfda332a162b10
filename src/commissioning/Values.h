#pragma once

#include "Protocol.h"

#include <QString>
#include <optional>
#include <vector>

namespace nerit {

// Strict readers for values typed on a command line, where nothing is filled in by places:
// "192.0.2.5" (four numbers 0 to 255 joined by ".") and "00-11-22-33-44-55" (six
// hexadecimal pairs joined by "-", or all by ":"). Both throw Failure naming the text.
[[nodiscard]] Ipv4Bytes ParseDotted(const QString &text);
// A MAC address may also be twelve hexadecimal digits without separators.
[[nodiscard]] MacBytes ParseMac(const QString &text);

// A subnet mask as administrators type it: dotted ("255.255.255.0") or as a prefix length
// ("24" or "/24"). Throws Failure naming the text.
[[nodiscard]] Ipv4Bytes ParseMask(const QString &text);
[[nodiscard]] Ipv4Bytes MaskOfPrefix(int length);

// An address with an optional prefix length, "192.0.2.51" or "192.0.2.51/24".
struct AddressAndMask {
    Ipv4Bytes ip{};
    std::optional<Ipv4Bytes> mask;
};
[[nodiscard]] AddressAndMask ParseAddressAndMask(const QString &text);

// Whether address lies in the subnet of `host` under `mask`.
[[nodiscard]] bool InSubnet(const Ipv4Bytes &address, const Ipv4Bytes &host,
                            const Ipv4Bytes &mask);

// The number of leading one bits of a mask, or -1 when its ones are not contiguous.
[[nodiscard]] int PrefixLength(const Ipv4Bytes &mask);

// Why a value would leave a module unreachable or unnameable once it took it: the reason
// as the user reads it after the value ("it is ..."), empty when the value is safe.
[[nodiscard]] QString MaskProblem(const Ipv4Bytes &mask);
[[nodiscard]] QString MacProblem(const MacBytes &mac);
// `mask` is the mask the module will have; its subnet's network and broadcast addresses are
// refused only when the mask itself is sound.
[[nodiscard]] QString IpProblem(const Ipv4Bytes &ip, const Ipv4Bytes &mask);

// One unsafe value of a change: which field, the value as text and why.
enum class Field { Ip, Mask, Mac };
struct ValueProblem {
    Field field = Field::Ip;
    QString value;
    QString reason;
    friend bool operator==(const ValueProblem &, const ValueProblem &) = default;
};
// The unsafe values among those a change sets, in the order IP, mask, MAC. `current` is
// what the module answers with now, when known. The address it ends with is judged under
// the mask it ends with, whichever of the two changes: a new mask alone can make the
// address it keeps the network or broadcast address of its new subnet.
[[nodiscard]] std::vector<ValueProblem>
ChangeProblems(const std::optional<Ipv4Bytes> &ip, const std::optional<Ipv4Bytes> &mask,
               const std::optional<MacBytes> &mac, const std::optional<AddressFields> &current);

// What a reply says of the three fields a change sets.
[[nodiscard]] AddressFields FieldsOf(const DiscoveryReply &reply);
// "192.0.2.10 255.255.255.0 00-11-22-33-44-55": how a module answers, in one line.
[[nodiscard]] QString AnswerText(const DiscoveryReply &reply);
// "192.0.2.1/24", or the whole mask where its ones are not contiguous.
[[nodiscard]] QString SubnetText(const Ipv4Bytes &address, const Ipv4Bytes &mask);

// A MAC change is addressed to the module's IP address and mask, not to its MAC address:
// another module that answers with both takes it too.
[[nodiscard]] bool ReachedByMacChange(const AddressFields &other, const AddressFields &module);

// Everything that speaks against a change to one listed module, in the order of the
// listed modules after the unsafe values: an IP or MAC address another listed module
// answers with, and another module the MAC change would reach as well. `reason` reads
// after the value ("module 02-00-00-00-00-02 answers with it already"); no line twice.
[[nodiscard]] std::vector<ValueProblem>
SetupProblems(const std::optional<Ipv4Bytes> &ip, const std::optional<Ipv4Bytes> &mask,
              const std::optional<MacBytes> &mac, const AddressFields &current,
              const std::vector<DiscoveryReply> &listed);

} // namespace nerit
