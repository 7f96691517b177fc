/*
 * Drives a multi-version row store from a single thread, so that each timestamp can be counted by
 * hand. Begins and commits draw from one clock that starts at 0, while transaction ids count
 * separately from 1. An insert adds a version marked with its transaction's id; the commit
 * replaces that mark with the commit timestamp, logs the versions and drops the transaction. A
 * read then chooses among a row's versions by the reader's own writes and its begin timestamp. The
 * tests check these steps through reads, version lists, log records, scans and captured diagnostic
 * messages.
 */
#include "quern_core/mvcc/database.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quern_core/error.hpp"
#include "quern_core/mvcc/cursor.hpp"
#include "quern_core/storage/diagnostics.hpp"

namespace quern_core::mvcc {
namespace {

using Kind = TransactionState::Kind;

Row row(std::uint64_t table, std::int64_t id, std::string text) {
  return Row{RowID{table, id}, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// A row the transaction cannot see and a read that fails both give none, but the failed read also
// marks the test as failed, so the two are not confused.
std::optional<std::string> read_text(const MvStore& s, std::uint64_t tx, RowID id) {
  auto r = s.read(tx, id);
  EXPECT_TRUE(r.has_value());
  if (!r.has_value() || !*r) return std::nullopt;
  return std::string((*r)->data.begin(), (*r)->data.end());
}

// Collects diagnostic messages for as long as an instance lives. The sink is a static function
// with no object to reach, so the texts sit in a shared static list that each constructor clears.
// Instances must not overlap: the destructor of one switches the sink off for the other too.
class Events {
 public:
  explicit Events(diag::Level level) {
    got().clear();
    diag::set_sink(&Events::sink, level);
  }
  ~Events() { diag::set_sink(nullptr, diag::Level::Off); }
  static std::vector<std::string>& got() {
    static std::vector<std::string> e;
    return e;
  }

 private:
  // Stores a copy, since the view does not own its characters.
  static void sink(diag::Level, std::string_view text) { got().emplace_back(text); }
};

TEST(MvStore, TransactionIdsStartAtOneAndTimestampsAtZero) {
  MvStore s;
  EXPECT_EQ(s.begin_tx(), 1u);
  EXPECT_EQ(s.begin_tx(), 2u);
  s.insert(1, row(1, 1, "a")).value();
  s.insert(2, row(1, 2, "b")).value();
  // The version is still marked with transaction id 1, which is looked up to give that
  // transaction's begin timestamp, 0. Id and timestamp differ by one here only because nothing has
  // committed yet.
  EXPECT_EQ(s.get_begin_timestamp(s.row_versions({1, 1})[0]), 0u);
  EXPECT_EQ(s.get_begin_timestamp(s.row_versions({1, 2})[0]), 1u);
  EXPECT_EQ(s.transaction_state(1), TransactionState{Kind::Active});
  EXPECT_EQ(s.transaction_state(9), std::nullopt);
}

TEST(MvStore, UnknownTransactionIsReportedWithItsIdAndChangesNothing) {
  MvStore s;
  const RowID id{1, 5};
  auto ins = s.insert(7, row(1, 5, "x"));
  ASSERT_FALSE(ins.has_value());
  EXPECT_EQ(ins.error(), DatabaseError::no_such_transaction(7));
  EXPECT_EQ(ins.error().message(), "no such transaction ID: 7");
  // The refused insert must leave neither a version nor a row id that a scan would list.
  EXPECT_TRUE(s.row_versions(id).empty());
  EXPECT_TRUE(s.scan_row_ids_for_table(1).empty());
  EXPECT_EQ(s.read(7, id).error(), DatabaseError::no_such_transaction(7));
  EXPECT_EQ(s.commit_tx(7).error(), DatabaseError::no_such_transaction(7));
}

// Both versions carry the same transaction id and so sort as equal, and a new version goes in
// front of its equals. Within one transaction the front version is therefore the latest write.
TEST(MvStore, SecondInsertOfARowGoesInFrontOfTheFirst) {
  MvStore s;
  const auto tx = s.begin_tx();
  s.insert(tx, row(1, 1, "first")).value();
  s.insert(tx, row(1, 1, "second")).value();
  auto v = s.row_versions({1, 1});
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].row, row(1, 1, "second"));
  EXPECT_EQ(v[1].row, row(1, 1, "first"));
  for (const auto& version : v) {
    EXPECT_EQ(version.begin, VersionBound::tx_id(tx));
    EXPECT_EQ(version.end, std::nullopt);
  }
}

TEST(MvStore, InsertVersionRawKeepsBeginOrder) {
  MvStore s;
  const auto t1 = s.begin_tx();  // begin timestamp 0
  // Begun only to use up timestamp 1, so that the next transaction gets 2 and can tie with a plain
  // timestamp below.
  s.begin_tx();                  // 1
  const auto t3 = s.begin_tx();  // 2
  auto v = [](VersionBound b, const char* text) { return RowVersion{b, std::nullopt, row(1, 1, text)}; };
  // The list belongs to the test; the store is needed only to turn transaction ids into begin
  // timestamps.
  std::vector<RowVersion> list;
  s.insert_version_raw(list, v(VersionBound::timestamp(5), "ts5"));
  s.insert_version_raw(list, v(VersionBound::timestamp(1), "ts1"));
  s.insert_version_raw(list, v(VersionBound::tx_id(t3), "tx3"));     // sorts as 2
  s.insert_version_raw(list, v(VersionBound::timestamp(2), "ts2"));  // in front of the equal tx3
  s.insert_version_raw(list, v(VersionBound::tx_id(t1), "tx1"));     // sorts as 0
  s.insert_version_raw(list, v(VersionBound::tx_id(99), "gone"));    // no longer tracked: 0
  std::vector<std::string> order;
  for (const auto& x : list) order.emplace_back(x.row.data.begin(), x.row.data.end());
  EXPECT_EQ(order, (std::vector<std::string>{"gone", "tx1", "ts1", "ts2", "tx3", "ts5"}));
}

TEST(MvStore, InsertVersionRawReportsDeepInsertsAndUntrackedTransactions) {
  MvStore s;
  std::vector<RowVersion> list;
  for (std::uint64_t ts = 10; ts < 14; ++ts)
    s.insert_version_raw(list, RowVersion{VersionBound::timestamp(ts), std::nullopt, row(1, 1, "")});
  Events events(diag::Level::Debug);
  // With 10, 11, 12 and 13 in the list, the new 11 lands in front of the old one and has three
  // versions behind it, which is not reported. The next insert sorts as 0, goes in front of all
  // five, and is.
  s.insert_version_raw(list, RowVersion{VersionBound::timestamp(11), std::nullopt, row(1, 1, "")});  // 3 from end
  EXPECT_TRUE(Events::got().empty());
  s.insert_version_raw(list, RowVersion{VersionBound::tx_id(42), std::nullopt, row(1, 1, "")});
  EXPECT_EQ(Events::got(), (std::vector<std::string>{
                               "get_begin_timestamp: tx 42 no longer tracked; sorting as 0",
                               "Inserting a row version 5 positions from the end",
                           }));
}

TEST(MvStore, ScanReturnsOneTablesNonNegativeRowIdsInOrder) {
  MvStore s;
  const auto tx = s.begin_tx();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The ids surround the range a scan of table 2 must return: neighbours in tables 1 and 3,
  // negative ids, and both ends of the 64-bit range. The largest id has to be included, so the
  // upper bound cannot be exclusive at that value.
  for (auto [table, id] : std::vector<std::pair<std::uint64_t, std::int64_t>>{
           {2, 9}, {1, 7}, {2, -1}, {3, 0}, {2, max}, {2, 0}, {2, std::numeric_limits<std::int64_t>::min()}})
    s.insert(tx, row(table, id, "")).value();
  EXPECT_EQ(s.scan_row_ids_for_table(2), (std::vector<RowID>{{2, 0}, {2, 9}, {2, max}}));
  EXPECT_TRUE(s.scan_row_ids_for_table(4).empty());
  EXPECT_TRUE(s.scan_row_ids_for_table(0).empty());
}

TEST(MvStore, TransactionStateWord) {
  // The top bit marks a committed state and the 63 bits below it hold the timestamp, so
  // committed(top - 1) fills the whole word with ones. The other states are small numbers without
  // that bit.
  const std::uint64_t top = AtomicTransactionState::kCommittedBit;
  const std::vector<std::pair<TransactionState, std::uint64_t>> table = {
      {{Kind::Active}, 0},
      {{Kind::Preparing}, 1},
      {{Kind::Aborted}, 2},
      {{Kind::Terminated}, 3},
      {TransactionState::committed(0), top},
      {TransactionState::committed(top - 1), ~std::uint64_t{0}},
  };
  for (const auto& [state, word] : table) {
    EXPECT_EQ(AtomicTransactionState::encode(state), word) << state.debug();
    EXPECT_EQ(AtomicTransactionState::decode(word), state) << word;
  }
  // Without the committed bit only 0 to 3 are states. 4 is the first word past them and top - 1
  // the last before the bit is set, so both ends of the invalid range are tried.
  EXPECT_THROW(AtomicTransactionState::decode(4), InternalFault);
  EXPECT_THROW(AtomicTransactionState::decode(top - 1), InternalFault);
  // This timestamp would need the committed bit itself; combined with the flag it could not be
  // told from timestamp 0.
  EXPECT_THROW(AtomicTransactionState::encode(TransactionState::committed(top)), InternalFault);
}

TEST(MvStoreVisibility, SnapshotsSeeOwnWritesAndEarlierCommitsOnly) {
  MvStore s;
  const RowID id{1, 1};
  // The clock runs: writer begins at 0, before at 1, the first commit is 2, after begins at 3,
  // second at 4, and its commit is 5. So after sees the commit at 2 but not the one at 5, and
  // before sees neither.
  const auto writer = s.begin_tx();
  const auto before = s.begin_tx();  // began before the commit
  s.insert(writer, row(1, 1, "v1")).value();
  EXPECT_EQ(read_text(s, writer, id), "v1");
  EXPECT_EQ(read_text(s, before, id), std::nullopt);  // not committed yet
  s.commit_tx(writer).value();
  EXPECT_EQ(read_text(s, before, id), std::nullopt);  // committed after it began
  const auto after = s.begin_tx();
  EXPECT_EQ(read_text(s, after, id), "v1");

  const auto second = s.begin_tx();
  s.insert(second, row(1, 1, "v2")).value();
  EXPECT_EQ(read_text(s, second, id), "v2");
  EXPECT_EQ(read_text(s, after, id), "v1");
  s.commit_tx(second).value();
  EXPECT_EQ(read_text(s, after, id), "v1");  // its snapshot does not move
  EXPECT_EQ(read_text(s, before, id), std::nullopt);
  EXPECT_EQ(read_text(s, s.begin_tx(), id), "v2");
}

TEST(MvStoreVisibility, ReadsTheLatestWriteOrTheLastCommit) {
  MvStore s;
  const RowID id{1, 1};
  // One transaction writing a row twice reads its second write, before and
  // after the commit.
  const auto twice = s.begin_tx();
  s.insert(twice, row(1, 1, "first")).value();
  s.insert(twice, row(1, 1, "second")).value();
  EXPECT_EQ(read_text(s, twice, id), "second");
  s.commit_tx(twice).value();
  // Both versions now bear the same commit timestamp, so only their order in the list tells which
  // write came last; the front one must win.
  EXPECT_EQ(read_text(s, s.begin_tx(), id), "second");

  // The transaction that began first but commits last is the newest, though
  // its version sorts in front of the other's.
  const auto early = s.begin_tx();
  // early begins at 3 and late at 4; late commits at 5, between begins at 6, and early commits at
  // 7. A reader from 6 must get "late", and one from 8 must get "early".
  const auto late = s.begin_tx();
  s.insert(late, row(1, 1, "late")).value();
  s.insert(early, row(1, 1, "early")).value();
  s.commit_tx(late).value();
  const auto between = s.begin_tx();
  s.commit_tx(early).value();
  EXPECT_EQ(read_text(s, between, id), "late");
  EXPECT_EQ(read_text(s, s.begin_tx(), id), "early");
  std::vector<std::string> order;
  for (const auto& v : s.row_versions(id)) order.emplace_back(v.row.data.begin(), v.row.data.end());
  // Commits stamp versions in place without sorting again, so the timestamps now read 1, 1, 7, 5.
  // A read that took the last visible version in the list would wrongly return "late".
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first", "early", "late"}));
}

// Inserting the same row from two open transactions is no conflict: each insert adds its own
// version, and the other's stays hidden.
TEST(MvStoreVisibility, ConcurrentInsertsOfOneRowEachSeeTheirOwn) {
  MvStore s;
  const auto a = s.begin_tx();
  const auto b = s.begin_tx();
  EXPECT_TRUE(s.insert(a, row(1, 1, "a")).has_value());
  EXPECT_TRUE(s.insert(b, row(1, 1, "b")).has_value());
  EXPECT_EQ(read_text(s, a, {1, 1}), "a");
  EXPECT_EQ(read_text(s, b, {1, 1}), "b");
  EXPECT_EQ(s.row_versions({1, 1}).size(), 2u);
}

TEST(MvStoreCommit, StampsVersionsLogsThemAndForgetsTheTransaction) {
  MvStore s;
  const auto setup = s.begin_tx();  // ts 0
  s.insert(setup, row(1, 1, "old")).value();
  s.commit_tx(setup).value();  // ts 1
  const auto tx = s.begin_tx();  // ts 2
  s.insert(tx, row(1, 1, "new")).value();
  s.insert(tx, row(2, 5, "other")).value();
  {
    // Opened in a block of its own after the inserts, so that only the messages of this commit are
    // collected, in the order its stages must run.
    Events events(diag::Level::Trace);
    s.commit_tx(tx).value();  // ts 3
    EXPECT_EQ(Events::got(), (std::vector<std::string>{"commit_tx(tx_id=2)", "prepare_tx(tx_id=2)",
                                                        "prepared(tx_id=2)", "logged(tx_id=2)",
                                                        "updated(tx_id=2)"}));
  }
  const auto ts = [](std::uint64_t t) { return VersionBound::timestamp(t); };
  // The old version's end stays empty: a newer insert does not close it, and reads tell the two
  // apart by their begin timestamps.
  EXPECT_EQ(s.row_versions({1, 1}), (std::vector<RowVersion>{{ts(1), std::nullopt, row(1, 1, "old")},
                                                             {ts(3), std::nullopt, row(1, 1, "new")}}));
  EXPECT_EQ(s.row_versions({2, 5}), (std::vector<RowVersion>{{ts(3), std::nullopt, row(2, 5, "other")}}));
  const auto log = s.log_records();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (LogRecord{1, {{ts(1), std::nullopt, row(1, 1, "old")}}}));
  // Versions enter the record by the same ordering rule as a row's list. Both are stamped 3, so
  // the one added later stands first.
  EXPECT_EQ(log[1], (LogRecord{3,
                               {{ts(3), std::nullopt, row(2, 5, "other")},  // in front of its equal
                                {ts(3), std::nullopt, row(1, 1, "new")}}}));
  EXPECT_EQ(s.transaction_state(tx), std::nullopt);
  EXPECT_EQ(s.commit_tx(tx).error(), DatabaseError::no_such_transaction(tx));
  EXPECT_EQ(s.insert(tx, row(1, 2, "late")).error(), DatabaseError::no_such_transaction(tx));
}

TEST(MvStoreCommit, EmptyTransactionLogsAnEmptyRecord) {
  MvStore s;
  s.commit_tx(s.begin_tx()).value();
  // The begin took timestamp 0 and the commit 1; a commit without writes still uses a timestamp
  // and leaves a record.
  EXPECT_EQ(s.log_records(), (std::vector<LogRecord>{{1, {}}}));
}

TEST(MvStoreScanCursor, WalksTheIdsTakenAtCreationInTheReadersSnapshot) {
  auto s = std::make_shared<MvStore>();
  const auto setup = s->begin_tx();
  // Inserted out of order, so that the sorted walk below cannot come from insertion order.
  for (std::int64_t id : {3, 1, 2}) s->insert(setup, row(7, id, std::to_string(id))).value();
  s->insert(setup, row(8, 0, "other table")).value();
  s->commit_tx(setup).value();
  const auto reader = s->begin_tx();
  const auto writer = s->begin_tx();
  s->insert(writer, row(7, 2, "2b")).value();
  s->insert(writer, row(7, 5, "uncommitted")).value();  // listed, but not seen by the reader
  // The id list is fixed here as 1, 2, 3 and 5, whatever the reader can see; visibility is decided
  // only when a row is fetched.
  ScanCursor cursor(s, reader, 7);
  s->insert(writer, row(7, 4, "later")).value();  // not in the cursor's list

  std::vector<std::string> seen;
  for (; !cursor.is_empty(); cursor.forward()) {
    auto r = cursor.current_row().value();
    // Row 5 has no version in the reader's snapshot, so it comes back as none without an error and
    // the walk goes on. Row 2 gives "2", because "2b" is not committed.
    if (!r) {
      seen.push_back("none " + std::to_string(cursor.current_row_id()->row_id));
      continue;
    }
    EXPECT_EQ(r->id, *cursor.current_row_id());
    seen.emplace_back(r->data.begin(), r->data.end());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "none 5"}));
  // Past the end the cursor may still be used: moving on reports false, and the current id and row
  // are none.
  EXPECT_FALSE(cursor.forward());
  EXPECT_EQ(cursor.current_row_id(), std::nullopt);
  EXPECT_EQ(cursor.current_row().value(), std::nullopt);

  // Created after row 4 was inserted, so its list has all five ids.
  ScanCursor mine(s, writer, 7);  // the writer sees its own versions
  seen.clear();
  for (; !mine.is_empty(); mine.forward()) {
    auto r = mine.current_row().value();
    ASSERT_TRUE(r.has_value());
    seen.emplace_back(r->data.begin(), r->data.end());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2b", "3", "later", "uncommitted"}));
  EXPECT_TRUE(ScanCursor(s, reader, 9).is_empty());
}

}  // namespace
}  // namespace quern_core::mvcc
