#pragma once

#include <QLabel>

namespace nerit {

// A label sized to its text. The size follows the text once per turn of the event loop,
// not on every change: measuring text costs far more than the change itself when a burst
// of replies rewrites the caption thousands of times.
class AutoSizeLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void SetCaption(const QString &text);

private:
    bool resizePending_ = false;
};

} // namespace nerit
