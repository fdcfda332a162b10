#pragma once

#include <QDialog>

// The configuration dialog: changes one address setting of one listed module.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;
};

extern TForm2 *Form2;
