/*
 * Reads the port, settings and quiet-time arguments shared by the serial commands. Each failure
 * throws UsageError quoting the text given. A port is either a path starting with "/", kept as
 * given, or a COM number mapped through ComPortDevice. A settings text is only checked here by
 * ParseSerialSettings and is returned as the same local 8-bit bytes.
 */
#include "SerialArguments.h"

#include "SerialSettings.h"
#include "UsageError.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <string_view>

namespace nerit::cli {

namespace {

const QString BadPort = QStringLiteral(
    "'%1' is no port: give a COM number from 1 to 96 or a device path such as /dev/ttyUSB0");
const QString BadSettings =
    QStringLiteral("'%1' does not read as rate,parity,data bits,stop bits (such as 9600,n,8,1)");
const QString BadQuiet = QStringLiteral("--quiet-ms '%1' is no whole number from 1 to 60000");
// Matches the range that BadPort tells the user.
constexpr int HighestComNumber = 96;
constexpr int LongestQuietMs = 60000;

} // namespace

void AddPortArguments(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("COM number or device"));
    parser.addPositionalArgument(QStringLiteral("SETTINGS"), QStringLiteral("9600,n,8,1"),
                                 QStringLiteral("[SETTINGS]"));
}

QCommandLineOption LogOption()
{
    return {QStringLiteral("log"),
            QStringLiteral("Append every line sent and received to FILE, with its time."),
            QStringLiteral("FILE")};
}

// Removes the port from the list, so any later reading of positional arguments starts after it.
PortChoice TakePort(QStringList &positional)
{
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("missing PORT"));
    return ReadPort(positional.takeFirst());
}

PortChoice ReadPort(const QString &text)
{
    // Any text starting with "/" is taken as a path without checking that it exists; its name is
    // the path itself.
    if (text.startsWith(QLatin1Char('/')))
        return {text, text};
    bool ok = false;
    const int number = text.toInt(&ok);
    // "0", "97" and "COM3" are all rejected. "5" maps to ComPortDevice(5) with the name "COM5
    // (device)".
    if (!ok || number < 1 || number > HighestComNumber)
        throw UsageError(BadPort.arg(text));
    const QString device = ComPortDevice(number);
    return {device, QStringLiteral("COM%1 (%2)").arg(number).arg(device)};
}

QByteArray ReadSettings(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (!ParseSerialSettings(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw UsageError(BadSettings.arg(text));
    return bytes;
}

bool LooksLikeSettings(const QString &text)
{
    // Only the first non-blank character must be a digit: "9600,n,8,1" and " 19200" count, "AT"
    // does not. Whether the whole text reads is left to ReadSettings.
    static const QRegularExpression rateFirst(QStringLiteral("^\\s*[0-9]"));
    return rateFirst.match(text).hasMatch();
}

int ReadQuietMs(const QString &text)
{
    // Up to five plain digits, so no sign or blank reaches toInt. "0", "60001" and "abc" all end
    // up rejected.
    static const QRegularExpression plainNumber(QStringLiteral("^[0-9]{1,5}$"));
    const int ms = plainNumber.match(text).hasMatch() ? text.toInt() : 0;
    if (ms < 1 || ms > LongestQuietMs)
        throw UsageError(BadQuiet.arg(text));
    return ms;
}

} // namespace nerit::cli
