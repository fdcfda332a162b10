#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

namespace nerit {

enum class Format { Table, Csv, Json, JsonLines };

// A column: its key in CSV headers and JSON objects, its heading in a table.
struct Column {
    QString key;
    QString heading;
    // Written in JSON only, where a script reads it by name; the table and CSV keep their
    // columns.
    bool jsonOnly = false;
    // Written in the table and CSV only, where JSON holds the same values in a column of
    // its own (an object gathering several, for instance).
    bool flatOnly = false;
};

// Rows of values, one per column. A value may be a string, a number, a bool, a string
// list or nothing (a null QVariant), and each format writes it in its own way.
struct Listing {
    QList<Column> columns;
    QList<QVariantList> rows;
};

// Table: aligned columns under their headings, "-" for nothing, lists joined by ",".
// CSV: a header of the keys, then the rows, each field quoted when it needs to be.
// JSON: an array of objects, lists as arrays and nothing as null.
// JSON lines: the same objects, one compact object a line.
[[nodiscard]] QString Render(const Listing &listing, Format format);
// The same as UTF-8, as a file holds it: CSV and JSON are written straight into one buffer,
// so a list of thousands of rows is ready at once.
[[nodiscard]] QByteArray RenderUtf8(const Listing &listing, Format format);

} // namespace nerit
