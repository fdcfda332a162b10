#pragma once

#include "UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace nerit::cli {

// SIGINT and SIGTERM as an event of the Qt loop, so a wait can end with what it has
// collected instead of the process dying with it. Each instance has a pipe of its own and
// hears every signal while it lives; the handlers are installed while any instance lives.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The first signal that arrived, 0 until one did.
    [[nodiscard]] int signal() const { return signal_; }
    // How many signals arrived.
    [[nodiscard]] int count() const { return count_; }
    // Takes in a signal that arrived while no event loop ran; gives signal().
    int Poll();
    // Ends the process as the first signal would have, so the caller's shell sees it.
    [[noreturn]] void EndAsSignalled() const;
    // From now until the process ends the signals are ignored: once its report is decided,
    // a late Ctrl+C must not turn the exit status into one that says nothing was done.
    void IgnoreToTheEnd();

signals:
    // Emitted for every signal that arrives, with the first one's number: a wait that
    // starts after the first still ends at the next.
    void arrived(int signal);

private:
    void Read();

    UniqueFd read_;
    int slot_ = -1; // in the handler's table of write ends
    QSocketNotifier *notifier_ = nullptr;
    int signal_ = 0;
    int count_ = 0;
};

} // namespace nerit::cli
