#include "DeviceListTools.h"

#include "ErrorBox.h"
#include "Failure.h"
#include "FromSystem.h"
#include "MissingModuleReport.h"
#include "ModuleListModel.h"
#include "ModuleList.h"
#include "Output.h"
#include "StringGrid.h"
#include "SystemState.h"
#include "UdpSocket.h"
#include "Values.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <memory>

namespace nerit {

namespace {

const QString CopyCaption = QStringLiteral("Copy");
const QString ExportCaption = QStringLiteral("Export list...");
const QString WhyCaption = QStringLiteral("Why is a module missing?...");
const QString ExportTitle = QStringLiteral("Export list");
const QString ExportFilters = QStringLiteral("CSV (*.csv);;JSON (*.json)");
const QString CannotWrite = QStringLiteral("Cannot write %1: %2");
// How long the replies to one Refresh take to come in, as the companion waits by default.
constexpr int RepliesTimeMs = 2000;

QAction *AddAction(QMenu *menu, const QString &caption)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(caption);
    return action;
}

// The save dialog adds the chosen type's ending itself, before it asks whether to replace
// an existing file: the question is about the file that will really be written.
class ExportDialog : public QFileDialog {
public:
    explicit ExportDialog(QWidget *parent)
        : QFileDialog(parent, ExportTitle, QString(), ExportFilters)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        // A native dialog may ask about the name as typed, before the ending is added.
        setOption(QFileDialog::DontUseNativeDialog);
    }

    void accept() override
    {
        setDefaultSuffix(selectedNameFilter().startsWith(QStringLiteral("JSON"))
                             ? QStringLiteral("json")
                             : QStringLiteral("csv"));
        QFileDialog::accept();
    }
};

} // namespace

DeviceListTools::DeviceListTools(QWidget *window, StringGrid *grid,
                                 const ModuleListModel *modules, UdpSocket *socket)
    : QObject(window), window_(window), grid_(grid), modules_(modules), socket_(socket),
      menu_(new QMenu(window))
{
    menu_->setObjectName(QStringLiteral("DeviceListMenu"));
    connect(AddAction(menu_, CopyCaption), &QAction::triggered, this,
            [this] { Guarded([this] { CopyRow(); }); });
    connect(AddAction(menu_, ExportCaption), &QAction::triggered, this,
            [this] { Guarded([this] { ExportList(); }); });
    menu_->addSeparator();
    connect(AddAction(menu_, WhyCaption), &QAction::triggered, this,
            [this] { Guarded([this] { OpenReport(); }); });
}

DeviceListTools::~DeviceListTools()
{
    // A report's reading of the system may still run; it touches nothing of ours, but its
    // thread must end before its object goes.
    for (QThread *reading : findChildren<QThread *>(Qt::FindDirectChildrenOnly))
        reading->wait();
}

void DeviceListTools::Restart()
{
    atRefresh_ = diagnosis::ReadCounters();
    afterRequests_.reset();
    const int refresh = ++refreshes_;
    QTimer::singleShot(RepliesTimeMs, this, [this, refresh] {
        if (refresh == refreshes_)
            afterRequests_ = diagnosis::ReadCounters();
    });
}

void DeviceListTools::ShowMenu(const QPoint &at)
{
    const int row = grid_->Row();
    menu_->actions().first()->setEnabled(!grid_->Cells(0, row).isEmpty());
    menu_->popup(grid_->View()->viewport()->mapToGlobal(at));
}

void DeviceListTools::CopyRow()
{
    const int row = grid_->Row();
    QStringList cells;
    for (int column = 0; column < StringGridModel::Columns; ++column)
        cells << grid_->Cells(column, row);
    QGuiApplication::clipboard()->setText(cells.join(QLatin1Char('\t')));
}

void DeviceListTools::ExportList()
{
    ExportDialog dialog(window_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    WriteList(dialog.selectedFiles().first());
}

void DeviceListTools::WriteList(const QString &path) const
{
    std::vector<Sighting> sightings;
    // Each name is asked of the system once, not once a row: a long list exports at once.
    QHash<unsigned, QString> names;
    for (const diagnosis::Answer &a : Answers()) {
        auto name = names.constFind(a.interfaceIndex);
        if (name == names.cend())
            name = names.insert(a.interfaceIndex, InterfaceName(a.interfaceIndex));
        sightings.push_back({a.reply, *name, a.interfaceIndex});
    }
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    const QByteArray bytes =
        RenderUtf8(AsListing(MergeSightings(sightings)), json ? Format::Json : Format::Csv);
    // Written beside it and put in its place only when whole: a failed write leaves the
    // file that was there as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Failure(CannotWrite.arg(path, file.errorString()));
    // A full disk or a size limit first takes part of a write without an error; the next
    // write of the rest then fails and says why.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            throw Failure(CannotWrite.arg(path, why));
        }
        done += written;
    }
    if (!file.commit())
        throw Failure(CannotWrite.arg(path, file.errorString()));
}

std::vector<diagnosis::Answer> DeviceListTools::Answers() const
{
    std::vector<diagnosis::Answer> answers;
    for (int row = 1; row < modules_->gridRowCount(); ++row) {
        if (const auto reply = modules_->rowReply(row))
            answers.push_back({*reply, modules_->rowInterface(row)});
    }
    return answers;
}

diagnosis::Observation DeviceListTools::Observe() const
{
    diagnosis::Observation o;
    o.interfaces = diagnosis::SystemInterfaces();
    // What the last Refresh's request really did on each interface: one that failed is
    // said so, and one that was not tried is not blamed for its silence.
    for (const SendOutcome &s : socket_->LastBroadcast())
        o.sends.push_back({s.via.index, s.failure});
    o.answers = Answers();
    o.before = atRefresh_;
    o.after = afterRequests_ ? *afterRequests_ : diagnosis::ReadCounters();
    o.port.bound = socket_->isOpen();
    // The window judges the firewall from its rules: it adds nothing to the ruleset.
    o.trace.whyNot = QStringLiteral("the window leaves the ruleset untouched");
    return o;
}

std::vector<diagnosis::Finding> DeviceListTools::Findings() const
{
    diagnosis::Observation o = Observe();
    diagnosis::ReadSystem(o);
    return diagnosis::Diagnose(o);
}

void DeviceListTools::OpenReport()
{
    auto *report = new MissingModuleReport(window_);
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->show();
    // Reading the firewall runs nft, which may take seconds; the window goes on drawing and
    // taking clicks meanwhile, and the report fills in when the reading is done.
    auto text = std::make_shared<QString>();
    QThread *reading = QThread::create([o = Observe(), text]() mutable {
        diagnosis::ReadSystem(o);
        *text = diagnosis::FindingsText(diagnosis::Diagnose(o));
    });
    reading->setParent(this);
    connect(reading, &QThread::finished, report, [report, text] { report->ShowFindings(*text); });
    connect(reading, &QThread::finished, reading, &QObject::deleteLater);
    reading->start();
}

} // namespace nerit
