/*
 * Implements the `ports` command. It reads --format and any DEVICE arguments, looks at each port's
 * access and current holders, and prints one row per port. LookAtPorts gathers every fact first,
 * and PortsListing then words them. RunPorts renders and prints the listing, adding a note when
 * there is no port. Each row's texts pass through ShownPort before they reach the listing.
 */
#include "Cli.h"
#include "Output.h"
#include "SerialPorts.h"
#include "SerialSession.h"

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("ports");
const QString Description = QStringLiteral(
    "Lists the serial ports the system has (or the DEVICEs named), each with the COM number "
    "that the serial console window opens it as; whether you may open it, and when not why "
    "and the command that mends it; which other program holds it now; and for USB adapters "
    "the USB vendor and product ID, manufacturer, product and serial number where the "
    "system tells them.");
const QString NoPorts = QStringLiteral("the system has no serial port");

// An empty text becomes a null value, so the table shows "-" and CSV an empty field.
QVariant OrNothing(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// What was found out about one port, before any of it is worded.
struct PortFacts {
    SerialPort port;
    AccessFacts access;
    std::vector<Holder> holders;
};

// The ports named, or every port the system has; each looked at as it is now.
std::vector<PortFacts> LookAtPorts(const QStringList &devices)
{
    // Named devices replace the system's list: sysfs is read only when no DEVICE is given.
    std::vector<SerialPort> ports;
    if (devices.isEmpty())
        ports = SerialPorts();
    for (const QString &device : devices)
        ports.push_back({device, ComNumberOf(device), {}, {}, {}, {}});
    std::vector<PortFacts> facts;
    // Access and holders are read for each port in turn, so each row shows that port as it was
    // when looked at.
    for (const SerialPort &port : ports)
        facts.push_back({port, ReadAccessFacts(port.device), DeviceHolders(port.device)});
    return facts;
}

Listing PortsListing(const std::vector<PortFacts> &facts)
{
    Listing listing;
    // No column is JSON-only, so every format shows all eight.
    listing.columns = {{QStringLiteral("device"), QStringLiteral("Device")},
                       {QStringLiteral("com"), QStringLiteral("COM")},
                       {QStringLiteral("access"), QStringLiteral("Access")},
                       {QStringLiteral("held_by"), QStringLiteral("Held by")},
                       {QStringLiteral("usb_id"), QStringLiteral("USB ID")},
                       {QStringLiteral("manufacturer"), QStringLiteral("Manufacturer")},
                       {QStringLiteral("product"), QStringLiteral("Product")},
                       {QStringLiteral("serial_number"), QStringLiteral("Serial Number")}};
    for (const PortFacts &found : facts) {
        const SerialPort port = ShownPort(found.port);
        // A COM number of 0 gives a null value, while 3 gives "COM3".
        listing.rows << QVariantList{port.device,
                                     port.comNumber == 0
                                         ? QVariant()
                                         : QVariant(QStringLiteral("COM%1").arg(port.comNumber)),
                                     AccessText(found.access),
                                     OrNothing(HoldersText(found.holders)),
                                     OrNothing(port.usbId),
                                     OrNothing(port.manufacturer),
                                     OrNothing(port.product),
                                     OrNothing(port.serialNumber)};
    }
    return listing;
}

} // namespace

int RunPorts(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description);
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("table (default), csv, json or jsonl."),
                                    QStringLiteral("FORMAT"), QStringLiteral("table"));
    parser.addOption(format);
    parser.addPositionalArgument(QStringLiteral("DEVICE"), QStringLiteral("devices to look at"),
                                 QStringLiteral("[DEVICE...]"));
    // When ParseArguments returns false, the command ends with status 0 without looking at any
    // port.
    if (!ParseArguments(parser, Command, arguments, 1000))
        return 0;
    const Format chosenFormat = ChosenFormat(parser, Command);
    const std::vector<PortFacts> facts = LookAtPorts(parser.positionalArguments());
    Print(Render(PortsListing(facts), chosenFormat));
    // With no ports, the table still prints its heading line, and the note then says why no row
    // follows.
    if (facts.empty())
        Note(NoPorts);
    return 0;
}

} // namespace nerit::cli
