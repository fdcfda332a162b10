#include "StringGrid.h"

#include "AccessibleGrid.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <algorithm>
#include <tuple>

namespace nerit {

namespace {

// How long a screen reader is given to speak the list before it hears of its current cell.
constexpr int TellCellAfterMs = 700;
constexpr std::uint8_t AllColumns = (1u << StringGridModel::Columns) - 1;
// Made once: a change of a cell's text is told for every reply and every cell a Refresh
// empties, and a list made for each would be allocated and freed each time.
const QList<int> DisplayOnly{Qt::DisplayRole};

// A third of the way from the cells' own background to red: it stands out in a light and
// in a dark palette alike, and the cells' text keeps its contrast.
QBrush ConflictBrush(const QPalette &palette)
{
    const QColor base = palette.color(QPalette::Base);
    return QColor::fromRgbF(base.redF() * 2 / 3 + 1.0f / 3, base.greenF() * 2 / 3,
                            base.blueF() * 2 / 3);
}

// The header row has one fixed height. Qt's own size hint measures the header texts, and
// any change of a cell drops it: the scroll range, which follows the rows once per frame,
// would measure them all again to find that height.
class FixedHeightHeader : public QHeaderView {
public:
    explicit FixedHeightHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {}
    [[nodiscard]] QSize sizeHint() const override { return {length(), minimumHeight()}; }
};

// Rows that arrive out of sight change only the scroll range. Once the thumb has shrunk to
// its least length, a few hundred rows in, a longer range looks the same; redrawing the bar
// (one of the slowest controls to draw) once per frame would then show nothing new.
class ListScrollBar : public QScrollBar {
public:
    explicit ListScrollBar(QWidget *parent) : QScrollBar(Qt::Vertical, parent) {}

protected:
    void sliderChange(SliderChange change) override
    {
        if (change != SliderValueChange && isVisible() && Look() == drawn_)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *event) override
    {
        drawn_ = Look();
        QScrollBar::paintEvent(event);
    }

private:
    struct Appearance {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Appearance &) const = default;
    };
    [[nodiscard]] Appearance Look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                value() == minimum(), value() == maximum()};
    }
    Appearance drawn_;
};
} // namespace

StringGridModel::StringGridModel(QObject *parent)
    : QAbstractTableModel(parent), conflicts_(&replyOfRow, &rows_)
{
    rows_.resize(2);
}

void StringGridModel::RowPages::resize(std::size_t size)
{
    const std::size_t pages = (size + PageMask) >> PageBits;
    // Rows let go and taken again start empty; a new page is made empty.
    for (std::size_t row = size_; row < size && (row >> PageBits) < pages_.size(); ++row)
        (*this)[row] = {};
    const std::size_t had = pages_.size();
    pages_.resize(pages);
    for (std::size_t page = had; page < pages; ++page)
        pages_[page] = std::make_unique<RowRecord[]>(PageMask + 1);
    size_ = size;
}

const DiscoveryReply &StringGridModel::replyOfRow(const void *rows, std::uint32_t row)
{
    return (*static_cast<const RowPages *>(rows))[row].reply;
}

void StringGridModel::setGridRowCount(int count)
{
    count = std::max(count, 1);
    const int now = gridRowCount();
    // Model rows are grid rows 1.., the header lives in the view's header.
    if (count > now) {
        beginInsertRows({}, now - 1, count - 2);
        rows_.resize(static_cast<std::size_t>(count));
        endInsertRows();
    } else if (count < now) {
        beginRemoveRows({}, count - 1, now - 2);
        for (int row = count; row < now; ++row)
            dropWritten(row);
        rows_.resize(static_cast<std::size_t>(count));
        // The finder cannot let rows go: take in again those that stay.
        recountConflicts();
        endRemoveRows();
    }
}

