#include "Cli.h"
#include "Output.h"
#include "PortHolders.h"
#include "SerialSession.h"
#include "StopSignals.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <climits>
#include <utility>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("serial send");
const QString Description = QStringLiteral(
    "Sends commands to the setup converter on a serial port, each as the console window "
    "sends it (followed by a carriage return, \"+++\" alone), waits for each answer until "
    "the line is quiet, and prints each command with its answer. PORT is a COM number "
    "(1-96) or a device path; SETTINGS is the window's settings text (default 9600,n,8,1). "
    "A script file holds one command a line; blank lines and lines starting with # are "
    "skipped, and a line 'expect REGEX' gives the command above it its expected answer. "
    "It stops at the first command whose answer does not come or does not match, unless "
    "--keep-going. Exit status: 0 when every command was sent and answered as expected, "
    "3 when the port does not open, 4 when an answer did not match, 5 when an answer did "
    "not come within --timeout, 6 when the port went away, 7 when the line did not take a "
    "command (as long as the line's speed needs and a second more), 1 for other failures, "
    "2 for a command line that does not read.");
const QString SerialUsage = QStringLiteral(
    "Usage: %1 serial send PORT [SETTINGS] COMMAND...\n"
    "       %1 serial send PORT [SETTINGS] --script FILE\n"
    "See '%1 serial send --help'.\n");
const QString NoCommand = QStringLiteral("no command to send: give commands or --script FILE");
const QString ScriptAndCommands =
    QStringLiteral("give either commands or --script, not both");
const QString ExpectWithScript =
    QStringLiteral("--expect goes with commands on the command line; a script has its own");
const QString TooManyExpects =
    QStringLiteral("%1 --expect for %2 commands: the n-th goes with the n-th command");
const QString ScriptTooLarge = QStringLiteral("the script %1 is larger than %2 bytes");
const QString ScriptNotRead = QStringLiteral("the script %1 does not read: %2");
constexpr qint64 LargestScript = 1024 * 1024;
// How often the line is asked whether it took the command: a few milliseconds at 9600 bit/s.
constexpr int SentPollMs = 5;
const QString StdinName = QStringLiteral("standard input");

const QString Ok = QStringLiteral("ok");
const QString NoMatch = QStringLiteral("no match");
const QString TimedOut = QStringLiteral("timed out");
const QString Gone = QStringLiteral("line gone");
const QString Interrupted = QStringLiteral("interrupted");
const QString NotSent = QStringLiteral("not sent");

struct Step {
    ScriptStep script;
    QByteArray answer;
    QString text;
    qint64 ms = -1;
    QString result = NotSent;
};

// The answer as a user reads it: its lines joined by line feeds, without the last ending.
QString Normalized(const QString &text)
{
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'),
                                                                         QLatin1Char('\n'));
    while (lines.endsWith(QLatin1Char('\n')))
        lines.chop(1);
    return lines;
}

// "-" is standard input, as a script pipes it in. A pipe hands it over in pieces.
std::vector<ScriptStep> ScriptFrom(const QString &path)
{
    const bool fromStdin = path == QLatin1String("-");
    QFile file;
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        throw UsageError(ScriptNotRead.arg(path, file.errorString()));
    QByteArray text;
    while (text.size() <= LargestScript) {
        const QByteArray piece = file.read(LargestScript + 1 - text.size());
        if (piece.isEmpty())
            break;
        text += piece;
    }
    if (file.error() != QFileDevice::NoError)
        throw UsageError(ScriptNotRead.arg(path, file.errorString()));
    if (text.size() > LargestScript)
        throw UsageError(ScriptTooLarge.arg(path).arg(LargestScript));
    return ReadScript(text, fromStdin ? StdinName : path);
}

QVariant Escaped(const QString &text)
{
    return EscapeControls(text);
}

// What the command line asks for, read and checked before the port is touched.
struct SendRequest {
    PortChoice port;
    QByteArray settings = DefaultSerialSettings;
    std::vector<ScriptStep> steps;
    int quietMs = DefaultQuietMs;
    std::chrono::milliseconds wait{0};
    Format format = Format::Table;
    QString log;
    bool keepGoing = false;
};

