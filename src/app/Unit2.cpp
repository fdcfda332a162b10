// The configuration dialog (Form2): changes one address setting of one listed module.
#include "Unit2.h"

#include "AccessibleLineEdit.h"
#include "AddressEdit.h"
#include "ErrorBox.h"
#include "Failure.h"
#include "Protocol.h"
#include "ShellLaunch.h"
#include "ModuleListModel.h"
#include "Texts.h"
#include "UdpSocket.h"
#include "Unit1.h"
#include "Values.h"
#include "VclTimer.h"
#include "WindowLook.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <limits>
#include <optional>

TForm2 *Form2 = nullptr;
// Recorded by FormActivate as the dialog shows; a Setup sends only the values whose text differs
// from these, and reads the shown module's addresses from them.
QString OldIP;
QString OldMASK;
QString OldMAC;

namespace {

const QString Caption = QStringLiteral("Nerit Config");
const QString IpCaption = QStringLiteral("IP Address");
const QString MaskCaption = QStringLiteral("Subnet Mask");
const QString MacCaption = QStringLiteral("MAC Address");
const QString SetupCaption = QStringLiteral("Setup");
const QString CallIeCaption = QStringLiteral("Call IE");
const QString CancelCaption = QStringLiteral("Cancel");
const QString BlankMac = QStringLiteral("00-00-00-00-00-00");
// CallIE runs this program with ArpDelete and the page address before opening it in the browser.
const QString ArpProgram = QStringLiteral("arp");
const QString ArpDelete = QStringLiteral("-d");
const QString WebScheme = QStringLiteral("http://");
// %1 takes the problems, one per line.
const QString UnsafeQuestion =
    QStringLiteral("Nothing has been sent yet. These values may leave the module unreachable "
                   "or mistaken for another:\n\n%1\n\nSend them all the same?");
// Caption, value and reason, e.g. "IP Address <typed text>: <reason>".
const QString RefusedValue = QStringLiteral("%1 %2: %3");
const QString SendAnyway = QStringLiteral("Send anyway");

// The value of a changed text, or nothing when it does not read; reading it again at its
// turn raises the error where the Setup has always raised it.
template <typename Read> auto ReadableValue(Read read) -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const nerit::Failure &) {
        return std::nullopt;
    }
}

// Why the values a Setup would send are unsafe, one line each, in the companion's words
// under the dialog's captions.
QStringList SetupProblems(const nerit::AddressFields &shown,
                          const std::optional<nerit::Ipv4Bytes> &ip,
                          const std::optional<nerit::Ipv4Bytes> &mask,
                          const std::optional<nerit::MacBytes> &mac,
                          const nerit::ModuleListModel &list)
{
    // Only rows that still hold a decoded reply count as listed; the header and rows whose cells
    // were written over are skipped.
    std::vector<nerit::DiscoveryReply> listed;
    for (int row = 1; row < list.gridRowCount(); ++row) {
        if (const auto reply = list.rowReply(row))
            listed.push_back(*reply);
    }
    QStringList problems;
    for (const nerit::ValueProblem &p : nerit::SetupProblems(ip, mask, mac, shown, listed)) {
        // Any field that is neither Ip nor Mask is named with the MAC caption.
        const QString &field = p.field == nerit::Field::Ip     ? IpCaption
                               : p.field == nerit::Field::Mask ? MaskCaption
                                                               : MacCaption;
        problems << RefusedValue.arg(field, p.value, p.reason);
    }
    return problems;
}

// What a screen reader says of an edit the dialog has disabled.
const QString NotThisColumn =
    QStringLiteral("Only the value of the column clicked in the list can be changed");

const QString ModuleNote = QStringLiteral("%1. %2");

