// Values bound through the client interface select, skip, delete and
// update exactly the rows the comparison rules pick: a NaN, whose order
// against a number is undefined, on every access path (rowid, indexes in
// either direction and of several columns, keys of tables without rowid,
// plain columns); LIMIT and OFFSET values of every kind; and parameters
// that have no place in a stored view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../../marlune-core/tests/engine/engine_fixture.hpp"
#include "client_rows.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Value null() { return Value{Value::Null{}}; }
Value integer(std::int64_t v) { return Value{v}; }
Value real(double v) { return Value{v}; }
Value text(std::string v) { return Value{std::move(v)}; }
Value blob(std::string_view bytes) { return Value{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}; }

// A value with its kind, exact enough to repeat a failing case.
std::string describe(const Value& v) {
  switch (v.repr.index()) {
    case 0: return "NULL";
    case 1: return "integer " + std::to_string(std::get<std::int64_t>(v.repr));
    case 2: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "real %.17g", std::get<double>(v.repr));
      return buf;
    }
    case 3: return "text '" + std::get<std::string>(v.repr) + "'";
    default: {
      std::string out = "blob x'";
      for (const std::uint8_t b : std::get<std::vector<std::uint8_t>>(v.repr)) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
      }
      return out + "'";
    }
  }
}

// What one execution gave: its rows, then the error that ended it, if any.
struct Outcome {
  std::vector<std::vector<Value>> rows;
  std::optional<std::string> error;
};

Outcome run(Connection& conn, std::string_view sql, const std::vector<Value>& params = {}) {
  Outcome out;
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    out.error = stmt.error().message();
    return out;
  }
  auto rows = stmt->query(Params{Params::Positional(params)});
  if (!rows) {
    out.error = rows.error().message();
    return out;
  }
  for (;;) {
    auto row = rows->next();
    if (!row) {
      out.error = row.error().message();
      return out;
    }
    if (!*row) return out;
    std::vector<Value> values;
    for (std::size_t i = 0; i < (*row)->size(); ++i) values.push_back((*row)->get_value(i));
    out.rows.push_back(std::move(values));
  }
}

// The rows as client_rows.hpp writes them, or the error after them.
std::string shown(const Outcome& o) {
  std::string out;
  for (std::size_t r = 0; r < o.rows.size(); ++r) {
    if (r) out += ';';
    for (std::size_t i = 0; i < o.rows[r].size(); ++i) out += (i ? "|" : "") + render(o.rows[r][i]);
  }
  if (o.error) out += (out.empty() ? "" : " then ") + std::string("error: ") + *o.error;
  return out;
}

class BoundValues : public ::testing::Test {
 protected:
  void SetUp() override {
    quern_core::engine_test::ImageBuilder b;
    auto db = Database::open_from_bytes(b.bytes());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    auto c = db_->connect();
    ASSERT_TRUE(c);
    conn_.emplace(std::move(*c));
  }
  std::string q(std::string_view sql, const std::vector<Value>& params = {}) {
    return shown(run(*conn_, sql, params));
  }
  void exec(std::string_view sql) {
    const Outcome o = run(*conn_, sql);
    ASSERT_FALSE(o.error) << sql << ": " << *o.error;
  }

  std::optional<Database> db_;
  std::optional<Connection> conn_;
};

