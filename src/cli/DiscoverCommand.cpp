#include "Cli.h"
#include "Discovery.h"
#include "ModuleList.h"
#include "Output.h"

#include <QSet>
#include <algorithm>

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("discover");
const QString Description = QStringLiteral(
    "Broadcasts one discovery request through each chosen interface and lists the modules "
    "that answer: IP address, subnet mask, MAC address, device ID and the interface each "
    "answered on. Identical answers are merged; a MAC address that answered with different "
    "settings is listed once for each and flagged.");
const QString OtherDatagrams =
    QStringLiteral("%1 datagram(s) that were not 20 bytes long came in and are not listed");
const QString Conflict =
    QStringLiteral("warning: %1 answered with %2 different settings (flagged in the list)");
const QString NoneAnswered = QStringLiteral("no module answered within %1");

} // namespace

int RunDiscover(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption timeout = TimeoutOption();
    const QCommandLineOption interface = InterfaceOption();
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("table (default), csv or json."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table"));
    parser.addOptions({timeout, interface, format});
    if (!ParseArguments(parser, Command, arguments))
        return 0;
    const Format chosenFormat = ReadFormat(parser.value(format));
    const auto wait = ReadSeconds(parser, QStringLiteral("timeout"), DefaultTimeout);
    const QStringList names = parser.values(interface);

    const auto via = ChooseInterfaces(names);
    const auto listener = OpenListener();
    DiscoveryRound round = Discover(*listener, via, wait);
    RequireSent(round);
    if (!names.isEmpty())
        KeepOnlyThrough(round, via);
    const auto modules = MergeSightings(round.sightings);
    Print(Render(AsListing(modules), chosenFormat));

    if (round.otherDatagrams > 0)
        Note(OtherDatagrams.arg(round.otherDatagrams));
    QSet<QString> warned;
    for (const ListedModule &module : modules) {
        const QString mac = FormatMac(module.reply.MacAddress);
        if (module.conflicting && !warned.contains(mac)) {
            warned.insert(mac);
            Note(Conflict.arg(mac).arg(WithMac(modules, module.reply.MacAddress).size()));
        }
    }
    if (modules.empty())
        Note(NoneAnswered.arg(SecondsText(wait)));
    return 0;
}

} // namespace nerit::cli
