#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

namespace nerit {

// Runs an action at most once per frame of a 60 Hz display. The first request after a quiet
// frame runs it at the end of the event loop's turn; requests until then, and those in the
// frame after a run, are taken together and run once when that frame ends. For what follows
// replies that come by the hundred between two frames (a count, a scroll range, the rows to
// draw): each change costs a repaint or an event for a screen reader, none of which anybody
// could see or hear at that rate.
class OncePerFrame {
public:
    // The action runs in `context`'s thread, and never after `context` is gone.
    OncePerFrame(QObject *context, std::function<void()> action);
    void Request();

private:
    QObject *context_;
    std::function<void()> action_;
    bool pending_ = false;
    QElapsedTimer lastRun_;
};

} // namespace nerit
