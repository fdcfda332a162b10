#pragma once

// What the companion's serial subcommands share: which port a name means, who holds a
// port, the session's record, and the received text cut into lines. The line itself, the
// framing of a command and the decoding of an answer are the window's (SerialLine,
// SerialSettings).

#include "SerialLine.h"
#include "SerialScript.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

class QEventLoop;

namespace nerit::cli {

// Exit statuses of `console` and `serial send`, beside 0, 1 and 2.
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

// A process that has a device open, or holds a lock on it.
struct Holder {
    int pid = 0;
    QString command; // its command line, control characters escaped
    friend bool operator==(const Holder &, const Holder &) = default;
};

// The processes but this one with `device` open (from their descriptors under proc) or
// holding an flock on it (proc's lock table), each once, by pid.
[[nodiscard]] std::vector<Holder> DeviceHolders(const QString &device,
                                                const QString &proc = QStringLiteral("/proc"));

// "process 1234 (picocom -b 9600 /dev/ttyUSB0)", several joined by ", ".
[[nodiscard]] QString HoldersText(const std::vector<Holder> &holders);

// The one line that says why a port did not open, naming the holder where it is found.
[[nodiscard]] QString RefusalLine(const PortChoice &port, const OpenResult &result);

// Whether the current user may open a device, and when not why, with the command that
// mends it. Pure, from the facts, so every case can be shown.
struct AccessFacts {
    bool exists = true;
    bool mayOpen = true;        // access(2) for reading and writing
    QString user;               // "alice"
    QString group;              // the device's group, "dialout"
    bool groupMayUse = false;   // the group has read and write on the device
    bool inGroupNow = false;    // this process runs with that group
    bool inGroupListed = false; // the group database lists the user in it
    friend bool operator==(const AccessFacts &, const AccessFacts &) = default;
};
[[nodiscard]] AccessFacts ReadAccessFacts(const QString &device);
[[nodiscard]] QString AccessText(const AccessFacts &facts);

// "2026-12-14T15:20:01.123+00:00": a moment as the record and the screen show it.
[[nodiscard]] QString Timestamp(const QDateTime &moment = QDateTime::currentDateTime());

// Timestamp() of now, formatted at most once a millisecond: a fast answer brings thousands
// of lines within one.
[[nodiscard]] const QString &TimestampNow();

// "4f 4b 0d"
[[nodiscard]] QString HexOf(QByteArrayView bytes);

// The session's record in a file: one line per line sent or received, with its time and
// direction, each written through at once so a pulled cable or a killed process loses
// nothing already seen. Without a path it records nothing.
class SessionLog {
public:
    // Throws Failure when the file cannot be opened for appending.
    explicit SessionLog(const QString &path);
    void Sent(const QByteArray &command);
    void Received(const QString &line);
    // Lines that arrived together go to the system in one write, none kept back; with
    // `hex`, a line of those bytes in hex goes first, in the same write.
    void Received(const QStringList &lines, QByteArrayView hex = {});
    void Event(const QString &text);
    [[nodiscard]] bool active() const { return file_.isOpen(); }

private:
    void Write(QChar direction, const QString &text, bool escape);
    // A write the file did not take is told at the end (WriteFailed); the record stops.
    void Put(const QByteArray &bytes);
    static void Append(QByteArray &to, QChar direction, const QString &text, bool escape);
    QFile file_;
};

// Received text cut into lines: a carriage return, a line feed or both end one. The
// converter ends its answers with a carriage return alone.
class LineSplitter {
public:
    // The lines that `text` completes; what is left waits for the next piece.
    [[nodiscard]] QStringList Take(const QString &text);
    // The unfinished line, which is then forgotten (a prompt that no line end follows).
    [[nodiscard]] QString TakeRest();
    [[nodiscard]] bool HasRest() const { return !rest_.isEmpty(); }

private:
    QString rest_;
    bool afterReturn_ = false;
};

// Received text as the console prints it: a converter's lone carriage returns made line
// ends, and a carriage return with its line feed one line end; in the local encoding.
[[nodiscard]] QByteArray PrintedText(const QString &text);

// What one drain of the line brought: all that had arrived, read as the window reads it.
struct Arrival {
    QByteArray bytes;
    QString text;
    bool gone = false; // the line cannot be read any more
};
// Reads until the line has nothing more or `most` bytes have come.
[[nodiscard]] Arrival DrainLine(int handle, ResponseText &decoder,
                                qsizetype most = std::numeric_limits<qsizetype>::max());

// Opens the port for a session; a refusal is told in one line, on standard error and in
// the record, and gives 0.
[[nodiscard]] int OpenSessionLine(const PortChoice &port, const QByteArray &settings,
                                  SessionLog &record);

// An open line read as soon as something arrives, from `loop`, and then in batches: the
// first arrival after a quiet spell is handed on at once; after a wake-up that brought
// something the line rests a few milliseconds, and the rest's end takes what came meanwhile
// in one pass, so a fast answer costs a few wake-ups, not one per run of bytes. A rest that
// finds nothing goes back to waiting on the line. A line that goes away (or cannot be
// written) ends the loop.
class LineWatch {
public:
    // The longest an arrival waits to be handed on while the line keeps bringing more.
    static constexpr int RestMs = 5;
    // The most one pass takes. A pass and its rest take about 5.5 ms, so some 1.4 MB/s come
    // through, more than the fastest serial adapters bring (12 Mbaud, 1.2 MB/s), with the
    // system's buffer for the line (64 KiB or more) to take up a burst; a pseudo-terminal's
    // writer, faster still, waits.
    static constexpr qsizetype PassBytes = 8192;

