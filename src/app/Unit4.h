#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nerit {
class VclTimer;
} // namespace nerit

// The serial console window: a small terminal on one COM port.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;

    QGroupBox *GroupBox1;
    QLabel *Label1;
    QLineEdit *PortNo;
    QLabel *Label3;
    QLabel *Label2;
    QLineEdit *Baudrate;
    QPushButton *OpenPort;
    QPushButton *ClosePort;
    QLabel *Label4;
    QPlainTextEdit *Memo1;
    QLineEdit *Edit1;
    QPushButton *Button1; // Send Command
    QPushButton *Button2; // Clear
    nerit::VclTimer *Timer1;

    void OpenPortClick();
    void ClosePortClick();
    void Button1Click();
    void Button2Click();
    void Timer1Timer();
    void FormActivate();
    void FormClose();

    // Closing the window, by its close box or by the system's close command.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};

extern TForm4 *Form4;
// The open serial port's handle, 0 while no port is open.
extern int PortHandle;
