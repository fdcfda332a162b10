// Stands in for the network modules (serve), for other senders on a segment (send) and for
// another program holding a port (hold). Runs only inside scripts/netharness.
#include "SimModules.h"
#include "SimSocket.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <vector>

namespace {

using namespace nerit;
using namespace nerit::sim;

// Prefixes every message the tool writes to stderr, and is also used in the pointer to --help.
const char *const Tool = "nerit-module-sim";
const char *const Usage =
    "usage: nerit-module-sim serve [--module IP/MASK/MAC/ID]... [--series N@IP/MASK/MAC/ID]...\n"
    "                              [--log FILE] [--burst N] [--spread MS]\n"
    "                              [--port P] [--reply-port P] [--ignore-commands]\n"
    "       nerit-module-sim send --to IP:PORT [--from-port P] [--count K]\n"
    "                             (--length N | --hex HEX | --reply IP/MASK/MAC/ID\n"
    "                              | --lengths N1,N2,...)\n"
    "       nerit-module-sim hold --port P\n";

// This is the largest UDP/IPv4 payload: 65535 minus the 20-byte IP header and the 8-byte UDP
// header. It caps --length and every item of --lengths.
constexpr long LargestDatagram = 65507;
// Enough for any UDP/IPv4 datagram, so the log holds every byte that came.
constexpr int ReadBufferSize = 65536;
// While datagrams keep coming, look for a stop signal this often.
constexpr int StopCheckEvery = 256;

// Hands out the words after the subcommand in order. The constructor skips argv[0] and argv[1], so
// callers must first check that argc is at least 2.
class Arguments {
public:
    Arguments(int argc, char **argv) : items_(argv + 2, argv + argc) {}
    [[nodiscard]] bool Done() const { return next_ >= items_.size(); }
    std::string Next() { return items_[next_++]; }
    // Takes the word after an option as that option's value. It throws BadArgument when the option
    // is the last word, so a missing value never silently becomes the next option.
    std::string ValueOf(const std::string &option)
    {
        if (Done())
            throw BadArgument(option + " needs a value");
        return Next();
    }

private:
    std::vector<std::string> items_;
    std::size_t next_ = 0;
};

// Accepts lowest through 65535. Pass 0 as lowest only where the system may pick the port, as
// --from-port does; every other caller passes 1.
std::uint16_t ParsePort(const std::string &text, long lowest, const std::string &what)
{
    return static_cast<std::uint16_t>(ParseNumber(text, lowest, 65535, what));
}

// The flush makes the line visible at once even when stdout is a pipe and therefore
// block-buffered.
void SayReady()
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

struct ServeOptions {
    std::vector<DiscoveryReply> modules;
    std::string logPath;
    long burst = 0;
    // Spreads the burst's replies evenly over this many milliseconds (0: back to back), as
    // modules that answer over a second or two.
    long spreadMs = 0;
    std::uint16_t port = DevicePort;
    std::uint16_t replyPort = ListenPort;
    // Logs commands but keeps answering with the old values, as a module that refuses them.
    bool ignoreCommands = false;
};

// --module and --series add to one list in the order given, and replies go out in that order. For
// every other option, the last occurrence wins.
ServeOptions ParseServe(Arguments &arguments)
{
    ServeOptions options;
    while (!arguments.Done()) {
        const std::string option = arguments.Next();
        if (option == "--module")
            options.modules.push_back(ParseModule(arguments.ValueOf(option)));
        else if (option == "--series") {
            const auto series = ParseSeries(arguments.ValueOf(option));
            options.modules.insert(options.modules.end(), series.begin(), series.end());
        } else if (option == "--log")
            options.logPath = arguments.ValueOf(option);
        else if (option == "--burst")
            options.burst = ParseNumber(arguments.ValueOf(option), 0, 1000000, "--burst");
        else if (option == "--spread")
            options.spreadMs = ParseNumber(arguments.ValueOf(option), 0, 600000, "--spread");
        else if (option == "--port")
            options.port = ParsePort(arguments.ValueOf(option), 1, "--port");
        else if (option == "--reply-port")
            options.replyPort = ParsePort(arguments.ValueOf(option), 1, "--reply-port");
        else if (option == "--ignore-commands")
            options.ignoreCommands = true;
        else
            throw BadArgument("serve does not take '" + option + "'");
    }
    return options;
}

class Server {
public:
    // log_ reads options_.logPath after the move. This works only because options_ is declared
    // before log_, so the member order must not change. An empty path gives a DatagramLog that
    // writes nothing.
    explicit Server(ServeOptions options)
        : options_(std::move(options)),
          log_(options_.logPath.empty() ? DatagramLog() : DatagramLog(options_.logPath)),
          socket_(OpenUdp(options_.port, {.broadcast = true,
                                          // Several simulators may share one namespace.
                                          .reuseAddress = true,
                                          .largeReceiveQueue = true})),
          buffer_(ReadBufferSize)
    {
    }

