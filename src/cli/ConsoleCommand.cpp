#include "Cli.h"
#include "Failure.h"
#include "PortOwners.h"
#include "SerialSession.h"
#include "StopSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("console");
const QString Description = QStringLiteral(
    "A console on the setup converter's serial port, line by line as the console window "
    "works: each line typed goes out followed by a carriage return (\"+++\" alone goes out "
    "alone), and what comes back is printed as it comes. PORT is a COM number (1-96) or a "
    "device path; SETTINGS is the window's settings text (default 9600,n,8,1). On a "
    "terminal the line is edited before it is sent; Ctrl+] or Ctrl+D (on an empty line) "
    "leaves. A command is logged as sent once the line has taken it; at the end of input "
    "the console waits for the line to take what is left, as long as the line's speed "
    "needs and a second more. Exit status: 0 when left, 3 when the port does not open, 6 "
    "when it went away, 7 when the line did not take every command, 1 for other failures, "
    "2 for a command line that does not read.");
const QString Opened = QStringLiteral("%1 open at %2; Ctrl+] or Ctrl+D leaves");
const QString Closed = QStringLiteral("%1 closed");
const QString TooLong = QStringLiteral("not sent: the command is %1 bytes long; the line takes "
                                       "%2 at most");
// Ctrl+]: ends the typed line at once, like Enter, and leaves.
constexpr char LeaveKey = 0x1d;
// How often the line is asked what it has taken while output waits: a command at 9600 bit/s
// takes a few milliseconds.
constexpr int SentPollMs = 5;

// The terminal's own line editing stays (canonical mode: erase, word erase, kill), with
// Ctrl+] made a line end so it reaches us without Enter. Put back as found on every way out.
class TerminalMode {
public:
    explicit TerminalMode(int fd) : fd_(fd)
    {
        termios now{};
        if (::isatty(fd) == 0 || ::tcgetattr(fd, &now) != 0)
            return;
        saved_ = now;
        now.c_lflag |= ICANON;
        now.c_cc[VEOL] = LeaveKey;
        ::tcsetattr(fd, TCSANOW, &now);
    }
    ~TerminalMode() { Restore(); }
    void Restore()
    {
        if (saved_)
            ::tcsetattr(fd_, TCSANOW, &*saved_);
    }
    TerminalMode(const TerminalMode &) = delete;
    TerminalMode &operator=(const TerminalMode &) = delete;
    [[nodiscard]] bool terminal() const { return saved_.has_value(); }

private:
    int fd_;
    std::optional<termios> saved_;
};

} // namespace

