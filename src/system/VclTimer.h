#pragma once

#include <QTimer>

namespace nerit {

// A timer switched on and off like a window's timer: switching on a running timer leaves
// its countdown alone, and a new interval applies from the next start.
class VclTimer : public QTimer {
    Q_OBJECT
public:
    using QTimer::QTimer;
    void SetEnabled(bool enabled)
    {
        if (!enabled)
            stop();
        else if (!isActive())
            start();
    }
};

} // namespace nerit
