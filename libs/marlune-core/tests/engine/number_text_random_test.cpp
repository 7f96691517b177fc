// Randomized checks, on fixed seeds, of numbers near 2^53 and 2^63 where they
// meet text, arithmetic and printf: texts read by CAST, by arithmetic and by
// column affinity; + - * / % and unary minus at the 64-bit limits; printf's
// conversions of large integers and reals; round() where a real has no
// fractional digits left. The model reads each text by its own scanner into
// exact digits, takes exact values from 128-bit integers, and leaves the
// rounding of a decimal to a real to the C library.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

bool fits64(Int128 v) { return v >= kMin && v <= kMax; }

std::int64_t saturated(double r) {
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return kMax;
  if (r <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

std::string int128_text(Int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  UInt128 m = negative ? UInt128{0} - static_cast<UInt128>(v) : static_cast<UInt128>(v);
  std::string s;
  for (; m != 0; m /= 10) s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
  return negative ? "-" + s : s;
}

// ---------------------------------------------------------------------------
// The model's reading of a text.

bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A number as written: sign, integer digits, fraction digits, exponent.
struct Written {
  bool negative = false;
  std::string whole, fraction;
  bool point = false;       // a point next to a digit
  bool exponent = false;    // an exponent with digits
  long exp10 = 0;
  std::size_t end = 0;      // where the number stops
};

// The longest number at `i`: [sign] digits [. digits] [e [sign] digits]. A
// point or an exponent without a digit next to it is not taken.
Written scan(const std::string& s, std::size_t i, bool plus_allowed) {
  Written w;
  if (i < s.size() && (s[i] == '-' || (plus_allowed && s[i] == '+'))) w.negative = s[i++] == '-';
  while (i < s.size() && digit(s[i])) w.whole += s[i++];
  if (i < s.size() && s[i] == '.' && (!w.whole.empty() || (i + 1 < s.size() && digit(s[i + 1])))) {
    w.point = true;
    for (++i; i < s.size() && digit(s[i]);) w.fraction += s[i++];
  }
  if ((!w.whole.empty() || !w.fraction.empty()) && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool neg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
    if (j < s.size() && digit(s[j])) {
      long e = 0;
      for (; j < s.size() && digit(s[j]); ++j) e = std::min(e * 10 + (s[j] - '0'), 100000L);
      w.exponent = true;
      w.exp10 = neg ? -e : e;
      i = j;
    }
  }
  w.end = i;
  return w;
}

bool has_digits(const Written& w) { return !w.whole.empty() || !w.fraction.empty(); }

// The nearest real, by the C library.
double nearest(const Written& w) {
  const std::string text = (w.negative ? "-" : "") + (w.whole.empty() ? "0" : w.whole) + "." + w.fraction + "0e" +
                           std::to_string(w.exp10);
  return std::strtod(text.c_str(), nullptr);
}

// The integer digits as an exact integer, or nothing beyond 128 bits' reach.
std::optional<Int128> whole_value(const Written& w) {
  Int128 v = 0;
  for (const char c : w.whole) {
    v = v * 10 + (c - '0');
    if (v > (Int128{1} << 100)) return std::nullopt;
  }
  return w.negative ? -v : v;
}

std::size_t skip_blanks(const std::string& s, std::size_t i) {
  while (i < s.size() && blank(s[i])) ++i;
  return i;
}

// The whole text, blanks aside, is one number.
bool whole_text(const std::string& s, const Written& w) { return has_digits(w) && skip_blanks(s, w.end) == s.size(); }

// CAST(t AS INTEGER): a sign and the digits after it; beyond the range, the
// nearer end of it.
Value cast_integer(const std::string& t) {
  const Written w = scan(t, skip_blanks(t, 0), true);
  const auto v = whole_value(w);
  if (!v) return Value::from_i64(w.negative ? kMin : kMax);
  return Value::from_i64(*v > kMax ? kMax : *v < kMin ? kMin : static_cast<std::int64_t>(*v));
}

// CAST(t AS REAL): the nearest real of the number the text begins with.
Value cast_real(const std::string& t) {
  const Written w = scan(t, skip_blanks(t, 0), true);
  return Value::from_f64(has_digits(w) ? nearest(w) : 0.0);
}

// The number a scan names: an integer when written as one that fits, else
// the nearest real, a whole one below 2^51 as an integer when narrowed.
Value number_of(const Written& w, bool narrow) {
  if (!w.point && !w.exponent) {
    const auto v = whole_value(w);
    if (v && fits64(*v)) return Value::from_i64(static_cast<std::int64_t>(*v));
  }
  const double d = nearest(w);
  if (narrow && (w.point || w.exponent) && d == std::trunc(d) && std::fabs(d) < 2251799813685248.0)
    return Value::from_i64(static_cast<std::int64_t>(d));
  return Value::from_f64(d);
}

// CAST(t AS NUMERIC): the number the text begins with, narrowed.
Value cast_numeric(const std::string& t) {
  const Written w = scan(t, skip_blanks(t, 0), true);
  return has_digits(w) ? number_of(w, true) : Value::from_i64(0);
}

// t + 0: the number the text begins with.
Value numeric_view(const std::string& t) {
  const Written w = scan(t, skip_blanks(t, 0), true);
  return has_digits(w) ? number_of(w, false) : Value::from_i64(0);
}

// A text under column affinity: one that is wholly a number becomes it,
// narrowed or not; any other text, an integer past the range included,
// stays.
Value under_affinity(const std::string& t, bool narrow) {
  const Written w = scan(t, skip_blanks(t, 0), true);
  if (!whole_text(t, w)) return Value::build_text(t);
  const Value v = number_of(w, narrow);
  if (!w.point && !w.exponent && v.is_float()) return Value::build_text(t);
  return v;
}

// What an INTEGER or NUMERIC column keeps.
Value numeric_column(const std::string& t) { return under_affinity(t, true); }

// A REAL column: the same texts become numbers, all of them reals.
Value real_column(const std::string& t) {
  const Value v = under_affinity(t, false);
  return v.is_integer() ? Value::from_f64(static_cast<double>(v.as_integer())) : v;
}

// A text compared with an INTEGER or NUMERIC column, never narrowed.
Value compared_text(const std::string& t) { return under_affinity(t, false); }

int sign_of(Int128 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Numbers by exact value, below every text; texts by their bytes.
int exact_order(const Value& a, const Value& b) {
  const bool ta = a.is_text(), tb = b.is_text();
  if (ta || tb) {
    if (!ta) return -1;
    if (!tb) return 1;
    const int c = a.text_view().compare(b.text_view());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_integer() && b.is_integer()) return sign_of(Int128(a.as_integer()) - b.as_integer());
  if (a.is_float() && b.is_float()) return a.as_float() < b.as_float() ? -1 : a.as_float() > b.as_float() ? 1 : 0;
  if (a.is_float()) return -exact_order(b, a);
  return exact_integer_real_order(a.as_integer(), b.as_float());
}

// ---------------------------------------------------------------------------
// Generated texts and integers.

// An integer near one of the places where 64-bit integers and reals part.
Int128 near_place(Dice& d) {
  static const std::vector<Int128> places = {0,
                                             Int128{1} << 51,
                                             Int128{1} << 53,
                                             Int128{1} << 62,
                                             Int128{1} << 63,
                                             Int128{1} << 64,
                                             Int128{1000000000000000000},
                                             Int128{1000000000000000000} * 10,
                                             Int128{999999999999999}};
  Int128 v = d.pick(places) + d.below(9) - 4;
  if (d.chance(10)) v += Int128(d.below(5)) << 11;  // a neighbour among the reals
  return d.chance(50) ? -v : v;
}

std::string number_text(Dice& d) {
  static const std::vector<std::string> fixed = {
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "9007199254740993", "9.2233720368547758e18", "1e19", " 12 ", "0x10", "1.0", "12abc", "-0", "-0.0",
      "+5", " +9223372036854775807", "9223372036854775807.0", "18446744073709551616", "1e300", "-1e400",
      "9007199254740993.00000000001", "4.9e-324", ".5", "5.", "1e", "1e+", "e5", ".", "-", "", "abc"};
  if (d.chance(15)) return d.pick(fixed);
  if (d.chance(10)) {
    // Up to 20 digits at any scale, where the reading must still round once.
    std::string digits = std::to_string(d.bits() >> d.below(64));
    const std::size_t point = static_cast<std::size_t>(d.below(static_cast<int>(digits.size()) + 1));
    return (d.chance(50) ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point) + "e" +
           std::to_string(d.below(640) - 330);
  }
  const Int128 v = near_place(d);
  std::string digits = int128_text(v < 0 ? -v : v);
  std::string sign = v < 0 ? "-" : d.chance(15) ? "+" : "";
  std::string body = digits;
  switch (d.below(6)) {
    case 0: body += ".0"; break;
    case 1: body += "." + std::to_string(d.below(10)) + (d.chance(50) ? "00000000001" : ""); break;
    case 2: {
      // The same digits with the point moved and an exponent to make up.
      const int shift = 1 + d.below(static_cast<int>(digits.size()));
      body = digits.substr(0, digits.size() - static_cast<std::size_t>(shift)) + "." +
             digits.substr(digits.size() - static_cast<std::size_t>(shift)) + (d.chance(50) ? "e" : "E") +
             std::to_string(shift);
      if (body.front() == '.') body.insert(body.begin(), '0');
      break;
    }
    case 3: body += std::string(static_cast<std::size_t>(d.below(4)), '0') + "e-" + std::to_string(d.below(4)); break;
    default: break;
  }
  std::string out = sign + body;
  if (d.chance(15)) out += d.chance(50) ? "abc" : ".5x";
  if (d.chance(15)) out = (d.chance(50) ? " " : "\t") + out + (d.chance(50) ? " " : "");
  return out;
}

std::int64_t near_limit(Dice& d) {
  switch (d.below(6)) {
    case 0: return kMax - d.below(4);
    case 1: return kMin + d.below(4);
    case 2: return d.below(7) - 3;
    case 3: return (d.chance(50) ? 1 : -1) * ((std::int64_t{1} << (31 + d.below(3))) + d.below(5) - 2);
    case 4: return (d.chance(50) ? 1 : -1) * ((std::int64_t{1} << 53) + d.below(5) - 2);
    default: return static_cast<std::int64_t>(d.bits()) >> d.below(63);
  }
}

class NumberTextRandom : public SqlTest {};

constexpr std::uint64_t kSeeds[] = {11, 12, 13, 14, 15, 16};

bool same_number(const Value& a, const Value& b) {
  // -0.0 and 0.0 are one number to SQL.
  if (a.is_float() && b.is_float() && a.as_float() == 0.0 && b.as_float() == 0.0) return true;
  return same_value(a, b);
}

std::string shown_row(const BoundRunner::Outcome& got) {
  std::string out = got.error;
  for (const Value& v : got.row) out += shown(v) + "; ";
  return out;
}

// One row against the model's, value by value.
void check_row(Tally& tally, const std::string& sql, const BoundRunner::Outcome& got, std::span<const Value> want) {
  bool ok = got.error.empty() && got.row.size() == want.size();
  std::string want_text;
  for (std::size_t k = 0; k < want.size(); ++k) {
    ok = ok && same_number(got.row[k], want[k]);
    want_text += shown(want[k]) + "; ";
  }
  tally.check(ok, sql, shown_row(got), want_text);
}

// ---------------------------------------------------------------------------

TEST_F(NumberTextRandom, TextsReadAsTheNumbersTheyName) {
  BoundRunner runner(conn_);
  Tally casts("CAST of a text to INTEGER, REAL and NUMERIC, and the text in arithmetic");
  Tally columns("a text stored in INTEGER, NUMERIC, REAL and TEXT columns");
  Tally comparisons("INTEGER and NUMERIC columns compared with a text");
  exec("CREATE TABLE t(i INTEGER, n NUMERIC, r REAL, x TEXT)");
  const std::string cast_sql = "SELECT CAST(?1 AS INTEGER), CAST(?1 AS REAL), CAST(?1 AS NUMERIC), ?1 + 0";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int n = 0; n < 800; ++n) {
      const std::string t = number_text(d);
      const std::vector<Value> params = {Value::build_text(t)};
      const auto got = runner.run(cast_sql, params);
      const Value want[] = {cast_integer(t), cast_real(t), cast_numeric(t), numeric_view(t)};
      check_row(casts, sql_with(cast_sql, params), got, want);

      (void)runner.all("DELETE FROM t", {});
      const auto ins = runner.all("INSERT INTO t VALUES (?1, ?1, ?1, ?1)", params);
      auto row = runner.run("SELECT i, n, r, x FROM t", {});
      if (!ins.error.empty()) row.error = "insert: " + ins.error;
      const Value want_row[] = {numeric_column(t), numeric_column(t), real_column(t), Value::build_text(t)};
      check_row(columns, "INSERT INTO t VALUES (" + sql_literal(params[0]) + " x4); SELECT i, n, r, x FROM t", row,
                want_row);

      // The stored value against another text, under the column's affinity.
      const std::string other = number_text(d);
      const std::string cmp_sql = "SELECT i = ?1, i < ?1, i > ?1, n = ?1, n < ?1, n > ?1 FROM t";
      const std::vector<Value> cmp_params = {Value::build_text(other)};
      const Value stored = numeric_column(t);
      const int c = exact_order(stored, compared_text(other));
      std::vector<Value> want_cmp;
      for (const bool b : {c == 0, c < 0, c > 0, c == 0, c < 0, c > 0}) want_cmp.push_back(Value::from_i64(b));
      check_row(comparisons, "stored " + shown(stored) + "; " + sql_with(cmp_sql, cmp_params),
                runner.run(cmp_sql, cmp_params), want_cmp);
    }
  }
}

// + - * and / of two integers are exact when the result fits; past the
// range they are done on the two reals. % and unary minus likewise; % of a
// real is that of its whole part, also past the integers; abs() of the
// least integer is an error.
TEST_F(NumberTextRandom, IntegerArithmeticAtTheLimits) {
  BoundRunner runner(conn_);
  Tally tally("integer arithmetic against 128-bit arithmetic");
  const std::string sql =
      "SELECT ?1 + ?2, ?1 - ?2, ?1 * ?2, ?1 / ?2, ?1 % ?2, -?1, ?1 % (?2 + 0.0), (?1 * 4.0) % ?2";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int n = 0; n < 1500; ++n) {
      const std::int64_t a = near_limit(d), b = d.chance(10) ? -1 : near_limit(d);
      const Int128 x = a, y = b;
      const auto real_of = [](Int128 exact, double fallback) {
        return fits64(exact) ? Value::from_i64(static_cast<std::int64_t>(exact)) : Value::from_f64(fallback);
      };
      const double fa = static_cast<double>(a), fb = static_cast<double>(b);
      Value want[8];
      want[0] = real_of(x + y, fa + fb);
      want[1] = real_of(x - y, fa - fb);
      want[2] = real_of(x * y, fa * fb);
      want[3] = b == 0 ? Value::null() : real_of(x / y, fa / fb);
      want[4] = b == 0 ? Value::null() : Value::from_i64(static_cast<std::int64_t>(x % y));
      want[5] = real_of(-x, -fa);
      // A real operand, within the integers or past them, by its whole part.
      const auto real_b = static_cast<Int128>(fb);
      want[6] = real_b == 0 ? Value::null() : Value::from_f64(static_cast<double>(x % real_b));
      const auto four_a = static_cast<Int128>(fa * 4.0);
      want[7] = b == 0 ? Value::null() : Value::from_f64(static_cast<double>(four_a % y));
      const std::vector<Value> params = {Value::from_i64(a), Value::from_i64(b)};
      const auto got = runner.run(sql, params);
      check_row(tally, sql_with(sql, params), got, want);

      const std::string abs_sql = "SELECT abs(?1)";
      const auto got_abs = runner.run(abs_sql, {params[0]});
      const std::string want_abs =
          a == kMin ? "Runtime error: integer overflow" : shown(Value::from_i64(a < 0 ? -a : a));
      const std::string got_abs_text = got_abs.error.empty() ? shown(got_abs.row[0]) : got_abs.error;
      tally.check(got_abs_text == want_abs, sql_with(abs_sql, {params[0]}), got_abs_text, want_abs);
    }
  }
}

