#pragma once

// An open line read as soon as something arrives, and then in batches.

#include "SerialLine.h"
#include "SerialSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <limits>

class QEventLoop;

namespace nerit::cli {

// What one drain of the line brought: all that had arrived, read as the window reads it.
struct Arrival {
    QByteArray bytes;
    QString text;
    bool gone = false; // the line cannot be read any more
};
// Reads until the line has nothing more or `most` bytes have come.
[[nodiscard]] Arrival DrainLine(int handle, ResponseText &decoder,
                                qsizetype most = std::numeric_limits<qsizetype>::max());

// The first arrival after a quiet spell is handed on at once. After a drain that brought
// something, a batch timer runs for a few milliseconds while the line's input is held
// (HoldSerialInput: the bytes wait in the system's buffer), and its timeout drains them all
// in one pass, so a fast answer costs a few wake-ups, not one per run of bytes. A timeout
// that finds nothing waits for the next ready-read. A line that goes away (or cannot be
// written) ends the loop.
class LineWatch {
public:
    // The batch delay: the longest an arrival waits to be handed on while the line keeps
    // bringing more.
    static constexpr int RestMs = 5;
    // The most one drain takes. A drain and its delay take about 5.5 ms, so some 1.4 MB/s
    // come through, more than the fastest serial adapters bring (12 Mbaud, 1.2 MB/s), with
    // the system's buffer for the line (64 KiB or more) to take up a burst; a
    // pseudo-terminal's writer, faster still, waits.
    static constexpr qsizetype PassBytes = 8192;

    LineWatch(int handle, QEventLoop &loop, std::function<void(const Arrival &)> arrived);
    // Drains one pass now, outside the ready-read signals too; true when something had
    // arrived.
    bool Drain();
    // Stops a batch delay and drains what is pending now: before a command goes out (its
    // answer is then handed on as it comes) and before leaving.
    void DrainPending();
    void Lost();
    [[nodiscard]] bool gone() const { return gone_; }
    [[nodiscard]] bool batching() const { return batchTimer_.isActive(); }
    LineWatch(const LineWatch &) = delete;
    LineWatch &operator=(const LineWatch &) = delete;

private:
    void OnReadyRead();
    void OnBatchTimeout();
    void StartBatch();

    int handle_;
    QEventLoop &loop_;
    std::function<void(const Arrival &)> arrived_;
    ResponseText decoder_;
    QObject context_;
    QTimer batchTimer_;
    bool draining_ = false;
    bool gone_ = false;
};

} // namespace nerit::cli
