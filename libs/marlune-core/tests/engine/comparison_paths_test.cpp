// A value compares, sorts and stays unique the same way on every path: a
// REAL column holds the real that a read shows, every seek key is converted
// as the comparison converts its operand (whatever index, automatic index,
// join order or key form serves it, the value written or bound), and an
// INTEGER PRIMARY KEY takes only a value that is exactly an integer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

struct Case {
  const char* sql;
  const char* want;
};

class ComparisonPaths : public SqlTest {
 protected:
  void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
  }
};

// Each of these once kept an integer in a REAL column that every read
// showed as another number, or sought a key converted by another rule than
// the comparison's.
TEST_F(ComparisonPaths, AnIndexNeverChangesAnAnswer) {
  exec("CREATE TABLE r(id INTEGER PRIMARY KEY, v REAL UNIQUE); INSERT INTO r VALUES (1, 1e18)");
  check({
      {"INSERT INTO r VALUES (2, '1000000000000000001')", "error: Runtime error: UNIQUE constraint failed: r.v (19)"},
      {"INSERT INTO r VALUES (2, 1000000000000000001)", "error: Runtime error: UNIQUE constraint failed: r.v (19)"},
      {"SELECT id, v, typeof(v) FROM r", "1|1e+18|'real'"},
      {"SELECT v, count(*) FROM r GROUP BY v", "1e+18|1"},
      {"SELECT id FROM r WHERE v = 1e18", "1"},
      {"SELECT id FROM r WHERE v = '1000000000000000001'", "1"},
  });

  exec("CREATE TABLE a(id INTEGER PRIMARY KEY, v REAL); CREATE INDEX ai ON a(v, id);"
       "INSERT INTO a VALUES (1, '4611686018427387907'), (2, 4611686018427387905)");
  check({
      {"SELECT id, typeof(v) FROM a ORDER BY v, id", "1|'real';2|'real'"},
      {"SELECT id FROM a WHERE v = 4611686018427387904.0", "1;2"},
      {"SELECT id, v = 4611686018427387904.0 FROM a ORDER BY id", "1|1;2|1"},
      {"SELECT count(DISTINCT v) FROM a", "1"},
  });

  // REAL against an operand without affinity compares as reals (2^53 + 1
  // is the real 2^53); against a CAST to INTEGER, numbers compare exactly.
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v REAL); INSERT INTO t VALUES (1, 9007199254740992.0)");
  const char* const t_queries[] = {
      "SELECT id FROM t WHERE v = 9007199254740993",
      "SELECT id FROM t WHERE v = '9007199254740993'",
      "SELECT id FROM t WHERE v = CAST('9007199254740993' AS INTEGER)",
      "SELECT id FROM t WHERE v >= 9007199254740993 AND v <= 9007199254740993",
      "SELECT id FROM t WHERE v BETWEEN 9007199254740993 AND 9007199254740993",
      "SELECT id FROM t WHERE v < CAST('9007199254740993' AS INTEGER)",
      "SELECT id FROM t WHERE v > 9007199254740991",
  };
  const char* const t_want[] = {"1", "1", "", "1", "1", "1", "1"};
  for (const char* index : {"", "CREATE INDEX i ON t(v)", "CREATE INDEX j ON t(v DESC, id)"}) {
    if (*index != '\0') exec(index);
    for (std::size_t k = 0; k < std::size(t_queries); ++k) EXPECT_EQ(q(t_queries[k]), t_want[k]) << t_queries[k] << " after " << index;
  }

  // A column without a declared type meets a REAL column's value as a real,
  // in either join order and in every form that reads it.
  exec("CREATE TABLE s(id INTEGER PRIMARY KEY, n); CREATE TABLE u(id INTEGER PRIMARY KEY, x REAL);"
       "INSERT INTO s VALUES (1, 9223372036854775807); INSERT INTO u VALUES (1, 9.223372036854776e18)");
  check({
      {"SELECT s.id, u.id FROM u CROSS JOIN s WHERE s.n < u.x", ""},
      {"SELECT s.id, u.id FROM s CROSS JOIN u WHERE s.n < u.x", ""},
      {"SELECT s.id, u.id FROM u CROSS JOIN s WHERE s.n = u.x", "1|1"},
      {"SELECT s.id, u.id FROM s CROSS JOIN u WHERE s.n = u.x", "1|1"},
      {"SELECT s.n = u.x, +s.n = u.x, (SELECT n FROM s) = u.x, u.x = s.n FROM s, u", "1|1|1|1"},
      {"SELECT count(*) FROM u WHERE EXISTS (SELECT 1 FROM s WHERE s.n = u.x)", "1"},
      {"SELECT (SELECT count(*) FROM s WHERE s.n <= u.x) FROM u", "1"},
      {"SELECT count(*) FROM u WHERE x IN (SELECT n FROM s)", "1"},
      {"SELECT count(*) FROM u WHERE x IN (9223372036854775807)", "1"},
  });
  exec("CREATE INDEX ux ON u(x)");
  check({
      {"SELECT count(*) FROM u WHERE x IN (SELECT n FROM s)", "1"},
      {"SELECT count(*) FROM u WHERE x = (SELECT n FROM s)", "1"},
      {"SELECT count(*) FROM s WHERE EXISTS (SELECT 1 FROM u WHERE u.x = s.n)", "1"},
      {"SELECT count(*) FROM s WHERE EXISTS (SELECT 1 FROM u WHERE u.x > s.n)", "0"},
  });
}

