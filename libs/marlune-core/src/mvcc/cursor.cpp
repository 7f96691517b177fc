/*
 * Walks one table's row ids, listed once at construction, and reads each row from the store only
 * when asked, so ids created later are missed.
 */
#include "quern_core/mvcc/cursor.hpp"

#include <utility>

namespace quern_core::mvcc {

ScanCursor::ScanCursor(std::shared_ptr<MvStore> store, std::uint64_t tx_id, std::uint64_t table_id)
    : store_(std::move(store)), row_ids_(store_->scan_row_ids_for_table(table_id)), tx_id_(tx_id) {}

std::optional<RowID> ScanCursor::current_row_id() const {
  if (is_empty()) return std::nullopt;
  return row_ids_[index_];
}

// An empty optional can also mean that the transaction sees no version of a listed row.
MvResult<std::optional<Row>> ScanCursor::current_row() const {
  if (is_empty()) return std::optional<Row>{};
  return store_->read(tx_id_, row_ids_[index_]);
}

bool ScanCursor::forward() {
  if (index_ < row_ids_.size()) ++index_;
  return !is_empty();
}

}  // namespace quern_core::mvcc
