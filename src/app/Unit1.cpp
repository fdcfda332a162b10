// The device list window (Form1): scans the segment and lists every module that answers.
#include "Unit1.h"

#include "AccessibleWindow.h"
#include "AddressEdit.h"
#include "Announcer.h"
#include "AutoSizeLabel.h"
#include "DeviceListTools.h"
#include "ErrorBox.h"
#include "ModuleListModel.h"
#include "Protocol.h"
#include "StringGrid.h"
#include "Texts.h"
#include "UdpSocket.h"
#include "Unit2.h"
#include "Unit4.h"
#include "VclTimer.h"
#include "WindowLook.h"

#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

// Set by the constructor before anything else and cleared by the destructor only while it still
// points at this window; the configuration dialog reaches the list and the re-scan timer through
// it.
TForm1 *Form1 = nullptr;
// Reset to 0 by each Refresh and raised by one per datagram, so it is both the count shown and the
// row the latest datagram fills: row 0 is the header, so the third datagram fills row 3.
int DeviceCount = 0;

namespace {

// Written into row 0 by FormCreate, and reused by BitBtn2Click as the captions in the module
// description given to the dialog.
const QString HeaderTexts[] = {QStringLiteral("IP Address"), QStringLiteral("Subnet Mask"),
                               QStringLiteral("MAC Address"), QStringLiteral("Device ID")};
// %1 takes DeviceCount: after three datagrams the caption reads "3 Devices Detected".
const QString DevicesDetected = QStringLiteral("%1 Devices Detected");
// What a screen reader hears when a scan lists as many modules as before, but not the same.
const QString ModulesChanged = QStringLiteral("modules changed");
// What a screen reader adds to the dialog's name: which module it is for.
const QString ModuleDescription = QStringLiteral("%1 %2, %3 %4, %5 %6");
const QString RefreshCaption = QStringLiteral("Refresh");
const QString ConfigCaption = QStringLiteral("Config");
const QString Rs232Caption = QStringLiteral("RS232");
const QString ExitCaption = QStringLiteral("Exit");

// Timer1 starts with the longer interval; Timer1Timer switches it to LaterRescanMs, so only the
// first re-scan after start-up waits 6 s and every later one waits 2 s.
constexpr int FirstRescanMs = 6000;
constexpr int LaterRescanMs = 2000;
// Replies come within moments of a request: a list unchanged for this long has settled.
constexpr int ListSettledMs = 1000;

// The families are tried in the order given, the first one the system has is used; 16 pixels, bold
// and italic.
QFont LabelFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("新細明體"), QStringLiteral("PMingLiU"),
                      QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(16);
    font.setBold(true);
    font.setItalic(true);
    return font;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(nerit::AppTitle);
    setFixedSize(532, 394);
    nerit::CentreOnScreen(this);
    setWindowIcon(nerit::Picture(QStringLiteral(":/vastrel-nerit.png")));
    nerit::UseAccessibleWindows();

    // Only the cells for now: the view that draws them comes after the creation handler.
    Modules = new nerit::ModuleListModel;
    // The grid shows the cells of Modules; Modules is created first because the grid is built over
    // it.
    StringGrid1 = new nerit::StringGrid(Modules, this);

    Label1 = new nerit::AutoSizeLabel(DevicesDetected.arg(0), this);
    nerit::Place(Label1, QStringLiteral("Label1"), 8, 296, 139, 16);

    Image1 = new QLabel(this);
    nerit::Place(Image1, QStringLiteral("Image1"), 8, 320, 273, 65);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setAccessibleName(nerit::AppTitle);

    const auto under = Qt::ToolButtonTextUnderIcon;
    BitBtn1 = nerit::PictureButton(this, RefreshCaption, QStringLiteral(":/pictures/refresh.png"),
                                   under);
    nerit::Place(BitBtn1, QStringLiteral("BitBtn1"), 288, 328, 73, 57);
    BitBtn2 =
        nerit::PictureButton(this, ConfigCaption, QStringLiteral(":/pictures/config.png"), under);
    nerit::Place(BitBtn2, QStringLiteral("BitBtn2"), 336, 296, 73, 57);
    // Hidden, yet still enabled and disabled by each scan; its handler is reached through a click
    // in the grid.
    BitBtn2->setVisible(false);
    CallRS232 =
        nerit::PictureButton(this, Rs232Caption, QStringLiteral(":/pictures/rs232.png"), under);
    nerit::Place(CallRS232, QStringLiteral("CallRS232"), 368, 328, 75, 57);
    BitBtn3 =
        nerit::PictureButton(this, ExitCaption, QStringLiteral(":/pictures/exit.png"), under);
    nerit::Place(BitBtn3, QStringLiteral("BitBtn3"), 448, 328, 75, 57);

