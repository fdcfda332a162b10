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

namespace nerit {

namespace {

// How long a screen reader is given to speak the list before it hears of its current cell.
constexpr int TellCellAfterMs = 700;
// Made once: a change of a cell's text is told for every reply and every cell a Refresh
// empties, and a list made for each would be allocated and freed each time.
const QList<int> DisplayOnly{Qt::DisplayRole};
const QList<int> MarkRoles{Qt::BackgroundRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole};

// A third of the way from the cells' own background to red: it stands out in a light and
// in a dark palette alike, and the cells' text keeps its contrast.
QBrush MarkBrush(const QPalette &palette)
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

void StringGridModel::setMarkBrush(const QBrush &brush)
{
    markBrush_ = brush;
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, Columns - 1), {Qt::BackgroundRole});
}

void StringGridModel::emitTextChanged(int row, int firstColumn, int lastColumn)
{
    if (row == 0)
        emit headerDataChanged(Qt::Horizontal, firstColumn, lastColumn);
    else
        emit dataChanged(index(row - 1, firstColumn), index(row - 1, lastColumn), DisplayOnly);
}

void StringGridModel::emitMarksChanged(int first, int last)
{
    emit dataChanged(index(first - 1, 0), index(last - 1, Columns - 1), MarkRoles);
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
        return rowMarked(index.row() + 1) ? QVariant(markBrush_) : QVariant();
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        const QString note = rowNote(index.row() + 1);
        return note.isEmpty() ? QVariant() : QVariant(note);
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

StringGrid::StringGrid(StringGridModel *cells, QWidget *parent)
    : QObject(parent), parent_(parent), model_(cells)
{
    model_->setParent(this);
}

StringGrid::~StringGrid()
{
    // The view draws from model_, a child of this object.
    delete view_.data();
}

StringGridView *StringGrid::View()
{
    if (view_ == nullptr) {
        view_ = new StringGridView(model_, parent_);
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
    cells_->setMarkBrush(MarkBrush(palette()));
}

void StringGridView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        cells_->setMarkBrush(MarkBrush(palette()));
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
    if (hasFocus() && handlingInput_ > 0) {
        currentMovedUntold_ = false;
        QTableView::currentChanged(current, previous);
    } else {
        currentMovedUntold_ = true;
        QAbstractItemView::currentChanged(current, previous);
    }
}

void StringGridView::TellMovedCurrentCell()
{
    if (!currentMovedUntold_ || !hasFocus() || !QAccessible::isActive())
        return;
    currentMovedUntold_ = false;
    // After whatever the reader is saying of the change that moved it.
    QTimer::singleShot(TellCellAfterMs, this, &StringGridView::TellCurrentCell);
}

void StringGridView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    // The toolkit tells a screen reader of the list's focus once this handler is done, and
    // of nothing inside it: the current cell is told after that, so that the reader is on
    // the cell the arrow keys move from, and reads it when asked where it is. A reader
    // skips a focus that a newer one follows, and would not say the list's name and count:
    // the cell waits until the reader has had time for them.
    if (QAccessible::isActive()) {
        currentMovedUntold_ = false;
        QTimer::singleShot(TellCellAfterMs, this, &StringGridView::TellCurrentCell);
    }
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
