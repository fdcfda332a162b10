/*
 * Gives each StringGridView a table interface for screen readers that wraps the toolkit's own and
 * changes how focus and empty cells read. UseAccessibleGrids installs GridFactory once. For the
 * view's class, the factory sets askingToolkit, asks for the view's interface so that the
 * toolkit's own table comes back, and wraps that table in a Grid. Grid forwards every call to that
 * table and wraps each cell it hands out in a GridCell, registered with QAccessible and found
 * again through cells_. Both wrappers hold ids rather than pointers and look the toolkit's
 * interface up on each call. A Grid deletes its cell wrappers and the toolkit's table when it
 * goes.
 */
#include "AccessibleGrid.h"

#include "StringGrid.h"

#include <QAccessible>
#include <QHash>
#include <QPointer>

namespace nerit {

namespace {

// The Name a GridCell gives when the toolkit's cell has an empty one.
const QString BlankCell = QStringLiteral("blank");

// The wrappers below answer for the toolkit's interfaces, which stay where they are, made and
// cached by the toolkit. Each is looked up by its id on every call, so one the toolkit has
// dropped is never touched. What needs no change is passed on here.
class Delegating : public QAccessibleInterface {
public:
    // inner is the QAccessible id of the toolkit's interface, never a pointer to it; role is what
    // role() answers once that id no longer resolves.
    Delegating(QAbstractItemView *view, QAccessible::Id inner, QAccessible::Role role)
        : view_(view), inner_(inner), role_(role)
    {
    }

    [[nodiscard]] QAccessibleInterface *Inner() const
    {
        // Null once the toolkit has deleted the interface with this id, so every forwarding method
        // checks it before use and falls back to an empty or neutral answer.
        return QAccessible::accessibleInterface(inner_);
    }

    [[nodiscard]] bool isValid() const override
    {
        QAccessibleInterface *inner = Inner();
        // A wrapper stays valid only while both the view and the toolkit's interface are alive and
        // the latter calls itself valid.
        return view_ != nullptr && inner != nullptr && inner->isValid();
    }
    [[nodiscard]] QWindow *window() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->window() : nullptr;
    }
    [[nodiscard]] QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->relations(match)
                                : QList<QPair<QAccessibleInterface *, QAccessible::Relation>>();
    }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->text(t) : QString();
    }
    void setText(QAccessible::Text t, const QString &text) override
    {
        if (QAccessibleInterface *inner = Inner())
            inner->setText(t, text);
    }
    [[nodiscard]] QRect rect() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->rect() : QRect();
    }
    // Once the toolkit's interface is gone, still the role the wrapper stands for.
    [[nodiscard]] QAccessible::Role role() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->role() : role_;
    }

protected:
    // Becomes null when the view is destroyed, so each use tests it before calling into the view.
    QPointer<QAbstractItemView> view_;
    QAccessible::Id inner_;

private:
    QAccessible::Role role_;
};

// A cell of the toolkit's table, told focused only while the view has the keyboard.
class GridCell : public Delegating,
                 public QAccessibleTableCellInterface,
                 public QAccessibleActionInterface {
public:
    GridCell(QAbstractItemView *view, QAccessible::Id inner)
        : Delegating(view, inner, QAccessible::Cell)
    {
    }

    // A cell stands for no QObject of its own; its table answers with the view.
    [[nodiscard]] QObject *object() const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *focusChild() const override { return nullptr; }
    // A cell is a leaf, so it has no focus child, child at a point or children of any kind.
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        // The factory answers for the view, so this resolves to the Grid and not to the toolkit's
        // table.
        return QAccessible::queryAccessibleInterface(view_);
    }
    // A reader says nothing at all for a cell without a name, so a move onto the empty row
    // below the modules sounds like no move.
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        // For example, a cell whose toolkit Name is "" reads as "blank"; Description and the other
        // texts pass through unchanged.
        const QString text = Delegating::text(t);
        return t == QAccessible::Name && text.isEmpty() ? BlankCell : text;
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessibleInterface *inner = Inner();
        // A cell whose toolkit interface is gone reports an empty state.
        if (inner == nullptr)
            return {};
        QAccessible::State state = inner->state();
        // Only the control with the keyboard has the focus; the current cell of a list
        // without it is just current.
        if (view_ == nullptr || !view_->hasFocus())
            state.focused = false;
        return state;
    }
    // Only the table-cell and action interfaces are offered; their methods below forward to the
    // toolkit cell's own interfaces, looked up again on each call.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    [[nodiscard]] bool isSelected() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr && cell->isSelected();
    }
    [[nodiscard]] QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr ? cell->columnHeaderCells() : QList<QAccessibleInterface *>();
    }
    [[nodiscard]] QList<QAccessibleInterface *> rowHeaderCells() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr ? cell->rowHeaderCells() : QList<QAccessibleInterface *>();
    }
    [[nodiscard]] int columnIndex() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        // -1 for the index and 1 for the extent are the answers of a cell whose toolkit interface
        // is gone.
        return cell != nullptr ? cell->columnIndex() : -1;
    }
    [[nodiscard]] int rowIndex() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr ? cell->rowIndex() : -1;
    }
    [[nodiscard]] int columnExtent() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr ? cell->columnExtent() : 1;
    }
    [[nodiscard]] int rowExtent() const override
    {
        QAccessibleTableCellInterface *cell = Cell();
        return cell != nullptr ? cell->rowExtent() : 1;
    }
    // The table is always the parent, which is the Grid.
    [[nodiscard]] QAccessibleInterface *table() const override { return parent(); }

    [[nodiscard]] QStringList actionNames() const override
    {
        QAccessibleActionInterface *actions = Actions();
        return actions != nullptr ? actions->actionNames() : QStringList();
    }
    void doAction(const QString &actionName) override
    {
        if (QAccessibleActionInterface *actions = Actions())
            actions->doAction(actionName);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &actionName) const override
    {
        QAccessibleActionInterface *actions = Actions();
        return actions != nullptr ? actions->keyBindingsForAction(actionName) : QStringList();
    }

