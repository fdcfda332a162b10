#pragma once

#include "OncePerFrame.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QPointer>
#include <QTableView>
#include <array>

namespace nerit {

// The cells a StringGridView draws: a four-column text grid addressed as (column, row), whose
// row 0 is the fixed header row. What the cells hold is the owner's business; the grid asks
// only for texts, and for each row whether it is marked and what its note says (shown as
// its tooltip and told to a screen reader). A marked row gets the mark brush behind it.
class StringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int Columns = 4;
    using Row = std::array<QString, Columns>;

    explicit StringGridModel(QObject *parent = nullptr) : QAbstractTableModel(parent) {}

    [[nodiscard]] virtual int gridRowCount() const = 0;
    // At least one row, the header, always stays.
    virtual void setGridRowCount(int count) = 0;
    [[nodiscard]] virtual QString cell(int column, int row) const = 0;
    virtual void setCell(int column, int row, const QString &text) = 0;
    // All four cells of a row below the header, in one change.
    virtual void setRow(int row, const Row &texts) = 0;
    [[nodiscard]] virtual bool rowMarked(int row) const = 0;
    // Empty when the row has nothing to say.
    [[nodiscard]] virtual QString rowNote(int row) const = 0;
    void setMarkBrush(const QBrush &brush);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

protected:
    // Tells the view that cells `firstColumn` to `lastColumn` of grid row `row` changed
    // their text.
    void emitTextChanged(int row, int firstColumn, int lastColumn);
    // Tells the view that grid rows `first` to `last` may have changed their marks and notes.
    void emitMarksChanged(int first, int last);

private:
    QBrush markBrush_;
};

// Draws a StringGrid's cells. Click is raised when the left button is released, wherever,
// after a press on a cell below the header, and when the keyboard moves the current cell.
// Tab leaves the grid.
class StringGridView : public QTableView {
    Q_OBJECT
public:
    StringGridView(StringGridModel *cells, QWidget *parent);

    // The current cell; row 1 is the first row below the header.
    [[nodiscard]] int Row() const;
    [[nodiscard]] int Col() const;
    // Makes (column, row) current as a click would, without raising Click.
    void SetCurrent(int column, int row);
    // The list has no type-ahead: only the navigation keys move the current cell.
    void keyboardSearch(const QString &search) override;
    // When the current cell moved without the user's key or click (a Refresh emptied the
    // rows under it) while the list has the keyboard, a screen reader is told of the cell
    // it is on now, a moment later. Meant for when the rows have settled.
    void TellMovedCurrentCell();

signals:
    void Click();

protected:
    void changeEvent(QEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = {}) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Tells a screen reader that the current cell has the focus, while the list has it.
    void TellCurrentCell();
    void RowCountChanged(int oldCount, int newCount);
    // Model rows `first` to `last` changed: those in sight are drawn again at the next
    // frame, with whatever else changed until then.
    void RedrawRows(int first, int last);
    void DrawPendingRows();
    // Model row `row`: its one fixed height and its top in the cell area.
    [[nodiscard]] int RowHeight() const;
    [[nodiscard]] int RowTop(int row) const;

    StringGridModel *cells_;
    // Nonzero while a key or a button of the user's is handled here.
    int handlingInput_ = 0;
    bool pressedOnCell_ = false;
    // The current cell moved since a screen reader was last told of it.
    bool currentMovedUntold_ = false;
    OncePerFrame geometries_{this, [this] { updateGeometries(); }};
    // The rows to draw at the next frame; none when first is above last.
    int redrawFirst_ = 0;
    int redrawLast_ = -1;
    OncePerFrame redraw_{this, [this] { DrawPendingRows(); }};
};

// A text grid addressed as (column, row) with one fixed header row. The cells exist from
// the start; the view that draws them is built when first asked for. Building a table view
// loads the system's fonts (its headers measure their text), which a window can leave until
// after its creation handler has filled the cells and sent its first request.
class StringGrid : public QObject {
    Q_OBJECT
public:
    // Takes `cells` as its child. The view, once built, is a child of `parent`.
    explicit StringGrid(StringGridModel *cells, QWidget *parent = nullptr);
    ~StringGrid() override;

    // The view, built at the first call.
    StringGridView *View();
    [[nodiscard]] StringGridModel *Model() const { return model_; }

    [[nodiscard]] int RowCount() const { return model_->gridRowCount(); }
    void SetRowCount(int count) { model_->setGridRowCount(count); }
    [[nodiscard]] QString Cells(int column, int row) const { return model_->cell(column, row); }
    void SetCell(int column, int row, const QString &text) { model_->setCell(column, row, text); }
    void SetRow(int row, const StringGridModel::Row &texts) { model_->setRow(row, texts); }
    // The current cell; row 1 is the first row below the header. Before the view is built
    // it is the first cell below the header.
    [[nodiscard]] int Row() const { return view_ != nullptr ? view_->Row() : 1; }
    [[nodiscard]] int Col() const { return view_ != nullptr ? view_->Col() : 0; }
    void SetCurrent(int column, int row) { View()->SetCurrent(column, row); }
    // What a screen reader says of the list after its name; kept for the view until it is
    // built.
    void SetDescription(const QString &text);

signals:
    void Click();

private:
    QWidget *parent_;
    QString description_;
    StringGridModel *model_;
    QPointer<StringGridView> view_;
};

} // namespace nerit
