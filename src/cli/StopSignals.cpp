#include "StopSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace nerit::cli {

namespace {

// The write end for the handler: a plain int, as only that is safe to touch there.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void OnStopSignal(int signal)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(writeEnd, &byte, 1);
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

} // namespace

StopSignals::StopSignals()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // without the pipe the signals keep their default action
    read_ = UniqueFd(ends[0]);
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(read_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Read);
    Install(OnStopSignal);
}

StopSignals::~StopSignals()
{
    if (writeEnd < 0)
        return;
    Install(ignoring_ ? SIG_IGN : SIG_DFL);
    ::close(writeEnd);
    writeEnd = -1;
}

void StopSignals::Read()
{
    unsigned char byte = 0;
    while (::read(read_.get(), &byte, 1) == 1) {
        if (signal_ == 0) {
            signal_ = byte;
            emit arrived(signal_);
        }
    }
}

int StopSignals::Poll()
{
    if (read_.get() >= 0)
        Read();
    return signal_;
}

void StopSignals::IgnoreToTheEnd()
{
    Install(SIG_IGN);
    ignoring_ = true;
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