TEST_F(BoundValues, ANaNStaysAFloatAndComparesWithNoNumberOnAnyPath) {
  exec("CREATE TABLE r(n INTEGER PRIMARY KEY, x INTEGER, y INTEGER, z INTEGER)");
  exec("CREATE INDEX r_y ON r(y)");
  exec("CREATE INDEX r_z ON r(z DESC, x)");
  exec("CREATE TABLE w(k INTEGER PRIMARY KEY, v) WITHOUT ROWID");
  exec("INSERT INTO r VALUES (1, 1, 1, 1), (2, 2, 2, 2), (3, 3, 3, 3)");
  exec("INSERT INTO w VALUES (1, 1), (2, 2), (3, 3)");
  const Outcome back = run(*conn_, "SELECT ?, typeof(?1)", {real(kNaN)});
  ASSERT_EQ(back.rows.size(), 1u) << shown(back);
  ASSERT_EQ(back.rows[0][0].repr.index(), 2u);
  EXPECT_TRUE(std::isnan(std::get<double>(back.rows[0][0].repr)));
  EXPECT_EQ(render(back.rows[0][1]), "'real'");

  // Every comparison but != on the rowid, an index either way, a key
  // without rowid and a plain column, then IN, BETWEEN, joins, subqueries.
  for (const std::string c : {"n", "y", "z", "x"}) {
    for (const char* op : {"=", "<", "<=", ">", ">=", "IS"}) {
      for (const std::string& order : {std::string("n"), std::string("n DESC"), c + " DESC"}) {
        const std::string sql = "SELECT n FROM r WHERE " + c + " " + op + " ? ORDER BY " + order;
        EXPECT_EQ(q(sql, {real(kNaN)}), "") << sql;
        const std::string mirrored = "SELECT n FROM r WHERE ? " + std::string(op) + " " + c + " ORDER BY " + order;
        EXPECT_EQ(q(mirrored, {real(kNaN)}), "") << mirrored;
      }
    }
    EXPECT_EQ(q("SELECT n FROM r WHERE " + c + " != ? ORDER BY n", {real(kNaN)}), "1;2;3") << c;
    EXPECT_EQ(q("SELECT n FROM r WHERE " + c + " IS NOT ? ORDER BY n", {real(kNaN)}), "1;2;3") << c;
  }
  for (const char* op : {"=", "<", "<=", ">", ">="})
    EXPECT_EQ(q(std::string("SELECT v FROM w WHERE k ") + op + " ?", {real(kNaN)}), "") << op;
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT n FROM r WHERE y IN (?, 2)", "2"},
      {"SELECT n FROM r WHERE n IN (?, 2)", "2"},
      {"SELECT n FROM r WHERE y NOT IN (?, 2) ORDER BY n", "1;3"},
      {"SELECT n FROM r WHERE n BETWEEN ? AND 5", ""},
      {"SELECT n FROM r WHERE y BETWEEN 0 AND ?", ""},
      {"SELECT n FROM r WHERE z = 2 AND x < ?", ""},
      {"SELECT n FROM r WHERE z > ? AND z < 9", ""},
      {"SELECT r.n FROM r JOIN r AS s ON s.y > ? AND s.n = r.n", ""},
      {"SELECT r.n FROM r JOIN r AS s ON s.n <= ? AND s.y = r.y", ""},
      {"SELECT r.n FROM r JOIN w ON w.k >= ? AND w.v = r.x", ""},
      {"SELECT r.n FROM r, r AS s WHERE s.n = r.n AND s.y != ? ORDER BY r.n", "1;2;3"},
      {"SELECT n FROM r WHERE (SELECT count(*) FROM r AS s WHERE s.y < ?) > 0", ""},
      {"SELECT n FROM r WHERE n IN (SELECT k FROM w WHERE k >= ?)", ""},
      {"SELECT ? IN (SELECT y FROM r), ?1 NOT IN (SELECT y FROM r)", "0|1"},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(q(sql, {real(kNaN)}), want) << sql;

  // Writes with a NaN in their WHERE touch no row.
  for (const char* sql : {"DELETE FROM r WHERE n > ?", "DELETE FROM r WHERE y <= ?", "DELETE FROM r WHERE n < ?",
                          "UPDATE r SET x = 0 WHERE n >= ?", "UPDATE r SET x = 0 WHERE z > ?",
                          "DELETE FROM w WHERE k < ?", "UPDATE w SET v = 0 WHERE k > ?"})
    EXPECT_EQ(q(sql, {real(kNaN)}), "") << sql;
  EXPECT_EQ(q("SELECT n, x FROM r ORDER BY n"), "1|1;2|2;3|3");
  EXPECT_EQ(q("SELECT k, v FROM w ORDER BY k"), "1|1;2|2;3|3");

  // A NaN stored in one table and read as the key of another equals nothing.
  exec("CREATE TABLE s(a)");
  EXPECT_EQ(q("INSERT INTO s VALUES (?), (2)", {real(kNaN)}), "");
  EXPECT_EQ(q("SELECT a FROM s WHERE a IN (SELECT a FROM s)"), "2");
  EXPECT_EQ(q("SELECT x.a FROM s AS x, s AS y WHERE x.a = y.a"), "2");
  EXPECT_EQ(q("SELECT r.n FROM s JOIN r ON r.y >= s.a ORDER BY r.n"), "2;3");
  EXPECT_EQ(q("SELECT r.n FROM s JOIN r ON r.n < s.a ORDER BY r.n"), "1");
  // Not found in a set holding a NULL: unknown.
  exec("INSERT INTO s VALUES (NULL)");
  EXPECT_EQ(q("SELECT ? IN (SELECT a FROM s), ?1 IN (SELECT a FROM s WHERE a IS NOT NULL)", {real(kNaN)}), "NULL|0");
}

// Against a text or a blob a NaN is a number like any other, below them:
// an index range bounded by a NaN from below holds exactly the texts and
// blobs, one bounded from above nothing, whichever way the index runs.
TEST_F(BoundValues, ANaNBoundOfAnIndexOverMixedValues) {
  exec("CREATE TABLE m(id INTEGER PRIMARY KEY, u, v)");
  exec("CREATE INDEX m_u ON m(u)");
  exec("CREATE INDEX m_v ON m(v DESC)");
  exec("INSERT INTO m VALUES (1, NULL, NULL), (2, -5, -5), (3, 2.5, 2.5), (4, '', ''), (5, 'b', 'b'), "
       "(6, x'00', x'00'), (7, 1e300, 1e300)");
  for (const char* c : {"u", "v"}) {
    for (const char* order : {"ASC", "DESC"}) {
      const std::string tail = std::string(" ? ORDER BY ") + c + " " + order;
      const std::string want_up = std::string(order) == "ASC" ? "4;5;6" : "6;5;4";
      for (const char* op : {">", ">="})
        EXPECT_EQ(q("SELECT id FROM m WHERE " + std::string(c) + " " + op + tail, {real(kNaN)}), want_up) << c << op;
      for (const char* op : {"<", "<=", "="})
        EXPECT_EQ(q("SELECT id FROM m WHERE " + std::string(c) + " " + op + tail, {real(kNaN)}), "") << c << op;
      // The same through the plain comparison.
      EXPECT_EQ(q("SELECT id FROM m WHERE +" + std::string(c) + " > ? ORDER BY id", {real(kNaN)}), "4;5;6") << c;
    }
  }
}