    // Blocks with no timeout on the socket and the stop descriptor together. A pending stop wins
    // over pending datagrams, and the exit status is 0 in both stop paths.
    int Run()
    {
        SayReady();
        for (;;) {
            pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                throw SystemFailure("cannot wait for datagrams", errno);
            }
            if ((waits[1].revents & POLLIN) != 0 || !ReadPending())
                return 0;
        }
    }

private:
    // Gives false when a stop was asked for.
    bool ReadPending()
    {
        // The socket is non-blocking, so this drains the receive queue until EAGAIN and then
        // returns to poll. Any other receive error is reported but does not end serving.
        for (int read = 1;; ++read) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            // The buffer is larger than any UDP/IPv4 datagram, so nothing is truncated.
            const ssize_t n = ::recvfrom(socket_.get(), buffer_.data(), buffer_.size(), 0,
                                         reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    std::fprintf(stderr, "%s: receive failed: %s\n", Tool, std::strerror(errno));
                return true;
            }
            // The view points into buffer_ and is valid only until the next recvfrom.
            const QByteArrayView datagram(buffer_.data(), n);
            // Logging comes before handling, so commands that are ignored, and datagrams that are
            // neither discovery requests nor commands, still appear in the log.
            log_.Write(from, datagram);
            if (!Handle(datagram, from))
                return false;
            // During a long flood, a stop is noticed after reads 256, 512 and so on, without a
            // poll in between.
            if (read % StopCheckEvery == 0 && stop_.Arrived())
                return false;
        }
    }

    // Only Answer can give false, and it does so when a stop arrives mid-send. Anything
    // unrecognised is just logged.
    bool Handle(QByteArrayView datagram, const sockaddr_in &from)
    {
        if (IsDiscoveryRequest(datagram))
            return Answer(from);
        const auto command = DecodeConfigCommand(datagram);
        if (command && !options_.ignoreCommands)
            ApplyCommand(options_.modules, *command);
        return true;
    }

    // The reply goes to the requester's address but to replyPort, not to the port the request came
    // from. Configured modules are sent first, then the burst.
    bool Answer(const sockaddr_in &requester)
    {
        sockaddr_in to = requester;
        to.sin_port = htons(options_.replyPort);
        try {
            for (const DiscoveryReply &module : options_.modules) {
                if (!SendWhole(socket_.get(), ReplyDatagram(module), to, stop_.fd()))
                    return false;
            }
            // The spread is timed from after the configured modules have gone out.
            timespec start{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (long k = 0; k < options_.burst; ++k) {
                if (options_.spreadMs > 0)
                    WaitUntil(start, options_.spreadMs * 1000000LL * k / options_.burst);
                // Each burst reply is built from its index k alone.
                const QByteArray reply = ReplyDatagram(BurstModule(static_cast<unsigned>(k)));
                if (!SendWhole(socket_.get(), reply, to, stop_.fd()))
                    return false;
            }
        } catch (const SystemFailure &failure) {
            // A module that cannot answer stays silent; the next request may get through.
            std::fprintf(stderr, "%s: %s\n", Tool, failure.what());
        }
        return true;
    }

    // Sleeps to an absolute monotonic deadline. A restart after EINTR therefore does not lengthen
    // the wait, and time spent sending does not push later replies back. For example, with tv_nsec
    // 900000000 and afterNs 250000000, at is 1150000000, giving seconds + 1 and 150000000 ns.
    static void WaitUntil(const timespec &start, long long afterNs)
    {
        const long long at = start.tv_nsec + afterNs;
        timespec when{start.tv_sec + static_cast<time_t>(at / 1000000000LL),
                      static_cast<long>(at % 1000000000LL)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
        }
    }

    StopSignals stop_; // first, so a signal sent right after "ready" is not lost
    ServeOptions options_;
    DatagramLog log_;
    UniqueFd socket_;
    std::vector<char> buffer_;
};

// The payloads are cycled over count sends.
struct SendOptions {
    sockaddr_in to{};
    bool haveTo = false;
    std::uint16_t fromPort = 0;
    long count = 1;
    std::vector<QByteArray> payloads;
};

// The split is at the last colon. Everything before it must parse as an IPv4 address.
sockaddr_in ParseEndpoint(const std::string &text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        throw BadArgument("--to needs IP:PORT: '" + text + "'");
    return Endpoint(ParseIpv4(text.substr(0, colon)),
                    ParsePort(text.substr(colon + 1), 1, "--to port"));
}

