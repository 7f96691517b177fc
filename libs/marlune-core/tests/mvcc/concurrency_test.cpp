// Several threads on one store: a transaction that begins while others
// commit sees exactly the commits stamped before its begin timestamp.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "quern_core/mvcc/database.hpp"

namespace quern_core::mvcc {
namespace {

constexpr int kWriters = 2;
constexpr int kReaders = 2;
constexpr std::int64_t kCommits = 3000;  // per writer

// Writer w's commit i inserts one row of its own.
RowID row_of(int writer, std::int64_t i) { return RowID{1, writer * kCommits + i}; }

struct Observation {
  std::uint64_t begin_ts = 0;
  RowID id;
  bool seen = false;
};

TEST(MvStoreConcurrency, NewSnapshotsNeverMissAnEarlierCommit) {
  MvStore s;
  std::array<std::atomic<std::int64_t>, kWriters> done{};
  std::atomic<int> writers_left{kWriters};
  std::atomic<bool> go{false};
  // Writers start only once every reader runs, and each reader makes a few
  // rounds at least, so a loaded machine cannot leave the readers nothing to
  // check.
  std::atomic<int> readers_running{0};
  std::vector<std::vector<Observation>> observed(kReaders);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      while (!go.load() || readers_running.load() < kReaders) std::this_thread::yield();
      for (std::int64_t i = 0; i < kCommits; ++i) {
        const auto tx = s.begin_tx();
        s.insert(tx, Row{row_of(w, i), {1}}).value();
        s.commit_tx(tx).value();
        done[static_cast<std::size_t>(w)].store(i + 1);
      }
      --writers_left;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      while (!go.load()) std::this_thread::yield();
      ++readers_running;
      for (int round = 0; writers_left.load() > 0 || round < 20; ++round) {
        std::array<std::int64_t, kWriters> finished;
        for (int w = 0; w < kWriters; ++w) finished[static_cast<std::size_t>(w)] = done[static_cast<std::size_t>(w)].load();
        const auto tx = s.begin_tx();
        const std::uint64_t begin_ts = s.get_begin_timestamp(RowVersion{VersionBound::tx_id(tx), std::nullopt, {}});
        // The last commit that had finished, and the ones that may be under way.
        for (int w = 0; w < kWriters; ++w) {
          const std::int64_t next = finished[static_cast<std::size_t>(w)];
          for (std::int64_t i = next - 1; i <= next + 1; ++i) {
            if (i < 0 || i >= kCommits) continue;
            const auto row = s.read(tx, row_of(w, i));
            ASSERT_TRUE(row.has_value());
            observed[static_cast<std::size_t>(r)].push_back({begin_ts, row_of(w, i), row->has_value()});
          }
        }
        s.commit_tx(tx).value();
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  std::map<RowID, std::uint64_t> commit_ts;
  for (const LogRecord& record : s.log_records())
    for (const RowVersion& v : record.row_versions) commit_ts[v.row.id] = record.tx_timestamp;
  ASSERT_EQ(commit_ts.size(), static_cast<std::size_t>(kWriters * kCommits));
  std::size_t checked = 0;
  for (const auto& reader : observed) {
    for (const Observation& o : reader) {
      const std::uint64_t ts = commit_ts.at(o.id);
      ASSERT_EQ(o.seen, ts < o.begin_ts) << o.id.debug() << " committed at " << ts << ", read at " << o.begin_ts;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quern_core::mvcc
