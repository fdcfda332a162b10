#pragma once

#include <QString>

class QWidget;

namespace nerit {

// Tells a screen reader of something that changed on screen away from the focus (a count, a
// port that opened, an answer that came in) without moving the focus: a notification of the
// window that `from` is in, which the reader speaks wherever the user is. Does nothing while
// no assistive technology listens.
void Announce(QWidget *from, const QString &text);

} // namespace nerit