void EnableForColumn(QWidget *edit, bool enabled)
{
    edit->setEnabled(enabled);
    // The description is cleared when an edit is enabled again, so no stale note stays on it.
    edit->setAccessibleDescription(enabled ? QString() : NotThisColumn);
}

} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent)
{
    Form2 = this;
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(Caption);
    // A fixed-size dialog with a title and only a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(266, 156);
    nerit::CentreOnScreen(this);
    setFont(nerit::WindowFont(11));
    nerit::UseAccessibleLineEdits();

    Label1 = new QLabel(IpCaption, this);
    nerit::Place(Label1, QStringLiteral("Label1"), 8, 16, 51, 13);
    Label2 = new QLabel(MaskCaption, this);
    nerit::Place(Label2, QStringLiteral("Label2"), 8, 48, 63, 13);
    Label3 = new QLabel(MacCaption, this);
    nerit::Place(Label3, QStringLiteral("Label3"), 8, 80, 64, 13);

    MaskEditIP = new nerit::AddressEdit(this);
    nerit::Place(MaskEditIP, QStringLiteral("MaskEditIP"), 80, 16, 121, 21);
    MaskEditIP->setAccessibleName(IpCaption);
    Label1->setBuddy(MaskEditIP);
    MaskEditMASK = new nerit::AddressEdit(this);
    nerit::Place(MaskEditMASK, QStringLiteral("MaskEditMASK"), 80, 48, 121, 21);
    MaskEditMASK->setAccessibleName(MaskCaption);
    Label2->setBuddy(MaskEditMASK);
    EditMAC = new QLineEdit(BlankMac, this);
    // Lifts QLineEdit's default limit of 32767 characters, so a long pasted text reaches the
    // reader whole.
    EditMAC->setMaxLength(std::numeric_limits<int>::max());
    nerit::Place(EditMAC, QStringLiteral("EditMAC"), 80, 80, 121, 21);
    EditMAC->setAccessibleName(MacCaption);
    EditMAC->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    Label3->setBuddy(EditMAC);

    const auto beside = Qt::ToolButtonTextBesideIcon;
    BitBtn1 =
        nerit::PictureButton(this, SetupCaption, QStringLiteral(":/pictures/setup.png"), beside);
    nerit::Place(BitBtn1, QStringLiteral("BitBtn1"), 8, 112, 81, 41);
    CallIE =
        nerit::PictureButton(this, CallIeCaption, QStringLiteral(":/pictures/web.png"), beside);
    nerit::Place(CallIE, QStringLiteral("CallIE"), 96, 112, 75, 41);
    BitBtn2 =
        nerit::PictureButton(this, CancelCaption, QStringLiteral(":/pictures/cancel.png"), beside);
    nerit::Place(BitBtn2, QStringLiteral("BitBtn2"), 176, 112, 81, 41);

    // Hidden: Form1 passes the clicked column here as text for FormActivate.
    Edit1 = new QLineEdit(QStringLiteral("xxx"), this);
    nerit::Place(Edit1, QStringLiteral("Edit1"), 208, 16, 33, 21);
    Edit1->setVisible(false);

    IdUDPClient1 = new nerit::UdpSocket(this);
    IdUDPClient1->setObjectName(QStringLiteral("IdUDPClient1"));
    // Only sends the setup commands; it takes in no datagrams.
    IdUDPClient1->setReceiving(false);

    setTabOrder(MaskEditIP, MaskEditMASK);
    setTabOrder(MaskEditMASK, EditMAC);
    setTabOrder(EditMAC, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);
    setTabOrder(BitBtn2, CallIE);
    nerit::GrowLabelsToText(this);

    connect(BitBtn1, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { BitBtn2Click(); }); });
    connect(CallIE, &QToolButton::clicked, this,
            [this] { nerit::Guarded([this] { CallIEClick(); }); });
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
}

// Centred again on each opening; activationDue_ lets only the first show of this run call
// FormActivate, and is cleared after the run in case no show came.
int TForm2::exec()
{
    nerit::CentreOnScreen(this);
    activationDue_ = true;
    const int result = QDialog::exec();
    activationDue_ = false;
    return result;
}

void TForm2::SetModuleDescription(const QString &module)
{
    // The greyed edits are skipped by Tab, so the note is said where the dialog is.
    setAccessibleDescription(ModuleNote.arg(module, NotThisColumn));
}

void TForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!activationDue_)
        return;
    activationDue_ = false;
    BitBtn2->setFocus();
    // Focus goes to Cancel first, then the texts shown are recorded and the edits enabled.
    nerit::Guarded([this] { FormActivate(); });
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // The dialog has no cancel button: Escape closes nothing, Enter sends nothing.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::FormActivate()
{
    // The texts are recorded before the column is checked, so they are current even when the
    // column leaves the edits as they were.
    OldIP = MaskEditIP->AddressText();
    OldMASK = MaskEditMASK->AddressText();
    OldMAC = EditMAC->text();
    bool ok = false;
    const int column = Edit1->text().toInt(&ok);
    if (!ok || column < 0 || column > 2)
        return; // the Device ID column keeps the previous states
    EnableForColumn(MaskEditIP, column == 0);
    EnableForColumn(MaskEditMASK, column == 1);
    EnableForColumn(EditMAC, column == 2);
}

