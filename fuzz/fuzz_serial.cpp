// The settings text of the serial console, the command text, and the bytes the line hands
// back.
#include "Failure.h"
#include "SerialSettings.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (const auto settings = nerit::ParseSerialSettings(text)) {
        if (settings->BaudRate <= 0 || settings->DataBits < 5 || settings->DataBits > 8 ||
            (settings->StopBits != 1 && settings->StopBits != 2))
            std::abort();
    }

    const QByteArray command(text.data(), static_cast<qsizetype>(text.size()));
    try {
        const QByteArray line = nerit::CommandOnLine(command);
        // Never more than the 99 bytes the command buffer can hand to the line.
        if (line.size() > nerit::MaxCommandBytes + 1 || !line.startsWith(command))
            std::abort();
    } catch (const nerit::Failure &) {
        if (command.size() <= nerit::MaxCommandBytes)
            std::abort();
    }

    // What a read leaves in its 256-byte buffer, shown as a response line.
    char buffer[256] = {};
    std::memcpy(buffer, data, std::min<std::size_t>(size, sizeof buffer - 1));
    const QByteArray received = nerit::ReceivedText(QByteArrayView(buffer, sizeof buffer));
    if (received.contains('\0') || received.size() >= static_cast<qsizetype>(sizeof buffer))
        std::abort();
    (void)QString::fromLocal8Bit(received);
    return 0;
}
