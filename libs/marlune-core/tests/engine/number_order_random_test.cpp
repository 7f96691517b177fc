// Randomized checks, on fixed seeds, of integers and reals packed near 2^53
// and 2^63 (their neighbours, the reals between them, the infinities):
// every comparison, sorting, grouping, set operation, index seek and UNIQUE
// index against a model that orders by exact value; sum() against 128-bit
// integer arithmetic; and the text || writes for reals. The model below
// shares nothing with the engine's comparison: it writes each number as
// m * 2^e with m odd and compares those.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
__extension__ using Int128 = __int128;

// ---------------------------------------------------------------------------
// The model: a number as sign, odd magnitude m and binary exponent e, or an
// infinity.

struct Exact {
  int infinity = 0;  // +1 or -1 for the infinities
  int sign = 0;      // -1, 0 or +1
  std::uint64_t m = 0;
  int e = 0;
};

Exact normalized(int sign, std::uint64_t m, int e) {
  if (m == 0) return {};
  const int z = std::countr_zero(m);
  return {0, sign, m >> z, e + z};
}

Exact exact_of(const Value& v) {
  if (v.is_integer()) {
    const std::int64_t i = v.as_integer();
    const std::uint64_t mag = i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    return normalized(i < 0 ? -1 : 1, mag, 0);
  }
  const double r = v.as_float();
  if (std::isinf(r)) return {r > 0 ? 1 : -1, r > 0 ? 1 : -1, 0, 0};
  int ex = 0;
  const double f = std::frexp(std::fabs(r), &ex);  // in [0.5, 1)
  return normalized(r < 0 ? -1 : 1, static_cast<std::uint64_t>(std::ldexp(f, 64)), ex - 64);
}

int exact_compare(const Exact& a, const Exact& b) {
  if (a.infinity != 0 || b.infinity != 0) return a.infinity == b.infinity ? 0 : a.infinity < b.infinity ? -1 : 1;
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  // The place of the leading bit decides; at the same place, the magnitudes
  // shifted to one exponent (which fits: both end at that bit).
  const int top_a = std::bit_width(a.m) + a.e, top_b = std::bit_width(b.m) + b.e;
  int mag = 0;
  if (top_a != top_b) {
    mag = top_a < top_b ? -1 : 1;
  } else {
    const std::uint64_t ma = a.e > b.e ? a.m << (a.e - b.e) : a.m;
    const std::uint64_t mb = b.e > a.e ? b.m << (b.e - a.e) : b.m;
    mag = ma == mb ? 0 : ma < mb ? -1 : 1;
  }
  return a.sign * mag;
}

int exact_compare(const Value& a, const Value& b) { return exact_compare(exact_of(a), exact_of(b)); }

// ---------------------------------------------------------------------------
// Numbers packed near the places where doubles stop holding every integer.