QString StringGridModel::cell(int column, int row) const
{
    if (!valid(column, row))
        return {};
    const RowRecord &record = rows_[static_cast<std::size_t>(row)];
    const unsigned bit = 1u << column;
    if (record.written & bit)
        return written_.value(key(column, row));
    if (!(record.fromReply & bit))
        return {};
    switch (column) {
    case 0:
        return FormatDotted(record.reply.IpAddress);
    case 1:
        return FormatDotted(record.reply.IpMask);
    case 2:
        return FormatMac(record.reply.MacAddress);
    default:
        return FormatDeviceId(record.reply.DeviceId);
    }
}

void StringGridModel::setCell(int column, int row, const QString &text)
{
    if (!valid(column, row))
        return;
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << column);
    const bool wasEmpty = !(record.written & bit) && !(record.fromReply & bit);
    record.fromReply &= static_cast<std::uint8_t>(~bit);
    if (text.isEmpty()) {
        if (record.written & bit)
            written_.remove(key(column, row));
        record.written &= static_cast<std::uint8_t>(~bit);
        // Emptying an empty cell changes nothing a view shows: a Refresh of a long list
        // would otherwise redraw once per cell.
        if (wasEmpty)
            return;
    } else {
        written_.insert(key(column, row), text);
        record.written |= bit;
    }
    emitChanged(row, column, column);
}

void StringGridModel::setRow(int row, const Row &texts)
{
    if (row < 1 || row >= gridRowCount())
        return;
    dropWritten(row);
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    record.fromReply = 0;
    for (int column = 0; column < Columns; ++column) {
        const QString &text = texts[static_cast<std::size_t>(column)];
        if (!text.isEmpty()) {
            written_.insert(key(column, row), text);
            record.written |= static_cast<std::uint8_t>(1u << column);
        }
    }
    emitChanged(row, 0, Columns - 1);
}

void StringGridModel::setReply(int row, const DiscoveryReply &reply)
{
    if (row < 1 || row >= gridRowCount())
        return;
    dropWritten(row);
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    // The finder reads a row's addresses from its reply: a reply it holds that is replaced
    // (a one-row list after a Refresh) would leave it looking up the wrong row, and the
    // module's earlier answer would go on clashing with its new one.
    const bool replaced = record.counted;
    record.reply = reply;
    record.fromReply = AllColumns;
    record.counted = true;
    // The rows whose clashes may have changed; none when first is above last.
    int first = 1;
    int last = gridRowCount() - 1;
    if (replaced) {
        recountConflicts();
    } else {
        const auto taken = static_cast<std::uint32_t>(row);
        countedInOrder_ = countedInOrder_ && taken > lastCounted_;
        lastCounted_ = std::max(lastCounted_, taken);
        const std::uint32_t shared = conflicts_.AddRow(taken);
        // Taken in in order, they lie between the first that shares the clash and this one.
        if (shared == ConflictFinder::NoRow)
            last = 0;
        else if (countedInOrder_)
            std::tie(first, last) = std::pair(int(shared), row);
    }
    emitChanged(row, 0, Columns - 1);
    // Rows listed before may clash with this one now: the view draws those in sight again.
    if (first <= last)
        emit dataChanged(index(first - 1, 0), index(last - 1, Columns - 1),
                         {Qt::BackgroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

std::optional<DiscoveryReply> StringGridModel::rowReply(int row) const
{
    if (row < 1 || row >= gridRowCount())
        return std::nullopt;
    const RowRecord &record = rows_[static_cast<std::size_t>(row)];
    if (record.fromReply != AllColumns)
        return std::nullopt;
    return record.reply;
}

void StringGridModel::recountConflicts()
{
    conflicts_.Clear();
    countedInOrder_ = true;
    lastCounted_ = 0;
    for (std::size_t row = 1; row < rows_.size(); ++row) {
        RowRecord &record = rows_[row];
        record.counted = record.fromReply == AllColumns;
        if (record.counted) {
            conflicts_.AddRow(static_cast<std::uint32_t>(row));
            lastCounted_ = static_cast<std::uint32_t>(row);
        }
    }
}

bool StringGridModel::conflicting(const RowRecord &record) const
{
    return record.fromReply == AllColumns && conflicts_.InConflict(record.reply);
}

QString StringGridModel::rowConflict(int row) const
{
    if (row < 1 || row >= gridRowCount())
        return {};
    const RowRecord &record = rows_[static_cast<std::size_t>(row)];
    return record.fromReply == AllColumns ? conflicts_.ConflictOf(record.reply) : QString();
}

void StringGridModel::setConflictBrush(const QBrush &brush)
{
    conflictBrush_ = brush;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, Columns - 1), {Qt::BackgroundRole});
}

unsigned StringGridModel::rowInterface(int row) const
{
    return valid(0, row) ? rows_[static_cast<std::size_t>(row)].interfaceIndex : 0;
}

void StringGridModel::setRowInterface(int row, unsigned interfaceIndex)
{
    if (valid(0, row))
        rows_[static_cast<std::size_t>(row)].interfaceIndex = interfaceIndex;
}

void StringGridModel::dropWritten(int row)
{
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    for (int column = 0; record.written != 0 && column < Columns; ++column) {
        if (record.written & (1u << column))
            written_.remove(key(column, row));
        record.written &= static_cast<std::uint8_t>(~(1u << column));
    }
}

void StringGridModel::emitChanged(int row, int firstColumn, int lastColumn)
{
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, firstColumn, lastColumn);
    else
        emit dataChanged(index(row - 1, firstColumn), index(row - 1, lastColumn), DisplayOnly);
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
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return cell(index.column(), index.row() + 1);
    case Qt::BackgroundRole:
        if (conflicting(rows_[static_cast<std::size_t>(index.row() + 1)]))
            return conflictBrush_;
        return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        const QString conflict = rowConflict(index.row() + 1);
        return conflict.isEmpty() ? QVariant() : QVariant(conflict);
    }
    default:
        return {};
    }
}

