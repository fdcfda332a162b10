#include "ModuleListModel.h"

#include <algorithm>
#include <tuple>

namespace nerit {

namespace {
constexpr std::uint8_t AllColumns = (1u << StringGridModel::Columns) - 1;
// The slot of a row whose interface index is kept in the overflow table.
constexpr std::uint16_t OverflowSlot = 0xffff;
} // namespace

ModuleListModel::ModuleListModel(QObject *parent)
    : StringGridModel(parent), conflicts_(&replyOfRow, &rows_)
{
    rows_.resize(2);
}

void ModuleListModel::RowPages::resize(std::size_t size)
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

const DiscoveryReply &ModuleListModel::replyOfRow(const void *rows, std::uint32_t row)
{
    return (*static_cast<const RowPages *>(rows))[row].reply;
}

void ModuleListModel::setGridRowCount(int count)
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
        for (int row = count; row < now; ++row) {
            dropWritten(row);
            if (rows_[static_cast<std::size_t>(row)].interfaceSlot == OverflowSlot)
                interfaceOverflow_.remove(row);
        }
        rows_.resize(static_cast<std::size_t>(count));
        // The finder cannot let rows go: take in again those that stay.
        recountConflicts();
        endRemoveRows();
    }
}

QString ModuleListModel::cell(int column, int row) const
{
    if (!valid(column, row))
        return {};
    const RowRecord &record = rows_[static_cast<std::size_t>(row)];
    const unsigned bit = 1u << column;
    if (record.written() & bit)
        return written_.value(key(column, row));
    if (!(record.fromReply() & bit))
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

void ModuleListModel::setCell(int column, int row, const QString &text)
{
    if (!valid(column, row))
        return;
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    const unsigned bit = 1u << column;
    const bool wasEmpty = !(record.cells & (bit | bit << 4));
    // The cell's text no longer comes from the reply.
    record.cells &= static_cast<std::uint8_t>(~bit);
    if (text.isEmpty()) {
        if (record.written() & bit)
            written_.remove(key(column, row));
        record.cells &= static_cast<std::uint8_t>(~(bit << 4));
        // Emptying an empty cell changes nothing a view shows: a Refresh of a long list
        // would otherwise redraw once per cell.
        if (wasEmpty)
            return;
    } else {
        written_.insert(key(column, row), text);
        record.cells |= static_cast<std::uint8_t>(bit << 4);
    }
    emitTextChanged(row, column, column);
}

void ModuleListModel::setRow(int row, const Row &texts)
{
    if (row < 1 || row >= gridRowCount())
        return;
    dropWritten(row);
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    record.cells = 0;
    for (int column = 0; column < Columns; ++column) {
        const QString &text = texts[static_cast<std::size_t>(column)];
        if (!text.isEmpty()) {
            written_.insert(key(column, row), text);
            record.cells |= static_cast<std::uint8_t>(1u << (column + 4));
        }
    }
    emitTextChanged(row, 0, Columns - 1);
}

void ModuleListModel::setReply(int row, const DiscoveryReply &reply)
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
    record.cells = AllColumns;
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
    emitTextChanged(row, 0, Columns - 1);
    // Rows listed before may clash with this one now: the view draws those in sight again.
    if (first <= last)
        emitMarksChanged(first, last);
}

bool ModuleListModel::listsReply(int row) const
{
    return row >= 1 && row < gridRowCount() &&
           rows_[static_cast<std::size_t>(row)].cells == AllColumns;
}

std::optional<DiscoveryReply> ModuleListModel::rowReply(int row) const
{
    if (!listsReply(row))
        return std::nullopt;
    return rows_[static_cast<std::size_t>(row)].reply;
}

void ModuleListModel::recountConflicts()
{
    conflicts_.Clear();
    countedInOrder_ = true;
    lastCounted_ = 0;
    for (std::size_t row = 1; row < rows_.size(); ++row) {
        RowRecord &record = rows_[row];
        record.counted = record.cells == AllColumns;
        if (record.counted) {
            conflicts_.AddRow(static_cast<std::uint32_t>(row));
            lastCounted_ = static_cast<std::uint32_t>(row);
        }
    }
}

bool ModuleListModel::rowMarked(int row) const
{
    return listsReply(row) && conflicts_.InConflict(rows_[static_cast<std::size_t>(row)].reply);
}

QString ModuleListModel::rowConflict(int row) const
{
    if (!listsReply(row))
        return {};
    return conflicts_.ConflictOf(rows_[static_cast<std::size_t>(row)].reply);
}

unsigned ModuleListModel::rowInterface(int row) const
{
    if (!valid(0, row))
        return 0;
    const std::uint16_t slot = rows_[static_cast<std::size_t>(row)].interfaceSlot;
    return slot == OverflowSlot ? interfaceOverflow_.value(row) : interfaces_[slot];
}

void ModuleListModel::setRowInterface(int row, unsigned interfaceIndex)
{
    if (!valid(0, row))
        return;
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    if (record.interfaceSlot == OverflowSlot)
        interfaceOverflow_.remove(row);
    record.interfaceSlot = slotOfInterface(interfaceIndex);
    if (record.interfaceSlot == OverflowSlot)
        interfaceOverflow_.insert(row, interfaceIndex);
}

std::uint16_t ModuleListModel::slotOfInterface(unsigned interfaceIndex)
{
    // A burst arrives on one interface: the newest slot is looked at first.
    if (interfaces_.back() == interfaceIndex)
        return static_cast<std::uint16_t>(interfaces_.size() - 1);
    if (interfaceIndex == 0)
        return 0;
    const auto found = slotOf_.constFind(interfaceIndex);
    if (found != slotOf_.cend())
        return *found;
    if (interfaces_.size() >= OverflowSlot)
        return OverflowSlot;
    const auto slot = static_cast<std::uint16_t>(interfaces_.size());
    interfaces_.push_back(interfaceIndex);
    slotOf_.insert(interfaceIndex, slot);
    return slot;
}

void ModuleListModel::dropWritten(int row)
{
    RowRecord &record = rows_[static_cast<std::size_t>(row)];
    for (int column = 0; record.written() != 0 && column < Columns; ++column) {
        if (record.written() & (1u << column))
            written_.remove(key(column, row));
        record.cells &= static_cast<std::uint8_t>(~(1u << (column + 4)));
    }
}

} // namespace nerit
