#pragma once

#include <map>
#include <optional>
#include <string>

namespace nerit::sim {

// The answers of a serial setup converter: AT commands, one line each, ended by a carriage
// return; "+++" on its own, answered without one.
class Converter {
public:
    Converter();

    // The reply to one command line (without its carriage return), or nothing for a blank line.
    [[nodiscard]] std::optional<std::string> Answer(const std::string &line);

    // The reply to the escape "+++".
    [[nodiscard]] static std::string Escape() { return "OK"; }

private:
    std::map<std::string, std::string> settings_;
};

} // namespace nerit::sim
