// The command-line companion: the window's discovery and configuration made scriptable,
// and the checks a technician needs when a module is not found. No display is needed.
#include "Cli.h"
#include "Failure.h"
#include "Protocol.h"

#include <QCoreApplication>
#include <csignal>
#include <exception>
#include <functional>
#include <map>

namespace {

using namespace nerit::cli;

// %1 is the program's name and %2 the UDP port it listens on, as filled in by Run.
const QString Usage = QStringLiteral(
    "Usage: %1 COMMAND [OPTIONS]\n"
    "\n"
    "Finds and configures Vastrel Nerit network modules from the command line.\n"
    "\n"
    "Commands:\n"
    "  discover   list the modules that answer a discovery request\n"
    "  set        change the IP address, subnet mask or MAC address of one module\n"
    "  apply      give many modules their settings from a plan (CSV), checked first\n"
    "  diagnose   show why a module is not found: interfaces, UDP %2, stray subnets\n"
    "  ports      list the serial ports: COM numbers, who may open them, who holds them\n"
    "  console    a console on the setup converter's serial port\n"
    "  serial send  send commands to the setup converter and print the answers\n"
    "\n"
    "'%1 COMMAND --help' describes the options of each command.\n"
    "Exit status: 0 on success, 1 when the command failed, 2 for a command line that\n"
    "does not read; diagnose, console and serial send also give codes of their own, and\n"
    "apply gives 5 when it was stopped after it had sent (see their --help).\n");
const QString UnknownCommand = QStringLiteral("unknown command '%1'");
const QString MissingCommand =
    QStringLiteral("missing command: discover, set, apply, diagnose, ports, console or serial");
const QString HelpHint = QStringLiteral(" (see '%1 --help')");

// The subcommands by the word that names them. Each takes the arguments after that word and
// returns the exit status.
const std::map<QString, std::function<int(const QStringList &)>> Commands{
    {QStringLiteral("discover"), RunDiscover}, {QStringLiteral("set"), RunSet},
    {QStringLiteral("apply"), RunApply},       {QStringLiteral("diagnose"), RunDiagnose},
    {QStringLiteral("ports"), RunPorts},       {QStringLiteral("console"), RunConsole},
    {QStringLiteral("serial"), RunSerial},
};

// `command` is left naming the subcommand, for the hint at a usage error.
int Run(QStringList arguments, QString &command)
{
    // The program's own path, which is not an argument.
    arguments.removeFirst();
    if (arguments.isEmpty())
        throw UsageError(MissingCommand);
    command = arguments.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        Print(Usage.arg(ProgramName).arg(nerit::ListenPort));
        return 0;
    }
    if (command == QLatin1String("--version")) {
        Print(ProgramName + QLatin1Char(' ') + QCoreApplication::applicationVersion() +
              QLatin1Char('\n'));
        return 0;
    }
    const auto found = Commands.find(command);
    if (found == Commands.end()) {
        // Copied before clearing, so the hint at an unknown command names the program alone and
        // not the bad word.
        const QString unknown = command;
        command.clear();
        throw UsageError(UnknownCommand.arg(unknown));
    }
    // Serial's one command is named in full, so a usage error points to the help that has it.
    if (command == QLatin1String("serial") && arguments.value(0) == QLatin1String("send"))
        command += QLatin1String(" send");
    // The arguments after the command word are passed on; for serial, "send" is still among them.
    return found->second(arguments);
}

} // namespace

int main(int argc, char **argv)
{
    // A pipe closed early (| head) ends the output, not the program with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // It must exist before QCoreApplication::arguments() is read and before anything uses the
    // application's name or version.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(ProgramName);
    QCoreApplication::setApplicationVersion(QStringLiteral(NERIT_VERSION));
    QString command;
    try {
        // Every exit, normal or thrown, goes through FinishOutput with its status.
        return FinishOutput(Run(QCoreApplication::arguments(), command));
    } catch (const UsageError &error) {
        // The hint points to the help of the command that failed when one was named, otherwise to
        // the program's main help.
        const QString what = command.isEmpty() ? ProgramName : ProgramName + ' ' + command;
        Note(error.message() + HelpHint.arg(what));
        return FinishOutput(ExitUsage);
    } catch (const nerit::Failure &failure) {
        Note(failure.message());
        return FinishOutput(ExitFailure);
    } catch (const std::exception &error) {
        // Any other standard exception is reported by its text and counts as a failure.
        Note(QString::fromLocal8Bit(error.what()));
        return FinishOutput(ExitFailure);
    }
}