// DELETE and UPDATE pick the rows SELECT picks, through an index or not.
TEST_F(ComparisonPaths, WritesPickTheRowsOfTheComparison) {
  for (const char* index : {"", "CREATE INDEX wv ON w(v)"}) {
    exec("DROP TABLE IF EXISTS w; CREATE TABLE w(id INTEGER PRIMARY KEY, v REAL, k);"
         "INSERT INTO w VALUES (1, 9007199254740992.0, 0), (2, 9007199254740994.0, 0), (3, 5, 0)");
    if (*index != '\0') exec(index);
    check({
        {"UPDATE w SET k = 1 WHERE v = 9007199254740993", ""},
        {"SELECT id FROM w WHERE k = 1", "1"},
        {"DELETE FROM w WHERE v = CAST('9007199254740993' AS INTEGER)", ""},
        {"SELECT id FROM w ORDER BY id", "1;2;3"},
        {"DELETE FROM w WHERE v = '9007199254740993'", ""},
        {"SELECT id FROM w ORDER BY id", "2;3"},
        {"DELETE FROM w WHERE v >= '9007199254740993' AND v < 9007199254740995", ""},
        {"SELECT id FROM w ORDER BY id", "3"},
    });
  }
}

// What a REAL column holds, whichever statement writes it: a real for every
// number and numeric text, so that keys, order and uniqueness see the value
// a read shows.
TEST_F(ComparisonPaths, RealColumnsHoldReals) {
  exec("CREATE TABLE r(id INTEGER PRIMARY KEY, v REAL UNIQUE, w REAL);"
       "CREATE TABLE k(v REAL PRIMARY KEY, id) WITHOUT ROWID;"
       "CREATE TABLE st(id INTEGER PRIMARY KEY, v REAL UNIQUE) STRICT");
  check({
      {"INSERT INTO r VALUES (1, '5', ' 9007199254740993 ')", ""},
      {"SELECT typeof(v), v, typeof(w), w FROM r", "'real'|5.0|'real'|9.00719925474099e+15"},
      {"SELECT w = 9007199254740992.0, w = 9007199254740992 FROM r", "1|1"},
      {"INSERT INTO r VALUES (2, 5, NULL)", "error: Runtime error: UNIQUE constraint failed: r.v (19)"},
      {"INSERT INTO r(id, v) SELECT 3, '9007199254740993'", ""},
      {"INSERT INTO r VALUES (4, 9007199254740992, NULL)", "error: Runtime error: UNIQUE constraint failed: r.v (19)"},
      {"UPDATE r SET v = '9007199254740995' WHERE id = 3", ""},
      {"SELECT typeof(v), v = 9007199254740996.0 FROM r WHERE id = 3", "'real'|1"},
      {"INSERT INTO r VALUES (5, '9007199254740997', NULL) ON CONFLICT(v) DO UPDATE SET w = '77'", ""},
      {"SELECT id, typeof(w), w FROM r WHERE v = 9007199254740996.0", "3|'real'|77.0"},
      {"INSERT INTO k VALUES ('1000000000000000001', 1)", ""},
      {"INSERT INTO k VALUES (1e18, 2)", "error: Runtime error: UNIQUE constraint failed: k.v (19)"},
      {"SELECT typeof(v), id FROM k WHERE v = 1000000000000000001", "'real'|1"},
      {"INSERT INTO st VALUES (1, '1000000000000000001')", ""},
      {"INSERT INTO st VALUES (2, 1000000000000000000)", "error: Runtime error: UNIQUE constraint failed: st.v (19)"},
      {"SELECT typeof(v) FROM st", "'real'"},
  });
}

