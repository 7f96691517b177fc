// Stepping a cursor through table and index trees and reading its entries.
#include <gtest/gtest.h>

#include <functional>

#include "btree_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::drive_cursor;
using testing::index_interior_cell;
using testing::index_leaf_cell;
using testing::record_bytes;
using testing::rows_leaf;
using testing::table_interior_cell;
using testing::table_leaf_cell;
using testing::TreeImage;

// Opens a tree image as a database and makes cursors on it. The object stays in scope while its
// cursors are in use, so the pager they work with remains open.
struct Db {
  testing::OpenDb db;
  explicit Db(const TreeImage& img) {
    auto r = testing::open_image(img.bytes());
    // Failure is thrown, because the fatal assertions of the test framework return from the
    // function and cannot be used in a constructor.
    if (!r) throw std::runtime_error(r.error().message());
    db = std::move(*r);
  }
  BTreeCursor table(std::size_t root) { return BTreeCursor::new_table(db.pager, root); }
  BTreeCursor index(std::size_t root, std::vector<bool> desc = {false}, bool has_rowid = true) {
    // std::vector<bool> packs its elements and cannot be viewed as a span of bool, hence the plain
    // array. It has room for 64 key columns; a longer desc would write past its end.
    bool flags[64] = {};
    for (std::size_t i = 0; i < desc.size(); ++i) flags[i] = desc[i];
    return BTreeCursor::new_index(db.pager, root, IndexKeyLayout::from_columns(std::span(flags, desc.size()), has_rowid),
                                  {});
  }
};

// An entry without a rowid is reported as -999, a number the trees here do not contain, so it
// stands out in a compared list.
std::int64_t rowid_of(BTreeCursor& c) {
  auto r = drive_cursor([&] { return c.rowid(); });
  EXPECT_TRUE(r.has_value());
  return r->value().value_or(-999);
}

// Collects rowids from the first entry on. The cursor tells through at_entry whether it stands on
// something, so an empty tree gives an empty list without a special case.
std::vector<std::int64_t> walk_forward(BTreeCursor& c) {
  std::vector<std::int64_t> out;
  EXPECT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  while (c.at_entry) {
    out.push_back(rowid_of(c));
    auto r = drive_cursor([&] { return c.next(); });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    // Leaving after a failed step keeps the loop from running on if at_entry is still set.
    if (!r) break;
  }
  return out;
}

// The mirror image of walk_forward: it starts at the last entry and steps back until the cursor
// leaves the first one.
std::vector<std::int64_t> walk_backward(BTreeCursor& c) {
  std::vector<std::int64_t> out;
  EXPECT_TRUE(drive_cursor([&] { return c.last(); }).has_value());
  while (c.at_entry) {
    out.push_back(rowid_of(c));
    auto r = drive_cursor([&] { return c.prev(); });
    EXPECT_TRUE(r.has_value()) << r.error().message();
    if (!r) break;
  }
  return out;
}

// Both ends are included, so range(1, 9) has nine numbers.
std::vector<std::int64_t> range(std::int64_t a, std::int64_t b) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = a; i <= b; ++i) v.push_back(i);
  return v;
}

