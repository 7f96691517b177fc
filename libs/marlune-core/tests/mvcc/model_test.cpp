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
  std::map<RowID, std::string> writes;  // the latest write of each row
  std::size_t inserts = 0;
};

// What a read answered: no row, the reader's own write, the last commit of
// the row, or an older commit because a later one is outside the snapshot.
enum Outcome { kNone, kOwn, kLatest, kOlder, kOutcomes };

struct Reference {
  std::uint64_t clock = 0;
  std::map<RowID, std::vector<std::pair<std::uint64_t, std::string>>> history;  // in commit order
  std::map<std::uint64_t, RefTx> open;

  Value view(std::uint64_t tx, RowID id, Outcome* outcome = nullptr) const {
    const RefTx& t = open.at(tx);
    Outcome o = kNone;
    Value v;
    if (auto w = t.writes.find(id); w != t.writes.end()) {
      o = kOwn;
      v = w->second;
    } else if (auto h = history.find(id); h != history.end()) {
      for (const auto& [ts, value] : h->second)
        if (ts <= t.begin_ts) v = value;
      if (v) o = *v == h->second.back().second ? kLatest : kOlder;
    }
    if (outcome) *outcome = o;
    return v;
  }
};

Row make_row(RowID id, const std::string& text) { return Row{id, {text.begin(), text.end()}}; }

Value text_of(const MvResult<std::optional<Row>>& r) {
  EXPECT_TRUE(r.has_value());
  if (!r.has_value() || !*r) return std::nullopt;
  return std::string((*r)->data.begin(), (*r)->data.end());
}

using Outcomes = std::array<int, kOutcomes>;

void run_model(std::uint32_t seed, int steps, Outcomes& outcomes) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  auto store = std::make_shared<MvStore>();
  Reference ref;
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  std::vector<RowID> ids;  // every id ever inserted, once
  std::int64_t next_row = 0;
  int value_counter = 0;
  auto random_tx = [&] { return std::next(ref.open.begin(), static_cast<std::ptrdiff_t>(pick(ref.open.size())))->first; };
  auto commit = [&](std::uint64_t tx) {
    const std::uint64_t ts = ref.clock++;
    const RefTx& t = ref.open.at(tx);
    for (const auto& [id, value] : t.writes) ref.history[id].emplace_back(ts, value);
    ASSERT_TRUE(store->commit_tx(tx).has_value());
    const std::vector<LogRecord> log = store->log_records();
    const LogRecord& record = log.back();
    EXPECT_EQ(record.tx_timestamp, ts);
    EXPECT_EQ(record.row_versions.size(), t.inserts);
    for (const RowVersion& v : record.row_versions) {
      EXPECT_EQ(v.begin, VersionBound::timestamp(ts));
      EXPECT_EQ(v.end, std::nullopt);
    }
    ref.open.erase(tx);
  };

  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::size_t op = pick(20);
    if (ref.open.empty() || (op <= 2 && ref.open.size() < 4)) {
      const std::uint64_t tx = store->begin_tx();
      ref.open[tx] = RefTx{ref.clock++, {}, 0};
      continue;
    }
    const std::uint64_t tx = random_tx();
    // Reads and new versions aim at the newest rows, so that transactions meet.
    const std::size_t recent = std::min<std::size_t>(ids.size(), 6);
    const RowID some = ids.empty() ? RowID{1, 0} : ids[ids.size() - 1 - pick(recent)];
    if (op <= 9 || ids.empty()) {  // a new row, or a new version of a recent one
      const bool fresh = op <= 5 || ids.empty();
      const RowID id = fresh ? RowID{1 + pick(2), next_row++} : some;
      const std::string text = std::to_string(value_counter++);
      ASSERT_TRUE(store->insert(tx, make_row(id, text)).has_value());
      RefTx& t = ref.open.at(tx);
      t.writes[id] = text;
      ++t.inserts;
      if (fresh) ids.push_back(id);
    } else if (op <= 14) {
      Outcome outcome = kNone;
      const Value want = ref.view(tx, some, &outcome);
      EXPECT_EQ(text_of(store->read(tx, some)), want) << some.debug();
      ++outcomes[outcome];
    } else if (op == 15) {
      const std::uint64_t table = 1 + pick(2);
      std::vector<std::pair<RowID, std::string>> got, want;
      for (ScanCursor c(store, tx, table); !c.is_empty(); c.forward())
        if (Value v = text_of(c.current_row())) got.emplace_back(*c.current_row_id(), *v);
      for (const RowID& id : ids)
        if (Value v = id.table_id == table ? ref.view(tx, id) : std::nullopt) want.emplace_back(id, *v);
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    } else {
      commit(tx);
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
