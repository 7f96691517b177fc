// Reading columns, comparing keys and numeric arithmetic sit on the path of
// every row; they must not touch the heap. Global operator new is replaced
// here to count allocations; it pairs malloc with free, which the compiler
// cannot see through once the replacements are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/sql_fixture.hpp"
#include "quern_core/function.hpp"
#include "quern_core/json/json.hpp"
#include "quern_core/numeric.hpp"
#include "storage/storage_fixture.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/translate/expr/walk.hpp"
#include "quern_core/types.hpp"
#include "quern_core/vector.hpp"
#include "translate/planner_fixture.hpp"
#include "vdbe/vdbe_fixture.hpp"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The other forms go through the same pair, so whatever one form allocates
// another may free (the standard library mixes them, e.g. in stable_sort).
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quern_core {
namespace {

long allocations() { return g_allocations.load(std::memory_order_relaxed); }

TEST(HotPath, ReadingComparingAndArithmeticDoNotAllocate) {
  const Value row[] = {Value::build_text("Alpha beta gamma   "), Value::from_i64(123456789),
                       Value::from_f64(2.5), Value::from_blob(Blob{1, 2, 3}), Value::null(),
                       Value::build_text("12.5e1")};
  const ImmutableRecord a = ImmutableRecord::from_values(row);
  ImmutableRecord b(4096, 16);
  ASSERT_TRUE(read_record(a.payload(), b).has_value());
  const CollationSeq colls[] = {CollationSeq::NoCase, CollationSeq::Binary, CollationSeq::Binary,
                                CollationSeq::Binary, CollationSeq::Binary, CollationSeq::Rtrim};
  const Value i7 = Value::from_i64(7), f2 = Value::from_f64(2.0), txt = Value::build_text(" 42 ");
  Value counter = Value::from_i64(0);

  const long before = allocations();
  long sink = 0;
  for (int k = 0; k < 100; ++k) {
    // Re-reading into a record whose storage is large enough.
    ASSERT_TRUE(read_record(a.payload(), b).has_value());
    sink += static_cast<long>(b.text(0).size() + b.blob(3).size()) + b.get(1).as_integer();
    sink += (compare_immutable(a.key(), b.key(), 0b100, colls) == 0);
    sink += (compare_ref_values(a.get(0), a.payload(), b.get(5), b.payload()) < 0);
    const Numeric n = Numeric::from(i7) * Numeric::from(f2) + Numeric::from(txt) / Numeric::integer(0);
    sink += n.is_null();
    sink += NullableInteger::from(txt).value();
    sink += static_cast<long>(str_to_f64(b.text(5)).value);
    counter += 1;
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_GT(sink, 0);
  // The counter does see allocations.
  const Value copy = row[0];
  EXPECT_GT(allocations() - before, 0);
  EXPECT_EQ(counter, Value::from_i64(100));
}

// The numeric built-in functions run per row on numbers; they must not
// touch the heap either.
TEST(HotPath, NumericFunctionsDoNotAllocate) {
  const Value i = Value::from_i64(-7), f = Value::from_f64(2.75), two = Value::from_i64(2);
  const Value args[] = {i, f, two};
  const long before = allocations();
  double sink = 0;
  for (int k = 0; k < 100; ++k) {
    sink += i.exec_abs()->as_integer() + f.exec_abs()->as_float();
    sink += static_cast<double>(f.exec_sign().as_integer() + i.exec_sign().as_integer());
    sink += f.exec_round(&two).as_float() + i.exec_round(nullptr).as_float();
    sink += f.exec_math_unary(MathFunc::Sqrt).as_float() + i.exec_math_unary(MathFunc::Floor).as_integer();
    sink += f.exec_math_binary(two, MathFunc::Pow).as_float() + f.exec_math_log(&two).as_float();
    sink += Value::exec_max(args).as_float() + Value::exec_min(args).as_integer();
    sink += static_cast<double>(i.exec_nullif(f).as_integer() + i.exec_likely().as_integer());
    sink += i.exec_cast("REAL").as_float() + f.exec_cast("INTEGER").as_integer();
    sink += static_cast<double>(Value::exec_random().is_integer());
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_NE(sink, 0.0);
}

TEST(HotPath, JsonAggregateStepsOfIntegersAndNullsDoNotAllocate) {
  Blob acc;
  acc.reserve(4096);  // the accumulator's own growth is amortised
  const Value cells[] = {Value::from_i64(4326), Value::null(), Value::from_i64(INT64_MIN), Value::from_i64(0)};
  const long before = allocations();
  bool ok = true;
  for (int k = 0; k < 50; ++k)
    for (const Value& v : cells) ok = ok && json::json_group_array_step(acc, v).has_value();
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_TRUE(ok);
}

// Ranking rows by the distance of a stored vector blob to another is read
// in place; neither vector is copied.
TEST(HotPath, VectorDistanceOfBlobsDoesNotAllocate) {
  const Register args[] = {Register{Value::from_blob(Blob{0, 0, 0x80, 0x3f, 0, 0, 0, 0})},
                           Register{Value::from_blob(Blob{0, 0, 0, 0, 0, 0, 0x80, 0x3f, 1})}};
  const long before = allocations();
  double sink = 0;
  for (int k = 0; k < 100; ++k) sink += exec_vector_distance_cos(args)->as_float();
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_EQ(sink, 100.0);
}

TEST(HotPath, CachedPagesAndCellsDoNotAllocate) {
  // A table leaf with one row; every step of a cursor over cached pages reads
  // through the pager and decodes cells in place.
  const Value row[] = {Value::from_i64(7), Value::build_text("seven")};
  const ImmutableRecord rec = ImmutableRecord::from_values(row);
  const testing::Bytes payload(rec.payload().begin(), rec.payload().end());
  std::vector<testing::Bytes> pages{testing::btree_page(4096, 100, 13, {}),
                                    testing::btree_page(4096, 0, 13, {testing::table_leaf_cell(1, payload)})};
  testing::OpenDb db = *testing::open_image(testing::image(pages));
  ASSERT_EQ(*db.wal->begin_read_tx(), TxStatus::Ok);
  ASSERT_TRUE(db.pager->read_page(2).has_value());
  ImmutableRecord out(4096, 16);

  const long before = allocations();
  long sink = 0;
  for (int k = 0; k < 100; ++k) {
    PageRef p = *db.pager->read_page(2);
    auto cell = p->get_contents().cell_get(0, 4061, 489, 4096);
    const auto& leaf = std::get<TableLeafCell>(*cell);
    ASSERT_TRUE(read_record(leaf._payload, out).has_value());
    sink += out.get(0).as_integer() + leaf._rowid;
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_EQ(sink, 800);
}

// Every analysis and rewrite of the planner walks expressions, many times
// per statement; the walks themselves must not touch the heap.
TEST(HotPath, ExpressionWalksDoNotAllocate) {
  ast::Expr e = planner_test::parse_expr(
      "CASE WHEN a BETWEEN 1 AND b THEN -c ELSE d LIKE 'x%' ESCAPE '!' END + "
      "group_concat(a, b ORDER BY c) FILTER (WHERE d) OVER (PARTITION BY e ORDER BY f "
      "ROWS BETWEEN g PRECEDING AND h FOLLOWING) + (a IN (1, 2, b)) * CAST(c AS TEXT) COLLATE NOCASE "
      "+ EXISTS (SELECT 1) + coalesce(a, b, c, d, e, f, g, h) + max(a) + count(*)");
  const long before = allocations();
  std::size_t nodes = 0;
  for (int k = 0; k < 50; ++k) {
    ASSERT_TRUE(walk_expr(e, [&nodes](const ast::Expr&) -> QuernResult<void> {
      ++nodes;
      return {};
    }));
    ASSERT_TRUE(walk_expr_mut(e, [&nodes](ast::Expr& n) -> QuernResult<void> {
      nodes += n.is<ast::Expr::Id>() ? 1 : 0;
      return {};
    }));
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_GT(nodes, 50u * 40u);
}

// A program scanning a table: Column into the same registers row after
// row, comparisons with affinity and collation, result rows.
TEST(HotPath, ScanningATableInAProgramDoesNotAllocatePerRow) {
  using namespace vdbe;
  using vdbe::testing::at;
  vdbe::testing::Db db;
  std::vector<std::pair<std::int64_t, std::vector<Value>>> rows;
  for (std::int64_t r = 1; r <= 300; ++r)
    rows.push_back({r, {Value::from_i64(r), Value::build_text("a row name longer than short strings " + std::to_string(1000 + r)),
                        Value::from_blob(Blob(40, static_cast<std::uint8_t>(r))), Value::from_f64(r * 0.25)}});
  const std::size_t root = db.table(rows);
  Program p = db.program(
      {
          insn::OpenRead{0, root},                                                   // 0
          insn::Rewind{0, at(13)},                                                   // 1
          insn::Column{0, 0, 1, std::nullopt},                                       // 2
          insn::Column{0, 1, 2, std::nullopt},                                       // 3
          insn::Column{0, 2, 3, std::nullopt},                                       // 4
          insn::Column{0, 3, 4, std::nullopt},                                       // 5
          insn::Le{1, 5, at(11), CmpInsFlags{}.with_affinity('C'), std::nullopt},    // 6
          insn::Eq{2, 6, at(11), CmpInsFlags{}, CollationSeq::NoCase},               // 7
          insn::Gt{4, 7, at(11), CmpInsFlags{}.with_affinity('C'), std::nullopt},    // 8
          insn::Add{1, 4, 8},                                                        // 9
          insn::ResultRow{1, 8},                                                     // 10
          insn::Next{0, at(2)},                                                      // 11
          insn::Noop{},                                                              // 12
          insn::Halt{},                                                              // 13
      },
      10, {vdbe::testing::table_slot()});
  ProgramState s(p.register_count, 1);
  s.registers[5].content = Value::from_i64(1);
  s.registers[6].content = Value::build_text("A ROW NAME LONGER THAN SHORT STRINGS 1007");
  s.registers[7].content = Value::build_text("1e6");
  // The first rows fill the registers' storage.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(*p.step(s, nullptr, db.pager()), StepResult::Row);

  const long before = allocations();
  int rows_seen = 0;
  for (;;) {
    auto r = p.step(s, nullptr, db.pager());
    ASSERT_TRUE(r.has_value());
    if (*r != StepResult::Row) break;
    ++rows_seen;
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_EQ(rows_seen, 295);  // rowid 1 and row 7 are skipped, three rows read before
}

// An index range scan: the end-of-range comparison rebuilds its key from
// registers on every row.
TEST(HotPath, IndexRangeScanDoesNotAllocatePerRow) {
  using namespace vdbe;
  using vdbe::testing::at;
  vdbe::testing::Db db;
  std::vector<std::vector<Value>> keys;
  for (std::int64_t r = 1; r <= 400; ++r)
    keys.push_back({Value::build_text("key text longer than a short string " + std::to_string(1000 + r)),
                    Value::from_i64(r)});
  const bool desc[] = {false};
  const std::size_t root = db.index(keys, IndexKeyLayout::from_columns(desc, true));
  auto index = std::make_shared<Index>();
  index->name = "i";
  index->table_name = "t";
  index->columns.push_back(IndexColumn{"k", ast::SortOrder::Asc, 0, std::nullopt, std::nullopt});
  Program p = db.program(
      {
          insn::OpenRead{0, root},                      // 0
          insn::SeekGE{true, 0, 1, 1, at(7), false},    // 1
          insn::IdxGT{0, 2, 1, at(7)},                  // 2
          insn::IdxRowId{0, 3},                         // 3
          insn::ResultRow{3, 1},                        // 4
          insn::Next{0, at(2)},                         // 5
          insn::Noop{},                                 // 6
          insn::Halt{},                                 // 7
      },
      6, {vdbe::testing::index_slot(index)});
  ProgramState s(p.register_count, 1);
  s.registers[1].content = Value::build_text("key text longer than a short string 1050");
  s.registers[2].content = Value::build_text("key text longer than a short string 1350");
  for (int k = 0; k < 3; ++k) ASSERT_EQ(*p.step(s, nullptr, db.pager()), StepResult::Row);

  const long before = allocations();
  int rows_seen = 0;
  for (;;) {
    auto r = p.step(s, nullptr, db.pager());
    ASSERT_TRUE(r.has_value());
    if (*r != StepResult::Row) break;
    ++rows_seen;
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_EQ(rows_seen, 298);  // keys 1050 .. 1350, three rows read before
}

// Rows of a table without rowid found through a secondary index: the end
// of range test on each entry, the seek of the row by the primary key the
// entry holds, and the reads of the row's columns, in place.
class HotPathSql : public engine_test::SqlTest {};

TEST_F(HotPathSql, RowsOfATableWithoutRowidFoundThroughAnIndexDoNotAllocate) {
  exec("CREATE TABLE w(a TEXT, b INTEGER, c TEXT, d REAL, e TEXT, PRIMARY KEY (a, b)) WITHOUT ROWID;"
       "CREATE INDEX w_c ON w(c)");
  for (int i = 0; i < 300; ++i)
    exec("INSERT INTO w VALUES ('EPSG', " + std::to_string(i) + ", 'k" + std::to_string(i % 3) + "', " +
         std::to_string(i) + ".5, 'a row text longer than short strings " + std::to_string(1000 + i) + "')");
  auto stmt = conn_->prepare("SELECT b, d, e FROM w WHERE c = 'k1'");
  ASSERT_TRUE(stmt) << stmt.error().message();
  const auto step = [&]() -> std::optional<vdbe::StepResult> {
    for (;;) {
      auto r = stmt->step();
      if (!r) {
        ADD_FAILURE() << r.error().message();
        return std::nullopt;
      }
      if (*r != vdbe::StepResult::IO) return *r;
      if (!stmt->run_once()) return std::nullopt;
    }
  };
  // A first run reads the pages into the cache; in the second, the first
  // rows fill the registers' and the cursors' storage.
  int rows_seen = 0;
  while (step() == vdbe::StepResult::Row) ++rows_seen;
  EXPECT_EQ(rows_seen, 100);
  ASSERT_TRUE(stmt->reset());
  for (int k = 0; k < 3; ++k) ASSERT_EQ(step(), vdbe::StepResult::Row);

  const long before = allocations();
  rows_seen = 0;
  while (step() == vdbe::StepResult::Row) ++rows_seen;
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_EQ(rows_seen, 97);
}

}  // namespace
}  // namespace quern_core
