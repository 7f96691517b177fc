// Seeks, counts, index statistics, destroying trees and checking them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "btree_fixture.hpp"

namespace quern_core {
namespace {

using testing::Bytes;
using testing::drive_cursor;
using testing::freelist;
using testing::index_interior_cell;
using testing::index_leaf_cell;
using testing::integrity_findings;
using testing::record_bytes;
using testing::rows_leaf;
using testing::table_interior_cell;
using testing::TreeImage;

// Throws when the image does not open, so the calling test fails with the reader's message instead
// of going on with no database. The explicit move is needed because *r is an lvalue, and returning
// it plain would ask for a copy.
testing::OpenDb open(const TreeImage& img) {
  auto r = testing::open_image(img.bytes());
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// Leaves of rowids {2,4,6}, {8,10,12}, {14,16,18} under root page 2.
TreeImage even_rows() {
  TreeImage img;
  // The root is reserved before any leaf is added, which makes it page 2, the number the tests
  // pass to their cursors. The leaves then become pages 3, 4 and 5.
  const std::uint32_t root = img.reserve();
  std::vector<Bytes> cells;
  std::vector<std::uint32_t> leaves;
  for (int l = 0; l < 3; ++l) {
    std::vector<Bytes> rows;
    for (int r = 0; r < 3; ++r) {
      // Leaf l starts at 6 * l + 2, and rows go up in twos: l = 1, r = 2 gives 6 + 4 + 2 = 12, the
      // last row of the middle leaf. Odd rowids stay absent, so they serve as misses between rows.
      const std::int64_t id = 6 * l + 2 * r + 2;
      rows.push_back(testing::table_leaf_cell(id, record_bytes({Value::from_i64(id)})));
    }
    leaves.push_back(img.leaf(13, rows));
  }
  // A divider carries the largest rowid of its left child, here 6 and 12. The third leaf has no
  // divider and hangs off the right-most pointer, so keys above 12 belong there.
  img.set(root, testing::btree_page(512, 0, 5, {table_interior_cell(leaves[0], 6), table_interior_cell(leaves[1], 12)},
                                    leaves[2]));
  return img;
}

TEST(BTreeSeek, TableSeeks) {
  testing::OpenDb db = open(even_rows());
  struct Case {
    std::int64_t key;
    SeekOp op;
    std::optional<std::int64_t> lands_on;
  };
  // Several keys sit at leaf edges on purpose: gt 12 starts from the last row of the middle leaf
  // and must land on 14 in the next one, and lt 8 must step back a leaf to 6. The smallest 64-bit
  // key with lt checks that nothing is found below it, a place where computing key - 1 would
  // overflow.
  const std::vector<Case> cases = {
      {8, SeekOp::ge(true), 8},    {9, SeekOp::ge(true), std::nullopt}, {8, SeekOp::le(true), 8},
      {7, SeekOp::ge(false), 8},   {6, SeekOp::gt(), 8},                {13, SeekOp::ge(false), 14},
      {12, SeekOp::gt(), 14},      {7, SeekOp::le(false), 6},           {8, SeekOp::lt(), 6},
      {14, SeekOp::lt(), 12},      {13, SeekOp::le(false), 12},         {19, SeekOp::ge(false), std::nullopt},
      {18, SeekOp::gt(), std::nullopt}, {1, SeekOp::le(false), std::nullopt}, {2, SeekOp::lt(), std::nullopt},
      {100, SeekOp::le(false), 18}, {-5, SeekOp::ge(false), 2},
      {std::numeric_limits<std::int64_t>::min(), SeekOp::lt(), std::nullopt},
  };
  for (const Case& tc : cases) {
    BTreeCursor c = BTreeCursor::new_table(db.pager, 2);
    // Set beforehand so that the check after the seek proves that seek() clears it, on a hit as
    // well as on a miss.
    c.null_row = true;
    auto r = drive_cursor([&] { return c.seek(SeekKey(tc.key), tc.op); });
    ASSERT_TRUE(r.has_value()) << tc.key;
    EXPECT_EQ(r->value(), tc.lands_on.has_value()) << tc.key << " op " << int(tc.op.kind);
    EXPECT_EQ(c.at_entry, tc.lands_on.has_value());
    EXPECT_FALSE(c.null_row);
    // A seek may take several calls to finish, and its progress lives in seek_state. It has to be
    // back at Start when done, or the next seek on this cursor would resume in the middle of the
    // old one.
    EXPECT_EQ(c.seek_state.kind, CursorSeekState::Start);
    if (tc.lands_on) {
      auto id = drive_cursor([&] { return c.rowid(); });
      EXPECT_EQ(id->value(), tc.lands_on) << tc.key;
    }
  }
  // 11 falls between rows 10 and 12 of one leaf, so the miss is decided among the leaf's own cells
  // and not by running off the tree's end.
  BTreeCursor c = BTreeCursor::new_table(db.pager, 2);
  EXPECT_TRUE(drive_cursor([&] { return c.exists(Value::from_i64(10)); })->value());
  EXPECT_FALSE(drive_cursor([&] { return c.exists(Value::from_i64(11)); })->value());
}

// Seeks guess a rowid's place in a page from the rowids around it; every
// spread of rowids must still give the answer of a plain search: dense
// runs, wide gaps, both ends of the 64-bit range, pages of a few and of
// many cells, probed at each rowid and beside it with every operation.
TEST(BTreeSeek, TableSeeksWhateverTheRowidsSpread) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The ends of the range stand next to each other in the set with their direct neighbours, so the
  // distance between two rowids on a page can exceed what a signed 64-bit integer holds.
  std::set<std::int64_t> ids = {kMin, kMin + 1, -(std::int64_t{1} << 62), -1000, -1, 0, kMax - 1, kMax};
  for (std::int64_t k = 1; k <= 300; ++k) ids.insert(k);                      // dense
  for (std::int64_t k = 0; k < 200; ++k) ids.insert(1000 + k * k * k);         // ever wider gaps
  // Nine values in ten lie within 199 of 2^40, while multiples of ten are thrown far out: k = 9
  // gives 2^40 + 9, but k = 10 gives 2^40 + 10 * 2^30. A guess that assumes even spacing is badly
  // off here.
  for (std::int64_t k = 0; k < 200; ++k) ids.insert((std::int64_t{1} << 40) + (k % 10 == 0 ? k << 30 : k));
  // Small pages spread the 708 rows over many leaves, so the seeks pass through interior pages
  // too.
  testing::WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kTable);
  {
    BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
    // The set iterates in ascending signed order, so the rows are inserted from kMin up to kMax.
    for (const std::int64_t id : ids) {
      // The record is a named local because the key holds its address, and drive_cursor may call
      // the insert again before it finishes.
      const ImmutableRecord rec = testing::row(id, 3);
      ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::table(id, &rec), false); }).has_value());
    }
  }
  std::vector<std::int64_t> probes;
  for (const std::int64_t id : ids) {
    probes.push_back(id);
    // The two guards keep the neighbour of an extreme rowid from overflowing, which is undefined
    // for signed integers. Neighbours that are rowids themselves just repeat a probe.
    if (id != kMin) probes.push_back(id - 1);
    if (id != kMax) probes.push_back(id + 1);
  }
  // The reference answer, taken from the ordered set and sharing nothing with the tree's search.
  // Returns nullopt where the seek must find no row.
  const auto expected = [&](std::int64_t key, SeekOp op) -> std::optional<std::int64_t> {
    switch (op.kind) {
      case SeekOp::GE:
      case SeekOp::GT: {
        auto it = op.kind == SeekOp::GE ? ids.lower_bound(key) : ids.upper_bound(key);
        // The end test comes first, since the end iterator must not be dereferenced. With eq_only
        // a neighbour does not count: key 301 has 1000 as its lower bound, and is reported as not
        // found.
        if (it == ids.end() || (op.eq_only && *it != key)) return std::nullopt;
        return *it;
      }
      case SeekOp::LE:
      case SeekOp::LT: {
        // Going backwards, the bound is the first rowid too large, and the answer is the one
        // before it. For LE 301 the upper bound is 1000 and the step back gives 300; for LT 300
        // the lower bound is 300 itself and the step back gives 299.
        auto it = op.kind == SeekOp::LE ? ids.upper_bound(key) : ids.lower_bound(key);
        // A bound at the first element means that no rowid lies on the wanted side, and stepping
        // back from begin() would be undefined.
        if (it == ids.begin()) return std::nullopt;
        --it;
        if (op.eq_only && *it != key) return std::nullopt;
        return *it;
      }
    }
    return std::nullopt;
  };
  for (const std::int64_t key : probes) {
    for (const SeekOp op : {SeekOp::ge(true), SeekOp::ge(false), SeekOp::gt(), SeekOp::le(true), SeekOp::le(false),
                            SeekOp::lt()}) {
      // A new cursor for every seek, so that no result can depend on where an earlier seek left
      // off.
      BTreeCursor c = BTreeCursor::new_table(db.db.pager, root);
      auto r = drive_cursor([&] { return c.seek(SeekKey(key), op); });
      ASSERT_TRUE(r.has_value()) << key;
      const std::optional<std::int64_t> want = expected(key, op);
      // Fatal on purpose: when hit and miss disagree, comparing the rowid afterwards would say
      // nothing more.
      ASSERT_EQ(r->value(), want.has_value()) << key << " op " << int(op.kind) << " eq " << op.eq_only;
      if (want) {
        EXPECT_EQ(drive_cursor([&] { return c.rowid(); })->value(), want) << key << " op " << int(op.kind);
      }
    }
  }
}

