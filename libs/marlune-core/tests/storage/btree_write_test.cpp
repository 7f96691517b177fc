// Inserting into table and index trees: splits at the root and among
// siblings, overwrites, overflow payloads, read back through the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "btree_fixture.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/btree/page_ops.hpp"
#include "storage_fixture.hpp"

namespace quern_core {
namespace {

using testing::drive_cursor;

using Db = testing::WritableDb;

using testing::Bytes;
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

// The overflow pages of the entry the cursor stands on, in chain order.
std::vector<std::uint32_t> chain_under(BTreeCursor& c) {
  const PageContent& content = c.stack.top()->page->get_contents();
  const PageType t = content.page_type().value();
  const std::size_t usable = c.usable_space();
  const auto cell = content.cell_get(static_cast<std::size_t>(c.stack.current_cell_index()),
                                     payload_max_local(t, usable), payload_min_local(usable), usable);
  EXPECT_TRUE(cell.has_value());
  std::optional<std::uint32_t> next;
  if (const auto* tl = std::get_if<TableLeafCell>(&*cell)) next = tl->first_overflow_page;
  if (const auto* il = std::get_if<IndexLeafCell>(&*cell)) next = il->first_overflow_page;
  std::vector<std::uint32_t> out;
  while (next) {
    out.push_back(*next);
    auto page = c.pager->read_page(*next);
    EXPECT_TRUE(page.has_value());
    const std::uint32_t n = (*page)->get_contents().read_u32_no_offset(0);
    next = n != 0 ? std::optional(n) : std::nullopt;
  }
  return out;
}

std::vector<std::uint32_t> chain_of_row(BTreeCursor& c, std::int64_t id) {
  auto found = drive_cursor([&] { return c.seek(SeekKey(id), SeekOp::ge(true)); });
  EXPECT_TRUE(found.has_value() && found->value());
  return chain_under(c);
}

std::vector<std::uint32_t> sorted_freelist(const Db& db) {
  std::vector<std::uint32_t> out = testing::freelist(db.db);
  std::sort(out.begin(), out.end());
  return out;
}

void expect_whole_file_accounted(Db& db, std::size_t root) {
  EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
  EXPECT_EQ(testing::integrity_findings(db.db, root), std::vector<std::string>{});
}

// Overwriting a row gives the old row's overflow chain back to the freelist,
// whatever the new row is.
TEST(BTreeInsert, OverwriteFreesTheOldOverflowChain) {
  struct Case {
    std::size_t before;
    std::size_t after;
  };
  // Long to short, long to one of the same size (written in place), to a
  // shorter and to a longer long row, short to long, short in place.
  for (const Case k : {Case{20000, 30}, Case{20000, 20000}, Case{20000, 9000}, Case{9000, 20000}, Case{30, 20000},
                       Case{30, 30}}) {
    SCOPED_TRACE(std::to_string(k.before) + " -> " + std::to_string(k.after));
    Db db;
    const std::size_t root = db.create(CreateBTreeFlags::kTable);
    BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
    std::vector<std::pair<std::int64_t, std::size_t>> model;
    for (std::int64_t id = 1; id <= 5; ++id) {
      const std::size_t len = id == 3 ? k.before : 30;
      const ImmutableRecord rec = row(id, len);
      ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
      model.emplace_back(id, len);
    }
    std::vector<std::uint32_t> old_chain = chain_of_row(c, 3);
    std::sort(old_chain.begin(), old_chain.end());
    ASSERT_EQ(old_chain.empty(), k.before < 1000);

    const ImmutableRecord rec = row(3, k.after);
    auto r = drive_cursor([&] { return c.insert(BTreeKey::table(3, &rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(c.cursor_state, CursorState::None);
    EXPECT_FALSE(c.write_info.replaced_cell.has_value());
    model[2].second = k.after;
    EXPECT_EQ(sorted_freelist(db), old_chain);
    expect_whole_file_accounted(db, root);
    EXPECT_EQ(read_table(c), model);
  }
}

// An index key that is equal to one in the tree replaces it; the old key's
// chain is freed, the new key's chain is in the tree.
TEST(BTreeInsert, OverwriteOfAnIndexKeyFreesItsOverflowChain) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  bool desc[1] = {false};
  BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
  auto key = [](char first, std::int64_t rowid) {
    const std::vector<Value> v{Value::build_text(std::string(1, first) + std::string(15000, 'k')), Value::from_i64(rowid)};
    return ImmutableRecord::from_values(v);
  };
  for (char first : {'a', 'b', 'c'}) {
    const ImmutableRecord rec = key(first, first);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
  }
  const ImmutableRecord b = key('b', 'b');
  ASSERT_TRUE(drive_cursor([&] { return c.seek(SeekKey(&b), SeekOp::ge(true)); }).has_value());
  std::vector<std::uint32_t> old_chain = chain_under(c);
  ASSERT_FALSE(old_chain.empty());
  std::sort(old_chain.begin(), old_chain.end());

  ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&b), false); }).has_value());
  EXPECT_EQ(sorted_freelist(db), old_chain);
  expect_whole_file_accounted(db, root);
  std::vector<char> seen;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (bool more = c.at_entry; more;) {
    auto rec = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(rec.has_value() && rec->value());
    EXPECT_EQ(rec->value()->text(0).size(), 15001u);
    seen.push_back(rec->value()->text(0)[0]);
    auto nx = drive_cursor([&] { return c.next(); });
    ASSERT_TRUE(nx.has_value());
    more = nx->value();
  }
  EXPECT_EQ(seen, (std::vector<char>{'a', 'b', 'c'}));
}

