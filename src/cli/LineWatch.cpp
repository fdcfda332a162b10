#include "LineWatch.h"

#include <QEventLoop>

namespace nerit::cli {

Arrival DrainLine(int handle, ResponseText &decoder, qsizetype most)
{
    Arrival arrival;
    while (arrival.bytes.size() < most) {
        char buffer[SerialReadBufferSize] = {};
        const int count = sio_ins(handle, buffer, ReadWithoutWaiting);
        if (count <= 0) {
            arrival.gone = count < 0;
            return arrival;
        }
        arrival.bytes.append(buffer, count);
        arrival.text += decoder.Decode(QByteArrayView(buffer, count));
    }
    return arrival;
}

LineWatch::LineWatch(int handle, QEventLoop &loop, std::function<void(const Arrival &)> arrived)
    : handle_(handle), loop_(loop), arrived_(std::move(arrived))
{
    batchTimer_.setSingleShot(true);
    batchTimer_.setTimerType(Qt::PreciseTimer);
    batchTimer_.setInterval(RestMs);
    QObject::connect(&batchTimer_, &QTimer::timeout, &context_, [this] { OnBatchTimeout(); });
    WatchSerialLine(
        handle, &context_, [this] { OnReadyRead(); }, [this] { Lost(); });
}

bool LineWatch::Drain()
{
    // A read inside the drain that takes in more emits ready-read; the drain under way
    // reads those bytes itself.
    if (draining_ || gone_)
        return false;
    draining_ = true;
    const Arrival arrival = DrainLine(handle_, decoder_, PassBytes);
    draining_ = false;
    if (!arrival.bytes.isEmpty())
        arrived_(arrival);
    if (arrival.gone)
        Lost();
    // A full pass left more pending, and a batch under way runs to its end: either way the
    // timeout drains what is there.
    else if (arrival.bytes.size() >= PassBytes || batchTimer_.isActive())
        StartBatch();
    return !arrival.bytes.isEmpty();
}

void LineWatch::OnReadyRead()
{
    if (batchTimer_.isActive())
        return;
    if (Drain())
        StartBatch();
}

void LineWatch::OnBatchTimeout()
{
    // Closed during the batch delay: nothing to read, and nothing went away.
    if (SerialDescriptor(handle_) < 0)
        return;
    // Found nothing: the next ready-read drains again at once.
    if (Drain())
        StartBatch();
}

void LineWatch::StartBatch()
{
    if (gone_)
        return;
    HoldSerialInput(handle_);
    if (!batchTimer_.isActive())
        batchTimer_.start();
}

void LineWatch::DrainPending()
{
    batchTimer_.stop();
    Drain();
}

void LineWatch::Lost()
{
    gone_ = true;
    batchTimer_.stop();
    loop_.quit();
}

} // namespace nerit::cli
