#pragma once

#include "AutoSizeLabel.h"
#include "OncePerFrame.h"

#include <QWidget>
#include <cstdint>

class QLabel;
class QTimer;
class QToolButton;

namespace nerit {
class AutoSizeLabel;
class DeviceListTools;
class ModuleListModel;
class StringGrid;
class UdpSocket;
class VclTimer;
} // namespace nerit

// The device list window: scans the segment and lists every answer.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The modules listed, which StringGrid1 shows.
    nerit::ModuleListModel *Modules;
    nerit::StringGrid *StringGrid1;
    nerit::AutoSizeLabel *Label1;
    QLabel *Image1;
    QToolButton *BitBtn1;   // Refresh
    QToolButton *BitBtn2;   // Config, never visible
    QToolButton *CallRS232; // RS232
    QToolButton *BitBtn3;   // Exit
    nerit::UdpSocket *IdUDPServer1;
    nerit::VclTimer *Timer1;
    // The device list's context menu: copy, export, why a module is missing.
    nerit::DeviceListTools *ListTools;

    void FormCreate();
    void BitBtn1Click();
    void IdUDPServer1UDPRead(const QByteArray &datagram, std::uint32_t senderAddress,
                             std::uint16_t senderPort, unsigned interfaceIndex = 0);
    void StringGrid1Click();
    void BitBtn2Click();
    void Timer1Timer();
    void CallRS232Click();
    void BitBtn3Click();
    void FormActivate() {}
    void FormDestroy();

private:
    void ShowCount();
    // The caption follows the count at most once per frame, with the count it has then: each
    // change of a label's text is an event for a screen reader and a repaint, and a burst or
    // a trickle of replies would otherwise cause thousands that no one can see or read.
    nerit::OncePerFrame showCount_{this, [this] { ShowCount(); }};

    // A screen reader hears of the list once a scan has settled: the new count when it
    // differs from the one it heard last, else that the modules listed changed.
    void ListChanged();
    void AnnounceListChange();
    [[nodiscard]] QStringList ListedRows() const;
    QTimer *listSettled_ = nullptr;
    int spokenCount_ = 0;
    QStringList spokenRows_;
};

extern TForm1 *Form1;
// Datagrams handled since the last Refresh, and the row the latest one fills.
extern int DeviceCount;
