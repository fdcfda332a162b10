#pragma once

// Whether the current user may open a serial device, and when not why, with the command
// that mends it.

#include <QString>

namespace nerit::cli {

// The facts the answer is made from, read apart from the wording so every case can be shown.
struct AccessFacts {
    bool exists = true;
    bool mayOpen = true;        // access(2) for reading and writing
    QString user;               // "alice"
    QString group;              // the device's group, "dialout"
    bool groupMayUse = false;   // the group has read and write on the device
    bool inGroupNow = false;    // this process runs with that group
    bool inGroupListed = false; // the group database lists the user in it
    friend bool operator==(const AccessFacts &, const AccessFacts &) = default;
};
[[nodiscard]] AccessFacts ReadAccessFacts(const QString &device);
[[nodiscard]] QString AccessText(const AccessFacts &facts);

} // namespace nerit::cli
