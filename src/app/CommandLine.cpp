/*
 * Answers help and version requests and refuses leftover arguments for the window program.
 * AnswerHelpOrVersion scans the raw argv, writes the usage text or the version to the given stream
 * and returns status 0. RefuseArguments takes the list left after the toolkit removed its own
 * options and returns status 2 with a reason. Each returns nothing when there is nothing to say.
 */
#include "CommandLine.h"

#include <ostream>
#include <string_view>

namespace {

constexpr std::string_view ProgramName = "vastrel-nerit";
constexpr int ExitUsage = 2;

constexpr std::string_view Usage =
    "Usage: vastrel-nerit [--help | --version]\n"
    "\n"
    "Finds Vastrel Nerit network modules on the local network segment and lists them,\n"
    "changes one module's IP address, subnet mask or MAC address, opens its web page, and\n"
    "drives a serial setup converter from a small console window.\n"
    "\n"
    "The program takes no arguments. Started without any, it opens its window, listens on\n"
    "UDP port 4000 and broadcasts a discovery request on every interface that can.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -v, --version  print the version and exit\n"
    "\n"
    "The toolkit's own options (-platform, -style, -display, ...) are taken as usual.\n"
    "vastrel-nerit-cli does the same work from a terminal; see 'vastrel-nerit-cli --help'.\n";

bool IsOneOf(std::string_view argument, std::string_view a, std::string_view b)
{
    return argument == a || argument == b;
}

} // namespace

std::optional<int> AnswerHelpOrVersion(int argc, const char *const *argv, std::ostream &out)
{
    // Index 0 is the program itself. The first match wins, so "-v --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (IsOneOf(argument, "--help", "-h")) {
            out << Usage;
            return 0;
        }
        if (IsOneOf(argument, "--version", "-v")) {
            out << ProgramName << ' ' << NERIT_VERSION << '\n';
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> RefuseArguments(const QStringList &arguments, std::ostream &err)
{
    // The first entry is the program, so fewer than two entries means no leftover argument.
    if (arguments.size() < 2)
        return std::nullopt;
    // Only the first leftover is named: "foo -x" reports "unexpected argument 'foo'".
    const QByteArray first = arguments.at(1).toLocal8Bit();
    err << ProgramName << ": ";
    // A leading dash marks an option, so a lone "-" is reported as an unknown option.
    if (first.startsWith('-'))
        err << "unknown option '" << first.constData() << "'";
    else
        err << "unexpected argument '" << first.constData() << "': the program takes none";
    err << " (see '" << ProgramName << " --help')\n";
    return ExitUsage;
}
