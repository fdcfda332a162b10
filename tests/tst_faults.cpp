/*
 * Runs the main window against one simulated segment whose module answers every list request with
 * its own reply plus a burst of 500, and checks the list and any open modal window while datagrams
 * flood in, while the link goes down, and when no browser can be found. initTestCase builds the
 * segment, starts the simulator, creates the three forms and waits for 501 listed modules; every
 * test then works on those same forms through Form1, Form2, Form4 and DeviceCount. A modal window
 * is driven from a zero-delay single-shot timer started just before the click that opens it, so
 * the timer's handler runs inside the window's own event loop.
 */
#include "ErrorBoxWatch.h"
#include "NetHarness.h"
#include "StringGrid.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit4.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

namespace {

// Runs `whileOpen` once `dialog` is up, from inside its modal loop.
void WhileModal(QDialog *dialog, QToolButton *opener, const std::function<void()> &whileOpen)
{
    // Lives on this stack frame, which is safe to rely on here because opener->click() does not
    // return until the dialog is closed.
    QTimer when;
    when.setSingleShot(true);
    QObject::connect(&when, &QTimer::timeout, [&] {
        QTRY_VERIFY(dialog->isVisible());
        whileOpen();
        dialog->close();
    });
    // Started before the click: the window is modal, so nothing after the click runs until it has
    // closed.
    when.start(0);
    opener->click();
}

// Row 0 is the header, so rows 1 to DeviceCount are the listed modules; column 2 holds the MAC,
// and each bool adds 0 or 1.
int CountRowsWithMacPrefix(const QString &prefix)
{
    int count = 0;
    for (int row = 1; row <= DeviceCount; ++row)
        count += Form1->StringGrid1->Cells(2, row).startsWith(prefix);
    return count;
}

} // namespace

