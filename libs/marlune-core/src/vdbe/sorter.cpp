/*
 * Collects records, orders them by their leading key columns and hands them out one at a time.
 * Records go in first; then sort arranges them and loads the first one, and next loads each later
 * one until it returns false.
 */
#include "quern_core/vdbe/sorter.hpp"

#include <algorithm>

namespace quern_core::vdbe {

Sorter::Sorter(std::span<const SortOrder> order, std::span<const std::optional<CollationSeq>> collations)
    : key_len_(order.size()) {
  for (std::size_t i = 0; i < order.size() && i < 64; ++i)
    if (order[i] == SortOrder::Desc) sort_order_mask_ |= std::uint64_t{1} << i;
  collations_.reserve(collations.size());
  for (const auto& c : collations) collations_.push_back(c.value_or(CollationSeq::Binary));
}

void Sorter::insert(const ImmutableRecord& record) { records_.push_back(record); }

bool Sorter::sort() {
  if (records_.empty()) return false;
  for (const ImmutableRecord& r : records_)
    if (r.column_count() < key_len_)
      throw InternalFault("sorter record has " + std::to_string(r.column_count()) + " columns, fewer than its key of " +
                          std::to_string(key_len_));
  std::stable_sort(records_.begin(), records_.end(), [this](const ImmutableRecord& a, const ImmutableRecord& b) {
    return compare_immutable(a.key(key_len_), b.key(key_len_), sort_order_mask_, collations_) < 0;
  });
  // Reversed so that next can take records cheaply from the back. Equal keys still come out in
  // insertion order, because the sort before it is stable.
  std::reverse(records_.begin(), records_.end());
  current_ = std::move(records_.back());
  records_.pop_back();
  return true;
}

bool Sorter::next() {
  if (records_.empty()) {
    current_.reset();
    return false;
  }
  current_ = std::move(records_.back());
  records_.pop_back();
  return true;
}

}  // namespace quern_core::vdbe
