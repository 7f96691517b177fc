// Deleting from table and index trees: leaf and interior entries, overflow
// chains, trees that shrink back to their root, where the cursor stands
// afterwards, and random rounds checked against a model.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "btree_fixture.hpp"
#include "quern_core/storage/btree.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::check_tree;
using testing::drive_cursor;
using testing::integrity_findings;
using testing::record_bytes;
using testing::TreeImage;
using testing::WritableDb;

// Row `id` of the hand-built tables: its id and `len` bytes of text.
Bytes row_payload(std::int64_t id, std::size_t len) {
  return record_bytes({Value::from_i64(id), Value::build_text(std::string(len, 'x'))});
}

std::vector<Bytes> row_cells(std::int64_t first, std::int64_t last, std::size_t len) {
  std::vector<Bytes> cells;
  for (std::int64_t r = first; r <= last; ++r) cells.push_back(testing::table_leaf_cell(r, row_payload(r, len)));
  return cells;
}

// Root page 2 over leaves of rowids 1..10 and 11..20, each row with `len`
// bytes of text, on 512-byte pages.
TreeImage two_leaf_table(std::size_t len) {
  TreeImage img(512);
  const std::uint32_t root = img.reserve();
  const std::uint32_t left = img.leaf(13, row_cells(1, 10, len));
  const std::uint32_t right = img.leaf(13, row_cells(11, 20, len));
  img.set(root, testing::btree_page(512, 0, 5, {testing::table_interior_cell(left, 10)}, right));
  return img;
}

ImmutableRecord index_key(const std::string& text, std::int64_t rowid) {
  const std::vector<Value> v{Value::build_text(text), Value::from_i64(rowid)};
  return ImmutableRecord::from_values(v);
}

BTreeCursor index_cursor(const PagerRef& pager, std::size_t root) {
  const bool desc[1] = {false};
  return BTreeCursor::new_index(pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
}

QuernResult<IoOutcome<void>> delete_here(BTreeCursor& c) {
  return drive_cursor([&] { return c.delete_(); });
}

bool seek_eq(BTreeCursor& c, SeekKey key) {
  auto r = drive_cursor([&] { return c.seek(key, SeekOp::ge(true)); });
  EXPECT_TRUE(r.has_value());
  return r && r->value();
}

std::optional<std::int64_t> current_rowid(BTreeCursor& c) {
  auto r = drive_cursor([&] { return c.rowid(); });
  EXPECT_TRUE(r.has_value());
  return r ? r->value() : std::nullopt;
}

// The current index entry as (text, rowid); absent off an entry.
std::optional<std::pair<std::string, std::int64_t>> current_key(BTreeCursor& c) {
  auto r = drive_cursor([&] { return c.record(); });
  EXPECT_TRUE(r.has_value());
  if (!r || !r->value()) return std::nullopt;
  const ImmutableRecord& rec = *r->value();
  return std::pair(std::string(rec.text(0)), rec.to_owned(1).as_integer());
}

bool step_next(BTreeCursor& c) {
  auto r = drive_cursor([&] { return c.next(); });
  EXPECT_TRUE(r.has_value());
  return r && r->value();
}

// Every page is either page 1, in the tree, or on the freelist.
void expect_no_lost_pages(WritableDb& db, std::size_t root) {
  EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
}

PageType page_type_of(WritableDb& db, std::size_t page) {
  return (*db.db.pager->read_page(page))->get_contents().page_type().value();
}

std::size_t cell_count_of(WritableDb& db, std::size_t page) {
  return (*db.db.pager->read_page(page))->get_contents().cell_count();
}

std::string key_text(char first, std::size_t len) { return std::string(1, first) + std::string(len - 1, 'x'); }

Bytes key_payload(char first, std::size_t len, std::int64_t rowid) {
  return record_bytes({Value::build_text(key_text(first, len)), Value::from_i64(rowid)});
}

// Leaves a..e and n..r under a root holding m; keys of `len` bytes. With
// `spill_pred`, e is long enough to spill onto overflow pages.
TreeImage small_index(std::size_t len, bool spill_pred, std::vector<std::uint32_t>* chain) {
  TreeImage img(512);
  const std::uint32_t root = img.reserve();
  std::vector<Bytes> left;
  for (char k = 'a'; k <= 'd'; ++k) left.push_back(testing::index_leaf_cell(key_payload(k, len, k)));
  left.push_back(img.spilling_index_cell(key_payload('e', spill_pred ? 700 : len, 'e'), chain));
  std::vector<Bytes> right;
  for (char k = 'n'; k <= 'r'; ++k) right.push_back(testing::index_leaf_cell(key_payload(k, len, k)));
  const std::uint32_t l = img.leaf(10, left);
  const std::uint32_t r = img.leaf(10, right);
  img.set(root, testing::btree_page(512, 0, 2, {testing::index_interior_cell(l, key_payload('m', len, 'm'))}, r));
  return img;
}

// ---------------------------------------------------------------------------
// Where nothing is deleted.

TEST(BTreeDelete, CursorOnNoEntryDeletesNothing) {
  for (bool index : {false, true}) {
    SCOPED_TRACE(index ? "index" : "table");
    WritableDb db(index ? small_index(40, false, nullptr).bytes() : two_leaf_table(30).bytes());
    BTreeCursor c = index ? index_cursor(db.db.pager, 2) : BTreeCursor::new_table(db.db.pager, 2);
    // A cursor that was never positioned has no page to look at.
    ASSERT_TRUE(delete_here(c).has_value());
    EXPECT_EQ(c.cursor_state, CursorState::None);

    ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
    c.at_entry = false;
    PageRef top = c.stack.top()->page;
    top->clear_dirty();
    ASSERT_TRUE(delete_here(c).has_value());
    EXPECT_TRUE(top->is_dirty());
    EXPECT_EQ(c.cursor_state, CursorState::None);
    EXPECT_EQ(top->get_contents().cell_count(), index ? 5 : 10);
  }
}

TEST(BTreeDelete, CellIndexOutsideThePageIsCorrupt) {
  WritableDb db(two_leaf_table(30).bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, 2);
  for (std::int32_t idx : {-1, 10}) {
    c.cursor_state = CursorState::None;
    ASSERT_TRUE(seek_eq(c, SeekKey(std::int64_t{3})));
    c.stack.set_cell_index(idx);
    auto r = delete_here(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), QuernError::Corrupt);
    const std::string shown = idx < 0 ? "18446744073709551615" : "10";
    EXPECT_EQ(r.error().text(), "Corrupted page: cell index " + shown + " is out of bounds for page with 10 cells");
  }
  EXPECT_EQ(check_tree(*db.db.pager, 2), 3u);
  EXPECT_EQ(cell_count_of(db, 3), 10u);
}