// A row read through the cursor and then overwritten in place (the cursor
// already stands on it) reads back as the new row.
TEST(BTreeInsert, RecordAfterAnOverwriteIsTheNewRow) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  for (std::int64_t id = 1; id <= 3; ++id) {
    const ImmutableRecord rec = row(id, 30);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
  }
  for (const std::size_t len : {30, 40, 20000}) {
    SCOPED_TRACE(len);
    ASSERT_EQ(chain_of_row(c, 2).size(), 0u);
    auto before = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(before.has_value() && before->value());
    std::string text(len, 'Z');
    const std::vector<Value> v{Value::from_i64(2), Value::build_text(text)};
    const ImmutableRecord rec = ImmutableRecord::from_values(v);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(2, &rec), true); }).has_value());
    auto after = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(after.has_value() && after->value());
    EXPECT_EQ(after->value()->text(1).size(), len);
    EXPECT_EQ(after->value()->text(1).find_first_not_of('Z'), std::string_view::npos);
    // Back to a short row for the next case.
    const ImmutableRecord back = row(2, 30);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(2, &back), false); }).has_value());
  }
  expect_whole_file_accounted(db, root);
}

// An overwrite that waits for a page of the old chain answers IoPending
// with its new cell in place; the call that resumes frees the rest of the
// chain, and no page twice.
TEST(BTreeInsert, OverwriteResumesReleasingTheOldChain) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  for (std::int64_t id = 1; id <= 3; ++id) {
    const ImmutableRecord rec = row(id, id == 2 ? 20000 : 30);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
  }
  const std::vector<std::uint32_t> chain = chain_of_row(c, 2);
  ASSERT_GE(chain.size(), 3u);
  PageRef waiting = *db.db.pager->read_page(chain[1]);
  waiting->set_locked();

  // The new row spills too: a resumed call that placed it again would lose
  // the chain it built first.
  const ImmutableRecord rec = row(2, 9000);
  auto r = c.insert(BTreeKey::table(2, &rec), false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->is_pending());
  EXPECT_EQ(c.cursor_state, CursorState::Write);
  EXPECT_TRUE(c.write_info.replaced_cell.has_value());
  EXPECT_EQ(sorted_freelist(db), std::vector<std::uint32_t>{chain[0]});
  // Another call while the page still waits frees nothing more.
  r = c.insert(BTreeKey::table(2, &rec), true);
  ASSERT_TRUE(r.has_value() && r->is_pending());
  EXPECT_EQ(db.free_pages(), 1u);

  waiting->clear_locked();
  r = drive_cursor([&] { return c.insert(BTreeKey::table(2, &rec), true); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(c.cursor_state, CursorState::None);
  std::vector<std::uint32_t> expected = chain;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_freelist(db), expected);
  expect_whole_file_accounted(db, root);
  EXPECT_EQ(read_table(c), (std::vector<std::pair<std::int64_t, std::size_t>>{{1, 30}, {2, 9000}, {3, 30}}));
}

