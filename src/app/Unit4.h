#pragma once

#include <QDialog>

// The serial console window: a small terminal on one COM port.
class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;
};

extern TForm4 *Form4;
