#include "Cli.h"
#include "Failure.h"
#include "PortHolders.h"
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

struct ConsoleRequest {
    PortChoice port;
    QByteArray settings = DefaultSerialSettings;
    int quietMs = DefaultQuietMs;
    bool timestamps = false;
    bool hex = false;
    QString log;
};

struct ConsoleOptions {
    QCommandLineOption log = LogOption();
    QCommandLineOption timestamps{
        QStringLiteral("timestamps"),
        QStringLiteral("Show each line received (and sent) with its time, as the log has it.")};
    QCommandLineOption hex{QStringLiteral("hex"),
                           QStringLiteral("Show the bytes received in hex as well.")};
    QCommandLineOption quiet{
        QStringLiteral("quiet-ms"),
        QStringLiteral("A line without an end (a prompt) is shown and logged once the line "
                       "has been quiet this long; at the end of piped input, the answers "
                       "are awaited as long (default %1).")
            .arg(DefaultQuietMs),
        QStringLiteral("MS")};
};

ConsoleRequest ReadConsoleRequest(const QCommandLineParser &parser, const ConsoleOptions &options)
{
    ConsoleRequest request;
    QStringList positional = parser.positionalArguments();
    request.port = TakePort(positional);
    if (!positional.isEmpty())
        request.settings = ReadSettings(positional.first());
    if (parser.isSet(options.quiet))
        request.quietMs = ReadQuietMs(parser.value(options.quiet));
    request.timestamps = parser.isSet(options.timestamps);
    request.hex = parser.isSet(options.hex);
    request.log = parser.value(options.log);
    return request;
}

// How a console session ended.
struct ConsoleOutcome {
    bool gone = false;
    qsizetype notSent = 0;
    std::chrono::milliseconds drainBound{0};
};

// The console on an open line: typed or piped lines go out as commands, what arrives is
// printed and recorded, and input's end waits for the line to take what is pending.
class ConsoleSession {
public:
    ConsoleSession(int handle, const ConsoleRequest &request, SessionLog &record,
                   const StopSignals &stop, bool terminal)
        : handle_(handle),
          lineSettings_(ParseSerialSettings(std::string_view(
                                                request.settings.constData(),
                                                std::size_t(request.settings.size())))
                            .value()),
          timestamps_(request.timestamps), hex_(request.hex),
          byLine_(request.timestamps || request.hex), terminal_(terminal), record_(record),
          input_(STDIN_FILENO, QSocketNotifier::Read),
          watch_(handle, loop_, [this](const Arrival &arrival) { OnArrival(arrival); })
    {
        quietTimer_.setSingleShot(true);
        quietTimer_.setInterval(request.quietMs);
        sentPoll_.setInterval(SentPollMs);
        QObject::connect(&sentPoll_, &QTimer::timeout, &loop_, [this] {
            TellSent();
            LeaveWhenSent();
        });
        QObject::connect(&quietTimer_, &QTimer::timeout, &loop_, [this] { OnQuiet(); });
        QObject::connect(&stop, &StopSignals::arrived, &loop_, &QEventLoop::quit);
        QObject::connect(&input_, &QSocketNotifier::activated, &loop_, [this] { OnInput(); });
    }

    ConsoleOutcome Run()
    {
        if (!watch_.gone())
            loop_.exec();
        input_.setEnabled(false);
        sentPoll_.stop();
        TellSent();
        watch_.DrainPending();
        if (lines_.HasRest())
            record_.Received(lines_.TakeRest());
        return {watch_.gone(), sent_.waiting(), drainBound_};
    }

private:
    [[nodiscard]] QByteArray ScreenLine(QChar direction, const QString &line)
    {
        return (timestamps_ ? QStringLiteral("%1 %2 %3\n").arg(record_.Now(), direction, line)
                            : line + QLatin1Char('\n'))
            .toLocal8Bit();
    }

    // The commands the line has taken since last asked go to the record (and the screen).
    void TellSent()
    {
        const qint64 waiting = SerialOutputWaiting(handle_);
        if (waiting < 0)
            return;
        for (const QByteArray &command : sent_.Gone(waiting)) {
            record_.Sent(command);
            if (timestamps_)
                PrintBytes(ScreenLine(QLatin1Char('>'),
                                 EscapeControls(QString::fromLocal8Bit(command))));
        }
        if (sent_.waiting() == 0)
            sentPoll_.stop();
        else if (!sentPoll_.isActive())
            sentPoll_.start();
    }

    // Once all went out, the last answers get their quiet wait; a line that takes nothing
    // more within the bound ends it, with what it did not take told.
    void LeaveWhenSent()
    {
        if (!leaving_)
            return;
        if (sent_.waiting() > 0) {
            if (draining_.hasExpired(drainBound_.count()))
                loop_.quit();
            return;
        }
        if (awaitAnswers_)
            quietTimer_.start();
        else
            loop_.quit();
    }

