// Inserting into table and index trees: splits at the root and among
// siblings, overwrites, overflow payloads, read back through the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>

#include "btree_fixture.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/btree/page_ops.hpp"
#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::drive_cursor;

using Db = testing::WritableDb;

using testing::check_tree;
using testing::read_table;
using testing::row;

std::size_t text_len_for(std::int64_t id) { return static_cast<std::size_t>(id * 37 % 300); }

TEST(BTreeInsert, RandomTableRowsReadBackInOrder) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::vector<std::int64_t> ids(3000);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(42));
  for (std::int64_t id : ids) {
    const ImmutableRecord rec = row(id, text_len_for(id));
    auto r = drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message() << " id " << id;
    ASSERT_TRUE(c.at_entry);
  }
  EXPECT_EQ(root, 2u);
  const auto rows = read_table(c);
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].first, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(rows[i].second, text_len_for(rows[i].first));
  }
  const std::size_t pages = check_tree(*db.db.pager, root);
  EXPECT_EQ(pages + 1 + db.free_pages(), db.db_size());
}

TEST(BTreeInsert, AscendingRowsSplitTheRootAndKeepItsNumber) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::int64_t id = 1;
  for (;; ++id) {
    const ImmutableRecord rec = row(id, 100);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
    auto page = db.db.pager->read_page(root);
    if ((*page)->get_contents().page_type().value() == PageType::TableInterior) break;
  }
  auto page = db.db.pager->read_page(root);
  const PageContent& rc = (*page)->get_contents();
  ASSERT_EQ(rc.cell_count(), 1);
  // Two leaves; the divider carries the last rowid of the left one.
  auto divider = rc.cell_get(0, 0, 0, 4096);
  ASSERT_TRUE(divider.has_value());
  const auto left = std::get<TableInteriorCell>(*divider);
  auto lp = db.db.pager->read_page(left._left_child_page);
  const PageContent& lc = (*lp)->get_contents();
  auto last = lc.cell_get(lc.cell_count() - 1u, 4061, 489, 4096);
  EXPECT_EQ(std::get<TableLeafCell>(*last)._rowid, left._rowid);
  EXPECT_EQ(read_table(c).size(), static_cast<std::size_t>(id));
  EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
}

TEST(BTreeInsert, OverwriteReplacesTheRow) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  for (std::int64_t id = 1; id <= 500; ++id) {
    const ImmutableRecord rec = row(id, 50);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
  }
  // Same length (in place), longer (moves, may balance), huge (overflow).
  for (auto [id, len] : std::vector<std::pair<std::int64_t, std::size_t>>{{7, 50}, {250, 900}, {499, 9000}, {1, 3}}) {
    const ImmutableRecord rec = row(id, len);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
  }
  const auto rows = read_table(c);
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows[249].second, 900u);
  EXPECT_EQ(rows[498].second, 9000u);
  EXPECT_EQ(rows[0].second, 3u);
  EXPECT_EQ(rows[6].second, 50u);
  check_tree(*db.db.pager, root);
}

TEST(BTreeInsert, OverflowPayloadsRoundTrip) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::vector<std::int64_t> ids(200);
  std::iota(ids.begin(), ids.end(), 1);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  auto len = [](std::int64_t id) { return static_cast<std::size_t>(id % 5 == 0 ? 12000 + id : 40 + id * 13); };
  for (std::int64_t id : ids) {
    const ImmutableRecord rec = row(id, len(id));
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
  }
  const auto rows = read_table(c);
  ASSERT_EQ(rows.size(), ids.size());
  for (const auto& [id, n] : rows) EXPECT_EQ(n, len(id));
  EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
}

TEST(BTreeInsert, RandomIndexKeysReadBackSorted) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  bool desc[1] = {false};
  BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
  std::mt19937 rng(99);
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) {
    std::string k = std::to_string(rng() % 100000);
    // Some long keys, so that interior cells spill too.
    k.append(i % 50 == 0 ? 1500 : rng() % 40, static_cast<char>('a' + i % 26));
    keys.push_back(k);
    const std::vector<Value> v{Value::build_text(k), Value::from_i64(i)};
    const ImmutableRecord rec = ImmutableRecord::from_values(v);
    auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message() << " at " << i;
  }
  std::vector<std::string> seen;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (;;) {
    auto rec = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(rec.has_value());
    if (rec->value() == nullptr) break;
    seen.emplace_back(rec->value()->text(0));
    auto nx = drive_cursor([&] { return c.next(); });
    ASSERT_TRUE(nx.has_value());
    if (!nx->value()) break;
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(seen.size(), keys.size());
  EXPECT_TRUE(seen == keys);
  EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
}

}  // namespace
}  // namespace quern_core
