/*
 * Provides the command-line plumbing the commands share: parsing each command's arguments with
 * QCommandLineParser, reading --format, seconds and counts, choosing broadcast interfaces, and
 * writing to stdout and stderr. Output goes through Print and PrintBytes. A failed stdout write is
 * recorded once in a process-wide list, or sets a closed flag on EPIPE, and any later output is
 * then skipped. FinishOutput is meant to run last: it flushes, notes each recorded failure on
 * stderr and turns a zero status into ExitFailure when a write failed. Bad arguments throw
 * UsageError, and interface problems throw Failure.
 */
#include "Cli.h"

#include "Failure.h"

#include <QRegularExpression>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace nerit::cli {

namespace {

const QString UsageLine = QStringLiteral("Usage: %1 %2 [options]");
const QString UnexpectedArgument = QStringLiteral("'%1' is not an option of %2");
const QString BadSeconds =
    QStringLiteral("%1 needs a number of seconds above 0 and at most 3600: '%2'");
const QString BadCount = QStringLiteral("%1 needs a whole number above 0: '%2'");
const QString NoSuchInterface = QStringLiteral("there is no interface named '%1'");
const QString CannotBroadcast =
    QStringLiteral("interface '%1' cannot broadcast (it is down, loopback, point-to-point "
                   "or has no IPv4 address)");
const QString NoBroadcastInterface =
    QStringLiteral("no interface is up that can broadcast with an IPv4 address; "
                   "'%1 diagnose' shows what the system has")
        .arg(ProgramName);

// The upper bound for ReadSeconds, which accepts it inclusively.
constexpr double LongestSeconds = 3600;
// Help lines stay within a classic terminal's width.
constexpr qsizetype HelpWidth = 79;

// Greedy wrap at HelpWidth. With 75 characters on a line, a 4-character word needs 75+1+4 = 80 >
// 79, so it starts a new line. A word longer than the width is put alone on its line and is not
// broken. Runs of spaces collapse, and existing newlines stay inside words.
QString Wrapped(const QString &text)
{
    QString wrapped;
    qsizetype lineLength = 0;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (lineLength > 0 && lineLength + 1 + word.size() > HelpWidth) {
            wrapped += QLatin1Char('\n');
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += QLatin1Char(' ');
            ++lineLength;
        }
        wrapped += word;
        lineLength += word.size();
    }
    return wrapped;
}

} // namespace

namespace {

struct Failed {
    QString what;
    QString reason;
};

// Function-local statics keep one list and flag for the whole process, and WriteFailed keeps at
// most one entry per target.
std::vector<Failed> &WriteFailures()
{
    static std::vector<Failed> failures;
    return failures;
}

bool &OutputClosed()
{
    static bool closed = false;
    return closed;
}

void StdoutFailed(int error)
{
    // EPIPE means the reader went away. It is kept apart from the failure list, so FinishOutput
    // neither reports it nor changes the status for it.
    if (error == EPIPE)
        OutputClosed() = true;
    else
        WriteFailed(QStringLiteral("standard output"), qt_error_string(error));
}

} // namespace

void Print(const QString &text)
{
    PrintBytes(text.toLocal8Bit());
}

void PrintBytes(QByteArrayView bytes)
{
    // An empty text has no bytes to pass (its data may be null, which fwrite must not get).
    if (OutputGone() || bytes.isEmpty())
        return;
    // Reset so that a stale errno is not reported if fwrite or fflush fails without setting it.
    errno = 0;
    // Flushing after each write makes a failure show up at the write that caused it, and not
    // later.
    const bool taken = std::fwrite(bytes.data(), 1, static_cast<std::size_t>(bytes.size()),
                                   stdout) == static_cast<std::size_t>(bytes.size()) &&
                       std::fflush(stdout) == 0;
    if (!taken)
        StdoutFailed(errno);
}

void WriteFailed(const QString &what, const QString &reason)
{
    auto &failures = WriteFailures();
    // Only the first reason for each target is kept; later failures of the same target are
    // dropped.
    if (std::none_of(failures.begin(), failures.end(),
                     [&](const Failed &failed) { return failed.what == what; }))
        failures.push_back({what, reason});
}