// A broken link in the old chain fails the overwrite after the pages before
// it were freed; calling again does not free them a second time.
TEST(BTreeInsert, OverwriteWithABrokenOldChainFailsOnce) {
  testing::TreeImage img(512);
  auto payload = [](std::int64_t id, std::size_t len) {
    const ImmutableRecord r = row(id, len);
    return Bytes(r.payload().begin(), r.payload().end());
  };
  std::vector<std::uint32_t> chain;
  const Bytes spilling = img.spilling_table_cell(2, payload(2, 1500), &chain);
  const std::uint32_t root = img.leaf(13, {testing::table_leaf_cell(1, payload(1, 5)), spilling});
  ASSERT_EQ(chain.size(), 3u);
  testing::put32(img.pages[chain[1] - 1].data(), 999);
  Db db(img.bytes());
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);

  const ImmutableRecord rec = row(2, 10);
  auto r = drive_cursor([&] { return c.insert(BTreeKey::table(2, &rec), false); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), QuernError::Corrupt);
  EXPECT_EQ(r.error().text(), "Invalid overflow page number");
  EXPECT_FALSE(c.write_info.replaced_cell.has_value());
  const std::vector<std::uint32_t> freed{chain[0], chain[1]};
  EXPECT_EQ(sorted_freelist(db), freed);

  r = drive_cursor([&] { return c.insert(BTreeKey::table(2, &rec), true); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(sorted_freelist(db), freed);
  EXPECT_EQ(read_table(c), (std::vector<std::pair<std::int64_t, std::size_t>>{{1, 5}, {2, 10}}));
}

// Index keys (text, number, rowid); a number stored as an integer or as a
// real compares equal but is encoded at another length.
std::vector<Value> number_values(const std::string& text, std::int64_t number, bool real, std::int64_t rowid) {
  return {Value::build_text(text), real ? Value::from_f64(static_cast<double>(number)) : Value::from_i64(number),
          Value::from_i64(rowid)};
}
ImmutableRecord number_key(const std::string& text, std::int64_t number, bool real, std::int64_t rowid) {
  return ImmutableRecord::from_values(number_values(text, number, real, rowid));
}
Bytes number_payload(const std::string& text, std::int64_t number, std::int64_t rowid) {
  return testing::record_bytes(number_values(text, number, false, rowid));
}

BTreeCursor number_index(const PagerRef& pager, std::size_t root) {
  const bool desc[2] = {false, false};
  return BTreeCursor::new_index(pager, root, IndexKeyLayout::from_columns(std::span(desc, 2), true), {});
}

// The index entries in order, as (text, number stored as a real, rowid).
std::vector<std::tuple<std::string, bool, std::int64_t>> read_index(BTreeCursor& c) {
  std::vector<std::tuple<std::string, bool, std::int64_t>> out;
  EXPECT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (bool more = c.at_entry; more;) {
    auto rec = drive_cursor([&] { return c.record(); });
    EXPECT_TRUE(rec.has_value() && rec->value());
    if (!rec || !rec->value()) break;
    const ImmutableRecord& r = *rec->value();
    out.emplace_back(std::string(r.text(0)), r.to_owned(1).value_type() == ValueType::Float, r.to_owned(2).as_integer());
    auto nx = drive_cursor([&] { return c.next(); });
    EXPECT_TRUE(nx.has_value());
    more = nx && nx->value();
  }
  return out;
}

// A key equal to an entry of an interior page replaces that entry, with
// its left child kept and its overflow chain freed, instead of adding a
// second entry to the leaf below it. The cursor stands on the entry.
TEST(BTreeInsert, KeyEqualToAnInteriorEntryReplacesIt) {
  for (const bool spill : {false, true}) {
    for (const bool real : {false, true}) {
      SCOPED_TRACE(std::string(spill ? "spilling" : "local") + (real ? ", longer encoding" : ", same bytes"));
      testing::TreeImage img(512);
      const std::uint32_t root = img.reserve();
      auto text = [](char first, std::size_t len) { return std::string(1, first) + std::string(len - 1, 'x'); };
      std::vector<Bytes> left;
      std::vector<Bytes> right;
      for (char k : {'a', 'b', 'c'}) left.push_back(testing::index_leaf_cell(number_payload(text(k, 20), 5, k)));
      for (char k : {'n', 'o', 'p'}) right.push_back(testing::index_leaf_cell(number_payload(text(k, 20), 5, k)));
      const std::uint32_t l = img.leaf(10, left);
      const std::uint32_t r = img.leaf(10, right);
      const std::string m = text('m', spill ? 900 : 20);
      std::vector<std::uint32_t> chain;
      const Bytes entry = img.spilling_index_cell(number_payload(m, 5, 'm'), &chain);
      Bytes interior(4);
      testing::put32(interior.data(), l);
      interior.insert(interior.end(), entry.begin(), entry.end());
      img.set(root, testing::btree_page(512, 0, 2, {interior}, r));
      Db db(img.bytes());
      BTreeCursor c = number_index(db.db.pager, root);

      const ImmutableRecord key = number_key(m, 5, real, 'm');
      auto done = drive_cursor([&] { return c.insert(BTreeKey::index(&key), false); });
      ASSERT_TRUE(done.has_value()) << done.error().message();
      EXPECT_EQ(c.stack.current(), 0);
      EXPECT_TRUE(c.at_entry);
      auto now = drive_cursor([&] { return c.record(); });
      ASSERT_TRUE(now.has_value() && now->value());
      EXPECT_EQ(now->value()->to_owned(1).value_type(), real ? ValueType::Float : ValueType::Integer);
      auto next = drive_cursor([&] { return c.next(); });
      ASSERT_TRUE(next.has_value() && next->value());
      auto rec = drive_cursor([&] { return c.record(); });
      ASSERT_TRUE(rec.has_value() && rec->value());
      EXPECT_EQ(rec->value()->text(0), text('n', 20));

      const auto entries = read_index(c);
      ASSERT_EQ(entries.size(), 7u);
      EXPECT_EQ(entries[3], std::tuple(m, real, std::int64_t{'m'}));
      auto page = db.db.pager->read_page(root);
      ASSERT_EQ((*page)->get_contents().cell_count(), 1);
      const BTreeCell cell = *(*page)->get_contents().cell_get(0, 102, 39, 512);
      EXPECT_EQ(std::get<IndexInteriorCell>(cell).left_child_page, l);
      EXPECT_EQ(sorted_freelist(db), chain);
      expect_whole_file_accounted(db, root);
    }
  }
}

// A key of one value without body (a record of two bytes) is a leaf cell of
// three bytes padded to four; written over an interior entry it takes the
// entry's seven bytes, without the padding, and the page keeps every byte
// accounted for.
TEST(BTreeInsert, BodilessKeyOverAnInteriorEntryKeepsItsLength) {
  for (const std::int64_t k : {0, 1}) {
    SCOPED_TRACE(k);
    testing::TreeImage img(512);
    const std::uint32_t root = img.reserve();
    const auto key = [](std::int64_t v) { return testing::record_bytes({Value::from_i64(v)}); };
    const std::uint32_t l = img.leaf(10, {testing::index_leaf_cell(key(-3)), testing::index_leaf_cell(key(-2))});
    const std::uint32_t r = img.leaf(10, {testing::index_leaf_cell(key(5)), testing::index_leaf_cell(key(7))});
    img.set(root, testing::btree_page(512, 0, 2, {testing::index_interior_cell(l, key(k))}, r));
    Db db(img.bytes());
    const bool desc[1] = {false};
    BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), false), {});
    const std::vector<Value> values{Value::from_i64(k)};
    const ImmutableRecord again = ImmutableRecord::from_values(values);
    auto done = drive_cursor([&] { return c.insert(BTreeKey::index(&again), false); });
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(c.stack.current(), 0) << "the interior entry was replaced";
    const PageContent& page = (*db.db.pager->read_page(root))->get_contents();
    ASSERT_EQ(page.cell_count(), 1);
    EXPECT_EQ(page.cell_get_raw_region(0, 102, 39, 512)->second, 7u);
    EXPECT_EQ(compute_free_space(page, 512).value(), 512 - 12 - 2 - 7);
    expect_whole_file_accounted(db, root);
  }
}

