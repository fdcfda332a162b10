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
    // Platforms without desktop services (offscreen, a bare framebuffer) still have the
    // freedesktop opener, which is what the desktop services call on X11 as well.
    if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
        StartDetached(QStringLiteral("xdg-open"), {url});
}

} // namespace nerit