TEST(BTreeSeek, RestoreContextSeeksBackBeforeStepping) {
  testing::OpenDb db = open(even_rows());
  BTreeCursor c = BTreeCursor::new_table(db.pager, 2);
  ASSERT_TRUE(drive_cursor([&] { return c.rewind(); }).has_value());
  // Plays the part of a cursor whose place was lost after it stood on row 12. The page position is
  // still that of row 2 from the rewind, so a next() that ignored the saved key would give 4.
  c.saved_position = CursorContext(std::int64_t{12});
  c.valid_state = CursorValidState::RequireSeek;
  EXPECT_TRUE(drive_cursor([&] { return c.next(); })->value());
  // 12 is the last row of its leaf, so the step after the restoring seek also has to cross into
  // the next leaf.
  EXPECT_EQ(drive_cursor([&] { return c.rowid(); })->value(), 14);
  EXPECT_EQ(c.valid_state, CursorValidState::Valid);
  // The saved key must be used up by the restore; left behind, it could pull the cursor back to
  // row 12 later.
  EXPECT_FALSE(c.saved_position.has_value());
}

// An index on (a, b) plus rowid: leaves {(1,1),(1,2)}, {(1,4),(2,1)},
// {(3,3),(4,0)}, interior keys (1,3) and (2,2).
TreeImage pair_index(std::uint32_t* root) {
  TreeImage img;
  std::int64_t rowid = 100;
  // Hands out rowids by call order, so the calls below must be made in key order for the rowids to
  // rise with the keys. Reordering them would break the rowids the tests expect.
  auto key = [&](std::int64_t a, std::int64_t b) {
    return record_bytes({Value::from_i64(a), Value::from_i64(b), Value::from_i64(rowid++)});
  };
  // Elements of a braced list are evaluated left to right, so (1,1) is sure to get 100 and (1,2)
  // to get 101.
  const std::uint32_t l1 = img.leaf(10, {index_leaf_cell(key(1, 1)), index_leaf_cell(key(1, 2))});
  // Built between the two leaves, not beside the root, because (1,3) sorts there and must draw
  // rowid 102. In an index tree an interior cell is an entry of its own and appears on no leaf.
  const Bytes k13 = key(1, 3);
  const std::uint32_t l2 = img.leaf(10, {index_leaf_cell(key(1, 4)), index_leaf_cell(key(2, 1))});
  const Bytes k22 = key(2, 2);
  const std::uint32_t l3 = img.leaf(10, {index_leaf_cell(key(3, 3)), index_leaf_cell(key(4, 0))});
  *root = img.interior(2, {index_interior_cell(l1, k13), index_interior_cell(l2, k22)}, l3);
  // The root is added last because its cells need the leaf numbers 2, 3 and 4; it is page 5, which
  // the caller learns through the pointer.
  return img;
}