TEST(BTreeDelete, AnotherOperationInProgressIsFatal) {
  WritableDb db(two_leaf_table(30).bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, 2);
  c.cursor_state = CursorState::Write;
  EXPECT_THROW((void)c.delete_(), InternalFault);
}

// ---------------------------------------------------------------------------
// Table trees.

TEST(BTreeDelete, OnlyRowOfARootLeaf) {
  TreeImage img(512);
  const std::uint32_t root = img.leaf(13, row_cells(7, 7, 10));
  WritableDb db(img.bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  ASSERT_TRUE(seek_eq(c, SeekKey(std::int64_t{7})));
  ASSERT_TRUE(delete_here(c).has_value());
  EXPECT_EQ(cell_count_of(db, root), 0u);
  EXPECT_EQ(page_type_of(db, root), PageType::TableLeaf);
  EXPECT_FALSE(step_next(c));
  EXPECT_EQ(db.free_pages(), 0u);
  EXPECT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
}

// A leaf that stays more than a third full is not balanced: the cursor
// stands one cell before the deleted one, and the next step finds the row
// after it, also when that row lies on the next leaf.
TEST(BTreeDelete, LeafRowWithoutBalancing) {
  struct Case {
    std::int64_t id;
    std::int32_t index_after;
    std::optional<std::int64_t> next;
  };
  for (const Case& k : {Case{1, -1, 2}, Case{5, 3, 6}, Case{10, 8, 11}, Case{11, -1, 12}, Case{20, 8, std::nullopt}}) {
    SCOPED_TRACE(k.id);
    WritableDb db(two_leaf_table(30).bytes());
    BTreeCursor c = BTreeCursor::new_table(db.db.pager, 2);
    ASSERT_TRUE(seek_eq(c, SeekKey(k.id)));
    ASSERT_TRUE(delete_here(c).has_value());
    EXPECT_EQ(c.cursor_state, CursorState::None);
    EXPECT_EQ(c.stack.current_cell_index(), k.index_after);
    EXPECT_EQ(c.stack.current(), 1);
    EXPECT_EQ(cell_count_of(db, k.id <= 10 ? 3 : 4), 9u);
    if (k.next) {
      ASSERT_TRUE(step_next(c));
      EXPECT_EQ(current_rowid(c), k.next);
    } else {
      EXPECT_FALSE(step_next(c));
    }
    EXPECT_EQ(db.free_pages(), 0u);
    EXPECT_EQ(integrity_findings(db.db, 2), std::vector<std::string>{});
  }
}

// Small rows: the leaf is too empty after the delete, the two leaves merge
// and the root takes their content back.
TEST(BTreeDelete, LeafRowWithBalancingShrinksTheTree) {
  WritableDb db(two_leaf_table(2).bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, 2);
  ASSERT_TRUE(seek_eq(c, SeekKey(std::int64_t{5})));
  ASSERT_TRUE(delete_here(c).has_value());
  EXPECT_EQ(c.cursor_state, CursorState::None);
  EXPECT_EQ(page_type_of(db, 2), PageType::TableLeaf);
  EXPECT_EQ(cell_count_of(db, 2), 19u);
  EXPECT_EQ(db.free_pages(), 2u);
  expect_no_lost_pages(db, 2);
  // The seek back puts the cursor on the row before the deleted one.
  EXPECT_EQ(current_rowid(c), 4);
  ASSERT_TRUE(step_next(c));
  EXPECT_EQ(current_rowid(c), 6);
  EXPECT_EQ(integrity_findings(db.db, 2), std::vector<std::string>{});
}

// A delete that balances answers IoPending while the siblings are read and
// resumes from the state it reached.
TEST(BTreeDelete, BalancingResumesAfterIoPending) {
  WritableDb db(two_leaf_table(2).bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, 2);
  ASSERT_TRUE(seek_eq(c, SeekKey(std::int64_t{12})));
  int pending = 0;
  for (;;) {
    auto r = c.delete_();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    if (r->is_done()) break;
    ++pending;
    EXPECT_EQ(c.cursor_state, CursorState::Delete);
    EXPECT_EQ(c.delete_info.state, DeleteState::WaitForBalancingToComplete);
    ASSERT_TRUE(c.delete_info.write_info.has_value());
    ASSERT_LT(pending, 10);
  }
  EXPECT_GE(pending, 1);
  EXPECT_EQ(c.cursor_state, CursorState::None);
  EXPECT_FALSE(c.delete_info.write_info.has_value());
  EXPECT_EQ(current_rowid(c), 11);
  EXPECT_EQ(cell_count_of(db, 2), 19u);
}

TEST(BTreeDelete, RowWithOverflowChainFreesTheChain) {
  TreeImage img(512);
  std::vector<std::uint32_t> chain;
  std::vector<Bytes> cells = row_cells(1, 3, 10);
  cells.insert(cells.begin() + 1,
               img.spilling_table_cell(2, record_bytes({Value::from_blob(Bytes(1500, 7))}), &chain));
  cells.erase(cells.begin() + 2);  // the short row 2
  const std::uint32_t root = img.leaf(13, cells);
  ASSERT_EQ(chain.size(), 3u);
  WritableDb db(img.bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  ASSERT_TRUE(seek_eq(c, SeekKey(std::int64_t{2})));
  ASSERT_TRUE(delete_here(c).has_value());
  std::vector<std::uint32_t> freed = testing::freelist(db.db);
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, chain);
  EXPECT_EQ(cell_count_of(db, root), 2u);
  expect_no_lost_pages(db, root);
}

// ---------------------------------------------------------------------------
// Index trees.

// The predecessor (the largest smaller key) takes the deleted interior
// entry's place with its overflow chain; its leaf loses its last cell. The
// cursor stands on the predecessor, so that the next step finds the entry
// after the deleted one.
TEST(BTreeDelete, InteriorIndexEntryIsReplacedByItsPredecessor) {
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "predecessor spills" : "local predecessor");
    std::vector<std::uint32_t> chain;
    WritableDb db(small_index(40, spill, &chain).bytes());
    BTreeCursor c = index_cursor(db.db.pager, 2);
    const ImmutableRecord m = index_key(key_text('m', 40), 'm');
    ASSERT_TRUE(seek_eq(c, SeekKey(&m)));
    ASSERT_EQ(c.stack.current(), 0);
    ASSERT_TRUE(delete_here(c).has_value());

    auto root = db.db.pager->read_page(2);
    const BTreeCell cell = *(*root)->get_contents().cell_get(0, 102, 39, 512);
    const auto& moved = std::get<IndexInteriorCell>(cell);
    EXPECT_EQ(cell_count_of(db, moved.left_child_page), 4u);
    EXPECT_EQ(cell_count_of(db, (*root)->get_contents().read_u32(8)), 5u);
    EXPECT_EQ(moved.first_overflow_page, spill ? std::optional<std::uint32_t>(chain[0]) : std::nullopt);
    EXPECT_EQ(db.free_pages(), 0u);

    const auto e = std::pair(key_text('e', spill ? 700 : 40), std::int64_t{'e'});
    EXPECT_EQ(current_key(c), e);
    ASSERT_TRUE(step_next(c));
    EXPECT_EQ(current_key(c), std::pair(key_text('n', 40), std::int64_t{'n'}));
    expect_no_lost_pages(db, 2);
    EXPECT_EQ(integrity_findings(db.db, 2), std::vector<std::string>{});
  }
}

