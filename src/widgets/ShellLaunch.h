#pragma once

#include <QString>
#include <QStringList>

namespace nerit {

// Starts a program with its arguments, without a shell and without waiting; whether it
// could be started is not reported.
void StartDetached(const QString &program, const QStringList &arguments);

// Hands a URL to the desktop's own opener exactly as written, without waiting and without
// a report.
void OpenWithDesktop(const QString &url);

} // namespace nerit
