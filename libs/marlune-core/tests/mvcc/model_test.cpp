// Random transaction sequences against a plain reference: committed history
// per row plus each open transaction's own writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/mvcc/cursor.hpp"
#include "quern_core/mvcc/database.hpp"

namespace quern_core::mvcc {
namespace {

using Value = std::optional<std::string>;  // none: no row

struct RefTx {
  std::uint64_t begin_ts = 0;
  std::map<RowID, Value> writes;
};

struct Reference {
  std::uint64_t clock = 0;
  std::map<RowID, std::vector<std::pair<std::uint64_t, Value>>> history;  // in commit order
  std::map<std::uint64_t, RefTx> open;

  Value view(std::uint64_t tx, RowID id) const {
    const RefTx& t = open.at(tx);
    if (auto w = t.writes.find(id); w != t.writes.end()) return w->second;
    Value v;
    if (auto h = history.find(id); h != history.end())
      for (const auto& [ts, value] : h->second)
        if (ts <= t.begin_ts) v = value;
    return v;
  }
  // Whether ending the row that `tx` sees in its snapshot is a conflict.
  bool conflicts(std::uint64_t tx, RowID id) const {
    const RefTx& t = open.at(tx);
    if (t.writes.contains(id)) return false;
    if (auto h = history.find(id); h != history.end())
      for (const auto& entry : h->second)
        if (entry.first > t.begin_ts) return true;
    for (const auto& [other, o] : open)
      if (other != tx && o.writes.contains(id)) return true;
    return false;
  }
};

Row make_row(RowID id, const std::string& text) { return Row{id, {text.begin(), text.end()}}; }

Value text_of(const MvResult<std::optional<Row>>& r) {
  EXPECT_TRUE(r.has_value());
  if (!r.has_value() || !*r) return std::nullopt;
  return std::string((*r)->data.begin(), (*r)->data.end());
}

// Counts of the write outcomes seen: no row, conflict, done.
using Outcomes = std::array<int, 3>;

void run_model(std::uint32_t seed, int steps, Outcomes& outcomes) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto store = std::make_shared<MvStore>();
  Reference ref;
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<RowID> ids;  // every id ever inserted
  std::int64_t next_row = 0;
  int value_counter = 0;
  auto random_tx = [&] { return std::next(ref.open.begin(), static_cast<std::ptrdiff_t>(pick(ref.open.size())))->first; };
  auto finish = [&](std::uint64_t tx, bool commit) {
    if (commit) {
      const std::uint64_t ts = ref.clock++;
      for (auto& [id, value] : ref.open.at(tx).writes) ref.history[id].emplace_back(ts, value);
      ASSERT_TRUE(store->commit_tx(tx).has_value());
      EXPECT_EQ(store->log_records().back().tx_timestamp, ts);
    } else {
      ASSERT_TRUE(store->rollback_tx(tx).has_value());
    }
    ref.open.erase(tx);
  };

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::size_t op = pick(20);
    if (ref.open.empty() || (op <= 2 && ref.open.size() < 4)) {
      const std::uint64_t tx = store->begin_tx();
      ref.open[tx] = RefTx{ref.clock++, {}};
      continue;
    }
    const std::uint64_t tx = random_tx();
    // Writes aim at the newest rows, so that transactions meet.
    const std::size_t recent = std::min<std::size_t>(ids.size(), 6);
    const RowID some = ids.empty() ? RowID{1, 0} : ids[ids.size() - 1 - pick(recent)];
    if (op <= 4 || ids.empty()) {  // insert a row id never used before
      const RowID id{1 + pick(2), next_row++};
      const std::string text = std::to_string(value_counter++);
      ASSERT_TRUE(store->insert(tx, make_row(id, text)).has_value());
      ref.open.at(tx).writes[id] = text;
      ids.push_back(id);
    } else if (op <= 9 || op >= 17) {  // update or delete
      const bool is_update = op != 9;
      const std::string text = std::to_string(value_counter++);
      auto got = is_update ? store->update(tx, make_row(some, text)) : store->delete_row(tx, some);
      const Value seen = ref.view(tx, some);
      if (!seen) {
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(*got);
        ++outcomes[0];
      } else if (ref.conflicts(tx, some)) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), DatabaseError::write_write_conflict());
        finish(tx, false);
        ++outcomes[1];
      } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got);
        ref.open.at(tx).writes[some] = is_update ? Value(text) : std::nullopt;
        ++outcomes[2];
      }
    } else if (op <= 12) {
      EXPECT_EQ(text_of(store->read(tx, some)), ref.view(tx, some)) << some.debug();
    } else if (op == 13) {
      const std::uint64_t table = 1 + pick(2);
      std::vector<std::pair<RowID, std::string>> got, want;
      for (ScanCursor c(store, tx, table); !c.is_empty(); c.forward())
        if (Value v = text_of(c.current_row())) got.emplace_back(*c.current_row_id(), *v);
      for (const RowID& id : ids)
        if (Value v = id.table_id == table ? ref.view(tx, id) : std::nullopt) want.emplace_back(id, *v);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    } else {
      finish(tx, op <= 15);
    }
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(MvStoreModel, RandomTransactionsMatchTheReference) {
  Outcomes outcomes{};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    run_model(seed, 3000, outcomes);
    if (testing::Test::HasFailure()) return;
  }
  // The sequences must reach every outcome to mean anything.
  for (int n : outcomes) EXPECT_GT(n, 50);
}

}  // namespace
}  // namespace quern_core::mvcc