TEST_F(BoundValues, LimitAndOffsetTakeTheIntegerAValueEquals) {
  exec("CREATE TABLE seq(n INTEGER PRIMARY KEY, m)");
  std::string values;
  std::string all;
  for (int i = 1; i <= 60; ++i) {
    values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 0)";
    all += (i > 1 ? ";" : "") + std::to_string(i);
  }
  exec("INSERT INTO seq VALUES " + values);
  const std::string mismatch = "error: SQL execution failure: `Parse error: datatype mismatch`";
  // The value, the rows of LIMIT it, and the row of LIMIT 1 OFFSET it.
  const struct {
    Value value;
    std::string limit;
    std::string offset;
  } cases[] = {
      {integer(2), "1;2", "3"},         {text("2"), "1;2", "3"},          {text(" 2 "), "1;2", "3"},
      {real(2.0), "1;2", "3"},          {text("2.0"), "1;2", "3"},        {text("+2"), "1;2", "3"},
      {integer(0), "", "1"},            {real(-0.0), "", "1"},            {null(), all, "1"},
      {integer(-1), all, "1"},          {text("abc"), mismatch, mismatch}, {blob("abc"), mismatch, mismatch},
      {real(2.5), mismatch, mismatch},  {text("2.5"), mismatch, mismatch}, {text("2x"), mismatch, mismatch},
      {real(kNaN), mismatch, mismatch}, {real(kInf), mismatch, mismatch}, {text(""), mismatch, mismatch},
      {text("0x2"), mismatch, mismatch},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(q("SELECT n FROM seq ORDER BY n LIMIT ?", {c.value}), c.limit) << describe(c.value);
    EXPECT_EQ(q("SELECT n FROM seq ORDER BY n LIMIT 1 OFFSET ?", {c.value}), c.offset) << describe(c.value);
    // The value is checked before the first row, and before any write.
    EXPECT_EQ(q("SELECT count(*) FROM seq LIMIT ?", {c.value}),
              c.limit == mismatch ? mismatch : c.limit.empty() ? "" : "60")
        << describe(c.value);
    for (const char* write : {"DELETE FROM seq WHERE n > 50 LIMIT ?", "UPDATE seq SET m = 1 LIMIT ?",
                              "DELETE FROM seq WHERE n > 50 LIMIT 5 OFFSET ?"}) {
      exec("BEGIN");
      const Outcome w = run(*conn_, write, {c.value});
      EXPECT_EQ(w.error.has_value(), c.limit == mismatch) << write << " with " << describe(c.value);
      if (w.error) {
        EXPECT_EQ(q("SELECT count(*), sum(m) FROM seq"), "60|0") << write << " with " << describe(c.value);
      }
      exec("ROLLBACK");
    }
  }
}

TEST_F(BoundValues, AViewHoldsNoParameter) {
  exec("CREATE TABLE t(a)");
  for (const char* body : {"SELECT ? AS p", "SELECT ?7", "SELECT :z", "SELECT @z", "SELECT $z", "SELECT a FROM t WHERE a > ?",
                           "SELECT a FROM t ORDER BY a LIMIT ?", "SELECT (SELECT ?)",
                           "WITH c AS (SELECT ? AS x) SELECT x FROM c", "SELECT 1 UNION SELECT ?",
                           "SELECT a FROM t WHERE a IN (SELECT a FROM t WHERE a = :v)"}) {
    EXPECT_EQ(q(std::string("CREATE VIEW vv AS ") + body),
              "error: SQL execution failure: `Parse error: parameters prohibited in views`")
        << body;
    EXPECT_EQ(q("SELECT count(*) FROM sqlite_schema WHERE name = 'vv'"), "0") << body;
  }
  exec("CREATE VIEW vv AS SELECT a, '?' AS q FROM t");
  EXPECT_EQ(q("SELECT ?, q FROM vv", {integer(5)}), "");
}

TEST_F(BoundValues, ExplainQueryPlanIsNotPrepared) {
  auto stmt = conn_->prepare("EXPLAIN QUERY PLAN SELECT 1");
  ASSERT_FALSE(stmt);
  EXPECT_EQ(stmt.error().message(),
            "SQL execution failure: `Parse error: EXPLAIN QUERY PLAN is not supported via Connection::prepare(); use "
            "Connection::query() or Connection::execute() instead`");
}

}  // namespace
}  // namespace quern