std::int64_t near_integer(Dice& d) {
  static const std::vector<std::int64_t> anchors = {
      0,   std::int64_t{1} << 53, -(std::int64_t{1} << 53), std::int64_t{1} << 54, std::int64_t{1} << 62,
      -(std::int64_t{1} << 62), std::int64_t{1} << 60, kMax, kMin, (std::int64_t{1} << 53) * 3};
  if (d.chance(5)) return static_cast<std::int64_t>(d.bits());
  const std::int64_t spread = d.chance(50) ? 4 : 4096;
  const std::int64_t offset = static_cast<std::int64_t>(d.bits() % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
  std::int64_t out = 0;
  if (__builtin_add_overflow(d.pick(anchors), offset, &out)) return offset < 0 ? kMin : kMax;
  return out;
}

double near_real(Dice& d) {
  static const std::vector<double> anchors = {0x1p53, -0x1p53, 0x1p63, -0x1p63, 0x1p62, 0x1p64, 0x1p52, -0x1p52, 1.0};
  switch (d.below(6)) {
    case 0: return static_cast<double>(near_integer(d));  // the nearest real of an integer
    case 1:
    case 2: {
      double x = d.pick(anchors);
      for (int k = d.below(7) - 3; k != 0; k += k < 0 ? 1 : -1)
        x = std::nextafter(x, k < 0 ? -HUGE_VAL : HUGE_VAL);
      return x;
    }
    case 3: {
      // Halves where reals still have them, up to 2^52.
      const double x = static_cast<double>((std::int64_t{1} << 52) - d.below(64)) + 0.5;
      return d.chance(50) ? -x : x;
    }
    case 4: return d.chance(50) ? HUGE_VAL : -HUGE_VAL;
    default: return std::bit_cast<double>(d.bits() & 0xC3FFFFFFFFFFFFFFull);  // beyond 2^64 down to tiny
  }
}

Value random_number(Dice& d) {
  if (d.chance(50)) return Value::from_i64(near_integer(d));
  double r = near_real(d);
  while (std::isnan(r)) r = near_real(d);
  return Value::from_f64(r);
}

// A number next to v: for an integer its nearest real or the reals beside
// that, or the next integer; for a real the integers around it or the next
// real.
Value neighbour(Dice& d, const Value& v) {
  if (v.is_integer()) {
    const std::int64_t i = v.as_integer();
    switch (d.below(3)) {
      case 0: return Value::from_f64(static_cast<double>(i));
      case 1: return Value::from_f64(std::nextafter(static_cast<double>(i), d.chance(50) ? HUGE_VAL : -HUGE_VAL));
      default: return Value::from_i64(i == kMax ? i - 1 : i + 1);
    }
  }
  const double r = v.as_float();
  if (d.chance(25)) return Value::from_f64(std::nextafter(r, d.chance(50) ? HUGE_VAL : -HUGE_VAL));
  std::int64_t i = r >= 0x1p63 ? kMax : r < -0x1p63 ? kMin : static_cast<std::int64_t>(r);
  const int step = d.below(5) - 2;
  if (!__builtin_add_overflow(i, step, &i)) return Value::from_i64(i);
  return Value::from_i64(step < 0 ? kMin : kMax);
}

// A probe for seeks among `values`: one of them, one next to one, or any.
Value probe(Dice& d, const std::vector<Value>& values) {
  if (d.chance(40)) return d.pick(values);
  if (d.chance(70)) return neighbour(d, d.pick(values));
  return random_number(d);
}

// A handful of numbers that meet often: integers, their nearest reals (equal
// to them or not), and other reals.
std::vector<Value> pool(Dice& d, int n) {
  std::vector<Value> out;
  while (static_cast<int>(out.size()) < n) {
    const std::int64_t i = near_integer(d);
    out.push_back(Value::from_i64(i));
    if (d.chance(60)) out.push_back(Value::from_f64(static_cast<double>(i)));
    if (d.chance(40)) out.push_back(random_number(d));
  }
  return out;
}

std::string relation_text(int c) { return c < 0 ? "less" : c > 0 ? "greater" : "equal"; }

class NumberOrderRandom : public SqlTest {};

constexpr std::uint64_t kSeeds[] = {1, 2, 3, 4, 5, 6, 7, 8};

// Every comparing form against the model, one pair of values at a time, and
// the key comparison that indexes and sorters use.
TEST_F(NumberOrderRandom, ComparisonsFollowExactValues) {
  BoundRunner runner(conn_);
  Tally sql_tally("comparisons of two numbers in SQL");
  Tally key_tally("key comparison of two numbers");
  const std::string sql =
      "SELECT ?1 = ?2, ?1 < ?2, ?1 <= ?2, ?1 > ?2, ?1 >= ?2, ?1 <> ?2, ?1 IN (?2, 'x'), ?1 BETWEEN ?2 AND ?2, "
      "CASE ?1 WHEN ?2 THEN 1 ELSE 0 END, max(?1, ?2), min(?1, ?2), ?1 IS ?2, ?1 IS NOT ?2";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    const std::vector<Value> values = pool(d, 40);
    for (int n = 0; n < 1500; ++n) {
      const Value& a = d.pick(values);
      const Value b = d.chance(10) ? a : d.chance(40) ? neighbour(d, a) : d.pick(values);
      const int c = exact_compare(a, b);
      const auto got = runner.run(sql, {a, b});
      const std::int64_t want[] = {c == 0, c < 0, c <= 0, c > 0, c >= 0, c != 0, c == 0, c == 0, c == 0};
      bool ok = got.error.empty() && got.row.size() == 13;
      for (std::size_t k = 0; ok && k < 9; ++k) ok = same_value(got.row[k], Value::from_i64(want[k]));
      // max and min give one of the two, of the greater (lesser) value.
      ok = ok && (same_value(got.row[9], a) || same_value(got.row[9], b)) && exact_compare(got.row[9], c >= 0 ? a : b) == 0;
      ok = ok && (same_value(got.row[10], a) || same_value(got.row[10], b)) && exact_compare(got.row[10], c <= 0 ? a : b) == 0;
      ok = ok && same_value(got.row[11], Value::from_i64(c == 0)) && same_value(got.row[12], Value::from_i64(c != 0));
      std::string shown_row = got.error;
      for (const Value& v : got.row) shown_row += shown(v) + "; ";
      sql_tally.check(ok, sql_with(sql, {a, b}), shown_row, relation_text(c));

      const ImmutableRecord ra = ImmutableRecord::from_values(std::span(&a, 1));
      const ImmutableRecord rb = ImmutableRecord::from_values(std::span(&b, 1));
      const std::strong_ordering k = compare_immutable(ra.key(), rb.key(), 0, {});
      key_tally.check(k == (c <=> 0), a.debug() + " against " + b.debug(),
                      relation_text(k < 0 ? -1 : k > 0 ? 1 : 0), relation_text(c));
    }
  }
}

