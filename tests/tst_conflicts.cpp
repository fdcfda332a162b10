#include "Conflicts.h"
#include "StringGrid.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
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
            QCOMPARE(finder.InConflict(reply), !found.back().isEmpty());
        }
        QCOMPARE(found, conflicts);
    }

    void addSaysWhenEarlierRowsMayClashNow()
    {
        nerit::ConflictFinder finder;
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01")));
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01")));
        QVERIFY(finder.Add(Reply("192.0.2.20", "02-00-00-00-00-02")));
        // The clash on that address is known already: nothing earlier changes.
        QVERIFY(!finder.Add(Reply("192.0.2.20", "02-00-00-00-00-03")));
        QVERIFY(finder.Add(Reply("192.0.2.21", "02-00-00-00-00-01")));
        finder.Clear();
        QVERIFY(finder.ConflictOf(Reply("192.0.2.20", "02-00-00-00-00-01")).isEmpty());
        QVERIFY(!finder.HasMac({2, 0, 0, 0, 0, 1}));
    }

    void otherModulesWithAnAddress()
    {
        nerit::ConflictFinder finder;
        finder.Add(Reply("192.0.2.20", "02-00-00-00-00-01"));
        const nerit::MacBytes first{2, 0, 0, 0, 0, 1}, second{2, 0, 0, 0, 0, 2};
        QCOMPARE(finder.OtherWithIp({192, 0, 2, 20}, first), std::nullopt);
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
        QWidget window;
        nerit::StringGrid grid(&window);
        nerit::StringGridView *view = grid.View();
        window.resize(600, 300);
        view->resize(513, 273);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const std::vector<nerit::DiscoveryReply> replies{Reply("192.0.2.20", "02-00-00-00-00-01"),
                                                         Reply("192.0.2.30", "02-00-00-00-00-03"),
                                                         Reply("192.0.2.20", "02-00-00-00-00-02")};
        QSignalSpy changed(view->model(), &QAbstractItemModel::dataChanged);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            grid.SetRowCount(grid.RowCount() + 1);
            grid.SetReply(int(i) + 1, replies[i]);
        }
        QCOMPARE(grid.RowCount(), 5);
        QCOMPARE(grid.Cells(0, 3), QStringLiteral("192.0.2.20"));
        // Row 1 was listed before the clash: a change that covers it went out.
        QVERIFY(std::any_of(changed.begin(), changed.end(), [](const QList<QVariant> &args) {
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
                QCOMPARE(background.isValid(), marked);
                if (marked)
                    QVERIFY(background.value<QBrush>().color() != base);
                QCOMPARE(model->data(cell, Qt::ToolTipRole).toString(), expected[row]);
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
        grid.SetReply(1, replies[2]);
        QVERIFY(!model->data(model->index(0, 0), Qt::BackgroundRole).isValid());
        QCOMPARE(grid.RowConflict(1), QString());
    }
};

QTEST_MAIN(ConflictsTest)
#include "tst_conflicts.moc"
