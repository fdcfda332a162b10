#pragma once

#include "Conflicts.h"
#include "Protocol.h"
#include "StringGrid.h"

#include <QHash>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nerit {

// The device list window's modules: which replies are listed, on which interface each
// arrived, and which clash with another listed one (one IP address from two MAC addresses,
// one MAC address at two IP addresses). The grid views it as cells; a clashing row is
// marked and its note says what it clashes with.
//
// A listed module's row keeps the decoded reply (a few bytes) rather than four texts; its
// texts are made when the view or a caller asks for them. Texts written one by one are kept
// aside, so any cell may still hold any text.
class ModuleListModel : public StringGridModel {
    Q_OBJECT
public:
    explicit ModuleListModel(QObject *parent = nullptr);

    [[nodiscard]] int gridRowCount() const override { return static_cast<int>(rows_.size()); }
    void setGridRowCount(int count) override;
    [[nodiscard]] QString cell(int column, int row) const override;
    void setCell(int column, int row, const QString &text) override;
    void setRow(int row, const Row &texts) override;
    [[nodiscard]] bool rowMarked(int row) const override;
    [[nodiscard]] QString rowNote(int row) const override { return rowConflict(row); }

    // All four cells of a row below the header from a module's reply, in one change.
    void setReply(int row, const DiscoveryReply &reply);
    // The reply a row was listed from; nothing when a text was written into it since.
    [[nodiscard]] std::optional<DiscoveryReply> rowReply(int row) const;
    // The interface a row's datagram arrived on; 0 when unknown.
    [[nodiscard]] unsigned rowInterface(int row) const;
    void setRowInterface(int row, unsigned interfaceIndex);
    // What the row's module clashes with; empty when nothing (or the row holds no reply).
    [[nodiscard]] QString rowConflict(int row) const;
    // The modules listed since the last Refresh, for what clashes with them.
    [[nodiscard]] const ConflictFinder &conflicts() const { return conflicts_; }

private:
    // 20 bytes: the row storage is most of what a long list costs.
    struct RowRecord {
        DiscoveryReply reply;
        std::uint16_t interfaceSlot = 0; // into interfaces_; 0 is "unknown"
        std::uint8_t cells = 0;          // low four bits: from `reply`; high four: in written_
        bool counted = false;            // taken in by conflicts_
        [[nodiscard]] std::uint8_t fromReply() const { return cells & 0x0f; }
        [[nodiscard]] std::uint8_t written() const { return cells >> 4; }
    };
    static_assert(sizeof(RowRecord) <= 20);

    [[nodiscard]] bool valid(int column, int row) const
    {
        return column >= 0 && column < Columns && row >= 0 && row < gridRowCount();
    }
    [[nodiscard]] static quint64 key(int column, int row)
    {
        return (static_cast<quint64>(row) << 2) | static_cast<quint64>(column);
    }
    [[nodiscard]] bool listsReply(int row) const;
    void dropWritten(int row);
    // Takes in again the rows that show a reply, after rows went or a reply was replaced.
    void recountConflicts();
    static const DiscoveryReply &replyOfRow(const void *rows, std::uint32_t row);
    [[nodiscard]] std::uint16_t slotOfInterface(unsigned interfaceIndex);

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
    // The interface indexes rows arrived on, each once: a machine has a handful, and a row
    // keeps two bytes instead of four. Indexes past the last slot are kept per row in
    // interfaceOverflow_.
    std::vector<unsigned> interfaces_{0};
    QHash<unsigned, std::uint16_t> slotOf_;
    QHash<int, unsigned> interfaceOverflow_;
    ConflictFinder conflicts_; // over the rows that hold a reply, read from rows_
    // Whether the rows were taken in by conflicts_ in the order of the list, and the last:
    // then a new clash reaches only rows from the first that shares it to the newest.
    bool countedInOrder_ = true;
    std::uint32_t lastCounted_ = 0;
};

} // namespace nerit