// ---------------------------------------------------------------------------
// printf

// Decimal digits of an integer rounded to `keep` significant digits, halves
// to even (as the C library rounds an exact binary tie): the digits and the
// decimal exponent of the first.
std::string scientific_of(Int128 v, int keep, bool upper) {
  const bool negative = v < 0;
  std::string digits = int128_text(negative ? -v : v);
  int exp10 = static_cast<int>(digits.size()) - 1;
  if (static_cast<int>(digits.size()) > keep) {
    const std::string rest = digits.substr(static_cast<std::size_t>(keep));
    digits.resize(static_cast<std::size_t>(keep));
    const bool above = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
    const bool tie = rest[0] == '5' && !above;
    if (above || (tie && (digits.back() - '0') % 2 == 1)) {
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exp10;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
  }
  digits.append(static_cast<std::size_t>(std::max(0, keep - static_cast<int>(digits.size()))), '0');
  std::string out = negative ? "-" : "";
  out += digits.substr(0, 1) + "." + digits.substr(1) + (upper ? "E" : "e") + (exp10 < 0 ? "-" : "+");
  const std::string e = std::to_string(std::abs(exp10));
  return out + (e.size() < 2 ? "0" : "") + e;
}

std::string c_scientific(double x, bool upper) {
  if (x == 0) x = 0.0;
  char buf[64];
  std::snprintf(buf, sizeof buf, upper ? "%.6E" : "%.6e", x);
  return buf;
}

TEST_F(NumberTextRandom, PrintfWritesLargeNumbersExactly) {
  BoundRunner runner(conn_);
  Tally tally("printf of integers and reals near the limits");
  const std::string sql = "SELECT printf('%d|%i|%x|%X|%o|%f|%e|%E|%s', ?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1, ?1)";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int n = 0; n < 600; ++n) {
      Value v;
      std::string want;
      char buf[512];
      if (d.chance(60)) {
        const std::int64_t i = d.chance(50) ? near_limit(d) : static_cast<std::int64_t>(near_place(d) / 2);
        const auto u = static_cast<unsigned long long>(i);
        std::snprintf(buf, sizeof buf, "%llx|%llX|%llo|", u, u, u);
        const std::string dec = std::to_string(i);
        want = dec + "|" + dec + "|" + buf + dec + ".000000|" + scientific_of(i, 7, false) + "|" +
               scientific_of(i, 7, true) + "|" + dec;
        v = Value::from_i64(i);
      } else {
        const double r = d.chance(70) ? static_cast<double>(near_place(d)) + (d.chance(30) ? 0.5 : 0.0)
                                      : std::ldexp(static_cast<double>(d.below(1 << 20)), d.below(1000) - 500);
        const std::int64_t t = saturated(r);
        const auto u = static_cast<unsigned long long>(t);
        std::snprintf(buf, sizeof buf, "%llx|%llX|%llo|%.6f|", u, u, u, r);
        std::string text;
        append_float_text(text, r);
        want = text + "|" + text + "|" + buf + c_scientific(r, false) + "|" + c_scientific(r, true) + "|" + text;
        v = Value::from_f64(r);
      }
      const auto got = runner.run(sql, {v});
      const std::string got_text = got.error.empty() ? std::string(got.row[0].text_view()) : got.error;
      tally.check(got_text == want, sql_with(sql, {v}), got_text, want);
    }
  }
}