// Every key of a deep index inserted again with a longer encoding: each
// entry, on a leaf or an interior page, is replaced once; pages that
// overflow are balanced and every replaced chain is freed.
TEST(BTreeInsert, ReinsertingEveryIndexKeyReplacesEachEntry) {
  Db db(testing::TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  BTreeCursor c = number_index(db.db.pager, root);
  std::mt19937 rng(31);
  std::vector<std::tuple<std::string, bool, std::int64_t>> keys;
  for (std::int64_t i = 0; i < 400; ++i) {
    std::string text = std::to_string(rng() % 1000);
    text.append(rng() % 12 == 0 ? 200 + rng() % 600 : rng() % 60, 'q');
    const ImmutableRecord rec = number_key(text, i % 7, false, i);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
    keys.emplace_back(text, true, i);
  }
  ASSERT_EQ((*db.db.pager->read_page(root))->get_contents().page_type().value(), PageType::IndexInterior);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const auto& [text, real, id] : keys) {
    const ImmutableRecord rec = number_key(text, id % 7, real, id);
    auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::tuple(std::get<0>(a), std::get<2>(a) % 7, std::get<2>(a)) <
           std::tuple(std::get<0>(b), std::get<2>(b) % 7, std::get<2>(b));
  });
  EXPECT_EQ(read_index(c), keys);
  expect_whole_file_accounted(db, root);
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

// The leaf search of an index insert that waits for an overflow page of a
// key it compares with answers IoPending and, resumed, puts the key in its
// place once.
TEST(BTreeInsert, IndexInsertWaitingForASpilledKeyResumesItsSearch) {
  Db db;
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  bool desc[1] = {false};
  BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
  const auto key = [](char first, std::size_t len, std::int64_t id) {
    const std::vector<Value> v{Value::build_text(std::string(1, first) + std::string(len, 'x')), Value::from_i64(id)};
    return ImmutableRecord::from_values(v);
  };
  for (const char first : {'b', 'd', 'f'}) {
    const ImmutableRecord rec = key(first, 1500, first);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
  }
  ASSERT_EQ((*db.db.pager->read_page(root))->get_contents().cell_count(), 3u);
  const ImmutableRecord middle = key('d', 1500, 'd');
  ASSERT_TRUE(drive_cursor([&] { return c.seek(SeekKey(&middle), SeekOp::ge(true)); }).has_value());
  const std::vector<std::uint32_t> chain = chain_under(c);
  ASSERT_FALSE(chain.empty());
  PageRef waiting = *db.db.pager->read_page(chain[0]);
  waiting->set_locked();

  const ImmutableRecord rec = key('e', 10, 'e');
  auto r = c.insert(BTreeKey::index(&rec), false);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->is_pending());
  waiting->clear_locked();
  r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), true); });
  ASSERT_TRUE(r.has_value()) << r.error().message();

  std::string firsts;
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  for (;;) {
    auto row = drive_cursor([&] { return c.record(); });
    ASSERT_TRUE(row.has_value());
    if (row->value() == nullptr) break;
    firsts += row->value()->text(0).front();
    auto nx = drive_cursor([&] { return c.next(); });
    ASSERT_TRUE(nx.has_value());
    if (!nx->value()) break;
  }
  EXPECT_EQ(firsts, "bdef");
  expect_whole_file_accounted(db, root);
}

