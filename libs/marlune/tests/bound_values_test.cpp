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

#include "client_rows.hpp"
#include "empty_database.hpp"
#include "quern/quern.hpp"
#include "three_valued.hpp"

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

std::string describe(const std::vector<Value>& params) {
  std::string out;
  for (std::size_t i = 0; i < params.size(); ++i)
    out += (i ? ", ?" : "?") + std::to_string(i + 1) + " = " + describe(params[i]);
  return out;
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
    OpenedDatabase opened = open_empty_database();
    db_.emplace(std::move(opened.db));
    conn_.emplace(std::move(opened.conn));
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

// A bound key meets a REAL column as the comparison meets it: an integer or
// an integer text becomes the real nearest to it, through an index or not;
// only a cast keeps the integer, which no real equals. An INTEGER PRIMARY
// KEY takes only a bound value equal to an integer.
TEST_F(BoundValues, ABoundKeyIsConvertedAsTheComparisonConvertsIt) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v REAL)");
  exec("INSERT INTO t VALUES (1, 9007199254740992.0)");
  const std::string mismatch = "error: SQL execution failure: `Parse error: datatype mismatch`";
  for (const char* index : {"", "CREATE INDEX t_v ON t(v)", "CREATE UNIQUE INDEX t_u ON t(v DESC)"}) {
    if (*index != '\0') exec(index);
    for (const Value& key : {integer(9007199254740993), text("9007199254740993"), text(" 9007199254740993 "),
                             real(9007199254740992.0)}) {
      EXPECT_EQ(q("SELECT id FROM t WHERE v = ?", {key}), "1") << describe(key) << " after " << index;
      EXPECT_EQ(q("SELECT id FROM t WHERE v >= ? AND v <= ?", {key, key}), "1") << describe(key) << " after " << index;
      EXPECT_EQ(q("SELECT id FROM t WHERE v = CAST(? AS INTEGER)", {key}), key.repr.index() == 2 ? "1" : "")
          << describe(key) << " after " << index;
    }
    EXPECT_EQ(q("SELECT id FROM t WHERE v IN (?, 0)", {integer(9007199254740993)}), "1") << index;
    EXPECT_EQ(q("INSERT INTO t VALUES (?, 1.0)", {text("2.5")}), mismatch);
    EXPECT_EQ(q("INSERT INTO t VALUES (?, 1.0)", {real(1e19)}), mismatch);
    EXPECT_EQ(q("SELECT count(*) FROM t"), "1");
  }
  EXPECT_EQ(q("INSERT INTO t VALUES (?, ?)", {real(2.0), text("1000000000000000001")}), "");
  EXPECT_EQ(q("SELECT id, typeof(v), v = 1e18 FROM t WHERE id = 2"), "2|'real'|1");
}

