// What a USB serial adapter says of itself (vendor, product, maker, name, serial number) as
// the system shows it under /sys: the adapter's maker writes those strings, and `ports`
// prints them to a terminal, in CSV and in JSON.
#include "Output.h"
#include "SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

// One USB adapter, ttyUSB0, in a sysfs tree of our own; only its descriptor files change.
class FakeSys {
public:
    // Lays out a USB device directory and its interface directory holding ttyUSB0. The tty's
    // device link points back to the interface, and class/tty/ttyUSB0 links to the tty, so
    // SerialPorts finds the adapter by the same links it follows.
    FakeSys()
    {
        const QString devices = dir.path() + QStringLiteral("/devices/");
        usb = devices + QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/");
        const QString port = usb + QStringLiteral("1-2:1.0/ttyUSB0/");
        QDir().mkpath(port + QStringLiteral("tty/ttyUSB0"));
        QDir().mkpath(dir.path() + QStringLiteral("/class/tty"));
        QFile::link(port, port + QStringLiteral("tty/ttyUSB0/device"));
        QFile::link(port + QStringLiteral("tty/ttyUSB0"),
                    dir.path() + QStringLiteral("/class/tty/ttyUSB0"));
    }
    // Writes into the device-level directory, where the descriptor files live. A short or failed
    // write aborts, so a broken fixture is never taken for a finding.
    void Write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(usb + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            std::abort();
    }
    QString Root() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QString usb;
};

// Counts Unicode line and paragraph separators as controls too. Plain newlines count as well,
// which is why rendered text has its '\n' removed before this check.
bool HasControls(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// The text as the adapter gave it, from what `ports` shows.
QString Unescaped(const QString &shown)
{
    QString text;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != QLatin1Char('\\')) {
            text += shown[i];
            continue;
        }
        const QChar next = ++i < shown.size() ? shown[i] : QChar();
        if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else if (next == QLatin1Char('x') && shown.mid(i + 1, 1) == QStringLiteral("{")) {
            // The search for '}' starts at the 'x', and the hex digits run from i + 2 up to it.
            // Setting i to end lets the loop's ++i step past the brace.
            const qsizetype end = shown.indexOf(QLatin1Char('}'), i);
            bool ok = false;
            const uint code = shown.mid(i + 2, end - i - 2).toUInt(&ok, 16);
            if (end < 0 || !ok || code > 0xffff)
                std::abort();
            text += QChar(char16_t(code));
            i = end;
        } else {
            std::abort(); // a backslash the escaping did not write
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Built once per fuzzing process and reused; each input only rewrites the five descriptor
    // files.
    static const FakeSys sys;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // Splits the input at NUL bytes into the five descriptors in the order of names. resize pads
    // missing fields with empty ones and drops any beyond five. For example, "0403\0" "6001" fills
    // idVendor and idProduct and leaves the other three empty.
    QList<QByteArray> fields = bytes.split('\0');
    fields.resize(5);
    const char *const names[] = {"idVendor", "idProduct", "manufacturer", "product", "serial"};
    for (int i = 0; i < 5; ++i)
        sys.Write(QString::fromLatin1(names[i]), fields[i]);

    const std::vector<nerit::cli::SerialPort> ports = nerit::cli::SerialPorts(sys.Root());
    // Whatever the strings hold, exactly one port must be found, and its device must be
    // /dev/ttyUSB0.
    if (ports.size() != 1 || ports.front().device != QStringLiteral("/dev/ttyUSB0"))
        std::abort();
    const nerit::cli::SerialPort &read = ports.front();
    const nerit::cli::SerialPort shown = nerit::cli::ShownPort(read);
    // idVendor and idProduct are checked together through usbId.
    const std::pair<const QString *, const QString *> texts[] = {
        {&read.usbId, &shown.usbId},
        {&read.manufacturer, &shown.manufacturer},
        {&read.product, &shown.product},
        {&read.serialNumber, &shown.serialNumber}};
    for (const auto &[raw, printed] : texts) {
        // Nothing of the adapter's reaches the terminal as a control, and nothing is lost.
        if (HasControls(*printed) || Unescaped(*printed) != *raw)
            std::abort();
    }

    nerit::Listing listing;
    listing.columns = {{QStringLiteral("manufacturer"), QStringLiteral("Manufacturer")},
                       {QStringLiteral("product"), QStringLiteral("Product")}};
    listing.rows << QVariantList{shown.manufacturer, shown.product};
    // Table and CSV must not let an adapter's string bring a control character back in through
    // their own formatting.
    for (const nerit::Format format : {nerit::Format::Table, nerit::Format::Csv}) {
        const QString text = nerit::Render(listing, format);
        if (HasControls(QString(text).remove(QLatin1Char('\n'))))
            std::abort();
    }
    // JSON carries the shown strings, which must come back unchanged after parsing.
    const QJsonDocument json =
        QJsonDocument::fromJson(nerit::RenderUtf8(listing, nerit::Format::Json));
    const QJsonObject row = json.array().at(0).toObject();
    if (row.value(QStringLiteral("manufacturer")).toString() != shown.manufacturer ||
        row.value(QStringLiteral("product")).toString() != shown.product)
        std::abort();
    return 0;
}