QVariant StringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return cell(section, 0);
}

StringGrid::StringGrid(QWidget *parent) : QObject(parent), parent_(parent) {}

StringGrid::~StringGrid()
{
    // The view draws from model_, which goes with this object.
    delete view_.data();
}

StringGridView *StringGrid::View()
{
    if (view_ == nullptr) {
        view_ = new StringGridView(&model_, parent_);
        connect(view_, &StringGridView::Click, this, &StringGrid::Click);
        view_->setAccessibleDescription(description_);
        if (parent_ != nullptr && parent_->isVisible())
            view_->show();
    }
    return view_;
}

void StringGrid::SetDescription(const QString &text)
{
    description_ = text;
    if (view_ != nullptr)
        view_->setAccessibleDescription(text);
}

StringGridView::StringGridView(StringGridModel *cells, QWidget *parent)
    : QTableView(parent), cells_(cells)
{
    UseAccessibleGrids();
    setModel(cells_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalHeader(new FixedHeightHeader(this));
    setVerticalScrollBar(new ListScrollBar(this));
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
    // Replies that trickle in add rows one by one: see RowCountChanged.
    disconnect(verticalHeader(), &QHeaderView::sectionCountChanged, this, nullptr);
    connect(verticalHeader(), &QHeaderView::sectionCountChanged, this,
            &StringGridView::RowCountChanged);
    cells_->setConflictBrush(ConflictBrush(palette()));
}

void StringGridView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        cells_->setConflictBrush(ConflictBrush(palette()));
}

void StringGridView::RowCountChanged(int oldCount, int newCount)
{
    // Rows are only ever added at the end: below them is empty, so the rows added are all
    // that needs drawing. The table view would lay out and redraw every visible row.
    if (newCount <= oldCount || !isVisible()) {
        QTableView::rowCountChanged(oldCount, newCount);
        return;
    }
    if (RowTop(oldCount) < viewport()->height())
        RedrawRows(oldCount, newCount - 1);
    // The scroll bar follows at most once per frame.
    geometries_.Request();
}

