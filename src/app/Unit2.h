#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;

namespace nerit {
struct AddressFields;
class AddressEdit;
class UdpSocket;
} // namespace nerit

// The configuration dialog: changes one address setting of one listed module.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    nerit::AddressEdit *MaskEditIP;
    nerit::AddressEdit *MaskEditMASK;
    QLineEdit *EditMAC;
    QToolButton *BitBtn1; // Setup
    QToolButton *CallIE;
    QToolButton *BitBtn2; // Cancel
    QLineEdit *Edit1;     // the clicked list column, never visible
    nerit::UdpSocket *IdUDPClient1;

    void FormActivate();
    void BitBtn1Click();
    void BitBtn2Click();
    void CallIEClick();

    // What a screen reader says of the dialog after its name: the module it is for, then
    // which edit may be changed.
    void SetModuleDescription(const QString &module);

    // The Config action's showing: centred, and activated once when it appears.
    int exec() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Asks before values that would strand the module or clash with another listed one are
    // sent; true when nothing is wrong or the user chose to send all the same.
    bool SafeToSend(const nerit::AddressFields &shown, const QString &ip, const QString &mask,
                    const QString &mac);

    // Set by exec() until its window appears; a show without it (a restore after
    // minimizing) activates nothing.
    bool activationDue_ = false;
};

extern TForm2 *Form2;
// The three texts as they were when the dialog was last activated.
extern QString OldIP;
extern QString OldMASK;
extern QString OldMAC;