std::vector<std::int64_t> reversed(std::vector<std::int64_t> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

// Root 2 over leaves of rowids 1-3, 4-6, 7-9 (the last one the rightmost
// child), and a three-level tree over twelve leaves of two rows each.
TreeImage two_level_table() {
  TreeImage img;
  // The root's page is reserved before the leaves so that it gets number 2, which the tests rely
  // on; the leaves then take 3, 4 and 5. Its content can be written only afterwards, when the leaf
  // numbers are known.
  const std::uint32_t root = img.reserve();
  const std::uint32_t a = img.add(rows_leaf(512, 1, 3));
  const std::uint32_t b = img.add(rows_leaf(512, 4, 6));
  const std::uint32_t c = img.add(rows_leaf(512, 7, 9));
  // Each cell pairs a child with the largest rowid found in it, 3 and 6 here. The last leaf has no
  // cell and hangs on the rightmost pointer.
  img.set(root, testing::btree_page(512, 0, 5, {table_interior_cell(a, 3), table_interior_cell(b, 6)}, c));
  return img;
}

// The root is added last, after its children, so its page number depends on the tree and is handed
// back through root_out.
TreeImage three_level_table(std::uint32_t* root_out) {
  TreeImage img;
  std::vector<std::uint32_t> mids;
  std::int64_t next = 1;
  for (int m = 0; m < 3; ++m) {
    std::vector<std::uint32_t> leaves;
    for (int l = 0; l < 4; ++l) {
      leaves.push_back(img.add(rows_leaf(512, next, next + 1)));
      next += 2;
    }
    std::vector<Bytes> cells;
    // After four leaves next has moved on by 8, so next - 8 is the first rowid of this group and
    // leaf l ends at next - 8 + 2 * l + 1. For the first group next is 9, and the keys are 2, 4
    // and 6. The fourth leaf, with 7 and 8, is the rightmost child.
    for (int l = 0; l < 3; ++l) cells.push_back(table_interior_cell(leaves[l], next - 8 + 2 * l + 1));
    mids.push_back(img.interior(5, cells, leaves[3]));
  }
  *root_out = img.interior(5, {table_interior_cell(mids[0], 8), table_interior_cell(mids[1], 16)}, mids[2]);
  return img;
}

TEST(BTreeCursor, WalksTableTreesBothWays) {
  {
    Db db(two_level_table());
    BTreeCursor c = db.table(2);
    EXPECT_EQ(walk_forward(c), range(1, 9));
    // The same cursor is used after it has run off the end, so last() must be able to position it
    // afresh. The three-level case below also makes the cursor climb more than one level between
    // leaves.
    EXPECT_EQ(walk_backward(c), reversed(range(1, 9)));
  }
  {
    std::uint32_t root = 0;
    TreeImage img = three_level_table(&root);
    Db db(img);
    BTreeCursor c = db.table(root);
    EXPECT_EQ(walk_forward(c), range(1, 24));
    EXPECT_EQ(walk_backward(c), reversed(range(1, 24)));
  }
}

TEST(BTreeCursor, ReadsRecordOncePerEntry) {
  Db db(two_level_table());
  BTreeCursor c = db.table(2);
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  auto r1 = drive_cursor([&] { return c.record(); });
  ASSERT_TRUE(r1.has_value());
  // The pointer refers to the cursor's own cached record. It is good only until the cursor moves,
  // which invalidates that record, as checked below.
  const ImmutableRecord* rec = r1->value();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->to_owned(0), Value::from_i64(1));
  EXPECT_EQ(rec->text(1), "r1");
  // The same entry is served from the cache: same object, no page access.
  auto r2 = c.record();
  ASSERT_TRUE(r2.has_value() && r2->is_done());
  EXPECT_EQ(r2->value(), rec);
  ASSERT_TRUE(drive_cursor([&] { return c.next(); }).has_value());
  EXPECT_TRUE(c.cached_record->is_invalidated());
  auto r3 = drive_cursor([&] { return c.record(); });
  EXPECT_EQ(r3->value()->text(1), "r2");
}