// The rows a query gives, or none with the failure recorded.
std::vector<std::vector<Value>> column_rows(BoundRunner& runner, Tally& tally, const std::string& sql,
                                        const std::vector<Value>& params = {}) {
  auto r = runner.all(sql, params);
  if (!r.error.empty()) tally.fail(sql_with(sql, params), r.error, "rows");
  return std::move(r.rows);
}

std::string show_column(const std::vector<std::vector<Value>>& rows) {
  std::string out;
  for (const auto& r : rows) out += (r.empty() ? "?" : shown(r[0])) + "; ";
  return out;
}

// Values in the model's order; the kinds and bits of a multiset.
void sort_exact(std::vector<Value>& v) {
  std::sort(v.begin(), v.end(), [](const Value& a, const Value& b) { return exact_compare(a, b) < 0; });
}

bool same_multiset(std::vector<Value> a, std::vector<Value> b) {
  const auto key = [](const Value& v) {
    return std::pair(v.is_integer(), v.is_integer() ? static_cast<std::uint64_t>(v.as_integer())
                                                    : std::bit_cast<std::uint64_t>(v.as_float()));
  };
  if (a.size() != b.size()) return false;
  std::vector<std::pair<bool, std::uint64_t>> ka, kb;
  for (const Value& v : a) ka.push_back(key(v));
  for (const Value& v : b) kb.push_back(key(v));
  std::sort(ka.begin(), ka.end());
  std::sort(kb.begin(), kb.end());
  return ka == kb;
}

// The distinct values of a list, one per exact value, in order.
std::vector<Value> classes(std::vector<Value> v) {
  sort_exact(v);
  std::vector<Value> out;
  for (const Value& x : v)
    if (out.empty() || exact_compare(out.back(), x) != 0) out.push_back(x);
  return out;
}

std::int64_t count_where(const std::vector<Value>& v, const std::function<bool(int)>& holds, const Value& probe) {
  std::int64_t n = 0;
  for (const Value& x : v) n += holds(exact_compare(x, probe));
  return n;
}

