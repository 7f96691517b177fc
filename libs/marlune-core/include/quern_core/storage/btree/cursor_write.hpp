#pragma once
// The resumable state of a B-tree write: insert, overwrite and balancing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quern_core/storage/btree_page.hpp"
#include "quern_core/types.hpp"

namespace quern_core {

// What an insert writes: a rowid with its row (table trees) or a key record
// (index trees). The record is borrowed for the call.
struct BTreeKey {
  std::optional<std::int64_t> rowid;
  const ImmutableRecord* record = nullptr;

  static BTreeKey table(std::int64_t id, const ImmutableRecord* rec) { return {id, rec}; }
  static BTreeKey index(const ImmutableRecord* rec) { return {std::nullopt, rec}; }
  bool is_table() const noexcept { return rowid.has_value(); }
};

enum class WriteState : std::uint8_t { Start, BalanceStart, BalanceNonRoot, BalanceNonRootWaitLoadPages, Finish };

// One redistribution among up to three siblings under one parent.
struct BalanceInfo {
  std::array<BTreePage, 3> pages_to_balance{};
  // Offset in the parent's buffer of the 4 bytes naming the last sibling.
  std::size_t rightmost_pointer = 0;
  std::array<std::optional<std::vector<std::uint8_t>>, 2> divider_cell_payloads{};
  std::size_t sibling_count = 0;
  std::size_t first_divider_cell = 0;
};

struct WriteInfo {
  WriteState state = WriteState::Start;
  std::optional<BalanceInfo> balance_info;
};

}  // namespace quern_core
