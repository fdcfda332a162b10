#include "StopSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace nerit::cli {

namespace {

// The write ends of the live instances, for the handler: lock-free atomics are all it may
// touch. Each holds its descriptor plus one, so a zero (as they start) marks a free slot.
constexpr std::size_t Slots = 16;
std::array<std::atomic<int>, Slots> writeEnds{};
std::atomic<int> liveInstances{0};
// Set by IgnoreToTheEnd: the last instance to go leaves the signals ignored.
std::atomic<bool> ignoringToTheEnd{false};

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    for (const auto &end : writeEnds) {
        const int fd = end.load(std::memory_order_relaxed) - 1;
        if (fd >= 0)
            [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void Install(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Keeps the signals off this thread while a write end is taken out of the table and closed,
// so the handler never writes to a descriptor number that is being reused.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &stops, &saved_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t saved_;
};

} // namespace

StopSignals::StopSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their action
    for (std::size_t i = 0; i < Slots && slot_ < 0; ++i) {
        int free = 0;
        if (writeEnds[i].compare_exchange_strong(free, ends[1] + 1))
            slot_ = int(i);
    }
    if (slot_ < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    read_ = UniqueFd(ends[0]);
    notifier_ = new QSocketNotifier(read_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
    if (liveInstances.fetch_add(1) == 0 && !ignoringToTheEnd)
        Install(OnStopSignal);
}

StopSignals::~StopSignals()
{
    if (slot_ < 0)
        return;
    {
        const SignalsHeld held;
        const int writeEnd = writeEnds[std::size_t(slot_)].exchange(0) - 1;
        ::close(writeEnd);
    }
    if (liveInstances.fetch_sub(1) == 1)
        Install(ignoringToTheEnd ? SIG_IGN : SIG_DFL);
}

void StopSignals::Read()
{
    // Told once for all that came since the last read: a key held down sends thousands,
    // and a stop that reacted to each one could be kept from ever ending.
    unsigned char bytes[256];
    bool any = false;
    for (ssize_t n; (n = ::read(read_.get(), bytes, sizeof bytes)) > 0;) {
        if (signal_ == 0)
            signal_ = bytes[0];
        count_ += int(n);
        any = true;
    }
    if (any)
        emit arrived(signal_);
}

int StopSignals::Poll()
{
    if (read_.get() >= 0)
        Read();
    return signal_;
}

void StopSignals::IgnoreToTheEnd()
{
    ignoringToTheEnd = true;
    Install(SIG_IGN);
}

void StopSignals::EndAsSignalled() const
{
    std::fflush(stdout);
    std::fflush(stderr);
    Install(SIG_DFL);
    std::raise(signal_);
    std::_Exit(128 + signal_);
}

} // namespace nerit::cli
