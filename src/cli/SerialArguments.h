#pragma once

// The arguments `console` and `serial send` share: which port a name means, the settings
// text, --log and --quiet-ms, and the exit statuses beside 0, 1 and 2.

#include <QByteArray>
#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace nerit::cli {

inline constexpr int ExitPortRefused = 3;
inline constexpr int ExitExpectationFailed = 4;
inline constexpr int ExitTimedOut = 5;
inline constexpr int ExitLineGone = 6;
inline constexpr int ExitNotSent = 7;

inline const QByteArray DefaultSerialSettings = QByteArrayLiteral("9600,n,8,1");
// How long the line stays quiet before an answer counts as complete, when not told.
inline constexpr int DefaultQuietMs = 300;

// A port as the user named it.
struct PortChoice {
    QString device; // "/dev/ttyS0"
    QString name;   // "COM1 (/dev/ttyS0)", or the path when it was given as one
    friend bool operator==(const PortChoice &, const PortChoice &) = default;
};

// PORT and [SETTINGS], as console and serial send both take them first.
void AddPortArguments(QCommandLineParser &parser);
// --log FILE, the same record for console and serial send.
[[nodiscard]] QCommandLineOption LogOption();
// The first positional argument as a port; throws UsageError when there is none.
[[nodiscard]] PortChoice TakePort(QStringList &positional);

// A COM number as the window reads it (1-96) or a device path. Throws UsageError otherwise.
[[nodiscard]] PortChoice ReadPort(const QString &text);

// A settings text as the window reads it; throws UsageError for one that does not read.
[[nodiscard]] QByteArray ReadSettings(const QString &text);

// Whether an argument is meant as a settings text: it starts with a rate. No converter
// command starts with a digit.
[[nodiscard]] bool LooksLikeSettings(const QString &text);

// --quiet-ms: whole milliseconds from 1 to 60000.
[[nodiscard]] int ReadQuietMs(const QString &text);

} // namespace nerit::cli
