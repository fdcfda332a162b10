#pragma once

#include "Protocol.h"

#include <QString>

namespace nerit {

// Strict readers for values typed on a command line, where nothing is filled in by places:
// "192.0.2.5" (four numbers 0 to 255 joined by ".") and "00-11-22-33-44-55" (six
// hexadecimal pairs joined by "-", or all by ":"). Both throw Failure naming the text.
[[nodiscard]] Ipv4Bytes ParseDotted(const QString &text);
[[nodiscard]] MacBytes ParseMac(const QString &text);

// Whether address lies in the subnet of `host` under `mask`.
[[nodiscard]] bool InSubnet(const Ipv4Bytes &address, const Ipv4Bytes &host,
                            const Ipv4Bytes &mask);

// The number of leading one bits of a mask, or -1 when its ones are not contiguous.
[[nodiscard]] int PrefixLength(const Ipv4Bytes &mask);

} // namespace nerit
