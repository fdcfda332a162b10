/*
 * Turns an escaped exception into text and shows it in a modal critical box. MessageOf rethrows
 * the exception so its type picks the text: a Failure's message, a std::exception's what() decoded
 * from the local 8-bit encoding, or an empty string for anything else.
 */
#include "ErrorBox.h"

#include "Failure.h"
#include "Texts.h"

#include <QApplication>
#include <QMessageBox>

namespace nerit {

QString MessageOf(std::exception_ptr error)
{
    try {
        // The first matching catch clause wins.
        std::rethrow_exception(std::move(error));
    } catch (const Failure &failure) {
        return failure.message();
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return QString();
    }
}

void ShowErrorBox(const QString &message, QWidget *parent)
{
    if (parent == nullptr)
        parent = QApplication::activeModalWidget();
    QMessageBox box(QMessageBox::Critical, AppTitle, WithFullStop(message), QMessageBox::Ok,
                    parent);
    // Messages carry text from the wire and the keyboard: never read it as markup.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("ErrorBox"));
    // Blocks in a nested event loop until OK is pressed.
    box.exec();
}

} // namespace nerit
