#pragma once
// The in-memory record sorter behind ORDER BY, GROUP BY and index builds.
//
// Records are collected, sorted once by their leading key columns, and
// handed back one at a time in key order; records with equal keys come back
// in the order they were inserted. Handing out a record is constant time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quern_core/collate.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vdbe/insn.hpp"

namespace quern_core::vdbe {

class Sorter {
 public:
  // The key is the first order.size() columns of each record; column i
  // sorts descending when order[i] is Desc (the first 64 columns only; the
  // rest ascend) and compares texts under collations[i] (Binary when the
  // entry is absent or the list is shorter).
  Sorter(std::span<const SortOrder> order, std::span<const std::optional<CollationSeq>> collations);

  // Keeps a copy of the record; it must have at least key_len() columns by
  // the time sort() runs (InternalFault otherwise).
  void insert(const ImmutableRecord& record);

  // Whether no record waits to be handed out.
  bool is_empty() const noexcept { return records_.empty(); }

  // Sorts the collected records and stands on the first. With no records
  // it answers false and leaves the current record as it was.
  bool sort();

  // Moves to the next record; false, with no current record, after the last.
  bool next();

  // The record the sorter stands on; null before sort() and after the last.
  const ImmutableRecord* current() const noexcept { return current_ ? &*current_ : nullptr; }

  std::size_t key_len() const noexcept { return key_len_; }
  std::uint64_t sort_order_mask() const noexcept { return sort_order_mask_; }
  std::span<const CollationSeq> collations() const noexcept { return collations_; }

 private:
  // After sort(), in reverse key order: the next record is the last.
  std::vector<ImmutableRecord> records_;
  std::optional<ImmutableRecord> current_;
  std::size_t key_len_ = 0;
  std::uint64_t sort_order_mask_ = 0;
  std::vector<CollationSeq> collations_;
};

}  // namespace quern_core::vdbe
