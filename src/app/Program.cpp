#include "Program.h"

#include "ErrorBox.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"
#include "WindowLook.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT (a logout, Ctrl+C in the terminal) close the main window the way
// "Exit" does, so the sockets are closed and the exit status stays 0.
void CloseMainWindowOnSignals(QApplication &app)
{
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte;
        [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
        if (Form1 != nullptr)
            Form1->close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int RunProgram(QApplication &app)
{
    app.setApplicationName(QStringLiteral("vastrel-nerit"));
    app.setApplicationVersion(QStringLiteral("1.0.0.0"));
    app.setDesktopFileName(QStringLiteral("vastrel-nerit"));
    app.setWindowIcon(nerit::Picture(QStringLiteral(":/vastrel-nerit.png")));
    CloseMainWindowOnSignals(app);
    try {
        // Declared in creation order, so they are destroyed Form4, Form2, Form1.
        std::unique_ptr<TForm1> form1;
        std::unique_ptr<TForm2> form2;
        std::unique_ptr<TForm4> form4;
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        form4 = std::make_unique<TForm4>(form1.get());
        form1->show();
        app.exec();
    } catch (...) {
        nerit::ShowErrorBox(nerit::MessageOf(std::current_exception()));
    }
    return 0;
}
