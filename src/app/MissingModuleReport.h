#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace nerit {

// The findings of one look at the system, as text to read, select and copy.
class MissingModuleReport : public QDialog {
    Q_OBJECT
public:
    MissingModuleReport(const QString &findings, QWidget *parent);

    QLabel *Caption;
    QPlainTextEdit *Text;
    QPushButton *CopyAll;
    QPushButton *Close;
};

} // namespace nerit
