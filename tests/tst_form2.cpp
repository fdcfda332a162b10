#include "AddressEdit.h"
#include "DeviceListTools.h"
#include "ErrorBoxWatch.h"
#include "NetHarness.h"
#include "StringGrid.h"
#include "Texts.h"
#include "Unit1.h"
#include "Unit2.h"
#include "VclTimer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The module listed from the reply initTestCase injects from seg1; the dialog opens with these
// values.
const QString ListedIp = QStringLiteral("192.168.1.5");
const QString ListedMask = QStringLiteral("255.255.255.0");
const QString ListedMac = QStringLiteral("00-11-22-33-44-55");

// Builds the expected 22-byte Setup datagram: 3 fixed bytes, one op byte, then IP (4), mask (4)
// and MAC (6), then 4 zero bytes, 3 + 1 + 4 + 4 + 6 + 4 = 22. The rows below use op 3a for an IP
// change, 3b for the mask and 3c for the MAC, and every command carries the current values of all
// three.
QByteArray Command(const char *op, const char *ip, const char *mask, const char *mac)
{
    return QByteArray::fromHex(QByteArray("432130") + op + ip + mask + mac + "00000000");
}
const char *const OldIp = "c0a80105", *const OldMask = "ffffff00", *const OldMac = "001122334455";

// Runs `action`; if the Config action shows the dialog, `whileOpen` runs while it is up
// (the dialog is closed afterwards if it still is). Returns whether the dialog was shown.
bool OpensDialog(const std::function<void()> &action, const std::function<void()> &whileOpen)
{
    // A timer of this scope: it cannot outlive the action if no dialog opens.
    bool shown = false;
    QTimer whenOpen;
    whenOpen.setSingleShot(true);
    // When the action opens Form2 modally, this fires inside its loop; when nothing opens, it
    // fires at the processEvents below and finds Form2 hidden.
    QObject::connect(&whenOpen, &QTimer::timeout, [&] {
        shown = Form2->isVisible();
        if (!shown)
            return;
        if (whileOpen)
            whileOpen();
        // Closing with Cancel ends the modal loop, so action() can return.
        if (Form2->isVisible())
            Form2->BitBtn2->click();
    });
    whenOpen.start(0);
    action();
    // Lets the timer fire when no modal loop did, so shown is settled before it is returned.
    QCoreApplication::processEvents();
    return shown;
}

// Selects a cell with the mouse.
bool ClickCell(int column, int row, const std::function<void()> &whileOpen = {})
{
    // The view's model has no header row, so grid row r is model row r − 1.
    auto *grid = Form1->StringGrid1->View();
    const QRect cell = grid->visualRect(grid->model()->index(row - 1, column));
    // A row beyond the model gives an empty rect, and nothing is clicked.
    if (!cell.isValid())
        return false;
    return OpensDialog(
        [&] { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center()); },
        whileOpen);
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<QByteArray> CommandsIn(const harness::Simulator &sim)
{
    std::vector<QByteArray> commands;
    // Only datagrams of the 22-byte Setup size count, in the order the logger got them.
    for (const auto &datagram : sim.Log())
        if (datagram.bytes.size() == 22)
            commands.push_back(datagram.bytes);
    return commands;
}

// Answers each question a Setup asks, with the button of that caption or, for "Escape", the
// Escape key, and keeps what was asked.
class QuestionWatch {
public:
    // The box is modal and blocks whoever opened it, so it is polled every 5 ms from the event
    // loop its own exec runs.
    explicit QuestionWatch(QString answer) : answer_(std::move(answer))
    {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // Only the Setup question is answered; error boxes are left to ErrorBoxWatch.
                if (box == nullptr || !box->isVisible() ||
                    box->objectName() != QLatin1String("SetupQuestion"))
                    continue;
                // Appended on each poll that finds the box visible, so every question asked and
                // answered adds one entry.
                asked << box->text();
                // buttons and defaultButton hold those of the last question seen.
                buttons.clear();
                for (QAbstractButton *button : box->buttons())
                    buttons << button->text();
                defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
                if (answer_ == QLatin1String("Escape")) {
                    // Escape takes the box's escape action; the tests expect that to be Cancel.
                    QTest::keyClick(box, Qt::Key_Escape);
                    continue;
                }
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == answer_)
                        button->click();
            }
        });
        poll_.start();
    }
    // Changes the answer for questions asked from now on.
    void AnswerWith(const QString &answer) { answer_ = answer; }

    QStringList asked;
    QStringList buttons;
    QString defaultButton;

private:
    QString answer_;
    QTimer poll_;
};

} // namespace

// Stands in for a desktop's URL handler behind Qt's desktop services.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QStringList urls;
public slots:
    // QDesktopServices::setUrlHandler calls this by name with the QUrl, so it has to be a slot.
    void open(const QUrl &url) { urls << url.toString(); }
};

