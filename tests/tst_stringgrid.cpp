#include "ModuleListModel.h"
#include "Protocol.h"
#include "StringGrid.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

namespace {

nerit::DiscoveryReply Module(std::uint8_t last)
{
    nerit::DiscoveryReply reply;
    reply.IpAddress = {192, 0, 2, last};
    reply.IpMask = {255, 255, 255, 0};
    reply.MacAddress = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, last};
    reply.DeviceId = static_cast<std::uint16_t>(0x0100 | last);
    return reply;
}

QStringList RowTexts(const nerit::StringGrid &grid, int row)
{
    QStringList texts;
    for (int column = 0; column < 4; ++column)
        texts << grid.Cells(column, row);
    return texts;
}

// Counts the paints of a grid's cell area.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

class StringGridTest : public QObject {
    Q_OBJECT
private slots:
    // A listed row keeps the reply; its texts are made when asked for, and written texts
    // still take any cell.
    void cellsOfAReplyRow_data()
    {
        QTest::addColumn<QString>("write"); // "column:text" written after the reply, or ""
        QTest::addColumn<QStringList>("expected");
        const QStringList listed{"192.0.2.7", "255.255.255.0", "0A-1B-2C-3D-4E-07", "263"};
        QTest::newRow("reply only") << QString() << listed;
        QTest::newRow("one cell emptied")
            << "0:" << QStringList{"", "255.255.255.0", "0A-1B-2C-3D-4E-07", "263"};
        QTest::newRow("one cell rewritten")
            << "3:other"
            << QStringList{"192.0.2.7", "255.255.255.0", "0A-1B-2C-3D-4E-07", "other"};
    }

