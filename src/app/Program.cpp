#include "Program.h"

#include "ErrorBox.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"
#include "WindowLook.h"

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int NoDisplayStatus = 1;
const char *const ProgramName = "vastrel-nerit";

int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t endRequested = 0;

void OnTerminate(int)
{
    endRequested = 1;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in the terminal) end the program with
// status 0 in every state. The handler only wakes the event loop through a socket pair.
void CatchTerminationSignals()
{
    if (signalPipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A launcher may have started us with them blocked; we must still end when asked.
    sigset_t ours;
    sigemptyset(&ours);
    sigaddset(&ours, SIGTERM);
    sigaddset(&ours, SIGINT);
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
}

// Ends every running event loop at once: the main one and those of any dialog or error
// box open in front of it. A box shown before the main loop runs ends the same way.
std::unique_ptr<QSocketNotifier> EndOnSignals()
{
    CatchTerminationSignals();
    if (signalPipe[0] < 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::exit(0);
    });
    return notifier;
}

// While the application object opens the display, Qt's messages are held back: if it
// fails, one line of ours says so instead of Qt's several and its abort.
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<HeldMessage> heldMessages;
QtMessageHandler handlerBefore = nullptr;
bool holdingMessages = false;

void HoldWhileOpeningDisplay(QtMsgType type, const QMessageLogContext &context,
                             const QString &text)
{
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, context.category, text});
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QByteArray where;
    if (display.isEmpty() && wayland.isEmpty())
        where = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    else
        where = display.isEmpty() ? "WAYLAND_DISPLAY=" + wayland : "DISPLAY=" + display;
    std::fprintf(stderr, "%s: no display could be opened (%s)\n", ProgramName, where.constData());
    std::fflush(stderr);
    std::_Exit(NoDisplayStatus);
}

void ReleaseHeldMessages()
{
    if (!holdingMessages)
        return;
    holdingMessages = false;
    qInstallMessageHandler(handlerBefore);
    for (const HeldMessage &message : heldMessages) {
        const QMessageLogger logger(nullptr, 0, nullptr, message.category.constData());
        switch (message.type) {
        case QtDebugMsg:
            logger.debug("%s", qUtf8Printable(message.text));
            break;
        case QtInfoMsg:
            logger.info("%s", qUtf8Printable(message.text));
            break;
        case QtWarningMsg:
            logger.warning("%s", qUtf8Printable(message.text));
            break;
        default:
            logger.critical("%s", qUtf8Printable(message.text));
            break;
        }
    }
    heldMessages.clear();
}

} // namespace

void PrepareProgram()
{
    CatchTerminationSignals();
    holdingMessages = true;
    handlerBefore = qInstallMessageHandler(HoldWhileOpeningDisplay);
}

int RunProgram(QApplication &app)
{
    ReleaseHeldMessages();
    app.setApplicationName(QString::fromLatin1(ProgramName));
    app.setApplicationVersion(QStringLiteral("1.0.0.0"));
    app.setDesktopFileName(QString::fromLatin1(ProgramName));
    app.setWindowIcon(nerit::Picture(QStringLiteral(":/vastrel-nerit.png")));
    const auto signalWatch = EndOnSignals();
    int status = 0;
    try {
        // Declared in creation order, so they are destroyed Form4, Form2, Form1.
        std::unique_ptr<TForm1> form1;
        std::unique_ptr<TForm2> form2;
        std::unique_ptr<TForm4> form4;
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        form4 = std::make_unique<TForm4>(form1.get());
        // A signal that came during start-up ends the program before its window shows.
        if (endRequested == 0) {
            form1->show();
            status = app.exec();
        }
    } catch (...) {
        nerit::ShowErrorBox(nerit::MessageOf(std::current_exception()));
        status = 0;
    }
    endRequested = 0;
    return status;
}
