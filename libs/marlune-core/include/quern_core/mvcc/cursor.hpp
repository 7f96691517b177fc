#pragma once
// A cursor over one table's rows in the multi-version store.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quern_core/mvcc/database.hpp"

namespace quern_core::mvcc {

// Walks the row ids that the table held when the cursor was made, in key
// order, and reads each in the snapshot of one transaction. Rows inserted
// later are not seen; an id whose row the transaction cannot see reads as
// no row.
class ScanCursor {
 public:
  ScanCursor(std::shared_ptr<MvStore> store, std::uint64_t tx_id, std::uint64_t table_id);

  // The id at the position; none past the end.
  std::optional<RowID> current_row_id() const;
  // The row at the position as the transaction sees it; none past the end
  // or when the transaction does not see it.
  MvResult<std::optional<Row>> current_row() const;
  // Moves to the next id; answers whether the cursor is still on one.
  bool forward();
  bool is_empty() const noexcept { return index_ >= row_ids_.size(); }

 private:
  std::shared_ptr<MvStore> store_;
  std::vector<RowID> row_ids_;
  std::size_t index_ = 0;
  std::uint64_t tx_id_;
};

}  // namespace quern_core::mvcc
