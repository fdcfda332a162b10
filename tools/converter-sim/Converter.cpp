/*
 * Simulates a serial setup converter's answers. Answer trims and uppercases one command line,
 * answers AT, ATI and ATZ directly, and otherwise parses AT+KEY? reads and AT+KEY=VALUE writes
 * against a settings map. That map starts as Defaults and is reset to it by ATZ. A write can only
 * touch a key already in the map, and its value must pass Acceptable before it is stored.
 */
#include "Converter.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace nerit::sim {

namespace {

const std::map<std::string, std::string> Defaults{
    {"IP", "192.0.2.10"}, {"MASK", "255.255.255.0"}, {"GW", "192.0.2.1"}, {"BAUD", "9600"}};
const std::set<std::string> Rates{"1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                  "115200"};
const std::string Identity = "Vastrel Nerit setup converter (simulated) 1.0";
const std::string Mac = "00-50-C2-4E-00-01";
const std::string Ok = "OK";
const std::string Error = "ERROR";

std::string Upper(std::string text)
{
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Strips spaces and tabs only; text made only of blanks gives an empty string.
std::string Trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Four decimal groups of 0-255 joined by dots.
bool IsDotted(const std::string &text)
{
    int groups = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (end == at || end - at > 3 || std::stoi(text.substr(at, end - at)) > 255)
            return false;
        ++groups;
        if (end == text.size())
            return groups == 4;
        // A dot after the fourth group, as in "1.2.3.4.5" or "1.2.3.4.", is refused.
        if (text[end] != '.' || groups == 4)
            return false;
        at = end + 1;
    }
}

bool Acceptable(const std::string &key, const std::string &value)
{
    return key == "BAUD" ? Rates.contains(value) : IsDotted(value);
}

} // namespace

Converter::Converter() : settings_(Defaults) {}

std::optional<std::string> Converter::Answer(const std::string &line)
{
    const std::string command = Trimmed(line);
    if (command.empty())
        return std::nullopt;
    const std::string upper = Upper(command);
    if (upper == "AT")
        return Ok;
    if (upper == "ATI")
        return Identity;
    if (upper == "ATZ") {
        settings_ = Defaults;
        return Ok;
    }
    if (!upper.starts_with("AT+"))
        return Error;
    // AT+KEY? reads a setting, AT+KEY=VALUE changes it.
    const std::size_t mark = upper.find_first_of("?=", 3);
    if (mark == std::string::npos)
        return Error;
    // The key runs from after "AT+" to the first ? or =, so "AT+GW?" gives GW; an empty or unknown
    // key yields ERROR.
    const std::string key = upper.substr(3, mark - 3);
    if (upper[mark] == '?') {
        if (mark + 1 != upper.size())
            return Error;
        // MAC is answered from a constant and is not in settings_, so AT+MAC=... yields ERROR.
        if (key == "MAC")
            return "+MAC:" + Mac;
        const auto found = settings_.find(key);
        return found == settings_.end() ? Error : "+" + key + ":" + found->second;
    }
    // The value is cut from the original command, not the uppercased copy; both have the same
    // length, so mark points at the same place.
    const std::string value = Trimmed(command.substr(mark + 1));
    const auto found = settings_.find(key);
    if (found == settings_.end() || !Acceptable(key, value))
        return Error;
    found->second = value;
    return Ok;
}

} // namespace nerit::sim
