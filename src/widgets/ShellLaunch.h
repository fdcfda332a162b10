#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

namespace nerit {

// Starts a program with its arguments, without a shell and without waiting; whether it
// could be started is not reported.
void StartDetached(const QString &program, const QStringList &arguments);

// Hands a URL to the desktop's own opener exactly as written, without waiting. When nothing
// could open it (no opener, or no browser that the opener could start), `failed` runs later
// from the event loop with the message for the user, as long as `context` lives.
void OpenWithDesktop(const QString &url, QObject *context,
                     std::function<void(const QString &)> failed);

} // namespace nerit
