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
    // Opens before the findings are known: it says it is still looking until ShowFindings.
    explicit MissingModuleReport(QWidget *parent);

    void ShowFindings(const QString &findings);
    // Whether the findings are shown yet.
    [[nodiscard]] bool Complete() const { return complete_; }

    QLabel *Caption;
    QPlainTextEdit *Text;
    QPushButton *CopyAll;
    QPushButton *Close;

private:
    bool complete_ = false;
};

} // namespace nerit
