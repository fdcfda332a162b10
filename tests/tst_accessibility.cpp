/*
 * Checks what a screen reader is told about the list window, the dialog and the console: each
 * control's accessible name must be the caption or label a sighted user sees and never its object
 * name. It also checks that the dialog's description names the module of the row reached and says
 * why the other edits are off, that the list's description follows the device count, and that only
 * the list with the keyboard reports a focused cell. initTestCase builds one private-network
 * segment, then creates the list window and the two other windows as its children, and all test
 * functions share them. Module replies are handed straight to the list window's read handler as
 * encoded discovery replies. Tests that need an empty list start with a Refresh click.
 */
#include "AddressEdit.h"
#include "NetHarness.h"
#include "Protocol.h"
#include "StringGrid.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace {

// Reads the accessible Name. It yields an empty string when the widget has no accessible
// interface, so a missing interface fails the comparisons instead of crashing.
QString AnnouncedName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

// Same as AnnouncedName but for the Description text, which a screen reader speaks after the name.
QString Described(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Description) : QString();
}

QByteArray Reply(std::uint8_t last, std::uint16_t deviceId)
{
    nerit::DiscoveryReply reply;
    reply.IpAddress = {192, 0, 2, last};
    reply.IpMask = {255, 255, 255, 0};
    reply.MacAddress = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    reply.DeviceId = deviceId;
    return nerit::EncodeDiscoveryReply(reply);
}

// Finds one of the three global window pointers by object name and returns null when none matches.
// Each pointer is dereferenced, so all three must be non-null before this is called.
QWidget *Window(const QString &name)
{
    for (QWidget *window : {static_cast<QWidget *>(Form1), static_cast<QWidget *>(Form2),
                            static_cast<QWidget *>(Form4)})
        if (window->objectName() == name)
            return window;
    return nullptr;
}

} // namespace