// On a tree without entries every movement succeeds and leaves the cursor off any entry, and the
// reads report nothing instead of failing.
TEST(BTreeCursor, EmptyTree) {
  TreeImage img;
  const std::uint32_t root = img.leaf(13, {});
  Db db(img);
  BTreeCursor c = db.table(root);
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  EXPECT_FALSE(c.at_entry);
  // Called directly, not through drive_cursor, because with no entry there is nothing to load and
  // the very first call has to be finished.
  auto rec = c.record();
  ASSERT_TRUE(rec.has_value() && rec->is_done());
  EXPECT_EQ(rec->value(), nullptr);
  auto rid = c.rowid();
  ASSERT_TRUE(rid.has_value() && rid->is_done());
  EXPECT_FALSE(rid->value().has_value());
  EXPECT_FALSE(drive_cursor([&] { return c.next(); })->value());
  EXPECT_FALSE(drive_cursor([&] { return c.prev(); })->value());
  ASSERT_TRUE(drive_cursor([&] { return c.last(); }).has_value());
  EXPECT_FALSE(c.at_entry);
  ASSERT_TRUE(drive_cursor([&] { return c.seek_to_last(); }).has_value());
  EXPECT_FALSE(c.at_entry);
  ASSERT_TRUE(drive_cursor([&] { return c.seek_end(); }).has_value());
  // The end position equals the number of cells, which is 0 in an empty leaf.
  EXPECT_EQ(c.stack.current_cell_index(), 0);
}

// seek_to_last stands on the last entry, while seek_end goes one place beyond it, where an
// appended row would go. The last leaf holds three rows, so that place has cell index 3. The stack
// counts levels from 0, so the leaf below the root is level 1, and its page is number 5.
TEST(BTreeCursor, SeekEndAndSeekToLastReachTheRightmostLeaf) {
  Db db(two_level_table());
  BTreeCursor c = db.table(2);
  ASSERT_TRUE(drive_cursor([&] { return c.seek_to_last(); }).has_value());
  EXPECT_TRUE(c.at_entry);
  EXPECT_EQ(rowid_of(c), 9);
  ASSERT_TRUE(drive_cursor([&] { return c.seek_end(); }).has_value());
  EXPECT_EQ(c.stack.current(), 1);
  EXPECT_EQ(c.stack.current_cell_index(), 3);
  EXPECT_EQ(c.stack.top()->page->id, 5u);
}

// An index on one integer column (plus rowid): root holding keys 30 and 60
// over leaves {10,20}, {40,50}, {70,80}.
TreeImage index_tree() {
  TreeImage img;
  // The rowid is the last value of an index record. It is the key plus 1000, so a test that mixed
  // up the two columns would show it.
  auto key = [](std::int64_t k) { return record_bytes({Value::from_i64(k), Value::from_i64(k + 1000)}); };
  const std::uint32_t a = img.leaf(10, {index_leaf_cell(key(10)), index_leaf_cell(key(20))});
  const std::uint32_t b = img.leaf(10, {index_leaf_cell(key(40)), index_leaf_cell(key(50))});
  const std::uint32_t c = img.leaf(10, {index_leaf_cell(key(70)), index_leaf_cell(key(80))});
  // Unlike in a table tree, the interior cells are entries themselves: 30 and 60 are found nowhere
  // in the leaves. The root is added after its three leaves, which makes it page 5, the number the
  // tests open.
  img.interior(2, {index_interior_cell(a, key(30)), index_interior_cell(b, key(60))}, c);
  return img;
}

TEST(BTreeCursor, WalksIndexInteriorCellsInKeyOrder) {
  Db db(index_tree());
  BTreeCursor c = db.index(5);
  // The walk has to come back up to the root between leaves. 1030 and 1060 are the root's own
  // entries, so leaving them out or giving them twice would break the list.
  const std::vector<std::int64_t> keys = {1010, 1020, 1030, 1040, 1050, 1060, 1070, 1080};
  EXPECT_EQ(walk_forward(c), keys);
  EXPECT_EQ(walk_backward(c), reversed(keys));
}

TEST(BTreeCursor, IndexWithoutRowidHasNoRowid) {
  Db db(index_tree());
  // The same pages are opened with a layout that says no rowid is stored. The last column is then
  // ordinary data, and rowid() gives nothing even though the cursor is on an entry.
  BTreeCursor c = db.index(5, {false}, false);
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  ASSERT_TRUE(c.at_entry);
  auto r = drive_cursor([&] { return c.rowid(); });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->value().has_value());
}

