// Statements holding one list of 100 000 items: IN lists in each position,
// CASE with as many arms, parameters by the hundred thousand, and the
// VALUES and INSERT forms. Each must compile without running out of stack
// and answer as its short form does.
#include <functional>
#include <string>

#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

constexpr int kItems = 100'000;

// head item(0) sep item(1) ... sep item(kItems - 1) tail
std::string list(std::string_view head, const std::function<std::string(int)>& item, std::string_view sep,
                 std::string_view tail) {
  std::string out(head);
  for (int k = 0; k < kItems; ++k) {
    if (k != 0) out += sep;
    out += item(k);
  }
  out += tail;
  return out;
}

std::string num(int k) { return std::to_string(k); }
// Every text twice: 'v0', 'v0', 'v1', 'v1', ...
std::string text(int k) { return "'v" + std::to_string(k / 2) + "'"; }

class LongList : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // a: 1, 3, 5, ..., 19; b: 'v1', 'v3', ... with a NULL in row 50.
    exec("CREATE TABLE t(a INTEGER PRIMARY KEY, b)");
    std::string rows;
    for (int a = 1; a < 20; a += 2) rows += (rows.empty() ? "" : ", ") + ("(" + num(a) + ", 'v" + num(a) + "')");
    exec("INSERT INTO t VALUES " + rows + ", (50, NULL)");
  }
};

TEST_F(LongList, InListsInEveryPosition) {
  const auto evens = [](int k) { return num(2 * k); };  // no odd key is in the list
  struct {
    std::string sql;
    const char* want;
  } cases[] = {
      {list("SELECT 5 IN (", num, ", ", ")"), "1"},
      {list("SELECT 100000 IN (", num, ", ", ")"), "0"},
      {list("SELECT NULL IN (", num, ", ", ")"), "NULL"},
      {list("SELECT 100000 NOT IN (", num, ", ", ", NULL)"), "NULL"},
      {list("SELECT '99999' IN (", num, ", ", ")"), "0"},  // no affinity on either side
      {list("SELECT count(*) FROM t WHERE a IN (", num, ", ", ")"), "11"},
      {list("SELECT count(*) FROM t WHERE a IN (", evens, ", ", ")"), "1"},
      {list("SELECT count(*) FROM t WHERE a NOT IN (", evens, ", ", ")"), "10"},
      {list("SELECT count(*) FROM t WHERE b IN (", text, ", ", ")"), "10"},
      {list("SELECT count(*) FROM t WHERE b NOT IN (", text, ", ", ")"), "0"},
      {list("SELECT sum(b IN (", text, ", ", ")), count(b IN ('v1')) FROM t"), "10|10"},
      {list("SELECT a FROM t WHERE b NOT IN ('v1', ", text, ", ", ") IS NULL"), "50"},
      {list("SELECT count(*) FROM t WHERE a + 1 IN (", evens, ", ", ") AND b IS NOT NULL"), "10"},
  };
  for (const auto& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql.substr(0, 60);
}

TEST_F(LongList, CaseWithManyArms) {
  const auto arm = [](int k) { return "WHEN " + num(k) + " THEN 'w" + num(k) + "'"; };
  const auto on_column = [](int k) { return "WHEN 'v" + num(k) + "' THEN " + num(k); };
  const auto searched = [](int k) { return "WHEN a = " + num(k) + " THEN " + num(k); };
  EXPECT_EQ(q(list("SELECT CASE 99998 ", arm, " ", " END")), "'w99998'");
  EXPECT_EQ(q(list("SELECT CASE 100000 ", arm, " ", " ELSE 'none' END")), "'none'");
  EXPECT_EQ(q(list("SELECT sum(CASE b ", on_column, " ", " END), ") + list("count(CASE b ", on_column, " ", " END) FROM t")),
            "100|10");
  EXPECT_EQ(q(list("SELECT group_concat(CASE ", searched, " ", " ELSE -1 END) FROM t WHERE a < 6")), "'1,3,5'");
}

TEST_F(LongList, ParametersByTheHundredThousand) {
  const auto named = [](int k) { return ":p" + num(k % 60'000); };  // the first 40 000 names come back
  auto s = conn_->prepare(list("SELECT count(*) FROM t WHERE a IN (", named, ", ", ")"));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->parameters().count(), 60'000u);
  EXPECT_EQ(s->parameters().index_of(":p59999"), 60'000u);
  s->bind_at(s->parameters().index_of(":p3"), Value::from_i64(3));
  s->bind_at(s->parameters().index_of(":p59999"), Value::from_i64(7));
  EXPECT_EQ(run(*s).rows, (Rows{{Value::from_i64(2)}}));
}

TEST_F(LongList, ValuesAndInsert) {
  const auto row = [](int k) { return "(" + num(1000 + k) + ", 'r" + num(k) + "')"; };
  EXPECT_EQ(q("SELECT count(*) FROM (" + list("VALUES ", row, ", ", ")")), "100000");
  EXPECT_EQ(q("SELECT * FROM (" + list("VALUES ", row, ", ", ") LIMIT 1 OFFSET 99998")), "100998|'r99998'");
  exec(list("INSERT INTO t VALUES ", row, ", ", ""));
  EXPECT_EQ(q("SELECT count(*), max(b) FROM t WHERE a >= 1000"), "100000|'r99999'");
}

}  // namespace
}  // namespace quern_core::engine_test
