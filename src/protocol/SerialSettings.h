#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <optional>
#include <string_view>

namespace nerit {

enum class ParityMode { None, Even, Odd, Mark, Space };

// What a settings text such as "9600,n,8,1" asks of the line.
struct SerialSettings {
    int BaudRate = 9600;
    ParityMode Parity = ParityMode::None;
    int DataBits = 8;
    int StopBits = 1;
    friend bool operator==(const SerialSettings &, const SerialSettings &) = default;
};

// "rate,parity,data bits,stop bits": a rate above 0 in bits per second (whether the line
// can run at it is for the line to say); n, e, o, m or s in either case; 5 to 8; 1 or 2.
// Blanks around a field are allowed. Anything else reads as nothing.
[[nodiscard]] std::optional<SerialSettings> ParseSerialSettings(std::string_view text);

// COMn as a device: COM1-32 the built-in ports, COM33-64 USB adapters, COM65-96 USB modems
// (CDC ACM). Empty for a number outside 1-96.
[[nodiscard]] QString ComPortDevice(int portNumber);

// The command buffer holds 100 bytes: the text, a carriage return and a closing zero.
inline constexpr int MaxCommandBytes = 98;
inline constexpr char CarriageReturn = '\r';
// Sent on its own, without the carriage return: a modem-style escape to command mode.
inline constexpr std::string_view EscapeCommand = "+++";

// The bytes one command puts on the line: the text and a carriage return, "+++" alone.
// Throws Failure for a text longer than MaxCommandBytes, which would not reach the line whole.
[[nodiscard]] QByteArray CommandOnLine(const QByteArray &command);

// The received text as the read left it in its buffer: the bytes up to the first zero.
[[nodiscard]] QByteArray ReceivedText(QByteArrayView buffer);

// What the console shows of each read from one open port: its received text in the
// system's code page, a character split between two reads shown whole with the second.
class ResponseText {
public:
    [[nodiscard]] QString Decode(QByteArrayView readBuffer);
    // For a port opened again: nothing of the last one's half characters is left.
    void Reset() { decoder_.resetState(); }

private:
    QStringDecoder decoder_{QStringDecoder::System};
};

} // namespace nerit