    void cellsOfAReplyRow()
    {
        QFETCH(QString, write);
        QFETCH(QStringList, expected);
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules);
        grid.SetRowCount(3);
        modules->setReply(1, Module(7));
        if (!write.isEmpty())
            grid.SetCell(write.section(':', 0, 0).toInt(), 1, write.section(':', 1));
        QCOMPARE(RowTexts(grid, 1), expected);
        QCOMPARE(RowTexts(grid, 2), QStringList(4, QString()));
        // What the view, built after the cells were written, draws and what a screen reader
        // reads are the same texts.
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = grid.View()->model()->index(0, column);
            QCOMPARE(index.data(Qt::DisplayRole).toString(), expected[column]);
            QCOMPARE(index.data(Qt::AccessibleTextRole).toString(), expected[column]);
        }
    }

    void rowsRemovedAndAddedAgainAreEmpty()
    {
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules);
        grid.SetCell(0, 0, QStringLiteral("IP Address"));
        grid.SetRowCount(4);
        modules->setReply(1, Module(1));
        grid.SetRow(2, {"a", "b", "c", "d"});
        modules->setReply(3, Module(3));
        modules->setRowInterface(1, 3);
        modules->setRowInterface(2, 4);
        grid.SetRowCount(2);
        QCOMPARE(grid.Cells(0, 1), QStringLiteral("192.0.2.1"));
        QCOMPARE(modules->rowInterface(1), 3u);
        grid.SetRowCount(4);
        QCOMPARE(RowTexts(grid, 2), QStringList(4, QString()));
        QCOMPARE(RowTexts(grid, 3), QStringList(4, QString()));
        QCOMPARE(modules->rowReply(3), std::nullopt);
        QCOMPARE(modules->rowInterface(2), 0u);
        QCOMPARE(modules->rowInterface(99), 0u);
        QCOMPARE(grid.Cells(0, 0), QStringLiteral("IP Address"));
    }

    // Each row keeps the interface its datagram arrived on, however many interfaces there
    // are and in whatever order their replies come.
    void interfacesOfRows_data()
    {
        QTest::addColumn<QList<unsigned>>("interfaces");
        QTest::newRow("one interface") << QList<unsigned>{3, 3, 3};
        QTest::newRow("two in turns") << QList<unsigned>{3, 4, 3, 4};
        QTest::newRow("unknown among them") << QList<unsigned>{0, 5, 0, 5};
        QTest::newRow("indexes of any size") << QList<unsigned>{0xffffffffu, 70000, 1};
        QList<unsigned> distinct;
        for (unsigned index = 1; index <= 70000; ++index)
            distinct << index * 3;
        QTest::newRow("more interfaces than a row's two bytes count") << distinct;
    }

    void interfacesOfRows()
    {
        QFETCH(QList<unsigned>, interfaces);
        nerit::ModuleListModel modules;
        const int rows = static_cast<int>(interfaces.size());
        modules.setGridRowCount(rows + 1);
        for (int row = 1; row <= rows; ++row)
            modules.setRowInterface(row, interfaces[row - 1]);
        for (int row = 1; row <= rows; ++row)
            QCOMPARE(modules.rowInterface(row), interfaces[row - 1]);
        // Rows given up and taken again know no interface.
        modules.setGridRowCount(1);
        modules.setGridRowCount(rows + 1);
        for (int row = 1; row <= rows; ++row)
            QCOMPARE(modules.rowInterface(row), 0u);
    }

    // Rows that arrive below the visible ones move only the scroll range; a row that lands
    // in sight is drawn.
    void rowsBelowSightDrawNothing()
    {
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules);
        nerit::StringGridView *view = grid.View();
        view->resize(513, 273);
        grid.SetRowCount(2);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        PaintCounter counter;
        view->viewport()->installEventFilter(&counter);

        auto append = [&grid, modules](std::uint8_t last) {
            grid.SetRowCount(grid.RowCount() + 1);
            modules->setReply(grid.RowCount() - 2, Module(last));
        };
        append(1);
        QTRY_VERIFY(counter.paints > 0);

        for (std::uint8_t i = 2; i < 40; ++i)
            append(i);
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > 0);
        // The first range shows the bar, which narrows the cells and draws them all again:
        // Qt shows it from a queued call, and the paint comes in a later turn still. Only
        // once the bar is in place are the rows in sight drawn for good.
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        QCoreApplication::processEvents();
        counter.paints = 0;
        const int range = view->verticalScrollBar()->maximum();
        for (std::uint8_t i = 40; i < 60; ++i) {
            append(i);
            QCoreApplication::processEvents();
        }
        // The scroll range follows within a frame; the cells drawn stay as they were.
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > range);
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        QCOMPARE(grid.Cells(0, 58), QStringLiteral("192.0.2.58"));

        // Once the thumb is as short as it gets, a longer list looks the same: the scroll
        // range follows, the bar is not drawn again.
        QScrollBar *bar = view->verticalScrollBar();
        for (int i = 0; i < 2000; ++i)
            append(static_cast<std::uint8_t>(i));
        QTRY_VERIFY(bar->maximum() > grid.RowCount() - 1 - 20);
        QCoreApplication::processEvents();
        const int inSight = grid.RowCount() - 1 - bar->maximum();
        PaintCounter barPaints;
        bar->installEventFilter(&barPaints);
        for (int i = 0; i < 100; ++i)
            append(static_cast<std::uint8_t>(i));
        QTRY_COMPARE(bar->maximum(), grid.RowCount() - 1 - inSight);
        QCoreApplication::processEvents();
        QCOMPARE(barPaints.paints, 0);
        // Scrolled to the end, the rows that come next move the thumb: it is drawn.
        bar->setValue(bar->maximum());
        QTRY_VERIFY(barPaints.paints > 0);
        barPaints.paints = 0;
        append(1);
        QTRY_VERIFY(barPaints.paints > 0);
    }

    // A clash marks the rows listed before that share it. Those far down the list, out of
    // sight, are marked without drawing anything; those in sight are drawn again.
    void clashesOutOfSightDrawNothing()
    {
        auto *modules = new nerit::ModuleListModel;
        nerit::StringGrid grid(modules);
        nerit::StringGridView *view = grid.View();
        view->resize(513, 273);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        auto append = [&grid, modules](const nerit::DiscoveryReply &reply) {
            grid.SetRowCount(grid.RowCount() + 1);
            modules->setReply(grid.RowCount() - 2, reply);
        };
        for (std::uint8_t i = 1; i <= 60; ++i)
            append(Module(i));
        QTRY_VERIFY(view->verticalScrollBar()->isVisible());
        QTest::qWait(50);
        PaintCounter counter;
        view->viewport()->installEventFilter(&counter);

        nerit::DiscoveryReply sameAddressAsRow50 = Module(50);
        sameAddressAsRow50.MacAddress[5] = 0xEE;
        append(sameAddressAsRow50);
        QTest::qWait(50);
        QCOMPARE(counter.paints, 0);
        QCOMPARE(modules->rowConflict(50), QStringLiteral("192.0.2.50 is also used by 0A-1B-2C-3D-4E-EE"));
        QVERIFY(view->model()->index(49, 0).data(Qt::BackgroundRole).isValid());

        nerit::DiscoveryReply sameAddressAsRow2 = Module(2);
        sameAddressAsRow2.MacAddress[5] = 0xEF;
        append(sameAddressAsRow2);
        QTRY_VERIFY(counter.paints > 0);
        QVERIFY(view->model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    }
};

QTEST_MAIN(StringGridTest)
#include "tst_stringgrid.moc"
