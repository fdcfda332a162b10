#include "SerialLine.h"

#include "SerialSettings.h"
#include "UniqueFd.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSerialPort>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace nerit {

Q_LOGGING_CATEGORY(lcSerial, "nerit.serial", QtWarningMsg)

namespace {

// What is taken in ahead of the reads (the window reads 255 bytes a second). A line that
// sends faster fills this and then the system's own buffer, not memory without bound.
constexpr qint64 ReadAheadBytes = 4096;
// The read-ahead while input is held (0 would mean no bound at all).
constexpr qint64 HeldReadAheadBytes = 1;

struct Line {
    QString device;
    // The flock, on a descriptor of its own opened before the port; closed after it.
    UniqueFd lock;
    QSerialPort port;
    bool gone = false; // the device went away; reads and writes fail from then on
    bool held = false; // input held back until the next read (HoldSerialInput)
    SerialLogCategory log = lcSerial;
    QPointer<QObject> watcher;
    std::function<void()> onGone;
};

std::map<int, std::unique_ptr<Line>> &Lines()
{
    static std::map<int, std::unique_ptr<Line>> lines;
    return lines;
}

Line *Find(int handle)
{
    const auto it = Lines().find(handle);
    return it == Lines().end() ? nullptr : it->second.get();
}

int NextHandle()
{
    static int last = 0;
    do
        last = last == INT_MAX ? 1 : last + 1;
    while (Lines().contains(last));
    return last;
}

// The window shows nothing of a failed open; whoever debugs a port finds the reason here.
OpenResult Refused(SerialLogCategory log, const QString &device, OpenRefusal refusal,
                   const QString &reason)
{
    qCWarning(log, "%s does not open: %s", qPrintable(device), qPrintable(reason));
    return {0, refusal, reason};
}

// Qt reports a lock file or TIOCEXCL of another program and a device we may not open alike.
OpenRefusal RefusalOf(const QString &device, const QSerialPort &port)
{
    switch (port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return OpenRefusal::NoDevice;
    case QSerialPort::PermissionError:
        return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES
                   ? OpenRefusal::NoPermission
                   : OpenRefusal::Held;
    default:
        return OpenRefusal::Other;
    }
}

// Terminal programs and Python's serial library mark a port theirs with flock alone, which
// keeps out neither root nor, without TIOCEXCL, anyone else: two writers would garble the
// converter's commands. Held on the open descriptor, so it goes with the close.
bool LockedForUs(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Taken before Qt sets the line up, on a descriptor that leaves the line as it is: a
// program holding the port by flock alone finds its line as it left it. A device that
// does not open here is left for Qt's open to tell why.
UniqueFd LockDevice(const QString &device, bool &held)
{
    UniqueFd fd(
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    held = fd.valid() && !LockedForUs(fd.get());
    return fd;
}

OpenResult HeldByFlock(SerialLogCategory log, const QString &device)
{
    return Refused(log, device, OpenRefusal::Held,
                   QStringLiteral("another program holds it (flock on the device)"));
}

QSerialPort::Parity ParityOf(ParityMode mode)
{
    switch (mode) {
    case ParityMode::Even:
        return QSerialPort::EvenParity;
    case ParityMode::Odd:
        return QSerialPort::OddParity;
    case ParityMode::Mark:
        return QSerialPort::MarkParity;
    case ParityMode::Space:
        return QSerialPort::SpaceParity;
    case ParityMode::None:
        break;
    }
    return QSerialPort::NoParity;
}

// Opens the port set up as asked, without flow control.
bool OpenWith(QSerialPort &port, const SerialSettings &wanted)
{
    port.setBaudRate(wanted.BaudRate);
    port.setDataBits(QSerialPort::DataBits(wanted.DataBits));
    port.setParity(ParityOf(wanted.Parity));
    port.setStopBits(wanted.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    port.setReadBufferSize(ReadAheadBytes);
    if (port.open(QIODevice::ReadWrite))
        return true;
    // A device that keeps a frame of its own (a pseudo-terminal always runs 8 bits without
    // parity) is reported as refusing the frame when it was left set up as asked in all
    // else; it opens with the frame it keeps.
    const bool ownFrame = wanted.DataBits != 8 || wanted.Parity != ParityMode::None;
    if (!ownFrame || port.error() != QSerialPort::UnsupportedOperationError)
        return false;
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    return port.open(QIODevice::ReadWrite);
}

// Asked for no, even or odd parity, Qt leaves in place a mark or space parity found at the
// open: a line another program left that way would run with the wrong parity.
void DropStickParity(const QSerialPort &port, ParityMode parity)
{
#ifdef CMSPAR
    const int fd = int(port.handle());
    termios line{};
    if (parity == ParityMode::Mark || parity == ParityMode::Space || ::tcgetattr(fd, &line) != 0 ||
        (line.c_cflag & CMSPAR) == 0)
        return;
    line.c_cflag &= ~CMSPAR;
    ::tcsetattr(fd, TCSANOW, &line);
#else
    Q_UNUSED(port);
    Q_UNUSED(parity);
#endif
}

// A write the line cannot take yet reports the same errors as a device that is gone, and a
// read of a device that hung up reports whatever error came before; only a hang-up (the
// adapter pulled, the far end of a pseudo-terminal closed) means gone.
bool HungUp(const QSerialPort &port)
{
    pollfd state{int(port.handle()), 0, 0};
    return ::poll(&state, 1, 0) < 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Seen from the event loop as soon as the device goes, not at the next read: the line is
// closed then, so its notifier does not fire on and on at a descriptor that is dead.
void OnLineError(Line &line, QSerialPort::SerialPortError error)
{
    const bool lineError = error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
                           error == QSerialPort::ResourceError;
    if (!lineError || line.gone || !line.port.isOpen() || !HungUp(line.port))
        return;
    line.gone = true;
    qCWarning(line.log, "%s is gone (the device hung up); the line is closed",
              qPrintable(line.device));
    if (line.watcher && line.onGone)
        QMetaObject::invokeMethod(line.watcher, line.onGone, Qt::QueuedConnection);
    // Not from inside the notifier that reported it.
    QMetaObject::invokeMethod(
        &line.port, [&line] { line.port.close(); }, Qt::QueuedConnection);
}

// Qt's buffer, and what the system holds for the device (a pseudo-terminal's far end
// counts what it was handed as taken, so there it is Qt's buffer alone).
qint64 OutputWaiting(QSerialPort &port)
{
    int queued = 0;
    if (::ioctl(int(port.handle()), TIOCOUTQ, &queued) != 0 || queued < 0)
        queued = 0;
    return port.bytesToWrite() + queued;
}

} // namespace

int Initial_ComPort(int portNumber, const char *settings)
{
    return OpenComPort(portNumber, QByteArray(settings != nullptr ? settings : "")).handle;
}

OpenResult OpenComPort(int portNumber, const QByteArray &settings)
{
    const QString device = ComPortDevice(portNumber);
    if (device.isEmpty())
        return Refused(lcSerial, QStringLiteral("COM%1").arg(portNumber), OpenRefusal::NoDevice,
                       QStringLiteral("no device stands for this port number"));
    return OpenSerialLine(device, settings);
}

int OpenSerialDevice(const char *path, const char *settings)
{
    return OpenSerialLine(QFile::decodeName(path), QByteArray(settings != nullptr ? settings : ""))
        .handle;
}

OpenResult OpenSerialLine(const QString &device, const QByteArray &text, SerialLogCategory log)
{
    const auto wanted = ParseSerialSettings(std::string_view(text.constData(), text.size()));
    if (!wanted)
        return Refused(log, device, OpenRefusal::BadSettings,
                       QStringLiteral("the settings text \"%1\" does not read as "
                                      "rate,parity,data bits,stop bits")
                           .arg(QString::fromLocal8Bit(text)));

    auto line = std::make_unique<Line>();
    line->device = device;
    line->log = log;
    // A port this program has open already is refused by Qt's lock file, before Qt touches
    // the line, and told as such; our own flock would make it "another program".
    const bool ours = std::any_of(Lines().begin(), Lines().end(),
                                  [&](const auto &open) { return open.second->device == device; });
    bool held = false;
    if (!ours)
        line->lock = LockDevice(device, held);
    if (held)
        return HeldByFlock(log, device);
    QSerialPort &port = line->port;
    port.setPortName(device);
    if (!OpenWith(port, *wanted))
        return Refused(log, device, RefusalOf(device, port), port.errorString());
    if (!line->lock.valid() && !LockedForUs(int(port.handle()))) {
        port.close();
        return HeldByFlock(log, device);
    }
    DropStickParity(port, wanted->Parity);

    Line &open = *line;
    QObject::connect(&port, &QSerialPort::errorOccurred, &port,
                     [&open](QSerialPort::SerialPortError error) { OnLineError(open, error); });
    const int handle = NextHandle();
    Lines().emplace(handle, std::move(line));
    return {handle, OpenRefusal::None, {}};
}

int sio_ins(int handle, char (&buffer)[SerialReadBufferSize], int mode)
{
    Line *line = Find(handle);
    if (line == nullptr || mode != ReadWithoutWaiting || line->gone || !line->port.isOpen())
        return -1;
    // The next read ends a hold: the read-ahead takes its full size again.
    if (line->held) {
        line->held = false;
        line->port.setReadBufferSize(ReadAheadBytes);
    }
    // Takes in what the system holds, without waiting, when the event loop has not yet.
    if (line->port.bytesAvailable() == 0)
        line->port.waitForReadyRead(0);
    if (line->gone)
        return -1;
    const qint64 count = line->port.read(buffer, SerialReadBufferSize - 1);
    if (count < 0)
        return -1;
    buffer[count] = '\0';
    return int(count);
}

int sio_outs(int handle, const char *bytes, int count)
{
    Line *line = Find(handle);
    if (line == nullptr || count < 0 || line->gone || !line->port.isOpen())
        return -1;
    const qint64 taken = line->port.write(bytes, count);
    // Puts on the line now what it takes without waiting; flow control may hold the rest.
    line->port.flush();
    return taken < 0 || line->gone ? -1 : int(taken);
}

qint64 SerialOutputWaiting(int handle)
{
    Line *line = Find(handle);
    if (line == nullptr || line->gone || !line->port.isOpen())
        return -1;
    return OutputWaiting(line->port);
}

int CloseHandle(int handle)
{
    const auto it = Lines().find(handle);
    if (it == Lines().end())
        return -1;
    const std::unique_ptr<Line> line = std::move(it->second);
    Lines().erase(it);
    if (line->port.isOpen()) {
        // With output held back by flow control the system's close waits for it to drain,
        // up to half a minute; it was never going to arrive whole, so it is dropped. A
        // pseudo-terminal's flush would also drop what its far end has not read yet.
        if (OutputWaiting(line->port) != 0)
            line->port.clear(QSerialPort::Output);
        line->port.close();
    }
    return 0;
}

bool WatchSerialLine(int handle, QObject *context, std::function<void()> arrived,
                     std::function<void()> gone)
{
    Line *line = Find(handle);
    if (line == nullptr || line->gone || !line->port.isOpen())
        return false;
    line->watcher = context;
    line->onGone = std::move(gone);
    QObject::connect(&line->port, &QSerialPort::readyRead, context, std::move(arrived));
    return true;
}

void HoldSerialInput(int handle)
{
    Line *line = Find(handle);
    if (line == nullptr || line->gone || !line->port.isOpen() || line->held)
        return;
    line->held = true;
    // A read buffer that is full makes QSerialPort stop reading the device until it is read
    // from: with room for one byte, what arrives next waits in the system's buffer and
    // wakes nobody more.
    line->port.setReadBufferSize(HeldReadAheadBytes);
}

int SerialDescriptor(int handle)
{
    const Line *line = Find(handle);
    return line != nullptr && line->port.isOpen() ? int(line->port.handle()) : -1;
}

} // namespace nerit