// round(x, n) is the real nearest to x rounded to n decimals, halves away
// from zero; one that has no more than n decimals left gives x back. The
// model rounds the exact decimal expansion of x, and reads the result back
// by the C library. One rule is kept from the plain formula: where the
// product x * 10^n, as a real, is a half (0.15 * 10 is 1.5), that half
// rounds away from zero, though x is a little below it: 0.15 gives 0.2.
double rounded(double x, int places) {
  const double product = x * std::pow(10.0, places);
  if (std::fabs(product) < 4503599627370496.0 && std::fabs(product - std::trunc(product)) == 0.5)
    return std::round(product) / std::pow(10.0, places);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.60f", x);
  std::string s = buf;
  const std::size_t point = s.find('.');
  std::string kept = s.substr(0, point + 1 + static_cast<std::size_t>(places));
  const char next = s[point + 1 + static_cast<std::size_t>(places)];
  if (next >= '5') {
    // Away from zero: add one unit of the last kept place to the magnitude.
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      char& c = kept[static_cast<std::size_t>(i)];
      if (c == '.' || c == '-') continue;
      if (c == '9') {
        c = '0';
        continue;
      }
      ++c;
      break;
    }
    if (i < 0) kept.insert(kept[0] == '-' ? 1 : 0, "1");
  }
  return std::strtod(kept.c_str(), nullptr);
}

