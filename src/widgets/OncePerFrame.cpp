/*
 * Request merges calls into one timer run on the context's thread, and lastRun_ keeps each run at
 * least 16 ms after the previous one.
 */
#include "OncePerFrame.h"

#include <QTimer>
#include <algorithm>

namespace nerit {

namespace {
constexpr qint64 FrameMs = 16;
} // namespace

OncePerFrame::OncePerFrame(QObject *context, std::function<void()> action)
    : context_(context), action_(std::move(action))
{
}

void OncePerFrame::Request()
{
    if (pending_)
        return;
    pending_ = true;
    // Last run 5 ms ago gives a wait of 11; a run more than 16 ms ago, or none yet, gives 0.
    const qint64 wait = lastRun_.isValid() ? FrameMs - lastRun_.elapsed() : 0;
    QTimer::singleShot(std::max<qint64>(wait, 0), context_, [this] {
        // Cleared before the action, so a Request made inside it schedules a run a frame later.
        pending_ = false;
        lastRun_.start();
        action_();
    });
}

} // namespace nerit
