#include "ShellLaunch.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace nerit {

namespace {

const QString Opener = QStringLiteral("xdg-open");
const QString NotOpened =
    QStringLiteral("%1 could not be opened: no web browser could be started");
// The opener's statuses for "no program found for it" and "the program failed".
constexpr int OpenerFoundNothing = 3;
constexpr int OpenerActionFailed = 4;

// Runs the opener and watches how it ends: it ends at once when it finds no browser, and
// otherwise only once the browser it started has.
void RunOpener(const QString &opener, const QString &url, QObject *context,
               std::function<void(const QString &)> failed)
{
    auto *process = new QProcess(context);
    process->setProgram(opener);
    process->setArguments({url});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const auto report = [process, url, failed] {
        process->deleteLater();
        failed(NotOpened.arg(url));
    };
    QObject::connect(process, &QProcess::finished, context,
                     [process, report](int status, QProcess::ExitStatus how) {
                         if (how == QProcess::NormalExit &&
                             (status == OpenerFoundNothing || status == OpenerActionFailed))
                             report();
                         else
                             process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, context,
                     [report](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart)
                             report();
                     });
    process->start();
}

} // namespace

void StartDetached(const QString &program, const QStringList &arguments)
{
    QProcess::startDetached(program, arguments);
}

void OpenWithDesktop(const QString &url, QObject *context,
                     std::function<void(const QString &)> failed)
{
    // The freedesktop opener is what the desktop services call on X11 as well; run here,
    // it says when it found no browser. It takes the text exactly as written, where a QUrl
    // would rewrite some (zero-led groups of an address are read as octal).
    const QString opener = QStandardPaths::findExecutable(Opener);
    if (!opener.isEmpty()) {
        RunOpener(opener, url, context, std::move(failed));
        return;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (parsed.isValid() && parsed.toString() == url && QDesktopServices::openUrl(parsed))
        return;
    // Told from the event loop, as the opener's end would be: the click has returned.
    QTimer::singleShot(0, context, [url, failed] { failed(NotOpened.arg(url)); });
}

} // namespace nerit