// A cursor part-way through its tree keeps its place while another cursor
// of the same pager inserts, rewrites and deletes entries around it, with
// payloads that split and merge pages, in table and index trees and in both
// directions: each step lands on the first key past the last one it
// returned in the tree as it then is (a model of the keys says which), and a
// read of the entry it stands on finds it only while it is there.
TEST(BTreeInsert, AScanKeepsItsPlaceWhileAnotherCursorWrites) {
  for (const bool index : {false, true}) {
    for (const bool backward : {false, true}) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(index ? "index" : "table") + (backward ? " backward" : " forward") + " seed " +
                     std::to_string(seed));
        Db db;
        const std::size_t root = db.create(index ? CreateBTreeFlags::kIndex : CreateBTreeFlags::kTable);
        // An index entry is its key and a payload; the key alone tells
        // entries apart, as in a table without rowid.
        auto cursor = [&] {
          return index ? BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout{0, false, 1}, {})
                       : BTreeCursor::new_table(db.db.pager, root);
        };
        BTreeCursor writer = cursor();
        BTreeCursor scan = cursor();
        std::mt19937 rng(seed);
        auto pick = [&](std::uint32_t n) { return static_cast<std::int64_t>(rng() % n); };
        std::map<std::int64_t, std::size_t> model;
        auto entry = [&](std::int64_t key, std::size_t len) {
          const std::vector<Value> v{Value::from_i64(key), Value::from_blob(std::vector<std::uint8_t>(len, 7))};
          return ImmutableRecord::from_values(v);
        };
        auto write = [&](std::int64_t key, std::size_t len) {
          const ImmutableRecord rec = entry(key, len);
          auto r = drive_cursor([&] {
            return writer.insert(index ? BTreeKey::index(&rec) : BTreeKey::table(key, &rec), false);
          });
          ASSERT_TRUE(r.has_value()) << r.error().message();
          model[key] = len;
        };
        auto remove = [&](std::int64_t key) {
          const ImmutableRecord probe = ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(key)});
          auto found = drive_cursor([&] {
            return writer.seek(index ? SeekKey(&probe) : SeekKey(key), SeekOp::ge(true));
          });
          ASSERT_TRUE(found.has_value() && found->value());
          ASSERT_TRUE(drive_cursor([&] { return writer.delete_(); }).has_value());
          model.erase(key);
        };
        // The key of the entry the scan stands on; none off an entry.
        auto current = [&]() -> std::optional<std::int64_t> {
          if (index) {
            auto rec = drive_cursor([&] { return scan.record(); });
            EXPECT_TRUE(rec.has_value());
            if (!rec || rec->value() == nullptr) return std::nullopt;
            return rec->value()->get(0).as_integer();
          }
          auto id = drive_cursor([&] { return scan.rowid(); });
          EXPECT_TRUE(id.has_value());
          return id ? id->value() : std::nullopt;
        };
        // The model's next key past `last`.
        auto expected_after = [&](std::optional<std::int64_t> last) -> std::optional<std::int64_t> {
          if (backward) {
            auto it = last ? model.lower_bound(*last) : model.end();
            if (it == model.begin()) return std::nullopt;
            return std::prev(it)->first;
          }
          auto it = last ? model.upper_bound(*last) : model.begin();
          if (it == model.end()) return std::nullopt;
          return it->first;
        };
        // A key the tree does not hold (an index entry of an equal key and
        // another payload would be a second entry).
        auto fresh_key = [&] {
          std::int64_t key = pick(2000);
          while (model.contains(key)) key = pick(2000);
          return key;
        };
        for (int i = 0; i < 150; ++i) write(fresh_key(), static_cast<std::size_t>(pick(1200)));
        std::optional<std::int64_t> last;
        bool started = false;
        for (int op = 0; op < 3000 && !::testing::Test::HasFailure(); ++op) {
          const std::int64_t roll = pick(100);
          if (roll < 40) {
            // One step of the scan; at either end it starts again.
            auto moved = drive_cursor([&] {
              if (started) return backward ? scan.prev() : scan.next();
              auto begun = backward ? scan.last() : scan.rewind();
              if (!begun) return QuernResult<IoOutcome<bool>>(fail(std::move(begun).error()));
              if (begun->is_pending()) return QuernResult<IoOutcome<bool>>(IoOutcome<bool>(IoPending));
              return QuernResult<IoOutcome<bool>>(IoOutcome<bool>(scan.at_entry));
            });
            ASSERT_TRUE(moved.has_value()) << moved.error().message();
            const std::optional<std::int64_t> want = expected_after(started ? last : std::nullopt);
            ASSERT_EQ(moved->value(), want.has_value()) << "op " << op;
            started = want.has_value();
            last = want;
            if (want) {
              ASSERT_EQ(current(), want) << "op " << op;
            }
          } else if (roll < 75 || model.size() < 20) {
            // A new key, or (tables only) a rewrite of one at another length.
            write(index ? fresh_key() : pick(2000), static_cast<std::size_t>(roll < 50 ? pick(60) : pick(2500)));
          } else {
            auto it = model.begin();
            std::advance(it, pick(static_cast<std::uint32_t>(model.size())));
            remove(it->first);
          }
          // Standing on an entry, the scan reads it while it is there.
          if (started && pick(4) == 0) {
            ASSERT_EQ(current(), model.contains(*last) ? last : std::nullopt) << "op " << op;
          }
        }
        EXPECT_EQ(check_tree(*db.db.pager, root) + 1 + db.free_pages(), db.db_size());
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Appends at the right edge.