    LineWatch(int handle, QEventLoop &loop, std::function<void(const Arrival &)> arrived);
    // Takes one pass now, outside the wake-ups too; true when something had arrived.
    bool Take();
    // Ends a rest and takes what came during it now: before a command goes out (its answer
    // is then handed on as it comes) and before leaving.
    void EndRest();
    void Lost();
    [[nodiscard]] bool gone() const { return gone_; }
    [[nodiscard]] bool resting() const { return rest_.isActive(); }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

private:
    void Woken();
    void Rested();
    void Rest();

    int handle_;
    QEventLoop &loop_;
    std::function<void(const Arrival &)> arrived_;
    ResponseText decoder_;
    QObject context_;
    QTimer rest_;
    bool taking_ = false;
    bool gone_ = false;
};

// The commands handed to the line, each counted sent once the line has taken its last byte:
// what still waits in this program's buffer or the system's queue has not been sent, and a
// close would drop it.
class SentCommands {
public:
    // A command whose bytes on the line (its carriage return included) follow those before.
    void Handed(const QByteArray &command, qsizetype bytesOnLine);
    // The commands gone now that only `waiting` bytes of those handed wait, in order, each
    // once.
    [[nodiscard]] QList<QByteArray> Gone(qint64 waiting);
    // Handed and not gone yet.
    [[nodiscard]] qsizetype waiting() const { return qsizetype(commands_.size()); }

private:
    struct Handing {
        QByteArray command;
        qint64 end = 0; // of its bytes, counted from the first byte handed
    };
    std::deque<Handing> commands_;
    qint64 handed_ = 0;
};

// How long `bytes` take on a line with these settings, with room for an adapter's own
// latency and a loaded system: the most an end of input waits for its output to go.
[[nodiscard]] std::chrono::milliseconds DrainBound(const SerialSettings &settings, qint64 bytes);

// "not sent: 3 commands the line did not take within 2.5 s"; without a wait, interrupted.
[[nodiscard]] QString NotSentText(qsizetype commands,
                                  std::optional<std::chrono::milliseconds> waited);

// Told when the line went away, on standard error and in the record.
void TellLineGone(const PortChoice &port, SessionLog &record);

} // namespace nerit::cli
