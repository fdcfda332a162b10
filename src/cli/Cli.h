#pragma once

#include "FormatOption.h"
#include "NetworkInterfaces.h"
#include "Output.h"
#include "UsageError.h"

#include <QByteArrayView>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <chrono>
#include <vector>

namespace nerit::cli {

inline const QString ProgramName = QStringLiteral("vastrel-nerit-cli");

// Exit statuses: a failure the user is told about, and a command line that does not read.
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

// How long a discovery waits for replies when not told otherwise.
inline constexpr std::chrono::milliseconds DefaultTimeout{2000};

// Reads the subcommand's arguments; prints the help and gives false when it was asked for.
// Throws UsageError for unknown options and for more than `positional` positional arguments.
[[nodiscard]] bool ParseArguments(QCommandLineParser &parser, const QString &command,
                                  const QStringList &arguments, qsizetype positional = 0);

// The formats a command writes, the default first; empty for a command without --format.
// `COMMAND --list-formats` prints them one a line, for the bash completion.
[[nodiscard]] QList<Format> FormatsOf(const QString &command);

// The value of the command's --format option, read against FormatsOf(command).
[[nodiscard]] Format ChosenFormat(const QCommandLineParser &parser, const QString &command);

// A value of --timeout and the like: seconds above 0 and at most an hour.
[[nodiscard]] std::chrono::milliseconds ReadSeconds(const QCommandLineParser &parser,
                                                    const QString &option,
                                                    std::chrono::milliseconds fallback);

// A value of --expect and the like: a plain whole number above 0.
[[nodiscard]] int ReadCount(const QCommandLineParser &parser, const QString &option);

// The interfaces named by --interface, or every one that can broadcast when none is named.
// Throws Failure when a named one is missing or cannot broadcast, or when none can.
[[nodiscard]] std::vector<BroadcastInterface> ChooseInterfaces(const QStringList &names);

// The option that --interface is added as, shared by the subcommands that send.
[[nodiscard]] QCommandLineOption InterfaceOption();
[[nodiscard]] QCommandLineOption TimeoutOption();

// "2 s", "0.5 s": a duration as the messages show it.
[[nodiscard]] QString SecondsText(std::chrono::milliseconds duration);

// Standard output gets the results; standard error the notes and warnings, one a line.
void Print(const QString &text);
void PrintBytes(QByteArrayView bytes);
void Note(const QString &line);

// A write that failed (a full disk, /dev/full) is kept and told once at the end, where it
// makes the exit status 1; `what` is "standard output" or "the log FILE". A pipe its
// reader closed (| head) ends standard output quietly instead.
void WriteFailed(const QString &what, const QString &reason);
// Standard output takes nothing more: a write failed or its reader went away.
[[nodiscard]] bool OutputGone();
// Flushes standard output, tells each write that failed, and gives the exit status: the
// command's own, or 1 for a command that would have ended with 0.
[[nodiscard]] int FinishOutput(int status);
// Messages such as "Socket Error # %d\r\n%s" on one line, as a terminal shows best.
[[nodiscard]] QString OneLine(QString message);

// The subcommands; each gives the exit status.
int RunDiscover(const QStringList &arguments);
int RunSet(const QStringList &arguments);
int RunDiagnose(const QStringList &arguments);
int RunPorts(const QStringList &arguments);
int RunApply(const QStringList &arguments);
int RunConsole(const QStringList &arguments);
int RunSerial(const QStringList &arguments);

} // namespace nerit::cli
