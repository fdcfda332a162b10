/*
 * Drives VerifyChanges with a scripted round function: each round hands the row's replies to the
 * seen callback in order, stops once it returns true, and ends with the row's signal number and no
 * send failure. Each row fixes the outcome expected per change, which device ID is kept as its
 * last answer, and whether the run counts as interrupted. The second test ends the first round
 * with a send failure instead.
 */
#include "Verification.h"

#include <QTest>

using namespace nerit;

namespace {

// Old and New share mask and MAC and differ only in the last IP byte, so a reply can fit one and
// not the other.
const AddressFields Old{{192, 0, 2, 10}, {255, 255, 255, 0}, {2, 0, 0, 0, 0, 10}};
const AddressFields New{{192, 0, 2, 50}, {255, 255, 255, 0}, {2, 0, 0, 0, 0, 10}};

// Fills the reply in declaration order: IP address, mask, MAC address, then device ID.
DiscoveryReply ReplyWith(const AddressFields &f, std::uint16_t id)
{
    return {f.IpAddress, f.IpMask, f.MacAddress, id};
}

} // namespace

// Registered so that QTest::addColumn and QFETCH can carry these vectors as test data.
Q_DECLARE_METATYPE(std::vector<ChangeSent>)
Q_DECLARE_METATYPE(std::vector<DiscoveryReply>)
Q_DECLARE_METATYPE(std::vector<int>)

class TestVerification : public QObject {
    Q_OBJECT
private slots:
    void eachChangeGetsItsOutcome_data()
    {
        QTest::addColumn<std::vector<ChangeSent>>("changes");
        QTest::addColumn<std::vector<DiscoveryReply>>("replies"); // every round
        QTest::addColumn<int>("signal");                           // ends the first round
        QTest::addColumn<std::vector<int>>("checks");              // Check per change
        QTest::addColumn<std::vector<int>>("lastAnswerIds");       // -1: none
        QTest::addColumn<bool>("interrupted");
        const ChangeSent change{Old, New, 7};
        const auto V = int(Check::Verified), N = int(Check::NotSeen),
                   I = int(Check::Indistinct);
        QTest::newRow("new values answer") << std::vector{change}
                                           << std::vector{ReplyWith(Old, 7), ReplyWith(New, 7)}
                                           << 0 << std::vector{V} << std::vector{7} << false;
        QTest::newRow("still the old values")
            << std::vector{change} << std::vector{ReplyWith(Old, 7)} << 0 << std::vector{N}
            << std::vector{7} << false;
        // The new values under ID 8 leave the ID 7 change NotSeen with no last answer. In the row
        // above, the old values under ID 7 do count as its last answer.
        QTest::newRow("new values from another device ID verify nothing")
            << std::vector{change} << std::vector{ReplyWith(New, 8), ReplyWith(Old, 8)} << 0
            << std::vector{N} << std::vector{-1} << false;
        // The second change starts from other old values but ends at the same New values and ID 7,
        // so the one reply fits both. Each is Indistinct, neither keeps a last answer, and each
        // names the other as its twin.
        QTest::newRow("two changes ending alike cannot be told apart")
            << std::vector{change, ChangeSent{{{192, 0, 2, 11}, {255, 255, 255, 0},
                                               {2, 0, 0, 0, 0, 11}},
                                              New,
                                              7}}
            << std::vector{ReplyWith(New, 7)} << 0 << std::vector{I, I} << std::vector{-1, -1}
            << false;
        // Signal 2 ends the first round and the result reports it as interrupted, while the change
        // stays NotSeen.
        QTest::newRow("a signal ends it") << std::vector{change} << std::vector{ReplyWith(Old, 7)}
                                          << 2 << std::vector{N} << std::vector{7} << true;
    }
    void eachChangeGetsItsOutcome()
    {
        QFETCH(std::vector<ChangeSent>, changes);
        QFETCH(std::vector<DiscoveryReply>, replies);
        QFETCH(int, signal);
        QFETCH(std::vector<int>, checks);
        QFETCH(std::vector<int>, lastAnswerIds);
        QFETCH(bool, interrupted);
        // Gathers every index the last callback reports; the loop below expects each Verified
        // change exactly once and no other.
        std::vector<std::size_t> told;
        const Verification result = VerifyChanges(
            [&](std::chrono::milliseconds, const std::function<bool(const DiscoveryReply &)> &seen) {
                for (const DiscoveryReply &r : replies) {
                    if (seen(r))
                        break;
                }
                return RoundEnd{signal, {}};
            },
            std::chrono::milliseconds(5), std::chrono::milliseconds(30), changes,
            [&](std::size_t i) { told.push_back(i); });
        QCOMPARE(result.interrupted(), interrupted);
        QCOMPARE(result.checks.size(), changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            QCOMPARE(int(result.checks[i].check), checks[i]);
            QCOMPARE(result.checks[i].lastAnswer ? int(result.checks[i].lastAnswer->DeviceId) : -1,
                     lastAnswerIds[i]);
            QCOMPARE(std::count(told.begin(), told.end(), i),
                     checks[i] == int(Check::Verified) ? 1 : 0);
        }
        if (checks.size() == 2 && checks[0] == int(Check::Indistinct)) {
            QCOMPARE(result.checks[0].twin, std::size_t(1));
            QCOMPARE(result.checks[1].twin, std::size_t(0));
        }
    }

    void aRequestThatLeavesByNoInterfaceEndsIt()
    {
        int rounds = 0;
        const Verification result = VerifyChanges(
            [&](std::chrono::milliseconds, const std::function<bool(const DiscoveryReply &)> &) {
                ++rounds;
                return RoundEnd{0, QStringLiteral("no interface")};
            },
            std::chrono::milliseconds(5), std::chrono::milliseconds(1000), {{Old, New, 7}});
        // With 1000 ms allowed and 5 ms rounds, the send failure must stop the run after its first
        // round, and its text is kept in sendFailure.
        QCOMPARE(rounds, 1);
        QCOMPARE(result.sendFailure, QStringLiteral("no interface"));
        QCOMPARE(result.checks.front().check, Check::NotSeen);
    }
};

QTEST_GUILESS_MAIN(TestVerification)
#include "tst_verification.moc"