// A screen reader announces each control as a sighted user reads it: by its caption, or
// by the label in front of it. The names in the code are never announced.
class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The list window opens its socket and sends its first request when created.
        REQUIRE_PRIVATE_NETWORK();
        // The segment must exist before TForm1 is constructed; the other two windows take the list
        // window as parent.
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        form4 = std::make_unique<TForm4>(form1.get());
    }

    // Each row gives a window's object name, a control's object name inside it, and the text that
    // control must announce: its caption, or the label in front of it.
    void controlsAreAnnouncedByWhatTheWindowShows_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("list: logo") << "Form1"
                                    << "Image1"
                                    << "Vastrel Nerit";
        QTest::newRow("list: count") << "Form1"
                                     << "Label1"
                                     << "0 Devices Detected";
        QTest::newRow("list: refresh") << "Form1"
                                       << "BitBtn1"
                                       << "Refresh";
        QTest::newRow("list: rs232") << "Form1"
                                     << "CallRS232"
                                     << "RS232";
        QTest::newRow("list: exit") << "Form1"
                                    << "BitBtn3"
                                    << "Exit";
        QTest::newRow("dialog: ip edit") << "Form2"
                                         << "MaskEditIP"
                                         << "IP Address";
        QTest::newRow("dialog: mask edit") << "Form2"
                                           << "MaskEditMASK"
                                           << "Subnet Mask";
        QTest::newRow("dialog: mac edit") << "Form2"
                                          << "EditMAC"
                                          << "MAC Address";
        QTest::newRow("dialog: setup") << "Form2"
                                       << "BitBtn1"
                                       << "Setup";
        QTest::newRow("dialog: call ie") << "Form2"
                                         << "CallIE"
                                         << "Call IE";
        QTest::newRow("dialog: cancel") << "Form2"
                                        << "BitBtn2"
                                        << "Cancel";
        QTest::newRow("console: group box") << "Form4"
                                            << "GroupBox1"
                                            << "Parameters";
        QTest::newRow("console: port number") << "Form4"
                                              << "PortNo"
                                              << "Port No.:";
        QTest::newRow("console: port hint") << "Form4"
                                            << "Label3"
                                            << "(eg:1:COM1,2:COM2,...)";
        QTest::newRow("console: settings") << "Form4"
                                           << "Baudrate"
                                           << "Baudrate:";
        QTest::newRow("console: open") << "Form4"
                                       << "OpenPort"
                                       << "Open Port";
        QTest::newRow("console: close") << "Form4"
                                        << "ClosePort"
                                        << "Close Port";
        QTest::newRow("console: memo") << "Form4"
                                       << "Memo1"
                                       << "Command window";
        QTest::newRow("console: send") << "Form4"
                                       << "Button1"
                                       << "Send Command";
        QTest::newRow("console: clear") << "Form4"
                                        << "Button2"
                                        << "Clear";
    }
    // findChild searches recursively, so controls nested in a group box, such as PortNo, are found
    // too.
    void controlsAreAnnouncedByWhatTheWindowShows()
    {
        QFETCH(QString, window);
        QFETCH(QString, control);
        QWidget *parent = Window(window);
        QVERIFY(parent != nullptr);
        auto *widget = parent->findChild<QWidget *>(control);
        QVERIFY(widget != nullptr);
        QTEST(AnnouncedName(widget), "name");
    }

    void noControlIsAnnouncedByItsNameInTheCode_data()
    {
        QTest::addColumn<QString>("window");
        QTest::newRow("list") << "Form1";
        QTest::newRow("dialog") << "Form2";
        QTest::newRow("console") << "Form4";
    }
    void noControlIsAnnouncedByItsNameInTheCode()
    {
        QFETCH(QString, window);
        QWidget *parent = Window(window);
        QVERIFY(parent != nullptr);
        // Counts the widgets actually checked, so the test fails if the filters leave nothing to
        // check.
        int named = 0;
        for (QWidget *widget : parent->findChildren<QWidget *>()) {
            // The other two windows are children of the list window: each is walked alone.
            if (widget->window() != parent || widget->objectName().isEmpty() ||
                widget->objectName().startsWith("qt_"))
                continue;
            const QString name = AnnouncedName(widget);
            QVERIFY2(name != widget->objectName(), qPrintable(widget->objectName()));
            // Whatever can take the focus has a name to announce.
            if (widget->focusPolicy() != Qt::NoFocus && !widget->isHidden())
                QVERIFY2(!name.isEmpty(), qPrintable(widget->objectName()));
            ++named;
        }
        // Guards against a window whose children were all skipped, which would otherwise pass
        // without checking anything.
        QVERIFY(named > 0);
    }

    // The dialog opens at once when a key moves the current cell, so its description is
    // how a screen reader's user learns which module the row reached is.
    void dialogNamesTheModuleItIsFor_data()
    {
        QTest::addColumn<int>("column");
        QTest::newRow("ip column") << 0;
        QTest::newRow("mac column") << 2;
    }
    void dialogNamesTheModuleItIsFor()
    {
        QFETCH(int, column);
        const QString disabledWhy =
            QStringLiteral("Only the value of the column clicked in the list can be changed");
        form1->BitBtn1Click();
        form1->IdUDPServer1UDPRead(Reply(20, 258), 0, 0, 0);
        form1->IdUDPServer1UDPRead(Reply(21, 7), 0, 0, 0);
        form1->StringGrid1->SetCurrent(column, 2);
        QString description;
        QStringList editDescriptions;
        QList<bool> enabled;
        // The checks are queued with a zero timer so they run while BitBtn2Click is still showing
        // the dialog. reject closes the dialog, and only after BitBtn2Click returns are the
        // captured values compared.
        QTimer::singleShot(0, form2.get(), [&] {
            description = Described(form2.get());
            for (QWidget *edit : std::initializer_list<QWidget *>{
                     form2->MaskEditIP, form2->MaskEditMASK, form2->EditMAC}) {
                editDescriptions.append(Described(edit));
                enabled.append(edit->isEnabled());
            }
            form2->reject();
        });
        form1->BitBtn2Click();
        QCOMPARE(description, "IP Address 192.0.2.21, MAC Address 02-00-00-00-00-15, "
                              "Device ID 7. " + disabledWhy);
        QCOMPARE(enabled.size(), 3);
        // Edit indexes match list columns: column 0 enables the IP edit and column 2 the MAC edit,
        // so the mask edit is never enabled here. The enabled edit has no description, and each
        // disabled one carries the reason.
        for (int edit = 0; edit < 3; ++edit) {
            QCOMPARE(enabled[edit], edit == column);
            QCOMPARE(editDescriptions[edit], edit == column ? QString() : disabledWhy);
        }
    }

    // The count label is not on the way of the Tab key: the list says it.
    void listIsDescribedByTheCount()
    {
        // Refresh must bring the description back to zero devices before the replies arrive.
        form1->BitBtn1Click();
        QWidget *grid = form1->StringGrid1->View();
        QCOMPARE(Described(grid), "0 Devices Detected");
        for (std::uint8_t module = 1; module <= 3; ++module)
            form1->IdUDPServer1UDPRead(Reply(static_cast<std::uint8_t>(30 + module), module), 0,
                                       0, 0);
        // QTRY_COMPARE retries because the description may not follow the count at once.
        QTRY_COMPARE(Described(grid), "3 Devices Detected");
        QCOMPARE(Described(grid), form1->Label1->text());
        // A second Refresh must reset the description together with the list.
        form1->BitBtn1Click();
        QCOMPARE(Described(grid), "0 Devices Detected");
    }

    // Only the control with the keyboard says it has the focus: the list's current cell
    // does not while Refresh has it, and does once the list has it.
    void onlyTheListWithTheKeyboardHasAFocusedCell()
    {
        // The window must be active, or setFocus and the key clicks below do not move the keyboard
        // focus.
        form1->show();
        form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form1.get()));
        auto *grid = form1->StringGrid1->View();
        // Feeds two replies and waits until row 2 is filled, so SetCurrent(0, 2) always has a row
        // to reach.
        const auto list2 = [&] {
            for (std::uint8_t module = 1; module <= 2; ++module)
                form1->IdUDPServer1UDPRead(Reply(static_cast<std::uint8_t>(40 + module), module),
                                           0, 0, 0);
            QTRY_VERIFY(!form1->StringGrid1->Cells(0, 2).isEmpty());
        };
        form1->BitBtn1Click();
        list2();
        grid->SetCurrent(0, 2);
        grid->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        // Tab leaves the list for Refresh, and Space presses it; the replies of the re-scan
        // come in and a cell becomes current again, all while the keyboard stays on Refresh.
        QTest::keyClick(grid, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form1->BitBtn1);
        QTest::keyClick(form1->BitBtn1, Qt::Key_Space);
        // Row 1 emptying shows that Space really pressed Refresh and cleared the list before new
        // replies come in.
        QTRY_VERIFY(form1->StringGrid1->Cells(0, 1).isEmpty());
        list2();
        grid->SetCurrent(0, 2);
        QCOMPARE(QApplication::focusWidget(), form1->BitBtn1);

        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(grid);
        QVERIFY(list != nullptr && list->tableInterface() != nullptr);
        // Gathers the names of cells that report focus in two ways, through the table interface
        // and through the plain child list. A cell with the focus is therefore listed once by each
        // walk.
        const auto focusedCells = [&] {
            QStringList focused;
            QAccessibleTableInterface *table = list->tableInterface();
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column) {
                    QAccessibleInterface *cell = table->cellAt(row, column);
                    if (cell != nullptr && cell->state().focused)
                        focused << cell->text(QAccessible::Name);
                }
            for (int child = 0; child < list->childCount(); ++child) {
                QAccessibleInterface *cell = list->child(child);
                if (cell != nullptr && cell->state().focused)
                    focused << cell->text(QAccessible::Name);
            }
            return focused;
        };
        // While Refresh has the keyboard, neither walk may find a focused cell and the list may
        // not name a focus child.
        QCOMPARE(focusedCells(), QStringList());
        QCOMPARE(list->focusChild(), nullptr);

        grid->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        const QString current = form1->StringGrid1->Cells(0, 2);
        // The current cell is expected twice, once from cellAt and once from the child list, and
        // no other cell may appear.
        QCOMPARE(focusedCells(), QStringList({current, current}));
        QAccessibleInterface *focusChild = list->focusChild();
        QVERIFY(focusChild != nullptr);
        QCOMPARE(focusChild->text(QAccessible::Name), current);
        // The focus child must be the same object the child list returns at its index, or a screen
        // reader could not find it among the children.
        QCOMPARE(list->child(list->indexOfChild(focusChild)), focusChild);
        // Hidden again so that the tests after this one begin with the window closed.
        form1->hide();
    }

    void portEditIsDescribedByItsHint()
    {
        // The hint label after the port edit becomes its description, since the hint is not on the
        // way of the Tab key.
        QCOMPARE(Described(form4->PortNo), "(eg:1:COM1,2:COM2,...)");
    }

private:
    // Created once in initTestCase and shared by every test function, so each test starts from
    // whatever rows and state the one before left.
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm4> form4;
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