TEST_F(NumberTextRandom, RoundKeepsWhatARealHolds) {
  BoundRunner runner(conn_);
  Tally tally("round(x, n) against exact decimal rounding");
  const std::string sql = "SELECT round(?1, ?2)";
  for (const std::uint64_t seed : kSeeds) {
    Dice d(seed);
    for (int n = 0; n < 1000; ++n) {
      // Mostly reals from 2^40 up, where a few bits are left for the
      // fraction; some of any size, and some written with a final 5.
      double x = 0;
      switch (d.below(4)) {
        case 0: x = std::ldexp(static_cast<double>(d.bits() >> 11), -d.below(70)); break;
        case 1: {
          char buf[48];
          std::snprintf(buf, sizeof buf, "%d.%05d5", d.below(100000), d.below(100000));
          x = std::strtod(buf, nullptr);
          break;
        }
        default: x = std::ldexp(static_cast<double>(d.bits() >> 11), d.below(20) - 10); break;
      }
      if (d.chance(50)) x = -x;
      const int places = d.below(9);
      const std::vector<Value> params = {Value::from_f64(x), Value::from_i64(places)};
      const Value want[] = {Value::from_f64(rounded(x, places))};
      check_row(tally, sql_with(sql, params), runner.run(sql, params), want);
    }
  }
}

