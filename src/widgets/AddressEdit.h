#pragma once

#include <QLineEdit>

namespace nerit {

// An address edit of four groups of three fixed places, each a digit or blank
// ("999.999.999.999" in the windows' own terms): typing overwrites a place, clearing
// leaves it blank, the dots stay. Its text is the twelve
// places without the dots, a blank place read as a space.
class AddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AddressEdit(QWidget *parent = nullptr);

    [[nodiscard]] QString AddressText() const;
    // Fills the places in order from a text of up to twelve characters, as a new text
    // with no undo history.
    void SetAddressText(const QString &places);
};

} // namespace nerit
