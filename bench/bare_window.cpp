// The start-up reference: a bare Qt window of the device list's size that sends the same
// discovery request, through the same socket code, on its first turn of the event loop.
// It sends, so it is started only inside the private network (the benchmark does that).
#include "Protocol.h"
#include "UdpSocket.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(532, 394);
    window.show();
    nerit::UdpSocket socket;
    socket.setDefaultPort(nerit::ListenPort);
    QTimer::singleShot(0, &window, [&socket] {
        socket.Broadcast(nerit::EncodeDiscoveryRequest(), nerit::DevicePort);
    });
    return app.exec();
}
