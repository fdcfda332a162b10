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
#include <memory>

namespace {

QString AnnouncedName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
}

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
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        form4 = std::make_unique<TForm4>(form1.get());
    }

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
                              "Device ID 7");
        QCOMPARE(enabled.size(), 3);
        for (int edit = 0; edit < 3; ++edit) {
            QCOMPARE(enabled[edit], edit == column);
            QCOMPARE(editDescriptions[edit], edit == column ? QString() : disabledWhy);
        }
    }

    // The count label is not on the way of the Tab key: the list says it.
    void listIsDescribedByTheCount()
    {
        form1->BitBtn1Click();
        QWidget *grid = form1->StringGrid1->View();
        QCOMPARE(Described(grid), "0 Devices Detected");
        for (std::uint8_t module = 1; module <= 3; ++module)
            form1->IdUDPServer1UDPRead(Reply(static_cast<std::uint8_t>(30 + module), module), 0,
                                       0, 0);
        QTRY_COMPARE(Described(grid), "3 Devices Detected");
        QCOMPARE(Described(grid), form1->Label1->text());
        form1->BitBtn1Click();
        QCOMPARE(Described(grid), "0 Devices Detected");
    }

    void portEditIsDescribedByItsHint()
    {
        QCOMPARE(Described(form4->PortNo), "(eg:1:COM1,2:COM2,...)");
    }

private:
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm4> form4;
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
