/*
 * Closes error boxes while a test runs and collects their texts, so a test can go on and then
 * check what was reported.
 */
#include "ErrorBoxWatch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

ErrorBoxWatch::ErrorBoxWatch()
{
    // Runs only while an event loop turns. Every 5 ms it scans the top-level widgets for a visible
    // box named ErrorBox.
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box == nullptr || !box->isVisible() ||
                box->objectName() != QLatin1String("ErrorBox"))
                continue;
            texts_ << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll_.start();
}