// Order matters: the shown addresses are read from the recorded texts, changed texts are
// range-checked, the safety question is asked, and only then are commands sent. Anything thrown on
// the way leaves accept unreached and the dialog open.
void TForm2::BitBtn1Click()
{
    const nerit::AddressFields shown{nerit::ReadAddressText(OldIP, IpCaption),
                                     nerit::ReadAddressText(OldMASK, MaskCaption),
                                     nerit::ReadMacText(OldMAC)};
    const QString ip = MaskEditIP->AddressText();
    const QString mask = MaskEditMASK->AddressText();
    const QString mac = EditMAC->text();
    // A group above 255 would go out as a byte nobody typed: refuse before sending anything.
    if (ip != OldIP)
        nerit::RequireGroupsInRange(ip, IpCaption);
    if (mask != OldMASK)
        nerit::RequireGroupsInRange(mask, MaskCaption);
    if (!SafeToSend(shown, ip, mask, mac))
        return;

    nerit::SocketCommandChannel channel(*IdUDPClient1);
    // The three readers run in the turns MAC, IP, mask, and each returns nothing for an unchanged
    // text, so only changed values are read and sent.
    nerit::SendSetupCommands(shown, channel,
                             {[&]() -> std::optional<nerit::MacBytes> {
                                  if (mac == OldMAC)
                                      return std::nullopt;
                                  return nerit::ReadMacText(mac);
                              },
                              [&]() -> std::optional<nerit::Ipv4Bytes> {
                                  if (ip == OldIP)
                                      return std::nullopt;
                                  return nerit::ReadAddressText(ip, IpCaption);
                              },
                              [&]() -> std::optional<nerit::Ipv4Bytes> {
                                  if (mask == OldMASK)
                                      return std::nullopt;
                                  return nerit::ReadAddressText(mask, MaskCaption);
                              }});
    // Asks the list window for one re-scan after its timer's interval, so the list shows the
    // module's new values.
    Form1->Timer1->SetEnabled(true);
    accept();
}

// Example: MAC unchanged, IP changed but unreadable: newIp stays empty, reads turns false, and a
// changed mask is not read at all, just as the Setup would stop at the IP turn. Returns true with
// no question when nothing is found.
bool TForm2::SafeToSend(const nerit::AddressFields &shown, const QString &ip, const QString &mask,
                        const QString &mac)
{
    // Only values whose datagram goes out are judged: the turns run MAC, IP, mask, and the
    // first text that does not read ends the Setup there.
    std::optional<nerit::MacBytes> newMac;
    std::optional<nerit::Ipv4Bytes> newIp, newMask;
    bool reads = true;
    if (mac != OldMAC) {
        newMac = ReadableValue([&] { return nerit::ReadMacText(mac); });
        reads = newMac.has_value();
    }
    if (reads && ip != OldIP) {
        newIp = ReadableValue([&] { return nerit::ReadAddressText(ip, IpCaption); });
        reads = newIp.has_value();
    }
    if (reads && mask != OldMASK)
        newMask = ReadableValue([&] { return nerit::ReadAddressText(mask, MaskCaption); });
    const QStringList problems =
        SetupProblems(shown, newIp, newMask, newMac, *Form1->Modules);
    if (problems.isEmpty())
        return true;

    QMessageBox question(QMessageBox::Question, nerit::AppTitle,
                         UnsafeQuestion.arg(problems.join(QLatin1Char('\n'))),
                         QMessageBox::NoButton, this);
    // The values come from the keyboard and the wire: never read them as markup.
    question.setTextFormat(Qt::PlainText);
    question.setObjectName(QStringLiteral("SetupQuestion"));
    QPushButton *send = question.addButton(SendAnyway, QMessageBox::AcceptRole);
    QPushButton *cancel = question.addButton(CancelCaption, QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button; only a click on Send anyway returns true,
    // so closing the box counts as cancelling.
    question.setDefaultButton(cancel);
    question.setEscapeButton(cancel);
    question.exec();
    return question.clickedButton() == send;
}

void TForm2::BitBtn2Click()
{
    reject();
}

void TForm2::CallIEClick()
{
    // Uses the IP edit's current text, not the recorded one, so an address just typed is the one
    // opened.
    const QString address = nerit::PageAddress(MaskEditIP->AddressText());
    nerit::StartDetached(ArpProgram, {ArpDelete, address});
    // A failure to open the page is reported in an error box; the arp program is started detached
    // and its result is not waited for.
    nerit::OpenWithDesktop(WebScheme + address, this,
                           [](const QString &why) { nerit::ShowErrorBox(why); });
}
