#include "Cli.h"
#include "Output.h"
#include "PortOwners.h"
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

QVariant Shown(const QString &text)
{
    return diagnosis::EscapeControls(text);
}

} // namespace

int RunSerialSend(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    AddPortArguments(parser);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("commands to send"),
                                 QStringLiteral("[COMMAND...]"));
    const QCommandLineOption script(QStringLiteral("script"),
                                    QStringLiteral("Send the commands of FILE (- for standard "
                                                   "input)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption expect(
        QStringLiteral("expect"),
        QStringLiteral("The answer to the n-th command must match REGEX (give it once per "
                       "command, in order)."),
        QStringLiteral("REGEX"));
    const QCommandLineOption quiet(
        QStringLiteral("quiet-ms"),
        QStringLiteral("An answer is complete when the line has been quiet this long "
                       "(default %1).")
            .arg(DefaultQuietMs),
        QStringLiteral("MS"));
    const QCommandLineOption timeout(
        QStringLiteral("timeout"),
        QStringLiteral("How long to wait for each answer (default 2)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("table (default), json or jsonl."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table"));
    const QCommandLineOption log = LogOption();
    const QCommandLineOption keepGoing(
        QStringLiteral("keep-going"),
        QStringLiteral("Go on after an answer that did not come or did not match."));
    parser.addOptions({script, expect, quiet, timeout, format, log, keepGoing});
    if (!ParseArguments(parser, Command, arguments, LLONG_MAX))
        return 0;

    QStringList positional = parser.positionalArguments();
    const PortChoice port = TakePort(positional);
    QByteArray settings = DefaultSerialSettings;
    // Commands start with letters or "+": a first argument shaped like settings is meant as
    // settings, and one that does not read is a mistake, never a command to send.
    if (!positional.isEmpty() && LooksLikeSettings(positional.first()))
        settings = ReadSettings(positional.takeFirst());
    std::vector<ScriptStep> steps;
    const QStringList expects = parser.values(expect);
    if (parser.isSet(script)) {
        if (!positional.isEmpty())
            throw UsageError(ScriptAndCommands);
        if (!expects.isEmpty())
            throw UsageError(ExpectWithScript);
        steps = ScriptFrom(parser.value(script));
    } else {
        if (expects.size() > positional.size())
            throw UsageError(TooManyExpects.arg(expects.size()).arg(positional.size()));
        for (qsizetype i = 0; i < positional.size(); ++i) {
            ScriptStep step{positional.at(i).toLocal8Bit(), {}, 0};
            if (step.command.size() > MaxCommandBytes)
                throw UsageError(QStringLiteral("'%1' is %2 bytes long; the line takes %3 at most")
                                     .arg(positional.at(i))
                                     .arg(step.command.size())
                                     .arg(MaxCommandBytes));
            if (i < expects.size()) {
                CheckExpectation(expects.at(i), QStringLiteral("--expect"));
                step.expect = expects.at(i);
            }
            steps.push_back(step);
        }
    }
    if (steps.empty())
        throw UsageError(NoCommand);
    const int quietMs = parser.isSet(quiet) ? ReadQuietMs(parser.value(quiet)) : DefaultQuietMs;
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    const Format chosenFormat = ChosenFormat(parser, Command);
    const SerialSettings lineSettings =
        ParseSerialSettings(std::string_view(settings.constData(), std::size_t(settings.size())))
            .value();
    SessionLog record(parser.value(log));

    const int handle = OpenSessionLine(port, settings, record);
    if (handle == 0)
        return ExitPortRefused;
    record.Event(QStringLiteral("%1 open at %2").arg(port.name, QString::fromLocal8Bit(settings)));

    std::vector<Step> done;
    for (const ScriptStep &step : steps)
        done.push_back({step, {}, {}, -1, NotSent});

    StopSignals stop;
    QEventLoop loop;
    QTimer quietTimer;
    quietTimer.setSingleShot(true);
    quietTimer.setInterval(quietMs);
    QTimer deadline;
    deadline.setSingleShot(true);
    LineSplitter lines;
    Step *current = nullptr;
    QElapsedTimer taken;
    bool complete = false;
    SentCommands sent;
    QTimer sentPoll;
    sentPoll.setInterval(SentPollMs);
    QElapsedTimer handing;
    std::chrono::milliseconds takeBound{0};

    Step *handed = nullptr; // the step whose command the line has not taken yet
    // A command goes to the record once the line has taken it, and its answer is awaited
    // from then on. True once there is no more to wait for: all taken, the line gone, or
    // the bound passed.
    const auto takeSent = [&] {
        const qint64 waiting = SerialOutputWaiting(handle);
        if (waiting >= 0) {
            for (const QByteArray &command : sent.Gone(waiting))
                record.Sent(command);
        }
        if (sent.waiting() == 0 && handed != nullptr) {
            current = std::exchange(handed, nullptr);
            taken.start();
        }
        return sent.waiting() == 0 || waiting < 0 || handing.hasExpired(takeBound.count());
    };
    QObject::connect(&sentPoll, &QTimer::timeout, &loop, [&] {
        if (takeSent())
            loop.quit();
    });

    LineWatch watch(handle, loop, [&](const Arrival &arrival) {
        // An answer follows its command: what the line took goes to the record first.
        takeSent();
        record.Received(lines.Take(arrival.text));
        if (current != nullptr) {
            current->answer += arrival.bytes;
            current->text += arrival.text;
            // Until the answer's last byte: the quiet wait after it is no part of it.
            current->ms = taken.elapsed();
            quietTimer.start();
        }
    });
    QObject::connect(&quietTimer, &QTimer::timeout, &loop, [&] {
        // Not quiet after all: more came during a rest (and started the wait again).
        if (watch.Take())
            return;
        complete = true;
        loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&stop, &StopSignals::arrived, &loop, &QEventLoop::quit);

    int status = 0;
    for (Step &step : done) {
        // Anything still coming belongs to the command before; it goes to the record only.
        current = nullptr;
        watch.EndRest();
        if (watch.gone() || stop.signal() != 0)
            break;
        const QByteArray bytes = CommandOnLine(step.script.command);
        handed = &step;
        complete = false;
        sent.Handed(step.script.command, bytes.size());
        if (sio_outs(handle, bytes.constData(), int(bytes.size())) < 0)
            watch.Lost();
        takeBound = DrainBound(lineSettings, std::max<qint64>(SerialOutputWaiting(handle), 0));
        handing.start();
        if (!watch.gone() && !takeSent()) {
            sentPoll.start();
            loop.exec();
            sentPoll.stop();
        }
        // Held back (flow control, a far end that reads nothing): the line takes no more.
        if (handed != nullptr && !watch.gone() && stop.signal() == 0) {
            handed = nullptr;
            const QString text = NotSentText(sent.waiting(), takeBound);
            Note(text);
            record.Event(text);
            status = ExitNotSent;
            break;
        }
        handed = nullptr;
        deadline.start(int(wait.count()));
        if (!watch.gone() && stop.signal() == 0)
            loop.exec();
        quietTimer.stop();
        deadline.stop();
        if (lines.HasRest())
            record.Received(lines.TakeRest());
        if (step.answer.isEmpty() && current == &step)
            step.ms = taken.elapsed();
        step.text = Normalized(step.text);
        if (stop.signal() != 0) {
            step.result = Interrupted;
            break;
        }
        if (watch.gone()) {
            step.result = Gone;
            break;
        }
        if (!complete) {
            step.result = TimedOut;
            status = ExitTimedOut;
        } else if (!step.script.expect.isEmpty() &&
                   !QRegularExpression(step.script.expect, QRegularExpression::MultilineOption)
                        .match(step.text)
                        .hasMatch()) {
            step.result = NoMatch;
            status = status == 0 ? ExitExpectationFailed : status;
        } else {
            step.result = Ok;
        }
        if (step.result != Ok && !parser.isSet(keepGoing))
            break;
    }
    current = nullptr;
    watch.EndRest();

    Listing listing;
    listing.columns = {{QStringLiteral("command"), QStringLiteral("Command")},
                       {QStringLiteral("answer"), QStringLiteral("Answer")},
                       {QStringLiteral("bytes"), QStringLiteral("Bytes")},
                       {QStringLiteral("time_ms"), QStringLiteral("ms")},
                       {QStringLiteral("result"), QStringLiteral("Result")},
                       {QStringLiteral("expect"), QStringLiteral("Expect"), true}};
    for (const Step &step : done) {
        const bool sent = step.ms >= 0;
        listing.rows << QVariantList{Shown(QString::fromLocal8Bit(step.script.command)),
                                     sent ? Shown(step.text) : QVariant(),
                                     sent ? QVariant(step.answer.size()) : QVariant(),
                                     sent ? QVariant(step.ms) : QVariant(),
                                     step.result,
                                     step.script.expect.isEmpty() ? QVariant()
                                                                  : QVariant(step.script.expect)};
    }
    Print(Render(listing, chosenFormat));

    if (stop.signal() != 0) {
        record.Event(QStringLiteral("interrupted by signal %1").arg(stop.signal()));
        CloseHandle(handle);
        stop.EndAsSignalled();
    }
    if (watch.gone()) {
        TellLineGone(port, record);
        CloseHandle(handle);
        return ExitLineGone;
    }
    CloseHandle(handle);
    record.Event(QStringLiteral("%1 closed").arg(port.name));
    return status;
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