TEST_F(BoundValues, AViewHoldsNoParameter) {
  exec("CREATE TABLE t(a)");
  for (const char* body : {"SELECT ? AS p", "SELECT ?7", "SELECT :z", "SELECT @z", "SELECT $z",
                           "SELECT a FROM t WHERE a > ?", "SELECT a FROM t ORDER BY a LIMIT ?", "SELECT (SELECT ?)",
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

// ---------------------------------------------------------------------------
// The generated check: random statements that compare a column with bound
// values of every kind, and LIMIT and OFFSET values, against a model of the
// comparison rules written from their definitions alone.

namespace model {

// Integers and reals compare exactly (an integer above 2^53 differs from
// the real nearest to it); set false, the cases where comparing them as
// doubles gives another answer are left out and counted.
constexpr bool kIntegerRealExact = true;

enum class Ord { Less, Equal, Greater, Unordered };

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

// The number a text wholly made of one decimal number stands for (white
// space around it allowed): an integer when it has neither point nor
// exponent and fits 64 bits, a real when it has one of them; none for any
// other text, hexadecimal and too large integers included.
std::optional<Value> numeric_text(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  std::size_t digits = i - int_start;
  bool is_real = false;
  if (i < t.size() && t[i] == '.') {
    is_real = true;
    const std::size_t frac_start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    digits += i - frac_start;
  }
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    is_real = true;
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  const std::string s(t);
  if (is_real) return real(std::strtod(s.c_str(), nullptr));
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return integer(v);
}

// NULL, numbers, texts, blobs.
int rank(const Value& v) {
  constexpr int kRanks[] = {0, 1, 1, 2, 3};
  return kRanks[v.repr.index()];
}

template <class T>
Ord three_way(const T& a, const T& b) {
  return a < b ? Ord::Less : b < a ? Ord::Greater : Ord::Equal;
}

Ord integer_against_real(std::int64_t i, double d, bool exact) {
  if (std::isnan(d)) return Ord::Unordered;
  if (!exact) return three_way(static_cast<double>(i), d);
  if (d >= 9223372036854775808.0) return Ord::Less;
  if (d < -9223372036854775808.0) return Ord::Greater;
  const double whole = std::trunc(d);
  const Ord o = three_way(i, static_cast<std::int64_t>(whole));
  if (o != Ord::Equal) return o;
  return d > whole ? Ord::Less : d < whole ? Ord::Greater : Ord::Equal;
}

Ord flip(Ord o) { return o == Ord::Less ? Ord::Greater : o == Ord::Greater ? Ord::Less : o; }

// Neither value is NULL. Numbers rank below texts, texts below blobs;
// texts and blobs compare by their bytes.
Ord compare(const Value& a, const Value& b, bool exact) {
  if (rank(a) != rank(b)) return three_way(rank(a), rank(b));
  const auto* ai = std::get_if<std::int64_t>(&a.repr);
  const auto* bi = std::get_if<std::int64_t>(&b.repr);
  const auto* ad = std::get_if<double>(&a.repr);
  const auto* bd = std::get_if<double>(&b.repr);
  if (ai && bi) return three_way(*ai, *bi);
  if (ai && bd) return integer_against_real(*ai, *bd, exact);
  if (ad && bi) return flip(integer_against_real(*bi, *ad, exact));
  if (ad && bd) return std::isnan(*ad) || std::isnan(*bd) ? Ord::Unordered : three_way(*ad, *bd);
  const auto bytes = [](const Value& v) -> std::string_view {
    if (const auto* s = std::get_if<std::string>(&v.repr)) return *s;
    const auto& bytes_of = std::get<std::vector<std::uint8_t>>(v.repr);
    return {reinterpret_cast<const char*>(bytes_of.data()), bytes_of.size()};
  };
  const int c = bytes(a).compare(bytes(b));
  return c < 0 ? Ord::Less : c > 0 ? Ord::Greater : Ord::Equal;
}

enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Is, IsNot };
constexpr const char* kOpText[] = {"=", "!=", "<", "<=", ">", ">=", "IS", "IS NOT"};

using three_valued::and3;
using three_valued::not3;
using three_valued::or3;
using three_valued::Truth;

// lhs OP rhs, where a column of INTEGER affinity on either side turns a
// numeric text on both sides into its number first.
Truth compare_op(Op op, Value lhs, Value rhs, bool numeric, bool exact) {
  const bool ln = lhs.repr.index() == 0;
  const bool rn = rhs.repr.index() == 0;
  if (op == Op::Is || op == Op::IsNot) {
    if (ln || rn) return (ln && rn) == (op == Op::Is);
  } else if (ln || rn) {
    return std::nullopt;
  }
  if (numeric) {
    for (Value* v : {&lhs, &rhs})
      if (const auto* s = std::get_if<std::string>(&v->repr))
        if (std::optional<Value> n = numeric_text(*s)) *v = *n;
  }
  const Ord o = compare(lhs, rhs, exact);
  switch (op) {
    case Op::Eq:
    case Op::Is: return o == Ord::Equal;
    case Op::Ne:
    case Op::IsNot: return o != Ord::Equal;
    case Op::Lt: return o == Ord::Less;
    case Op::Le: return o == Ord::Less || o == Ord::Equal;
    case Op::Gt: return o == Ord::Greater;
    case Op::Ge: return o == Ord::Greater || o == Ord::Equal;
  }
  return std::nullopt;
}

// A LIMIT or OFFSET value as the integer it equals exactly (NULL gives
// `if_null`); none when it equals no integer.
std::optional<std::int64_t> limit_value(const Value& v, std::int64_t if_null) {
  Value n = v;
  if (const auto* s = std::get_if<std::string>(&v.repr)) {
    std::optional<Value> number = numeric_text(*s);
    if (!number) return std::nullopt;
    n = *number;
  }
  switch (n.repr.index()) {
    case 0: return if_null;
    case 1: return std::get<std::int64_t>(n.repr);
    case 2: {
      const double d = std::get<double>(n.repr);
      if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

}  // namespace model

// The columns a comparison may read, and the access path each one takes.
struct Target {
  const char* table;
  const char* column;
  bool numeric;        // INTEGER affinity
  const char* prefix;  // an equality on this column comes first, or none
  const char* path;    // what EXPLAIN shows of the path, or none for a scan
};

constexpr Target kTargets[] = {
    {"t", "id", true, nullptr, "SeekGT"},                 // the rowid
    {"t", "a", false, nullptr, "index=t_a"},              // ascending index
    {"t", "d", false, nullptr, "index=t_d"},              // descending index
    {"t", "n", true, nullptr, "index=t_n"},               // index of an INTEGER column
    {"t", "p", false, nullptr, nullptr},                  // plain column
    {"t", "q", true, nullptr, nullptr},                   // plain INTEGER column
    {"t", "h", false, "g", "index=t_gh"},                 // second column of (g, h DESC)
    {"w", "k", false, nullptr, "__without_rowid_pk_w,"},  // key of a table without rowid
    {"w2", "k", false, "g", "__without_rowid_pk_w2"},     // (g, k DESC), without rowid
};

class GeneratedCheck {
 public:
  explicit GeneratedCheck(std::uint32_t seed) : rng_(seed) {
    OpenedDatabase opened = open_empty_database();
    db_.emplace(std::move(opened.db));
    conn_.emplace(std::move(opened.conn));
  }

  struct Counts {
    int comparisons = 0;
    int limits = 0;
    int left_out = 0;  // integer against real, while not compared exactly
  };

  void fill() {
    for (const char* sql : {"CREATE TABLE t(id INTEGER PRIMARY KEY, a, d, n INTEGER, p, q INTEGER, g, h, m)",
                            "CREATE INDEX t_a ON t(a)", "CREATE INDEX t_d ON t(d DESC)", "CREATE INDEX t_n ON t(n)",
                            "CREATE INDEX t_gh ON t(g, h DESC)", "CREATE TABLE w(k PRIMARY KEY, id, m) WITHOUT ROWID",
                            "CREATE TABLE w2(g, k, id, m, PRIMARY KEY(g, k DESC)) WITHOUT ROWID"})
      must(sql);
    std::vector<std::int64_t> ids = {kMin, kMin + 1, -9007199254740993, -3, -1, 0, 1, 2, 3, 4, 5, 7,
                                     9007199254740993, kMax - 1, kMax};
    for (int i = 0; i < 10; ++i) ids.push_back(std::uniform_int_distribution<std::int64_t>(-1000, 1000)(rng_));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (const std::int64_t id : ids) {
      std::vector<Value> row = {integer(id)};
      for (int c = 0; c < 5; ++c) row.push_back(stored_value());
      row.push_back(group_value());
      row.push_back(stored_value());
      must_with("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0)", row);
      // Keys that collide with one already there are refused and left out.
      (void)run(*conn_, "INSERT INTO w VALUES (?, ?, 0)", {stored_value(), integer(id)});
      (void)run(*conn_, "INSERT INTO w2 VALUES (?, ?, ?, 0)", {group_value(), stored_value(), integer(id)});
    }
    for (const char* table : {"t", "w", "w2"}) {
      const char* columns = std::string_view(table) == "t" ? "id, a, d, n, p, q, g, h" : "id, g, k";
      if (std::string_view(table) == "w") columns = "id, NULL, k";
      const Outcome o = run(*conn_, std::string("SELECT ") + columns + " FROM " + table + " ORDER BY id");
      if (o.error) throw std::runtime_error(*o.error);
      rows_[table] = o.rows;
    }
  }

  // Each path of kTargets is the one its statements take.
  void check_paths() {
    for (const Target& t : kTargets) {
      if (t.path == nullptr) continue;
      const std::string sql = "EXPLAIN " + select_of(t, with_prefix(t, std::string(t.column) + " > ?2"), "id");
      const std::string listing = quern::q(*conn_, sql);
      EXPECT_NE(listing.find(t.path), std::string::npos) << sql << "\n" << listing;
    }
  }

  void comparison_case(Counts& counts) {
    const Target& t = kTargets[pick(std::size(kTargets))];
    std::vector<Value> params = {group_value_bound(t), bound_value(t), bound_value(t)};
    const std::string c = t.column;
    std::string where;
    std::function<model::Truth(const std::vector<Value>&, bool)> pred;
    const std::size_t ci = column_index(t);
    const auto cmp = [&t](model::Op op, const Value& l, const Value& r, bool exact) {
      return model::compare_op(op, l, r, t.numeric, exact);
    };
    switch (pick(4)) {
      case 0:
      case 1: {
        const auto op = static_cast<model::Op>(pick(8));
        const bool mirrored = pick(3) == 0;
        const std::string o = model::kOpText[static_cast<int>(op)];
        where = mirrored ? "?2 " + o + " " + c : c + " " + o + " ?2";
        pred = [=](const std::vector<Value>& row, bool exact) {
          return mirrored ? cmp(op, params[1], row[ci], exact) : cmp(op, row[ci], params[1], exact);
        };
        break;
      }
      case 2:
        where = c + " BETWEEN ?2 AND ?3";
        pred = [=](const std::vector<Value>& row, bool exact) {
          return model::and3(cmp(model::Op::Ge, row[ci], params[1], exact),
                             cmp(model::Op::Le, row[ci], params[2], exact));
        };
        break;
      default: {
        const bool negated = pick(2) == 0;
        where = c + (negated ? " NOT IN (?2, ?3)" : " IN (?2, ?3)");
        pred = [=](const std::vector<Value>& row, bool exact) {
          const model::Truth in = model::or3(cmp(model::Op::Eq, row[ci], params[1], exact),
                                             cmp(model::Op::Eq, row[ci], params[2], exact));
          return negated ? model::not3(in) : in;
        };
      }
    }
    if (t.prefix != nullptr) {
      where = with_prefix(t, where);
      const auto inner = pred;
      const std::size_t gi = group_index(t);
      pred = [=](const std::vector<Value>& row, bool exact) {
        return model::and3(model::compare_op(model::Op::Eq, row[gi], params[0], false, exact), inner(row, exact));
      };
    }

    // The ids the model picks; a case that depends on comparing integers
    // and reals as doubles is left out while that is what the engine does.
    std::vector<std::int64_t> want;
    for (const std::vector<Value>& row : rows_[t.table]) {
      const model::Truth exact = pred(row, true);
      if (!model::kIntegerRealExact && exact != pred(row, false)) {
        ++counts.left_out;
        return;
      }
      if (exact == true) want.push_back(std::get<std::int64_t>(row[0].repr));
    }
    ++counts.comparisons;

    const std::size_t kind = pick(4);
    std::string sql;
    std::vector<std::int64_t> got;
    if (kind <= 1) {
      // Ordered by the column compared, the scan may run either way.
      const std::string order = (kind == 0 ? std::string("id") : c) + (pick(2) ? " DESC" : " ASC");
      sql = select_of(t, where, order);
      const Outcome o = run(*conn_, sql, params);
      if (!report(sql, params, o)) return;
      got = ids_of(o);
    } else if (kind == 2) {
      sql = std::string("DELETE FROM ") + t.table + " WHERE " + where;
      const std::vector<std::int64_t> all = ids(t.table, "1");
      must("BEGIN");
      const Outcome o = run(*conn_, sql, params);
      const std::vector<std::int64_t> left = ids(t.table, "1");
      must("ROLLBACK");
      if (!report(sql, params, o)) return;
      std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::back_inserter(got));
    } else {
      sql = std::string("UPDATE ") + t.table + " SET m = 1 WHERE " + where;
      must("BEGIN");
      const Outcome o = run(*conn_, sql, params);
      got = ids(t.table, "m = 1");
      must("ROLLBACK");
      if (!report(sql, params, o)) return;
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << sql << "\n  with " << describe(params);
  }

  void limit_case(Counts& counts) {
    ++counts.limits;
    const std::vector<Value> params = {limit_bound(), limit_bound()};
    const std::optional<std::int64_t> limit = model::limit_value(params[0], -1);
    const std::optional<std::int64_t> offset = model::limit_value(params[1], 0);
    const std::vector<std::int64_t> all = ids("t", "1");
    // The ids in rowid order from the OFFSET on, LIMIT of them.
    std::vector<std::int64_t> want;
    if (limit && offset) {
      const std::size_t skip = static_cast<std::size_t>(std::clamp<std::int64_t>(*offset, 0, kMax));
      for (std::size_t i = skip; i < all.size(); ++i) {
        if (*limit >= 0 && want.size() >= static_cast<std::size_t>(*limit)) break;
        want.push_back(all[i]);
      }
    }
    const bool fails = !limit || !offset;
    const std::string mismatch = "SQL execution failure: `Parse error: datatype mismatch`";
    const std::size_t kind = pick(3);
    std::string sql;
    std::vector<std::int64_t> got;
    Outcome o;
    if (kind == 0) {
      sql = "SELECT id FROM t ORDER BY id LIMIT ?1 OFFSET ?2";
      o = run(*conn_, sql, params);
      got = ids_of(o);
    } else if (kind == 1) {
      sql = "DELETE FROM t LIMIT ?1 OFFSET ?2";
      must("BEGIN");
      o = run(*conn_, sql, params);
      const std::vector<std::int64_t> left = ids("t", "1");
      must("ROLLBACK");
      std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::back_inserter(got));
    } else {
      sql = "UPDATE t SET m = 1 LIMIT ?1 OFFSET ?2";
      must("BEGIN");
      o = run(*conn_, sql, params);
      got = ids("t", "m = 1");
      must("ROLLBACK");
    }
    // A value that equals no integer fails before the first row or write.
    if (fails) {
      EXPECT_EQ(o.error, std::optional<std::string>(mismatch)) << sql << "\n  with " << describe(params);
      EXPECT_EQ(got, std::vector<std::int64_t>{}) << sql << "\n  with " << describe(params);
      return;
    }
    if (!report(sql, params, o)) return;
    EXPECT_EQ(got, want) << sql << "\n  with " << describe(params);
  }

 private:
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void must(std::string_view sql) { must_with(sql, {}); }
  void must_with(std::string_view sql, const std::vector<Value>& params) {
    const Outcome o = run(*conn_, sql, params);
    if (o.error) throw std::runtime_error(std::string(sql) + ": " + *o.error);
  }

  // The values a column holds: every kind, NaN aside.
  Value stored_value() {
    static const std::vector<Value> pool = {
        null(),         integer(0),       integer(1),     integer(2),    integer(3),         integer(-1),
        integer(42),    integer(kMax),    integer(kMin),  integer(9007199254740993), real(2.5), real(-0.0),
        real(0.5),      real(3.0),        real(-7.25),    real(1e300),   real(kInf),         real(-kInf),
        real(9223372036854775808.0),      real(9007199254740992.0),      text(""),           text("a"),
        text("abc"),    text("2"),        text(" 2 "),    text("b c"),   text("2.5"),        blob(""),
        blob(std::string_view("\0", 1)),  blob("abc"),    blob("2"),
    };
    return pool[pick(pool.size())];
  }
  Value group_value() {
    static const std::vector<Value> pool = {integer(1), integer(2), text("x"), null()};
    return pool[pick(pool.size())];
  }

  // The values bound: every kind, a NaN often, and half the others one a
  // row holds.
  Value bound_value(const Target& t) {
    static const std::vector<Value> pool = {
        real(kInf),     real(-kInf),     real(-0.0),       real(0.0),         real(2.0),
        real(2.5),      real(-1.5),      real(1e300),      real(9223372036854775808.0),
        real(-9223372036854775808.0),    real(9007199254740992.0),            integer(0),
        integer(1),     integer(2),      integer(3),       integer(-1),       integer(kMax),
        integer(kMin),  integer(9007199254740993),         text("2"),         text(" 2 "),
        text("2.0"),    text("2.5"),     text("abc"),      text(""),          text("2x"),
        text("1e3"),    text("-0"),      text("+3"),       text("0x10"),      text(" "),
        text("nan"),    text("9223372036854775807"),       text("9223372036854775808"),
        text("a"),      text("b c"),     blob(""),         blob("abc"),       blob("2"),
        null(),
    };
    if (pick(6) == 0) return real(kNaN);
    const auto& rows = rows_[t.table];
    if (pick(2) == 0 && !rows.empty()) return rows[pick(rows.size())][column_index(t)];
    return pool[pick(pool.size())];
  }
  Value group_value_bound(const Target& t) {
    if (t.prefix == nullptr) return null();
    if (pick(5) == 0) return real(kNaN);
    const auto& rows = rows_[t.table];
    return rows[pick(rows.size())][group_index(t)];
  }
  Value limit_bound() {
    static const std::vector<Value> pool = {
        null(),       integer(0),      integer(1),       integer(2),     integer(5),   integer(-1),
        integer(kMax), integer(kMin),  real(2.0),        real(-0.0),     real(3.5),    real(kNaN),
        real(kInf),   real(1e18),      real(-2.0),       real(9223372036854775808.0), text("2"),
        text(" 3 "),  text("2.0"),     text("1e1"),      text("-1"),     text("2.5"),  text("abc"),
        text("2x"),   text(""),        text("0x2"),      text("9223372036854775808"), blob("2"),
        blob(""),
    };
    return pool[pick(pool.size())];
  }

  static std::size_t column_index(const Target& t) {
    const std::string_view c = t.column;
    if (std::string_view(t.table) != "t") return c == "k" ? 2 : 0;
    constexpr const char* kColumns[] = {"id", "a", "d", "n", "p", "q", "g", "h"};
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
      if (c == kColumns[i]) return i;
    throw std::logic_error("no such column");
  }
  static std::size_t group_index(const Target& t) { return std::string_view(t.table) == "t" ? 6 : 1; }

  static std::string with_prefix(const Target& t, const std::string& where) {
    return t.prefix == nullptr ? where : std::string(t.prefix) + " = ?1 AND " + where;
  }
  static std::string select_of(const Target& t, const std::string& where, const std::string& order) {
    return std::string("SELECT id FROM ") + t.table + " WHERE " + where + " ORDER BY " + order;
  }

  std::vector<std::int64_t> ids(const char* table, const char* where) {
    const Outcome o = run(*conn_, std::string("SELECT id FROM ") + table + " WHERE " + where + " ORDER BY id");
    if (o.error) throw std::runtime_error(*o.error);
    return ids_of(o);
  }
  static std::vector<std::int64_t> ids_of(const Outcome& o) {
    std::vector<std::int64_t> out;
    for (const auto& row : o.rows)
      if (const auto* id = std::get_if<std::int64_t>(&row[0].repr)) out.push_back(*id);
    return out;
  }

  static bool report(const std::string& sql, const std::vector<Value>& params, const Outcome& o) {
    if (!o.error) return true;
    ADD_FAILURE() << sql << "\n  with " << describe(params) << "\n  failed: " << *o.error;
    return false;
  }

  std::mt19937 rng_;
  std::optional<Database> db_;
  std::optional<Connection> conn_;
  std::map<std::string, std::vector<std::vector<Value>>> rows_;
};

TEST(BoundValuesGenerated, ComparisonsLimitsAndOffsetsAgreeWithTheModel) {
  GeneratedCheck::Counts total;
  for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    GeneratedCheck check(seed);
    check.fill();
    check.check_paths();
    GeneratedCheck::Counts counts;
    for (int i = 0; i < 1500; ++i) check.comparison_case(counts);
    for (int i = 0; i < 300; ++i) check.limit_case(counts);
    if (::testing::Test::HasFailure()) break;
    total.comparisons += counts.comparisons;
    total.limits += counts.limits;
    total.left_out += counts.left_out;
  }
  std::printf("bound values: %d comparisons, %d LIMIT/OFFSET cases, %d left out (integer against real)\n",
              total.comparisons, total.limits, total.left_out);
}



// A NaN that a statement stored lies in an index just past the NULLs, below
// every number. A range bounded only from above starts there, yet the NaN
// is less than no number: every index shape answers as the plain column.
// min and max take the order of ORDER BY, whatever order the rows come in.
TEST_F(BoundValues, AStoredNaNIsInNoRangeItIsNotLessThan) {
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k, y)");
  exec("CREATE INDEX t_y ON t(y)");
  exec("CREATE INDEX t_ky ON t(k, y DESC)");
  exec("CREATE TABLE w(y PRIMARY KEY, id) WITHOUT ROWID");
  exec("CREATE TABLE p(id INTEGER PRIMARY KEY, k, y)");  // no index
  for (const char* table : {"t", "p"})
    EXPECT_EQ(q(std::string("INSERT INTO ") + table +
                    " VALUES (1, 1, 1), (2, 1, ?1), (3, 1, 3), (4, 1, NULL), (5, 1, 'a'), (6, 1, x'00')",
                {real(kNaN)}),
              "");
  EXPECT_EQ(q("INSERT INTO w VALUES (1, 1), (?1, 2), (3, 3), ('a', 5), (x'00', 6)", {real(kNaN)}), "");
  for (const char* where : {"y < 5", "y <= 3", "y < 'b'", "y <= x'00'", "y > 0", "y >= -1e308", "y BETWEEN 0 AND 9",
                            "y > 'a'", "y IS NOT NULL", "y != 1", "y = y"}) {
    const std::string want = q("SELECT id FROM p WHERE " + std::string(where) + " ORDER BY id");
    for (const char* from : {"t", "t INDEXED BY t_y", "w", "t INDEXED BY t_ky"}) {
      const std::string and_k = std::string(from).find("t_ky") != std::string::npos ? " AND k = 1" : "";
      for (const char* order : {" ORDER BY id", " ORDER BY y, id", " ORDER BY y DESC, id"}) {
        const std::string sql = "SELECT id FROM " + std::string(from) + " WHERE " + where + and_k + order;
        std::string got = q(sql);
        if (std::string(order) != " ORDER BY id")
          got = q("SELECT id FROM (" + sql + ") ORDER BY id");
        EXPECT_EQ(got, want) << sql;
      }
    }
  }
  EXPECT_EQ(q("SELECT id FROM p WHERE y < 5 ORDER BY id"), "1;3");
  EXPECT_EQ(q("DELETE FROM t WHERE y <= 3"), "");
  EXPECT_EQ(q("SELECT id FROM t ORDER BY id"), "2;4;5;6");

  // min and max, by aggregate and by argument list, in every order.
  exec("CREATE TABLE v(x)");
  EXPECT_EQ(q("INSERT INTO v VALUES (?1), (2), (-1), ('b')", {real(kNaN)}), "");
  for (const char* order : {"rowid", "rowid DESC", "x", "x DESC"})
    EXPECT_EQ(q(std::string("SELECT min(x), max(x), min(+x) IS NULL FROM (SELECT x FROM v ORDER BY ") + order + ")"),
              "nan|'b'|0")
        << order;
  EXPECT_EQ(q("SELECT max(x) FROM v WHERE typeof(x) = 'real'"), "nan");
  EXPECT_EQ(q("SELECT min(?1, 2), min(2, ?1), max(?1, 2), max(2, ?1), max(?1, ?1) IS NULL", {real(kNaN)}),
            "nan|nan|2|2|0");
}

}  // namespace
}  // namespace quern