// Only a value equal to a 64-bit integer is an INTEGER PRIMARY KEY; anything
// else fails before a row is written, never truncated or saturated.
TEST_F(ComparisonPaths, IntegerPrimaryKeysAreExactIntegers) {
  exec("CREATE TABLE p(v INTEGER PRIMARY KEY, id)");
  const struct {
    const char* value;
    const char* stored;  // null: refused
  } cases[] = {
      {"'2.5'", nullptr},
      {"'18446744073709551616.0'", nullptr},
      {"'18446744073709551616'", nullptr},
      {"3.5", nullptr},
      {"1e19", nullptr},
      {"-1e19", nullptr},
      {"9223372036854775808.0", nullptr},
      {"'9223372036854775808'", nullptr},
      {"'abc'", nullptr},
      {"X'31'", nullptr},
      {"'3'", "3"},
      {"3.0", "3"},
      {"'3.0'", "3"},
      {"' 3e0 '", "3"},
      {"-0.0", "0"},
      {"1e18", "1000000000000000000"},
      {"'-9223372036854775808'", "-9223372036854775808"},
      {"-9223372036854775808.0", "-9223372036854775808"},
      // Past 2^53 a text is the integer its digits make, not its real's.
      {"'2.0000000000000001'", nullptr},
      {"'9223372036854775807.5'", nullptr},
      {"'4.61168601842739e+18'", "4611686018427390000"},
      {"'9223372036854774934.0'", "9223372036854774934"},
      {"'-9.2233720368547758e+18'", "-9223372036854775800"},
      {"'9223372036854775807.0'", "9223372036854775807"},
  };
  for (const auto& c : cases) {
    const std::string insert = std::string("INSERT INTO p VALUES (") + c.value + ", 1)";
    const std::string got = q(insert);
    if (c.stored == nullptr) {
      EXPECT_EQ(got, "error: Parse error: datatype mismatch") << insert;
      EXPECT_EQ(q("SELECT count(*) FROM p"), "0") << insert;
    } else {
      EXPECT_EQ(got, "") << insert;
      EXPECT_EQ(q("SELECT v, typeof(v) FROM p"), std::string(c.stored) + "|'integer'") << insert;
      exec("DELETE FROM p");
    }
  }
  // Every statement that gives a rowid: several rows at once, UPDATE, and
  // the update of an upsert. None writes anything when one value fails.
  exec("INSERT INTO p VALUES (1, 'a')");
  check({
      {"INSERT INTO p VALUES (2, 'b'), ('2.5', 'c')", "error: Parse error: datatype mismatch"},
      {"INSERT INTO p SELECT 7, 'd' UNION ALL SELECT '18446744073709551616.0', 'e'",
       "error: Parse error: datatype mismatch"},
      {"UPDATE p SET v = '1.5'", "error: Parse error: datatype mismatch"},
      {"UPDATE p SET v = 18446744073709551616.0", "error: Parse error: datatype mismatch"},
      {"INSERT INTO p VALUES (1, 'f') ON CONFLICT(v) DO UPDATE SET v = 2.5", "error: Parse error: datatype mismatch"},
      {"SELECT v, id FROM p", "1|'a'"},
      {"UPDATE p SET v = '4.0'", ""},
      {"SELECT v, typeof(v) FROM p", "4|'integer'"},
  });
}

// ---------------------------------------------------------------------------
// Every access path against the select list.
//
// A condition's value in the select list (1, 0 or NULL) says which rows
// WHERE, WHERE NOT and IS NULL pick. Tables of one declared type and one
// content are read through every index shape (none; on the column; first
// and second of two; DESC; UNIQUE; a WITHOUT ROWID key; an automatic index
// in a join, in either order), with the key written, bound, cast, read
// from a column of another type, through + or a scalar subquery; the rows
// each path picks must be the ones the select list names. The select lists
// of a value written and the same value bound must agree, and so must
// every form of an operand without affinity.

const std::vector<std::string> kTypes = {"REAL", "INTEGER", "NUMERIC", "TEXT", ""};

