#pragma once

#include <QString>
#include <exception>
#include <utility>

class QWidget;

namespace nerit {

inline const QString AppTitle = QStringLiteral("Vastrel Nerit");

// The stop box with one OK button, captioned with the program's title.
void ShowErrorBox(const QString &message, QWidget *parent = nullptr);

// The text an escaped exception shows: its message, or nothing for one that carries none.
[[nodiscard]] QString MessageOf(std::exception_ptr error);

// Every event handler runs through this: an exception ends the handler where it was
// raised, is shown in the error box, and the event loop goes on.
template <typename Handler>
void Guarded(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        ShowErrorBox(MessageOf(std::current_exception()));
    }
}

} // namespace nerit
