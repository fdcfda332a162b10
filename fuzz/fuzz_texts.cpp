// The texts a user types into the address edits, the MAC edit and the port number box.
#include "Failure.h"
#include "Texts.h"

#include <cstdint>
#include <cstdlib>

namespace {

template <typename Read>
void Try(Read read)
{
    try {
        read();
    } catch (const nerit::Failure &) {
        // Unreadable input is refused with a message; anything else escaping is a fault.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString what = QStringLiteral("IP Address");
    Try([&] {
        const auto bytes = nerit::ReadAddressText(text, what);
        // A text that reads gives back the same numbers from its dotted form.
        if (nerit::ReadAddressText(nerit::AddressTextOfCell(nerit::FormatDotted(bytes)), what) !=
            bytes)
            std::abort();
    });
    Try([&] { nerit::RequireGroupsInRange(text, what); });
    Try([&] {
        const auto mac = nerit::ReadMacText(text);
        if (nerit::ReadMacText(nerit::FormatMac(mac)) != mac)
            std::abort();
    });
    Try([&] { (void)nerit::StrToInt(text); });
    (void)nerit::PageAddress(text);
    (void)nerit::AddressTextOfCell(text);
    (void)nerit::WithFullStop(text);
    return 0;
}