// The free bytes of the tree's leaves, left to right.
std::vector<std::size_t> leaf_free_space(Pager& pager, std::size_t page_no) {
  const std::size_t usable = pager.db_header()->lock()->usable_size();
  const PageContent& c = (*pager.read_page(page_no))->get_contents();
  const PageType t = c.page_type().value();
  if (t == PageType::TableLeaf || t == PageType::IndexLeaf) return {compute_free_space(c, usable).value()};
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i <= c.cell_count(); ++i) {
    std::uint32_t child = *c.rightmost_pointer();
    if (i < c.cell_count()) {
      const BTreeCell cell = *c.cell_get(i, payload_max_local(t, usable), payload_min_local(usable), usable);
      child = t == PageType::TableInterior ? std::get<TableInteriorCell>(cell)._left_child_page
                                           : std::get<IndexInteriorCell>(cell).left_child_page;
    }
    const auto below = leaf_free_space(pager, child);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// Every leaf between the first and the last holds all it can of an
// ascending run: at most `room` bytes are left free.
void expect_full_leaves(Pager& pager, std::size_t root, std::size_t room) {
  const std::vector<std::size_t> free = leaf_free_space(pager, root);
  ASSERT_GT(free.size(), 20u);
  // The first leaf is what the root's own split left on the left: half.
  for (std::size_t i = 1; i + 1 < free.size(); ++i) EXPECT_LE(free[i], room) << "leaf " << i << " of " << free.size();
}

// Ascending rows fill each leaf and go on on a new right-most leaf, over
// several levels, rows spilling onto overflow pages at the edge included;
// rows added below and among them and deletions afterwards keep the tree
// sound and equal to a model.
TEST(BTreeInsert, AscendingRowsFillTheirLeavesAndKeepTheTreeSound) {
  Db db(testing::TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::map<std::int64_t, std::size_t> model;
  const auto put = [&](std::int64_t id, std::size_t len) {
    const ImmutableRecord rec = row(id, len);
    auto r = drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message() << " id " << id;
    model[id] = len;
  };
  for (std::int64_t id = 1; id <= 3000; ++id) put(id, 10 + static_cast<std::size_t>(id % 7));
  // A row's cell is at most 1 + 2 + 3 + 2 + 16 bytes, plus its pointer.
  expect_full_leaves(*db.db.pager, root, 26);
  for (std::int64_t id = 3001; id <= 3200; ++id) put(id, id % 9 == 0 ? 1500 : 300);
  expect_whole_file_accounted(db, root);
  ASSERT_EQ(read_table(c), (std::vector<std::pair<std::int64_t, std::size_t>>(model.begin(), model.end())));

  std::mt19937 rng(5);
  for (std::int64_t id = 0; id > -400; --id) put(id, 20 + rng() % 200);
  for (int i = 0; i < 1500; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(rng() % 4000) - 400;
    if (rng() % 3 != 0) {
      put(id, rng() % 40 == 0 ? 900 : rng() % 120);
    } else if (model.count(id) != 0) {
      auto found = drive_cursor([&] { return c.seek(SeekKey(id), SeekOp::ge(true)); });
      ASSERT_TRUE(found.has_value() && found->value());
      ASSERT_TRUE(drive_cursor([&] { return c.delete_(); }).has_value());
      model.erase(id);
    }
  }
  expect_whole_file_accounted(db, root);
  EXPECT_EQ(read_table(c), (std::vector<std::pair<std::int64_t, std::size_t>>(model.begin(), model.end())));
}

// The same for an index, whose full leaf gives its last entry to the
// parent: ascending keys over several levels, some spilling at the edge
// (their chains move up with them), then keys below and among them and
// deletions.
TEST(BTreeInsert, AscendingIndexKeysFillTheirLeavesAndKeepTheTreeSound) {
  Db db(testing::TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  BTreeCursor c = number_index(db.db.pager, root);
  std::set<std::tuple<std::string, bool, std::int64_t>> model;
  const auto text = [](std::int64_t k, std::size_t pad) {
    std::string t = std::to_string(1000000 + k);
    return t.append(pad, 'p');
  };
  const auto put = [&](const std::string& t, std::int64_t id) {
    const ImmutableRecord rec = number_key(t, 0, false, id);
    auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); });
    ASSERT_TRUE(r.has_value()) << r.error().message() << " key " << t;
    model.emplace(t, false, id);
  };
  for (std::int64_t k = 0; k < 3000; ++k) put(text(k, static_cast<std::size_t>(k % 5)), k);
  // An entry's cell is at most 1 + 4 + 11 + 2 bytes, plus its pointer;
  // a leaf that gave its last entry up has room for two.
  expect_full_leaves(*db.db.pager, root, 2 * 21);
  for (std::int64_t k = 3000; k < 3200; ++k) put(text(k, k % 9 == 0 ? 900 : 60), k);
  expect_whole_file_accounted(db, root);
  ASSERT_EQ(read_index(c), std::vector(model.begin(), model.end()));

  std::mt19937 rng(8);
  for (std::int64_t k = -1; k > -400; --k) put(text(k, rng() % 80), 10000 - k);
  for (int i = 0; i < 1500; ++i) {
    if (rng() % 3 != 0 || model.empty()) {
      put(text(static_cast<std::int64_t>(rng() % 4000) - 400, rng() % 40 == 0 ? 700 : rng() % 50), 20000 + i);
      continue;
    }
    const auto it = std::next(model.begin(), static_cast<std::ptrdiff_t>(rng() % model.size()));
    const ImmutableRecord rec = number_key(std::get<0>(*it), 0, false, std::get<2>(*it));
    auto found = drive_cursor([&] { return c.seek(SeekKey(&rec), SeekOp::ge(true)); });
    ASSERT_TRUE(found.has_value() && found->value());
    ASSERT_TRUE(drive_cursor([&] { return c.delete_(); }).has_value());
    model.erase(it);
  }
  expect_whole_file_accounted(db, root);
  EXPECT_EQ(read_index(c), std::vector(model.begin(), model.end()));
}