// One segment with a module that also answers each request with a burst of 500 replies.
class FaultsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        sim = std::make_unique<harness::Simulator>(
            "seg1", QStringList{"--module", "192.0.2.10/255.255.255.0/00-11-22-33-44-55/1",
                                "--burst", "500"});
        QVERIFY(sim->started());
        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(form1.get());
        form4 = std::make_unique<TForm4>(form1.get());
        form1->show();
        // 501 is the module's own reply plus its 500 burst replies.
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 501, 5000);
    }

    void floodBehindOpenWindows_data()
    {
        QTest::addColumn<bool>("configDialog");
        QTest::newRow("configuration dialog open") << true;
        QTest::newRow("serial console open") << false;
    }
    void floodBehindOpenWindows()
    {
        QFETCH(bool, configDialog);
        // 100 datagrams of each length; those of 0, 8193 and 9000 bytes never reach the list.
        const QString lengths = "0,1,19,20,21,1024,1025,8192,8193,9000";
        // Ten lengths of 100 datagrams each make the 1000 of --count; leaving out the three that
        // never reach the list gives 7 × 100 = 700.
        const int counted = 7 * 100;
        // The cast gives the two branches of the conditional a common type.
        QDialog *dialog = configDialog ? static_cast<QDialog *>(Form2) : Form4;
        // Only the configuration dialog is closed by a click on its own button; nullptr sends the
        // flood lambda down the serial console's path.
        QToolButton *close = configDialog ? Form2->BitBtn2 : nullptr;
        if (configDialog)
            Form1->StringGrid1->SetCurrent(0, 1); // the dialog opens from a listed module
        // Written inside the modal loop and read by the checks after it has closed, so they live
        // outside the lambda.
        int before = 0;
        bool flooded = false;
        bool memoCleared = false;
        ErrorBoxWatch boxes;
        int listedBehind = 0;
        auto flood = [&] {
            Form1->BitBtn1Click(); // a new list, and the module's burst answers it
            // Read right after the new list begins, so the 501 burst answers and the 700 counted
            // datagrams all arrive after it: the target is before + 1201.
            before = DeviceCount;
            QProcess sender;
            QVERIFY(harness::StartSend(
                sender, "seg1",
                {"--to", "192.0.2.1:4000", "--lengths", lengths, "--count", "1000"}));
            // The list takes in the whole flood while this window's own loop runs.
            QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, before + 501 + counted, 20000);
            // The sender must have exited with 0, so all 1000 datagrams were handed over before
            // the window in front is tested.
            QTRY_COMPARE_WITH_TIMEOUT(sender.state(), QProcess::NotRunning, 10000);
            QCOMPARE(sender.exitCode(), 0);
            QVERIFY(dialog->isVisible());
            listedBehind = DeviceCount - before;
            flooded = true;
            // The window in front still takes the mouse after the flood.
            if (close != nullptr) {
                QTest::mouseClick(close, Qt::LeftButton);
            } else {
                // A line is put in first, so an empty memo afterwards shows Button2's click went
                // through.
                Form4->Memo1->appendPlainText(QStringLiteral("Command:AT"));
                QTest::mouseClick(Form4->Button2, Qt::LeftButton);
                memoCleared = Form4->Memo1->toPlainText().isEmpty();
                dialog->close();
            }
        };
        if (configDialog) {
            QTimer when;
            when.setSingleShot(true);
            // The same pattern as WhileModal, inline because Form2 opens through BitBtn2Click
            // rather than a tool button.
            QObject::connect(&when, &QTimer::timeout, [&] {
                QTRY_VERIFY(Form2->isVisible());
                flood();
                if (Form2->isVisible()) // a failed check left it open
                    Form2->reject();
            });
            when.start(0);
            // Opens Form2 for the current row and returns only once Form2 is closed.
            Form1->BitBtn2Click();
        } else {
            // CallRS232 opens the serial console, Form4; flood runs while it is up.
            WhileModal(Form4, Form1->CallRS232, flood);
        }
        QVERIFY(flooded);
        QVERIFY(!dialog->isVisible());
        // Only the serial console's run clears a memo.
        QCOMPARE(memoCleared, !configDialog);
        QCOMPARE(listedBehind, 501 + counted);
        QCOMPARE(DeviceCount, before + 501 + counted);
        // The grid holds the header row and one empty row beyond the DeviceCount listed ones.
        QCOMPARE(Form1->StringGrid1->RowCount(), DeviceCount + 2);
        // Every burst reply is listed, each once.
        QSet<QString> macs;
        // Burst replies carry MACs beginning 02-00-00-00-; the set drops repeats, so a size of 500
        // means 500 different burst MACs.
        for (int row = 1; row <= DeviceCount; ++row)
            if (Form1->StringGrid1->Cells(2, row).startsWith("02-00-00-00-"))
                macs << Form1->StringGrid1->Cells(2, row);
        QCOMPARE(macs.size(), 500);
        // The module's own reply is listed once, not once per request.
        QCOMPARE(CountRowsWithMacPrefix("00-11-22-33-44-55"), 1);
        // What never reaches the list shows nothing either.
        QCOMPARE(boxes.texts(), QStringList{});
    }

    void interfaceDownBetweenTwoRefreshes()
    {
        ErrorBoxWatch boxes;
        QVERIFY(harness::Run({"link", "seg1", "down"}));
        Form1->BitBtn1->click();
        // The box carries the errno number and its text, joined by CR LF.
        QCOMPARE(boxes.texts(), QStringList{"Socket Error # 101\r\nNetwork is unreachable."});
        QVERIFY(harness::Run({"link", "seg1", "up"}));
        // Taken after the link is back, so only the second refresh's request makes the log grow.
        const int before = static_cast<int>(sim->Log().size());
        boxes.clear();
        Form1->BitBtn1->click();
        QCOMPARE(boxes.texts(), QStringList{});
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<int>(sim->Log().size()) > before, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 501, 5000);
    }

    // With nothing to open the page, Call IE says so in the error box.
    void missingOpenerIsTold()
    {
        // An empty temporary directory as PATH leaves no program to be found by name.
        QTemporaryDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", empty.path().toLocal8Bit());
        ErrorBoxWatch boxes;
        bool stayedOpen = false;
        Form1->StringGrid1->SetCurrent(0, 1);
        QTimer when;
        when.setSingleShot(true);
        QObject::connect(&when, &QTimer::timeout, [&] {
            QTRY_VERIFY(Form2->isVisible());
            Form2->CallIE->click();
            // A failed Call IE must not close the dialog.
            stayedOpen = Form2->isVisible();
            Form2->BitBtn2->click();
        });
        when.start(0);
        Form1->BitBtn2Click();
        // Restored before any check, since a failing QVERIFY returns at once and would leave PATH
        // empty for the tests after it.
        qputenv("PATH", path);
        QVERIFY(stayedOpen);
        // The box may come after the dialog has closed, so it is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts().size(), 1, 5000);
        QVERIFY2(boxes.texts().front().startsWith("http://192.0.2.") &&
                     boxes.texts().front().endsWith(
                         " could not be opened: no web browser could be started."),
                 qPrintable(boxes.texts().front()));
    }

private:
    // These own the simulator and the forms for the whole run; members are destroyed in reverse
    // order, so the forms go before the simulator.
    std::unique_ptr<harness::Simulator> sim;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TForm4> form4;
};

QTEST_MAIN(FaultsTest)
#include "tst_faults.moc"
