/*
 * Sets the text at once but defers adjustSize to one queued call, however many captions arrive
 * before that call runs.
 */
#include "AutoSizeLabel.h"

#include <QMetaObject>

namespace nerit {

void AutoSizeLabel::SetCaption(const QString &text)
{
    setText(text);
    if (resizePending_)
        return;
    resizePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            resizePending_ = false;
            adjustSize();
        },
        Qt::QueuedConnection);
}

} // namespace nerit