// ORDER BY, DISTINCT, GROUP BY, UNION, IN (SELECT ...), min and max, and
// seeks, on tables with and without an index, against the model.
TEST_F(NumberOrderRandom, SortingGroupingSetsAndSeeksFollowExactValues) {
  Tally tally("sorting, grouping, sets and seeks of numbers");
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    const std::vector<Value> values = pool(d, 14);
    std::vector<Value> t, u;
    for (int n = 0; n < 50; ++n) t.push_back(d.pick(values));
    for (int n = 0; n < 12; ++n) u.push_back(d.pick(values));
    exec("DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS u; CREATE TABLE t(x); CREATE TABLE u(x)");
    {
      BoundRunner writer(conn_);
      for (const Value& v : t) ASSERT_TRUE(writer.all("INSERT INTO t VALUES (?1)", {v}).error.empty());
      for (const Value& v : u) ASSERT_TRUE(writer.all("INSERT INTO u VALUES (?1)", {v}).error.empty());
    }

    const std::vector<Value> t_classes = classes(t);
    std::vector<Value> tu = t;
    tu.insert(tu.end(), u.begin(), u.end());
    const std::vector<Value> tu_classes = classes(tu);

    for (const bool indexed : {false, true}) {
      if (indexed) exec("CREATE INDEX t_x ON t(x); CREATE INDEX u_x ON u(x)");
      // Statements prepared before a schema change would have to be prepared again.
      BoundRunner runner(conn_);
      const std::string where = indexed ? " (indexed)" : "";
      for (const bool desc : {false, true}) {
        const std::string sql = desc ? "SELECT x FROM t ORDER BY x DESC" : "SELECT x FROM t ORDER BY x";
        const auto rows = column_rows(runner, tally, sql);
        std::vector<Value> got;
        for (const auto& r : rows) got.push_back(r[0]);
        bool ordered = true;
        for (std::size_t i = 1; i < got.size(); ++i)
          ordered = ordered && (desc ? exact_compare(got[i - 1], got[i]) >= 0 : exact_compare(got[i - 1], got[i]) <= 0);
        tally.check(ordered && same_multiset(got, t), sql + where, show_column(rows), "the rows in exact order");
      }
      // One row per exact value, whichever of its forms stands for it.
      const auto same_classes = [&](const std::string& sql, const std::vector<Value>& want) {
        const auto rows = column_rows(runner, tally, sql);
        std::vector<Value> got;
        for (const auto& r : rows) got.push_back(r[0]);
        bool ok = got.size() == want.size();
        for (std::size_t i = 0; ok && i < got.size(); ++i) ok = exact_compare(got[i], want[i]) == 0;
        std::string want_text;
        for (const Value& v : want) want_text += shown(v) + "; ";
        tally.check(ok, sql + where, show_column(rows), want_text);
      };
      same_classes("SELECT DISTINCT x FROM t ORDER BY x", t_classes);
      same_classes("SELECT x FROM t GROUP BY x ORDER BY x", t_classes);
      same_classes("SELECT x FROM t UNION SELECT x FROM u ORDER BY 1", tu_classes);
      same_classes("SELECT min(x) FROM t", {t_classes.front()});
      same_classes("SELECT max(x) FROM t", {t_classes.back()});

      const auto rows = column_rows(runner, tally, "SELECT x, count(*) FROM t GROUP BY x ORDER BY x");
      bool counts_ok = rows.size() == t_classes.size();
      for (std::size_t i = 0; counts_ok && i < rows.size(); ++i)
        counts_ok = exact_compare(rows[i][0], t_classes[i]) == 0 &&
                    same_value(rows[i][1], Value::from_i64(count_where(t, [](int c) { return c == 0; }, t_classes[i])));
      tally.check(counts_ok, "SELECT x, count(*) FROM t GROUP BY x" + where, show_column(rows), "a count per exact value");

      std::int64_t in_u = 0, distinct_count = static_cast<std::int64_t>(t_classes.size());
      for (const Value& x : t) in_u += count_where(u, [](int c) { return c == 0; }, x) > 0;
      const auto check_count = [&](const std::string& sql, const std::vector<Value>& params, std::int64_t want) {
        const auto got = runner.run(sql, params);
        tally.check(got.error.empty() && same_value(got.row[0], Value::from_i64(want)), sql_with(sql, params) + where,
                    got.error.empty() ? shown(got.row[0]) : got.error, std::to_string(want));
      };
      check_count("SELECT count(*) FROM t WHERE x IN (SELECT x FROM u)", {}, in_u);
      check_count("SELECT count(DISTINCT x) FROM t", {}, distinct_count);

      for (int n = 0; n < 40; ++n) {
        const Value p = probe(d, values);
        const Value q = probe(d, values);
        check_count("SELECT count(*) FROM t WHERE x = ?1", {p}, count_where(t, [](int c) { return c == 0; }, p));
        check_count("SELECT count(*) FROM t WHERE x < ?1", {p}, count_where(t, [](int c) { return c < 0; }, p));
        check_count("SELECT count(*) FROM t WHERE x >= ?1", {p}, count_where(t, [](int c) { return c >= 0; }, p));
        std::int64_t between = 0;
        for (const Value& x : t) between += exact_compare(x, p) > 0 && exact_compare(x, q) <= 0;
        check_count("SELECT count(*) FROM t WHERE x > ?1 AND x <= ?2", {p, q}, between);
      }
    }
  }
}

