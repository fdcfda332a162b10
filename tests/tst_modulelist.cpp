/*
 * Checks MergeSightings, which folds the replies heard on each interface into one listed row per
 * distinct reply, with the interfaces it came in on and the kinds of conflict it has with other
 * rows. Each table row is text: Seen reads every sighting from one line, Shown prints the merged
 * list back in the same shape, and the two texts are compared. Every case is merged twice, in the
 * given order and reversed, and must give the same text both times.
 */
#include "ModuleList.h"
#include "Values.h"

#include <QTest>

#include <algorithm>

using namespace nerit;

namespace {

// "ip/mask mac id interface", one reply as it came.
Sighting Seen(const QString &text)
{
    // Fields are split on single blanks, so a table line must hold exactly these four fields in
    // this order, with the mask after the address's slash.
    const QStringList f = text.split(' ');
    const QStringList address = f[0].split('/');
    return {{ParseDotted(address[0]), ParseDotted(address[1]), ParseMac(f[1]),
             f[2].toUShort()},
            f[3],
            0};
}

// "ip/mask mac id interfaces kinds", one listed module a line, so a table row reads like
// the list.
QString Shown(const std::vector<ListedModule> &modules)
{
    QStringList lines;
    for (const ListedModule &m : modules) {
        // A module flagged as conflicting must list some kind, and one with kinds must be flagged;
        // a mismatch gives this text in place of the list, so the comparison fails and says why.
        if (m.conflicting == m.conflicts.isEmpty())
            return QStringLiteral("conflicting disagrees with its kinds");
        // No kinds prints as a dash, so every line keeps five fields whatever the case.
        lines << FormatDotted(m.reply.IpAddress) + '/' + FormatDotted(m.reply.IpMask) + ' ' +
                     FormatMac(m.reply.MacAddress) + ' ' + FormatDeviceId(m.reply.DeviceId) +
                     ' ' + m.interfaces.join(',') + ' ' +
                     (m.conflicts.isEmpty() ? QStringLiteral("-") : m.conflicts.join(','));
    }
    return lines.join('\n');
}

} // namespace

class ModuleListTest : public QObject {
    Q_OBJECT
private slots:
    void mergeSightings_data()
    {
        QTest::addColumn<QStringList>("sightings");
        QTest::addColumn<QString>("listed");
        const QString m1 = "02-00-00-00-00-01";
        const QString m2 = "02-00-00-00-00-02";
        const QString mask = "/255.255.255.0 ";

        QTest::newRow("nothing came") << QStringList{} << "";
        // The interfaces, heard as eth1, eth0, eth1, must come out once each and sorted, as
        // eth0,eth1.
        QTest::newRow("one reply on two interfaces, twice on one, is one row")
            << QStringList{"192.0.2.10" + mask + m1 + " 258 eth1",
                           "192.0.2.10" + mask + m1 + " 258 eth0",
                           "192.0.2.10" + mask + m1 + " 258 eth1"}
            << "192.0.2.10/255.255.255.0 " + m1 + " 258 eth0,eth1 -";
        QTest::newRow("ordered by the address's numbers, then MAC")
            << QStringList{"192.0.2.20" + mask + m1 + " 1 eth0",
                           "192.0.2.3" + mask + m2 + " 1 eth0"}
            << "192.0.2.3/255.255.255.0 " + m2 + " 1 eth0 -\n"
               "192.0.2.20/255.255.255.0 " + m1 + " 1 eth0 -";
        QTest::newRow("one MAC with two settings flags both")
            << QStringList{"192.0.2.10" + mask + m1 + " 1 eth0",
                           "192.0.2.11" + mask + m1 + " 1 eth0"}
            << "192.0.2.10/255.255.255.0 " + m1 + " 1 eth0 mac\n"
               "192.0.2.11/255.255.255.0 " + m1 + " 1 eth0 mac";
        QTest::newRow("one MAC that differs only in device ID flags both")
            << QStringList{"192.0.2.10" + mask + m1 + " 1 eth0",
                           "192.0.2.10" + mask + m1 + " 2 eth0"}
            << "192.0.2.10/255.255.255.0 " + m1 + " 1 eth0 mac\n"
               "192.0.2.10/255.255.255.0 " + m1 + " 2 eth0 mac";
        // One address from m1 and m2: rows with the same address sort by MAC, so m1's row, with
        // the wider mask, comes first.
        QTest::newRow("one IP from two MACs flags both")
            << QStringList{"192.0.2.10" + mask + m2 + " 1 eth0",
                           "192.0.2.10/255.255.0.0 " + m1 + " 1 eth1"}
            << "192.0.2.10/255.255.0.0 " + m1 + " 1 eth1 ip\n"
               "192.0.2.10/255.255.255.0 " + m2 + " 1 eth0 ip";
        // m1's row at .10 clashes with m1 at .11 and with m2 at .10, so it lists mac before ip;
        // the other two rows carry one kind each.
        QTest::newRow("both kinds at once, each row its own")
            << QStringList{"192.0.2.10" + mask + m1 + " 1 eth0",
                           "192.0.2.11" + mask + m1 + " 1 eth0",
                           "192.0.2.10" + mask + m2 + " 1 eth0"}
            << "192.0.2.10/255.255.255.0 " + m1 + " 1 eth0 mac,ip\n"
               "192.0.2.10/255.255.255.0 " + m2 + " 1 eth0 ip\n"
               "192.0.2.11/255.255.255.0 " + m1 + " 1 eth0 mac";
        QTest::newRow("same mask and ID on other addresses is no conflict")
            << QStringList{"192.0.2.10" + mask + m1 + " 7 eth0",
                           "198.51.100.10" + mask + m2 + " 7 eth1"}
            << "192.0.2.10/255.255.255.0 " + m1 + " 7 eth0 -\n"
               "198.51.100.10/255.255.255.0 " + m2 + " 7 eth1 -";
    }
    void mergeSightings()
    {
        QFETCH(QStringList, sightings);
        QFETCH(QString, listed);
        std::vector<Sighting> seen;
        for (const QString &text : sightings)
            seen.push_back(Seen(text));
        QCOMPARE(Shown(MergeSightings(seen)), listed);
        // Replies race each other: the list must not depend on their order.
        std::reverse(seen.begin(), seen.end());
        QCOMPARE(Shown(MergeSightings(seen)), listed);
    }
};

QTEST_GUILESS_MAIN(ModuleListTest)
#include "tst_modulelist.moc"
