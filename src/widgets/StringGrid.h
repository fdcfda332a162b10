#pragma once

#include "Conflicts.h"
#include "OncePerFrame.h"
#include "Protocol.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QHash>
#include <QPointer>
#include <QTableView>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nerit {

// The cells of a four-column text grid; row 0 is the fixed header row.
// A listed module's row keeps the decoded reply (a few bytes) rather than four texts; its
// texts are made when the view or a caller asks for them. Texts written one by one are kept
// aside, so any cell may still hold any text. Rows of modules that clash with another listed
// one (one IP address from two MAC addresses, one MAC address at two IP addresses) get the
// conflict brush behind them and say which clash in their tooltip and accessible description.
class StringGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int Columns = 4;
    using Row = std::array<QString, Columns>;

    explicit StringGridModel(QObject *parent = nullptr);

    [[nodiscard]] int gridRowCount() const { return static_cast<int>(rows_.size()); }
    void setGridRowCount(int count);
    [[nodiscard]] QString cell(int column, int row) const;
    void setCell(int column, int row, const QString &text);
    // All four cells of a row below the header, in one change.
    void setRow(int row, const Row &texts);
    // All four cells of a row below the header from a module's reply, in one change.
    void setReply(int row, const DiscoveryReply &reply);
    // The reply a row was listed from; nothing when a text was written into it since.
    [[nodiscard]] std::optional<DiscoveryReply> rowReply(int row) const;
    // The interface a row's datagram arrived on; 0 when unknown.
    [[nodiscard]] unsigned rowInterface(int row) const;
    void setRowInterface(int row, unsigned interfaceIndex);
    // What the row's module clashes with; empty when nothing (or the row holds no reply).
    [[nodiscard]] QString rowConflict(int row) const;
    [[nodiscard]] const ConflictFinder &conflicts() const { return conflicts_; }
    void setConflictBrush(const QBrush &brush);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    struct RowRecord {
        DiscoveryReply reply;
        unsigned interfaceIndex = 0;
        std::uint8_t fromReply = 0; // bit per column: the text comes from `reply`
        std::uint8_t written = 0;   // bit per column: the text is in written_
        bool counted = false;       // taken in by conflicts_
    };
    static_assert(sizeof(RowRecord) <= 24);

    [[nodiscard]] bool valid(int column, int row) const
    {
        return column >= 0 && column < Columns && row >= 0 && row < gridRowCount();
    }
    [[nodiscard]] static quint64 key(int column, int row)
    {
        return (static_cast<quint64>(row) << 2) | static_cast<quint64>(column);
    }
    void dropWritten(int row);
    void emitChanged(int row, int firstColumn, int lastColumn);
    [[nodiscard]] bool conflicting(const RowRecord &record) const;
    // Takes in again the rows that show a reply, after rows went or a reply was replaced.
    void recountConflicts();
    static const DiscoveryReply &replyOfRow(const void *rows, std::uint32_t row);

    // The rows in pages of a fixed size rather than one array: a list of 10,000 rows holds
    // no spare capacity of thousands more, growing it never copies the rows listed, and a
    // row is found with a shift and a mask (the view and the finder ask at every cell and
    // every probe; a std::deque divides).
    class RowPages {
    public:
        [[nodiscard]] std::size_t size() const { return size_; }
        void resize(std::size_t size);
        RowRecord &operator[](std::size_t row) { return pages_[row >> PageBits][row & PageMask]; }
        const RowRecord &operator[](std::size_t row) const
        {
            return pages_[row >> PageBits][row & PageMask];
        }

    private:
        static constexpr std::size_t PageBits = 8;
        static constexpr std::size_t PageMask = (std::size_t(1) << PageBits) - 1;
        std::vector<std::unique_ptr<RowRecord[]>> pages_;
        std::size_t size_ = 0;
    };

    RowPages rows_; // rows_[0] is the header
    QHash<quint64, QString> written_;
    ConflictFinder conflicts_; // over the rows that hold a reply, read from rows_
    // Whether the rows were taken in by conflicts_ in the order of the list, and the last:
    // then a new clash reaches only rows from the first that shares it to the newest.
    bool countedInOrder_ = true;
    std::uint32_t lastCounted_ = 0;
    QBrush conflictBrush_;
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
    // The view, once built, is a child of `parent`.
    explicit StringGrid(QWidget *parent = nullptr);
    ~StringGrid() override;

    // The view, built at the first call.
    StringGridView *View();

    [[nodiscard]] int RowCount() const { return model_.gridRowCount(); }
    void SetRowCount(int count) { model_.setGridRowCount(count); }
    [[nodiscard]] QString Cells(int column, int row) const { return model_.cell(column, row); }
    void SetCell(int column, int row, const QString &text) { model_.setCell(column, row, text); }
    void SetRow(int row, const StringGridModel::Row &texts) { model_.setRow(row, texts); }
    void SetReply(int row, const DiscoveryReply &reply) { model_.setReply(row, reply); }
    [[nodiscard]] std::optional<DiscoveryReply> RowReply(int row) const
    {
        return model_.rowReply(row);
    }
    // The index of the interface the row's datagram arrived on; 0 when unknown.
    [[nodiscard]] unsigned RowInterface(int row) const { return model_.rowInterface(row); }
    void SetRowInterface(int row, unsigned interfaceIndex)
    {
        model_.setRowInterface(row, interfaceIndex);
    }
    [[nodiscard]] QString RowConflict(int row) const { return model_.rowConflict(row); }
    // The modules listed since the last Refresh, for what clashes with them.
    [[nodiscard]] const ConflictFinder &Conflicts() const { return model_.conflicts(); }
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
    StringGridModel model_;
    QPointer<StringGridView> view_;
};

} // namespace nerit
