// Any bytes, any length, as they arrive at the listening port.
#include "Protocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView datagram(reinterpret_cast<const char *>(data),
                                  static_cast<qsizetype>(size));
    const auto texts = nerit::ReplyRowTexts(datagram);
    // A row is filled exactly when the first 1024 bytes are 20 bytes long.
    const bool reply = std::min<std::size_t>(size, nerit::ReadHandlerBufferSize) ==
                       static_cast<std::size_t>(nerit::DiscoveryReplySize);
    if (texts.has_value() != reply)
        std::abort();
    if (texts) {
        const auto decoded = nerit::DecodeDiscoveryReply(datagram);
        if (!decoded || nerit::FormatDotted(decoded->IpAddress) != (*texts)[0] ||
            (*texts)[2].size() != 17)
            std::abort();
        // Encoding the decoded fields gives back bytes 4 to 19.
        if (nerit::EncodeDiscoveryReply(*decoded).mid(4) != datagram.sliced(4).toByteArray())
            std::abort();
    }
    if (const auto command = nerit::DecodeConfigCommand(datagram)) {
        const auto &f = command->fields;
        if (nerit::EncodeConfigCommand(command->op, f.IpAddress, f.IpMask, f.MacAddress)
                .left(18) != datagram.first(18).toByteArray())
            std::abort();
    }
    return 0;
}
