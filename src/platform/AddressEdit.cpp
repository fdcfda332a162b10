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
    const QString padded = places.leftJustified(AddressPlaces, QLatin1Char(' '), true);
    QString shown;
    for (int g = 0; g < 4; ++g) {
        if (g > 0)
            shown += QLatin1Char('.');
        shown += padded.mid(g * GroupPlaces, GroupPlaces);
    }
    setText(shown);
}

} // namespace nerit
