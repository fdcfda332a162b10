#include "DeviceListTools.h"
#include "ErrorBoxWatch.h"
#include "MissingModuleReport.h"
#include "NetHarness.h"
#include "NetworkInterfaces.h"
#include "Scenarios.h"
#include "StringGrid.h"
#include "Unit1.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// The line of the report a finding makes, and its fix lines, as one pattern.
QRegularExpression ReportPattern(const scenarios::Scenario &scenario, const QString &severity,
                                 const QString &interfaceName, QString explanation,
                                 const QStringList &fix)
{
    QString pattern = "^" + severity + ": ";
    if (!interfaceName.isEmpty())
        pattern += scenario.Expand(interfaceName) + ": ";
    pattern += explanation.startsWith('^') ? scenario.Expand(explanation.mid(1))
                                           : ".*" + scenario.Expand(explanation);
    pattern += ".*\\n";
    for (const QString &command : fix)
        pattern += "  fix: " + scenario.Expand(command) + "\\n";
    return QRegularExpression(pattern, QRegularExpression::MultilineOption);
}

// Opens the device list's context menu with the right button on `row` and clicks `caption`.
void ChooseFromMenu(TForm1 *form, int row, const QString &caption)
{
    nerit::StringGridView *grid = form->StringGrid1->View();
    const QPoint at = grid->visualRect(grid->model()->index(row - 1, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::RightButton, {}, at);
    // What the system makes of a right click; the test's synthetic click makes none.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &event);
    QMenu *menu = form->ListTools->menu();
    QTRY_VERIFY(menu->isVisible());
    QAction *action = menu->findChild<QAction *>(caption);
    QVERIFY2(action != nullptr, qPrintable(caption));
    QCOMPARE(action->text(), caption);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

} // namespace

// The window's context menu: the report of why a module is missing for each cause made
// real in the private network (the same rows as the companion's test), the row copied and
// the list exported.
class ReportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { REQUIRE_PRIVATE_NETWORK(); }

    void cleanup()
    {
        form_.reset();
        scenario_.reset();
    }

    void reportNamesTheCause_data() { scenarios::AddRows(scenarios::Program::Window); }

    void reportNamesTheCause()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, kind);
        QFETCH(QString, severity);
        QFETCH(QString, interfaceName);
        QFETCH(QString, explanation);
        QFETCH(QStringList, fix);

        scenario_ = std::make_unique<scenarios::Scenario>(scenario);
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        ErrorBoxWatch boxes;
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY2(scenario_->DuringScan(), qPrintable(scenario_->failure()));

        // Replies and drops take their time; the report says what has come by when it opens.
        const QRegularExpression pattern =
            ReportPattern(*scenario_, severity, interfaceName, explanation, fix);
        const auto current = [&] {
            return nerit::diagnosis::FindingsText(form_->ListTools->Findings());
        };
        if (kind.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(current().isEmpty(), 10000);
        else
            QTRY_VERIFY2_WITH_TIMEOUT(pattern.match(current()).hasMatch(), qPrintable(current()),
                                      10000);

        ChooseFromMenu(form_.get(), 1, "Why is a module missing?...");
        nerit::MissingModuleReport *report = nullptr;
        QTRY_VERIFY((report = form_->findChild<nerit::MissingModuleReport *>()) != nullptr &&
                    report->isVisible());
        const QString text = report->Text->toPlainText();
        if (kind.isEmpty())
            QCOMPARE(text, "No findings: every check passed.\n");
        else
            QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
        QVERIFY(report->Text->isReadOnly());
        QVERIFY(report->Text->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        report->CopyAll->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        report->Close->click();
        QTRY_VERIFY(form_->findChild<nerit::MissingModuleReport *>() == nullptr);
        if (scenario != "port held")
            QCOMPARE(boxes.texts(), QStringList{});
    }

    void reportControlsAreNamedAsShown()
    {
        nerit::MissingModuleReport report(QString(), nullptr);
        QCOMPARE(report.Caption->text(), report.Text->accessibleName());
        QCOMPARE(report.Caption->buddy(), report.Text);
        for (QPushButton *button : {report.CopyAll, report.Close})
            QCOMPARE(button->accessibleName(), button->text());
    }

    void copyAndExportTheList_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expected");
        QTest::newRow("csv") << "list.csv"
                             << "ip,mask,mac,device_id,interfaces,conflict\n"
                                "203.0.113.9,255.255.255.240,02-00-00-00-00-05,5,\"d-h,e-h\","
                                "false\n";
        QTest::newRow("json typed without ending, JSON chosen")
            << "list"
            << "[\n    {\n        \"conflict\": false,\n        \"conflict_kind\": [\n        ],\n"
               "        \"device_id\": 5,\n"
               "        \"interfaces\": [\n            \"d-h\",\n            \"e-h\"\n"
               "        ],\n        \"ip\": \"203.0.113.9\",\n        \"mac\": "
               "\"02-00-00-00-00-05\",\n        \"mask\": \"255.255.255.240\"\n    }\n]\n";
    }

    // One module answering on two interfaces: two rows, each knowing where it came from.
    void copyAndExportTheList()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, expected);
        scenario_ = std::make_unique<scenarios::Scenario>("one module on two interfaces");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        nerit::StringGrid *grid = form_->StringGrid1;
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 2, 10000);
        QStringList interfaces{nerit::InterfaceName(grid->RowInterface(1)),
                               nerit::InterfaceName(grid->RowInterface(2))};
        interfaces.sort();
        QCOMPARE(interfaces, QStringList({"d-h", "e-h"}));

        ChooseFromMenu(form_.get(), 2, "Copy");
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 "203.0.113.9\t255.255.255.240\t02-00-00-00-00-05\t5");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const bool json = !fileName.contains('.');
        bool answered = false;
        QTimer::singleShot(0, [&] {
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())));
            QCOMPARE(dialog->windowTitle(), "Export list");
            if (json)
                dialog->selectNameFilter("JSON (*.json)");
            dialog->selectFile(dir.filePath(fileName));
            QMetaObject::invokeMethod(dialog, "accept");
            answered = true;
        });
        ChooseFromMenu(form_.get(), 1, "Export list...");
        QTRY_VERIFY(answered);
        QFile file(dir.filePath(json ? fileName + ".json" : fileName));
        QTRY_VERIFY(file.exists());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), expected);
    }

private:
    std::unique_ptr<scenarios::Scenario> scenario_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(ReportTest)
#include "tst_report.moc"