    void OnArrival(const Arrival &arrival)
    {
        // An answer follows its command: what the line took goes to the record first.
        TellSent();
        const QStringList complete = lines_.Take(arrival.text);
        record_.Received(complete, hex_ ? QByteArrayView(arrival.bytes) : QByteArrayView());
        // What arrived together reaches the screen in one write, as it does the record.
        QByteArray screen;
        if (hex_)
            screen += ScreenLine(QLatin1Char('<'), QStringLiteral("hex ") + HexOf(arrival.bytes));
        for (const QString &line : byLine_ ? complete : QStringList())
            screen += ScreenLine(QLatin1Char('<'), line);
        if (!byLine_)
            screen += PrintedText(arrival.text);
        PrintBytes(screen);
        quietTimer_.start();
    }

    // A prompt that no line end follows still reaches the record, once the line is quiet.
    void OnQuiet()
    {
        // Not quiet after all: more came during a batch delay (and started the wait again).
        if (watch_.Drain())
            return;
        if (lines_.HasRest()) {
            const QString pending = lines_.TakeRest();
            record_.Received(pending);
            if (byLine_)
                PrintBytes(ScreenLine(QLatin1Char('<'), pending));
        }
        if (leaving_ && sent_.waiting() == 0)
            loop_.quit();
    }

    void Send(const QByteArray &command)
    {
        if (command.size() > MaxCommandBytes) {
            Note(TooLong.arg(command.size()).arg(MaxCommandBytes));
            return;
        }
        // Only a batch delay holds back what came: drained now, it is told before the
        // command, as it came, and the command's answer is handed on at once. Otherwise what
        // comes is handed on from the event loop as ever, so lines piped in together go out
        // together, and their answers follow them.
        if (watch_.batching())
            watch_.DrainPending();
        const QByteArray bytes = CommandOnLine(command);
        sent_.Handed(command, bytes.size());
        if (sio_outs(handle_, bytes.constData(), int(bytes.size())) < 0)
            watch_.Lost();
        else
            TellSent();
    }

    // Input ends the console once the line took what was typed or piped, and (piped) the
    // last answers had time to come.
    void Leave(bool answers)
    {
        input_.setEnabled(false);
        leaving_ = true;
        awaitAnswers_ = answers;
        drainBound_ =
            DrainBound(lineSettings_, std::max<qint64>(SerialOutputWaiting(handle_), 0));
        draining_.start();
        TellSent();
        LeaveWhenSent();
    }

    void OnInput()
    {
        char bytes[4096];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            Leave(!terminal_);
            return;
        }
        typed_.append(bytes, count);
        for (;;) {
            const qsizetype lineEnd = typed_.indexOf('\n');
            const qsizetype leaveKey = typed_.indexOf(LeaveKey);
            if (lineEnd < 0 && leaveKey < 0)
                break;
            if (leaveKey >= 0 && (lineEnd < 0 || leaveKey < lineEnd)) {
                Leave(false);
                return;
            }
            Send(typed_.left(lineEnd));
            typed_.remove(0, lineEnd + 1);
        }
    }

    int handle_;
    SerialSettings lineSettings_;
    bool timestamps_;
    bool hex_;
    bool byLine_;
    bool terminal_;
    SessionLog &record_;
    QEventLoop loop_;
    QTimer quietTimer_;
    QTimer sentPoll_;
    QSocketNotifier input_;
    LineSplitter lines_;
    SentCommands sent_;
    QByteArray typed_;
    bool leaving_ = false;
    bool awaitAnswers_ = false;
    QElapsedTimer draining_;
    std::chrono::milliseconds drainBound_{0};
    LineWatch watch_;
};

// Says what the session left undone and that the port closed; gives the exit status, or
// ends as the signal that stopped it.
int Finish(const PortChoice &port, const ConsoleOutcome &outcome, const StopSignals &stop,
           SessionLog &record, TerminalMode &terminal)
{
    if (outcome.gone) {
        TellLineGone(port, record);
        return ExitLineGone;
    }
    if (outcome.notSent > 0) {
        const QString text = NotSentText(
            outcome.notSent, stop.signal() == 0 ? std::optional(outcome.drainBound) : std::nullopt);
        Note(text);
        record.Event(text);
    }
    Note(Closed.arg(port.name));
    record.Event(Closed.arg(port.name));
    if (stop.signal() != 0) {
        terminal.Restore();
        stop.EndAsSignalled();
    }
    return outcome.notSent > 0 ? ExitNotSent : 0;
}

} // namespace

int RunConsole(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    AddPortArguments(parser);
    const ConsoleOptions options;
    parser.addOptions({options.log, options.timestamps, options.hex, options.quiet});
    if (!ParseArguments(parser, Command, arguments, 2))
        return 0;
    const ConsoleRequest request = ReadConsoleRequest(parser, options);
    SessionLog record(request.log);
    const int handle = OpenSessionLine(request.port, request.settings, record);
    if (handle == 0)
        return ExitPortRefused;
    // Set before the status line, so nothing typed after it is read the old way.
    TerminalMode terminal(STDIN_FILENO);
    const QString openText =
        Opened.arg(request.port.name, QString::fromLocal8Bit(request.settings));
    Note(openText);
    record.Event(openText);
    StopSignals stop;
    ConsoleOutcome outcome;
    {
        ConsoleSession session(handle, request, record, stop, terminal.terminal());
        outcome = session.Run();
    }
    CloseHandle(handle);
    return Finish(request.port, outcome, stop, record, terminal);
}

} // namespace nerit::cli