bool OutputGone()
{
    return OutputClosed() ||
           std::any_of(WriteFailures().begin(), WriteFailures().end(), [](const Failed &failed) {
               return failed.what == QLatin1String("standard output");
           });
}

int FinishOutput(int status)
{
    errno = 0;
    if (!OutputGone() && std::fflush(stdout) != 0)
        StdoutFailed(errno);
    for (const Failed &failed : WriteFailures())
        Note(QStringLiteral("%1 could not be written: %2").arg(failed.what, failed.reason));
    // A non-zero status is kept. A zero status becomes ExitFailure only when some write failed, so
    // an EPIPE alone keeps it.
    return WriteFailures().empty() || status != 0 ? status : ExitFailure;
}

void Note(const QString &line)
{
    const QByteArray bytes =
        (ProgramName + QStringLiteral(": ") + OneLine(line) + '\n').toLocal8Bit();
    // Goes to stderr directly, without checking the result and without touching the failure list.
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

QString OneLine(QString message)
{
    // "\r\n" is replaced before '\n' so that a CRLF becomes ": " and leaves no stray '\r'. For
    // example, "a\r\nb\nc" becomes "a: b c".
    return message.replace(QStringLiteral("\r\n"), QStringLiteral(": "))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QList<Format> FormatsOf(const QString &command)
{
    static const QList<Format> all{Format::Table, Format::Csv, Format::Json, Format::JsonLines};
    if (command == QLatin1String("diagnose") || command == QLatin1String("set"))
        return {Format::Table, Format::Json};
    if (command == QLatin1String("discover") || command == QLatin1String("apply") ||
        command == QLatin1String("ports"))
        return all;
    if (command == QLatin1String("serial send"))
        return {Format::Table, Format::Json, Format::JsonLines};
    // Any other command gets no formats, and ParseArguments then adds no --list-formats option.
    return {};
}

Format ChosenFormat(const QCommandLineParser &parser, const QString &command)
{
    return ReadFormat(parser.value(QStringLiteral("format")), FormatsOf(command));
}

bool ParseArguments(QCommandLineParser &parser, const QString &command,
                    const QStringList &arguments, qsizetype positional)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    // Not in the help: it is there for the completion, which offers what the command takes.
    QCommandLineOption listFormats(QStringLiteral("list-formats"));
    listFormats.setFlags(QCommandLineOption::HiddenFromHelp);
    const QList<Format> formats = FormatsOf(command);
    if (!formats.isEmpty())
        parser.addOption(listFormats);
    parser.setApplicationDescription(Wrapped(parser.applicationDescription()));
    // The parser takes the first element as the program name, so "program command" fills that
    // place.
    if (!parser.parse(QStringList{ProgramName + ' ' + command} + arguments)) {
        // The option as the user typed it, dashes included, in the style of every other
        // message; Qt's own text drops the dashes.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Finds the argument Qt's first unknown name came from, after dropping any "=value"
            // and the leading dashes. For example, "--colour=x" gives "--colour", which matches
            // "colour".
            for (const QString &argument : arguments) {
                const QString typed = argument.section(QLatin1Char('='), 0, 0);
                if (typed.startsWith(QLatin1Char('-')) &&
                    QString(typed).remove(QRegularExpression(QStringLiteral("^-+"))) ==
                        unknown.first())
                    throw UsageError(QStringLiteral("unknown option '%1'").arg(typed));
            }
        }
        // Otherwise Qt's own error text is used, with its trailing period dropped and its first
        // letter lowered.
        QString error = parser.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        if (!error.isEmpty())
            error[0] = error[0].toLower();
        throw UsageError(error);
    }
    if (parser.isSet(help)) {
        // Qt names the program by the path it was started with; the help names the command.
        QString text = parser.helpText();
        // What follows "[options]" names the positional arguments; it stays.
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        const qsizetype end = text.indexOf(QLatin1Char('\n'));
        const QString after =
            options >= 0 && options < end ? text.mid(options + 10, end - options - 10) : QString();
        text.replace(0, end, UsageLine.arg(ProgramName, command) + after);
        Print(text);
        // False tells the caller to stop; --list-formats below works the same way.
        return false;
    }
    if (!formats.isEmpty() && parser.isSet(listFormats)) {
        QString names;
        for (const Format format : formats)
            names += FormatName(format) + QLatin1Char('\n');
        Print(names);
        return false;
    }
    // When there are too many positional arguments, the message names the first extra one.
    if (parser.positionalArguments().size() > positional)
        throw UsageError(
            UnexpectedArgument.arg(parser.positionalArguments().at(positional), command));
    return true;
}