std::vector<Value> edge_values() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Value> v = {
      Value(),
      Value::from_i64(0),
      Value::from_i64(5),
      Value::from_i64(-5),
      Value::from_i64(9007199254740992),
      Value::from_i64(9007199254740993),
      Value::from_i64(4611686018427387907),
      Value::from_i64(1000000000000000001),
      Value::from_i64(std::numeric_limits<std::int64_t>::max()),
      Value::from_i64(std::numeric_limits<std::int64_t>::min()),
      Value::from_f64(0.0),
      Value::from_f64(-0.0),
      Value::from_f64(2.5),
      Value::from_f64(5.0),
      Value::from_f64(9007199254740992.0),
      Value::from_f64(1e18),
      Value::from_f64(9223372036854775808.0),
      Value::from_f64(-9223372036854775808.0),
      Value::from_f64(inf),
      Value::from_f64(-inf),
      Value::build_text("5"),
      Value::build_text(" 5 "),
      Value::build_text("5.0"),
      Value::build_text("+5"),
      Value::build_text("0005"),
      Value::build_text("9007199254740993"),
      Value::build_text("1000000000000000001"),
      Value::build_text("18446744073709551616"),
      Value::build_text("1e3"),
      Value::build_text("abc"),
      Value::build_text(""),
      Value::from_blob(Blob{'5'}),
  };
  return v;
}

struct Shape {
  const char* name;
  const char* table;  // {T}: the declared type of v
  const char* index;
  bool no_nulls;      // the key of a WITHOUT ROWID table holds no NULL
};

const Shape kShapes[] = {
    {"no index", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})", "", false},
    {"index on v", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})", "CREATE INDEX {N}_i ON {N}(v)", false},
    {"index on (v, id)", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})", "CREATE INDEX {N}_i ON {N}(v, id)",
     false},
    {"index on (k, v)", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})", "CREATE INDEX {N}_i ON {N}(k, v)",
     false},
    {"index on v DESC", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})",
     "CREATE INDEX {N}_i ON {N}(v DESC)", false},
    {"UNIQUE index on v", "CREATE TABLE {N}(id INTEGER PRIMARY KEY, k INT, v {T})",
     "CREATE UNIQUE INDEX {N}_i ON {N}(v)", false},
    {"WITHOUT ROWID key (v, id)", "CREATE TABLE {N}(v {T}, id INT, k INT, PRIMARY KEY(v, id)) WITHOUT ROWID", "",
     true},
};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string table_name(std::size_t type, std::size_t shape) {
  return "t" + std::to_string(type) + "_" + std::to_string(shape);
}

// The rows of a two-column result as id -> rendered second value.
std::map<std::int64_t, std::string> by_id(const BoundRunner::Rows& rows) {
  std::map<std::int64_t, std::string> out;
  for (const auto& r : rows.rows) out[r[0].as_integer()] = render_value(r[1]);
  return out;
}