struct SendOptions {
    QCommandLineOption script{QStringLiteral("script"),
                              QStringLiteral("Send the commands of FILE (- for standard "
                                             "input)."),
                              QStringLiteral("FILE")};
    QCommandLineOption expect{
        QStringLiteral("expect"),
        QStringLiteral("The answer to the n-th command must match REGEX (give it once per "
                       "command, in order)."),
        QStringLiteral("REGEX")};
    QCommandLineOption quiet{QStringLiteral("quiet-ms"),
                             QStringLiteral("An answer is complete when the line has been "
                                            "quiet this long (default %1).")
                                 .arg(DefaultQuietMs),
                             QStringLiteral("MS")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("How long to wait for each answer (default 2)."),
                               QStringLiteral("SECONDS")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("table (default), json or jsonl."),
                              QStringLiteral("FORMAT"), QStringLiteral("table")};
    QCommandLineOption log = LogOption();
    QCommandLineOption keepGoing{
        QStringLiteral("keep-going"),
        QStringLiteral("Go on after an answer that did not come or did not match.")};
};

// The commands given on the command line, each with its --expect where one was given.
std::vector<ScriptStep> StepsFromArguments(const QStringList &commands,
                                           const QStringList &expects)
{
    if (expects.size() > commands.size())
        throw UsageError(TooManyExpects.arg(expects.size()).arg(commands.size()));
    std::vector<ScriptStep> steps;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        ScriptStep step{commands.at(i).toLocal8Bit(), {}, 0};
        if (step.command.size() > MaxCommandBytes)
            throw UsageError(QStringLiteral("'%1' is %2 bytes long; the line takes %3 at most")
                                 .arg(commands.at(i))
                                 .arg(step.command.size())
                                 .arg(MaxCommandBytes));
        if (i < expects.size()) {
            CheckExpectation(expects.at(i), QStringLiteral("--expect"));
            step.expect = expects.at(i);
        }
        steps.push_back(step);
    }
    return steps;
}

SendRequest ReadSendRequest(const QCommandLineParser &parser, const SendOptions &options)
{
    SendRequest request;
    QStringList positional = parser.positionalArguments();
    request.port = TakePort(positional);
    // Commands start with letters or "+": a first argument shaped like settings is meant as
    // settings, and one that does not read is a mistake, never a command to send.
    if (!positional.isEmpty() && LooksLikeSettings(positional.first()))
        request.settings = ReadSettings(positional.takeFirst());
    const QStringList expects = parser.values(options.expect);
    if (parser.isSet(options.script)) {
        if (!positional.isEmpty())
            throw UsageError(ScriptAndCommands);
        if (!expects.isEmpty())
            throw UsageError(ExpectWithScript);
        request.steps = ScriptFrom(parser.value(options.script));
    } else {
        request.steps = StepsFromArguments(positional, expects);
    }
    if (request.steps.empty())
        throw UsageError(NoCommand);
    if (parser.isSet(options.quiet))
        request.quietMs = ReadQuietMs(parser.value(options.quiet));
    request.wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    request.format = ChosenFormat(parser, Command);
    request.log = parser.value(options.log);
    request.keepGoing = parser.isSet(options.keepGoing);
    return request;
}

// Whether an answer that came whole matches what the step expects.
bool Matches(const Step &step)
{
    return step.script.expect.isEmpty() ||
           QRegularExpression(step.script.expect, QRegularExpression::MultilineOption)
               .match(step.text)
               .hasMatch();
}

// The steps of one run on an open line, one command at a time: handed to the line, counted
// sent once the line took it, then its answer awaited until the line is quiet.
class ScriptRun {
public:
    ScriptRun(int handle, const SendRequest &request, SessionLog &record,
              const StopSignals &stop)
        : handle_(handle),
          lineSettings_(ParseSerialSettings(std::string_view(
                                                request.settings.constData(),
                                                std::size_t(request.settings.size())))
                            .value()),
          wait_(request.wait), keepGoing_(request.keepGoing), record_(record), stop_(stop),
          watch_(handle, loop_, [this](const Arrival &arrival) { OnArrival(arrival); })
    {
        quietTimer_.setSingleShot(true);
        quietTimer_.setInterval(request.quietMs);
        deadline_.setSingleShot(true);
        sentPoll_.setInterval(SentPollMs);
        QObject::connect(&sentPoll_, &QTimer::timeout, &loop_, [this] {
            if (TakeSent())
                loop_.quit();
        });
        QObject::connect(&quietTimer_, &QTimer::timeout, &loop_, [this] { OnQuiet(); });
        QObject::connect(&deadline_, &QTimer::timeout, &loop_, &QEventLoop::quit);
        QObject::connect(&stop, &StopSignals::arrived, &loop_, &QEventLoop::quit);
    }

