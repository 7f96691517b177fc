// Several threads on one store: counters incremented through read-then-
// update transactions must lose no increment.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "quern_core/mvcc/database.hpp"

namespace quern_core::mvcc {
namespace {

Row counter_row(RowID id, long n) {
  const std::string text = std::to_string(n);
  return Row{id, {text.begin(), text.end()}};
}

TEST(MvStoreConcurrency, ConflictingIncrementsLoseNothing) {
  MvStore s;
  const std::vector<RowID> counters = {{1, 1}, {1, 2}};
  const auto setup = s.begin_tx();
  for (const RowID& id : counters) s.insert(setup, counter_row(id, 0)).value();
  s.commit_tx(setup).value();

  constexpr int kThreads = 4;
  constexpr int kIncrements = 1000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const RowID id = counters[static_cast<std::size_t>(t) % counters.size()];
      while (!go.load()) std::this_thread::yield();
      for (int done = 0; done < kIncrements;) {
        const auto tx = s.begin_tx();
        auto current = s.read(tx, id);
        if (!current.has_value() || !current->has_value()) {
          ADD_FAILURE() << "counter not visible";
          return;
        }
        const std::vector<std::uint8_t>& data = (*current)->data;
        const long n = std::stol(std::string(data.begin(), data.end()));
        auto updated = s.update(tx, counter_row(id, n + 1));
        if (updated.has_value() && *updated) {
          s.commit_tx(tx).value();
          ++done;
        } else {
          s.rollback_tx(tx).value();
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  const auto reader = s.begin_tx();
  for (const RowID& id : counters) {
    const auto row = s.read(reader, id).value();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(std::string(row->data.begin(), row->data.end()),
              std::to_string(kIncrements * kThreads / static_cast<int>(counters.size())));
  }
  EXPECT_EQ(s.log_records().size(), 1u + kThreads * kIncrements);
}

}  // namespace
}  // namespace quern_core::mvcc
