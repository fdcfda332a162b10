#pragma once

#include "Diagnosis.h"
#include "ModuleList.h"

#include <QStringList>
#include <optional>
#include <vector>

// What diagnose reports, decided from what it observed: each interface with what went out
// of it and what came back, the modules, the findings and the exit status. Printing it, as
// a table or as JSON, is the caller's.
namespace nerit::diagnosis {

// Beyond the statuses every command gives.
inline constexpr int ExitFoundError = 3;
inline constexpr int ExitNothingAnswered = 4;

struct InterfaceReport {
    InterfaceState state;
    // A request went out of it, or was tried: then sendFailure says why it did not leave.
    bool sendTried = false;
    QString sendFailure;
    int replies = 0;
    // The effective rp_filter, where the system shows the interface's own.
    std::optional<int> reversePath;
    friend bool operator==(const InterfaceReport &, const InterfaceReport &) = default;
};

struct DiagnoseReport {
    PortCheck port;
    std::vector<InterfaceReport> interfaces;
    KernelCounters before;
    KernelCounters after;
    std::vector<ListedModule> modules;
    std::vector<Finding> findings;
    int exitStatus = 0;
};

// ExitFoundError when a finding is an error, else ExitNothingAnswered when no module
// answered, else 0.
[[nodiscard]] int DiagnoseStatus(const std::vector<Finding> &findings, bool anyModule);

// The report of one scan: `observation` as read, `sightings` the replies as they came.
// The interfaces shown are those the user named, or all of them.
[[nodiscard]] DiagnoseReport MakeReport(const Observation &observation,
                                        const std::vector<Sighting> &sightings);

} // namespace nerit::diagnosis
