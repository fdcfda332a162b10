#pragma once

// Received text cut into lines, and made into what the console prints.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace nerit::cli {

// A carriage return, a line feed or both end a line. The converter ends its answers with a
// carriage return alone.
class LineSplitter {
public:
    // The lines that `text` completes; the unfinished end stays pending for the next piece.
    [[nodiscard]] QStringList Take(const QString &text);
    // The pending unfinished line, which is then forgotten (a prompt that no line end
    // follows).
    [[nodiscard]] QString TakeRest();
    [[nodiscard]] bool HasRest() const { return !pending_.isEmpty(); }

private:
    QString pending_;
    bool afterReturn_ = false;
};

// Received text as the console prints it: a converter's lone carriage returns made line
// ends, and a carriage return with its line feed one line end; in the local encoding.
[[nodiscard]] QByteArray PrintedText(const QString &text);

} // namespace nerit::cli
