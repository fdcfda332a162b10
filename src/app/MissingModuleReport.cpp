/*
 * Shows the text of one diagnosis in a dialog, to read, select and copy. The constructor that
 * takes only a parent builds the widgets, shows a placeholder saying it is still looking, and
 * keeps Copy all disabled. ShowFindings then replaces the text, enables copying and marks the
 * report complete. The constructor that takes findings builds the same dialog and calls
 * ShowFindings at once.
 */
#include "MissingModuleReport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace nerit {

namespace {

const QString Title = QStringLiteral("Why is a module missing?");
const QString CaptionText = QStringLiteral("Findings");
const QString NoFindings = QStringLiteral("No findings: every check passed.\n");
const QString StillLooking = QStringLiteral("Looking at the system...\n");
const QString CopyAllCaption = QStringLiteral("Copy all");
const QString CloseCaption = QStringLiteral("Close");

} // namespace

MissingModuleReport::MissingModuleReport(const QString &findings, QWidget *parent)
    : MissingModuleReport(parent)
{
    ShowFindings(findings);
}

MissingModuleReport::MissingModuleReport(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("MissingModuleReport"));
    setWindowTitle(Title);
    resize(640, 360);

    Caption = new QLabel(CaptionText, this);
    Text = new QPlainTextEdit(StillLooking, this);
    Text->setObjectName(QStringLiteral("Findings"));
    Text->setReadOnly(true);
    Text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Text->setAccessibleName(CaptionText);
    Caption->setBuddy(Text);
    CopyAll = new QPushButton(CopyAllCaption, this);
    CopyAll->setAccessibleName(CopyAllCaption);
    // Stays off while the placeholder shows, so the placeholder cannot be copied as findings.
    CopyAll->setEnabled(false);
    Close = new QPushButton(CloseCaption, this);
    Close->setAccessibleName(CloseCaption);
    // As the default button, Close is what Enter presses.
    Close->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CopyAll);
    buttons->addWidget(Close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Caption);
    layout->addWidget(Text);
    layout->addLayout(buttons);

    // Copies the whole text, not only what is selected.
    connect(CopyAll, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(Text->toPlainText()); });
    connect(Close, &QPushButton::clicked, this, &QDialog::close);
}

void MissingModuleReport::ShowFindings(const QString &findings)
{
    // An empty string means there is no finding, so it is shown as the all-passed line rather than
    // a blank box. A later call replaces the text again.
    Text->setPlainText(findings.isEmpty() ? NoFindings : findings);
    CopyAll->setEnabled(true);
    complete_ = true;
}

} // namespace nerit
