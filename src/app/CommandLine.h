#pragma once

#include <QStringList>
#include <iosfwd>
#include <optional>

// The window program takes no arguments of its own; these two answer the questions a
// terminal user asks of any program, and refuse what it would otherwise silently ignore.

// --help and --version: printed to `out` before anything else starts (no display, no
// socket), giving the exit status. Nothing when neither was asked for.
[[nodiscard]] std::optional<int> AnswerHelpOrVersion(int argc, const char *const *argv,
                                                     std::ostream &out);

// What is left after the toolkit took its own options (-platform, -style, ...): any other
// argument is a mistake worth saying, so the exit status 2 and the reason on `err`.
[[nodiscard]] std::optional<int> RefuseArguments(const QStringList &arguments, std::ostream &err);
