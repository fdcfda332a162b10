/*
 * Tests how modules that clash are found among discovery replies: two different MAC addresses at
 * one IP address, or one MAC address at two IP addresses. Parsed replies are fed to a
 * ConflictFinder, to the list merging of MergeSightings, and to a ModuleListModel shown in a
 * StringGrid. The expected conflict texts, the flags, the cell backgrounds, the tooltips and the
 * screen-reader descriptions are then checked against them. The last test recomputes every text
 * from plain maps over 5000 replies.
 */
#include "Conflicts.h"
#include "ModuleList.h"
#include "ModuleListModel.h"
#include "StringGrid.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <vector>

namespace {

nerit::DiscoveryReply Reply(const char *ip, const char *mac)
{
    nerit::DiscoveryReply reply;
    const QStringList groups = QString(ip).split('.');
    for (int i = 0; i < 4; ++i)
        reply.IpAddress[i] = std::uint8_t(groups[i].toUInt());
    const QStringList pairs = QString(mac).split('-');
    for (int i = 0; i < 6; ++i)
        reply.MacAddress[i] = std::uint8_t(pairs[i].toUInt(nullptr, 16));
    reply.IpMask = {255, 255, 255, 0};
    return reply;
}

using Replies = QList<QPair<QString, QString>>; // IP, MAC in the order they are listed

} // namespace

class ConflictsTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives replies in listing order and the text ConflictOf should return for each. An
    // IP clash is written first, and a MAC clash follows after "; ".
    void whatEachListedReplyClashesWith_data()
    {
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QStringList>("conflicts");
        const QString a = "02-00-00-00-00-01", b = "02-00-00-00-00-02", c = "02-00-00-00-00-03";
        QTest::newRow("different modules")
            << Replies{{"192.0.2.20", a}, {"192.0.2.21", b}} << QStringList{"", ""};
        QTest::newRow("one module answering twice")
            << Replies{{"192.0.2.20", a}, {"192.0.2.20", a}} << QStringList{"", ""};
        QTest::newRow("one address from two modules")
            << Replies{{"192.0.2.20", a}, {"192.0.2.20", b}}
            << QStringList{"192.0.2.20 is also used by " + b, "192.0.2.20 is also used by " + a};
        // Every reply names the first other MAC seen at the address, not all of them, so b and c
        // both name a.
        QTest::newRow("one address from three modules, each names another")
            << Replies{{"192.0.2.20", a}, {"192.0.2.20", b}, {"192.0.2.20", c}}
            << QStringList{"192.0.2.20 is also used by " + b, "192.0.2.20 is also used by " + a,
                           "192.0.2.20 is also used by " + a};
        QTest::newRow("one module at two addresses")
            << Replies{{"192.0.2.20", a}, {"192.0.2.21", a}}
            << QStringList{a + " also answers at 192.0.2.21", a + " also answers at 192.0.2.20"};
        QTest::newRow("both clashes on one reply, the other rows untouched")
            << Replies{{"192.0.2.20", a},
                       {"192.0.2.20", b},
                       {"192.0.2.21", b},
                       {"198.51.100.7", c}}
            << QStringList{"192.0.2.20 is also used by " + b,
                           "192.0.2.20 is also used by " + a + "; " + b +
                               " also answers at 192.0.2.21",
                           b + " also answers at 192.0.2.20", ""};
    }
    // All replies are added before any is asked about, so the first reply sees clashes made by
    // later ones.
    void whatEachListedReplyClashesWith()
    {
        QFETCH(Replies, replies);
        QFETCH(QStringList, conflicts);
        nerit::ConflictFinder finder;
        for (const auto &[ip, mac] : replies)
            finder.Add(Reply(qPrintable(ip), qPrintable(mac)));
        QStringList found;
        for (const auto &[ip, mac] : replies) {
            const auto reply = Reply(qPrintable(ip), qPrintable(mac));
            found << finder.ConflictOf(reply);
            // InConflict must agree with the text: true exactly when ConflictOf is non-empty.
            QCOMPARE(finder.InConflict(reply), !found.back().isEmpty());
        }
        QCOMPARE(found, conflicts);
    }

    // The companion's list and the window's finder apply one rule to the same replies,
    // given as "IP/mask/MAC/device ID": what each flags, and what the window says.
    void theListAndTheWindowFlagAlike_data()
    {
        // Each reply is "IP/mask/MAC/device ID", parsed at the slashes below.
        QTest::addColumn<QStringList>("replies");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("conflicts");
        const QString a = "02-00-00-00-00-01", b = "02-00-00-00-00-02";
        QTest::newRow("one module answering twice alike")
            << QStringList{"192.0.2.20/255.255.255.0/" + a + "/1",
                           "192.0.2.20/255.255.255.0/" + a + "/1"}
            << QStringList{"", ""} << QStringList{"", ""};
        // A MAC clash is also found when only the mask or the device ID differs, and its text then
        // names the other mask and ID.
        QTest::newRow("one MAC address with two masks")
            << QStringList{"192.0.2.20/255.255.255.0/" + a + "/1",
                           "192.0.2.20/255.255.0.0/" + a + "/1"}
            << QStringList{"mac", "mac"}
            << QStringList{a + " also answers with mask 255.255.0.0 and device ID 1",
                           a + " also answers with mask 255.255.255.0 and device ID 1"};
        QTest::newRow("one MAC address with two device IDs")
            << QStringList{"192.0.2.20/255.255.255.0/" + a + "/1",
                           "192.0.2.20/255.255.255.0/" + a + "/2"}
            << QStringList{"mac", "mac"}
            << QStringList{a + " also answers with mask 255.255.255.0 and device ID 2",
                           a + " also answers with mask 255.255.255.0 and device ID 1"};
        QTest::newRow("one MAC address at two IP addresses")
            << QStringList{"192.0.2.20/255.255.255.0/" + a + "/1",
                           "192.0.2.21/255.255.255.0/" + a + "/1"}
            << QStringList{"mac", "mac"}
            << QStringList{a + " also answers at 192.0.2.21", a + " also answers at 192.0.2.20"};
        QTest::newRow("one IP address from two MAC addresses")
            << QStringList{"192.0.2.20/255.255.255.0/" + a + "/1",
                           "192.0.2.20/255.255.255.0/" + b + "/1"}
            << QStringList{"ip", "ip"}
            << QStringList{"192.0.2.20 is also used by " + b, "192.0.2.20 is also used by " + a};
    }
    void theListAndTheWindowFlagAlike()
    {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, conflicts);
        std::vector<nerit::Sighting> sightings;
        nerit::ConflictFinder finder;
        for (const QString &text : replies) {
            const QStringList v = text.split('/');
            // v[0] is the IP, v[2] the MAC, v[1] the mask and v[3] the device ID.
            nerit::DiscoveryReply reply = Reply(qPrintable(v[0]), qPrintable(v[2]));
            const QStringList mask = v[1].split('.');
            for (int i = 0; i < 4; ++i)
                reply.IpMask[i] = std::uint8_t(mask[i].toUInt());
            reply.DeviceId = std::uint16_t(v[3].toUInt());
            // Every sighting uses the same interface and count, so only the reply decides whether
            // MergeSightings lists rows as one.
            sightings.push_back({reply, "eth0", 1});
            finder.Add(reply);
        }
        QStringList windowKinds;
        QStringList said;
        for (const nerit::Sighting &s : sightings) {
            // A MAC clash outranks an IP clash in the kind, so a reply with both shows as "mac".
            windowKinds << (finder.MacClashes(s.reply)  ? "mac"
                            : finder.IpClashes(s.reply) ? "ip"
                                                        : "");
            said << finder.ConflictOf(s.reply);
        }
        QCOMPARE(windowKinds, kinds);
        QCOMPARE(said, conflicts);
        // The companion lists replies alike once; every listed row flags as the window does.
        for (const nerit::ListedModule &m : nerit::MergeSightings(sightings)) {
            // find_if finds the first sighting equal to the listed reply, which is the one whose
            // kind is checked when identical replies were merged.
            const auto at = std::find_if(sightings.begin(), sightings.end(),
                                         [&](const auto &s) { return s.reply == m.reply; });
            QCOMPARE(m.conflicts.join(','), kinds[at - sightings.begin()]);
        }
    }

    // Add returns true only when a reply starts a clash: the first different MAC at an address, or
    // the first different address for a MAC. A repeat or a further MAC at an already clashing
    // address returns false.
    void addSaysWhenEarlierRowsMayClashNow()
    {
        nerit::ConflictFinder finder;
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01")));
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01")));
        QVERIFY(finder.Add(Reply("192.0.2.20", "02-00-00-00-00-02")));
        // The clash on that address is known already: nothing earlier changes.
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-03")));
        QVERIFY(finder.Add(Reply("192.0.2.21", "02-00-00-00-00-01")));
        // Clear forgets every reply: no conflict text is left and no MAC is known.
        finder.Clear();
        QVERIFY(finder.ConflictOf(Reply("192.0.2.20", "02-00-00-00-00-01")).isEmpty());
        QVERIFY(!finder.HasMac({2, 0, 0, 0, 0, 1}));
    }

    void otherModulesWithAnAddress()
    {
        nerit::ConflictFinder finder;
        finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01"));
        const nerit::MacBytes first{2, 0, 0, 0, 0, 1}, second{2, 0, 0, 0, 0, 2};
        // The only module at that address is the one asked for, so there is no other.
        QCOMPARE(finder.OtherWithIp({192, 0, 2, 20}, first), std::nullopt);
        // Asking for a different MAC names the module already there.
        QCOMPARE(finder.OtherWithIp({192, 0, 2, 20}, second), first);
        QCOMPARE(finder.OtherWithIp({192, 0, 2, 21}, second), std::nullopt);
        finder.Add(Reply("192.0.2.20", "02-00-00-00-00-02"));
        QCOMPARE(finder.OtherWithIp({192, 0, 2, 20}, first), second);
        QVERIFY(finder.HasMac(second));
    }

    // The grid marks clashing rows for the eye and for a screen reader, also rows listed
    // before the reply that made the clash; texts and row count stay the list's own.
    void gridMarksClashingRows()
    {
        // The view needs a shown, exposed window before row heights and the accessibility
        // interface can be checked.
        QWidget window;
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules, &window);
        nerit::StringGridView *view = grid.View();
        window.resize(600, 300);
        view->resize(513, 273);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::vector<nerit::DiscoveryReply> replies{Reply("192.0.2.20", "02-00-00-00-00-01"),
                                                         Reply("192.0.2.30", "02-00-00-00-00-03"),
                                                         Reply("192.0.2.20", "02-00-00-00-00-02")};
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        // Each reply gets a new grid row first and is then set at that row, so grid row i+1 holds
        // replies[i].
        for (std::size_t i = 0; i < replies.size(); ++i) {
            grid.SetRowCount(grid.RowCount() + 1);
            modules->setReply(int(i) + 1, replies[i]);
        }
        // Three replies bring the count to 5. Model row r is grid row r + 1, as expected[0]
        // belongs to the reply set at grid row 1.
        QCOMPARE(grid.RowCount(), 5);
        // Cells takes the column first: column 0 of grid row 3 holds the third reply's IP.
        QCOMPARE(grid.Cells(0, 3), QStringLiteral("192.0.2.20"));
        // Row 1 was listed before the clash: a change that covers it went out.
        QVERIFY(std::any_of(changed.begin(), changed.end(), [](const QList<QVariant> &args) {
            // The third reply clashes with the first, so one dataChanged range must run from model
            // row 0 to at least row 2 for the first row to be repainted.
            return args[0].toModelIndex().row() == 0 && args[1].toModelIndex().row() >= 2;
        }));
        auto *model = view->model();
        const QColor base = view->palette().color(QPalette::Base);
        const QStringList expected{"192.0.2.20 is also used by 02-00-00-00-00-02", "",
                                   "192.0.2.20 is also used by 02-00-00-00-00-01", ""};
        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(view);
        QVERIFY(table != nullptr && table->tableInterface() != nullptr);
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                const QModelIndex cell = model->index(row, column);
                const bool marked = !expected[row].isEmpty();
                const QVariant background = model->data(cell, Qt::BackgroundRole);
                // Only marked rows carry a background, and it must differ from the palette's base
                // colour so the mark is visible.
                QCOMPARE(background.isValid(), marked);
                if (marked)
                    QVERIFY(background.value<QBrush>().color() != base);
                QCOMPARE(model->data(cell, Qt::ToolTipRole).toString(), expected[row]);
                // The screen reader's description of every cell must match the tooltip of its row.
                QAccessibleInterface *a11y = table->tableInterface()->cellAt(row, column);
                QVERIFY(a11y != nullptr);
                QCOMPARE(a11y->text(QAccessible::Description), expected[row]);
            }
            QCOMPARE(view->rowHeight(row), 16);
        }
        // A Refresh empties the list: nothing listed is left to clash with.
        for (int row = 1; row < grid.RowCount(); ++row)
            for (int column = 0; column < 4; ++column)
                grid.SetCell(column, row, QString());
        grid.SetRowCount(2);
        grid.SetRowCount(3);
        // replies[2] alone would clash only with replies[0], which is no longer listed, so row 0
        // is unmarked.
        modules->setReply(1, replies[2]);
        QVERIFY(!model->data(model->index(0, 0), Qt::BackgroundRole).isValid());
        QCOMPARE(modules->rowConflict(1), QString());
    }

    // Thousands of replies, as a burst brings them: every row names the partners the first
    // two different ones of its addresses came with, as a plain map of the list finds them,
    // across the finder's growth.
    void aBurstOfRepliesClashesAsTheListSays()
    {
        std::vector<nerit::DiscoveryReply> replies;
        for (int i = 0; i < 5000; ++i) {
            nerit::DiscoveryReply reply;
            reply.IpAddress = {192, 0, 2, std::uint8_t(i % 61)};
            // Every seventh module answers a second time at another address.
            const int module = i % 7 == 0 ? i / 7 : i;
            // All module numbers are below 5000, so they fit the last two MAC bytes and byte 3
            // stays 0.
            reply.MacAddress = {2, 0, 0, 0, std::uint8_t(module >> 8), std::uint8_t(module)};
            replies.push_back(reply);
        }
        std::map<nerit::Ipv4Bytes, std::vector<nerit::MacBytes>> macsByIp;
        std::map<nerit::MacBytes, std::vector<nerit::Ipv4Bytes>> ipsByMac;
        nerit::ConflictFinder finder;
        for (const auto &reply : replies) {
            auto &macs = macsByIp[reply.IpAddress];
            auto &ips = ipsByMac[reply.MacAddress];
            const bool starts = (macs.size() == 1 && macs[0] != reply.MacAddress) ||
                                (ips.size() == 1 && ips[0] != reply.IpAddress);
            // Only the first two distinct partners are kept, because the conflict text names just
            // the first one that differs.
            if (macs.size() < 2 && (macs.empty() || macs[0] != reply.MacAddress))
                macs.push_back(reply.MacAddress);
            if (ips.size() < 2 && (ips.empty() || ips[0] != reply.IpAddress))
                ips.push_back(reply.IpAddress);
            QCOMPARE(finder.Add(reply), starts);
        }
        for (const auto &reply : replies) {
            const auto &macs = macsByIp[reply.IpAddress];
            const auto &ips = ipsByMac[reply.MacAddress];
            QString expected;
            // The text names whichever of the two stored partners is not this reply's own.
            if (macs.size() == 2)
                expected = nerit::FormatDotted(reply.IpAddress) + " is also used by " +
                           nerit::FormatMac(macs[0] != reply.MacAddress ? macs[0] : macs[1]);
            if (ips.size() == 2)
                expected += (expected.isEmpty() ? "" : "; ") + nerit::FormatMac(reply.MacAddress) +
                            " also answers at " +
                            nerit::FormatDotted(ips[0] != reply.IpAddress ? ips[0] : ips[1]);
            QCOMPARE(finder.ConflictOf(reply), expected);
            QVERIFY(finder.HasMac(reply.MacAddress));
        }
        // No generated MAC has byte 3 set, so this MAC was never added.
        QVERIFY(!finder.HasMac({2, 0, 0, 1, 0, 0}));
    }

    // After a Refresh of a list of one module, the module's new answer replaces the row:
    // its earlier answer, from before a Setup changed its address, is no longer listed and
    // clashes with nothing.
    void aReplacedReplyNoLongerClashes()
    {
        auto *modules = new nerit::ModuleListModel;
        // The grid has no parent window here. Only the model's conflict state is checked.
        nerit::StringGrid grid(modules);
        grid.SetRowCount(2);
        modules->setReply(1, Reply("192.0.2.20", "02-00-00-00-00-01"));
        // The same clearing and 2-then-3 resize as a refresh precede the replacement at row 1.
        for (int column = 0; column < 4; ++column)
            grid.SetCell(column, 1, QString());
        grid.SetRowCount(2);
        grid.SetRowCount(3);
        modules->setReply(1, Reply("192.0.2.21", "02-00-00-00-00-01"));
        QCOMPARE(modules->rowConflict(1), QString());
        QVERIFY(!modules->conflicts().OtherWithIp({192, 0, 2, 20}, {2, 0, 0, 0, 0, 2}));
        // A clash the new answer makes with a row still listed is found.
        modules->setReply(2, Reply("192.0.2.21", "02-00-00-00-00-02"));
        QCOMPARE(modules->rowConflict(1), QStringLiteral("192.0.2.21 is also used by 02-00-00-00-00-02"));
        // Replaced once more, it clashes with nothing: the row listed after it is told so.
        QSignalSpy changed(grid.View()->model(), &QAbstractItemModel::dataChanged);
        modules->setReply(1, Reply("192.0.2.22", "02-00-00-00-00-01"));
        QCOMPARE(modules->rowConflict(2), QString());
        QVERIFY(std::any_of(changed.begin(), changed.end(), [](const QList<QVariant> &args) {
            // The change must cover model row 1, which is grid row 2, so the row listed after the
            // replaced one is repainted unmarked.
            return args[0].toModelIndex().row() <= 1 && args[1].toModelIndex().row() >= 1;
        }));
    }
};

// Creates the application object and runs each private slot as a test, with each _data slot
// supplying the rows for its test.
QTEST_MAIN(ConflictsTest)
#include "tst_conflicts.moc"