// Rowid seeks with numbers of either kind, and a UNIQUE index that holds one
// row per exact value.
TEST_F(NumberOrderRandom, RowidSeeksAndUniqueIndexesFollowExactValues) {
  Tally tally("rowid seeks and UNIQUE indexes of numbers");
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    const std::vector<Value> values = pool(d, 24);
    exec("DROP TABLE IF EXISTS r; DROP TABLE IF EXISTS q; CREATE TABLE r(a INTEGER PRIMARY KEY); "
         "CREATE TABLE q(x UNIQUE)");
    BoundRunner runner(conn_);
    std::vector<Value> r_rows, q_rows;
    for (const Value& v : values) {
      if (v.is_integer() && runner.all("INSERT OR IGNORE INTO r VALUES (?1)", {v}).error.empty()) {
        bool present = false;
        for (const Value& x : r_rows) present = present || exact_compare(x, v) == 0;
        if (!present) r_rows.push_back(v);
      }
      bool present = false;
      for (const Value& x : q_rows) present = present || exact_compare(x, v) == 0;
      const auto got = runner.all("INSERT INTO q VALUES (?1)", {v});
      tally.check(got.error.empty() != present, sql_with("INSERT INTO q VALUES (?1)", {v}),
                  got.error.empty() ? "inserted" : got.error, present ? "refused" : "inserted");
      if (!present) q_rows.push_back(v);
    }
    for (int n = 0; n < 200; ++n) {
      const Value p = probe(d, values);
      const struct {
        const char* sql;
        bool (*holds)(int);
      } forms[] = {
          {"SELECT count(*) FROM r WHERE a = ?1", [](int c) { return c == 0; }},
          {"SELECT count(*) FROM r WHERE a > ?1", [](int c) { return c > 0; }},
          {"SELECT count(*) FROM r WHERE a >= ?1", [](int c) { return c >= 0; }},
          {"SELECT count(*) FROM r WHERE a < ?1", [](int c) { return c < 0; }},
          {"SELECT count(*) FROM r WHERE a <= ?1", [](int c) { return c <= 0; }},
          {"SELECT count(*) FROM q WHERE x = ?1", [](int c) { return c == 0; }},
      };
      for (const auto& f : forms) {
        const std::vector<Value>& rows = std::string(f.sql).find(" q ") != std::string::npos ? q_rows : r_rows;
        const std::int64_t want = count_where(rows, f.holds, p);
        const auto got = runner.run(f.sql, {p});
        tally.check(got.error.empty() && same_value(got.row[0], Value::from_i64(want)), sql_with(f.sql, {p}),
                    got.error.empty() ? shown(got.row[0]) : got.error, std::to_string(want));
      }
    }
  }
}

