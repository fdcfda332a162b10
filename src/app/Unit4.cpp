// The serial console window (Form4): a small terminal on one COM port.
#include "Unit4.h"

#include "AccessibleLineEdit.h"
#include "Announcer.h"
#include "ErrorBox.h"
#include "SerialLine.h"
#include "SerialSettings.h"
#include "Texts.h"
#include "VclTimer.h"
#include "WindowLook.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <limits>

// Set by the constructor; the destructor clears it only while it still points at that window, so a
// later window's registration survives.
TForm4 *Form4 = nullptr;
// Every handler tests this against 0 alone; OpenPortClick turns the system's -1 into 0 before
// keeping it, so that one test covers both.
int PortHandle = 0;

namespace {

const QString Caption = QStringLiteral("Use RS232 setup converter");
const QString ParametersCaption = QStringLiteral("Parameters");
const QString PortNoCaption = QStringLiteral("Port No.:");
const QString PortNoHint = QStringLiteral("(eg:1:COM1,2:COM2,...)");
const QString BaudrateCaption = QStringLiteral("Baudrate:");
const QString DefaultPortNo = QStringLiteral("1");
// Baudrate starts with this text, and whatever it holds at Open Port is handed to OpenComPort
// unchanged, as local 8-bit bytes.
const QString DefaultSettings = QStringLiteral("9600,n,8,1");
const QString OpenPortCaption = QStringLiteral("Open Port");
const QString ClosePortCaption = QStringLiteral("Close Port");
const QString CommandWindowCaption = QStringLiteral("Command window");
const QString SendCommandCaption = QStringLiteral("Send Command");
const QString ClearCaption = QStringLiteral("Clear");
const QString CommandEcho = QStringLiteral("Command:%1");
const QString ResponseEcho = QStringLiteral("Response:%1");
// What a screen reader hears of the port: only the buttons show it on screen.
const QString PortOpened = QStringLiteral("COM%1 opened");
const QString PortClosed = QStringLiteral("COM%1 closed");
// %1 is the number typed in PortNo, %2 the reason OpenComPort gave.
const QString PortNotOpened = QStringLiteral("COM%1 not opened: %2");

// Timer1's interval; because Timer1Timer stops the timer while it works, this is the gap after one
// tick ends, not a fixed rate.
constexpr int PollIntervalMs = 1000;
// The window's outer size, and its client area once a sizeable frame (4 pixels a side)
// and a title bar (19 pixels) are taken off.
constexpr int OuterWidth = 514;
constexpr int OuterHeight = 463;
// With these numbers the client area is 506 by 436, the size given to resize() below.
constexpr int ClientWidth = OuterWidth - 2 * 4;
constexpr int ClientHeight = OuterHeight - 2 * 4 - 19;
// The system's "no descriptor"; an open that reports it has opened nothing.
constexpr int NoDescriptor = -1;

// One for the open port.
nerit::ResponseText Responses;
// The number the open port was opened by.
int OpenPortNumber = 0;

// Every button of this window is made here, so none of them answers Enter.
QPushButton *Button(QWidget *parent, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    // No default button: Enter in the command box must not send.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TForm4::TForm4(QWidget *parent) : QDialog(parent)
{
    Form4 = this;
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(Caption);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    // Sized before centring, so CentreOnScreen places the window by its final size.
    resize(ClientWidth, ClientHeight);
    nerit::CentreOnScreen(this);
    setFont(nerit::WindowFont(11));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    nerit::UseAccessibleLineEdits();

    GroupBox1 = new QGroupBox(ParametersCaption, this);
    nerit::Place(GroupBox1, QStringLiteral("GroupBox1"), 8, 8, 481, 89);
    GroupBox1->setFont(nerit::WindowFont(11));

    Label1 = new QLabel(PortNoCaption, GroupBox1);
    nerit::Place(Label1, QStringLiteral("Label1"), 8, 20, 61, 20);
    Label1->setFont(nerit::WindowFont(16));
    // Read with StrToInt in OpenPortClick; the hint beside it shows the number to type for each
    // COM port.
    PortNo = new QLineEdit(DefaultPortNo, GroupBox1);
    nerit::Place(PortNo, QStringLiteral("PortNo"), 72, 16, 49, 28);
    PortNo->setFont(nerit::WindowFont(16));
    Label1->setBuddy(PortNo);
    PortNo->setAccessibleName(PortNoCaption);
    Label3 = new QLabel(PortNoHint, GroupBox1);
    nerit::Place(Label3, QStringLiteral("Label3"), 128, 22, 136, 16);
    Label3->setFont(nerit::WindowFont(13));
    // The hint label is also given to the edit as its description, so a screen reader says the
    // example along with the field.
    PortNo->setAccessibleDescription(PortNoHint);
    Label2 = new QLabel(BaudrateCaption, GroupBox1);
    nerit::Place(Label2, QStringLiteral("Label2"), 280, 20, 70, 20);
    Label2->setFont(nerit::WindowFont(16));
    Baudrate = new QLineEdit(DefaultSettings, GroupBox1);
    nerit::Place(Baudrate, QStringLiteral("Baudrate"), 352, 16, 121, 28);
    Baudrate->setFont(nerit::WindowFont(16));
    Label2->setBuddy(Baudrate);
    Baudrate->setAccessibleName(BaudrateCaption);
    OpenPort = Button(GroupBox1, OpenPortCaption);
    nerit::Place(OpenPort, QStringLiteral("OpenPort"), 8, 56, 81, 25);
    OpenPort->setFont(nerit::WindowFont(13));
    ClosePort = Button(GroupBox1, ClosePortCaption);
    nerit::Place(ClosePort, QStringLiteral("ClosePort"), 104, 56, 81, 25);
    ClosePort->setFont(nerit::WindowFont(13));
    // ClosePort and Button1 stay disabled until an open succeeds; OpenPortClick and ClosePortClick
    // then swap them with OpenPort, so only one of open and close can be pressed.
    ClosePort->setEnabled(false);

    Label4 = new QLabel(CommandWindowCaption, this);
    nerit::Place(Label4, QStringLiteral("Label4"), 8, 102, 109, 16);
    Label4->setFont(nerit::WindowFont(13));
    Memo1 = new QPlainTextEdit(this);
    nerit::Place(Memo1, QStringLiteral("Memo1"), 8, 120, 481, 233);
    Memo1->setFont(nerit::WindowFont(13));
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the memo instead of typing a tab into the log.
    Memo1->setTabChangesFocus(true);
    Label4->setBuddy(Memo1);
    Memo1->setAccessibleName(CommandWindowCaption);
    Edit1 = new QLineEdit(this);
    nerit::Place(Edit1, QStringLiteral("Edit1"), 8, 360, 481, 24);
    Edit1->setFont(nerit::WindowFont(13));
    // Lifts QLineEdit's default limit of 32767 characters; whether a command is too long is left
    // to CommandOnLine in Button1Click.
    Edit1->setMaxLength(std::numeric_limits<int>::max());
    Edit1->setAccessibleName(QStringLiteral("Command"));
    Button1 = Button(this, SendCommandCaption);
    nerit::Place(Button1, QStringLiteral("Button1"), 8, 392, 113, 33);
    Button1->setFont(nerit::WindowFont(13));
    Button1->setEnabled(false);
    Button2 = Button(this, ClearCaption);
    nerit::Place(Button2, QStringLiteral("Button2"), 128, 392, 89, 33);
    Button2->setFont(nerit::WindowFont(13));

    // The chain puts Send Command before the command edit it sends, and Clear last.
    setTabOrder(PortNo, Baudrate);
    setTabOrder(Baudrate, OpenPort);
    setTabOrder(OpenPort, ClosePort);
    setTabOrder(ClosePort, Memo1);
    setTabOrder(Memo1, Button1);
    setTabOrder(Button1, Edit1);
    setTabOrder(Edit1, Button2);
    // Called once every label and its text exist.
    nerit::GrowLabelsToText(this);

    // Every handler, the timer's included, is called through Guarded in the same way.
    connect(OpenPort, &QPushButton::clicked, this,
            [this] { nerit::Guarded([this] { OpenPortClick(); }); });
    connect(ClosePort, &QPushButton::clicked, this,
            [this] { nerit::Guarded([this] { ClosePortClick(); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { nerit::Guarded([this] { Button1Click(); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { nerit::Guarded([this] { Button2Click(); }); });

    // Polls from creation to the end of the program, shown or not.
    Timer1 = new nerit::VclTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(PollIntervalMs);
    connect(Timer1, &QTimer::timeout, this, [this] { nerit::Guarded([this] { Timer1Timer(); }); });
    // Polling starts here, before any showing; each tick returns at once while PortHandle is 0.
    Timer1->SetEnabled(true);
}

TForm4::~TForm4()
{
    if (Form4 == this)
        Form4 = nullptr;
}

// Example: PortNo "3" with "9600,n,8,1" opens COM3; a -1 handle becomes 0, "COM3 not opened: …" is
// announced and the buttons stay as they were.
void TForm4::OpenPortClick()
{
    const QByteArray settings = Baudrate->text().toLocal8Bit();
    const int portNumber = nerit::StrToInt(PortNo->text());
    // Reset before every open, so decoding of a new port starts afresh.
    Responses.Reset();
    const nerit::OpenResult opened = nerit::OpenComPort(portNumber, settings);
    PortHandle = opened.handle;
    if (PortHandle == NoDescriptor)
        PortHandle = 0;
    if (PortHandle == 0) {
        nerit::Announce(this, PortNotOpened.arg(portNumber).arg(opened.reason));
        return;
    }
    // Kept for the close announcement, since PortNo may be edited while the port is open.
    OpenPortNumber = portNumber;
    OpenPort->setEnabled(false);
    ClosePort->setEnabled(true);
    Button1->setEnabled(true);
    nerit::Announce(this, PortOpened.arg(portNumber));
}

// Checks nothing itself: it is reached only by the ClosePort button, which is enabled only while a
// port is open, or through FormClose's own check.
void TForm4::ClosePortClick()
{
    nerit::CloseHandle(PortHandle);
    ClosePort->setEnabled(false);
    OpenPort->setEnabled(true);
    Button1->setEnabled(false);
    // Zeroed after the close, so the next tick reads nothing and a later Close cannot reuse the
    // old handle.
    PortHandle = 0;
    nerit::Announce(this, PortClosed.arg(OpenPortNumber));
}

// The echo shows the text as typed, not the line CommandOnLine builds from it; the edit keeps its
// text after sending.
void TForm4::Button1Click()
{
    const QByteArray command = Edit1->text().toLocal8Bit();
    // Refused before the echo line: a command too long to send is not shown as sent.
    const QByteArray line = nerit::CommandOnLine(command);
    Memo1->appendPlainText(CommandEcho.arg(QString::fromLocal8Bit(command)));
    nerit::sio_outs(PortHandle, line.constData(), int(line.size()));
}

void TForm4::Button2Click()
{
    Memo1->clear();
}

void TForm4::Timer1Timer()
{
    // Stopped while it works, so the next tick comes a full interval after this one ends.
    Timer1->SetEnabled(false);
    if (PortHandle == 0) {
        Timer1->SetEnabled(true);
        return;
    }
    char buffer[nerit::SerialReadBufferSize] = {};
    // Only a result above zero appends a response line and announces it.
    if (nerit::sio_ins(PortHandle, buffer, nerit::ReadWithoutWaiting) > 0) {
        const QString line =
            ResponseEcho.arg(Responses.Decode(QByteArrayView(buffer, sizeof buffer)));
        Memo1->appendPlainText(line);
        // As a terminal's reader does: what comes in is said as it comes.
        nerit::Announce(this, line);
    }
    Timer1->SetEnabled(true);
}

// Runs on each new showing, so every session opens on an empty log and an empty command.
void TForm4::FormActivate()
{
    Memo1->clear();
    Edit1->clear();
}

// Closes an open port through ClosePortClick, so the buttons are back in their closed state for
// the next showing.
void TForm4::FormClose()
{
    if (PortHandle != 0)
        ClosePortClick();
}

void TForm4::reject()
{
    // The port is closed before the window is hidden.
    nerit::Guarded([this] { FormClose(); });
    QDialog::reject();
}

void TForm4::showEvent(QShowEvent *event)
{
    // The base handling comes first, so the window is shown before FormActivate clears its fields.
    QDialog::showEvent(event);
    // Not when the window comes back from being minimized: that is no new showing.
    if (!event->spontaneous())
        nerit::Guarded([this] { FormActivate(); });
}

void TForm4::keyPressEvent(QKeyEvent *event)
{
    // Escape does not close this window; only the frame's close commands do.
    if (event->matches(QKeySequence::Cancel))
        return;
    // Every other key gets QDialog's usual handling.
    QDialog::keyPressEvent(event);
}