    IdUDPServer1 = new nerit::UdpSocket(this);
    IdUDPServer1->setObjectName(QStringLiteral("IdUDPServer1"));
    Timer1 = new nerit::VclTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Not started here: the configuration dialog enables it after a Setup, and Timer1Timer
    // disables it again, so each Setup brings one re-scan.
    Timer1->setInterval(FirstRescanMs);
    // A coarse timer may fire 5 % early; the re-scan waits its full interval.
    Timer1->setTimerType(Qt::PreciseTimer);
    // Single-shot and restarted by every ListChanged, so it fires only once the list has gone
    // ListSettledMs without a change.
    listSettled_ = new QTimer(this);
    listSettled_->setSingleShot(true);
    listSettled_->setInterval(ListSettledMs);
    connect(listSettled_, &QTimer::timeout, this, &TForm1::AnnounceListChange);

    connect(BitBtn1, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { BitBtn2Click(); }); });
    connect(CallRS232, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { CallRS232Click(); }); });
    connect(BitBtn3, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { BitBtn3Click(); }); });
    connect(StringGrid1, &nerit::StringGrid::Click, this,
            [this] { nerit::Guarded([this] { StringGrid1Click(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { nerit::Guarded([this] { Timer1Timer(); }); });
    // The sender's address and port are passed on but IdUDPServer1UDPRead does not use them; only
    // the datagram and its interface are kept.
    connect(IdUDPServer1, &nerit::UdpSocket::datagramReceived, this,
            [this](const QByteArray &datagram, std::uint32_t address, std::uint16_t port,
                   unsigned interfaceIndex) {
                nerit::Guarded(
                    [&] { IdUDPServer1UDPRead(datagram, address, port, interfaceIndex); });
            });
    // Created after the grid, the model and the socket, since it works on all three.
    ListTools = new nerit::DeviceListTools(this, StringGrid1, Modules, IdUDPServer1);

    BitBtn1->setFocus();
    // Runs before the view is set up below, so the socket is opened and the first broadcast sent
    // before any drawing work.
    nerit::Guarded([this] { FormCreate(); });

    // What only drawing needs (the grid's view, which loads the system's fonts; fonts
    // matched, the label measured, the logo decoded) comes after the creation handler: the
    // first request leaves without waiting for it.
    setFont(nerit::WindowFont(11));
    nerit::StringGridView *grid = StringGrid1->View();
    nerit::Place(grid, QStringLiteral("StringGrid1"), 8, 16, 513, 273);
    grid->setAccessibleName(QStringLiteral("Devices"));
    // The header takes a font of its own when it is made.
    grid->horizontalHeader()->setFont(font());
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid, &QWidget::customContextMenuRequested, ListTools,
            &nerit::DeviceListTools::ShowMenu);
    setTabOrder(grid, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, CallRS232);
    Label1->setFont(LabelFont());
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);
    Label1->adjustSize();
    Image1->setPixmap(nerit::ReadPicture(QStringLiteral(":/logo.png")));
}

TForm1::~TForm1()
{
    FormDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    IdUDPServer1->setDefaultPort(nerit::ListenPort);
    IdUDPServer1->Open();
    for (int column = 0; column < 4; ++column)
        StringGrid1->SetCell(column, 0, HeaderTexts[column]);
    BitBtn1Click();
}

// Refresh: blanks every cell below the header, sends a discovery broadcast, and shrinks the grid
// to the header plus one empty row. Each datagram then adds a row and fills row DeviceCount, so
// the grid keeps one blank row past the last filled: after three replies it has five rows.
void TForm1::BitBtn1Click()
{
    for (int row = 1; row < StringGrid1->RowCount(); ++row)
        for (int column = 0; column < 4; ++column)
            StringGrid1->SetCell(column, row, QString());
    ListTools->Restart();
    IdUDPServer1->Broadcast(nerit::EncodeDiscoveryRequest(), nerit::DevicePort);
    DeviceCount = 0;
    StringGrid1->SetRowCount(2);
    Label1->SetCaption(DevicesDetected.arg(0));
    StringGrid1->SetDescription(Label1->text());
    BitBtn2->setEnabled(false);
    ListChanged();
}

// Every datagram adds a row and counts, even one that does not decode; such a row keeps only its
// interface and stays blank.
void TForm1::IdUDPServer1UDPRead(const QByteArray &datagram, std::uint32_t, std::uint16_t,
                                 unsigned interfaceIndex)
{
    ++DeviceCount;
    StringGrid1->SetRowCount(StringGrid1->RowCount() + 1);
    Modules->setRowInterface(DeviceCount, interfaceIndex);
    // Decodes at most ReadHandlerBufferSize bytes: the view covers min(size, limit) bytes of the
    // datagram without copying it.
    const QByteArrayView read(datagram.constData(),
                              std::min<qsizetype>(datagram.size(), nerit::ReadHandlerBufferSize));
    if (const auto reply = nerit::DecodeDiscoveryReply(read))
        Modules->setReply(DeviceCount, *reply);
    // The caption is not set here but at most once per frame through showCount_, with whatever
    // DeviceCount is by then.
    showCount_.Request();
    // Config becomes usable as soon as any datagram has arrived since the last Refresh.
    BitBtn2->setEnabled(true);
}

void TForm1::ShowCount()
{
    Label1->SetCaption(DevicesDetected.arg(DeviceCount));
    // The count is said with the list, which is where a screen reader's user is.
    StringGrid1->SetDescription(Label1->text());
    ListChanged();
}

// Restarting the timer on each change delays the announcement until the list has settled.
void TForm1::ListChanged()
{
    // Nothing to wait for while no screen reader listens.
    if (QAccessible::isActive())
        listSettled_->start();
}

// The count is compared first: heard 3, now 5, and "5 Devices Detected" is said; heard 3, still 3
// but a row's text differs, and "modules changed" is said; both equal and nothing is said.
void TForm1::AnnounceListChange()
{
    const QStringList rows = ListedRows();
    if (DeviceCount != spokenCount_)
        nerit::Announce(this, DevicesDetected.arg(DeviceCount));
    else if (rows != spokenRows_)
        nerit::Announce(this, ModulesChanged);
    spokenCount_ = DeviceCount;
    spokenRows_ = rows;
    // A Refresh moved the current cell to the top while the user was in the list.
    StringGrid1->View()->TellMovedCurrentCell();
}

// Rows 1 to DeviceCount, bounded by the grid's row count, each as its four cells joined by tabs,
// so two scans compare row by row and cell by cell.
QStringList TForm1::ListedRows() const
{
    QStringList rows;
    for (int row = 1; row <= DeviceCount && row < StringGrid1->RowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << StringGrid1->Cells(column, row);
        rows << cells.join(QLatin1Char('\t'));
    }
    return rows;
}

void TForm1::StringGrid1Click()
{
    BitBtn2Click();
}

// The clicked column goes to the dialog as text in its hidden Edit1 even when no dialog follows;
// FormActivate reads it there to enable just that column's edit.
void TForm1::BitBtn2Click()
{
    const int row = StringGrid1->Row();
    Form2->Edit1->setText(QString::number(StringGrid1->Col()));
    const QString ip = StringGrid1->Cells(0, row);
    // A row with an empty IP cell, such as the trailing blank row or one whose datagram did not
    // decode, opens no dialog.
    if (ip.isEmpty())
        return;
    Form2->MaskEditIP->SetAddressText(nerit::AddressTextOfCell(ip));
    Form2->MaskEditMASK->SetAddressText(nerit::AddressTextOfCell(StringGrid1->Cells(1, row)));
    Form2->EditMAC->setText(StringGrid1->Cells(2, row));
    Form2->SetModuleDescription(ModuleDescription.arg(HeaderTexts[0], ip, HeaderTexts[2],
                                                      StringGrid1->Cells(2, row), HeaderTexts[3],
                                                      StringGrid1->Cells(3, row)));
    // Modal: returns once the dialog is accepted by a Setup or rejected.
    Form2->exec();
}

// Each firing switches to the shorter interval and disables the timer before scanning, so a timer
// enabled by a Setup scans once.
void TForm1::Timer1Timer()
{
    Timer1->setInterval(LaterRescanMs);
    Timer1->SetEnabled(false);
    BitBtn1Click();
}

void TForm1::CallRS232Click()
{
    Form4->exec();
}

void TForm1::BitBtn3Click()
{
    close();
}

void TForm1::FormDestroy()
{
    // Called from the destructor; the socket stops listening before the window's children are
    // destroyed.
    IdUDPServer1->Close();
}
