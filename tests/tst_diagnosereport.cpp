/*
 * Tests two functions of the diagnosis. DiagnoseStatus turns findings, plus whether any module
 * answered, into an exit status. MakeReport turns an Observation and a list of sightings into
 * per-interface entries and a module list. The helpers build a finding of one severity, an
 * interface with one fixed subnet, and a sighting at one fixed address. Shown flattens a report's
 * interfaces into one line each, so a whole table compares as a single string. Both tests are
 * data-driven, reading their rows through QFETCH and QTEST.
 */
#include "DiagnoseReport.h"
#include "Values.h"

#include <QTest>

using namespace nerit;
using namespace nerit::diagnosis;

namespace {

// Only the severity is set; every other field of the finding keeps its default, because the exit
// status is meant to depend on severities alone.
Finding Of(Severity severity)
{
    Finding f;
    f.severity = severity;
    return f;
}

// Every interface built here shares the same subnet, so only the name, the index and the loopback
// flag tell two of them apart.
InterfaceState Interface(const QString &name, unsigned index, bool loopback = false)
{
    return {name,
            index,
            true,
            true,
            loopback,
            !loopback,
            {Subnet{ParseDotted(QStringLiteral("192.0.2.1")), ParseDotted("255.255.255.0")}}};
}

// Each sighting shares one address and mask, so only the MAC, the interface name and the index
// vary between modules.
Sighting Seen(const QString &mac, const QString &name, unsigned index)
{
    return {
        {ParseDotted("192.0.2.10"), ParseDotted("255.255.255.0"), ParseMac(mac), 1}, name, index};
}

// Each interface shown as "name sent|failed:why|not sent, N replies, rp M|-".
QString Shown(const DiagnoseReport &report)
{
    QStringList lines;
    // An entry whose send was tried and whose failure text is empty counts as sent. An unset
    // reversePath prints as "-".
    for (const InterfaceReport &r : report.interfaces)
        lines << r.state.name + ' ' +
                     (!r.sendTried              ? QStringLiteral("not sent")
                      : r.sendFailure.isEmpty() ? QStringLiteral("sent")
                                                : "failed:" + r.sendFailure) +
                     ", " + QString::number(r.replies) + " replies, rp " +
                     (r.reversePath ? QString::number(*r.reversePath) : QStringLiteral("-"));
    return lines.join('\n');
}

} // namespace

class DiagnoseReportTest : public QObject {
    Q_OBJECT
private slots:
    // An error outweighs modules that answered; without one, silence is its own status.
    void exitStatus_data()
    {
        QTest::addColumn<QList<int>>("severities");
        QTest::addColumn<bool>("anyModule");
        QTest::addColumn<int>("status");
        const int error = int(Severity::Error);
        const int warning = int(Severity::Warning);
        const int note = int(Severity::Info);
        // An error always gives ExitFoundError, whether or not a module answered. Without an
        // error, a module answering gives 0 even beside warnings. No module gives
        // ExitNothingAnswered.
        QTest::newRow("modules, no findings") << QList<int>{} << true << 0;
        QTest::newRow("modules, a warning and a note") << QList<int>{warning, note} << true << 0;
        QTest::newRow("modules and an error") << QList<int>{note, error} << true << ExitFoundError;
        QTest::newRow("no module and an error") << QList<int>{error} << false << ExitFoundError;
        QTest::newRow("no module, a warning")
            << QList<int>{warning} << false << ExitNothingAnswered;
        QTest::newRow("no module, no findings") << QList<int>{} << false << ExitNothingAnswered;
    }
    void exitStatus()
    {
        QFETCH(QList<int>, severities);
        QFETCH(bool, anyModule);
        std::vector<Finding> findings;
        for (const int s : severities)
            findings.push_back(Of(Severity(s)));
        // QTEST compares the returned status with the row's "status" column.
        QTEST(DiagnoseStatus(findings, anyModule), "status");
    }

    // The interfaces shown are those named (or all), each with what went out of it, the
    // replies that came in through it and its effective reverse-path filter.
    void interfacesOfTheReport_data()
    {
        QTest::addColumn<QList<unsigned>>("only");
        QTest::addColumn<QString>("shown");
        QTest::newRow("all of them") << QList<unsigned>{}
                                     << "lo not sent, 0 replies, rp -\n"
                                        "eth0 sent, 2 replies, rp 2\n"
                                        "eth1 failed:Network is unreachable, 0 replies, rp 1\n"
                                        "eth2 not sent, 1 replies, rp -";
        QTest::newRow("the named ones") << QList<unsigned>{4, 2}
                                        << "eth0 sent, 2 replies, rp 2\n"
                                           "eth2 not sent, 1 replies, rp -";
    }
    void interfacesOfTheReport()
    {
        QFETCH(QList<unsigned>, only);
        Observation o;
        o.interfaces = {Interface("lo", 1, true), Interface("eth0", 2), Interface("eth1", 3),
                        Interface("eth2", 4)};
        o.only.assign(only.begin(), only.end());
        // Only indexes 2 (eth0, no failure text) and 3 (eth1, with a failure text) have a send, so
        // lo and eth2 read "not sent".
        o.sends = {{2, {}}, {3, QStringLiteral("Network is unreachable")}};
        o.reversePathAll = 1;
        // Worked example: eth0 has its own value 2 against an all value of 1, and shows 2. eth1
        // has 0 against 1, and shows 1. lo and eth2 have no entry of their own and show "-"
        // despite the all value.
        o.reversePathByInterface = {{"eth0", 2}, {"eth1", 0}};
        const std::vector<Sighting> sightings{Seen("02-00-00-00-00-01", "eth0", 2),
                                              Seen("02-00-00-00-00-02", "eth0", 2),
                                              Seen("02-00-00-00-00-03", "eth2", 4)};
        // In the second row, naming 4 and then 2 still lists eth0 before eth2: the order follows
        // o.interfaces, not the order in only. The two eth0 sightings give eth0 2 replies and the
        // one eth2 sighting gives it 1.
        const DiagnoseReport report = MakeReport(o, sightings);
        QTEST(Shown(report), "shown");
        // The three sightings carry three different MACs and give three modules in both rows.
        QCOMPARE(report.modules.size(), std::size_t(3));
    }
};

QTEST_GUILESS_MAIN(DiagnoseReportTest)
#include "tst_diagnosereport.moc"