std::string ids_text(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const std::int64_t id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

TEST_F(ComparisonPaths, EveryAccessPathPicksTheRowsOfTheComparison) {
  constexpr std::uint64_t kSeed = 69;
  constexpr int kCases = 1500;
  const std::vector<Value> values = edge_values();

  // One table per declared type and shape, all of one content; and one
  // single-row table p{type} holding the probe for the column forms.
  BoundRunner runner(conn_);
  for (std::size_t t = 0; t < kTypes.size(); ++t) {
    for (std::size_t s = 0; s < std::size(kShapes); ++s) {
      const std::string name = table_name(t, s);
      exec(replaced(replaced(kShapes[s].table, "{N}", name), "{T}", kTypes[t]));
      if (*kShapes[s].index != '\0') exec(replaced(kShapes[s].index, "{N}", name));
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (kShapes[s].no_nulls && values[i].is_null()) continue;
        // A UNIQUE index keeps the first of equal values. The ids run
        // against the order of the list, which puts texts after numbers, so
        // that the ids of equal values do not follow their kinds.
        (void)runner.all("INSERT OR IGNORE INTO " + name + "(id, k, v) VALUES (?1, 0, ?2)",
                         {Value::from_i64(static_cast<std::int64_t>(values.size() - i)), values[i]});
      }
    }
    exec("CREATE TABLE p" + std::to_string(t) + "(x " + kTypes[t] + ")");
    exec("INSERT INTO p" + std::to_string(t) + " VALUES (NULL)");
  }

  // Order, grouping and distinct values read through each shape's index or
  // through a sorter agree.
  {
    Tally order_tally("ORDER BY, LIMIT, min, max, DISTINCT and GROUP BY through an index and through a sorter");
    const auto rows_of = [&](const std::string& sql) {
      const BoundRunner::Rows r = runner.all(sql, {});
      std::string out = r.error;
      for (const auto& row : r.rows) {
        out += ";";
        for (const Value& v : row) out += render_value(v) + "|";
      }
      return out;
    };
    for (std::size_t t = 0; t < kTypes.size(); ++t) {
      for (std::size_t s = 0; s < std::size(kShapes); ++s) {
        const std::string name = table_name(t, s);
        const std::pair<std::string, std::string> pairs[] = {
            {"SELECT id FROM " + name + " ORDER BY v, id", "SELECT id FROM " + name + " ORDER BY +v, +id"},
            {"SELECT id FROM " + name + " ORDER BY v DESC, id DESC LIMIT 5",
             "SELECT id FROM " + name + " ORDER BY +v DESC, +id DESC LIMIT 5"},
            {"SELECT min(v), max(v) FROM " + name,
             "SELECT (SELECT v FROM " + name + " WHERE v IS NOT NULL ORDER BY +v LIMIT 1), (SELECT v FROM " + name +
                 " ORDER BY +v DESC LIMIT 1)"},
            {"SELECT count(DISTINCT v) FROM " + name,
             "SELECT count(*) FROM (SELECT v FROM " + name + " WHERE v IS NOT NULL GROUP BY v)"},
            {"SELECT count(*) FROM " + name + " GROUP BY v ORDER BY min(v)",
             "SELECT count(*) FROM " + name + " GROUP BY +v ORDER BY min(+v)"},
        };
        for (const auto& [a, b] : pairs) {
          const std::string ra = rows_of(a), rb = rows_of(b);
          order_tally.check(ra == rb, a + "   against   " + b, ra, rb);
        }
      }
    }
  }

  Tally rows_tally("rows of WHERE, NOT and IS NULL against the select list, on every access path");
  Tally forms_tally("select lists of one comparison written, bound and through operands without affinity");
  Dice d(kSeed);
  const char* const ops[] = {"=", "<", "<=", ">", ">=", "IN", "IN SELECT", "BETWEEN"};
  for (int n = 0; n < kCases; ++n) {
    const std::size_t t = static_cast<std::size_t>(d.below(static_cast<int>(kTypes.size())));
    const std::size_t s = static_cast<std::size_t>(d.below(static_cast<int>(std::size(kShapes))));
    const std::size_t t2 = static_cast<std::size_t>(d.below(static_cast<int>(kTypes.size())));
    const std::string op = ops[d.below(static_cast<int>(std::size(ops)))];
    const Value probe = d.pick(values);
    const Value other = d.pick(values);
    const std::string p = "p" + std::to_string(t2);
    ASSERT_TRUE(runner.all("UPDATE " + p + " SET x = ?1", {probe}).error.empty());

    // The key forms; the join forms read p in the FROM clause.
    struct Form {
      std::string key;
      bool join;
      bool bound;
      bool no_affinity;  // an operand without affinity of its own
    };
    const std::string cast_type = kTypes[static_cast<std::size_t>(d.below(4))];
    // p.x holds the probe as it is only where x has no declared type.
    const bool raw = kTypes[t2].empty();
    const std::vector<Form> forms = {
        {"?1", false, true, true},
        {sql_literal(probe), false, false, true},
        {"CAST(?1 AS " + cast_type + ")", false, true, false},
        {"(SELECT x FROM " + p + ")", false, false, raw},
        {"p.x", true, false, raw},
        {"+p.x", true, false, raw},
    };
    const std::string table = table_name(t, s);
    std::map<std::int64_t, std::string> no_affinity_values;
    std::string no_affinity_sql;
    for (const Form& f : forms) {
      std::string cond;
      if (op == "IN") cond = "t.v IN (" + f.key + ", " + sql_literal(other) + ")";
      else if (op == "IN SELECT") cond = "t.v IN (SELECT " + f.key + (f.join ? " FROM " + p + " AS p" : "") + ")";
      else if (op == "BETWEEN") cond = "t.v BETWEEN " + f.key + " AND " + sql_literal(other);
      else if (d.chance(50)) cond = "t.v " + op + " " + f.key;
      else cond = f.key + " " + replaced(replaced(replaced(op, "<", "#"), ">", "<"), "#", ">") + " t.v";
      const bool join = f.join && op != "IN SELECT";
      const std::vector<Value> params = f.bound ? std::vector<Value>{probe} : std::vector<Value>{};
      const std::string from = join ? (d.chance(50) ? p + " AS p CROSS JOIN " + table + " AS t"
                                                    : table + " AS t CROSS JOIN " + p + " AS p")
                                    : table + " AS t";
      const std::string list_sql = "SELECT t.id, " + cond + " FROM " + from + " ORDER BY t.id";
      const BoundRunner::Rows list = runner.all(list_sql, params);
      ASSERT_TRUE(list.error.empty()) << sql_with(list_sql, params) << ": " << list.error;
      const auto truth = by_id(list);
      for (const auto& [want_value, where] :
           {std::pair<std::string, std::string>{"1", "t.k = 0 AND " + cond},
            {"0", "t.k = 0 AND NOT (" + cond + ")"},
            {"NULL", "t.k = 0 AND (" + cond + ") IS NULL"}}) {
        std::vector<std::int64_t> want;
        for (const auto& [id, v] : truth)
          if (v == want_value) want.push_back(id);
        const std::string sql = "SELECT t.id FROM " + from + " WHERE " + where + " ORDER BY t.id";
        const BoundRunner::Rows got = runner.all(sql, params);
        std::vector<std::int64_t> got_ids;
        for (const auto& r : got.rows) got_ids.push_back(r[0].as_integer());
        rows_tally.check(got.error.empty() && got_ids == want,
                         sql_with(sql, params) + "   [" + kShapes[s].name + ", probe " + shown(probe) + "]",
                         got.error.empty() ? ids_text(got_ids) : got.error, ids_text(want));
      }
      // UPDATE and DELETE pick the rows SELECT picks.
      if (!join && d.chance(15)) {
        std::vector<std::int64_t> ones, others;
        for (const auto& [id, v] : truth) (v == "1" ? ones : others).push_back(id);
        const std::string where = replaced(cond, "t.v", table + ".v");
        const bool update = d.chance(50);
        const std::string write = update ? "UPDATE " + table + " SET k = 1 WHERE k = 0 AND " + where
                                         : "DELETE FROM " + table + " WHERE k = 0 AND " + where;
        ASSERT_TRUE(runner.all("BEGIN", {}).error.empty());
        const BoundRunner::Rows w = runner.all(write, params);
        const BoundRunner::Rows after =
            runner.all("SELECT id FROM " + table + (update ? " WHERE k = 1" : "") + " ORDER BY id", {});
        ASSERT_TRUE(runner.all("ROLLBACK", {}).error.empty());
        std::vector<std::int64_t> got_ids;
        for (const auto& r : after.rows) got_ids.push_back(r[0].as_integer());
        const std::vector<std::int64_t>& want = update ? ones : others;
        rows_tally.check(w.error.empty() && got_ids == want,
                         sql_with(write, params) + "   [" + kShapes[s].name + ", probe " + shown(probe) + "]",
                         w.error.empty() ? ids_text(got_ids) : w.error, ids_text(want));
      }
      // A correlated subquery seeks with the outer row's value as its key.
      if (join) {
        std::int64_t ones = 0;
        for (const auto& [id, v] : truth) ones += v == "1";
        const std::string count_sql =
            "SELECT (SELECT count(*) FROM " + table + " AS t WHERE t.k = 0 AND " + cond + "), EXISTS (SELECT 1 FROM " +
            table + " AS t WHERE t.k = 0 AND " + cond + ") FROM " + p + " AS p";
        const BoundRunner::Rows got = runner.all(count_sql, params);
        const std::string want = std::to_string(ones) + "|" + (ones > 0 ? "1" : "0");
        const std::string got_text = got.error.empty() && got.rows.size() == 1
                                         ? render_value(got.rows[0][0]) + "|" + render_value(got.rows[0][1])
                                         : got.error;
        rows_tally.check(got_text == want, count_sql + "   [" + kShapes[s].name + ", probe " + shown(probe) + "]",
                         got_text, want);
      }
      // Written or bound, and every operand without affinity: one answer.
      if (f.no_affinity) {
        if (no_affinity_sql.empty()) {
          no_affinity_values = truth;
          no_affinity_sql = sql_with(list_sql, params);
        } else {
          forms_tally.check(truth == no_affinity_values, sql_with(list_sql, params),
                            "differs from", no_affinity_sql);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