// sum() of integers whose running total leaves 64 bits and may come back:
// the exact total when it fits, an overflow error when it does not, in any
// order of the rows and per group.
TEST_F(NumberOrderRandom, SumsOfIntegersAreExact) {
  BoundRunner runner(conn_);
  Tally tally("sum() of integers against 128-bit arithmetic");
  exec("CREATE TABLE s(g, k, x)");
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int list = 0; list < 60; ++list) {
      exec("DELETE FROM s");
      std::map<std::int64_t, Int128> totals;
      const int n = 1 + d.below(9);
      for (int i = 0; i < n; ++i) {
        const std::int64_t g = d.below(3);
        std::int64_t x = 0;
        switch (d.below(4)) {
          case 0: x = static_cast<std::int64_t>(d.bits()); break;
          case 1: x = d.chance(50) ? kMax - d.below(3) : kMin + d.below(3); break;
          case 2: x = d.below(201) - 100; break;
          default: x = (d.chance(50) ? 1 : -1) * ((std::int64_t{1} << 62) + d.below(1000)); break;
        }
        totals[g] += x;
        ASSERT_TRUE(runner
                        .all("INSERT INTO s VALUES (?1, ?2, ?3)",
                             {Value::from_i64(g), Value::from_i64(static_cast<std::int64_t>(d.bits() % 1000)),
                              Value::from_i64(x)})
                        .error.empty());
      }
      const auto fits = [](Int128 v) { return v >= kMin && v <= kMax; };
      Int128 all = 0;
      bool every_group_fits = true;
      for (const auto& [g, v] : totals) {
        all += v;
        every_group_fits = every_group_fits && fits(v);
      }
      const auto want_of = [&](Int128 v) {
        return fits(v) ? shown(Value::from_i64(static_cast<std::int64_t>(v))) : std::string("Runtime error: integer overflow");
      };
      for (const char* sql : {"SELECT sum(x) FROM s", "SELECT sum(x) FROM (SELECT x FROM s ORDER BY k)",
                              "SELECT sum(x) FROM (SELECT x FROM s ORDER BY k DESC)"}) {
        const auto got = runner.run(sql, {});
        const std::string got_text = got.error.empty() ? shown(got.row[0]) : got.error;
        tally.check(got_text == want_of(all), sql, got_text, want_of(all));
      }
      const std::string sql = "SELECT g, sum(x) FROM s GROUP BY g ORDER BY g";
      const auto got = runner.all(sql, {});
      std::string want_text = every_group_fits ? "" : "Runtime error: integer overflow";
      if (every_group_fits)
        for (const auto& [g, v] : totals) want_text += std::to_string(g) + ": " + want_of(v) + "; ";
      std::string got_text = got.error;
      for (const auto& r : got.rows) got_text += r[0].to_string() + ": " + shown(r[1]) + "; ";
      tally.check(got_text == want_text, sql, got_text, want_text);
    }
  }
}

// || writes a real with the fewest digits that read back as it, without an
// exponent.
TEST_F(NumberOrderRandom, ConcatenatedRealsTakeTheirShortestDigits) {
  BoundRunner runner(conn_);
  Tally tally("'' || r against the shortest digits of r");
  const std::string sql = "SELECT '' || ?1, CAST('' || ?1 AS REAL)";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int n = 0; n < 600; ++n) {
      double r = 0;
      switch (d.below(3)) {
        case 0: r = near_real(d); break;
        case 1: {
          // Few digits at any scale, as 6.02214076e23 or 1e100 are written.
          char buf[48];
          std::snprintf(buf, sizeof buf, "%de%d", d.below(100000000) - 50000000, d.below(600) - 300);
          r = std::strtod(buf, nullptr);
          break;
        }
        default: r = std::bit_cast<double>(d.bits()); break;
      }
      if (!std::isfinite(r)) continue;
      const std::vector<Value> params = {Value::from_f64(r)};
      const auto got = runner.run(sql, params);
      const std::string want = shortest_positional_text(r);
      tally.check(got.error.empty() && same_value(got.row[0], Value::build_text(want)) &&
                      got.row[1].is_float() && got.row[1].as_float() == r,
                  sql_with(sql, params), got.error.empty() ? shown(got.row[0]) + ", " + shown(got.row[1]) : got.error,
                  "text '" + want + "' reading back as " + sql_literal(params[0]));
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
