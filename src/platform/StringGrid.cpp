/*
 * Keeps the texts of a four-column grid in StringGridModel, where grid row 0 is the header and
 * grid row n is model row n - 1, and shows them in StringGrid, a read-only table view that owns
 * that model. The view turns its callers' (column, row) addresses into model indices. It raises
 * Click for a left press that began on a cell, or for a navigation key that moved the current
 * cell. Every setter goes through the model, so the view repaints from the model's change signals.
 */
#include "StringGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace nerit {

// Starts with the header row and one row below it, so the view shows one empty row.
StringGridModel::StringGridModel(QObject *parent) : QAbstractTableModel(parent), rows_(2) {}

void StringGridModel::setGridRowCount(int count)
{
    // The header row always stays; a count of 1 leaves the view with no cells.
    count = std::max(count, 1);
    const int now = gridRowCount();
    // Model rows are grid rows 1.., the header lives in the view's header.
    if (count > now) {
        // Model rows sit one below grid rows: growing from 2 to 5 grid rows inserts model rows 1
        // to 3.
        beginInsertRows({}, now - 1, count - 2);
        rows_.resize(static_cast<std::size_t>(count));
        endInsertRows();
    } else if (count < now) {
        // Shrinking from 3 grid rows to 1 removes model rows 0 to 1.
        beginRemoveRows({}, count - 1, now - 2);
        rows_.resize(static_cast<std::size_t>(count));
        endRemoveRows();
    }
}

QString StringGridModel::cell(int column, int row) const
{
    if (column < 0 || column >= Columns || row < 0 || row >= gridRowCount())
        return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

void StringGridModel::setCell(int column, int row, const QString &text)
{
    if (column < 0 || column >= Columns || row < 0 || row >= gridRowCount())
        return;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text;
    // The header text reaches the view through headerData, so its change is announced on the
    // header rather than as a cell.
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, column, column);
    } else {
        const QModelIndex changed = index(row - 1, column);
        emit dataChanged(changed, changed, {Qt::DisplayRole});
    }
}

void StringGridModel::setRow(int row, const Row &texts)
{
    if (row < 1 || row >= gridRowCount())
        return;
    rows_[static_cast<std::size_t>(row)] = texts;
    emit dataChanged(index(row - 1, 0), index(row - 1, Columns - 1), {Qt::DisplayRole});
}

int StringGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : gridRowCount() - 1;
}

int StringGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QVariant StringGridModel::data(const QModelIndex &index, int role) const
{
    // The accessible text role returns the same text as the display role.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    return cell(index.column(), index.row() + 1);
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return cell(section, 0);
}

StringGrid::StringGrid(QWidget *parent) : QTableView(parent)
{
    setModel(&model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(16);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setDefaultSectionSize(121);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setFixedHeight(17);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    // Tab goes on to the window's next control instead of the next cell.
    setTabKeyNavigation(false);
}

int StringGrid::Row() const
{
    const QModelIndex current = currentIndex();
    // With no current cell, the first row below the header counts as current.
    return current.isValid() ? current.row() + 1 : 1;
}

int StringGrid::Col() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : 0;
}

void StringGrid::SetCurrent(int column, int row)
{
    // Row 0, the header, maps to model row -1, which names no cell.
    setCurrentIndex(model_.index(row - 1, column));
}

void StringGrid::keyboardSearch(const QString &) {}

void StringGrid::mousePressEvent(QMouseEvent *event)
{
    // Only a left press is recorded, so a right click neither sets nor clears the flag.
    if (event->button() == Qt::LeftButton)
        pressedOnCell_ = indexAt(event->position().toPoint()).isValid();
    QTableView::mousePressEvent(event);
}

void StringGrid::mouseReleaseEvent(QMouseEvent *event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Where the button comes up does not matter, only where it went down.
    const bool click = pressedOnCell_;
    // Cleared at each left release, so a later release without a new press on a cell raises
    // nothing.
    pressedOnCell_ = false;
    if (click)
        emit Click();
}

void StringGrid::keyPressEvent(QKeyEvent *event)
{
    // Taken before the base class moves the cell, so Up on the first row, which moves nothing,
    // raises no Click.
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        if (currentIndex() != before)
            emit Click();
        break;
    default:
        break;
    }
}

} // namespace nerit
