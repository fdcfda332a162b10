// Stands in for a serial setup converter on a pseudo-terminal: prints the path of the
// device side, then answers what is written there until SIGTERM, SIGINT or SIGHUP.
#include "Converter.h"
#include "UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char *const Usage =
    "usage: nerit-converter-sim [--unplug-after N | --stall-after N]\n"
    "Opens a pseudo-terminal, prints the path of its device side and answers the AT\n"
    "commands written there (each ended by a carriage return, \"+++\" on its own) until\n"
    "it receives SIGTERM, SIGINT or SIGHUP.\n"
    "  --unplug-after N  after N answers, close the line at the next command, as a\n"
    "                    pulled adapter does\n"
    "  --stall-after N   after N answers, read on but answer nothing more\n";

// "+++" is the escape once the line has stayed quiet this long after it, as on a modem.
constexpr int EscapeGuardMs = 200;
// Longer command lines are cut here; no converter command comes near it.
constexpr std::size_t LongestLine = 1024;
constexpr char CarriageReturn = '\r';

int Failed(const char *what)
{
    std::fprintf(stderr, "nerit-converter-sim: %s: %s\n", what, std::strerror(errno));
    return 1;
}

bool WriteAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            done += std::size_t(n);
    }
    return true;
}

// Closes both sides, as a pulled adapter goes, and stays so until told to stop.
int Unplug(nerit::UniqueFd &master, nerit::UniqueFd &device, int signals)
{
    device.reset();
    master.reset();
    pollfd ready{signals, POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Answers left before the line is pulled or stalls; -1 for no end.
    long answersLeft = -1;
    bool unplug = false;
    if (argc == 3 && (std::strcmp(argv[1], "--unplug-after") == 0 ||
                      std::strcmp(argv[1], "--stall-after") == 0)) {
        char *end = nullptr;
        answersLeft = std::strtol(argv[2], &end, 10);
        unplug = std::strcmp(argv[1], "--unplug-after") == 0;
        if (*argv[2] == '\0' || *end != '\0' || answersLeft < 0) {
            std::fputs(Usage, stderr);
            return 2;
        }
    } else if (argc > 1) {
        const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                                        std::strcmp(argv[1], "-h") == 0);
        std::fputs(Usage, help ? stdout : stderr);
        return help ? 0 : 2;
    }

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stops, nullptr) != 0)
        return Failed("block signals");
    const nerit::UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC));
    if (!signals.valid())
        return Failed("signalfd");

    int masterFd = -1;
    int deviceFd = -1;
    if (::openpty(&masterFd, &deviceFd, nullptr, nullptr, nullptr) != 0)
        return Failed("openpty");
    nerit::UniqueFd master(masterFd);
    // Held open for the whole run, so the line stays up while the program closes and
    // reopens its port, and the settings stay what the program last left.
    nerit::UniqueFd device(deviceFd);
    ::fcntl(master.get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(device.get(), F_SETFD, FD_CLOEXEC);
    // Raw until the program sets the line up, so nothing is echoed back to us.
    termios line{};
    if (::tcgetattr(device.get(), &line) != 0)
        return Failed("tcgetattr");
    ::cfmakeraw(&line);
    if (::tcsetattr(device.get(), TCSANOW, &line) != 0)
        return Failed("tcsetattr");

    const char *path = ::ttyname(device.get());
    if (path == nullptr)
        return Failed("ttyname");
    std::printf("%s\n", path);
    std::fflush(stdout);

    nerit::sim::Converter converter;
    std::string pending;
    for (;;) {
        pollfd ready[2] = {{master.get(), POLLIN, 0}, {signals.get(), POLLIN, 0}};
        const int timeout = pending == "+++" ? EscapeGuardMs : -1;
        const int count = ::poll(ready, 2, timeout);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Failed("poll");
        }
        if (count == 0) {
            pending.clear();
            if (answersLeft == 0 && unplug)
                return Unplug(master, device, signals.get());
            if (answersLeft != 0 && !WriteAll(master.get(), nerit::sim::Converter::Escape()))
                return Failed("write");
            answersLeft -= answersLeft > 0 ? 1 : 0;
            continue;
        }
        if ((ready[1].revents & POLLIN) != 0)
            return 0;
        if ((ready[0].revents & POLLIN) == 0)
            continue;
        char bytes[256];
        const ssize_t got = ::read(master.get(), bytes, sizeof bytes);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Failed("read");
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = bytes[i];
            if (c == CarriageReturn) {
                const auto reply = converter.Answer(pending);
                pending.clear();
                if (reply && answersLeft == 0 && unplug)
                    return Unplug(master, device, signals.get());
                if (!reply || answersLeft == 0)
                    continue;
                if (!WriteAll(master.get(), *reply + CarriageReturn))
                    return Failed("write");
                answersLeft -= answersLeft > 0 ? 1 : 0;
            } else if (c != '\n' && pending.size() < LongestLine) {
                pending += c;
            }
        }
    }
}
