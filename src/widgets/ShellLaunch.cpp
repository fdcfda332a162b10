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
    // The desktop services take a QUrl, which rewrites some texts (zero-led groups of an
    // address are read as octal): those go to the freedesktop opener exactly as written.
    // So does everything on platforms without desktop services (offscreen, a bare
    // framebuffer); the opener is what the desktop services call on X11 as well.
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && parsed.toString() == url && QDesktopServices::openUrl(parsed))
        return;
    StartDetached(QStringLiteral("xdg-open"), {url});
}

} // namespace nerit