TEST(BTreeDelete, InteriorIndexEntryWithOverflowChainFreesIt) {
  TreeImage img(512);
  const std::uint32_t root = img.reserve();
  std::vector<std::uint32_t> chain;
  const std::uint32_t l = img.leaf(10, {testing::index_leaf_cell(key_payload('a', 40, 1)),
                                        testing::index_leaf_cell(key_payload('b', 40, 2))});
  const std::uint32_t r = img.leaf(10, {testing::index_leaf_cell(key_payload('y', 40, 4))});
  Bytes big = key_payload('m', 900, 3);
  Bytes spilled = img.spilling_index_cell(big, &chain);
  Bytes interior(4);
  testing::put32(interior.data(), l);
  interior.insert(interior.end(), spilled.begin(), spilled.end());
  img.set(root, testing::btree_page(512, 0, 2, {interior}, r));
  WritableDb db(img.bytes());
  BTreeCursor c = index_cursor(db.db.pager, root);
  const ImmutableRecord key = index_key(key_text('m', 900), 3);
  ASSERT_TRUE(seek_eq(c, SeekKey(&key)));
  ASSERT_TRUE(delete_here(c).has_value());
  // The chain is free; the leaves, now nearly empty, merged into the root.
  std::vector<std::uint32_t> freed = testing::freelist(db.db);
  for (std::uint32_t p : chain) EXPECT_NE(std::find(freed.begin(), freed.end(), p), freed.end()) << p;
  expect_no_lost_pages(db, root);
  EXPECT_EQ(page_type_of(db, root), PageType::IndexLeaf);
  EXPECT_EQ(cell_count_of(db, root), 3u);
  EXPECT_EQ(current_key(c), std::pair(key_text('b', 40), std::int64_t{2}));
  ASSERT_TRUE(step_next(c));
  EXPECT_EQ(current_key(c), std::pair(key_text('y', 40), std::int64_t{4}));
}

