/*
 * Checks that modules sent an address change now answer with their new values, by running the
 * caller's discovery rounds again and again until every awaited change is matched, the limit
 * passes, or a round ends with a signal or a send failure. Changes are first grouped by their
 * wanted fields and device ID. Changes that share such a key are marked Indistinct against each
 * other and are never waited for. The others wait in a hash under that key, and a second index by
 * old and new MAC keeps the latest other reply from the same device as that change's last answer.
 */
#include "Verification.h"

#include "Values.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMultiHash>
#include <map>

namespace nerit {

namespace {

// Raw bytes of IP, mask and MAC followed by the device ID as decimal text, so two keys are equal
// only when all four values are.
QByteArray Key(const AddressFields &f, std::uint16_t deviceId)
{
    return QByteArray(reinterpret_cast<const char *>(f.IpAddress.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.IpMask.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.MacAddress.data()), 6) +
           QByteArray::number(deviceId);
}

QByteArray Key(const MacBytes &mac)
{
    return QByteArray(reinterpret_cast<const char *>(mac.data()), 6);
}

} // namespace

Verification VerifyChanges(const AskRound &ask, std::chrono::milliseconds round,
                           std::chrono::milliseconds limit, const std::vector<ChangeSent> &changes,
                           const std::function<void(std::size_t)> &verified,
                           const std::function<void(qsizetype)> &progress)
{
    Verification result;
    result.checks.resize(changes.size());
    // Every change with the same wanted values and device ID lands in one vector, so a size above
    // one means no reply could tell them apart.
    std::map<QByteArray, std::vector<std::size_t>> byWanted;
    for (std::size_t i = 0; i < changes.size(); ++i)
        byWanted[Key(changes[i].wanted, changes[i].deviceId)].push_back(i);
    QHash<QByteArray, std::size_t> waiting;
    QMultiHash<QByteArray, std::size_t> byMac;
    for (const auto &[key, same] : byWanted) {
        if (same.size() > 1) {
            for (const std::size_t i : same)
                result.checks[i] = {Check::Indistinct, {}, i == same[0] ? same[1] : same[0]};
            continue;
        }
        const std::size_t i = same.front();
        waiting.insert(key, i);
        byMac.insert(Key(changes[i].old.MacAddress), i);
        // The change is found under its old MAC and, when that differs, its new one, so a reply
        // showing either is kept as its last answer.
        if (changes[i].wanted.MacAddress != changes[i].old.MacAddress)
            byMac.insert(Key(changes[i].wanted.MacAddress), i);
    }
    const qsizetype toSee = waiting.size();

    const QDeadlineTimer deadline(limit);
    while (!waiting.isEmpty() && !deadline.hasExpired()) {
        if (progress)
            progress(toSee - waiting.size());
        // No round waits past the deadline, so the last round ends with the limit.
        const auto wait = std::min(round, std::chrono::milliseconds(deadline.remainingTime()));
        const RoundEnd end = ask(wait, [&](const DiscoveryReply &reply) {
            const auto done = waiting.find(Key(FieldsOf(reply), reply.DeviceId));
            if (done != waiting.end()) {
                const std::size_t i = done.value();
                waiting.erase(done);
                result.checks[i].check = Check::Verified;
                if (verified)
                    verified(i);
                // Returning true ends the round as soon as no change is left to wait for.
                return waiting.isEmpty();
            }
            for (auto it = byMac.constFind(Key(reply.MacAddress));
                 it != byMac.cend() && it.key() == Key(reply.MacAddress); ++it) {
                // A reply with a listed MAC but another device ID is not taken as that change's
                // answer.
                if (changes[it.value()].deviceId == reply.DeviceId)
                    result.checks[it.value()].lastAnswer = reply;
            }
            return false;
        });
        // The failure is kept on the result and changes not yet seen stay NotSeen.
        if (!end.sendFailure.isEmpty() || end.signal != 0) {
            result.signal = end.signal;
            result.sendFailure = end.sendFailure;
            break;
        }
    }
    return result;
}

} // namespace nerit