void StringGridView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                 const QList<int> &roles)
{
    // The view redraws all of itself for a change of more than one cell. Every row has the
    // one fixed height: only the rows changed that are in sight are drawn again, and nothing
    // when none is (a clash that marks rows far down the list while its top is shown).
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        QTableView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (isVisible())
        RedrawRows(topLeft.row(), bottomRight.row());
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this,
                                               QAccessibleTableModelChangeEvent::DataChanged);
        event.setFirstRow(topLeft.row());
        event.setFirstColumn(topLeft.column());
        event.setLastRow(bottomRight.row());
        event.setLastColumn(bottomRight.column());
        QAccessible::updateAccessibility(&event);
    }
}

void StringGridView::RedrawRows(int first, int last)
{
    // Replies come by the hundred between two frames: a row is drawn when it arrives, and
    // again when a clash that comes a moment later marks it. Drawn once per frame, they are
    // drawn once. The rows, not their places, are kept until then: the list may scroll.
    const bool pending = redrawFirst_ <= redrawLast_;
    redrawFirst_ = pending ? std::min(redrawFirst_, first) : first;
    redrawLast_ = pending ? std::max(redrawLast_, last) : last;
    redraw_.Request();
}

void StringGridView::DrawPendingRows()
{
    const int top = std::max(RowTop(redrawFirst_), 0);
    const int bottom = std::min(RowTop(redrawLast_ + 1), viewport()->height());
    redrawFirst_ = 0;
    redrawLast_ = -1;
    if (top < bottom)
        viewport()->update(0, top, viewport()->width(), bottom - top);
}

void StringGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // The table view tells a screen reader that the new current cell has the focus whenever
    // it changes, also when a Refresh or a re-scan empties the list under another control,
    // or under this one without a key pressed: the reader then reads the list as if the user
    // had moved there. Only a move the user made here is announced as one.
    if (hasFocus() && handlingInput_ > 0)
        QTableView::currentChanged(current, previous);
    else
        QAbstractItemView::currentChanged(current, previous);
}

void StringGridView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // The toolkit tells a screen reader of the list's focus once this handler is done, and
    // of nothing inside it: the current cell is told after that, so that the reader is on
    // the cell the arrow keys move from, and reads it when asked where it is. A reader
    // skips a focus that a newer one follows, and would not say the list's name and count:
    // the cell waits until the reader has had time for them.
    if (QAccessible::isActive())
        QTimer::singleShot(TellCellAfterMs, this, &StringGridView::TellCurrentCell);
}

void StringGridView::TellCurrentCell()
{
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(this);
    QAccessibleTableInterface *table = list != nullptr ? list->tableInterface() : nullptr;
    QAccessibleInterface *cell =
        table != nullptr ? table->cellAt(current.row(), current.column()) : nullptr;
    if (cell == nullptr)
        return;
    QAccessibleEvent focus(cell, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
}

int StringGridView::RowHeight() const
{
    return verticalHeader()->defaultSectionSize();
}

int StringGridView::RowTop(int row) const
{
    // Every row has the one fixed height, so a row's place is a product; asking the header
    // would recount the places of all rows after each insertion.
    return row * RowHeight() - verticalOffset();
}

int StringGridView::Row() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + 1 : 1;
}

int StringGridView::Col() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : 0;
}

void StringGridView::SetCurrent(int column, int row)
{
    setCurrentIndex(cells_->index(row - 1, column));
}

void StringGridView::keyboardSearch(const QString &) {}

void StringGridView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressedOnCell_ = indexAt(event->position().toPoint()).isValid();
    ++handlingInput_;
    QTableView::mousePressEvent(event);
    --handlingInput_;
}

void StringGridView::mouseReleaseEvent(QMouseEvent *event)
{
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Where the button comes up does not matter, only where it went down.
    const bool click = pressedOnCell_;
    pressedOnCell_ = false;
    if (click)
        emit Click();
}

void StringGridView::keyPressEvent(QKeyEvent *event)
{
    // Most laptops have no Menu key: Shift+F10 opens the context menu as that key does,
    // at the current cell.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        const QPoint at = inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at),
                               event->modifiers());
        QCoreApplication::sendEvent(this, &menu);
        event->accept();
        return;
    }
    const QModelIndex before = currentIndex();
    ++handlingInput_;
    QTableView::keyPressEvent(event);
    --handlingInput_;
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