// A short interior entry replaced by a long predecessor on a nearly full
// interior page: the page overflows and is balanced before the leaf below
// it, which is then found again and balanced too.
TEST(BTreeDelete, LargerReplacementOverflowsTheInteriorPage) {
  TreeImage img(512);
  const std::uint32_t root = img.reserve();
  // Leaves hold keys starting with a, c, e, ...; dividers b (short) and
  // d, f, h, j (long). The predecessor of b is the long key "a..." on leaf 0.
  std::vector<std::uint32_t> leaves;
  std::int64_t rowid = 1;
  for (char first : {'a', 'c', 'e', 'g', 'i', 'k'}) {
    std::vector<Bytes> cells;
    for (int i = 0; i < 3; ++i) {
      const std::size_t len = first == 'a' && i == 2 ? 90 : 20;
      cells.push_back(testing::index_leaf_cell(key_payload(first, len, rowid++)));
    }
    leaves.push_back(img.leaf(10, cells));
  }
  std::vector<Bytes> dividers;
  dividers.push_back(testing::index_interior_cell(leaves[0], key_payload('b', 5, 100)));
  for (std::size_t i = 1; i < 5; ++i) {
    dividers.push_back(testing::index_interior_cell(leaves[i], key_payload(static_cast<char>('b' + 2 * i), 90, 100 + rowid++)));
  }
  img.set(root, testing::btree_page(512, 0, 2, dividers, leaves[5]));
  WritableDb db(img.bytes());

  BTreeCursor c = index_cursor(db.db.pager, root);
  const ImmutableRecord b = index_key(key_text('b', 5), 100);
  ASSERT_TRUE(seek_eq(c, SeekKey(&b)));
  ASSERT_EQ(c.stack.current(), 0);
  auto r = delete_here(c);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(c.cursor_state, CursorState::None);

  expect_no_lost_pages(db, root);
  EXPECT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
  // The cursor is on the predecessor; the scan goes on with the first key
  // after the deleted one, and every other key is still there in order.
  EXPECT_EQ(current_key(c), std::pair(key_text('a', 90), std::int64_t{3}));
  std::vector<std::string> rest;
  while (step_next(c)) rest.push_back(current_key(c)->first.substr(0, 1));
  EXPECT_EQ(rest, (std::vector<std::string>{"c", "c", "c", "d", "e", "e", "e", "f", "g", "g", "g", "h", "i", "i", "i", "j",
                                            "k", "k", "k"}));
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  std::size_t n = 0;
  do ++n;
  while (step_next(c));
  EXPECT_EQ(n, 22u);
}

