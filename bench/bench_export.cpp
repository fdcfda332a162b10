// "Export list..." of the device list with many rows: the time from the rows in the grid to
// the file on disk, as CSV and as JSON. Opens no socket, but the interface names are looked
// up through the system, so it runs inside the private network like the others.
// Run with: scripts/netharness enter build-release/bench/nerit-bench-export [DIR]
// With DIR the files stay there, one per size and format, so two builds' files can be
// compared byte for byte.
#include "DeviceListTools.h"
#include "ModuleListModel.h"
#include "NetHarness.h"
#include "Protocol.h"
#include "StringGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rounds = 5;
// Every so many rows one answers with the address of the row before: a list with conflicts.
constexpr int ConflictEvery = 50;
// Loopback, which every private network has: the rows name a real interface.
constexpr unsigned Interface = 1;

void Fill(nerit::ModuleListModel &modules, int rows)
{
    modules.setGridRowCount(rows + 1);
    for (int k = 0; k < rows; ++k) {
        const int host = k % ConflictEvery == ConflictEvery - 1 ? k : k + 1;
        nerit::DiscoveryReply reply;
        reply.IpAddress = {10, 1, std::uint8_t(host >> 8), std::uint8_t(host & 0xFF)};
        reply.IpMask = {255, 255, 0, 0};
        reply.MacAddress = {0x02, 0x10, 0, std::uint8_t(k >> 16), std::uint8_t(k >> 8),
                            std::uint8_t(k & 0xFF)};
        reply.DeviceId = 258;
        modules.setReply(k + 1, reply);
        modules.setRowInterface(k + 1, Interface);
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString why;
    if (!harness::InPrivateNetwork(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QTemporaryDir temporary;
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path());
    std::printf("%7s %6s %9s %12s\n", "rows", "format", "ms", "file bytes");
    for (const int rows : {1000, 2000, 10000}) {
        QWidget window;
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules, &window);
        Fill(*modules, rows);
        nerit::DeviceListTools tools(&window, &grid, modules, nullptr);
        for (const char *format : {"csv", "json"}) {
            const QString path =
                dir.filePath(QStringLiteral("list-%1.%2").arg(rows).arg(QLatin1String(format)));
            std::vector<double> ms;
            for (int round = 0; round < Rounds; ++round) {
                QElapsedTimer clock;
                clock.start();
                tools.WriteList(path);
                ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            std::printf("%7d %6s %9.1f %12lld\n", rows, format, Median(ms),
                        static_cast<long long>(QFile(path).size()));
        }
    }
    return 0;
}
