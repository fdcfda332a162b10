#pragma once

#include "Output.h"

#include <QList>
#include <QString>

namespace nerit::cli {

// "table", "csv", "json" or "jsonl", as --format names it.
[[nodiscard]] QString FormatName(Format format);

// One of the `accepted` formats by its name; throws UsageError naming them for anything else.
[[nodiscard]] Format ReadFormat(const QString &text, const QList<Format> &accepted);

} // namespace nerit::cli