// ---------------------------------------------------------------------------
// Scans that delete as they go and random rounds against a model.

// A forward scan deleting most rows sees every row exactly once.
TEST(BTreeDelete, ForwardScanDeletingRowsVisitsEachOnce) {
  WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::map<std::int64_t, std::size_t> model;
  for (std::int64_t id = 1; id <= 600; ++id) {
    const std::size_t len = id % 17 == 0 ? 1200 : static_cast<std::size_t>(id * 7 % 60);
    const ImmutableRecord rec = testing::row(id, len);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
    model[id] = len;
  }
  std::vector<std::int64_t> seen;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (bool more = c.at_entry; more; more = step_next(c)) {
    const std::int64_t id = *current_rowid(c);
    seen.push_back(id);
    if (id % 5 != 0) {
      ASSERT_TRUE(delete_here(c).has_value()) << id;
      model.erase(id);
    }
  }
  EXPECT_EQ(seen.size(), 600u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<std::int64_t>(i + 1));
  const auto rows = testing::read_table(c);
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::size_t>>(model.begin(), model.end())));
  EXPECT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
  expect_no_lost_pages(db, root);
}

TEST(BTreeDelete, ForwardIndexScanDeletingEntriesVisitsEachOnce) {
  WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  BTreeCursor c = index_cursor(db.db.pager, root);
  std::set<std::pair<std::string, std::int64_t>> model;
  std::mt19937 rng(5);
  for (std::int64_t i = 0; i < 500; ++i) {
    std::string text = std::to_string(rng() % 1000);
    text.append(i % 23 == 0 ? 400 : rng() % 50, 'k');
    const ImmutableRecord rec = index_key(text, i);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
    model.emplace(text, i);
  }
  std::vector<std::pair<std::string, std::int64_t>> seen;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (bool more = c.at_entry; more; more = step_next(c)) {
    const auto key = *current_key(c);
    seen.push_back(key);
    if (key.second % 4 != 0) {
      ASSERT_TRUE(delete_here(c).has_value()) << key.first;
    }
  }
  EXPECT_EQ(seen, std::vector(model.begin(), model.end()));
  std::erase_if(model, [](const auto& k) { return k.second % 4 != 0; });
  std::vector<std::pair<std::string, std::int64_t>> left;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (bool more = c.at_entry; more; more = step_next(c)) left.push_back(*current_key(c));
  EXPECT_EQ(left, std::vector(model.begin(), model.end()));
  EXPECT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
  expect_no_lost_pages(db, root);
}

// Positions the cursor on the entry `it` of `model` (whose key `seek_key`
// gives), half of the time by stepping back from the entry after it, which
// leaves the pages on the way in their backward-step state.
template <class Model, class KeyOf>
void position_on(BTreeCursor& c, const Model& model, typename Model::const_iterator it, bool step_back,
                 KeyOf seek_key) {
  const auto after = std::next(it);
  if (step_back) {
    if (after == model.end()) {
      ASSERT_TRUE(drive_cursor([&] { return c.last(); }).has_value());
    } else {
      ASSERT_TRUE(seek_eq(c, seek_key(after)));
      ASSERT_TRUE(drive_cursor([&] { return c.prev(); }).has_value());
    }
  } else {
    ASSERT_TRUE(seek_eq(c, seek_key(it)));
  }
  ASSERT_TRUE(c.at_entry);
}