// seg1 holds a module that only logs what it receives (so the Setups here change nothing);
// the list rows come from replies sent to the program from there.
class ConfigDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        QVERIFY(harness::Run({"segment", "seg2", "198.51.100.1/24", "198.51.100.20/24"}));
        // Given no arguments, it only logs; its log is what CommandsIn reads.
        logger = std::make_unique<harness::Simulator>("seg1", QStringList{});
        module = std::make_unique<harness::Simulator>(
            "seg2", QStringList{"--module", "198.51.100.20/255.255.255.0/02-00-00-00-00-20/20"});
        QVERIFY(logger->started());
        QVERIFY(module->started());
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        // 1 is seg2's module answering.
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 5000);
        // A reply sent to the program's port 4000 lists ListedIp as if a module on seg1 had
        // answered.
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                       ListedIp + "/" + ListedMask + "/" + ListedMac + "/7"}));
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 2, 5000);
        // Which of the two rows holds it depends on the list, so it is looked up.
        listedRow = Form1->StringGrid1->Cells(0, 1) == ListedIp ? 1 : 2;
        form1->show();
    }

    void enabledEditFollowsTheClickedColumn_data()
    {
        // Columns 0 to 3 are IP address, subnet mask, MAC address and Device ID.
        QTest::addColumn<int>("column");
        QTest::addColumn<QList<bool>>("enabled");
        // Runs in order: the Device ID column keeps what the showing before it left.
        QTest::newRow("device id at the first showing") << 3 << QList<bool>{true, true, true};
        QTest::newRow("ip address") << 0 << QList<bool>{true, false, false};
        QTest::newRow("subnet mask") << 1 << QList<bool>{false, true, false};
        QTest::newRow("device id keeps the mask's") << 3 << QList<bool>{false, true, false};
        QTest::newRow("mac address") << 2 << QList<bool>{false, false, true};
    }
    void enabledEditFollowsTheClickedColumn()
    {
        QFETCH(int, column);
        QList<bool> enabled;
        QString ip, mask, mac;
        QVERIFY(ClickCell(column, listedRow, [&] {
            enabled = {Form2->MaskEditIP->isEnabled(), Form2->MaskEditMASK->isEnabled(),
                       Form2->EditMAC->isEnabled()};
            ip = Form2->MaskEditIP->displayText();
            mask = Form2->MaskEditMASK->displayText();
            mac = Form2->EditMAC->text();
            Form2->BitBtn2->click();
        }));
        QTEST(enabled, "enabled");
        // The edit shows each group padded to three characters, hence the spaces.
        QCOMPARE(ip, QStringLiteral("192.168.1  .5  "));
        QCOMPARE(mask, QStringLiteral("255.255.255.0  "));
        QCOMPARE(mac, ListedMac);
        // Edit1 holds the column the dialog was opened from.
        QCOMPARE(Form2->Edit1->text(), QString::number(column));
        // Closing with Cancel arms no rescan.
        QVERIFY(!Form1->Timer1->isActive());
    }

    void keysThatAreNotNavigationMoveNothing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        // The listed addresses begin with 1: a type-ahead search would jump there. It
        // runs first, before any key typed in this test program could have begun a search.
        QTest::newRow("digit") << int(Qt::Key_1) << int(Qt::NoModifier);
        QTest::newRow("tab") << int(Qt::Key_Tab) << int(Qt::NoModifier);
        QTest::newRow("shift+tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier);
    }
    void keysThatAreNotNavigationMoveNothing()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        auto *grid = Form1->StringGrid1->View();
        // The row after the last module is the empty one; a key that moved the cell from there
        // would open the dialog for a module.
        grid->SetCurrent(0, DeviceCount + 1);
        grid->setFocus();
        QVERIFY(!OpensDialog(
            [&] { QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); }, {}));
        QCOMPARE(grid->Row(), DeviceCount + 1);
        QCOMPARE(grid->Col(), 0);
    }

    void rowWithoutAddressOpensNothing()
    {
        // The empty row opens nothing, yet Edit1 takes the clicked column 1 where the last opening
        // left 2.
        QVERIFY(!ClickCell(1, DeviceCount + 1));
        QVERIFY(!Form2->isVisible());
        QCOMPARE(Form2->Edit1->text(), QStringLiteral("1"));
    }

    void cursorKeysOpenTheDialog()
    {
        Form1->StringGrid1->SetCurrent(0, DeviceCount + 1);
        Form1->StringGrid1->View()->setFocus();
        QString ip;
        // PageAddress turns the twelve-character edit text into the dotted address the list shows.
        QVERIFY(OpensDialog([] { QTest::keyClick(Form1->StringGrid1->View(), Qt::Key_Up); },
                            [&] { ip = nerit::PageAddress(Form2->MaskEditIP->AddressText()); }));
        // The dialog shows the module of the row the cursor moved onto.
        QCOMPARE(Form1->StringGrid1->Row(), DeviceCount);
        QCOMPARE(ip, Form1->StringGrid1->Cells(0, DeviceCount));
        // A key that does not move the current cell opens nothing.
        QVERIFY(!OpensDialog([] { QTest::keyClick(Form1->StringGrid1->View(), Qt::Key_A); }, {}));
    }

    void tabFollowsTheTabOrder()
    {
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        auto *grid = Form1->StringGrid1->View();
        grid->SetCurrent(0, listedRow);
        grid->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        // The Config button is never visible, so the focus passes it by.
        const QList<QWidget *> forward{Form1->BitBtn1, Form1->BitBtn3, Form1->CallRS232, grid};
        // Each Tab must only move the focus, never open the dialog.
        for (QWidget *next : forward) {
            QVERIFY(!OpensDialog([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); },
                                 {}));
            QCOMPARE(QApplication::focusWidget(), next);
        }
        // Shift+Tab from the grid goes back to the widget before it in the order.
        QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), Form1->CallRS232);
        QCOMPARE(grid->Row(), listedRow);
    }

    void shiftF10OpensTheListMenuAtTheCurrentCell()
    {
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        auto *grid = Form1->StringGrid1->View();
        QMenu *menu = Form1->ListTools->menu();
        // Columns 1 and 3, so the menu is shown to follow the current column as well as the row.
        for (const int column : {1, 3}) {
            grid->SetCurrent(column, listedRow);
            grid->setFocus();
            QTRY_COMPARE(QApplication::focusWidget(), grid);
            const QRect cell = grid->visualRect(grid->currentIndex());
            const QRect onScreen(grid->viewport()->mapToGlobal(cell.topLeft()), cell.size());
            // Through the window, as the keyboard's own key press comes.
            QVERIFY(!OpensDialog(
                [&] { QTest::keyClick(Form1->windowHandle(), Qt::Key_F10, Qt::ShiftModifier); },
                {}));
            QTRY_VERIFY(menu->isVisible());
            // The menu's top-left corner must fall inside the current cell on screen.
            QVERIFY2(
                onScreen.contains(menu->pos()),
                qPrintable(
                    QStringLiteral("menu at %1,%2").arg(menu->pos().x()).arg(menu->pos().y())));
            // Copy is offered: the current row lists a module.
            QVERIFY(menu->actions().first()->isEnabled());
            menu->close();
            QTRY_VERIFY(!menu->isVisible());
            QCOMPARE(grid->Row(), listedRow);
            QCOMPARE(grid->Col(), column);
        }
        // F10 alone is not the menu's key.
        QTest::keyClick(Form1->windowHandle(), Qt::Key_F10);
        QCoreApplication::processEvents();
        QVERIFY(!menu->isVisible());
    }

    void releaseAnywhereAfterAPressOnAModule_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("release");
        QTest::addColumn<bool>("opens");
        QTest::newRow("on the module, below the last row") << "module"
                                                           << "below" << true;
        QTest::newRow("on the module, on another row") << "module"
                                                       << "empty row" << true;
        QTest::newRow("on the module, above the list") << "module"
                                                       << "above" << true;
        QTest::newRow("below the last row, on the module") << "below"
                                                           << "module" << false;
    }
    void releaseAnywhereAfterAPressOnAModule()
    {
        QFETCH(QString, press);
        QFETCH(QString, release);
        auto *grid = Form1->StringGrid1->View();
        // module is the listed row's IP cell; emptyRow is model row DeviceCount, the empty grid
        // row after the last module.
        const QRect module = grid->visualRect(grid->model()->index(listedRow - 1, 0));
        const QRect emptyRow = grid->visualRect(grid->model()->index(DeviceCount, 0));
        const QMap<QString, QPoint> at{{"module", module.center()},
                                       {"empty row", emptyRow.center()},
                                       {"below", emptyRow.center() + QPoint(0, 40)},
                                       {"above", QPoint(module.center().x(), -8)}};
        // The "below" point must lie past every row for the rows to mean what they say.
        QVERIFY(grid->indexAt(at["below"]).row() == -1);
        // The current cell is the empty row, so an opening that shows ListedIp proves the press
        // chose the module.
        grid->SetCurrent(3, DeviceCount + 1);
        QString ip;
        const bool opened = OpensDialog(
            [&] {
                QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at[press]);
                QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at[release]);
            },
            [&] { ip = nerit::PageAddress(Form2->MaskEditIP->AddressText()); });
        QFETCH(bool, opens);
        QCOMPARE(opened, opens);
        if (opens)
            QCOMPARE(ip, ListedIp);
    }

    void restoredDialogStillSendsTheEdit()
    {
        // A hide and a show without the Config action, as when the dialog is minimized
        // and restored: the texts remembered at opening stay, so the edit is sent.
        const std::size_t before = CommandsIn(*logger).size();
        QVERIFY(ClickCell(0, listedRow, [&] {
            Form2->MaskEditIP->SetAddressText("1921681  20 ");
            Form2->hide();
            Form2->show();
            QVERIFY(QTest::qWaitForWindowExposed(Form2));
            Form2->BitBtn1->click();
        }));
        // The Setup arms Timer1; stopping it keeps a rescan from running on its own before the
        // next test.
        Form1->Timer1->SetEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(CommandsIn(*logger).size(), before + 1, 5000);
        // Only the IP changed, so a single 3a command with the old mask and MAC goes out.
        QCOMPARE(CommandsIn(*logger).back(), Command("3a", "c0a80114", OldMask, OldMac));
    }

    void openingLeavesNoUndoHistory()
    {
        QString before, afterUndo;
        QVERIFY(ClickCell(0, listedRow, [&] {
            before = Form2->MaskEditIP->AddressText();
            Form2->MaskEditIP->setFocus();
            // Ctrl+Z right after opening must leave the text loaded at opening.
            QTest::keyClick(Form2->MaskEditIP, Qt::Key_Z, Qt::ControlModifier);
            afterUndo = Form2->MaskEditIP->AddressText();
        }));
        QCOMPARE(before, QStringLiteral("1921681  5  "));
        QCOMPARE(afterUndo, before);
    }

    void macEditTakesAnyLength()
    {
        // No length limit: all 40000 characters come back.
        const QString longText(40000, QLatin1Char('A'));
        int kept = 0;
        QVERIFY(ClickCell(2, listedRow, [&] {
            Form2->EditMAC->setText(longText);
            kept = int(Form2->EditMAC->text().size());
        }));
        QCOMPARE(kept, longText.size());
    }

    void centredEachTimeItIsShown()
    {
        QRect centred(QPoint(), Form2->size());
        // Where it is expected: Form2's size centred on its screen's available area.
        centred.moveCenter(Form2->screen()->availableGeometry().center());
        for (int showing = 0; showing < 2; ++showing) {
            QPoint at;
            QVERIFY(ClickCell(0, listedRow, [&] {
                at = Form2->pos();
                Form2->move(centred.topLeft() + QPoint(150, 100)); // the user drags it away
            }));
            QCOMPARE(at, centred.topLeft());
        }
    }

    void setupSendsWhatChanged_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QList<QByteArray>>("sent");
        // The twelve-character form the dialog opens with, groups of three padded with spaces;
        // "2552552550  " is 255.255.255.0.
        const QString ip = "1921681  5  ", mask = "2552552550  ";
        QTest::newRow("nothing changed") << ip << mask << ListedMac << QList<QByteArray>{};
        QTest::newRow("ip") << "1921681  20 " << mask << ListedMac
                            << QList<QByteArray>{Command("3a", "c0a80114", OldMask, OldMac)};
        // " 1 " reads as 1, so the address is unchanged, but its text differs from what the dialog
        // opened with and it is sent.
        QTest::newRow("digit moved within its group")
            << "192168 1 5  " << mask << ListedMac
            << QList<QByteArray>{Command("3a", OldIp, OldMask, OldMac)};
        QTest::newRow("mask") << ip << "2552550  0  " << ListedMac
                              << QList<QByteArray>{Command("3b", OldIp, "ffff0000", OldMac)};
        QTest::newRow("mac retyped in lower case")
            << ip << mask << "0a-1b-2c-3d-4e-5f"
            << QList<QByteArray>{Command("3c", OldIp, OldMask, "0a1b2c3d4e5f")};
        // Colons give the same MAC, but the text differs, so a 3c goes out with the unchanged
        // value.
        QTest::newRow("mac with colons")
            << ip << mask << "00:11:22:33:44:55"
            << QList<QByteArray>{Command("3c", OldIp, OldMask, OldMac)};
        // The MAC goes first, and the IP command after it already carries the new MAC.
        QTest::newRow("mac and ip")
            << "1921681  20 " << mask << "0A-1B-2C-3D-4E-5F"
            << QList<QByteArray>{Command("3c", OldIp, OldMask, "0a1b2c3d4e5f"),
                                 Command("3a", "c0a80114", OldMask, "0a1b2c3d4e5f")};
        QTest::newRow("mac and mask")
            << ip << "2552550  0  "
            << "0A-1B-2C-3D-4E-5F"
            << QList<QByteArray>{Command("3c", OldIp, OldMask, "0a1b2c3d4e5f"),
                                 Command("3b", OldIp, "ffff0000", "0a1b2c3d4e5f")};
        QTest::newRow("ip and mask")
            << "1921681  20 "
            << "2552550  0  " << ListedMac
            << QList<QByteArray>{Command("3a", "c0a80114", OldMask, OldMac),
                                 Command("3b", "c0a80114", "ffff0000", OldMac)};
        // Each later command carries the values the earlier ones set.
        QTest::newRow("all three, in the order mac, ip, mask")
            << "1921681  20 "
            << "2552550  0  "
            << "0A-1B-2C-3D-4E-5F"
            << QList<QByteArray>{Command("3c", OldIp, OldMask, "0a1b2c3d4e5f"),
                                 Command("3a", "c0a80114", OldMask, "0a1b2c3d4e5f"),
                                 Command("3b", "c0a80114", "ffff0000", "0a1b2c3d4e5f")};
    }
    void setupSendsWhatChanged()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, mac);
        QFETCH(QList<QByteArray>, sent);
        const std::size_t before = CommandsIn(*logger).size();
        const int requestsBefore = static_cast<int>(logger->Log().size());
        // None of these rows may ask; Escape would cancel any question that came.
        QuestionWatch question(QStringLiteral("Escape"));
        QVERIFY(ClickCell(3, listedRow, [&] {
            Form2->MaskEditIP->SetAddressText(ip);
            Form2->MaskEditMASK->SetAddressText(mask);
            Form2->EditMAC->setText(mac);
            Form2->BitBtn1->click();
        }));
        QCOMPARE(question.asked, QStringList());
        QVERIFY(!Form2->isVisible());
        QVERIFY(Form1->Timer1->isActive());
        Form1->Timer1->SetEnabled(false);
        // A request sent now arrives after anything the Setup sent.
        Form1->BitBtn1Click();
        // The commands plus at least the request sent above must be in the log before it is read.
        QTRY_VERIFY_WITH_TIMEOUT(
            static_cast<int>(logger->Log().size()) > requestsBefore + sent.size(), 5000);
        const auto commands = CommandsIn(*logger);
        QCOMPARE(QList<QByteArray>(commands.begin() + before, commands.end()), sent);
        // Commands go out from a port other than the program's listening port 4000.
        for (const auto &datagram : logger->Log())
            if (datagram.bytes.size() == 22)
                QVERIFY(datagram.senderPort != 4000);
        // Put the module back in the list for the next row.
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                       ListedIp + "/" + ListedMask + "/" + ListedMac + "/7"}));
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 2, 5000);
        // The reply may land on either row.
        listedRow = Form1->StringGrid1->Cells(0, 1) == ListedIp ? 1 : 2;
    }

    void unreadableTextStopsTheSetup_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QList<QByteArray>>("sentBeforeTheError");
        const QString ip = "1921681  5  ";
        // The 3c command goes out before the blank IP group fails to read.
        QTest::newRow("blank ip group after a mac change")
            << "192168   5  "
            << "0A-1B-2C-3D-4E-5F"
            << "'' is not a valid integer value."
            << QList<QByteArray>{Command("3c", OldIp, OldMask, "0a1b2c3d4e5f")};
        QTest::newRow("missing mac pair")
            << ip << "00-11-22-33-44-"
            << "'0x' is not a valid integer value." << QList<QByteArray>{};
        // The range check runs before anything is sent, so not even the MAC goes out.
        QTest::newRow("ip group above 255 refused before anything goes out")
            << "192168  1300"
            << "0A-1B-2C-3D-4E-5F"
            << "'300' in the IP Address is above 255; each group holds 0 to 255."
            << QList<QByteArray>{};
    }
    void unreadableTextStopsTheSetup()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mac);
        QFETCH(QList<QByteArray>, sentBeforeTheError);
        const std::size_t before = CommandsIn(*logger).size();
        ErrorBoxWatch boxes;
        QStringList shownAfterFirst;
        bool stayedOpen = false;
        QVERIFY(ClickCell(3, listedRow, [&] {
            Form2->MaskEditIP->SetAddressText(ip);
            Form2->EditMAC->setText(mac);
            Form2->BitBtn1->click();
            stayedOpen = Form2->isVisible();
            shownAfterFirst = boxes.texts();
            // Put the address right: the next Setup sends every changed text again.
            Form2->MaskEditIP->SetAddressText("1921681  20 ");
            // The MAC text back as opened sends no MAC command, so only one 3a follows.
            Form2->EditMAC->setText(ListedMac);
            Form2->BitBtn1->click();
        }));
        QFETCH(QString, message);
        // The first Setup shows exactly its one error.
        QCOMPARE(shownAfterFirst, QStringList{message});
        QVERIFY(stayedOpen);
        Form1->Timer1->SetEnabled(false);
        auto expected = sentBeforeTheError;
        expected << Command("3a", "c0a80114", OldMask, OldMac);
        QTRY_COMPARE_WITH_TIMEOUT(CommandsIn(*logger).size(), before + expected.size(), 5000);
        const auto commands = CommandsIn(*logger);
        QCOMPARE(QList<QByteArray>(commands.begin() + before, commands.end()), expected);
    }

    void unsafeValuesAskFirst_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QStringList>("others"); // replies listed first, as ip/mask/mac/id
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QStringList>("asked"); // parts of the question, one for each problem
        QTest::addColumn<QList<QByteArray>>("sent");
        QTest::addColumn<QString>("error");
        const QString ip = "1921681  5  ", mask = "2552552550  ";
        // Every row built with add opens from the ListedIp module with no other replies listed
        // first.
        auto add = [&](const char *name, const QString &newIp, const QString &newMask,
                       const QString &mac, const QStringList &asked, QList<QByteArray> sent,
                       const QString &error = {}) {
            QTest::newRow(name) << ListedIp << QStringList() << newIp << newMask << mac << asked
                                << sent << error;
        };
        add("mask not contiguous", ip, "2550  2550  ", ListedMac,
            {"Subnet Mask 255.0.255.0: its ones are not contiguous"},
            {Command("3b", OldIp, "ff00ff00", OldMac)});
        add("mask of no ones", ip, "0  0  0  0  ", ListedMac,
            {"Subnet Mask 0.0.0.0: a mask of no ones puts every address on the segment"},
            {Command("3b", OldIp, "00000000", OldMac)});
        add("mask of all ones", ip, "255255255255", ListedMac,
            {"Subnet Mask 255.255.255.255: a mask of all ones leaves no other address"},
            {Command("3b", OldIp, "ffffffff", OldMac)});
        add("mac broadcast", ip, mask, "FF-FF-FF-FF-FF-FF",
            {"MAC Address FF-FF-FF-FF-FF-FF: it is the broadcast address"},
            {Command("3c", OldIp, OldMask, "ffffffffffff")});
        add("mac multicast, typed in lower case", ip, mask, "01-00-5e-00-00-01",
            {"MAC Address 01-00-5E-00-00-01: it is a multicast address"},
            {Command("3c", OldIp, OldMask, "01005e000001")});
        add("mac all zeros", ip, mask, "00-00-00-00-00-00",
            {"MAC Address 00-00-00-00-00-00: it is all zeros"},
            {Command("3c", OldIp, OldMask, "000000000000")});
        add("ip unspecified", "0  0  0  0  ", mask, ListedMac,
            {"IP Address 0.0.0.0: it is the unspecified address"},
            {Command("3a", "00000000", OldMask, OldMac)});
        add("ip loopback", "1270  0  1  ", mask, ListedMac,
            {"IP Address 127.0.0.1: it is a loopback address"},
            {Command("3a", "7f000001", OldMask, OldMac)});
        add("ip multicast", "2240  0  1  ", mask, ListedMac,
            {"IP Address 224.0.0.1: it is a multicast address"},
            {Command("3a", "e0000001", OldMask, OldMac)});
        add("ip reserved", "2400  0  1  ", mask, ListedMac,
            {"IP Address 240.0.0.1: it is a reserved address"},
            {Command("3a", "f0000001", OldMask, OldMac)});
        add("ip limited broadcast", "255255255255", mask, ListedMac,
            {"IP Address 255.255.255.255: it is the limited broadcast address"},
            {Command("3a", "ffffffff", OldMask, OldMac)});
        add("ip broadcast of its subnet", "1921681  255", mask, ListedMac,
            {"IP Address 192.168.1.255: it is the broadcast address of its subnet "
             "192.168.1.0/24"},
            {Command("3a", "c0a801ff", OldMask, OldMac)});
        add("ip network address under the mask it ends with", "10 0  0  16 ", "255255255240",
            ListedMac,
            {"IP Address 10.0.0.16: it is the network address of its subnet 10.0.0.16/28"},
            {Command("3a", "0a000010", OldMask, OldMac),
             Command("3b", "0a000010", "fffffff0", OldMac)});
        add("ip another listed module answers with", "19851 10020 ", mask, ListedMac,
            {"IP Address 198.51.100.20: module 02-00-00-00-00-20 answers with it already"},
            {Command("3a", "c6336414", OldMask, OldMac)});
        add("mac another listed module answers with", ip, mask, "02-00-00-00-00-20",
            {"MAC Address 02-00-00-00-00-20: module 02-00-00-00-00-20 answers with it already"},
            {Command("3c", OldIp, OldMask, "020000000020")});
        add("two problems, each named", "1270  0  1  ", mask, "FF-FF-FF-FF-FF-FF",
            {"IP Address 127.0.0.1: it is a loopback address",
             "MAC Address FF-FF-FF-FF-FF-FF: it is the broadcast address"},
            {Command("3c", OldIp, OldMask, "ffffffffffff"),
             Command("3a", "7f000001", OldMask, "ffffffffffff")});
        // The MAC question is answered with Send anyway and its 3c goes out; then the blank IP
        // group stops the rest with an error.
        add("unsafe mac, then an ip that does not read", "192168   5  ", mask, "FF-FF-FF-FF-FF-FF",
            {"MAC Address FF-FF-FF-FF-FF-FF: it is the broadcast address"},
            {Command("3c", OldIp, OldMask, "ffffffffffff")}, "'' is not a valid integer value.");
        // A group above 255 stops the Setup before any question or command.
        add("a group above 255 is refused before anything is asked", "192168  1300", mask,
            "FF-FF-FF-FF-FF-FF", {}, {},
            "'300' in the IP Address is above 255; each group holds 0 to 255.");
        // The unreadable MAC stops it before the unsafe IP is looked at.
        add("an unsafe ip after a mac that does not read asks nothing", "0  0  0  0  ", mask,
            "00-11-22-33-44-", {}, {}, "'0x' is not a valid integer value.");
        // The module keeps its address, which the new mask makes its subnet's network address.
        QTest::newRow("mask only, the address kept becomes its network address")
            << "198.51.100.60" << QStringList()
            << "19851 10060 "
            << "255255255252"
            << "02-00-00-00-00-60"
            << QStringList{"Subnet Mask 255.255.255.252: ",
                           "network address of its subnet 198.51.100.60/30"}
            << QList<QByteArray>{Command("3b", "c633643c", "fffffffc", "020000000060")}
            << QString();
        // A MAC change goes to the IP address and mask, which a second module answers with.
        QTest::newRow("mac change another module with the same ip and mask would take")
            << "198.51.100.70"
            << QStringList{"198.51.100.70/255.255.255.0/02-00-00-00-00-70/70",
                           "198.51.100.70/255.255.255.0/02-00-00-00-00-71/71"}
            << "19851 10070 "
            << "2552552550  "
            << "02-00-00-00-00-72"
            << QStringList{"MAC Address 02-00-00-00-00-72: module 02-00-00-00-00-7",
                           "answers with the same IP address and mask, 198.51.100.70 "
                           "255.255.255.0, and would take the MAC change too"}
            << QList<QByteArray>{Command("3c", "c6336446", "ffffff00", "020000000072")}
            << QString();
    }
    void unsafeValuesAskFirst()
    {
        QFETCH(QString, module);
        QFETCH(QStringList, others);
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(QString, mac);
        QFETCH(QStringList, asked);
        QFETCH(QList<QByteArray>, sent);
        QFETCH(QString, error);
        // The conflict rows need seg2's module listed again after any rescan an earlier row armed.
        QTRY_VERIFY_WITH_TIMEOUT(rowOf("198.51.100.20") > 0, 5000);
        for (const QString &other : others)
            QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply", other}));
        if (rowOf(module) == 0)
            QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                           module + "/255.255.255.0/02-00-00-00-00-60/60"}));
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(module) > 0, 5000);
        // Every other reply must be listed before the dialog opens.
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(module) >= others.size(), 5000);
        const std::size_t before = CommandsIn(*logger).size();
        QuestionWatch question(QStringLiteral("Escape"));
        ErrorBoxWatch boxes;
        QStringList errorsFirst;
        QStringList textsFirst;
        bool openFirst = false;
        // Preset against what a question row expects, so an assignment that never ran fails the
        // checks.
        bool timerFirst = true;
        bool openAtEnd = true;
        QVERIFY(ClickCell(3, rowOf(module), [&] {
            Form2->MaskEditIP->SetAddressText(ip);
            Form2->MaskEditMASK->SetAddressText(mask);
            Form2->EditMAC->setText(mac);
            Form2->BitBtn1->click();
            errorsFirst = boxes.texts();
            openFirst = Form2->isVisible();
            timerFirst = Form1->Timer1->isActive();
            textsFirst = {Form2->MaskEditIP->AddressText(), Form2->MaskEditMASK->AddressText(),
                          Form2->EditMAC->text()};
            // With no question, the first Setup has already sent or failed.
            if (question.asked.isEmpty())
                return;
            // The second Setup asks the same question again and this time sends.
            question.AnswerWith(QStringLiteral("Send anyway"));
            Form2->BitBtn1->click();
            openAtEnd = Form2->isVisible();
        }));
        const bool timerAtEnd = Form1->Timer1->isActive();
        Form1->Timer1->SetEnabled(false);
        const QStringList errors = error.isEmpty() ? QStringList() : QStringList{error};
        if (asked.isEmpty()) {
            QCOMPARE(question.asked, QStringList());
            QCOMPARE(errorsFirst, errors);
        } else {
            // Escape chose Cancel: no error, nothing armed, the dialog open as typed.
            QCOMPARE(question.asked.size(), 2);
            for (const QString &part : asked)
                QVERIFY2(question.asked.front().contains(part),
                         qPrintable(question.asked.front()));
            QCOMPARE(question.buttons, (QStringList{"Send anyway", "Cancel"}));
            QCOMPARE(question.defaultButton, QStringLiteral("Cancel"));
            QCOMPARE(errorsFirst, QStringList());
            QVERIFY(openFirst);
            QVERIFY(!timerFirst);
            QCOMPARE(textsFirst, (QStringList{ip, mask, mac}));
            QCOMPARE(boxes.texts(), errors);
            // An error after Send anyway leaves the dialog open and arms no rescan; without one it
            // closes and the timer runs.
            QCOMPARE(openAtEnd, !error.isEmpty());
            QCOMPARE(timerAtEnd, error.isEmpty());
        }
        // Whatever a Cancel had sent would come before these, on the same way.
        QTRY_COMPARE_WITH_TIMEOUT(CommandsIn(*logger).size(), before + sent.size(), 5000);
        const auto commands = CommandsIn(*logger);
        QCOMPARE(QList<QByteArray>(commands.begin() + before, commands.end()), sent);
    }

    void changedModuleIsListedAfterTheRescan()
    {
        // After the rescan, row 1 holds seg2's module, which the loop below edits.
        Form1->BitBtn1Click();
        QTRY_COMPARE_WITH_TIMEOUT(Form1->StringGrid1->Cells(0, 1), QStringLiteral("198.51.100.20"),
                                  5000);
        QElapsedTimer sinceSetup;
        qint64 tickedAfter = -1;
        // Records how long after the Setup Timer1 fired.
        const auto ticks = connect(Form1->Timer1, &QTimer::timeout, this,
                                   [&] { tickedAfter = sinceSetup.elapsed(); });
        // Nothing has ticked yet in this run, so the first re-scan waits 6 s, the next 2 s.
        for (const auto &[typed, listed, waits] :
             {std::tuple{"19851 10021 ", "198.51.100.21", 6000},
              std::tuple{"19851 10022 ", "198.51.100.22", 2000}}) {
            // Taken before the Setup, so the rescan's new list request shows up in the module's
            // log.
            const int requestsBefore = static_cast<int>(module->Log().size());
            QVERIFY(ClickCell(0, 1, [&] {
                QVERIFY(Form2->MaskEditIP->isEnabled());
                Form2->MaskEditIP->SetAddressText(typed);
                sinceSetup.start();
                Form2->BitBtn1->click();
            }));
            tickedAfter = -1;
            QVERIFY(Form1->Timer1->isActive());
            // Waits the expected delay plus 5 s of slack.
            QTRY_VERIFY_WITH_TIMEOUT(tickedAfter >= 0, waits + 5000);
            QVERIFY2(tickedAfter >= waits, qPrintable(QString::number(tickedAfter)));
            // After one tick the timer has stopped and its interval is back at 2000 ms.
            QVERIFY(!Form1->Timer1->isActive());
            QCOMPARE(Form1->Timer1->interval(), 2000);
            QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(module->Log().size()) > requestsBefore,
                                     5000);
            // The module took the new IP and answers with it; its MAC is unchanged.
            QTRY_COMPARE_WITH_TIMEOUT(Form1->StringGrid1->Cells(0, 1), QString(listed), 5000);
            QCOMPARE(Form1->StringGrid1->Cells(2, 1), QStringLiteral("02-00-00-00-00-20"));
        }
        // The lambda holds references to this test's locals, so it is cut off before they go.
        disconnect(ticks);
    }

    void callIeDeletesTheArpEntryThenOpensThePage_data()
    {
        QTest::addColumn<QString>("places");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("desktopServices");
        // Offscreen, Qt's desktop services open nothing and the freedesktop opener is
        // started; a desktop session answers through them instead.
        for (const bool desktop : {false, true}) {
            const char *const where = desktop ? "desktop services" : "opener";
            QTest::addRow("%s: edited, not yet sent", where) << "1921681  5  "
                                                             << "192.168.1.5" << desktop;
            // A blank group gives an empty part between the dots.
            QTest::addRow("%s: blank group", where) << "192168   5  "
                                                    << "192.168..5" << desktop;
            // Leading zeros are kept as typed rather than read as numbers.
            QTest::addRow("%s: digits as typed", where) << "010000000001"
                                                        << "010.000.000.001" << desktop;
            QTest::addRow("%s: zero-led groups are not octal", where)
                << "192168001020"
                << "192.168.001.020" << desktop;
        }
    }
    void callIeDeletesTheArpEntryThenOpensThePage()
    {
        QFETCH(QString, places);
        QFETCH(bool, desktopServices);
        QTemporaryDir bin;
        const QString record = bin.filePath("launched");
        for (const QString name : {"arp", "xdg-open"}) {
            // Each script appends "PID name arguments" to the record file; %010d pads the PID to
            // ten digits, so a text sort orders the lines by PID.
            QFile script(bin.filePath(name));
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The process id tells the launch order: this test's private PID namespace
            // hands them out in order of creation.
            script.write("#!/bin/sh\necho \"$(printf %010d $$) " + name.toLocal8Bit() +
                         " $*\" >> '" + record.toLocal8Bit() + "'\n");
            script.close();
            // Owner read and execute, so the shell can run it found through PATH.
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        UrlRecorder desktop;
        if (desktopServices)
            QDesktopServices::setUrlHandler("http", &desktop, "open");
        const QByteArray path = qgetenv("PATH");
        // bin comes first, so its arp and xdg-open are found before any others.
        qputenv("PATH", bin.path().toLocal8Bit() + ":" + path);
        const std::size_t before = CommandsIn(*logger).size();
        bool stayedOpen = false;
        bool ipEnabled = true;
        QVERIFY(ClickCell(1, listedRowOf("198.51.100.22"), [&] {
            // The IP edit is disabled when opened from the mask column, and still serves.
            ipEnabled = Form2->MaskEditIP->isEnabled();
            Form2->MaskEditIP->SetAddressText(places);
            Form2->CallIE->click();
            stayedOpen = Form2->isVisible();
        }));
        qputenv("PATH", path);
        QDesktopServices::unsetUrlHandler("http");
        QVERIFY(stayedOpen);
        QVERIFY(!ipEnabled);
        QFETCH(QString, address);
        // Whichever way the page is opened, it is opened once, with the text as typed.
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(record).count('\n') + desktop.urls.size(), 2, 5000);
        QStringList lines =
            QString::fromLocal8Bit(ReadAll(record)).split('\n', Qt::SkipEmptyParts);
        std::sort(lines.begin(), lines.end()); // by process id, so in launch order
        // section(' ', 1) drops the PID; arp ran first, with -d and the address.
        QCOMPARE(lines.value(0).section(' ', 1), "arp -d " + address);
        QStringList opened = desktop.urls;
        if (lines.size() > 1)
            opened << lines.value(1).section(' ', 2);
        QCOMPARE(opened, QStringList{"http://" + address});
        // Call IE sends no Setup command and arms no rescan.
        QCOMPARE(CommandsIn(*logger).size(), before);
        QVERIFY(!Form1->Timer1->isActive());
    }

private:
    // The row that lists `ip`, 0 when none does.
    static qsizetype rowsOf(const QString &ip)
    {
        // Counts every row from 1 to RowCount − 1 whose IP column equals ip, the empty last row
        // included.
        qsizetype rows = 0;
        for (int row = 1; row < Form1->StringGrid1->RowCount(); ++row)
            rows += Form1->StringGrid1->Cells(0, row) == ip ? 1 : 0;
        return rows;
    }
    static int rowOf(const QString &ip)
    {
        // The first listed row holding ip, or 0.
        for (int row = 1; row <= DeviceCount; ++row)
            if (Form1->StringGrid1->Cells(0, row) == ip)
                return row;
        return 0;
    }

    int listedRowOf(const QString &ip)
    {
        for (int row = 1; row <= DeviceCount; ++row)
            if (Form1->StringGrid1->Cells(0, row) == ip)
                return row;
        // Falls back to row 1 when ip is not listed.
        return 1;
    }

    std::unique_ptr<harness::Simulator> logger, module;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    // Looked up again by the tests that rebuild the list, since the injected module may land on
    // either row.
    int listedRow = 1;
};

QTEST_MAIN(ConfigDialogTest)
#include "tst_form2.moc"
