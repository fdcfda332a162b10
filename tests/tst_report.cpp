#include "DeviceListTools.h"
#include "ErrorBoxWatch.h"
#include "MissingModuleReport.h"
#include "ModuleListModel.h"
#include "NetHarness.h"
#include "NetworkInterfaces.h"
#include "Scenarios.h"
#include "StringGrid.h"
#include "SystemState.h"
#include "Unit1.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/resource.h>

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

// Runs `answer` from the event loop on the first modal window of type T that appears within
// a few seconds (a modal window runs a loop of its own, so the test cannot wait for it). The
// watch ends with `owner` at the latest.
template <typename T> void WhenModal(QObject *owner, std::function<void(T *)> answer)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(10);
    const QDeadlineTimer deadline(20000);
    QObject::connect(poll, &QTimer::timeout, [poll, answer, deadline] {
        T *window = qobject_cast<T *>(QApplication::activeModalWidget());
        if (window == nullptr && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        if (window != nullptr)
            answer(window);
    });
    poll->start();
}

// Chooses "Export list...", types `name` under the filter, and answers the question
// whether to replace a file with `replace` (the question's text goes to `question`).
void Export(TForm1 *form, const QString &filter, const QString &name,
            QMessageBox::StandardButton replace, QString *question)
{
    // Whatever was not answered is not answered in a later test either.
    QObject watches;
    QObject *owner = &watches;
    WhenModal<QFileDialog>(owner, [=](QFileDialog *dialog) {
        dialog->selectNameFilter(filter);
        // Typed into the name field as a user would: selectFile() leaves the field alone
        // when it has the focus, which depends on when the window manager activates the
        // dialog.
        const QFileInfo typed(name);
        dialog->setDirectory(typed.absolutePath());
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (edit == nullptr) {
            dialog->reject();
            return;
        }
        edit->setText(typed.fileName());
        WhenModal<QMessageBox>(owner, [=](QMessageBox *box) {
            *question = box->text();
            box->button(replace)->click();
        });
        // Asks its question, if any, in a loop of its own before it returns.
        QMetaObject::invokeMethod(dialog, "accept");
        if (dialog->isVisible())
            QMetaObject::invokeMethod(dialog, "reject");
    });
    ChooseFromMenu(form, 1, "Export list...");
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

// Counts the paints of a widget.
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

// Puts a directory first on PATH while it lives.
class PathFirst {
public:
    explicit PathFirst(const QString &directory) : before_(qgetenv("PATH"))
    {
        qputenv("PATH", directory.toLocal8Bit() + ':' + before_);
    }
    ~PathFirst() { qputenv("PATH", before_); }

private:
    QByteArray before_;
};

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
        QTRY_VERIFY_WITH_TIMEOUT(report->CopyAll->isEnabled(), 20000);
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

    // Drops after the window's own requests, by other traffic, are not the modules'.
    void reportCountsOnlyItsOwnRequests()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("drops after the requests");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTRY_VERIFY_WITH_TIMEOUT(form_->ListTools->RequestsDone(), 10000);
        QVERIFY(!form_->ListTools->Answers().empty());
        const auto before = nerit::diagnosis::ReadCounters().reversePathDrops;
        QVERIFY(before.has_value());
        QVERIFY2(scenario_->SendUnroutable(3), qPrintable(scenario_->failure()));
        QTRY_VERIFY_WITH_TIMEOUT(nerit::diagnosis::ReadCounters().reversePathDrops > before,
                                 10000);
        const QString text = nerit::diagnosis::FindingsText(form_->ListTools->Findings());
        QVERIFY2(!text.contains("reverse-path"), qPrintable(text));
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
        const nerit::ModuleListModel *modules = form_->Modules;
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 2, 10000);
        QStringList interfaces{nerit::InterfaceName(modules->rowInterface(1)),
                               nerit::InterfaceName(modules->rowInterface(2))};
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

    // nft may take seconds: the report opens at once and fills in once nft is done, and the
    // window goes on drawing and taking clicks meanwhile.
    void reportDoesNotHoldUpTheWindow()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("in order");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 10000);

        // An nft that lists an empty ruleset once the test lets it (after 30 s at most).
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        const QString started = bin.filePath("started"), release = bin.filePath("release");
        QVERIFY(WriteFile(bin.filePath("nft"),
                          QStringLiteral("#!/bin/sh\n"
                                         "echo $$ > '%1'\n"
                                         "i=0\n"
                                         "while [ ! -e '%2' ] && [ $i -lt 600 ]; do\n"
                                         "  sleep 0.05; i=$((i + 1))\n"
                                         "done\n"
                                         "echo '{\"nftables\": [{\"metainfo\": "
                                         "{\"json_schema_version\": 1}}]}'\n")
                              .arg(started, release)
                              .toUtf8()));
        QVERIFY(QFile::setPermissions(bin.filePath("nft"), QFile::ReadOwner | QFile::ExeOwner));
        PathFirst path(bin.path());

        ChooseFromMenu(form_.get(), 1, "Why is a module missing?...");
        nerit::MissingModuleReport *report = nullptr;
        QTRY_VERIFY((report = form_->findChild<nerit::MissingModuleReport *>()) != nullptr &&
                    report->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started) && !Contents(started).trimmed().isEmpty(),
                                 10000);
        const pid_t nft = Contents(started).trimmed().toInt();
        QVERIFY(nft > 0);

        PaintCounter paints;
        form_->StringGrid1->View()->viewport()->installEventFilter(&paints);
        QTest::mouseClick(form_->BitBtn1, Qt::LeftButton);
        QTRY_VERIFY(paints.paints > 0);
        QVERIFY2(::kill(nft, 0) == 0, "nft ended before the window took the click");
        QCOMPARE(report->Text->toPlainText(), "Looking at the system...\n");
        QVERIFY(!report->CopyAll->isEnabled());

        QVERIFY(WriteFile(release, {}));
        QTRY_VERIFY_WITH_TIMEOUT(report->CopyAll->isEnabled(), 20000);
        QCOMPARE(report->Text->toPlainText(), "No findings: every check passed.\n");
    }

    // A report closed, or a window gone, before nft is done: nothing is shown, nothing breaks.
    void reportClosedWhileReading()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("in order");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QVERIFY(WriteFile(bin.filePath("nft"), "#!/bin/sh\nsleep 1\nexit 1\n"));
        QVERIFY(QFile::setPermissions(bin.filePath("nft"), QFile::ReadOwner | QFile::ExeOwner));
        PathFirst path(bin.path());
        ChooseFromMenu(form_.get(), 1, "Why is a module missing?...");
        nerit::MissingModuleReport *report = nullptr;
        QTRY_VERIFY((report = form_->findChild<nerit::MissingModuleReport *>()) != nullptr);
        report->Close->click();
        QTRY_VERIFY(form_->findChild<nerit::MissingModuleReport *>() == nullptr);
        ChooseFromMenu(form_.get(), 1, "Why is a module missing?...");
        form_.reset();
    }

    // A request that could not go out of one of two interfaces is said so, and that
    // interface's silence is not blamed on the modules.
    void failedSendIsSaid()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("one module on two interfaces");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        const QString table = "nerit_test_out";
        struct Undo {
            QString table;
            ~Undo() { QProcess::execute("nft", {"delete", "table", "inet", table}); }
        } undo{table};
        for (const QStringList &command :
             {QStringList{"add", "table", "inet", table},
              QStringList{"add", "chain", "inet", table, "output",
                          "{ type filter hook output priority 0 ; policy accept ; }"},
              QStringList{"add", "rule", "inet", table, "output", "oifname", "e-h", "udp", "dport",
                          "36", "drop"}})
            QCOMPARE(QProcess::execute("nft", command), 0);

        ErrorBoxWatch boxes;
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 10000);
        ChooseFromMenu(form_.get(), 1, "Why is a module missing?...");
        nerit::MissingModuleReport *report = nullptr;
        QTRY_VERIFY((report = form_->findChild<nerit::MissingModuleReport *>()) != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(report->CopyAll->isEnabled(), 20000);
        const QString text = report->Text->toPlainText();
        QVERIFY2(QRegularExpression("^error: e-h: The request could not be sent through e-h: "
                                    "Socket Error # \\d+: \\S",
                                    QRegularExpression::MultilineOption)
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QVERIFY2(!text.contains("Nothing answered on e-h"), qPrintable(text));
        QCOMPARE(boxes.texts(), QStringList{});
    }

    // A name typed without its ending: the question to replace a file is about the file
    // that would be written; "No" leaves it as it was.
    void exportAsksAboutTheFileItWrites()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("in order");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(WriteFile(dir.filePath("list.json"), "kept\n"));
        QString question;
        Export(form_.get(), "JSON (*.json)", dir.filePath("list"), QMessageBox::No, &question);
        QVERIFY2(question.contains("list.json"), qPrintable(question));
        QCOMPARE(Contents(dir.filePath("list.json")), QByteArray("kept\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.json"});
    }

    // A write that fails half-way leaves the file that was there whole, and says why.
    void failedExportKeepsTheFile()
    {
        scenario_ = std::make_unique<scenarios::Scenario>("in order");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        form_ = std::make_unique<TForm1>();
        form_->show();
        QTRY_COMPARE_WITH_TIMEOUT(DeviceCount, 1, 10000);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("list.csv");
        QVERIFY(WriteFile(path, "kept\n"));

        // Files of this process may grow to 16 bytes only: the list is longer.
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        ErrorBoxWatch boxes;
        QString question;
        Export(form_.get(), "CSV (*.csv)", path, QMessageBox::Yes, &question);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY2(question.contains("list.csv"), qPrintable(question));
        QTRY_COMPARE(boxes.texts().size(), 1);
        QVERIFY2(boxes.texts().first().startsWith("Cannot write " + path + ": File too large"),
                 qPrintable(boxes.texts().first()));
        QCOMPARE(Contents(path), QByteArray("kept\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"list.csv"});
    }

private:
    std::unique_ptr<scenarios::Scenario> scenario_;
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(ReportTest)
#include "tst_report.moc"
