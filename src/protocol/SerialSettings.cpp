/*
 * Reads a settings text such as "9600,n,8,1" into rate, parity, data bits and stop bits, maps a
 * COM port number to a device path, and prepares commands for the line and text read from it. The
 * parsing helpers accept only exact forms, so any other text gives nothing.
 */
#include "SerialSettings.h"

#include "Failure.h"

#include <charconv>
#include <vector>

namespace nerit {

namespace {

const QString CommandTooLong =
    QStringLiteral("The command is %1 bytes long; at most %2 bytes can be sent");

// Each kind of port takes 32 numbers, in this order.
constexpr int PortsPerKind = 32;
const char *const DevicePrefixes[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};

std::string_view Trimmed(std::string_view field)
{
    // Only spaces and tabs are trimmed, from both ends.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!field.empty() && blank(field.front()))
        field.remove_prefix(1);
    while (!field.empty() && blank(field.back()))
        field.remove_suffix(1);
    return field;
}

// Digits only: no sign, nothing after them.
std::optional<int> Number(std::string_view field)
{
    // The leading-digit check keeps out a minus sign, which from_chars would accept; a number too
    // large for int fails through the error code.
    if (field.empty() || field.front() < '0' || field.front() > '9')
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<ParityMode> ParityOf(std::string_view field)
{
    if (field.size() != 1)
        return std::nullopt;
    switch (field.front()) {
    case 'n':
    case 'N':
        return ParityMode::None;
    case 'e':
    case 'E':
        return ParityMode::Even;
    case 'o':
    case 'O':
        return ParityMode::Odd;
    case 'm':
    case 'M':
        return ParityMode::Mark;
    case 's':
    case 'S':
        return ParityMode::Space;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<SerialSettings> ParseSerialSettings(std::string_view text)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma - start exceeds what remains and substr takes the rest; a
        // trailing comma adds an empty fifth field, so the text fails.
        fields.push_back(Trimmed(text.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;

    const auto rate = Number(fields[0]);
    const auto parity = ParityOf(fields[1]);
    const auto dataBits = Number(fields[2]);
    const auto stopBits = Number(fields[3]);
    if (!rate || *rate <= 0)
        return std::nullopt;
    // Data bits must lie in 5 to 8 and stop bits be 1 or 2; a rate of 0 was refused just above.
    if (!parity || !dataBits || *dataBits < 5 || *dataBits > 8)
        return std::nullopt;
    if (!stopBits || (*stopBits != 1 && *stopBits != 2))
        return std::nullopt;
    return SerialSettings{*rate, *parity, *dataBits, *stopBits};
}

QString ComPortDevice(int portNumber)
{
    const int kinds = int(std::size(DevicePrefixes));
    if (portNumber < 1 || portNumber > kinds * PortsPerKind)
        return {};
    // Port 70 is index 69: 69 / 32 = 2 picks /dev/ttyACM, and 69 % 32 = 5 gives /dev/ttyACM5.
    // Ports outside 1 to 96 give an empty text.
    const int index = portNumber - 1;
    return QString::fromLatin1(DevicePrefixes[index / PortsPerKind]) +
           QString::number(index % PortsPerKind);
}

QByteArray CommandOnLine(const QByteArray &command)
{
    if (command.size() > MaxCommandBytes)
        throw Failure(CommandTooLong.arg(command.size()).arg(MaxCommandBytes));
    // The escape command goes out as it is; every other command gets CarriageReturn appended after
    // the length check.
    if (command == QByteArrayView(EscapeCommand.data(), qsizetype(EscapeCommand.size())))
        return command;
    return command + CarriageReturn;
}

QByteArray ReceivedText(QByteArrayView buffer)
{
    // The text ends at the first zero byte, or at the end of the view when there is none.
    const qsizetype zero = buffer.indexOf('\0');
    return (zero < 0 ? buffer : buffer.first(zero)).toByteArray();
}

QString ResponseText::Decode(QByteArrayView readBuffer)
{
    // ReceivedText's bytes, without copying them first.
    const qsizetype zero = readBuffer.indexOf('\0');
    return decoder_.decode(zero < 0 ? readBuffer : readBuffer.first(zero));
}

} // namespace nerit