// Numbers written in SQL text at the limits of the integers.
TEST_F(NumberTextRandom, LiteralsAtTheIntegerLimits) {
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      {"SELECT 9223372036854775807, typeof(9223372036854775807)", "9223372036854775807|'integer'"},
      {"SELECT -9223372036854775808, typeof(-9223372036854775808)", "-9223372036854775808|'integer'"},
      {"SELECT 9223372036854775808 = 9223372036854775808.0, typeof(9223372036854775808)", "1|'real'"},
      {"SELECT -9223372036854775809 = -9223372036854775808.0, typeof(-9223372036854775809)", "1|'real'"},
      {"SELECT 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF",
       "9223372036854775807|-9223372036854775808|-1"},
      {"SELECT -(-9223372036854775808) = 9223372036854775808.0", "1"},
      {"SELECT typeof(-(-9223372036854775808)), typeof(-9223372036854775808 / -1)", "'real'|'real'"},
      {"SELECT -9223372036854775808 % -1, typeof(-9223372036854775808 % -1)", "0|'integer'"},
      {"SELECT 9007199254740993 + 0, 9007199254740993 = 9007199254740992.0", "9007199254740993|0"},
      {"SELECT CAST(9223372036854775807 AS REAL) = 9223372036854775808.0", "1"},
      {"SELECT CAST(9.3e18 AS INTEGER), CAST(-9.3e18 AS INTEGER), CAST(1e300 AS INTEGER)",
       "9223372036854775807|-9223372036854775808|9223372036854775807"},
      {"SELECT CAST(-0.0 AS INTEGER), CAST(-0.0 AS TEXT), CAST('-0' AS NUMERIC)", "0|'0.0'|0"},
  };
  for (const auto& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

// Cases the checks above found, each compared with its exact answer.
TEST_F(NumberTextRandom, FoundCases) {
  exec("CREATE TABLE f(i INTEGER, n NUMERIC, r REAL)");
  exec("INSERT INTO f VALUES ('9007199254740993.00000000001', '1.00000000000000000000000000001e0', "
       "' +4503599627370497.000000000000000001 ')");
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {
      // A leading plus read as no number at all.
      {"SELECT CAST('+5' AS REAL), CAST(' +2.5e1x' AS NUMERIC), CAST('+9223372036854775807' AS NUMERIC)",
       "5.0|25|9223372036854775807"},
      // Twenty digits wrapped 64 bits, past the range.
      {"SELECT CAST('-18446744073709551619' AS INTEGER), CAST('18446744073709551621' AS INTEGER)",
       "-9223372036854775808|9223372036854775807"},
      // Past the integers: rounded to 15 digits, or read as the largest.
      {"SELECT CAST('9223372036854775808' AS NUMERIC) = 9223372036854775808.0, "
       "CAST('10000000000000006145' AS NUMERIC) = 10000000000000006144.0",
       "1|1"},
      {"SELECT '9223372036854775808' + 0 = 9223372036854775808.0, typeof('9223372036854775808' + 0), "
       "'-9223372036854775809' * 1 = -9223372036854775808.0, typeof('-9223372036854775809' * 1)",
       "1|'real'|1|'real'"},
      // Digits beyond the significand were dropped, not rounded.
      {"SELECT '9007199254740993.00000000001' + 0 = 9007199254740994, i = 9007199254740994, "
       "n = 1.0000000000000002 OR n = 1, r = 4503599627370497 FROM f",
       "1|1|1|1"},
      // Scaling by powers of ten rounded some reals the other way.
      {"SELECT '-85499.08739e208' + 0 = -85499.08739e208, '55938.5344317191483e-168' * 1 = 55938.5344317191483e-168",
       "1|1"},
      // A real past the integers took the remainder of the largest integer.
      {"SELECT 1e19 % 7, 1e300 % 7, -1e19 % 3, '9223372036854775808' % 10, 1e300 % 1000000007, "
       "1.7e308 % 9223372036854775807 = 4954483979173556758.0, 1e300 % 3e299, 1e999 % 7, 5 % 1e999, "
       "(-9223372036854775807 - 1) % 9223372036854775808.0",
       "3.0|1.0|-1.0|8.0|673966564.0|1|1e+299|NULL|5.0|0.0"},
      // printf wrote the nearest real of an integer.
      {"SELECT printf('%f', 9223372036854775807), printf('%f', -5000000000000000001)",
       "'9223372036854775807.000000'|'-5000000000000000001.000000'"},
      {"SELECT printf('%e|%E', 1000000500000000001, -1000000500000000000)", "'1.000001e+18|-1.000000E+18'"},
      // round() rounded the product to the nearest real first.
      {"SELECT round(-57541557320431.625, 2) = -57541557320431.6328125, round(7077905295586.494, 5) = "
       "7077905295586.494, round(284512640105954944.0, 1) = 284512640105954944.0, round(2.5, 0), round(0.15, 1)",
       "1|1|1|3.0|0.2"},
  };
  for (const auto& c : cases) EXPECT_EQ(q(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace quern_core::engine_test
