// COM1 as the program reaches it, wired to the converter simulator. Registered to run
// through scripts/with-simulated-com1, which mounts the simulator's device where COM1 maps.
#include "Prerequisite.h"
#include "SerialLine.h"
#include "SerialSettings.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace nerit;

class SimulatedComOneTest : public QObject {
    Q_OBJECT
private slots:
    void answersAtComOne()
    {
        const QByteArray device = QFile::encodeName(ComPortDevice(1));
        struct stat node {};
        // Unix98 pseudo-terminal devices have majors 136 to 143.
        const bool simulated = ::stat(device.constData(), &node) == 0 && S_ISCHR(node.st_mode) &&
                               major(node.st_rdev) >= 136 && major(node.st_rdev) <= 143;
        REQUIRE_PREREQUISITE(simulated, "COM1 wired to the converter simulator (run through "
                                        "scripts/with-simulated-com1)");

        const int handle = Initial_ComPort(1, "9600,n,8,1");
        QVERIFY(handle > 0);
        QCOMPARE(sio_outs(handle, "ATI\r", 4), 4);
        QByteArray answer;
        QDeadlineTimer deadline(3000);
        while (!answer.contains('\r') && !deadline.hasExpired()) {
            char buffer[SerialReadBufferSize] = {};
            const int count = sio_ins(handle, buffer, ReadWithoutWaiting);
            if (count > 0) {
                answer.append(buffer, count);
                continue;
            }
            pollfd ready{SerialDescriptor(handle), POLLIN, 0};
            ::poll(&ready, 1, int(deadline.remainingTime()));
        }
        CloseHandle(handle);
        QVERIFY2(answer.startsWith("Vastrel Nerit setup converter"), answer.constData());
    }
};

QTEST_GUILESS_MAIN(SimulatedComOneTest)
#include "tst_simulatedcom1.moc"
