#include "AddressEdit.h"

#include "AccessibleLineEdit.h"
#include "Texts.h"

namespace nerit {

namespace {
// Qt's "0" is a digit that may be left blank (its "9" requires one); a blank place reads
// as a space, and a whole text with blanks anywhere can be set at once.
const QString Mask = QStringLiteral("000.000.000.000; ");
} // namespace

AddressEdit::AddressEdit(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(Mask);
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    UseAccessibleLineEdits();
}

QString AddressEdit::AddressText() const
{
    // text() drops blank places and so moves the groups; the shown text keeps them.
    QString shown = displayText();
    QString places;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (i % (GroupPlaces + 1) != GroupPlaces)
            places += shown[i];
    }
    return places.leftJustified(AddressPlaces, QLatin1Char(' '), true);
}

void AddressEdit::SetAddressText(const QString &places)
{
    // The whole text at once, dots included, so that a blank place stays a blank place
    // and writing it leaves no undo history (Ctrl+Z would blank the places one by one).
    const QString padded = places.leftJustified(AddressPlaces, QLatin1Char(' '), true);
    QString shown;
    for (int place = 0; place < AddressPlaces; ++place) {
        if (place > 0 && place % GroupPlaces == 0)
            shown += QLatin1Char('.');
        shown += padded[place];
    }
    setText(shown);
    setCursorPosition(0);
}

} // namespace nerit
