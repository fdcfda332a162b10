#pragma once

#include <QString>
#include <vector>

namespace nerit::cli {

// One serial port of the system, with what the system tells of a USB adapter behind it.
struct SerialPort {
    QString device;    // "/dev/ttyUSB0"
    int comNumber = 0; // the console window's COMn for it, 0 when it has none
    QString usbId;     // "0403:6001", empty when it is no USB device
    QString manufacturer;
    QString product;
    QString serialNumber;
    friend bool operator==(const SerialPort &, const SerialPort &) = default;
};

// The port as it is printed: the texts a USB adapter tells of itself are the adapter
// maker's, so a backslash and every control character in them become escapes and no
// terminal escape of theirs reaches the screen (the holder's command line is shown alike).
[[nodiscard]] SerialPort ShownPort(SerialPort port);

// The COM number whose device is `device`, or 0 when the console cannot open it.
[[nodiscard]] int ComNumberOf(const QString &device);

// The serial ports under sysfs's tty class (`sys` is its root): those backed by a device,
// leaving out built-in ports where the system found no UART. Ordered by COM number, then
// by name, with those without a number last.
[[nodiscard]] std::vector<SerialPort> SerialPorts(const QString &sys = QStringLiteral("/sys"));

} // namespace nerit::cli