    // Runs the steps in order, each given its result; gives the exit status they make.
    int Run(std::vector<Step> &steps)
    {
        int status = 0;
        for (Step &step : steps) {
            // Anything still coming belongs to the command before; it goes to the record.
            current_ = nullptr;
            watch_.DrainPending();
            if (watch_.gone() || stop_.signal() != 0)
                break;
            if (!HandOver(step)) {
                status = ExitNotSent;
                break;
            }
            AwaitAnswer(step);
            step.result = Judge(step);
            status = StatusAfter(status, step.result);
            if (step.result == Interrupted || step.result == Gone)
                break;
            if (step.result != Ok && !keepGoing_)
                break;
        }
        current_ = nullptr;
        watch_.DrainPending();
        return status;
    }

    [[nodiscard]] bool gone() const { return watch_.gone(); }

private:
    static int StatusAfter(int status, const QString &result)
    {
        if (result == TimedOut)
            return ExitTimedOut;
        if (result == NoMatch)
            return status == 0 ? ExitExpectationFailed : status;
        return status;
    }

    // A command goes to the record once the line has taken it, and its answer is awaited
    // from then on. True once there is no more to wait for: all taken, the line gone, or
    // the bound passed.
    bool TakeSent()
    {
        const qint64 waiting = SerialOutputWaiting(handle_);
        if (waiting >= 0) {
            for (const QByteArray &command : sent_.Gone(waiting))
                record_.Sent(command);
        }
        if (sent_.waiting() == 0 && handed_ != nullptr) {
            current_ = std::exchange(handed_, nullptr);
            taken_.start();
        }
        return sent_.waiting() == 0 || waiting < 0 || handing_.hasExpired(takeBound_.count());
    }

    // Puts the command on the line and waits until the line took it; false when the line
    // took nothing more within the bound (flow control, a far end that reads nothing).
    bool HandOver(Step &step)
    {
        const QByteArray bytes = CommandOnLine(step.script.command);
        handed_ = &step;
        complete_ = false;
        sent_.Handed(step.script.command, bytes.size());
        if (sio_outs(handle_, bytes.constData(), int(bytes.size())) < 0)
            watch_.Lost();
        takeBound_ = DrainBound(lineSettings_, std::max<qint64>(SerialOutputWaiting(handle_), 0));
        handing_.start();
        if (!watch_.gone() && !TakeSent()) {
            sentPoll_.start();
            loop_.exec();
            sentPoll_.stop();
        }
        const bool heldBack = handed_ != nullptr && !watch_.gone() && stop_.signal() == 0;
        handed_ = nullptr;
        if (heldBack) {
            const QString text = NotSentText(sent_.waiting(), takeBound_);
            Note(text);
            record_.Event(text);
        }
        return !heldBack;
    }

    void AwaitAnswer(Step &step)
    {
        deadline_.start(int(wait_.count()));
        if (!watch_.gone() && stop_.signal() == 0)
            loop_.exec();
        quietTimer_.stop();
        deadline_.stop();
        if (lines_.HasRest())
            record_.Received(lines_.TakeRest());
        if (step.answer.isEmpty() && current_ == &step)
            step.ms = taken_.elapsed();
        step.text = Normalized(step.text);
    }

    [[nodiscard]] QString Judge(const Step &step) const
    {
        if (stop_.signal() != 0)
            return Interrupted;
        if (watch_.gone())
            return Gone;
        if (!complete_)
            return TimedOut;
        return Matches(step) ? Ok : NoMatch;
    }

    void OnArrival(const Arrival &arrival)
    {
        // An answer follows its command: what the line took goes to the record first.
        TakeSent();
        record_.Received(lines_.Take(arrival.text));
        if (current_ != nullptr) {
            current_->answer += arrival.bytes;
            current_->text += arrival.text;
            // Until the answer's last byte: the quiet wait after it is no part of it.
            current_->ms = taken_.elapsed();
            quietTimer_.start();
        }
    }

