/*
 * Lists the serial ports found under sysfs's tty class and what a USB adapter behind each tells of
 * itself. SerialPorts keeps the entries that have a device link and whose type is not the
 * unknown-UART value. It gives each its COM number and USB details, then sorts them. ReadUsb
 * climbs from the device's resolved directory until it finds a vendor ID file or leaves the sysfs
 * root. ShownPort escapes the texts before anything prints them.
 */
#include "SerialPorts.h"

#include "PortHolders.h"
#include "SerialSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <tuple>

namespace nerit::cli {

namespace {

// What the serial core writes in "type" for a port where no UART answered.
const QString UnknownUart = QStringLiteral("0");
// The console knows the COM numbers from 1 to this one.
constexpr int HighestComNumber = 96;

QString ReadLine(const QString &path)
{
    // A missing or unreadable file gives an empty text. Only the first line is read, with blanks
    // trimmed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readLine()).trimmed();
}

// The USB device that the port's device hangs under: the first directory up that tells a
// vendor ID.
void ReadUsb(const QString &sys, const QString &devicePath, SerialPort &port)
{
    // Canonical paths resolve sysfs's links, so the climb follows the real device tree. It stops
    // at the root, or earlier when cdUp fails.
    const QString devices = QDir(sys).canonicalPath();
    QDir dir(QFileInfo(devicePath).canonicalFilePath());
    while (dir.absolutePath().startsWith(devices) && dir.absolutePath() != devices) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("idVendor")))) {
            // Joined as "vendor:product", such as "0403:6001". The other attributes come from the
            // same directory, empty where a file is missing.
            port.usbId = ReadLine(dir.filePath(QStringLiteral("idVendor"))) + QLatin1Char(':') +
                         ReadLine(dir.filePath(QStringLiteral("idProduct")));
            port.manufacturer = ReadLine(dir.filePath(QStringLiteral("manufacturer")));
            port.product = ReadLine(dir.filePath(QStringLiteral("product")));
            port.serialNumber = ReadLine(dir.filePath(QStringLiteral("serial")));
            return;
        }
        if (!dir.cdUp())
            return;
    }
}

} // namespace

SerialPort ShownPort(SerialPort port)
{
    // Every text field is escaped; the COM number is left as it is.
    for (QString *text :
         {&port.device, &port.usbId, &port.manufacturer, &port.product, &port.serialNumber})
        *text = EscapeControls(*text);
    return port;
}

int ComNumberOf(const QString &device)
{
    // Tries each COM number from 1 to 96 and returns the first whose device matches, or 0 when
    // none does.
    for (int n = 1; n <= HighestComNumber; ++n) {
        if (ComPortDevice(n) == device)
            return n;
    }
    return 0;
}

std::vector<SerialPort> SerialPorts(const QString &sys)
{
    std::vector<SerialPort> ports;
    const QDir ttys(sys + QStringLiteral("/class/tty"));
    for (const QString &name : ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString tty = ttys.filePath(name);
        const QString device = tty + QStringLiteral("/device");
        if (!QFileInfo::exists(device))
            continue;
        // Built-in ports with no UART behind them are left out, since the serial core writes "0"
        // as their type.
        if (ReadLine(tty + QStringLiteral("/type")) == UnknownUart)
            continue;
        SerialPort port;
        // The device path is built from the class entry's name, not read from the node.
        port.device = QStringLiteral("/dev/") + name;
        port.comNumber = ComNumberOf(port.device);
        ReadUsb(sys, device, port);
        ports.push_back(port);
    }
    // Ports without a number sort as 97, after every numbered one. Ties go by path, so COM1 and
    // COM2 come first, then /dev/ttyACM0 before /dev/ttyUSB0.
    std::sort(ports.begin(), ports.end(), [](const SerialPort &a, const SerialPort &b) {
        const int na = a.comNumber == 0 ? HighestComNumber + 1 : a.comNumber;
        const int nb = b.comNumber == 0 ? HighestComNumber + 1 : b.comNumber;
        return std::tie(na, a.device) < std::tie(nb, b.device);
    });
    return ports;
}

} // namespace nerit::cli