// Turns "0,10,1400" into three payloads of lengths 0, 10 and 1400. For the last item, comma is
// npos and substr takes the rest of the text.
std::vector<QByteArray> ParseLengths(const std::string &text)
{
    std::vector<QByteArray> payloads;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const long length = ParseNumber(text.substr(start, comma - start), 0, LargestDatagram,
                                        "each of --lengths");
        payloads.push_back(CountingBytes(static_cast<int>(length)));
        if (comma == std::string::npos)
            return payloads;
        start = comma + 1;
    }
}

// contents counts content options, so giving any of them twice, even the same one, fails as well.
// A repeated --to keeps the last value.
SendOptions ParseSend(Arguments &arguments)
{
    SendOptions options;
    int contents = 0;
    while (!arguments.Done()) {
        const std::string option = arguments.Next();
        if (option == "--to") {
            options.to = ParseEndpoint(arguments.ValueOf(option));
            options.haveTo = true;
        } else if (option == "--from-port") {
            options.fromPort = ParsePort(arguments.ValueOf(option), 0, "--from-port");
        } else if (option == "--count") {
            options.count = ParseNumber(arguments.ValueOf(option), 0, 100000000, "--count");
        } else if (option == "--length") {
            const long length =
                ParseNumber(arguments.ValueOf(option), 0, LargestDatagram, "--length");
            options.payloads = {CountingBytes(static_cast<int>(length))};
            ++contents;
        } else if (option == "--hex") {
            options.payloads = {ParseHex(arguments.ValueOf(option))};
            ++contents;
        } else if (option == "--reply") {
            options.payloads = {ReplyDatagram(ParseModule(arguments.ValueOf(option)))};
            ++contents;
        } else if (option == "--lengths") {
            options.payloads = ParseLengths(arguments.ValueOf(option));
            ++contents;
        } else {
            throw BadArgument("send does not take '" + option + "'");
        }
    }
    if (!options.haveTo)
        throw BadArgument("send needs --to IP:PORT");
    if (contents != 1)
        throw BadArgument("send needs exactly one of --length, --hex, --reply, --lengths");
    return options;
}

// With --lengths 10,20,30 and --count 5, the sizes sent are 10, 20, 30, 10, 20. A count of 0 sends
// nothing. ParseSend guarantees at least one payload, so the modulo never divides by zero.
int Send(const SendOptions &options)
{
    const UniqueFd socket = OpenUdp(options.fromPort, {});
    for (long i = 0; i < options.count; ++i) {
        const QByteArray &payload =
            options.payloads[static_cast<std::size_t>(i) % options.payloads.size()];
        // A stop descriptor of -1 means no signal interrupts sending, so the result is not needed.
        SendWhole(socket.get(), payload, options.to, -1);
    }
    return 0;
}

// --port may repeat, and the last value wins. The stop descriptor exists before "ready" is
// printed, so a signal sent right after it is still caught.
int Hold(Arguments &arguments)
{
    std::optional<std::uint16_t> port;
    while (!arguments.Done()) {
        const std::string option = arguments.Next();
        if (option != "--port")
            throw BadArgument("hold does not take '" + option + "'");
        port = ParsePort(arguments.ValueOf(option), 1, "--port");
    }
    if (!port)
        throw BadArgument("hold needs --port P");
    const StopSignals stop;
    // No address sharing, so the port stays closed to others as long as it is held.
    const UniqueFd socket =
        OpenUdp(*port, {.broadcast = false, .reuseAddress = false, .largeReceiveQueue = false});
    SayReady();
    stop.Wait();
    return 0;
}

// The subcommand is argv[1]. Everything after it is parsed by that subcommand alone.
int Run(int argc, char **argv)
{
    if (argc < 2)
        throw BadArgument("missing subcommand: serve, send or hold");
    const std::string command = argv[1];
    Arguments arguments(argc, argv);
    if (command == "serve")
        return Server(ParseServe(arguments)).Run();
    if (command == "send")
        return Send(ParseSend(arguments));
    if (command == "hold")
        return Hold(arguments);
    if (command == "--help" || command == "-h") {
        std::fputs(Usage, stdout);
        return 0;
    }
    throw BadArgument("unknown subcommand '" + command + "'");
}

} // namespace

int main(int argc, char **argv)
{
    // With SIGPIPE ignored, writing to a closed pipe fails with an error instead of killing the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(argc, argv);
    } catch (const BadArgument &bad) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", Tool, bad.what(), Tool);
        return 2;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s: %s\n", Tool, failure.what());
        return 1;
    }
}