TEST(BTreeCursor, AssemblesOverflowChains) {
  TreeImage img;
  Bytes big(1800);
  // The repeating alphabet makes the content depend on position, so pages joined in the wrong
  // order or at the wrong offset would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>('a' + i % 26);
  const Bytes payload = record_bytes({Value::from_i64(7), Value::from_blob(big)});
  std::vector<std::uint32_t> chain;
  Bytes cell = img.spilling_table_cell(7, payload, &chain);
  // The chain's length is fixed first, because the number of unfinished calls below is measured
  // against it.
  ASSERT_EQ(chain.size(), 3u);
  const std::uint32_t root = img.leaf(13, {table_leaf_cell(6, record_bytes({Value::from_i64(6)})), cell});
  Db db(img);
  BTreeCursor c = db.table(root);
  ASSERT_TRUE(drive_cursor([&] { return c.last(); }).has_value());
  int pending = 0;
  // The calls are made by hand to count the unfinished ones. An unfinished call keeps its progress
  // in the cursor, and the next one carries on from there.
  for (;;) {
    auto r = c.record();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    if (r->is_done()) break;
    ++pending;
  }
  EXPECT_EQ(pending, 3);  // one per overflow page, the first call included
  // Once assembled, the record is finished at the first call, without reading the chain again.
  auto done = c.record();
  ASSERT_TRUE(done.has_value() && done->is_done());
  const ImmutableRecord* rec = done->value();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->to_owned(1), Value::from_blob(big));
  EXPECT_EQ(rowid_of(c), 7);
}

