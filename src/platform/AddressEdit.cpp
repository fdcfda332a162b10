#include "AddressEdit.h"

#include "Texts.h"

namespace nerit {

namespace {
const QString Mask = QStringLiteral("999.999.999.999; ");
}

AddressEdit::AddressEdit(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(Mask);
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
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
    // Setting the whole text would let the mask shift digits over leading blanks, so each
    // digit is put into its own place.
    clear();
    const QString padded = places.leftJustified(AddressPlaces, QLatin1Char(' '), true);
    for (int place = 0; place < AddressPlaces; ++place) {
        const QChar c = padded[place];
        if (c == QLatin1Char(' '))
            continue;
        setCursorPosition(place + place / GroupPlaces);
        insert(QString(c));
    }
    setCursorPosition(0);
}

} // namespace nerit