TEST(BTreeDelete, RandomTableRoundsMatchAModel) {
  WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::map<std::int64_t, std::size_t> model;
  std::mt19937 rng(2024);
  auto length = [&] { return rng() % 20 == 0 ? 600 + rng() % 2000 : rng() % 80; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int inserts = round < 30 ? 80 : 0;
    for (int i = 0; i < inserts; ++i) {
      // A quarter of the inserts overwrite a row that is there, long or
      // short by a new long or short row; the old row's overflow chain
      // must go to the freelist.
      std::int64_t id = 0;
      if (!model.empty() && rng() % 4 == 0) {
        id = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()))->first;
      } else {
        do id = static_cast<std::int64_t>(rng() % 3000);
        while (model.contains(id));
      }
      const std::size_t len = length();
      const ImmutableRecord rec = testing::row(id, len);
      ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
      model[id] = len;
    }
    // The last rounds empty the tree.
    const std::size_t deletes = round < 30 ? 60 : (model.size() + 39 - round) / (40 - round);
    for (std::size_t i = 0; i < deletes && !model.empty(); ++i) {
      auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
      position_on(c, model, it, rng() % 2 == 0, [](auto j) { return SeekKey(j->first); });
      ASSERT_EQ(current_rowid(c), it->first);
      auto r = delete_here(c);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      model.erase(it);
    }
    ASSERT_EQ(testing::read_table(c), (std::vector<std::pair<std::int64_t, std::size_t>>(model.begin(), model.end())));
    ASSERT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
    expect_no_lost_pages(db, root);
  }
  ASSERT_TRUE(model.empty());
  EXPECT_EQ(page_type_of(db, root), PageType::TableLeaf);
  EXPECT_EQ(cell_count_of(db, root), 0u);
  EXPECT_EQ(db.free_pages() + 2, db.db_size());
}

TEST(BTreeDelete, RandomIndexRoundsMatchAModel) {
  WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  BTreeCursor c = index_cursor(db.db.pager, root);
  std::set<std::pair<std::string, std::int64_t>> model;
  std::mt19937 rng(77);
  std::int64_t next_rowid = 1;
  ImmutableRecord seek_rec;
  auto seek_key = [&](auto it) {
    seek_rec = index_key(it->first, it->second);
    return SeekKey(&seek_rec);
  };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int inserts = round < 30 ? 80 : 0;
    for (int i = 0; i < inserts; ++i) {
      if (!model.empty() && rng() % 8 == 0) {
        // A key that is there already replaces its entry, overflow chain
        // and all.
        const auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
        const ImmutableRecord rec = index_key(it->first, it->second);
        ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
        continue;
      }
      // Key lengths from a few bytes to several overflow pages, so that
      // predecessors of every size move into interior pages.
      std::string text = std::to_string(rng() % 500);
      const std::size_t extra = rng() % 10 == 0 ? 80 + rng() % 900 : rng() % 100;
      text.append(extra, static_cast<char>('a' + rng() % 26));
      const ImmutableRecord rec = index_key(text, next_rowid);
      ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
      model.emplace(text, next_rowid++);
    }
    // The last rounds empty the tree.
    const std::size_t deletes = round < 30 ? 60 : (model.size() + 39 - round) / (40 - round);
    for (std::size_t i = 0; i < deletes && !model.empty(); ++i) {
      auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
      position_on(c, model, it, rng() % 2 == 0, seek_key);
      ASSERT_EQ(current_key(c), *it);
      auto r = delete_here(c);
      ASSERT_TRUE(r.has_value()) << r.error().message();
      model.erase(it);
    }
    std::vector<std::pair<std::string, std::int64_t>> seen;
    ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
    for (bool more = c.at_entry; more; more = step_next(c)) seen.push_back(*current_key(c));
    ASSERT_EQ(seen, std::vector(model.begin(), model.end()));
    ASSERT_EQ(integrity_findings(db.db, root), std::vector<std::string>{});
    expect_no_lost_pages(db, root);
  }
  ASSERT_TRUE(model.empty());
  EXPECT_EQ(page_type_of(db, root), PageType::IndexLeaf);
  EXPECT_EQ(cell_count_of(db, root), 0u);
  EXPECT_EQ(db.free_pages() + 2, db.db_size());
}

}  // namespace
}  // namespace quern_core
