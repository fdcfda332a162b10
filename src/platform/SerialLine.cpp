#include "SerialLine.h"

#include "SerialSettings.h"
#include "UniqueFd.h"

#include <QLoggingCategory>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace nerit {

namespace {

Q_LOGGING_CATEGORY(lcSerial, "nerit.serial", QtWarningMsg)

// A write that the line does not take within this time is given up.
constexpr std::chrono::milliseconds WriteTimeout{1000};

// The settings each open handle found, put back when it is closed.
std::map<int, termios> &FoundSettings()
{
    static std::map<int, termios> found;
    return found;
}

struct Outcome {
    long value;
    int error; // 0 when the call succeeded
};

// Every system call goes through here, the one place errno is read: a call that a signal
// interrupts runs again.
template <typename Call>
Outcome System(Call call)
{
    for (;;) {
        const long value = call();
        if (value >= 0)
            return {value, 0};
        if (errno != EINTR)
            return {value, errno};
    }
}

// Failures of the line are not the user's business (the open gives 0, a read nothing);
// they are traced under nerit.serial for whoever debugs a port.
int Traced(const char *step, const char *path, int error, int result = 0)
{
    qCDebug(lcSerial, "%s %s: %s", step, path, error != 0 ? std::strerror(error) : "refused");
    return result;
}

std::optional<speed_t> SpeedOf(int rate)
{
    switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B4000000
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
#endif
    default: return std::nullopt;
    }
}

tcflag_t CharacterSize(int dataBits)
{
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// Sets the line up. A device that keeps a frame of its own (a pseudo-terminal always runs
// 8 bits without parity) makes the C library report EINVAL when nothing else changed; the
// line is as wanted all the same when everything but the frame reads back as it was set.
Outcome SetUp(int fd, const termios &line)
{
    const Outcome set = System([&] { return ::tcsetattr(fd, TCSANOW, &line); });
    termios now{};
    if (set.error != EINVAL || System([&] { return ::tcgetattr(fd, &now); }).error != 0)
        return set;
    const tcflag_t frame = CSIZE | PARENB;
    const bool asSet = now.c_iflag == line.c_iflag && now.c_oflag == line.c_oflag &&
                       now.c_lflag == line.c_lflag &&
                       (now.c_cflag & ~frame) == (line.c_cflag & ~frame) &&
                       ::cfgetispeed(&now) == ::cfgetispeed(&line) &&
                       now.c_cc[VMIN] == line.c_cc[VMIN] && now.c_cc[VTIME] == line.c_cc[VTIME];
    return asSet ? Outcome{0, 0} : set;
}

} // namespace

std::optional<termios> LineSettings(termios line, const SerialSettings &settings)
{
    const auto speed = SpeedOf(settings.BaudRate);
    if (!speed)
        return std::nullopt;
    ::cfmakeraw(&line);
    line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    line.c_cflag &= ~CMSPAR;
#endif
    line.c_cflag |= CREAD | CLOCAL | CharacterSize(settings.DataBits);
    switch (settings.Parity) {
    case ParityMode::None:
        break;
    case ParityMode::Odd:
        line.c_cflag |= PARODD;
        [[fallthrough]];
    case ParityMode::Even:
        line.c_cflag |= PARENB;
        line.c_iflag |= INPCK;
        break;
#ifdef CMSPAR
    case ParityMode::Mark:
        line.c_cflag |= PARODD;
        [[fallthrough]];
    case ParityMode::Space:
        line.c_cflag |= PARENB | CMSPAR;
        line.c_iflag |= INPCK;
        break;
#endif
    default:
        return std::nullopt;
    }
    if (settings.StopBits == 2)
        line.c_cflag |= CSTOPB;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (::cfsetispeed(&line, *speed) != 0 || ::cfsetospeed(&line, *speed) != 0)
        return std::nullopt;
    return line;
}

int Initial_ComPort(int portNumber, const char *settings)
{
    const QString device = ComPortDevice(portNumber);
    if (device.isEmpty())
        return Traced("no device for port", QByteArray::number(portNumber).constData(), 0);
    return OpenSerialDevice(device.toLocal8Bit().constData(), settings);
}

int OpenSerialDevice(const char *path, const char *settings)
{
    const auto wanted = ParseSerialSettings(settings != nullptr ? settings : "");
    if (!wanted)
        return Traced("settings for", path, 0);

    const Outcome opened = System(
        [&] { return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (opened.error != 0)
        return Traced("open", path, opened.error);
    UniqueFd fd(int(opened.value));
    // With standard input closed the system may hand out 0, which means "no port".
    if (fd.get() == 0) {
        const Outcome moved = System([&] { return ::fcntl(0, F_DUPFD_CLOEXEC, 1); });
        fd = UniqueFd(int(moved.value));
        if (moved.error != 0)
            return Traced("move descriptor of", path, moved.error);
    }

    termios found{};
    if (const Outcome got = System([&] { return ::tcgetattr(fd.get(), &found); }); got.error)
        return Traced("read settings of", path, got.error);
    const auto line = LineSettings(found, *wanted);
    if (!line)
        return Traced("settings for", path, 0);
    // The lock keeps out other programs that take locks; TIOCEXCL all others but root.
    if (const Outcome locked = System([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); });
        locked.error)
        return Traced("lock", path, locked.error);
    if (const Outcome set = SetUp(fd.get(), *line); set.error)
        return Traced("set up", path, set.error);
    if (const Outcome exclusive = System([&] { return ::ioctl(fd.get(), TIOCEXCL); });
        exclusive.error) {
        ::tcsetattr(fd.get(), TCSANOW, &found);
        return Traced("take exclusive use of", path, exclusive.error);
    }
    FoundSettings()[fd.get()] = found;
    return fd.release();
}

int sio_ins(int handle, char (&buffer)[SerialReadBufferSize], int mode)
{
    if (handle <= 0 || mode != ReadWithoutWaiting)
        return -1;
    const Outcome got = System([&] { return ::read(handle, buffer, SerialReadBufferSize - 1); });
    if (got.error == EAGAIN || got.error == EWOULDBLOCK)
        return 0;
    if (got.error != 0)
        return Traced("read", "line", got.error, -1);
    buffer[got.value] = '\0';
    return int(got.value);
}

int sio_outs(int handle, const char *bytes, int count)
{
    if (handle <= 0 || count < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + WriteTimeout;
    int written = 0;
    while (written < count) {
        const Outcome put =
            System([&] { return ::write(handle, bytes + written, size_t(count - written)); });
        if (put.error == 0) {
            written += int(put.value);
            continue;
        }
        if (put.error != EAGAIN && put.error != EWOULDBLOCK)
            return Traced("write", "line", put.error, -1);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Traced("write", "line", ETIMEDOUT, -1);
        pollfd ready{handle, POLLOUT, 0};
        System([&] { return ::poll(&ready, 1, int(left.count())); });
    }
    return written;
}

int CloseHandle(int handle)
{
    // 0 is no handle: never close standard input by mistake.
    if (handle == 0)
        return -1;
    auto &found = FoundSettings();
    if (const auto it = found.find(handle); it != found.end()) {
        ::tcsetattr(handle, TCSANOW, &it->second);
        ::ioctl(handle, TIOCNXCL);
        found.erase(it);
    }
    // Not retried on EINTR: on Linux the descriptor is gone whatever close reports.
    return ::close(handle);
}

} // namespace nerit
