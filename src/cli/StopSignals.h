#pragma once

#include "UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace nerit::cli {

// SIGINT and SIGTERM as an event of the Qt loop, so a wait can end with what it has
// collected instead of the process dying with it. One at a time; the handlers go with it.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that arrived, 0 until one did.
    [[nodiscard]] int signal() const { return signal_; }
    // Takes in a signal that arrived while no event loop ran; gives signal().
    int Poll();
    // Ends the process as the signal would have, so the caller's shell sees it.
    [[noreturn]] void EndAsSignalled() const;
    // From now until the process ends the signals are ignored: once its report is decided,
    // a late Ctrl+C must not turn the exit status into one that says nothing was done.
    void IgnoreToTheEnd();

signals:
    void arrived(int signal);

private:
    void Read();

    UniqueFd read_;
    QSocketNotifier *notifier_ = nullptr;
    int signal_ = 0;
    bool ignoring_ = false;
};

} // namespace nerit::cli