// A column read decodes the row only as far as the column asked for; a
// later read of the same row goes on from there, and record() completes it.
// Whatever the order of the reads, on rows that fit their page and on rows
// that spill, each column is the one the whole record holds; past the last
// column the record shows its count. A damaged column fails every read that
// reaches it, the first and the next.
TEST(BTreeCursor, ColumnsReadAsFarAsAskedAreTheWholeRecords) {
  std::vector<Value> wide;
  for (std::int64_t k = 0; k < 70; ++k) {
    // Five kinds of value take turns, with lengths that vary through k % 9. Column 12, for
    // example, is a text of three letters, and column 69 is null.
    switch (k % 5) {
      case 0: wide.push_back(Value::from_i64(k * 1000003 - 40000000)); break;
      case 1: wide.push_back(Value::from_f64(static_cast<double>(k) / 3)); break;
      case 2: wide.push_back(Value::build_text(std::string(static_cast<std::size_t>(k) % 9, 't'))); break;
      case 3: wide.push_back(Value::from_blob(Blob(static_cast<std::size_t>(k) % 9, 9))); break;
      default: wide.push_back(Value::null()); break;
    }
  }
  std::vector<Value> spilling = wide;
  spilling[12] = Value::build_text(std::string(5000, 's'));  // a serial type of two bytes, a chain of pages
  TreeImage img(4096);
  // The first header byte is the header's size and one type byte per column follows, so index 3 is
  // the type of the third column.
  const Bytes damaged = [&] {
    Bytes b = record_bytes({Value::from_i64(1), Value::from_i64(2), Value::build_text("abc"), Value::from_i64(4)});
    b[3] = 0x0A;  // the third column's serial type: reserved
    return b;
  }();
  const std::uint32_t root = img.leaf(13, {table_leaf_cell(1, record_bytes(wide)),
                                           img.spilling_table_cell(2, record_bytes(spilling)),
                                           table_leaf_cell(3, damaged)});
  Db db(img);
  BTreeCursor c = db.table(root);
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (const std::vector<Value>* row : {&wide, &spilling}) {
    const ImmutableRecord want = ImmutableRecord::from_values(*row);
    // The order mixes a first read in the middle, steps back to columns already decoded, jumps
    // ahead and reads past the end. Column 12 is the long text of the second row, so asking for it
    // has to follow the chain of pages.
    for (const std::size_t k : {std::size_t{3}, std::size_t{0}, std::size_t{12}, std::size_t{69}, std::size_t{40},
                                std::size_t{70}, std::size_t{1000}}) {
      auto r = drive_cursor([&] { return c.record_through(k); });
      ASSERT_TRUE(r.has_value()) << r.error().message();
      const ImmutableRecord& got = *r->value();
      // Asking past the last column is no error. It decodes the whole row, so the count is then
      // the real number of columns.
      if (k >= row->size()) {
        EXPECT_EQ(got.column_count(), row->size()) << k;
        continue;
      }
      // Only a lower bound holds here: the record contains at least the column asked for and may
      // already hold more from an earlier read.
      ASSERT_GT(got.column_count(), k);
      EXPECT_EQ(got.to_owned(k), want.to_owned(k)) << k;
    }
    auto whole = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->value()->column_count(), row->size());
    EXPECT_EQ(compare_immutable(whole->value()->key(), want.key(), 0, {}), std::strong_ordering::equal);
    // Moves to the next row and insists that there is one. After the second round the cursor
    // stands on the damaged row used below.
    ASSERT_TRUE(drive_cursor([&] { return c.next(); })->value());
  }
  // The fourth column is intact, but finding its place needs the size of the damaged third one.
  // The second attempt shows that a failure does not leave a half-decoded record that a later read
  // would accept.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = drive_cursor([&] { return c.record_through(3); });
    ASSERT_FALSE(r.has_value()) << attempt;
    EXPECT_EQ(r.error().text(), "Invalid serial type: 10");
  }
  auto r = drive_cursor([&] { return c.record(); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Invalid serial type: 10");
}

TEST(BTreeCursor, DamagedOverflowChainsAreCorrupt) {
  const Bytes payload = record_bytes({Value::from_blob(Bytes(1500, 7))});
  // Cut short: the last page claims no successor while bytes remain; looped:
  // the chain points back at its own first page; wild: it points past the
  // database.
  for (int damage = 0; damage < 3; ++damage) {
    TreeImage img;
    std::vector<std::uint32_t> chain;
    Bytes cell = img.spilling_table_cell(1, payload, &chain);
    ASSERT_GE(chain.size(), 3u);
    // Pages are numbered from 1 while the vector starts at 0. The first four bytes of an overflow
    // page hold the number of the next page, and they are what gets overwritten.
    Bytes& middle = img.pages[chain[1] - 1];
    testing::put32(middle.data(), damage == 0 ? 0 : damage == 1 ? chain[0] : 9999);
    const std::uint32_t root = img.leaf(13, {cell});
    Db db(img);
    BTreeCursor c = db.table(root);
    ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
    auto r = drive_cursor([&] { return c.record(); });
    ASSERT_FALSE(r.has_value()) << damage;
    EXPECT_EQ(r.error().kind(), QuernError::Corrupt);
    // A failed read must also drop its progress, or a later read could resume in the middle of the
    // broken chain.
    EXPECT_FALSE(c.overflow_read.has_value());
  }
}

TEST(BTreeCursor, DamagedTreesAreCorruptNotEndless) {
  struct Case {
    const char* name;
    std::function<void(TreeImage&)> damage;
    std::string message;
  };
  // Page 2 is the root and page 3 its first leaf. Offset 8 of the root holds the rightmost child,
  // so a forward walk meets that damage only after two good leaves, while a backward walk meets it
  // at once. The false count of 400 cells would need 800 bytes of cell pointers in a page of 512.
  // An empty message means that only the error kind is compared.
  const std::vector<Case> cases = {
      {"bad page type", [](TreeImage& img) { img.pages[3 - 1][0] = 7; }, "Invalid page type: 7"},
      {"child is the root", [](TreeImage& img) { testing::put32(&img.pages[2 - 1][8], 2); }, "Invalid page number 2"},
      {"lying cell count", [](TreeImage& img) { testing::put16(&img.pages[3 - 1][3], 400); }, ""},
      {"child page 0", [](TreeImage& img) { testing::put32(&img.pages[2 - 1][8], 0); }, "Invalid page number 0"},
  };
  for (const Case& tc : cases) {
    TreeImage img = two_level_table();
    tc.damage(img);
    Db db(img);
    for (bool backward : {false, true}) {
      BTreeCursor c = db.table(2);
      // Starts as a success, so that a walk which finishes without noticing the damage fails the
      // assertion below.
      QuernResult<IoOutcome<bool>> r = true;
      if (backward) {
        auto l = drive_cursor([&] { return c.last(); });
        if (!l) r = fail(l.error());
        // The limit of 1000 steps is far above the nine rows of the tree. A walk caught in a
        // circle ends there with a success still in r, and the test fails instead of hanging.
        for (int i = 0; r && c.at_entry && i < 1000; ++i) r = drive_cursor([&] { return c.prev(); });
      } else {
        auto l = drive_cursor([&] { return c.rewind(); });
        if (!l) r = fail(l.error());
        for (int i = 0; r && c.at_entry && i < 1000; ++i) r = drive_cursor([&] { return c.next(); });
      }
      ASSERT_FALSE(r.has_value()) << tc.name << " backward=" << backward;
      EXPECT_EQ(r.error().kind(), QuernError::Corrupt) << tc.name;
      if (!tc.message.empty()) {
        EXPECT_EQ(r.error().text(), tc.message) << tc.name;
      }
    }
  }
}

// A chain of interior pages, each with only a rightmost child, over one leaf.
TreeImage deep_table(int depth, std::uint32_t* root) {
  TreeImage img;
  std::uint32_t child = img.add(rows_leaf(512, 1, 2));
  // The leaf counts as the first level, so depth 20 means nineteen interior pages above it. With
  // no cells, each interior page leads down through its rightmost pointer alone.
  for (int i = 1; i < depth; ++i) child = img.interior(5, {}, child);
  *root = child;
  return img;
}

TEST(BTreeCursor, TwentyLevelsAreTheLimit) {
  std::uint32_t root = 0;
  {
    Db db(deep_table(20, &root));
    BTreeCursor c = db.table(root);
    EXPECT_EQ(walk_forward(c), range(1, 2));
    EXPECT_EQ(walk_backward(c), reversed(range(1, 2)));
  }
  {
    // One level more is refused during the descent itself, so already rewind() reports it. The
    // limit also ends the descent in a file whose pages lead down without end.
    Db db(deep_table(21, &root));
    BTreeCursor c = db.table(root);
    auto r = drive_cursor([&] { return c.rewind(); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "corrupted database, stack is bigger than expected");
  }
}

TEST(BTreeCursor, ResumesAfterAPageLeftTheCache) {
  // Clearing the cache (as a read transaction does when others committed)
  // drops pages the walk still holds on its stack; every step must then
  // reload and go on without skipping or repeating.
  std::uint32_t root = 0;
  TreeImage img = three_level_table(&root);
  auto opened = testing::open_image(img.bytes(), 4);
  ASSERT_TRUE(opened.has_value());
  BTreeCursor c = BTreeCursor::new_table(opened->pager, root);
  std::vector<std::int64_t> seen;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  while (c.at_entry) {
    // The rowid is read before the cache is emptied, so the step that follows is what has to cope
    // with the missing pages. The tree has sixteen pages on three levels, so the walk needs its
    // upper pages again many times.
    seen.push_back(rowid_of(c));
    (void)opened->pager->page_cache()->write()->clear();
    ASSERT_TRUE(drive_cursor([&] { return c.next(); }).has_value());
  }
  // The full list in order shows both failures: a lost position would repeat rows, and a position
  // advanced twice would skip some.
  EXPECT_EQ(seen, range(1, 24));
}

}  // namespace
}  // namespace quern_core
