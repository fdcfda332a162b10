#pragma once

#include "Output.h"

#include <QString>

namespace nerit::cli {

// "table", "csv", "json" or "jsonl"; throws UsageError for anything else.
[[nodiscard]] Format ReadFormat(const QString &text);

} // namespace nerit::cli