private:
    [[nodiscard]] QAccessibleTableCellInterface *Cell() const
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->tableCellInterface() : nullptr;
    }
    [[nodiscard]] QAccessibleActionInterface *Actions() const
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->actionInterface() : nullptr;
    }
};

// The toolkit's table interface for the view, answering in its place; only the cells it
// hands out are wrapped.
class Grid : public Delegating, public QAccessibleTableInterface {
public:
    // Holds the id of the toolkit's table, which the destructor deletes, so the Grid owns it from
    // here on.
    Grid(QAbstractItemView *view, QAccessibleInterface *inner)
        : Delegating(view, QAccessible::uniqueId(inner), QAccessible::Table)
    {
    }
    ~Grid() override
    {
        // Every wrapper that Wrap registered is deleted with the Grid, which leaves no cell
        // wrapper pointing at a view that is gone.
        for (const QAccessible::Id id : std::as_const(cells_))
            QAccessible::deleteAccessibleInterface(id);
        // The toolkit's table was cached for the view too, but the view's entry is ours.
        QAccessible::deleteAccessibleInterface(inner_);
    }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;

    // The view is the object this table stands for, which lets the toolkit tie focus and events on
    // the view to this interface.
    [[nodiscard]] QObject *object() const override { return view_; }
    [[nodiscard]] QAccessibleInterface *focusChild() const override
    {
        QAccessibleInterface *inner = Inner();
        // Without the keyboard the grid has no focus child, which matches GridCell clearing its
        // focused flag.
        if (inner == nullptr || view_ == nullptr || !view_->hasFocus())
            return nullptr;
        // Wrap gives the same wrapper each time for the same toolkit cell, so a reader sees one
        // stable object per cell.
        return Wrap(inner->focusChild());
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? Wrap(inner->childAt(x, y)) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->parent() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? Wrap(inner->child(index)) : nullptr;
    }
    [[nodiscard]] int childCount() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->childCount() : 0;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        QAccessibleInterface *inner = Inner();
        if (inner == nullptr || child == nullptr)
            return -1;
        // The toolkit's table reads its own cell type out of what it is given.
        if (const auto *cell = dynamic_cast<const GridCell *>(child)) {
            // A GridCell is unwrapped to its toolkit cell before the toolkit looks it up. A
            // wrapper whose cell is gone gives -1, and any other child is passed on as it is.
            QAccessibleInterface *innerCell = cell->Inner();
            return innerCell != nullptr ? inner->indexOfChild(innerCell) : -1;
        }
        return inner->indexOfChild(child);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->state() : QAccessible::State();
    }
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Only the table interface is offered; a cell's actions and cell details live on GridCell.
        return t == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface *>(this)
                                                : nullptr;
    }

    [[nodiscard]] QAccessibleInterface *caption() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->caption() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *summary() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->summary() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *cellAt(int row, int column) const override
    {
        QAccessibleTableInterface *table = Table();
        // Cells come back wrapped, so a cell reached by position is the same object as one reached
        // through the children or the focus.
        return table != nullptr ? Wrap(table->cellAt(row, column)) : nullptr;
    }
    [[nodiscard]] int selectedCellCount() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->selectedCellCount() : 0;
    }
    [[nodiscard]] QList<QAccessibleInterface *> selectedCells() const override
    {
        QAccessibleTableInterface *table = Table();
        QList<QAccessibleInterface *> cells;
        if (table == nullptr)
            return cells;
        // Each selected cell is wrapped too, so the selection list names the same objects as
        // cellAt.
        for (QAccessibleInterface *cell : table->selectedCells())
            cells.append(Wrap(cell));
        return cells;
    }
    [[nodiscard]] QString columnDescription(int column) const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->columnDescription(column) : QString();
    }
    [[nodiscard]] QString rowDescription(int row) const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->rowDescription(row) : QString();
    }
    [[nodiscard]] int selectedColumnCount() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->selectedColumnCount() : 0;
    }
    [[nodiscard]] int selectedRowCount() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->selectedRowCount() : 0;
    }
    [[nodiscard]] int columnCount() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->columnCount() : 0;
    }
    [[nodiscard]] int rowCount() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->rowCount() : 0;
    }
    [[nodiscard]] QList<int> selectedColumns() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->selectedColumns() : QList<int>();
    }
    [[nodiscard]] QList<int> selectedRows() const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr ? table->selectedRows() : QList<int>();
    }
    [[nodiscard]] bool isColumnSelected(int column) const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->isColumnSelected(column);
    }
    [[nodiscard]] bool isRowSelected(int row) const override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->isRowSelected(row);
    }
    bool selectRow(int row) override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->selectRow(row);
    }
    bool selectColumn(int column) override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->selectColumn(column);
    }
    bool unselectRow(int row) override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->unselectRow(row);
    }
    bool unselectColumn(int column) override
    {
        QAccessibleTableInterface *table = Table();
        return table != nullptr && table->unselectColumn(column);
    }
    void modelChange(QAccessibleTableModelChangeEvent *event) override
    {
        QAccessibleTableInterface *table = Table();
        if (table == nullptr)
            return;
        // The toolkit's table handles the change first, so the cells it drops are already gone
        // when the loop below checks.
        table->modelChange(event);
        // The toolkit's table drops the cells of rows gone; their wrappers go with them,
        // before a new interface could take a dropped id.
        for (auto it = cells_.begin(); it != cells_.end();) {
            // A key that no longer resolves marks a dropped toolkit cell. For example, when a
            // removed row's cells are dropped, each of their keys yields null here, and that
            // wrapper is deleted and its entry erased.
            if (QAccessible::accessibleInterface(it.key()) == nullptr) {
                QAccessible::deleteAccessibleInterface(it.value());
                // erase returns the next entry, so the loop advances without a separate ++it.
                it = cells_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    [[nodiscard]] QAccessibleTableInterface *Table() const
    {
        QAccessibleInterface *inner = Inner();
        return inner != nullptr ? inner->tableInterface() : nullptr;
    }

    // Headers and the corner button never claim the focus: only the cells are wrapped.
    QAccessibleInterface *Wrap(QAccessibleInterface *cell) const
    {
        // Null and any child that is not a cell, such as a header or the corner button, are
        // returned unwrapped.
        if (cell == nullptr || cell->role() != QAccessible::Cell)
            return cell;
        const QAccessible::Id innerId = QAccessible::uniqueId(cell);
        // A cached wrapper is found by the toolkit cell's id and looked up again by its own id.
        if (const auto found = cells_.constFind(innerId); found != cells_.constEnd())
            return QAccessible::accessibleInterface(found.value());
        // The wrapper keeps only the toolkit cell's id, so it never outlives its cell as a
        // dangling pointer.
        auto *wrapper = new GridCell(view_, innerId);
        // registerAccessibleInterface gives QAccessible the wrapper and returns its id. That id is
        // kept so that modelChange and the destructor can delete the wrapper.
        cells_.insert(innerId, QAccessible::registerAccessibleInterface(wrapper));
        return wrapper;
    }

    // The toolkit's cell's id -> its wrapper's id.
    mutable QHash<QAccessible::Id, QAccessible::Id> cells_;
};

// True only while GridFactory queries the view itself, so the nested query falls past this factory
// and yields the toolkit's own table.
bool askingToolkit = false;

QAccessibleInterface *GridFactory(const QString &className, QObject *object)
{
    // Only the exact StringGridView class name is handled here, and a nested call made during the
    // query below returns null at once.
    if (askingToolkit || className != QLatin1String(StringGridView::staticMetaObject.className()))
        return nullptr;
    auto *view = qobject_cast<QAbstractItemView *>(object);
    if (view == nullptr)
        return nullptr;
    // The toolkit's table interface is not public: it is had by asking for the view's
    // interface while this factory stands aside.
    askingToolkit = true;
    // This query runs this factory again, and the flag makes it step aside for the toolkit's own
    // table.
    QAccessibleInterface *inner = QAccessible::queryAccessibleInterface(view);
    askingToolkit = false;
    // No wrapper when the toolkit gives no interface for the view.
    return inner != nullptr ? new Grid(view, inner) : nullptr;
}

} // namespace

void UseAccessibleGrids()
{
    // Only the first call installs GridFactory; each later call returns at once, so the factory is
    // never added twice.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(GridFactory);
}

} // namespace nerit
