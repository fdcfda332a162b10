/*
 * Checks that sent address changes took effect by scanning until each module answers with its
 * wanted settings. Each change is keyed by the IP address, mask and MAC address it asked for, plus
 * its device id. Changes that share a key cannot be told apart and are marked Indistinct at once;
 * the others wait in a hash and are also indexed by their old and wanted MAC addresses. Discovery
 * rounds run until nothing waits, the limit passes, a send fails or a stop signal arrives. Each
 * matching reply marks its change Verified, and other replies from a known MAC record the module's
 * latest answer.
 */
#include "Verification.h"

#include "Discovery.h"
#include "Failure.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMultiHash>
#include <map>

namespace nerit::cli {

namespace {

// Four IP bytes, four mask bytes and six MAC bytes make a fixed 14-byte prefix, so the device id's
// decimal text (12 gives "12") follows without ambiguity.
QByteArray Key(const AddressFields &f, std::uint16_t deviceId)
{
    return QByteArray(reinterpret_cast<const char *>(f.IpAddress.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.IpMask.data()), 4) +
           QByteArray(reinterpret_cast<const char *>(f.MacAddress.data()), 6) +
           QByteArray::number(deviceId);
}

AddressFields FieldsOf(const DiscoveryReply &r)
{
    return {r.IpAddress, r.IpMask, r.MacAddress};
}

// Only the MAC address, for finding the changes a reply from that module may concern.
QByteArray Key(const MacBytes &mac)
{
    return QByteArray(reinterpret_cast<const char *>(mac.data()), 6);
}

} // namespace

Verification VerifyChanges(UdpSocket &listener, const std::vector<BroadcastInterface> &via,
                           std::chrono::milliseconds round, std::chrono::milliseconds limit,
                           const std::vector<ChangeSent> &changes, const StopSignals *stop,
                           const std::function<void(std::size_t)> &verified,
                           const std::function<void(qsizetype)> &progress)
{
    Verification result;
    result.checks.resize(changes.size());
    // An ordered map groups the indices of changes that want the same key.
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
        // Indexed under both MAC addresses, so a reply is found whether the module still has its
        // old MAC or already has the new one.
        byMac.insert(Key(changes[i].old.MacAddress), i);
        if (changes[i].wanted.MacAddress != changes[i].old.MacAddress)
            byMac.insert(Key(changes[i].wanted.MacAddress), i);
    }
    // The count of changes that can be verified; progress is given the number done, so 5 to see
    // with 2 still waiting reports 3.
    const qsizetype toSee = waiting.size();

    const QDeadlineTimer deadline(limit);
    while (!waiting.isEmpty() && !deadline.hasExpired()) {
        if (progress)
            progress(toSee - waiting.size());
        // No round outlasts the deadline: with 2000 ms rounds and 700 ms left, it waits 700 ms.
        const auto wait = std::min(round, std::chrono::milliseconds(deadline.remainingTime()));
        const DiscoveryRound answers = Discover(
            listener, via, wait,
            [&](const Sighting &s) {
                const auto done = waiting.find(Key(FieldsOf(s.reply), s.reply.DeviceId));
                if (done != waiting.end()) {
                    const std::size_t i = done.value();
                    waiting.erase(done);
                    result.checks[i].check = Check::Verified;
                    if (verified)
                        verified(i);
                    // True only once nothing is left waiting.
                    return waiting.isEmpty();
                }
                for (auto it = byMac.constFind(Key(s.reply.MacAddress));
                     it != byMac.cend() && it.key() == Key(s.reply.MacAddress); ++it) {
                    if (changes[it.value()].deviceId == s.reply.DeviceId)
                        result.checks[it.value()].lastAnswer = s.reply;
                }
                return false;
            },
            stop);
        try {
            // A round that could not send ends verification, and its message is kept in the
            // result.
            RequireSent(answers);
        } catch (const Failure &failure) {
            result.sendFailure = failure.message();
            break;
        }
        // A stop signal ends the loop, keeping what was verified so far.
        if (answers.signal != 0) {
            result.signal = answers.signal;
            break;
        }
    }
    return result;
}

} // namespace nerit::cli