    void OnQuiet()
    {
        // Not quiet after all: more came during a batch delay (and started the wait again).
        if (watch_.Drain())
            return;
        complete_ = true;
        loop_.quit();
    }

    int handle_;
    SerialSettings lineSettings_;
    std::chrono::milliseconds wait_;
    bool keepGoing_;
    SessionLog &record_;
    const StopSignals &stop_;
    QEventLoop loop_;
    QTimer quietTimer_;
    QTimer deadline_;
    QTimer sentPoll_;
    LineSplitter lines_;
    SentCommands sent_;
    QElapsedTimer taken_;
    QElapsedTimer handing_;
    std::chrono::milliseconds takeBound_{0};
    Step *current_ = nullptr; // the step whose answer is coming
    Step *handed_ = nullptr;  // the step whose command the line has not taken yet
    bool complete_ = false;
    LineWatch watch_;
};

QString SendListing(const std::vector<Step> &steps, Format format)
{
    Listing listing;
    listing.columns = {{QStringLiteral("command"), QStringLiteral("Command")},
                       {QStringLiteral("answer"), QStringLiteral("Answer")},
                       {QStringLiteral("bytes"), QStringLiteral("Bytes")},
                       {QStringLiteral("time_ms"), QStringLiteral("ms")},
                       {QStringLiteral("result"), QStringLiteral("Result")},
                       {QStringLiteral("expect"), QStringLiteral("Expect"), true}};
    for (const Step &step : steps) {
        const bool sent = step.ms >= 0;
        listing.rows << QVariantList{Escaped(QString::fromLocal8Bit(step.script.command)),
                                     sent ? Escaped(step.text) : QVariant(),
                                     sent ? QVariant(step.answer.size()) : QVariant(),
                                     sent ? QVariant(step.ms) : QVariant(),
                                     step.result,
                                     step.script.expect.isEmpty() ? QVariant()
                                                                  : QVariant(step.script.expect)};
    }
    return Render(listing, format);
}

// Closes the line and gives the exit status, or ends as the signal that stopped the run.
int Finish(const PortChoice &port, int handle, bool gone, const StopSignals &stop,
           SessionLog &record, int status)
{
    if (stop.signal() != 0) {
        record.Event(QStringLiteral("interrupted by signal %1").arg(stop.signal()));
        CloseHandle(handle);
        stop.EndAsSignalled();
    }
    if (gone) {
        TellLineGone(port, record);
        CloseHandle(handle);
        return ExitLineGone;
    }
    CloseHandle(handle);
    record.Event(QStringLiteral("%1 closed").arg(port.name));
    return status;
}

} // namespace

int RunSerialSend(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    AddPortArguments(parser);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("commands to send"),
                                 QStringLiteral("[COMMAND...]"));
    const SendOptions options;
    parser.addOptions({options.script, options.expect, options.quiet, options.timeout,
                       options.format, options.log, options.keepGoing});
    if (!ParseArguments(parser, Command, arguments, LLONG_MAX))
        return 0;
    const SendRequest request = ReadSendRequest(parser, options);
    SessionLog record(request.log);
    const int handle = OpenSessionLine(request.port, request.settings, record);
    if (handle == 0)
        return ExitPortRefused;
    // Before the record says the line is open: from then on a stop is told, not fatal.
    StopSignals stop;
    record.Event(QStringLiteral("%1 open at %2")
                     .arg(request.port.name, QString::fromLocal8Bit(request.settings)));

    std::vector<Step> steps;
    for (const ScriptStep &step : request.steps)
        steps.push_back({step, {}, {}, -1, NotSent});
    ScriptRun run(handle, request, record, stop);
    const int status = run.Run(steps);
    Print(SendListing(steps, request.format));
    return Finish(request.port, handle, run.gone(), stop, record, status);
}

int RunSerial(const QStringList &arguments)
{
    if (!arguments.isEmpty() && arguments.first() == QLatin1String("send"))
        return RunSerialSend(arguments.mid(1));
    if (!arguments.isEmpty() && (arguments.first() == QLatin1String("--help") ||
                                 arguments.first() == QLatin1String("-h"))) {
        Print(SerialUsage.arg(ProgramName));
        return 0;
    }
    throw UsageError(QStringLiteral("serial takes 'send' (serial send PORT [SETTINGS] "
                                    "COMMAND...)"));
}

} // namespace nerit::cli