ImmutableRecord key_of(std::vector<Value> v) { return ImmutableRecord::from_values(v); }

// A cursor over entries of two key columns followed by a rowid. Column a stays ascending,
// second_desc turns b around, and the empty collation list leaves text in its default order.
BTreeCursor index_cursor(const testing::OpenDb& db, std::uint32_t root, bool second_desc = false) {
  const bool desc[2] = {false, second_desc};
  return BTreeCursor::new_index(db.pager, root, IndexKeyLayout::from_columns(desc, true), {});
}

TEST(BTreeSeek, IndexSeeks) {
  std::uint32_t root = 0;
  testing::OpenDb db = open(pair_index(&root));
  // Rowids in key order: (1,1)100 (1,2)101 (1,3)102 (1,4)103 (2,1)104
  // (2,2)105 (3,3)106 (4,0)107.
  struct Case {
    std::vector<Value> key;
    SeekOp op;
    std::optional<std::int64_t> rowid;
  };
  const auto i = [](std::int64_t v) { return Value::from_i64(v); };
  // A key with fewer columns than the entries is compared by the columns it has, so all four
  // entries with a = 1 equal the key (1). That is why ge lands on 100 and le on 103, two leaves
  // apart, and lt (2) on 103 as well.
  const std::vector<Case> cases = {
      {{i(1)}, SeekOp::ge(false), 100},          // first entry with the prefix
      {{i(1)}, SeekOp::le(false), 103},          // last entry with the prefix
      {{i(1), i(3)}, SeekOp::ge(true), 102},     // equal to an interior cell
      {{i(1), i(2)}, SeekOp::gt(), 102},         // past a leaf's last entry
      {{i(2), i(1)}, SeekOp::gt(), 105},
      {{i(2)}, SeekOp::lt(), 103},
      {{i(3), i(3)}, SeekOp::le(true), 106},
      {{i(2), i(5)}, SeekOp::ge(true), std::nullopt},
      {{i(5)}, SeekOp::ge(false), std::nullopt},
      {{i(0)}, SeekOp::le(false), std::nullopt},
      {{i(1), i(5)}, SeekOp::ge(true), std::nullopt},
  };
  for (const Case& tc : cases) {
    BTreeCursor c = index_cursor(db, root);
    // Kept in a local for the whole seek, since SeekKey takes its address.
    const ImmutableRecord k = key_of(tc.key);
    auto r = drive_cursor([&] { return c.seek(SeekKey(&k), tc.op); });
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->value(), tc.rowid.has_value()) << k.debug() << " op " << int(tc.op.kind);
    // Reads the rowid just when both sides agree on a hit; a disagreement has been reported above,
    // and the loop goes on to the next case.
    if (tc.rowid && r->value()) {
      EXPECT_EQ(drive_cursor([&] { return c.rowid(); })->value(), tc.rowid) << k.debug();
    }
  }
  // (2,2) is held by an interior cell, so a search that trusted leaves alone would miss it. The
  // key is rebuilt at each retry of the call, with equal contents.
  BTreeCursor c = index_cursor(db, root);
  EXPECT_TRUE(drive_cursor([&] { return c.key_exists_in_index(key_of({i(2), i(2)})); })->value());
  EXPECT_FALSE(drive_cursor([&] { return c.key_exists_in_index(key_of({i(2), i(3)})); })->value());
}

TEST(BTreeSeek, DescendingColumnReversesItsOrderOnly) {
  // Index on (a, b DESC): (1,9) (1,5) (2,7) on one leaf.
  TreeImage img;
  // The cells must be written in the order the index defines, 9 before 5, because the page builder
  // is handed them as they are and the seek relies on that order.
  const std::uint32_t root = img.leaf(10, {
      index_leaf_cell(record_bytes({Value::from_i64(1), Value::from_i64(9), Value::from_i64(1)})),
      index_leaf_cell(record_bytes({Value::from_i64(1), Value::from_i64(5), Value::from_i64(2)})),
      index_leaf_cell(record_bytes({Value::from_i64(2), Value::from_i64(7), Value::from_i64(3)})),
  });
  testing::OpenDb db = open(img);
  BTreeCursor c = index_cursor(db, root, true);
  // With b descending, the order runs (1,9), (1,6), (1,5), so the first entry at or past the key
  // is (1,5), rowid 2. Taking b as ascending would put (1,9) past the key instead.
  const ImmutableRecord k = key_of({Value::from_i64(1), Value::from_i64(6)});
  EXPECT_TRUE(drive_cursor([&] { return c.seek(SeekKey(&k), SeekOp::ge(false)); })->value());
  EXPECT_EQ(drive_cursor([&] { return c.rowid(); })->value(), 2);
}