int RunConsole(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    AddPortArguments(parser);
    const QCommandLineOption log = LogOption();
    const QCommandLineOption timestamps(
        QStringLiteral("timestamps"),
        QStringLiteral("Show each line received (and sent) with its time, as the log has it."));
    const QCommandLineOption hex(QStringLiteral("hex"),
                                 QStringLiteral("Show the bytes received in hex as well."));
    const QCommandLineOption quiet(
        QStringLiteral("quiet-ms"),
        QStringLiteral("A line without an end (a prompt) is shown and logged once the line "
                       "has been quiet this long; at the end of piped input, the answers "
                       "are awaited as long (default %1).")
            .arg(DefaultQuietMs),
        QStringLiteral("MS"));
    parser.addOptions({log, timestamps, hex, quiet});
    if (!ParseArguments(parser, Command, arguments, 2))
        return 0;
    QStringList positional = parser.positionalArguments();
    const PortChoice port = TakePort(positional);
    const QByteArray settings =
        positional.isEmpty() ? DefaultSerialSettings : ReadSettings(positional.first());
    const SerialSettings lineSettings =
        ParseSerialSettings(std::string_view(settings.constData(), std::size_t(settings.size())))
            .value();
    const int quietMs = parser.isSet(quiet) ? ReadQuietMs(parser.value(quiet)) : DefaultQuietMs;
    const bool byLine = parser.isSet(timestamps) || parser.isSet(hex);
    SessionLog record(parser.value(log));

    const int handle = OpenSessionLine(port, settings, record);
    if (handle == 0)
        return ExitPortRefused;
    // Set before the status line, so nothing typed after it is read the old way.
    TerminalMode terminal(STDIN_FILENO);
    const QString openText = Opened.arg(port.name, QString::fromLocal8Bit(settings));
    Note(openText);
    record.Event(openText);
    StopSignals stop;
    QEventLoop loop;
    LineSplitter lines;
    QTimer quietTimer;
    quietTimer.setSingleShot(true);
    quietTimer.setInterval(quietMs);
    bool leaving = false;
    bool awaitAnswers = false;
    QByteArray typed;
    SentCommands sent;
    QTimer sentPoll;
    sentPoll.setInterval(SentPollMs);
    QElapsedTimer draining;
    std::chrono::milliseconds drainBound{0};

    const auto shown = [&](QChar direction, const QString &line) {
        return (parser.isSet(timestamps)
                    ? QStringLiteral("%1 %2 %3\n").arg(TimestampNow(), direction, line)
                    : line + QLatin1Char('\n'))
            .toLocal8Bit();
    };
    const auto show = [&](QChar direction, const QString &line) {
        PrintBytes(shown(direction, line));
    };
    // The commands the line has taken since last asked go to the record (and the screen).
    const auto tellSent = [&] {
        const qint64 waiting = SerialOutputWaiting(handle);
        if (waiting < 0)
            return;
        for (const QByteArray &command : sent.Gone(waiting)) {
            record.Sent(command);
            if (parser.isSet(timestamps))
                show(QLatin1Char('>'), diagnosis::EscapeControls(QString::fromLocal8Bit(command)));
        }
        if (sent.waiting() == 0)
            sentPoll.stop();
        else if (!sentPoll.isActive())
            sentPoll.start();
    };
    // Once all went out, the last answers get their quiet wait; a line that takes nothing
    // more within the bound ends it, with what it did not take told.
    const auto leaveWhenSent = [&] {
        if (!leaving)
            return;
        if (sent.waiting() > 0) {
            if (draining.hasExpired(drainBound.count()))
                loop.quit();
            return;
        }
        if (awaitAnswers)
            quietTimer.start();
        else
            loop.quit();
    };
    QObject::connect(&sentPoll, &QTimer::timeout, &loop, [&] {
        tellSent();
        leaveWhenSent();
    });
    LineWatch watch(handle, loop, [&](const Arrival &arrival) {
        // An answer follows its command: what the line took goes to the record first.
        tellSent();
        const QStringList complete = lines.Take(arrival.text);
        record.Received(complete, parser.isSet(hex) ? QByteArrayView(arrival.bytes)
                                                    : QByteArrayView());
        // What arrived together reaches the screen in one write, as it does the record.
        QByteArray screen;
        if (parser.isSet(hex))
            screen += shown(QLatin1Char('<'), QStringLiteral("hex ") + HexOf(arrival.bytes));
        for (const QString &line : byLine ? complete : QStringList())
            screen += shown(QLatin1Char('<'), line);
        if (!byLine)
            screen += PrintedText(arrival.text);
        PrintBytes(screen);
        quietTimer.start();
    });
    // A prompt that no line end follows still reaches the record, once the line rests.
    QObject::connect(&quietTimer, &QTimer::timeout, &loop, [&] {
        // Not quiet after all: more came during a rest (and started the wait again).
        if (watch.Take())
            return;
        if (lines.HasRest()) {
            const QString rest = lines.TakeRest();
            record.Received(rest);
            if (byLine)
                show(QLatin1Char('<'), rest);
        }
        if (leaving && sent.waiting() == 0)
            loop.quit();
    });
    QObject::connect(&stop, &StopSignals::arrived, &loop, &QEventLoop::quit);

    const auto send = [&](const QByteArray &command) {
        if (command.size() > MaxCommandBytes) {
            Note(TooLong.arg(command.size()).arg(MaxCommandBytes));
            return;
        }
        // Only a rest holds back what came: taken now, it is told before the command, as it
        // came, and the command's answer is handed on at once. Otherwise what comes is handed
        // on from the event loop as ever, so lines piped in together go out together, and
        // their answers follow them.
        if (watch.resting())
            watch.EndRest();
        const QByteArray bytes = CommandOnLine(command);
        sent.Handed(command, bytes.size());
        if (sio_outs(handle, bytes.constData(), int(bytes.size())) < 0)
            watch.Lost();
        else
            tellSent();
    };
    // Input ends the console once the line took what was typed or piped, and (piped) the
    // last answers had time to come.
    const auto leave = [&](bool answers) {
        leaving = true;
        awaitAnswers = answers;
        drainBound = DrainBound(lineSettings, std::max<qint64>(SerialOutputWaiting(handle), 0));
        draining.start();
        tellSent();
        leaveWhenSent();
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char bytes[4096];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            input.setEnabled(false);
            leave(!terminal.terminal());
            return;
        }
        typed.append(bytes, count);
        for (;;) {
            const qsizetype lineEnd = typed.indexOf('\n');
            const qsizetype leaveKey = typed.indexOf(LeaveKey);
            if (lineEnd < 0 && leaveKey < 0)
                break;
            const qsizetype end = lineEnd < 0 || (leaveKey >= 0 && leaveKey < lineEnd)
                                      ? leaveKey
                                      : lineEnd;
            if (end == leaveKey) {
                input.setEnabled(false);
                leave(false);
                return;
            }
            send(typed.left(end));
            typed.remove(0, end + 1);
        }
    });

    if (!watch.gone())
        loop.exec();
    input.setEnabled(false);
    sentPoll.stop();
    tellSent();
    watch.EndRest();
    if (lines.HasRest())
        record.Received(lines.TakeRest());
    CloseHandle(handle);
    if (watch.gone()) {
        TellLineGone(port, record);
        return ExitLineGone;
    }
    const qsizetype notSent = sent.waiting();
    if (notSent > 0) {
        const QString text =
            NotSentText(notSent, stop.signal() == 0 ? std::optional(drainBound) : std::nullopt);
        Note(text);
        record.Event(text);
    }
    Note(Closed.arg(port.name));
    record.Event(Closed.arg(port.name));
    if (stop.signal() != 0) {
        terminal.Restore();
        stop.EndAsSignalled();
    }
    return notSent > 0 ? ExitNotSent : 0;
}

} // namespace nerit::cli
