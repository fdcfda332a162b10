#pragma once

#include "Diagnosis.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <optional>

class QMenu;
class QWidget;

namespace nerit {
class ModuleListModel;
class StringGrid;
class UdpSocket;

// What the device list's context menu offers beside the list itself: the selected row
// copied, the list exported, and the report of why a module is missing. It works from
// what the window already has, the rows since the last Refresh and the socket it holds,
// and never takes the listening port itself.
class DeviceListTools : public QObject {
    Q_OBJECT
public:
    DeviceListTools(QWidget *window, StringGrid *grid, const ModuleListModel *modules,
                    UdpSocket *socket);
    ~DeviceListTools() override;

    // At each Refresh, before the request goes out: the counters the report compares with,
    // read again once the replies' time is over, so other traffic's drops are not counted.
    void Restart();
    // Whether the last Refresh's replies' time is over (the counters are read).
    [[nodiscard]] bool RequestsDone() const { return afterRequests_.has_value(); }

    void ShowMenu(const QPoint &at);
    // The selected row's four cells, tab-separated, to the clipboard.
    void CopyRow();
    // Asks for a file, then writes the list there.
    void ExportList();
    // CSV, or JSON for a name ending in ".json": the companion's discover columns.
    void WriteList(const QString &path) const;
    // Opens the report window, a new one each time, at once; it fills in once the system
    // has been read.
    void OpenReport();

    // The modules listed since the last Refresh, with the interface each came on.
    [[nodiscard]] std::vector<diagnosis::Answer> Answers() const;
    // What the window knows without asking the system's tools: interfaces, the last
    // request's sends, the answers, the counters.
    [[nodiscard]] diagnosis::Observation Observe() const;
    // The findings as they stand now (reads the system on this thread).
    [[nodiscard]] std::vector<diagnosis::Finding> Findings() const;

    QMenu *menu() const { return menu_; }

private:
    QWidget *window_;
    StringGrid *grid_;
    const ModuleListModel *modules_;
    UdpSocket *socket_;
    QMenu *menu_;
    diagnosis::KernelCounters atRefresh_;
    std::optional<diagnosis::KernelCounters> afterRequests_;
    int refreshes_ = 0;
};

} // namespace nerit