TEST(BTreeSeek, TextKeyExists) {
  TreeImage img;
  // The two texts differ in their last byte alone, so a comparison that stops early would take one
  // for the other.
  const std::uint32_t root = img.leaf(10, {
      index_leaf_cell(record_bytes({Value::build_text("abc"), Value::from_i64(1)})),
      index_leaf_cell(record_bytes({Value::build_text("abd"), Value::from_i64(2)})),
  });
  testing::OpenDb db = open(img);
  BTreeCursor c = index_cursor(db, root);
  EXPECT_TRUE(drive_cursor([&] { return c.key_exists_in_index(key_of({Value::build_text("abd")})); })->value());
  EXPECT_FALSE(drive_cursor([&] { return c.key_exists_in_index(key_of({Value::build_text("abe")})); })->value());
}

TEST(BTreeSeek, EmptyTreesFindNothing) {
  TreeImage img;
  // Both roots are leaves without cells, so a seek has no cell to probe and must report a miss in
  // either direction without reading one.
  const std::uint32_t table = img.leaf(13, {});
  const std::uint32_t index = img.leaf(10, {});
  testing::OpenDb db = open(img);
  const ImmutableRecord k = key_of({Value::from_i64(1)});
  for (SeekOp op : {SeekOp::ge(true), SeekOp::ge(false), SeekOp::gt(), SeekOp::le(false), SeekOp::lt()}) {
    BTreeCursor t = BTreeCursor::new_table(db.pager, table);
    EXPECT_FALSE(drive_cursor([&] { return t.seek(SeekKey(std::int64_t{1}), op); })->value());
    BTreeCursor x = index_cursor(db, index);
    EXPECT_FALSE(drive_cursor([&] { return x.seek(SeekKey(&k), op); })->value());
  }
}

// After a seek in either direction, stepping either way crosses the
// entries of interior pages in key order.
TEST(BTreeSeek, StepsAfterSeeksCrossInteriorEntries) {
  testing::WritableDb db(TreeImage(512).bytes());
  const std::size_t root = db.create(CreateBTreeFlags::kIndex);
  const bool desc[1] = {false};
  // One flag for the text column; the true adds the rowid, which is the integer i stored last in
  // each entry.
  BTreeCursor c = BTreeCursor::new_index(db.db.pager, root, IndexKeyLayout::from_columns(std::span(desc, 1), true), {});
  std::vector<ImmutableRecord> keys;
  for (std::int64_t i = 0; i < 300; ++i) {
    // Keys of 10 to 70 bytes in an order unrelated to their insertion.
    const std::vector<Value> v{Value::build_text(std::string(10 + i * 37 % 61, static_cast<char>('a' + i * 11 % 26))),
                               Value::from_i64(i)};
    // The address of the record is taken anew for each insert, because a push_back may move the
    // whole vector.
    keys.push_back(ImmutableRecord::from_values(v));
    ASSERT_TRUE(drive_cursor([&] { return c.insert(BTreeKey::index(&keys.back()), false); }).has_value());
  }
  // Mask 0 and no collations mean every column ascending in plain byte order, which matches the
  // layout the cursor was given. The test rests on both orders being the same.
  std::sort(keys.begin(), keys.end(), [](const ImmutableRecord& a, const ImmutableRecord& b) {
    return compare_immutable(a.key(), b.key(), 0, {}) < 0;
  });
  // True when the cursor stands on sorted entry i. A failed or empty read counts as a wrong
  // position rather than ending the test.
  auto at = [&](std::size_t i) {
    auto r = drive_cursor([&] { return c.record(); });
    return r && r->value() && compare_immutable(r->value()->key(), keys[i].key(), 0, {}) == 0;
  };
  int wrong = 0;
  // Takes each neighbouring pair in turn: seek to i + 1 and step back, seek below i + 1, then step
  // forward again. Over the whole run the pairs cover the places where one entry is on a leaf and
  // the other on an interior page.
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    ASSERT_TRUE(drive_cursor([&] { return c.seek(SeekKey(&keys[i + 1]), SeekOp::ge(true)); })->value());
    ASSERT_TRUE(drive_cursor([&] { return c.prev(); })->value());
    wrong += !at(i);
    // This seek approaches entry i from the other direction than the one above, so the next()
    // after it starts from a position reached backwards.
    ASSERT_TRUE(drive_cursor([&] { return c.seek(SeekKey(&keys[i + 1]), SeekOp::lt()); })->value());
    wrong += !at(i);
    ASSERT_TRUE(drive_cursor([&] { return c.next(); })->value());
    wrong += !at(i + 1);
  }
  EXPECT_EQ(wrong, 0);
}