// An append that splits off a new right-most leaf while the parent page is
// still being read answers IoPending, changing nothing; resumed, it splits
// once.
TEST(BTreeInsert, AppendWaitingForTheParentResumesItsSplit) {
  Db db(testing::TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
  std::int64_t id = 1;
  const auto append = [&](bool lock_root) -> bool {
    const ImmutableRecord rec = row(id, 30);
    auto sought = drive_cursor([&] { return c.seek(SeekKey(id), SeekOp::ge(true)); });
    EXPECT_TRUE(sought.has_value() && !sought->value());
    PageRef parent = *db.db.pager->read_page(root);
    if (lock_root) parent->set_locked();
    auto r = c.insert(BTreeKey::table(id, &rec), true);
    EXPECT_TRUE(r.has_value());
    // (Without the lock a rebalance answers IoPending once its siblings are
    // read.)
    const bool waited = lock_root && r && r->is_pending();
    if (waited) {
      EXPECT_EQ(c.write_info.state, WriteState::BalanceStart);
      const std::uint32_t pages = db.db_size();
      r = c.insert(BTreeKey::table(id, &rec), true);
      EXPECT_TRUE(r.has_value() && r->is_pending());
      EXPECT_EQ(db.db_size(), pages);
    }
    parent->clear_locked();
    r = drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), true); });
    EXPECT_TRUE(r.has_value());
    ++id;
    return waited;
  };
  while ((*db.db.pager->read_page(root))->get_contents().page_type().value() == PageType::TableLeaf) append(false);
  const std::size_t dividers = (*db.db.pager->read_page(root))->get_contents().cell_count();
  while (!append(true)) ASSERT_LT(id, 500);
  EXPECT_EQ((*db.db.pager->read_page(root))->get_contents().cell_count(), dividers + 1);
  expect_whole_file_accounted(db, root);
  const auto rows = read_table(c);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(id - 1));
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, static_cast<std::int64_t>(i + 1));
}

