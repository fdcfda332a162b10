#pragma once

#include "Protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

// The journal apply keeps of a plan, read back as evidence: which module was given which
// values and answered with them.
namespace nerit {

// A row the journal shows carried out and verified: the module, named by the MAC address
// it had when it was sent the change, answered with `values` at `when`.
struct CarriedOut {
    int line = 0;
    MacBytes mac{};
    AddressFields values;
    QDateTime when;
    friend bool operator==(const CarriedOut &, const CarriedOut &) = default;
};

// The text of a "verified" entry, after its time: "verified  line 2  MAC  answers IP MASK MAC".
[[nodiscard]] QString VerifiedEntry(int line, const MacBytes &mac, const AddressFields &values);

// Every "verified" entry of a journal's bytes, oldest first. Any other line, and any line
// that does not read in full (a run that died while writing leaves half a line), is passed
// over; nothing throws.
[[nodiscard]] std::vector<CarriedOut> ReadJournal(const QByteArray &bytes);

} // namespace nerit
