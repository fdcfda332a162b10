#include "DeviceListTools.h"

#include "ErrorBox.h"
#include "Failure.h"
#include "FromSystem.h"
#include "MissingModuleReport.h"
#include "ModuleList.h"
#include "Output.h"
#include "StringGrid.h"
#include "SystemState.h"
#include "UdpSocket.h"
#include "Values.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>

namespace nerit {

namespace {

const QString CopyCaption = QStringLiteral("Copy");
const QString ExportCaption = QStringLiteral("Export list...");
const QString WhyCaption = QStringLiteral("Why is a module missing?...");
const QString ExportTitle = QStringLiteral("Export list");
const QString ExportFilters = QStringLiteral("CSV (*.csv);;JSON (*.json)");
const QString CannotWrite = QStringLiteral("Cannot write %1: %2");

QAction *AddAction(QMenu *menu, const QString &caption)
{
    QAction *action = menu->addAction(caption);
    action->setObjectName(caption);
    return action;
}

} // namespace

DeviceListTools::DeviceListTools(QWidget *window, StringGrid *grid, UdpSocket *socket)
    : QObject(window), window_(window), grid_(grid), socket_(socket), menu_(new QMenu(window))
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

void DeviceListTools::Restart()
{
    atRefresh_ = diagnosis::ReadCounters();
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
    QString filter;
    const QString path =
        QFileDialog::getSaveFileName(window_, ExportTitle, QString(), ExportFilters, &filter);
    if (path.isEmpty())
        return;
    // A name typed without an ending takes the one of the chosen type.
    QString chosen = path;
    if (!chosen.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) &&
        !chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        chosen += filter.startsWith(QStringLiteral("JSON")) ? QStringLiteral(".json")
                                                            : QStringLiteral(".csv");
    WriteList(chosen);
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
    const QString text =
        Render(AsListing(MergeSightings(sightings)), json ? Format::Json : Format::Csv);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 ||
        !file.flush())
        throw Failure(CannotWrite.arg(path, file.errorString()));
}

std::vector<diagnosis::Answer> DeviceListTools::Answers() const
{
    std::vector<diagnosis::Answer> answers;
    for (int row = 1; row < grid_->RowCount(); ++row) {
        if (grid_->Cells(0, row).isEmpty())
            continue;
        // The cells hold what the list's handler wrote from a reply, so they read back.
        try {
            DiscoveryReply reply;
            reply.IpAddress = ParseDotted(grid_->Cells(0, row));
            reply.IpMask = ParseDotted(grid_->Cells(1, row));
            reply.MacAddress = ParseMac(grid_->Cells(2, row));
            reply.DeviceId = grid_->Cells(3, row).toUShort();
            answers.push_back({reply, grid_->RowInterface(row)});
        } catch (const Failure &) {
            continue;
        }
    }
    return answers;
}

std::vector<diagnosis::Finding> DeviceListTools::Findings() const
{
    diagnosis::Observation o;
    o.interfaces = diagnosis::SystemInterfaces();
    // The window broadcasts through every interface that can; a failure there showed its box.
    for (const BroadcastInterface &i : BroadcastInterfaces())
        o.sends.push_back({i.index, {}});
    o.answers = Answers();
    o.before = atRefresh_;
    o.after = diagnosis::ReadCounters();
    o.port.bound = socket_->isOpen();
    diagnosis::ReadSystem(o);
    return diagnosis::Diagnose(o);
}

void DeviceListTools::OpenReport()
{
    auto *report = new MissingModuleReport(diagnosis::FindingsText(Findings()), window_);
    report->setAttribute(Qt::WA_DeleteOnClose);
    report->show();
}

} // namespace nerit