// Seeks compare the key with each cell they probe straight from the
// cell's bytes on its page, reading its overflow pages only when the
// columns compared reach them. Over trees of 512-byte pages whose entries
// mix every kind of value, carry long texts that share long prefixes (so
// that their cells spill and comparisons need the spilled part) and sort
// under collations and descending columns, every seek with every operation
// lands where the key order says; the entry found reads back whole, and its
// columns read one by one are the same.
TEST(BTreeSeek, IndexSeeksLandWhereTheKeyOrderSaysWhateverTheEntries) {
  // On 512-byte pages an index cell keeps at most 500 * 64 / 255 - 23 = 102 payload bytes, so
  // texts that agree in their first 300 bytes can be told apart by their overflow pages alone.
  const std::string prefix(300, 'p');
  const auto text = [](std::string s) { return Value::build_text(std::move(s)); };
  // Leading key values: every kind, numbers that are equal across kinds,
  // texts of one long prefix that differ late, and case variants.
  std::vector<Value> firsts = {Value::null(), Value::from_i64(-3), Value::from_i64(2), Value::from_f64(2.0),
                               Value::from_f64(2.5), Value::from_f64(std::nan("")), Value::from_i64(INT64_MAX),
                               text(""), text("a"), text("B"), text("b "), text(prefix), text(prefix + "a"),
                               text(prefix + "B"), text(prefix + "b"), text(prefix + std::string(200, 'z')),
                               Value::from_blob(Blob{}), Value::from_blob(Blob(400, 7)), Value::from_blob(Blob{1, 2})};
  struct Config {
    const char* name;
    bool has_rowid;
    std::vector<bool> desc;  // per key column
    std::vector<CollationSeq> collations;
  };
  const Config configs[] = {
      {"without rowid, binary", false, {false, false, false}, {}},
      {"without rowid, nocase, second desc", false, {false, true, false},
       {CollationSeq::NoCase, CollationSeq::NoCase, CollationSeq::Binary}},
      {"rowid, rtrim first desc", true, {true, false}, {CollationSeq::Rtrim, CollationSeq::Binary}},
  };
  for (const Config& cfg : configs) {
    SCOPED_TRACE(cfg.name);
    testing::WritableDb db(TreeImage(512).bytes());
    const std::size_t root = db.create(CreateBTreeFlags::kIndex);
    // A vector<bool> packs its bits and cannot be viewed as a span of bool, hence the copy into a
    // plain array. It has room for eight columns; a config with more would write past it.
    bool flags[8] = {};
    for (std::size_t k = 0; k < cfg.desc.size(); ++k) flags[k] = cfg.desc[k];
    const IndexKeyLayout layout = IndexKeyLayout::from_columns(std::span(flags, cfg.desc.size()), cfg.has_rowid);
    const auto cursor = [&] { return BTreeCursor::new_index(db.db.pager, root, layout, cfg.collations); };
    // Entries: (first, second, n[, trailing text]) keyed by all their
    // columns, n unique; with rowid the key ends with n.
    std::vector<ImmutableRecord> entries;
    // Being unique and part of the key, n settles ties between entries whose first two columns
    // compare equal, such as 2 and 2.0 or "x" and "X" under NoCase. The order is therefore total,
    // and one entry is the right answer to each seek.
    std::int64_t n = 0;
    for (const Value& a : firsts) {
      // The list is built once per leading value, so n % 3 uses the n of that moment: for the
      // third value n is 8 and the integer is 2.
      for (const Value& b : {text("x"), text("X"), text(prefix + "q"), Value::from_i64(n % 3)}) {
        std::vector<Value> v{a, b, Value::from_i64(n++)};
        // n has already been raised here: entry 0 gets 1 * 90 = 90 letters, entry 4 gets none, and
        // the longest text has 360. The lengths vary how much of a cell spills, without taking
        // part in the key.
        if (!cfg.has_rowid) v.push_back(text(std::string(static_cast<std::size_t>(n % 5) * 90, 't')));
        entries.push_back(ImmutableRecord::from_values(v));
      }
    }
    {
      BTreeCursor c = cursor();
      // Entries go in by the order of the value list, not by key order, so the inserts land all
      // over the tree.
      for (const ImmutableRecord& e : entries) {
        auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&e), false); });
        ASSERT_TRUE(r.has_value()) << r.error().message();
      }
    }
    const std::size_t key_columns = layout.key_column_count;
    const auto entry_order = [&](const ImmutableRecord& x, const ImmutableRecord& y) {
      // Cuts both records to the key columns and applies the tree's own directions and collations.
      // Without the cut the trailing text would be compared too.
      return compare_immutable(x.key(key_columns), y.key(key_columns), layout.sort_order_mask, cfg.collations) < 0;
    };
    std::sort(entries.begin(), entries.end(), entry_order);

    // Probes: each entry's first one, two and three columns, and first
    // columns of their own.
    std::vector<ImmutableRecord> probes;
    for (const ImmutableRecord& e : entries) {
      const std::vector<Value> all{e.to_owned(0), e.to_owned(1), e.to_owned(2)};
      // A probe shorter than the key matches a run of entries, which separates ge from gt and le
      // from lt; with all three columns it matches one entry.
      for (std::size_t len = 1; len <= 3; ++len)
        probes.push_back(ImmutableRecord::from_values(std::span(all).first(len)));
    }
    // Near misses and cross-kind matches: -3.0 equals the integer -3, "A" equals "a" under NoCase
    // alone, 299 letters fall just short of the long prefix, and 400 sixes sort before the blob of
    // 400 sevens.
    for (const Value& v : {Value::from_f64(-3.0), Value::from_f64(1e300), text("A"), text(prefix + "aa"),
                           text(prefix.substr(0, 299)), Value::from_blob(Blob(400, 6))})
      probes.push_back(ImmutableRecord::from_values(std::span(&v, 1)));

    int wrong = 0;
    for (const ImmutableRecord& key : probes) {
      const std::size_t len = key.column_count();
      // Negative when the entry sorts before the probe, by the probe's own number of columns.
      // Descending columns are already accounted for by the mask, so the sign can be read the same
      // way in each config.
      const auto cmp = [&](const ImmutableRecord& e) {
        return compare_immutable(e.key(len), key.key(), layout.sort_order_mask, cfg.collations);
      };
      for (const SeekOp op : {SeekOp::ge(true), SeekOp::ge(false), SeekOp::gt(), SeekOp::le(true), SeekOp::le(false),
                              SeekOp::lt()}) {
        // Where the key order puts the seek: the first entry at or past the
        // key going forwards, the last one before or at it going backwards.
        const ImmutableRecord* want = nullptr;
        // A plain scan over the sorted entries, slow but independent of the tree's binary search.
        // It stops at the first match because want is then set.
        if (op.kind == SeekOp::GE || op.kind == SeekOp::GT) {
          for (std::size_t i = 0; i < entries.size() && !want; ++i)
            if (op.kind == SeekOp::GE ? cmp(entries[i]) >= 0 : cmp(entries[i]) > 0) want = &entries[i];
        } else {
          for (std::size_t i = entries.size(); i-- > 0 && !want;)
            if (op.kind == SeekOp::LE ? cmp(entries[i]) <= 0 : cmp(entries[i]) < 0) want = &entries[i];
        }
        // With eq_only the nearest entry does not do: unless it equals the probe in the compared
        // columns, the seek must find nothing.
        if (want && op.eq_only && cmp(*want) != 0) want = nullptr;
        BTreeCursor c = cursor();
        auto found = drive_cursor([&] { return c.seek(SeekKey(&key), op); });
        ASSERT_TRUE(found.has_value()) << found.error().message();
        if (found->value() != (want != nullptr)) {
          // Reported without ending the test, so that one run shows all mismatches; the rest of
          // this round is skipped, as there is no agreed entry to compare.
          ADD_FAILURE() << key.debug() << " op " << int(op.kind) << " eq " << op.eq_only << ": found "
                        << found->value();
          ++wrong;
          continue;
        }
        if (!want) continue;
        // The column that tells entries apart, read first on its own.
        auto column = drive_cursor([&] { return c.record_through(2); });
        ASSERT_TRUE(column.has_value()) << column.error().message();
        ASSERT_GT(column->value()->column_count(), 2u);
        // Comparing n is enough to identify the entry, as no two share it.
        if (column->value()->get(2).as_integer() != want->get(2).as_integer()) {
          ADD_FAILURE() << key.debug() << " op " << int(op.kind) << " eq " << op.eq_only << ": landed on "
                        << column->value()->debug() << ", not " << want->debug();
          ++wrong;
          continue;
        }
        // Read from the same cursor after the partial read, so a record cut off at column 2 and
        // kept would show up here as a wrong column count or text.
        auto whole = drive_cursor([&] { return c.record(); });
        ASSERT_TRUE(whole.has_value()) << whole.error().message();
        const ImmutableRecord& got = *whole->value();
        ASSERT_EQ(got.column_count(), want->column_count());
        // Compared with mask 0 and no collations, not with the config's, or NoCase would let a
        // text of the wrong case pass.
        EXPECT_EQ(compare_immutable(got.key(), want->key(), 0, {}), std::strong_ordering::equal);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// An entry with fewer columns than the key: in a table without rowid a row
// written before ADD COLUMN, compared by the columns it has; in an index
// with rowid, damage, whatever its first column says.
TEST(BTreeSeek, EntriesShorterThanTheKey) {
  const auto i = [](std::int64_t v) { return Value::from_i64(v); };
  const auto t = [](const char* s) { return Value::build_text(s); };
  // The same page image is read under both layouts; has_rowid alone decides whether the short
  // middle entry is accepted or reported as corrupt.
  for (const bool has_rowid : {false, true}) {
    TreeImage img;
    const std::uint32_t root = img.leaf(10, {index_leaf_cell(record_bytes({i(1), t("a"), i(10)})),
                                             index_leaf_cell(record_bytes({i(2)})),
                                             index_leaf_cell(record_bytes({i(3), t("c"), i(30)}))});
    testing::OpenDb db = open(img);
    const bool desc[2] = {false, false};
    struct Case {
      std::vector<Value> key;
      SeekOp op;
      std::optional<std::int64_t> first;  // of the entry found
    };
    // The entry (2) has one column, so it equals any key that begins with 2, whatever the text: ge
    // finds it, gt goes on to 3, and lt goes back to 1 even for the empty text.
    const Case cases[] = {
        {{i(2), t("zz")}, SeekOp::ge(true), 2},   {{i(2), t("zz")}, SeekOp::gt(), 3},
        {{i(1), t("b")}, SeekOp::ge(false), 2},   {{i(2), t("")}, SeekOp::lt(), 1},
        {{i(1), t("a")}, SeekOp::le(true), 1},    {{i(3), t("c")}, SeekOp::ge(true), 3},
    };
    for (const Case& tc : cases) {
      BTreeCursor c = BTreeCursor::new_index(db.pager, root, IndexKeyLayout::from_columns(desc, has_rowid), {});
      const ImmutableRecord k = key_of(tc.key);
      auto r = drive_cursor([&] { return c.seek(SeekKey(&k), tc.op); });
      // All six keys must fail, including those starting with 1 or 3, whose first column alone
      // would already settle the comparison with 2.
      if (has_rowid) {
        // The short entry is the first one the search probes.
        ASSERT_FALSE(r.has_value()) << k.debug();
        EXPECT_EQ(r.error().text(), "Index record has fewer values than the key");
        continue;
      }
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ASSERT_EQ(r->value(), tc.first.has_value()) << k.debug() << " op " << int(tc.op.kind);
      // Stops at column 0, because the short entry has no other.
      auto rec = drive_cursor([&] { return c.record_through(0); });
      EXPECT_EQ(rec->value()->get(0).as_integer(), tc.first) << k.debug() << " op " << int(tc.op.kind);
    }
  }
}

TEST(BTreeCount, CountsEntries) {
  {
    testing::OpenDb db = open(even_rows());
    BTreeCursor c = BTreeCursor::new_table(db.pager, 2);
    // Nine rows and not eleven: the two dividers on a table's interior page just steer the search
    // and are no rows.
    EXPECT_EQ(drive_cursor([&] { return c.count(); })->value(), 9u);
  }
  {
    std::uint32_t root = 0;
    testing::OpenDb db = open(pair_index(&root));
    BTreeCursor c = index_cursor(db, root);
    EXPECT_EQ(drive_cursor([&] { return c.count(); })->value(), 8u);  // interior cells too
  }
  {
    TreeImage img;
    const std::uint32_t root = img.leaf(13, {});
    testing::OpenDb db = open(img);
    BTreeCursor c = BTreeCursor::new_table(db.pager, root);
    EXPECT_EQ(drive_cursor([&] { return c.count(); })->value(), 0u);
  }
}

TEST(BTreeCount, IndexStatCountsPrefixChanges) {
  std::uint32_t root = 0;
  testing::OpenDb db = open(pair_index(&root));
  BTreeCursor c = index_cursor(db, root);
  auto r = drive_cursor([&] { return c.index_stat(2); });
  ASSERT_TRUE(r.has_value());
  // The third figure of interest is missing from no column: index_stat(2) looks at prefixes of one
  // and of two columns, and the rowid is left out.
  EXPECT_EQ(r->value().row_count, 8);
  // a takes 4 values (3 changes); (a, b) is distinct on every entry.
  EXPECT_EQ(r->value().distinct_counts, (std::vector<std::uint64_t>{3, 7}));
  // The state of the walk must be gone once the result is out, or a later call would pick up the
  // finished walk.
  EXPECT_FALSE(c.analyze_walk.has_value());

  TreeImage img;
  const auto i = [](std::int64_t v) { return Value::from_i64(v); };
  const std::uint32_t small = img.leaf(10, {
      index_leaf_cell(record_bytes({Value::null(), i(1), i(1)})),
      index_leaf_cell(record_bytes({Value::null(), i(1), i(2)})),
      index_leaf_cell(record_bytes({i(2), i(2), i(3)})),
  });
  const std::uint32_t empty = img.leaf(10, {});
  testing::OpenDb db2 = open(img);
  // From the second entry to the third both prefixes change, and from the first to the second
  // neither does, which makes one change for each prefix.
  BTreeCursor s = index_cursor(db2, small);
  r = drive_cursor([&] { return s.index_stat(2); });
  EXPECT_EQ(r->value().distinct_counts, (std::vector<std::uint64_t>{1, 1}));  // NULL equals NULL here
  BTreeCursor e = index_cursor(db2, empty);
  r = drive_cursor([&] { return e.index_stat(2); });
  EXPECT_EQ(r->value().row_count, 0);
  // An empty index still yields one figure per column asked for, so the vector has two zeros and
  // is not empty.
  EXPECT_EQ(r->value().distinct_counts, (std::vector<std::uint64_t>{0, 0}));
}

TEST(BTreeDestroy, FreesChildrenThenRootAndOverflowChains) {
  TreeImage img;
  const std::uint32_t root = img.reserve();
  std::vector<std::uint32_t> chain;
  Bytes big = record_bytes({Value::from_blob(Bytes(1200, 3))});
  // The payload is 1203 bytes: a 3-byte record header and the blob. That is over the limit of 512
  // - 35 = 477, so 39 + 1164 % 508 = 187 bytes stay in the cell and the other 1016 fill exactly
  // two overflow pages, 3 and 4.
  Bytes spill = img.spilling_table_cell(3, big, &chain);
  const std::uint32_t a = img.leaf(13, {testing::table_leaf_cell(1, record_bytes({Value::from_i64(1)})), spill});
  const std::uint32_t b = img.add(rows_leaf(512, 4, 5));
  img.set(root, testing::btree_page(512, 0, 5, {table_interior_cell(a, 3)}, b));
  testing::OpenDb db = open(img);
  BTreeCursor c = BTreeCursor::new_table(db.pager, root);
  auto r = drive_cursor([&] { return c.btree_destroy(); });
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->value().has_value());
  EXPECT_EQ(c.cursor_state, CursorState::None);
  // The first page freed becomes the trunk; the rest are listed in order.
  std::vector<std::uint32_t> expected = chain;
  // A page is freed after whatever it leads to, as its cells hold the numbers needed to get there.
  // With the chain on 3 and 4, the leaves on 5 and 6 and the root on 2, the list reads 3, 4, 5, 6,
  // 2.
  expected.insert(expected.end(), {a, b, root});
  EXPECT_EQ(freelist(db), expected);
  // The header's count includes the trunk page itself, which freelist() also puts first in its
  // list.
  EXPECT_EQ(db.header->lock()->freelist_pages, expected.size());
}

TEST(BTreeDestroy, ClearOverflowPages) {
  TreeImage img;
  std::vector<std::uint32_t> chain;
  Bytes spill = img.spilling_table_cell(3, record_bytes({Value::from_blob(Bytes(1500, 3))}), &chain);
  // Of 1503 payload bytes, 39 + 1464 % 508 = 487 would exceed the 477 allowed, so just 39 stay
  // local and 1464 bytes need three pages of 508.
  ASSERT_EQ(chain.size(), 3u);
  // The first four bytes of an overflow page name the next one, and page numbers start at 1, hence
  // the - 1. Page 1 holds the database header and can never belong to a chain.
  testing::put32(img.pages[chain[1] - 1].data(), 1);  // the second page points at page 1
  const std::uint32_t root = img.leaf(13, {spill});
  testing::OpenDb db = open(img);
  BTreeCursor c = BTreeCursor::new_table(db.pager, root);
  // Cells without a chain free nothing.
  EXPECT_TRUE(drive_cursor([&] { return c.clear_overflow_pages(BTreeCell(TableInteriorCell{3, 4})); }).has_value());
  EXPECT_TRUE(drive_cursor([&] { return c.clear_overflow_pages(BTreeCell(IndexLeafCell{})); }).has_value());
  EXPECT_TRUE(freelist(db).empty());
  auto page = db.pager->read_page(root);
  const PageContent& content = (*page)->get_contents();
  // The limits for a table leaf on 512-byte pages: at most 512 - 35 = 477 local bytes, at least
  // 500 * 32 / 255 - 23 = 39.
  const BTreeCell cell = *content.cell_get(0, 477, 39, 512);
  auto r = drive_cursor([&] { return c.clear_overflow_pages(cell); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "Invalid overflow page number");
  // The release does not undo itself: the two pages reached before the bad link stay on the
  // freelist, while the third, now out of reach, is not listed.
  EXPECT_EQ(freelist(db), (std::vector<std::uint32_t>{chain[0], chain[1]}));
  // The progress record is reset on failure too, so another release on this cursor begins from its
  // own cell.
  EXPECT_EQ(c.overflow_release.kind, OverflowRelease::None);
}

TEST(BTreeIntegrity, ValidTreesHaveNoFindings) {
  std::uint32_t root = 0;
  TreeImage img = pair_index(&root);
  // Appended to the same image, so one file holds an index and a table tree, and each check must
  // keep to the tree it was given.
  const std::uint32_t table = img.add(rows_leaf(512, 1, 5));
  testing::OpenDb db = open(img);
  EXPECT_EQ(integrity_findings(db, root), std::vector<std::string>{});
  EXPECT_EQ(integrity_findings(db, table), std::vector<std::string>{});
  testing::OpenDb db2 = open(even_rows());
  EXPECT_EQ(integrity_findings(db2, 2), std::vector<std::string>{});
}

TEST(BTreeIntegrity, Findings) {
  {  // rowids 1, 3, 2 in cell order
    TreeImage img;
    // Each payload is a record of one 2-byte integer.
    const Bytes rec{2, 2, 0, 7};
    const std::uint32_t leaf = img.leaf(13, {testing::table_leaf_cell(1, rec), testing::table_leaf_cell(3, rec),
                                             testing::table_leaf_cell(2, rec)});
    testing::OpenDb db = open(img);
    // Cell 1 is the one named because its rowid 3 is not below 2, the rowid of the cell after it.
    // The page is a root without a parent, so the upper bound is the largest 64-bit integer.
    EXPECT_EQ(integrity_findings(db, leaf), (std::vector<std::string>{
                                   "Page 2 cell 1 has rowid=3 in wrong order. Parent cell has "
                                   "parent_rowid=9223372036854775807 and next_rowid=2"}));
  }
  {  // leaves at depths 1 and 2; right-most children are checked too
    TreeImage img;
    const std::uint32_t deep = img.add(rows_leaf(512, 4, 5));
    const std::uint32_t shallow = img.add(rows_leaf(512, 1, 2));
    const std::uint32_t last = img.add(rows_leaf(512, 6, 6));
    // Builds a lopsided tree: page 3 hangs directly under the root at depth 1, while pages 2 and 4
    // sit one level lower under page 5. The rowids are in order, so depth is the sole fault.
    const std::uint32_t deeper_mid = img.interior(5, {table_interior_cell(deep, 5)}, last);
    const std::uint32_t root = img.interior(5, {table_interior_cell(shallow, 2)}, deeper_mid);
    testing::OpenDb db = open(img);
    const std::vector<std::string> found = integrity_findings(db, root);
    // The blank at the end is part of the message, and page 2 is expected to be reported twice.
    const std::string msg = "Page 2 is at different depth from another leaf page this_page_depth=2, other_page_depth=1 ";
    EXPECT_EQ(found, (std::vector<std::string>{msg, msg,
                                               "Page 4 is at different depth from another leaf page this_page_depth=2, "
                                               "other_page_depth=1 "}));
  }
  {  // fragmented-byte count, a cell before the content area
    TreeImage img;
    Bytes page = rows_leaf(512, 1, 2);
    // Byte 7 of the page header counts fragmented bytes. The cells lie packed together, so the
    // count worked out from the page is 0 and the claimed 3 is the finding.
    page[7] = 3;
    const std::uint32_t frag = img.add(page);
    Bytes early = rows_leaf(512, 1, 2);
    // Bytes 5 and 6 hold the start of the content area, high byte first. Moving it up by 2 leaves
    // the lowest cell beginning two bytes before the area it should lie in.
    testing::put16(&early[5], static_cast<std::uint16_t>((early[5] << 8 | early[6]) + 2));
    const std::uint32_t before = img.add(early);
    testing::OpenDb db = open(img);
    EXPECT_EQ(integrity_findings(db, frag), (std::vector<std::string>{"Page 2 unexpected fragmentation got=0, expected=3"}));
    const std::vector<std::string> found = integrity_findings(db, before);
    ASSERT_EQ(found.size(), 3u);
    // rfind with position 0 tests for a prefix, which keeps the test free of the exact offsets
    // that follow in the message.
    EXPECT_EQ(found[0].rfind("Cell 1 in page 3 is out of range. cell_range=", 0), 0u) << found[0];
    EXPECT_EQ(found[1].rfind("Page 3 cell overlap detected at position=", 0), 0u) << found[1];
    EXPECT_EQ(found[2].rfind("Page 3 unexpected fragmentation", 0), 0u) << found[2];
  }
  {  // a freeblock header past the page, and a looping tree
    TreeImage img;
    Bytes page = rows_leaf(512, 1, 2);
    // Bytes 1 and 2 point to the first freeblock. Its own header takes 4 bytes, so one at 510
    // would end at 514, past the 512-byte page.
    testing::put16(&page[1], 510);
    const std::uint32_t fb = img.add(page);
    // The number is reserved first because the page's cell and right-most pointer must both name
    // the page itself.
    const std::uint32_t loop = img.reserve();
    img.set(loop, testing::btree_page(512, 0, 5, {table_interior_cell(loop, 1)}, loop));
    testing::OpenDb db = open(img);
    const std::vector<std::string> found = integrity_findings(db, fb);
    ASSERT_FALSE(found.empty());
    // Just the first finding is pinned down, since one bad pointer may lead to others.
    EXPECT_EQ(found[0], "Page 2 detected freeblock that extends page start=510 end=510");
    // The page's cell and its right-most pointer both lead back to it.
    EXPECT_EQ(integrity_findings(db, loop), (std::vector<std::string>{"Page 3 is used more than once (met again from page 3)",
                                                                      "Page 3 is used more than once (met again from page 3)"}));
  }
}

}  // namespace
}  // namespace quern_core