// A unique insert probes for its key and inserts it right after; the insert
// reuses what the probe found only while the cursor stands where the probe
// left it and no page has changed. Between the two, another cursor writes
// the key itself or entries beside it, or this one moves or writes: the
// second probe and the insert still answer as the tree then is.
TEST(BTreeInsert, InsertAfterAProbeOfItsKeySeesWhatHappenedBetween) {
  using Key = std::tuple<std::string, bool, std::int64_t>;
  const auto text = [](int k) { return std::to_string(10000 + k); };
  const auto key = [&](int k) { return number_key(text(k), 0, false, k); };
  struct Between {
    const char* what;
    std::function<void(BTreeCursor& self, BTreeCursor& other, std::set<Key>& model)> run;
  };
  const auto put = [&](BTreeCursor& c, std::set<Key>& model, int k) {
    const ImmutableRecord rec = key(k);
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); }).has_value());
    model.emplace(text(k), false, k);
  };
  const auto drop = [&](BTreeCursor& c, std::set<Key>& model, int k) {
    const ImmutableRecord rec = key(k);
    auto found = drive_cursor([&] { return c.seek(SeekKey(&rec), SeekOp::ge(true)); });
    ASSERT_TRUE(found.has_value() && found->value());
    ASSERT_TRUE(drive_cursor([&] { return c.delete_(); }).has_value());
    model.erase(Key(text(k), false, k));
  };
  const int probed = 501;
  const std::vector<Between> cases = {
      {"nothing", [](BTreeCursor&, BTreeCursor&, std::set<Key>&) {}},
      {"another cursor inserts the key", [&](BTreeCursor&, BTreeCursor& o, std::set<Key>& m) { put(o, m, probed); }},
      {"another cursor inserts a key beside it",
       [&](BTreeCursor&, BTreeCursor& o, std::set<Key>& m) { put(o, m, probed - 2); put(o, m, probed + 2); }},
      {"another cursor deletes the entries beside it",
       [&](BTreeCursor&, BTreeCursor& o, std::set<Key>& m) {
         for (int k = probed - 41; k <= probed + 41; k += 2) drop(o, m, k);
       }},
      {"the cursor steps on and back",
       [](BTreeCursor& s, BTreeCursor&, std::set<Key>&) {
         ASSERT_TRUE(drive_cursor([&] { return s.next(); }).has_value());
         ASSERT_TRUE(drive_cursor([&] { return s.prev(); }).has_value());
       }},
      {"the cursor rewinds", [](BTreeCursor& s, BTreeCursor&, std::set<Key>&) {
         ASSERT_TRUE(drive_cursor([&] { return s.rewind(); }).has_value());
       }},
      {"the cursor inserts another key", [&](BTreeCursor& s, BTreeCursor&, std::set<Key>& m) { put(s, m, probed + 2); }},
      {"the cursor inserts the key", [&](BTreeCursor& s, BTreeCursor&, std::set<Key>& m) { put(s, m, probed); }},
  };
  for (const Between& between : cases) {
    SCOPED_TRACE(between.what);
    Db db(testing::TreeImage(512).bytes());
    const std::size_t root = db.create(CreateBTreeFlags::kIndex);
    BTreeCursor self = number_index(db.db.pager, root);
    BTreeCursor other = number_index(db.db.pager, root);
    std::set<Key> model;
    for (int k = 0; k < 1000; k += 2) put(other, model, k);
    const ImmutableRecord rec = key(probed);
    auto found = drive_cursor([&] { return self.seek(SeekKey(&rec), SeekOp::ge(true)); });
    ASSERT_TRUE(found.has_value());
    ASSERT_FALSE(found->value());
    between.run(self, other, model);
    const bool present = model.count(Key(text(probed), false, probed)) != 0;
    found = drive_cursor([&] { return self.seek(SeekKey(&rec), SeekOp::ge(true)); });
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->value(), present);
    if (!present) {
      auto r = drive_cursor([&] { return self.insert(BTreeKey::index(&rec), true); });
      ASSERT_TRUE(r.has_value()) << r.error().message();
      model.emplace(text(probed), false, probed);
    }
    EXPECT_EQ(read_index(self), std::vector(model.begin(), model.end()));
    expect_whole_file_accounted(db, root);
  }
}

// Unique inserts as a unique index makes them: a probe by the index value,
// then the insert of value and rowid where the probe left the cursor. A
// probe past the last entry is answered on the right-most leaf the cursor
// stands on; in ascending, descending and random order, into indexes that
// sort either way, with values probed again once present, every answer and
// the tree match a model.
TEST(BTreeInsert, UniqueInsertsProbeFirstInAnyOrder) {
  for (const bool descending : {false, true}) {
    for (const int order : {0, 1, 2}) {
      SCOPED_TRACE(std::string(descending ? "descending index, " : "ascending index, ") +
                   (order == 0 ? "ascending values" : order == 1 ? "descending values" : "random values"));
      Db db(testing::TreeImage(512).bytes());
      const std::size_t root = db.create(CreateBTreeFlags::kIndex);
      const bool desc[1] = {descending};
      BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
      std::vector<std::int64_t> values(3000);
      std::iota(values.begin(), values.end(), 0);
      if (order == 1) std::reverse(values.begin(), values.end());
      if (order == 2) std::shuffle(values.begin(), values.end(), std::mt19937(3));
      std::set<std::int64_t> model;
      const auto probe = [&](std::int64_t v) {
        const ImmutableRecord key = ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(v)});
        auto found = drive_cursor([&] { return c.seek(SeekKey(&key), SeekOp::ge(true)); });
        EXPECT_TRUE(found.has_value());
        return found.has_value() && found->value();
      };
      for (std::size_t i = 0; i < values.size(); ++i) {
        const std::int64_t v = values[i];
        ASSERT_FALSE(probe(v)) << v;
        const ImmutableRecord rec =
            ImmutableRecord::from_values(std::vector<Value>{Value::from_i64(v), Value::from_i64(v + 7)});
        ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&rec), true); }).has_value()) << v;
        model.insert(v);
        if (i % 10 == 0) {
          ASSERT_TRUE(probe(v)) << v;
        }
        if (i % 7 == 0) {
          ASSERT_EQ(probe(v + 1), model.count(v + 1) != 0) << v + 1;
        }
      }
      std::vector<std::int64_t> seen;
      ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
      for (bool more = c.at_entry; more;) {
        auto rec = drive_cursor([&] { return c.record(); });
        ASSERT_TRUE(rec.has_value() && rec->value());
        seen.push_back(rec->value()->to_owned(0).as_integer());
        auto nx = drive_cursor([&] { return c.next(); });
        ASSERT_TRUE(nx.has_value());
        more = nx->value();
      }
      std::vector<std::int64_t> want(model.begin(), model.end());
      if (descending) std::reverse(want.begin(), want.end());
      EXPECT_EQ(seen, want);
      expect_whole_file_accounted(db, root);
    }
  }
}

}  // namespace
}  // namespace quern_core