std::chrono::milliseconds ReadSeconds(const QCommandLineParser &parser, const QString &option,
                                      std::chrono::milliseconds fallback)
{
    if (!parser.isSet(option))
        return fallback;
    const QString text = parser.value(option);
    // Plain decimal only: "1e3", "0x10", " 2" or "inf" are not what a user means by seconds.
    static const QRegularExpression plainDecimal(
        QStringLiteral("^([0-9]+(\\.[0-9]+)?|\\.[0-9]+)$"));
    bool ok = plainDecimal.match(text).hasMatch();
    const double seconds = ok ? text.toDouble(&ok) : 0;
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > LongestSeconds)
        throw UsageError(BadSeconds.arg(QStringLiteral("--") + option, text));
    // Rounded to whole milliseconds with at least 1 ms, so "0.0004" (0.4 ms) becomes 1 ms and not
    // 0.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
}

// Without names, every usable interface is returned, and it fails when there is none. With names,
// each must be usable, and the error tells a missing interface from one that exists but cannot
// broadcast. Repeats of the same index are dropped, keeping the order of first mention.
std::vector<BroadcastInterface> ChooseInterfaces(const QStringList &names)
{
    const std::vector<BroadcastInterface> usable = BroadcastInterfaces();
    if (names.isEmpty()) {
        if (usable.empty())
            throw Failure(NoBroadcastInterface);
        return usable;
    }
    const std::vector<NetworkInterface> all = AllInterfaces();
    std::vector<BroadcastInterface> chosen;
    for (const QString &name : names) {
        const auto found = std::find_if(usable.begin(), usable.end(),
                                        [&](const auto &i) { return i.name == name; });
        if (found == usable.end()) {
            const bool exists =
                std::any_of(all.begin(), all.end(), [&](const auto &i) { return i.name == name; });
            throw Failure((exists ? CannotBroadcast : NoSuchInterface).arg(name));
        }
        if (std::none_of(chosen.begin(), chosen.end(),
                         [&](const auto &i) { return i.index == found->index; }))
            chosen.push_back(*found);
    }
    return chosen;
}

QCommandLineOption InterfaceOption()
{
    return QCommandLineOption(QStringLiteral("interface"),
                              QStringLiteral("Send through this interface only; repeat for more. "
                                             "Default: every interface that can broadcast."),
                              QStringLiteral("NAME"));
}

QCommandLineOption TimeoutOption()
{
    return QCommandLineOption(QStringLiteral("timeout"),
                              QStringLiteral("How long to wait for replies (default 2)."),
                              QStringLiteral("SECONDS"));
}

int ReadCount(const QCommandLineParser &parser, const QString &option)
{
    const QString text = parser.value(option);
    // At most nine digits, so toInt cannot overflow. "0", or an unset option that reads as empty,
    // yields a count below 1 and throws.
    static const QRegularExpression plainNumber(QStringLiteral("^[0-9]{1,9}$"));
    const int count = plainNumber.match(text).hasMatch() ? text.toInt() : 0;
    if (count < 1)
        throw UsageError(BadCount.arg(QStringLiteral("--") + option, text));
    return count;
}

QString SecondsText(std::chrono::milliseconds duration)
{
    // Six significant digits in 'g' form, so 1500 ms gives "1.5 s" and 2000 ms gives "2 s".
    return QString::number(static_cast<double>(duration.count()) / 1000.0, 'g', 6) +
           QStringLiteral(" s");
}

} // namespace nerit::cli
