#include "Cli.h"
#include "Output.h"
#include "SerialPorts.h"

namespace nerit::cli {

namespace {

const QString Command = QStringLiteral("ports");
const QString Description = QStringLiteral(
    "Lists the serial ports the system has, each with the COM number that the serial "
    "console window opens it as, and for USB adapters the USB vendor and product ID, "
    "manufacturer, product and serial number where the system tells them.");
const QString NoPorts = QStringLiteral("the system has no serial port");

QVariant OrNothing(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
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
    if (!ParseArguments(parser, Command, arguments))
        return 0;
    const Format chosenFormat = ChosenFormat(parser, Command);

    Listing listing;
    listing.columns = {{QStringLiteral("device"), QStringLiteral("Device")},
                       {QStringLiteral("com"), QStringLiteral("COM")},
                       {QStringLiteral("usb_id"), QStringLiteral("USB ID")},
                       {QStringLiteral("manufacturer"), QStringLiteral("Manufacturer")},
                       {QStringLiteral("product"), QStringLiteral("Product")},
                       {QStringLiteral("serial_number"), QStringLiteral("Serial Number")}};
    const auto ports = SerialPorts();
    for (const SerialPort &port : ports) {
        listing.rows << QVariantList{port.device,
                                     port.comNumber == 0
                                         ? QVariant()
                                         : QVariant(QStringLiteral("COM%1").arg(port.comNumber)),
                                     OrNothing(port.usbId),
                                     OrNothing(port.manufacturer),
                                     OrNothing(port.product),
                                     OrNothing(port.serialNumber)};
    }
    Print(Render(listing, chosenFormat));
    if (ports.empty())
        Note(NoPorts);
    return 0;
}

} // namespace nerit::cli
