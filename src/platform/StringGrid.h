#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <array>
#include <vector>

namespace nerit {

// The cells of a four-column text grid; row 0 is the fixed header row.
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

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;

private:
    std::vector<Row> rows_; // rows_[0] is the header
};

// A text grid addressed as (column, row) with one fixed header row. Click is raised when
// the left button is released, wherever, after a press on a cell below the header, and
// when the keyboard moves the current cell. Tab leaves the grid.
class StringGrid : public QTableView {
    Q_OBJECT
public:
    explicit StringGrid(QWidget *parent = nullptr);

    [[nodiscard]] int RowCount() const { return model_.gridRowCount(); }
    void SetRowCount(int count)
    {
        model_.setGridRowCount(count);
        // The last row is the empty one the next reply fills: it has come on no interface.
        if (count > 0 && interfaces_.size() > static_cast<std::size_t>(count - 1))
            interfaces_.resize(static_cast<std::size_t>(count - 1));
    }
    [[nodiscard]] QString Cells(int column, int row) const { return model_.cell(column, row); }
    void SetCell(int column, int row, const QString &text) { model_.setCell(column, row, text); }
    void SetRow(int row, const StringGridModel::Row &texts) { model_.setRow(row, texts); }
    // The interface the row's reply came on (0 = unknown).
    [[nodiscard]] unsigned RowInterface(int row) const
    {
        return row > 0 && static_cast<std::size_t>(row) < interfaces_.size()
                   ? interfaces_[static_cast<std::size_t>(row)]
                   : 0;
    }
    void SetRowInterface(int row, unsigned interfaceIndex)
    {
        if (row < 1 || row >= RowCount())
            return;
        if (interfaces_.size() <= static_cast<std::size_t>(row))
            interfaces_.resize(static_cast<std::size_t>(row) + 1);
        interfaces_[static_cast<std::size_t>(row)] = interfaceIndex;
    }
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
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    StringGridModel model_;
    bool pressedOnCell_ = false;
    std::vector<unsigned> interfaces_; // by row; row 0 is the header
};

} // namespace nerit
