#include "ShellLaunch.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace nerit {

void StartDetached(const QString &program, const QStringList &arguments)
{
    QProcess::startDetached(program, arguments);
}

void OpenWithDesktop(const QString &url)
{
    QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode));
}

} // namespace nerit
