// Statements whose temporary structures (DISTINCT and compound sets, IN
// lists, automatic indexes, sorters, the copy of an INSERT reading its own
// table) hold far more pages than a connection's page cache: they live in
// memory and grow as the data needs, whatever cache_size says. The limit on
// the pages a transaction changes in the database stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// 40,000 texts of 250 bytes are 10 MB in every temporary index, more than
// the 2000 pages of 4 KiB a page cache holds by default. The sanitizers run
// the engine ten times slower: there the same statements run over a third
// as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRows = 15000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRows = 15000;
#else
constexpr int kRows = 40000;
#endif
#else
constexpr int kRows = 40000;
#endif

class TemporaryStructures : public SqlTest {
 protected:
  // u and v hold the same kRows distinct 250-byte texts, in other orders;
  // i numbers them 1..kRows. A text is nine digits that scatter the order,
  // 234 zeros and seven digits of its number, so no two are equal.
  void fill() {
    exec("PRAGMA cache_size = 1000000");
    exec("CREATE TABLE d(x INTEGER);"
         "INSERT INTO d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9);"
         "CREATE TABLE h(x INTEGER);"
         "INSERT INTO h SELECT a.x + 10 * b.x + 100 * c.x FROM d a, d b, d c;"
         "CREATE TABLE u(i INTEGER, c TEXT);"
         "CREATE TABLE v(i INTEGER, c TEXT)");
    const std::string rows = "(SELECT 1 + a.x + 1000 * b.x AS i FROM h b, h a WHERE b.x < " +
                             std::to_string((kRows + 999) / 1000) + " AND a.x + 1000 * b.x < " +
                             std::to_string(kRows) + ")";
    const std::string text = "((i * 48271) % 99999989 + 100000000) || hex(zeroblob(117)) || (i + 1000000)";
    exec("INSERT INTO u SELECT i, " + text + " FROM " + rows);
    exec("INSERT INTO v SELECT i, " + text + " FROM " + rows + " ORDER BY i DESC");
  }
};

TEST_F(TemporaryStructures, GrowPastThePageCache) {
  fill();
  ASSERT_EQ(q("SELECT count(*), min(length(c)), max(length(c)) FROM u"), std::to_string(kRows) + "|250|250");
  exec("PRAGMA cache_size = 2000");

  const std::string all = std::to_string(kRows);
  const std::string thirds = std::to_string(kRows - kRows / 3);
  const std::string halves = std::to_string(kRows / 2);
  const struct {
    const char* sql;
    std::string want;
  } cases[] = {
      {"SELECT count(*) FROM (SELECT DISTINCT c FROM u)", all},
      {"SELECT count(DISTINCT c) FROM u", all},
      {"SELECT count(*) FROM (SELECT c FROM u UNION SELECT c FROM v)", all},
      {"SELECT count(*) FROM (SELECT c FROM u EXCEPT SELECT c FROM v WHERE i % 3 = 0)", thirds},
      {"SELECT count(*) FROM (SELECT c FROM u INTERSECT SELECT c FROM v WHERE i % 2 = 0)", halves},
      {"SELECT count(*) FROM u WHERE c IN (SELECT c FROM v)", all},
      {"SELECT count(*) FROM u WHERE c NOT IN (SELECT c FROM v WHERE i % 10 <> 0)", std::to_string(kRows / 10)},
      {"SELECT count(*), sum(u.i = v.i) FROM u JOIN v ON v.c = u.c", all + "|" + all},
      // Each text twice, through the GROUP BY sorter.
      {"SELECT count(*), min(k), max(k) FROM (SELECT c, count(*) AS k FROM "
       "(SELECT c FROM u UNION ALL SELECT c FROM v) GROUP BY c)",
       all + "|2|2"},
  };
  for (const auto& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;

  // The join reads v through an index of its own making.
  EXPECT_NE(q("EXPLAIN SELECT count(*) FROM u JOIN v ON v.c = u.c").find("'OpenAutoindex'"), std::string::npos);
}

// The ORDER BY sorter hands every row back, in order.
TEST_F(TemporaryStructures, OrderByPastThePageCache) {
  fill();
  auto s = conn_->prepare("SELECT c, i FROM u ORDER BY c");
  ASSERT_TRUE(s) << s.error().message();
  std::string last;
  std::int64_t rows = 0;
  std::int64_t sum = 0;
  bool ordered = true;
  for (;;) {
    auto r = s->step();
    ASSERT_TRUE(r) << r.error().message();
    if (*r == vdbe::StepResult::IO) {
      ASSERT_TRUE(s->run_once());
      continue;
    }
    if (*r != vdbe::StepResult::Row) break;
    std::string c(s->row_value(0).text_view());
    ordered = ordered && (rows == 0 || last < c);
    sum += s->row_value(1).as_integer();
    last = std::move(c);
    ++rows;
  }
  EXPECT_TRUE(ordered);
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(sum, std::int64_t{kRows} * (kRows + 1) / 2);
  EXPECT_EQ("'" + last + "'", q("SELECT max(c) FROM u"));
}

// INSERT ... SELECT from its own table copies what it reads first, all of
// it, with any page cache: a transaction that changes more pages than the
// cache holds writes the rest to the log as it goes.
TEST_F(TemporaryStructures, InsertSelectOfItsOwnTableAndTheTransactionLimit) {
  fill();
  const std::string all = std::to_string(kRows);
  EXPECT_EQ(q("INSERT INTO u SELECT i, c FROM u"), "");
  EXPECT_EQ(q("SELECT count(*), count(DISTINCT c) FROM u"), std::to_string(2 * kRows) + "|" + all);

  // The smallest cache holds a few of the pages the transaction changes;
  // the temporary structures of a read need no room in it.
  exec("PRAGMA cache_size = 10");
  EXPECT_EQ(q("INSERT INTO v SELECT i, c FROM v"), "");
  EXPECT_EQ(q("SELECT count(*), count(DISTINCT c) FROM v"), std::to_string(2 * kRows) + "|" + all);
  EXPECT_EQ(q("SELECT count(*) FROM (SELECT DISTINCT c FROM v)"), all);
  exec("BEGIN");
  EXPECT_EQ(q("DELETE FROM u WHERE i % 2 = 0"), "");
  EXPECT_EQ(q("SELECT count(*) FROM u WHERE i % 2 = 0"), "0");
  EXPECT_EQ(q("SELECT count(*) FROM u"), std::to_string(2 * (kRows - kRows / 2)));
  exec("ROLLBACK");
  EXPECT_EQ(q("SELECT count(*) FROM u"), std::to_string(2 * kRows));
  EXPECT_EQ(q("SELECT count(*) FROM u WHERE i % 2 = 0"), std::to_string(2 * (kRows / 2)));
  EXPECT_EQ(q("PRAGMA integrity_check"), "'ok'");
}

}  // namespace
}  // namespace quern_core::engine_test
