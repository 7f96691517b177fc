// Generated checks, on fixed seeds, that a value compares, sorts and stays
// unique the same way on every path, through the client interface.
//
// Each round makes a handful of tables over one declared type and collation
// (no index; an index on the column alone, first or second of two, or
// descending; UNIQUE; a WITHOUT ROWID key, plain or unique), an INTEGER
// PRIMARY KEY table and two tables of another type, and fills them with
// values at the edges: integers and reals near 2^51, 2^53, 10^18 and
// +-2^63, +-0.0, the infinities, texts of numbers with blanks, signs,
// leading zeros, exponents and 20 digits or more, other texts in both
// letter cases and with trailing blanks, blobs and NULL, written as
// literals or bound. Then every relation is checked against a model of our
// own: what a column holds after an insert, what an INTEGER PRIMARY KEY or a
// UNIQUE column takes, the value of a condition in the select list against
// WHERE, WHERE NOT and IS NULL, =, <, IS, BETWEEN, IN, CASE, IN (SELECT ...),
// EXISTS, counts, ORDER BY with LIMIT, min and max, DISTINCT, GROUP BY,
// compounds, joins in both orders (the inner table with and without an
// index, so through an automatic index) and DELETE and UPDATE.
//
// The model: a comparison takes its affinity from its operands' (a column's
// declared type, a CAST's type; none for any other expression, nor for the
// items of an IN list) and converts by it: REAL makes a real of an integer,
// TEXT writes a number as a TEXT column stores it, NUMERIC and INTEGER read
// a text that is wholly a number. Then numbers compare by exact value,
// texts under the operands' collation (explicit beats implicit, the left
// one wins between equals), NULL below numbers below texts below blobs. A
// REAL column holds the real of an integer written into it; an INTEGER
// PRIMARY KEY takes exactly a 64-bit integer or refuses the value with
// datatype mismatch.
//
// Every failure is printed with the statements that rebuild it, reduced to
// the fewest rows that still fail. COMPARISON_PATHS_SEEDS=n runs seeds 1 to
// n (3 by default); COMPARISON_PATHS_SHOWN=n prints and reduces n failures
// of each kind (12 by default).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../marlune-core/tests/engine/random_sql_check.hpp"
#include "client_rows.hpp"
#include "empty_database.hpp"
#include "quern/quern.hpp"
#include "three_valued.hpp"

namespace quern {
namespace {

namespace sql_check = quern_core::engine_test;
using sql_check::Dice;
using sql_check::Tally;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTwo63 = 9223372036854775808.0;

// ---------------------------------------------------------------------------
// Values.

Value null_value() { return Value{Value::Null{}}; }
Value integer(std::int64_t v) { return Value{v}; }
Value real(double v) { return Value{v}; }
Value text(std::string v) { return Value{std::move(v)}; }
Value blob(std::string_view bytes) { return Value{std::vector<std::uint8_t>(bytes.begin(), bytes.end())}; }

bool is_null(const Value& v) { return v.repr.index() == 0; }
const std::int64_t* integer_of(const Value& v) { return std::get_if<std::int64_t>(&v.repr); }
const double* real_of(const Value& v) { return std::get_if<double>(&v.repr); }
const std::string* text_of(const Value& v) { return std::get_if<std::string>(&v.repr); }
const std::vector<std::uint8_t>* blob_of(const Value& v) { return std::get_if<std::vector<std::uint8_t>>(&v.repr); }
bool is_number(const Value& v) { return integer_of(v) || real_of(v); }

quern_core::Value core_value(const Value& v) {
  if (const auto* i = integer_of(v)) return quern_core::Value::from_i64(*i);
  if (const auto* r = real_of(v)) return quern_core::Value::from_f64(*r);
  if (const auto* t = text_of(v)) return quern_core::Value::build_text(*t);
  if (const auto* b = blob_of(v)) return quern_core::Value::from_blob(std::span<const std::uint8_t>(*b));
  return quern_core::Value::null();
}

// A value as SQL that gives it back. Texts holding control characters are
// spelled with char() so that the statements print readably.
std::string literal(const Value& v) {
  const auto* t = text_of(v);
  if (t == nullptr) return sql_check::sql_literal(core_value(v));
  if (std::none_of(t->begin(), t->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return sql_check::sql_literal(core_value(v));
  std::string out;
  bool open = false;
  for (const char c : *t) {
    if (static_cast<unsigned char>(c) < 0x20) {
      if (open) out += "'";
      open = false;
      out += (out.empty() ? "char(" : " || char(") + std::to_string(static_cast<int>(c)) + ")";
    } else {
      if (!open) out += out.empty() ? "'" : " || '";
      open = true;
      if (c == '\'') out += '\'';
      out += c;
    }
  }
  if (open) out += "'";
  return "(" + out + ")";
}

// A value with its kind, so that the text '1' and the integer 1 differ.
std::string shown(const Value& v) {
  if (text_of(v)) return "text " + literal(v);
  return sql_check::shown(core_value(v));
}

std::string shown(const std::vector<Value>& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) out += (i ? ", " : "") + shown(row[i]);
  return out;
}

// Same kind and value; the two zeros of the reals count as one number, as
// they do in SQL.
bool same(const Value& a, const Value& b) {
  if (const auto* x = real_of(a))
    if (const auto* y = real_of(b)) return *x == *y || (std::isnan(*x) && std::isnan(*y));
  return sql_check::same_value(core_value(a), core_value(b));
}

// ---------------------------------------------------------------------------
// The model: affinities, what a column holds, how two values compare.

enum class Aff { None, Blob, Text, Numeric, Integer, Real };
enum class Coll { Binary, NoCase, Rtrim };
enum class Strength { None, Implicit, Explicit };

constexpr const char* kAffName[] = {"none", "BLOB", "TEXT", "NUMERIC", "INTEGER", "REAL"};
constexpr const char* kCollName[] = {"BINARY", "NOCASE", "RTRIM"};

// The affinity of a declared type name, by the substrings it holds, in
// this order of precedence.
Aff declared_affinity(std::string_view type) {
  const auto has = [&](std::string_view part) { return type.find(part) != std::string_view::npos; };
  if (has("INT")) return Aff::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Aff::Text;
  if (type.empty() || has("BLOB") || has("ANY")) return Aff::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Aff::Real;
  return Aff::Numeric;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// A text that is wholly one decimal number, blanks around it aside.
struct NumberText {
  bool negative = false;
  std::string digits;   // integer and fraction digits, in order
  long point = 0;       // how many of `digits` stand before the point
  long exponent = 0;    // the power of ten written after e (capped)
  bool real_form = false;
  std::string trimmed;  // the text without its blanks
};

std::optional<NumberText> scan_number(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  NumberText n;
  n.trimmed = std::string(t);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) n.negative = t[i++] == '-';
  while (i < t.size() && digit(t[i])) n.digits += t[i++];
  n.point = static_cast<long>(n.digits.size());
  if (i < t.size() && t[i] == '.') {
    n.real_form = true;
    for (++i; i < t.size() && digit(t[i]);) n.digits += t[i++];
  }
  if (n.digits.empty()) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    n.real_form = true;
    bool minus = false;
    if (++i < t.size() && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
    if (i == t.size() || !digit(t[i])) return std::nullopt;
    for (; i < t.size() && digit(t[i]); ++i) n.exponent = std::min(n.exponent * 10 + (t[i] - '0'), 100000L);
    if (minus) n.exponent = -n.exponent;
  }
  if (i != t.size()) return std::nullopt;
  return n;
}

// The exact integer a number text stands for, when it is one within 64 bits.
std::optional<std::int64_t> exact_integer(const NumberText& n) {
  const long shift = n.point + n.exponent;  // digits before the point, once the exponent is applied
  std::string whole, fraction;
  if (shift <= 0) {
    fraction = n.digits;
  } else if (shift >= static_cast<long>(n.digits.size())) {
    if (shift > 40) {
      if (n.digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
    } else {
      whole = n.digits + std::string(static_cast<std::size_t>(shift) - n.digits.size(), '0');
    }
  } else {
    whole = n.digits.substr(0, static_cast<std::size_t>(shift));
    fraction = n.digits.substr(static_cast<std::size_t>(shift));
  }
  if (fraction.find_first_not_of('0') != std::string::npos) return std::nullopt;
  __extension__ using Int128 = __int128;
  Int128 v = 0;
  for (const char c : whole) {
    v = v * 10 + (c - '0');
    if (v > (Int128{1} << 64)) return std::nullopt;
  }
  if (n.negative) v = -v;
  if (v < kMin || v > kMax) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The number a text is wholly made of: an integer when written without point
// or exponent and within 64 bits, else the nearest real; none for any other
// text, an integer past 64 bits included (it stays a text).
std::optional<Value> number_in_text(std::string_view t) {
  const std::optional<NumberText> n = scan_number(t);
  if (!n) return std::nullopt;
  if (!n->real_form) {
    const std::optional<std::int64_t> i = exact_integer(*n);
    if (!i) return std::nullopt;
    return integer(*i);
  }
  return real(std::strtod(n->trimmed.c_str(), nullptr));
}

// A real that is whole and small enough to be exact as an integer, as one.
Value narrowed(double d) {
  if (d == std::trunc(d) && std::fabs(d) < 2251799813685248.0) return integer(static_cast<std::int64_t>(d));
  return real(d);
}

// The text a TEXT column stores for a real: up to 15 significant digits,
// with an exponent from 1e15 up and below 1e-4.
std::string real_text(double x) {
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  if (x == 0) return "0.0";
  char buf[64];
  const double ax = std::fabs(x);
  if (ax < 1e-4 || ax >= 1e15) {
    std::snprintf(buf, sizeof buf, "%.14e", x);
    std::string s = buf;
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    const int exp10 = std::atoi(s.c_str() + e + 1);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    return mantissa + "e" + (exp10 >= 0 ? "+" + std::to_string(exp10) : "-0" + std::to_string(-exp10));
  }
  const double t = std::round(x);
  if (std::fabs(x - t) < 1e-14) {
    std::snprintf(buf, sizeof buf, "%.1f", x);
    return buf;
  }
  // The shortest digits that read back as x decide how many decimals show.
  const std::string shortest = sql_check::shortest_positional_text(x);
  const std::size_t dot = shortest.find('.');
  const std::string whole = shortest.substr(shortest[0] == '-' ? 1 : 0, dot - (shortest[0] == '-' ? 1 : 0));
  const std::string fraction = dot == std::string::npos ? "" : shortest.substr(dot + 1);
  const long zeros = static_cast<long>(fraction.find_first_not_of('0'));
  long places = whole == "0" ? 15 + zeros : 15 - static_cast<long>(whole.size());
  places = std::min(places, static_cast<long>(fraction.size()));
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(places), x);
  std::string s = buf;
  if (places > 0)
    while (s.back() == '0') s.pop_back();
  return s;
}

// What a column of the affinity holds for a value written into it.
Value stored(Aff aff, const Value& v) {
  switch (aff) {
    case Aff::Integer:
    case Aff::Numeric:
      if (const auto* r = real_of(v)) return narrowed(*r);
      if (const auto* t = text_of(v)) {
        const std::optional<Value> n = number_in_text(*t);
        if (!n) return v;
        if (const auto* r = real_of(*n)) return narrowed(*r);
        return *n;
      }
      return v;
    case Aff::Real:
      if (const auto* i = integer_of(v)) return real(static_cast<double>(*i));
      if (const auto* t = text_of(v)) {
        const std::optional<Value> n = number_in_text(*t);
        if (!n) return v;
        if (const auto* i = integer_of(*n)) return real(static_cast<double>(*i));
        return *n;
      }
      return v;
    case Aff::Text:
      if (const auto* i = integer_of(v)) return text(std::to_string(*i));
      if (const auto* r = real_of(v)) return text(real_text(*r));
      return v;
    default: return v;
  }
}

int three_way_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool white(char c) { return blank(c) || c == '\v'; }

int collate(Coll coll, std::string a, std::string b) {
  switch (coll) {
    case Coll::NoCase:
      for (std::string* s : {&a, &b})
        for (char& c : *s)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      break;
    case Coll::Rtrim:
      for (std::string* s : {&a, &b})
        while (!s->empty() && white(s->back())) s->pop_back();
      break;
    case Coll::Binary: break;
  }
  return three_way_bytes(a, b);
}

int rank(const Value& v) {
  if (is_null(v)) return 0;
  if (is_number(v)) return 1;
  return text_of(v) ? 2 : 3;
}

// The order of two values: NULL, then numbers by exact value, then texts
// under the collation, then blobs by their bytes.
int order(const Value& a, const Value& b, Coll coll) {
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (is_null(a)) return 0;
  const auto* ai = integer_of(a);
  const auto* bi = integer_of(b);
  const auto* ar = real_of(a);
  const auto* br = real_of(b);
  if (ai && bi) return *ai < *bi ? -1 : *ai > *bi ? 1 : 0;
  if (ai && br) return sql_check::exact_integer_real_order(*ai, *br);
  if (ar && bi) return -sql_check::exact_integer_real_order(*bi, *ar);
  if (ar && br) return *ar < *br ? -1 : *ar > *br ? 1 : 0;
  if (const auto* at = text_of(a)) return collate(coll, *at, *text_of(b));
  const auto& x = *blob_of(a);
  const auto& y = *blob_of(b);
  return three_way_bytes(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()),
                         std::string_view(reinterpret_cast<const char*>(y.data()), y.size()));
}

// One side of a comparison: its value and what it brings of affinity and
// collation.
struct Operand {
  Value v;
  Aff aff = Aff::None;
  Coll coll = Coll::Binary;
  Strength strength = Strength::None;
};

// Whether a column of BLOB affinity (one declared without a type, or BLOB,
// or ANY) leaves a comparison to the other side's affinity, as an
// expression does: then 2^63 - 1 in such a column equals 2^63 in a REAL
// one, made a real by the REAL side. The other reading would give such a
// column an affinity of its own that meets REAL, INTEGER and NUMERIC as
// numbers (no conversion of integers to reals); it is kept to this one
// switch.
constexpr bool kBlobColumnLeavesTheOtherAffinity = true;

// An expression leaves the other side's affinity to decide; two TEXT sides
// compare as they are, and every other pair of affinities compares as
// numbers.
Aff comparison_affinity(Aff a, Aff b) {
  if (a == Aff::Blob && b == Aff::Blob) return Aff::None;
  const auto neutral = [](Aff x) { return x == Aff::None || (kBlobColumnLeavesTheOtherAffinity && x == Aff::Blob); };
  if (neutral(b)) return a == Aff::Blob ? Aff::None : a;
  if (neutral(a)) return b == Aff::Blob ? Aff::None : b;
  if (a == Aff::Blob || b == Aff::Blob) return Aff::Numeric;  // against a numeric affinity; TEXT is never paired
  if (a == Aff::Text && b == Aff::Text) return Aff::None;
  return Aff::Numeric;
}

// A BLOB column against a TEXT column: the rule above converts the BLOB
// column's numbers to text, while the engine's own tests keep both as they
// are. The generators stay away from the pair.
bool undecided_pair(Aff a, Aff b) {
  return (a == Aff::Blob && b == Aff::Text) || (a == Aff::Text && b == Aff::Blob);
}

Coll comparison_collation(const Operand& l, const Operand& r) {
  return r.strength > l.strength ? r.coll : l.coll;
}

Value numeric_if_text(const Value& v) {
  if (const auto* t = text_of(v))
    if (std::optional<Value> n = number_in_text(*t)) return *n;
  return v;
}

Value text_if_number(const Value& v) {
  if (const auto* i = integer_of(v)) return text(std::to_string(*i));
  if (const auto* r = real_of(v)) return text(real_text(*r));
  return v;
}

using three_valued::and3;
using three_valued::not3;
using three_valued::or3;
using three_valued::Truth;

enum class Op { Eq, Ne, Lt, Le, Gt, Ge, Is, IsNot };
constexpr const char* kOpSql[] = {"=", "!=", "<", "<=", ">", ">=", "IS", "IS NOT"};

Truth compare(Op op, const Operand& l, const Operand& r) {
  const bool ln = is_null(l.v), rn = is_null(r.v);
  if (op == Op::Is || op == Op::IsNot) {
    if (ln || rn) return (ln && rn) == (op == Op::Is);
  } else if (ln || rn) {
    return std::nullopt;
  }
  Value a = l.v, b = r.v;
  if (!(integer_of(a) && integer_of(b))) {
    const bool any_text = text_of(a) || text_of(b);
    switch (comparison_affinity(l.aff, r.aff)) {
      case Aff::Integer:
      case Aff::Numeric:
        if (any_text) a = numeric_if_text(a), b = numeric_if_text(b);
        break;
      case Aff::Text:
        if (any_text) a = text_if_number(a), b = text_if_number(b);
        break;
      case Aff::Real:
        a = numeric_if_text(a), b = numeric_if_text(b);
        if (const auto* i = integer_of(a)) a = real(static_cast<double>(*i));
        if (const auto* i = integer_of(b)) b = real(static_cast<double>(*i));
        break;
      default: break;
    }
  }
  const int c = order(a, b, comparison_collation(l, r));
  switch (op) {
    case Op::Eq:
    case Op::Is: return c == 0;
    case Op::Ne:
    case Op::IsNot: return c != 0;
    case Op::Lt: return c < 0;
    case Op::Le: return c <= 0;
    case Op::Gt: return c > 0;
    case Op::Ge: return c >= 0;
  }
  return std::nullopt;
}

Value truth_value(Truth t) { return t ? integer(*t ? 1 : 0) : null_value(); }

// ---------------------------------------------------------------------------
// Values at the edges.

std::int64_t near_integer(Dice& d) {
  static const std::vector<std::int64_t> anchors = {
      0,  1, 12, std::int64_t{1} << 51, std::int64_t{1} << 53, -(std::int64_t{1} << 53), 1000000000000000000,
      -1000000000000000000, std::int64_t{1} << 62, kMax, kMin};
  const std::int64_t spread = d.chance(75) ? 3 : 2048;
  const std::int64_t offset = static_cast<std::int64_t>(d.bits() % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
  std::int64_t out = 0;
  if (__builtin_add_overflow(d.pick(anchors), offset, &out)) return offset < 0 ? kMin : kMax;
  return out;
}

double near_real(Dice& d) {
  static const std::vector<double> specials = {0.0,   -0.0,  kInf,    -kInf, 0.5,    2.5,  -7.25,  1e18,   1e19,
                                               0x1p63, -0x1p63, 0x1p64, 1e300, 1.5e-7, 0.1, 1e15, 123456.75, 0x1p53};
  switch (d.below(4)) {
    case 0:
    case 1: return static_cast<double>(near_integer(d));
    case 2: {
      double x = static_cast<double>(near_integer(d));
      for (int k = 1 + d.below(2); k > 0; --k) x = std::nextafter(x, d.chance(50) ? kInf : -kInf);
      return x;
    }
    default: return d.pick(specials);
  }
}

std::string blanks(Dice& d) {
  static const std::vector<std::string> kinds = {" ", "  ", "\t", "\n", "\f", "\r", " \t"};
  return d.pick(kinds);
}

// The text of a number, in one of the ways people write numbers.
std::string number_text(Dice& d) {
  static const std::vector<std::string> fixed = {
      "18446744073709551616", "18446744073709551616.0", "99999999999999999999", "000000000000000000000012",
      "9223372036854775808", "-9223372036854775809", "9223372036854775807.0", "-9223372036854775808",
      "1e19",  "1.0e18", "1E18", "1e999", "-1e999", "-0", "-0.0", "+0", ".5", "5.", "1e-5", "2.5",
      "9007199254740993.0", "9007199254740993", "4611686018427387907", "1000000000000000001",
      "9007199254740992.5", "1e18", "9.2233720368547758e18", "3.0"};
  if (d.chance(30)) return d.pick(fixed);
  if (d.chance(25)) {
    // The digits that read back as a real, or the text a TEXT column makes.
    const double r = near_real(d);
    if (std::isinf(r)) return r > 0 ? "1e999" : "-1e999";
    if (d.chance(50)) return real_text(r);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", r);
    return buf;
  }
  const std::int64_t i = near_integer(d);
  const bool negative = i < 0;
  std::string digits = std::to_string(i);
  if (negative) digits.erase(0, 1);
  std::string sign = negative ? "-" : d.chance(20) ? "+" : "";
  switch (d.below(6)) {
    case 0: digits = std::string(static_cast<std::size_t>(1 + d.below(4)), '0') + digits; break;
    case 1: digits += ".0"; break;
    case 2: {
      // The same digits with the point moved and an exponent to make up.
      const int shift = 1 + d.below(static_cast<int>(digits.size()));
      digits = digits.substr(0, digits.size() - static_cast<std::size_t>(shift)) + "." +
               digits.substr(digits.size() - static_cast<std::size_t>(shift)) + (d.chance(50) ? "e" : "E") +
               std::to_string(shift);
      if (digits.front() == '.') digits.insert(digits.begin(), '0');
      break;
    }
    default: break;
  }
  std::string out = sign + digits;
  if (d.chance(25)) out = blanks(d) + out;
  if (d.chance(20)) out += blanks(d);
  return out;
}

// A text that is no number: words in either letter case, with trailing
// blanks, and near misses of numbers.
std::string other_text(Dice& d) {
  static const std::vector<std::string> words = {
      "",    " ",   "a",   "A",    "b",   "B",   "abc", "ABC",  "Abc",  "abc ", "ABC  ", "a b", "0x10", "12abc",
      "1e",  "e5",  "nan", "inf",  "Inf", "INF", "_",   "[",    "1 2",  "- 1",  "+",     "-",   ".",    "a\t"};
  return d.pick(words);
}

Value any_blob(Dice& d) {
  static const std::vector<std::string> bytes = {"", std::string("\0", 1), "1", "abc", "A", "12"};
  return blob(d.pick(bytes));
}

Value random_value(Dice& d) {
  switch (d.below(10)) {
    case 0:
    case 1: return integer(near_integer(d));
    case 2:
    case 3: return real(near_real(d));
    case 4:
    case 5:
    case 6: return text(number_text(d));
    case 7: return text(other_text(d));
    case 8: return any_blob(d);
    default: return null_value();
  }
}

// The values of one round: a few numbers in several forms each (so that
// equal values meet often), and others of every kind.
std::vector<Value> value_pool(Dice& d) {
  std::vector<Value> out;
  for (int k = 0; k < 3; ++k) {
    const std::int64_t i = near_integer(d);
    out.push_back(integer(i));
    const double r = static_cast<double>(i);
    if (d.chance(70)) out.push_back(real(r));
    if (d.chance(60)) out.push_back(text(std::to_string(i)));
    if (d.chance(40)) out.push_back(real(std::nextafter(r, d.chance(50) ? kInf : -kInf)));
    if (d.chance(40)) out.push_back(text(real_text(r)));
  }
  for (int k = 0; k < 6; ++k) out.push_back(random_value(d));
  out.push_back(text(other_text(d)));
  out.push_back(null_value());
  return out;
}

// ---------------------------------------------------------------------------
// Declared types, tables and what they hold.

// Declared type names, several for each affinity.
constexpr const char* kTypeNames[] = {
    "INTEGER", "INT",    "BIGINT", "FLOATING POINT", "TEXT",   "VARCHAR(20)",      "CLOB",    "",
    "BLOB",    "ANY",    "REAL",   "DOUBLE",         "FLOAT",  "DOUBLE PRECISION", "NUMERIC", "DECIMAL(10,5)",
    "BOOLEAN"};

std::string pick_type(Dice& d) {
  // REAL columns, where integers and reals part, come up most.
  std::vector<std::string> reals, all;
  for (const char* name : kTypeNames) {
    all.emplace_back(name);
    if (declared_affinity(name) == Aff::Real) reals.emplace_back(name);
  }
  return d.chance(35) ? d.pick(reals) : d.pick(all);
}

enum class Shape { Plain, Index, IndexFirst, IndexSecond, IndexDesc, WithoutRowid, Unique, WithoutRowidUnique, IntegerKey };
constexpr const char* kShapeName[] = {"no index", "index", "index first of two", "index second of two", "index DESC",
                                      "WITHOUT ROWID key", "UNIQUE", "WITHOUT ROWID unique key",
                                      "INTEGER PRIMARY KEY"};

struct Row {
  std::int64_t id = 0;
  Value written;  // as the INSERT gave it
  bool bound = false;
  Value held;     // as the table gives it back
};

struct Table {
  std::string name;
  Shape shape = Shape::Plain;
  std::string type;
  Aff aff = Aff::Blob;
  Coll coll = Coll::Binary;
  bool coll_written = false;
  std::vector<Row> rows;

  bool unique() const { return shape == Shape::Unique || shape == Shape::WithoutRowidUnique || shape == Shape::IntegerKey; }
  bool without_rowid() const { return shape == Shape::WithoutRowid || shape == Shape::WithoutRowidUnique; }
  // Conditions on the second column of an index come after an equality on
  // the first.
  std::string prefix() const { return shape == Shape::IndexSecond ? "w = 0 AND " : ""; }
  Operand column(const Value& held) const { return {held, aff, coll, Strength::Implicit}; }

  std::vector<std::string> ddl() const {
    std::string v = "v " + type;
    if (!type.empty()) v += " ";
    if (coll_written) v += "COLLATE " + std::string(kCollName[static_cast<int>(coll)]) + " ";
    while (v.back() == ' ') v.pop_back();
    switch (shape) {
      case Shape::Plain:
      case Shape::Index:
      case Shape::IndexFirst:
      case Shape::IndexSecond:
      case Shape::IndexDesc: {
        std::vector<std::string> out = {"CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, w INTEGER, m INTEGER, " + v + ")"};
        const char* columns = shape == Shape::Index       ? "v"
                              : shape == Shape::IndexFirst ? "v, w"
                              : shape == Shape::IndexSecond ? "w, v"
                              : shape == Shape::IndexDesc  ? "v DESC"
                                                           : nullptr;
        if (columns) out.push_back("CREATE INDEX " + name + "_v ON " + name + "(" + columns + ")");
        return out;
      }
      case Shape::WithoutRowid:
        return {"CREATE TABLE " + name + "(" + v + ", id INTEGER, w INTEGER, m INTEGER, PRIMARY KEY(v, id)) WITHOUT ROWID"};
      case Shape::Unique:
        return {"CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, w INTEGER, m INTEGER, " + v + " UNIQUE)"};
      case Shape::WithoutRowidUnique:
        return {"CREATE TABLE " + name + "(" + v + " PRIMARY KEY, id INTEGER, w INTEGER, m INTEGER) WITHOUT ROWID"};
      case Shape::IntegerKey:
        return {"CREATE TABLE " + name + "(v INTEGER PRIMARY KEY, id INTEGER, w INTEGER, m INTEGER)"};
    }
    return {};
  }

  std::string insert_sql(const Row& r) const {
    return "INSERT INTO " + name + "(id, w, m, v) VALUES (" + std::to_string(r.id) + ", 0, 0, " +
           (r.bound ? std::string("?1") : literal(r.written)) + ")";
  }
};

// One statement as run: the SQL and its bound values.
struct Sql {
  std::string sql;
  std::vector<Value> params;
};

std::string script_line(const Sql& s) {
  std::string out = s.sql + ";";
  if (!s.params.empty()) {
    out += "  -- bound:";
    for (std::size_t i = 0; i < s.params.size(); ++i) out += " ?" + std::to_string(i + 1) + " = " + shown(s.params[i]);
  }
  return out;
}

// The statements that make the tables with their rows.
std::string rebuild_script(const std::vector<const Table*>& tables) {
  std::string out;
  for (const Table* t : tables) {
    for (const std::string& s : t->ddl()) out += "\n    " + s + ";";
    for (const Row& r : t->rows)
      out += "\n    " + script_line({t->insert_sql(r), r.bound ? std::vector<Value>{r.written} : std::vector<Value>{}});
  }
  return out;
}

class Db {
 public:
  Db() : opened_(open_empty_database()) {}
  Outcome run(const Sql& s) { return quern::run(opened_.conn, s.sql, s.params); }
  Outcome run(const std::string& sql) { return quern::run(opened_.conn, sql); }
  void must(const std::string& sql) {
    const Outcome o = run(sql);
    if (o.error) throw std::runtime_error(sql + ": " + *o.error);
  }

 private:
  OpenedDatabase opened_;
};

// Makes the table (with no rows) in the database.
void create(Db& db, const Table& t) {
  for (const std::string& s : t.ddl()) db.must(s);
}

Outcome insert(Db& db, const Table& t, const Row& r) {
  return db.run(Sql{t.insert_sql(r), r.bound ? std::vector<Value>{r.written} : std::vector<Value>{}});
}

// The rows as the table gives them back, by id.
std::map<std::int64_t, Value> read_back(Db& db, const Table& t) {
  const Outcome o = db.run("SELECT id, v FROM " + t.name);
  if (o.error) throw std::runtime_error(t.name + ": " + *o.error);
  std::map<std::int64_t, Value> out;
  for (const auto& row : o.rows) out[*integer_of(row[0])] = row[1];
  return out;
}

// Rebuilds tables in a fresh database with the rows they hold; false when a
// row is refused now.
bool rebuild(Db& db, std::vector<Table>& tables) {
  for (Table& t : tables) {
    create(db, t);
    for (const Row& r : t.rows)
      if (insert(db, t, r).error) return false;
    const auto back = read_back(db, t);
    for (Row& r : t.rows) {
      const auto it = back.find(r.id);
      if (it == back.end()) return false;
      r.held = it->second;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Checks with their reports.

// What a check found wrong, with the statements it ran.
struct Failure {
  std::string statements;
  std::string got, want;
};

using Check = std::function<std::optional<Failure>(Db&, const std::vector<const Table*>&)>;

// Runs `s`, whose rows are an id and a value, and holds them to the value
// each id must give.
std::optional<Failure> check_values_by_id(Db& db, const Sql& s, const std::map<std::int64_t, Value>& want) {
  const Outcome o = db.run(s);
  std::map<std::int64_t, Value> got;
  for (const auto& row : o.rows) got[*integer_of(row[0])] = row[1];
  bool ok = !o.error && got.size() == want.size();
  std::string got_text = o.error ? "error: " + *o.error : "", want_text;
  for (const auto& [id, v] : want) {
    const auto it = got.find(id);
    ok = ok && it != got.end() && same(it->second, v);
    want_text += (want_text.empty() ? "" : "; ") + std::to_string(id) + ": " + shown(v);
  }
  if (ok) return std::nullopt;
  for (const auto& [id, v] : got) got_text += (got_text.empty() ? "" : "; ") + std::to_string(id) + ": " + shown(v);
  return Failure{"\n    " + script_line(s), got_text, want_text};
}

// Cases and failures by kind of case, printed when the test ends.
class Breakdown {
 public:
  explicit Breakdown(std::string title) : title_(std::move(title)) {}
  Breakdown(const Breakdown&) = delete;
  Breakdown& operator=(const Breakdown&) = delete;
  ~Breakdown() {
    std::printf("[breakdown] %s\n", title_.c_str());
    for (const auto& [key, c] : counts_) std::printf("[breakdown]   %-58s %6d of %6d failed\n", key.c_str(), c.second, c.first);
  }
  void add(const std::string& key, bool ok) {
    auto& c = counts_[key];
    ++c.first;
    if (!ok) ++c.second;
  }

 private:
  std::string title_;
  std::map<std::string, std::pair<int, int>> counts_;
};

// The failure again with as few rows as still fail, in fresh databases.
Failure reduced(const std::vector<const Table*>& tables, const Check& check, Failure failure) {
  std::vector<Table> now;
  for (const Table* t : tables) now.push_back(*t);
  for (std::size_t ti = 0; ti < now.size(); ++ti) {
    for (std::size_t ri = now[ti].rows.size(); ri-- > 0;) {
      std::vector<Table> fewer = now;
      fewer[ti].rows.erase(fewer[ti].rows.begin() + static_cast<std::ptrdiff_t>(ri));
      Db db;
      if (!rebuild(db, fewer)) continue;
      std::vector<const Table*> views;
      for (const Table& t : fewer) views.push_back(&t);
      if (std::optional<Failure> f = check(db, views)) {
        now = std::move(fewer);
        failure = std::move(*f);
      }
    }
  }
  std::vector<const Table*> views;
  for (const Table& t : now) views.push_back(&t);
  failure.statements = rebuild_script(views) + failure.statements;
  return failure;
}

void verify(Tally& tally, Breakdown& breakdown, const std::string& key, Db& db, const std::vector<const Table*>& tables,
            const Check& check) {
  std::optional<Failure> f = check(db, tables);
  breakdown.add(key, !f);
  if (!f) {
    tally.pass();
    return;
  }
  if (tally.reports_next()) {
    f = reduced(tables, check, std::move(*f));
  } else {
    f->statements = rebuild_script(tables) + f->statements;
  }
  tally.fail("[" + key + "]" + f->statements, f->got, f->want);
}

std::string ids_text(const std::vector<std::int64_t>& ids) {
  std::string out = "ids {";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out + "}";
}

std::vector<std::int64_t> sorted_ids(const Outcome& o, std::size_t column = 0) {
  std::vector<std::int64_t> out;
  for (const auto& row : o.rows)
    if (const auto* i = integer_of(row.at(column))) out.push_back(*i);
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------
// A round: the tables of one declared type and collation, an INTEGER
// PRIMARY KEY table, and two tables of another type.

struct Round {
  std::vector<Value> pool;
  std::vector<Table> main;    // the shapes of one type, and the INTEGER PRIMARY KEY table last
  std::vector<Table> others;  // another type: no index, and an index
  std::unique_ptr<Db> db;

  std::vector<const Table*> all() const {
    std::vector<const Table*> out;
    for (const Table& t : main) out.push_back(&t);
    for (const Table& t : others) out.push_back(&t);
    return out;
  }
};

Coll pick_collation(Dice& d) {
  const int k = d.below(8);
  return k < 4 ? Coll::Binary : k < 6 ? Coll::NoCase : Coll::Rtrim;
}

// What an INTEGER PRIMARY KEY makes of a value: the integer it is exactly,
// when it is one within 64 bits; none otherwise.
std::optional<std::int64_t> exact_key(const Value& v) {
  if (const auto* i = integer_of(v)) return *i;
  if (const auto* r = real_of(v)) {
    if (*r != std::trunc(*r) || *r < -kTwo63 || *r >= kTwo63) return std::nullopt;
    return static_cast<std::int64_t>(*r);
  }
  if (const auto* t = text_of(v))
    if (const std::optional<NumberText> n = scan_number(*t)) return exact_integer(*n);
  return std::nullopt;
}

// How an INTEGER PRIMARY KEY took the values, for the report.
struct KeyForms {
  int integral_real_taken = 0, integral_real_refused = 0;
  int integral_text_taken = 0, integral_text_refused = 0;
};

// Tallies of the writes; absent when a test does not check them.
struct WriteChecks {
  Tally* stored = nullptr;
  Tally* key = nullptr;
  Tally* unique = nullptr;
  Breakdown* breakdown = nullptr;
  KeyForms* forms = nullptr;
};

bool contains(const std::optional<std::string>& error, std::string_view part) {
  return error && error->find(part) != std::string::npos;
}

// What the model expects of one insert into a table holding `t.rows`.
struct InsertExpectation {
  std::string kind;            // for the breakdown
  std::optional<Value> holds;  // taken, holding this
  bool exact_or_refused = false;  // taken as this integer, or refused with datatype mismatch
  const Row* equal = nullptr;  // refused as equal to this row (or, when exact_or_refused, to this key)
  bool mismatch = false;       // refused with datatype mismatch
};

InsertExpectation expect_insert(const Table& t, const Value& written) {
  InsertExpectation e;
  if (t.shape == Shape::IntegerKey) {
    const std::optional<std::int64_t> key = exact_key(written);
    if (key)
      for (const Row& x : t.rows)
        if (same(x.held, integer(*key))) e.equal = &x;
    if (!key) {
      e.kind = "INTEGER PRIMARY KEY given no 64-bit integer";
      e.mismatch = true;
    } else if (!integer_of(written)) {
      e.kind = "INTEGER PRIMARY KEY given exactly an integer";
      e.exact_or_refused = true;
      e.holds = integer(*key);
    } else {
      e.kind = "INTEGER PRIMARY KEY given an integer";
      if (!e.equal) e.holds = integer(*key);
    }
    return e;
  }
  const Value held = stored(t.aff, written);
  if (t.unique() && !is_null(held))
    for (const Row& x : t.rows)
      if (order(x.held, held, t.coll) == 0) e.equal = &x;
  if (!e.equal) e.holds = held;
  e.kind = t.unique() ? std::string(kShapeName[static_cast<int>(t.shape)]) + (e.equal ? " given an equal value" : " given a new value") +
                            " (" + kAffName[static_cast<int>(t.aff)] + ")"
                      : std::string("stored in ") + kAffName[static_cast<int>(t.aff)] + " column";
  return e;
}

Sql insert_statement(const Table& t, const Row& r) {
  return {t.insert_sql(r), r.bound ? std::vector<Value>{r.written} : std::vector<Value>{}};
}

// Inserts the row into the table (which holds t.rows) and compares the
// outcome, and what the table then holds, with the model.
std::optional<Failure> check_insert(Db& db, const Table& t, const Row& r, Outcome& outcome, Value& held) {
  const InsertExpectation e = expect_insert(t, r.written);
  const Sql stmt = insert_statement(t, r);
  outcome = db.run(stmt);
  held = null_value();
  bool written = false;
  if (!outcome.error) {
    const auto back = read_back(db, t);
    const auto it = back.find(r.id);
    written = it != back.end();
    if (written) held = it->second;
  }
  bool ok = false;
  std::string want;
  if (e.mismatch) {
    ok = contains(outcome.error, "datatype mismatch");
    want = "datatype mismatch, nothing written";
  } else if (e.exact_or_refused) {
    ok = contains(outcome.error, "datatype mismatch") ||
         (e.equal ? contains(outcome.error, "UNIQUE constraint failed") : written && same(held, *e.holds));
    want = "datatype mismatch, or " + (e.equal ? "UNIQUE constraint failed (equal to id " + std::to_string(e.equal->id) + ")"
                                                : "holds " + shown(*e.holds));
  } else if (e.equal) {
    ok = contains(outcome.error, "UNIQUE constraint failed");
    want = "UNIQUE constraint failed (equal to id " + std::to_string(e.equal->id) + ", " + shown(e.equal->held) + ")";
  } else {
    ok = written && same(held, *e.holds);
    want = "holds " + shown(*e.holds);
  }
  if (ok) return std::nullopt;
  const std::string got = outcome.error ? "error: " + *outcome.error : written ? "holds " + shown(held) : "nothing written";
  return Failure{"\n    " + script_line(stmt) + "\n    SELECT id, v, typeof(v) FROM " + t.name + ";", got, want};
}

// Writes the rows of a table one at a time, checking each outcome against
// the model when asked; the table keeps the rows it took.
void fill(Db& db, Table& t, const std::vector<std::pair<Value, bool>>& values, const WriteChecks& checks) {
  create(db, t);
  t.rows.clear();
  std::int64_t id = 0;
  for (const auto& [value, bound] : values) {
    Row r{++id, value, bound, null_value()};
    if (t.without_rowid() && is_null(stored(t.aff, value))) continue;  // a key is never NULL
    if (t.shape == Shape::IntegerKey && is_null(value)) continue;      // NULL would pick a key of its own
    Outcome outcome;
    Value held;
    bool first = true;
    const Check check = [&](Db& on, const std::vector<const Table*>& tables) {
      Outcome o;
      Value h;
      std::optional<Failure> f = check_insert(on, *tables[0], r, o, h);
      if (first) outcome = std::move(o), held = std::move(h), first = false;
      return f;
    };
    const InsertExpectation e = expect_insert(t, value);
    Tally* tally = t.shape == Shape::IntegerKey ? checks.key : t.unique() ? checks.unique : checks.stored;
    if (tally) verify(*tally, *checks.breakdown, e.kind, db, {&t}, check);
    else (void)check(db, {&t});
    if (checks.forms && e.exact_or_refused) {
      const bool took = !outcome.error;
      if (real_of(value)) ++(took ? checks.forms->integral_real_taken : checks.forms->integral_real_refused);
      else ++(took ? checks.forms->integral_text_taken : checks.forms->integral_text_refused);
    }
    if (outcome.error) continue;
    r.held = held;
    t.rows.push_back(std::move(r));
  }
}

Round make_round(Dice& d, const WriteChecks& checks) {
  Round round;
  round.db = std::make_unique<Db>();
  round.pool = value_pool(d);
  // Some rounds meet a column without a type with a REAL one.
  const bool untyped_against_real = d.chance(25);
  const std::string main_type = untyped_against_real ? "" : pick_type(d);
  const Coll main_coll = untyped_against_real ? Coll::Binary : pick_collation(d);
  const bool main_coll_written = main_coll != Coll::Binary || d.chance(30);
  std::string other_type = untyped_against_real ? "REAL" : pick_type(d);
  while (undecided_pair(declared_affinity(main_type), declared_affinity(other_type))) other_type = pick_type(d);
  const Coll other_coll = untyped_against_real ? Coll::Binary : pick_collation(d);

  std::vector<std::pair<Value, bool>> values;
  const int n = 10 + d.below(5);
  for (int i = 0; i < n; ++i) {
    Value v = d.chance(85) ? d.pick(round.pool) : random_value(d);
    values.emplace_back(std::move(v), false);
  }
  const Shape shapes[] = {Shape::Plain,        Shape::Index,  Shape::IndexFirst,         Shape::IndexSecond,
                          Shape::IndexDesc,    Shape::WithoutRowid, Shape::Unique, Shape::WithoutRowidUnique,
                          Shape::IntegerKey};
  int number = 0;
  for (const Shape s : shapes) {
    Table t;
    t.name = "t" + std::to_string(number++);
    t.shape = s;
    if (s == Shape::IntegerKey) {
      t.name = "k";
      t.type = "INTEGER";
      t.aff = Aff::Integer;
    } else {
      t.type = main_type;
      t.aff = declared_affinity(main_type);
      t.coll = main_coll;
      t.coll_written = main_coll_written;
    }
    // Each table takes the values in its own way, written or bound.
    std::vector<std::pair<Value, bool>> own = values;
    for (auto& v : own) v.second = d.chance(50);
    fill(*round.db, t, own, checks);
    round.main.push_back(std::move(t));
  }
  std::vector<std::pair<Value, bool>> other_values;
  for (int i = 0, m = 6 + d.below(4); i < m; ++i) {
    Value v = d.chance(85) ? d.pick(round.pool) : random_value(d);
    if (d.chance(40)) {
      // The nearest real of an integer the main tables were given, which
      // such a column meets as equal or not by its affinity.
      const Value& given = values[static_cast<std::size_t>(d.below(static_cast<int>(values.size())))].first;
      const Value as_number = text_of(given) ? numeric_if_text(given) : given;
      if (const auto* j = integer_of(as_number)) v = real(static_cast<double>(*j));
    }
    const bool bound = d.chance(50);
    other_values.emplace_back(std::move(v), bound);
  }
  for (const Shape s : {Shape::Plain, Shape::Index}) {
    Table t;
    t.name = s == Shape::Plain ? "o0" : "o1";
    t.shape = s;
    t.type = other_type;
    t.aff = declared_affinity(other_type);
    t.coll = other_coll;
    t.coll_written = other_coll != Coll::Binary;
    fill(*round.db, t, other_values, checks);
    round.others.push_back(std::move(t));
  }
  return round;
}

// How many failures of each kind are printed in full (and reduced).
int shown_failures() {
  const char* s = std::getenv("COMPARISON_PATHS_SHOWN");
  return s ? std::max(0, std::atoi(s)) : 12;
}

std::vector<std::uint64_t> seeds() {
  int n = 3;
  if (const char* s = std::getenv("COMPARISON_PATHS_SEEDS")) n = std::max(1, std::atoi(s));
  std::vector<std::uint64_t> out;
  for (int i = 1; i <= n; ++i) out.push_back(static_cast<std::uint64_t>(i));
  return out;
}

constexpr int kRoundsPerSeed = 6;

// ---------------------------------------------------------------------------
// Conditions on a column: their SQL, written or bound, and their value.

enum class Form { Literal, CastInteger, CastReal, CastText };

// One operand given by the query.
struct Term {
  Value v;
  Form form = Form::Literal;
  std::optional<Coll> collate;

  Operand operand() const {
    Operand o;
    switch (form) {
      case Form::Literal: o.v = v; break;
      case Form::CastInteger:
        o.v = integer_of(v) ? v : integer(*exact_integer(*scan_number(*text_of(v))));
        o.aff = Aff::Integer;
        break;
      case Form::CastReal:
        o.v = integer_of(v) ? real(static_cast<double>(*integer_of(v))) : v;
        o.aff = Aff::Real;
        break;
      case Form::CastText:
        o.v = v;
        o.aff = Aff::Text;
        break;
    }
    if (collate) {
      o.coll = *collate;
      o.strength = Strength::Explicit;
    }
    return o;
  }
};

// Writes terms as literals or as parameters.
struct Writer {
  bool bound = false;
  std::vector<Value> params;

  std::string term(const Term& t) {
    std::string s;
    if (bound) {
      params.push_back(t.v);
      s = "?" + std::to_string(params.size());
    } else {
      s = literal(t.v);
    }
    switch (t.form) {
      case Form::Literal: break;
      case Form::CastInteger: s = "CAST(" + s + " AS INTEGER)"; break;
      case Form::CastReal: s = "CAST(" + s + " AS REAL)"; break;
      case Form::CastText: s = "CAST(" + s + " AS TEXT)"; break;
    }
    if (t.collate) s += " COLLATE " + std::string(kCollName[static_cast<int>(*t.collate)]);
    return s;
  }
};

enum class Kind { Compare, Mirrored, Between, NotBetween, InList, NotInList, CaseBase, CaseSearched };
constexpr const char* kKindName[] = {"v op x",       "x op v",        "BETWEEN",   "NOT BETWEEN",
                                     "IN (list)",    "NOT IN (list)", "CASE v WHEN", "CASE WHEN"};

struct Condition {
  Kind kind = Kind::Compare;
  Op op = Op::Eq;
  std::vector<Term> terms;

  std::string sql(const std::string& column, Writer& w) const {
    switch (kind) {
      case Kind::Compare: return column + " " + kOpSql[static_cast<int>(op)] + " " + w.term(terms[0]);
      case Kind::Mirrored: return w.term(terms[0]) + " " + kOpSql[static_cast<int>(op)] + " " + column;
      case Kind::Between:
      case Kind::NotBetween: {
        const std::string lo = w.term(terms[0]);
        return column + (kind == Kind::Between ? " BETWEEN " : " NOT BETWEEN ") + lo + " AND " + w.term(terms[1]);
      }
      case Kind::InList:
      case Kind::NotInList: {
        std::string s = column + (kind == Kind::InList ? " IN (" : " NOT IN (");
        for (std::size_t i = 0; i < terms.size(); ++i) s += (i ? ", " : "") + w.term(terms[i]);
        return s + ")";
      }
      case Kind::CaseBase: {
        std::string s = "CASE " + column;
        for (std::size_t i = 0; i < terms.size(); ++i) s += " WHEN " + w.term(terms[i]) + " THEN " + std::to_string(i + 1);
        return s + " ELSE 0 END";
      }
      case Kind::CaseSearched: {
        // The comparison twice, with its operand written twice.
        const std::string once = column + " " + kOpSql[static_cast<int>(op)] + " " + w.term(terms[0]);
        const std::string again = column + " " + kOpSql[static_cast<int>(op)] + " " + w.term(terms[0]);
        return "CASE WHEN " + once + " THEN 1 WHEN NOT (" + again + ") THEN 0 END";
      }
    }
    return {};
  }

  // The value the condition takes for a row whose column holds `col`.
  Value value(const Operand& col) const {
    switch (kind) {
      case Kind::Compare:
      case Kind::CaseSearched: return truth_value(compare(op, col, terms[0].operand()));
      case Kind::Mirrored: return truth_value(compare(op, terms[0].operand(), col));
      case Kind::Between:
      case Kind::NotBetween: {
        const Truth in = and3(compare(Op::Ge, col, terms[0].operand()), compare(Op::Le, col, terms[1].operand()));
        return truth_value(kind == Kind::Between ? in : not3(in));
      }
      case Kind::InList:
      case Kind::NotInList: {
        // The items of a list bring no affinity of their own (a CAST item
        // included): the left operand's decides, as against a literal.
        Truth in = false;
        for (const Term& t : terms) {
          Operand item = t.operand();
          item.aff = Aff::None;
          in = or3(in, compare(Op::Eq, col, item));
        }
        return truth_value(kind == Kind::InList ? in : not3(in));
      }
      case Kind::CaseBase:
        for (std::size_t i = 0; i < terms.size(); ++i)
          if (compare(Op::Eq, col, terms[i].operand()) == true) return integer(static_cast<std::int64_t>(i + 1));
        return integer(0);
    }
    return null_value();
  }
};

Truth truth_of(const Value& v) {
  if (is_null(v)) return std::nullopt;
  return *integer_of(v) != 0;
}

// A value a query compares with: one of the round's, a neighbour, or any.
Term pick_term(Dice& d, const Round& round, Aff column_aff, bool allow_collate) {
  Term t;
  t.v = d.chance(70) ? d.pick(round.pool) : random_value(d);
  if (d.chance(30)) {
    // A number next to one of the round's: the nearest real of an integer,
    // the integers around a real, or the next integer or real; written as a
    // number or as its text.
    const Value& base = d.pick(round.pool);
    const int step = d.below(3) - 1;
    std::optional<Value> near;
    if (const auto* i = integer_of(base)) {
      std::int64_t j = 0;
      if (d.chance(50)) near = real(static_cast<double>(*i));
      else if (!__builtin_add_overflow(*i, step, &j)) near = integer(j);
    } else if (const auto* r = real_of(base)) {
      if (d.chance(30) || !std::isfinite(*r) || *r != std::trunc(*r) || std::fabs(*r) >= kTwo63) {
        near = real(std::nextafter(*r, step < 0 ? -kInf : kInf));
      } else {
        std::int64_t j = 0;
        if (!__builtin_add_overflow(static_cast<std::int64_t>(*r), step, &j)) near = integer(j);
      }
    }
    if (near) t.v = d.chance(25) && integer_of(*near) ? text(std::to_string(*integer_of(*near))) : *near;
  }
  if (d.chance(20)) {
    // The same value under another affinity, where the CAST leaves it as it is.
    std::vector<Form> forms;
    if (integer_of(t.v)) forms.push_back(Form::CastInteger), forms.push_back(Form::CastReal);
    if (real_of(t.v)) forms.push_back(Form::CastReal);
    if (const auto* s = text_of(t.v)) {
      if (column_aff != Aff::Blob) forms.push_back(Form::CastText);
      // A text written the way CAST reads an integer.
      if (const std::optional<NumberText> n = scan_number(*s))
        if (const std::optional<std::int64_t> i = exact_integer(*n); i && std::to_string(*i) == *s)
          forms.push_back(Form::CastInteger);
    }
    if (!forms.empty()) t.form = d.pick(forms);
  }
  if (allow_collate && d.chance(10)) t.collate = static_cast<Coll>(d.below(3));
  return t;
}

Condition pick_condition(Dice& d, const Round& round, Aff column_aff) {
  Condition c;
  c.kind = static_cast<Kind>(d.below(8));
  c.op = static_cast<Op>(d.below(8));
  int terms = 1;
  if (c.kind == Kind::Between || c.kind == Kind::NotBetween) terms = 2;
  if (c.kind == Kind::InList || c.kind == Kind::NotInList || c.kind == Kind::CaseBase) terms = 1 + d.below(3);
  for (int i = 0; i < terms; ++i) c.terms.push_back(pick_term(d, round, column_aff, true));
  return c;
}

// The condition pairs no term with the column in the way the model leaves
// undecided.
bool decided(const Condition& c, Aff column_aff) {
  return std::none_of(c.terms.begin(), c.terms.end(),
                      [&](const Term& t) { return undecided_pair(column_aff, t.operand().aff); });
}

const Table& pick_table(Dice& d, const Round& round) {
  const std::vector<const Table*> all = round.all();
  return *all[static_cast<std::size_t>(d.below(static_cast<int>(all.size())))];
}

const Table* find(const std::vector<const Table*>& tables, const std::string& name) {
  for (const Table* t : tables)
    if (t->name == name) return t;
  throw std::logic_error("no table " + name);
}

// ---------------------------------------------------------------------------

class ComparisonPaths : public ::testing::Test {};

// What a column holds after an insert, written or bound, in every shape of
// table; what an INTEGER PRIMARY KEY takes; and that a UNIQUE column or a
// WITHOUT ROWID key refuses a value equal to one it holds and takes any
// other.
TEST_F(ComparisonPaths, WritesHoldWhatTheColumnAffinityMakes) {
  Tally stored("stored values read back (typeof and value)", shown_failures());
  Tally key("INTEGER PRIMARY KEY: the exact integer, or datatype mismatch", shown_failures());
  Tally unique("UNIQUE columns and WITHOUT ROWID keys: equal refused, distinct taken", shown_failures());
  Breakdown breakdown("writes");
  KeyForms forms;
  const WriteChecks checks{&stored, &key, &unique, &breakdown, &forms};
  for (const std::uint64_t seed : seeds()) {
    Dice d(seed);
    for (int r = 0; r < kRoundsPerSeed * 2; ++r) (void)make_round(d, checks);
  }
  std::printf("[comparison paths] an INTEGER PRIMARY KEY given a real that is exactly an integer took %d, refused %d; "
              "given such a text took %d, refused %d\n",
              forms.integral_real_taken, forms.integral_real_refused, forms.integral_text_taken,
              forms.integral_text_refused);
}

// A condition's value in the select list is 1, 0 or NULL as the model
// says, and WHERE, WHERE NOT and IS NULL pick exactly the rows of 1, 0 and
// NULL, on every shape of table, with the values written or bound; and,
// whatever the model says, every shape of table holding the same values
// gives the same rows, written or bound.
TEST_F(ComparisonPaths, ConditionsAgreeOnEveryAccessPath) {
  Tally select_list("a condition's value in the select list", shown_failures());
  Tally where("WHERE, WHERE NOT and IS NULL of a condition", shown_failures());
  Tally paths("the same rows from every shape of table, written or bound", shown_failures());
  Breakdown breakdown("conditions");
  for (const std::uint64_t seed : seeds()) {
    Dice d(seed);
    for (int r = 0; r < kRoundsPerSeed; ++r) {
      Round round = make_round(d, {});
      for (int n = 0; n < 50; ++n) {
        const Condition cond = pick_condition(d, round, Aff::None);
        const bool bound = d.chance(50);
        // The same condition on three shapes of table.
        for (int k = 0; k < 3; ++k) {
          const Table& t = pick_table(d, round);
          if (!decided(cond, t.aff)) continue;
          const std::string name = t.name;
          const std::string how = std::string(bound ? "bound" : "literal");
          const std::string path = std::string(kShapeName[static_cast<int>(t.shape)]);
          verify(select_list, breakdown, std::string("select list: ") + kKindName[static_cast<int>(cond.kind)] + ", " + path,
                 *round.db, {&t}, [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& tt = *find(tables, name);
                   Writer w{bound, {}};
                   const Sql s{"SELECT id, " + cond.sql("v", w) + " FROM " + name, w.params};
                   std::map<std::int64_t, Value> want;
                   for (const Row& row : tt.rows) want[row.id] = cond.value(tt.column(row.held));
                   return check_values_by_id(db, s, want);
                 });
          for (const int which : {0, 1, 2}) {
            const char* label[] = {"WHERE", "WHERE NOT", "IS NULL"};
            verify(where, breakdown, std::string(label[which]) + ": " + kKindName[static_cast<int>(cond.kind)] + ", " + path + ", " + how,
                   *round.db, {&t}, [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                     const Table& tt = *find(tables, name);
                     Writer w{bound, {}};
                     const std::string c = cond.sql("v", w);
                     const std::string filter = which == 0 ? "(" + c + ")" : which == 1 ? "NOT (" + c + ")" : "(" + c + ") IS NULL";
                     const Sql s{"SELECT id FROM " + name + " WHERE " + tt.prefix() + filter, w.params};
                     const Outcome o = db.run(s);
                     std::vector<std::int64_t> want;
                     for (const Row& row : tt.rows) {
                       const Truth truth = truth_of(cond.value(tt.column(row.held)));
                       if ((which == 0 && truth == true) || (which == 1 && truth == false) || (which == 2 && !truth))
                         want.push_back(row.id);
                     }
                     std::sort(want.begin(), want.end());
                     const std::vector<std::int64_t> got = sorted_ids(o);
                     if (!o.error && got == want) return std::nullopt;
                     return Failure{"\n    " + script_line(s), o.error ? "error: " + *o.error : ids_text(got), ids_text(want)};
                   });
          }
        }

        if (n % 2 != 0) continue;
        for (const Table* other : round.all()) {
          // Each table against the one of its type without an index (its
          // rows are the same, but for those a key or UNIQUE refused).
          const Table& reference = other->name[0] == 'o' ? round.others[0] : round.main[0];
          if (other == &reference || other->shape == Shape::IntegerKey) continue;
          const std::string ref_name = reference.name, other_name = other->name;
          const bool other_bound = d.chance(50);
          verify(paths, breakdown,
                 std::string("same rows: ") + kShapeName[static_cast<int>(other->shape)] + (other_bound ? ", bound" : ", literal"),
                 *round.db, {&reference, other}, [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& a = *find(tables, ref_name);
                   const Table& b = *find(tables, other_name);
                   std::set<std::int64_t> common, in_a;
                   for (const Row& row : a.rows) in_a.insert(row.id);
                   for (const Row& row : b.rows)
                     if (in_a.count(row.id)) common.insert(row.id);
                   const auto ids_from = [&](const Table& t, bool use_params, Sql& s) {
                     Writer w{use_params, {}};
                     s = Sql{"SELECT id FROM " + t.name + " WHERE " + t.prefix() + "(" + cond.sql("v", w) + ")", w.params};
                     const Outcome o = db.run(s);
                     std::vector<std::int64_t> ids;
                     for (const std::int64_t id : sorted_ids(o))
                       if (common.count(id)) ids.push_back(id);
                     return std::make_pair(ids, o.error);
                   };
                   Sql sa, sb;
                   const auto [ra, ea] = ids_from(a, false, sa);
                   const auto [rb, eb] = ids_from(b, other_bound, sb);
                   if (!ea && !eb && ra == rb) return std::nullopt;
                   return Failure{"\n    " + script_line(sa) + "\n    " + script_line(sb),
                                  eb ? "error: " + *eb : ids_text(rb) + " from " + other_name,
                                  ea ? "error: " + *ea : ids_text(ra) + " as from " + ref_name};
                 });
        }
      }
    }
  }
}


// The rows of a table a condition holds for (`filter` 0), fails for (1) or
// is NULL for (2).
std::vector<const Row*> rows_where(const Table& t, const std::optional<Condition>& cond, int filter = 0) {
  std::vector<const Row*> out;
  for (const Row& r : t.rows) {
    const Truth truth = cond ? truth_of(cond->value(t.column(r.held))) : Truth(true);
    if ((filter == 0 && truth == true) || (filter == 1 && truth == false) || (filter == 2 && !truth)) out.push_back(&r);
  }
  return out;
}

std::string where_sql(const Table& t, const std::optional<Condition>& cond, Writer& w, const std::string& column = "v") {
  return " WHERE " + t.prefix() + (cond ? "(" + cond->sql(column, w) + ")" : "1");
}

std::string values_text(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) out += (out.empty() ? "" : "; ") + shown(v);
  return out.empty() ? "none" : out;
}

// The values stand one for each class of `members` (equal under the
// collation), each being a value of its class; with `counts`, each class
// also has as many members as its count says.
bool one_per_class(std::vector<std::pair<Value, std::int64_t>> got, const std::vector<Value>& members, Coll coll,
                   bool counts) {
  std::vector<Value> classes = members;
  std::sort(classes.begin(), classes.end(), [&](const Value& a, const Value& b) { return order(a, b, coll) < 0; });
  classes.erase(std::unique(classes.begin(), classes.end(), [&](const Value& a, const Value& b) { return order(a, b, coll) == 0; }),
                classes.end());
  std::sort(got.begin(), got.end(), [&](const auto& a, const auto& b) { return order(a.first, b.first, coll) < 0; });
  if (got.size() != classes.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (order(got[i].first, classes[i], coll) != 0) return false;
    std::int64_t n = 0;
    bool member = false;
    for (const Value& m : members) {
      if (order(m, classes[i], coll) == 0) ++n;
      member = member || same(m, got[i].first);
    }
    if (!member || (counts && n != got[i].second)) return false;
  }
  return true;
}


// ORDER BY with LIMIT, min and max, DISTINCT, GROUP BY, count(DISTINCT)
// and compounds over the rows a condition picks, and max and min of two
// arguments (by value alone, NULL the least), on every shape of table.
TEST_F(ComparisonPaths, SortingGroupingAndSetsFollowTheModel) {
  Tally sorting("ORDER BY with LIMIT, min and max", shown_failures());
  Tally grouping("DISTINCT, GROUP BY, count(DISTINCT) and compounds", shown_failures());
  Breakdown breakdown("sorting, grouping and sets");
  for (const std::uint64_t seed : seeds()) {
    Dice d(seed);
    for (int r = 0; r < kRoundsPerSeed; ++r) {
      Round round = make_round(d, {});
      for (int n = 0; n < 30; ++n) {
        const Table& t = pick_table(d, round);
        const std::string name = t.name;
        const std::string path = kShapeName[static_cast<int>(t.shape)];
        std::optional<Condition> cond;
        if (d.chance(60)) cond = pick_condition(d, round, t.aff);
        if (cond && !decided(*cond, t.aff)) cond.reset();
        const bool bound = d.chance(50);
        const bool desc = d.chance(50);
        const int limit = 1 + d.below(static_cast<int>(t.rows.size()) + 2);

        verify(sorting, breakdown, "ORDER BY v, id LIMIT: " + path, *round.db, {&t},
               [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                 const Table& tt = *find(tables, name);
                 Writer w{bound, {}};
                 const Sql s{"SELECT id FROM " + name + where_sql(tt, cond, w) + " ORDER BY v" +
                                       (desc ? " DESC" : "") + ", id LIMIT " + std::to_string(limit),
                                   w.params};
                 std::vector<const Row*> rows = rows_where(tt, cond);
                 std::stable_sort(rows.begin(), rows.end(), [&](const Row* a, const Row* b) {
                   const int c = order(a->held, b->held, tt.coll);
                   return desc ? c > 0 : c < 0;
                 });
                 std::vector<std::int64_t> want;
                 for (const Row* row : rows)
                   if (static_cast<int>(want.size()) < limit) want.push_back(row->id);
                 const Outcome o = db.run(s);
                 std::vector<std::int64_t> got;
                 for (const auto& row : o.rows) got.push_back(*integer_of(row[0]));
                 if (!o.error && got == want) return std::nullopt;
                 std::string want_text = ids_text(want) + " holding";
                 for (const Row* row : rows) want_text += " " + shown(row->held) + ";";
                 return Failure{"\n    " + script_line(s), o.error ? "error: " + *o.error : ids_text(got), want_text};
               });

        verify(sorting, breakdown, "min and max: " + path, *round.db, {&t},
               [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                 const Table& tt = *find(tables, name);
                 Writer w{bound, {}};
                 const Sql s{"SELECT min(v), max(v) FROM " + name + where_sql(tt, cond, w), w.params};
                 std::vector<Value> members;
                 for (const Row* row : rows_where(tt, cond))
                   if (!is_null(row->held)) members.push_back(row->held);
                 std::optional<Value> lo, hi;
                 for (const Value& m : members) {
                   if (!lo || order(m, *lo, tt.coll) < 0) lo = m;
                   if (!hi || order(m, *hi, tt.coll) > 0) hi = m;
                 }
                 const Outcome o = db.run(s);
                 const auto fits = [&](const Value& got, const std::optional<Value>& want) {
                   if (!want) return is_null(got);
                   return order(got, *want, tt.coll) == 0 &&
                          std::any_of(members.begin(), members.end(), [&](const Value& m) { return same(m, got); });
                 };
                 const bool ok = !o.error && o.rows.size() == 1 && fits(o.rows[0][0], lo) && fits(o.rows[0][1], hi);
                 if (ok) return std::nullopt;
                 return Failure{"\n    " + script_line(s), o.error ? "error: " + *o.error : values_text(o.rows.at(0)),
                                (lo ? shown(*lo) : "NULL") + "; " + (hi ? shown(*hi) : "NULL") + " (or an equal value of the rows)"};
               });

        if (t.coll == Coll::Binary) {
          // Two arguments: the greater or lesser, by value alone.
          Term x = pick_term(d, round, t.aff, false);
          verify(sorting, breakdown, "max(v, x) and min(v, x): " + path, *round.db, {&t},
                 [&, x](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& tt = *find(tables, name);
                   Writer w{bound, {}};
                   const std::string a = w.term(x);
                   const std::string b = w.term(x);
                   const Sql s{"SELECT id, max(v, " + a + "), min(v, " + b + ") FROM " + name, w.params};
                   const Outcome o = db.run(s);
                   std::map<std::int64_t, std::vector<Value>> got;
                   for (const auto& row : o.rows) got[*integer_of(row[0])] = {row[1], row[2]};
                   bool ok = !o.error && got.size() == tt.rows.size();
                   std::string want_text;
                   const Value xv = x.operand().v;
                   for (const Row& row : tt.rows) {
                     // NULL is the least value: min gives it, max the other.
                     const Value& v = row.held;
                     const int c = order(v, xv, Coll::Binary);
                     const Value hi = c >= 0 ? v : xv;
                     const Value lo = c <= 0 ? v : xv;
                     want_text += (want_text.empty() ? "" : "; ") + std::to_string(row.id) + ": " + shown(hi) + ", " + shown(lo);
                     const auto fits = [&](const Value& g, const Value& want) {
                       return (same(g, v) || same(g, xv)) && order(g, want, Coll::Binary) == 0;
                     };
                     ok = ok && got.count(row.id) && fits(got[row.id][0], hi) && fits(got[row.id][1], lo);
                   }
                   if (ok) return std::nullopt;
                   std::string got_text = o.error ? "error: " + *o.error : "";
                   for (const auto& [id, vs] : got) got_text += (got_text.empty() ? "" : "; ") + std::to_string(id) + ": " + values_text(vs);
                   return Failure{"\n    " + script_line(s), got_text, want_text};
                 });
        }

        for (const int form : {0, 1, 2}) {
          const char* label[] = {"DISTINCT", "GROUP BY with counts", "count(DISTINCT)"};
          verify(grouping, breakdown, std::string(label[form]) + ": " + path, *round.db, {&t},
                 [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& tt = *find(tables, name);
                   Writer w{bound, {}};
                   const std::string where = where_sql(tt, cond, w);
                   const Sql s{form == 0   ? "SELECT DISTINCT v FROM " + name + where
                                     : form == 1 ? "SELECT v, count(*) FROM " + name + where + " GROUP BY v"
                                                 : "SELECT count(DISTINCT v) FROM " + name + where,
                                     w.params};
                   std::vector<Value> members;
                   for (const Row* row : rows_where(tt, cond))
                     if (form != 2 || !is_null(row->held)) members.push_back(row->held);
                   const Outcome o = db.run(s);
                   bool ok = !o.error;
                   std::vector<std::pair<Value, std::int64_t>> got;
                   std::string got_text = o.error ? "error: " + *o.error : "";
                   for (const auto& row : o.rows) {
                     got.emplace_back(row[0], row.size() > 1 ? *integer_of(row[1]) : 0);
                     got_text += (got_text.empty() ? "" : "; ") + values_text(row);
                   }
                   if (form == 2) {
                     std::vector<std::pair<Value, std::int64_t>> classes;
                     for (const Value& m : members) classes.emplace_back(m, 0);
                     std::int64_t distinct = 0;
                     for (std::size_t i = 0; i < members.size(); ++i) {
                       bool seen = false;
                       for (std::size_t j = 0; j < i; ++j) seen = seen || order(members[i], members[j], tt.coll) == 0;
                       distinct += !seen;
                     }
                     ok = ok && o.rows.size() == 1 && same(o.rows[0][0], integer(distinct));
                     if (ok) return std::nullopt;
                     return Failure{"\n    " + script_line(s), got_text, std::to_string(distinct) + " of " + values_text(members)};
                   }
                   ok = ok && one_per_class(got, members, tt.coll, form == 1);
                   if (ok) return std::nullopt;
                   return Failure{"\n    " + script_line(s), got_text, "one per class of " + values_text(members)};
                 });
        }

        if (cond) {
          // Two conditions on the same table, met by a compound.
          std::optional<Condition> other = pick_condition(d, round, t.aff);
          if (!decided(*other, t.aff)) other.reset();
          const int op = d.below(3);
          const char* ops[] = {" UNION ", " INTERSECT ", " EXCEPT "};
          verify(grouping, breakdown, std::string("compound") + ops[op] + ": " + path, *round.db, {&t},
                 [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& tt = *find(tables, name);
                   Writer w{bound, {}};
                   const std::string left = "SELECT v FROM " + name + where_sql(tt, cond, w);
                   const std::string right = "SELECT v FROM " + name + where_sql(tt, other, w);
                   const Sql s{left + ops[op] + right, w.params};
                   std::vector<Value> a, b, members;
                   for (const Row* row : rows_where(tt, cond)) a.push_back(row->held);
                   for (const Row* row : rows_where(tt, other)) b.push_back(row->held);
                   const auto in = [&](const Value& v, const std::vector<Value>& set) {
                     return std::any_of(set.begin(), set.end(), [&](const Value& x) { return order(v, x, tt.coll) == 0; });
                   };
                   if (op == 0) {
                     members = a;
                     members.insert(members.end(), b.begin(), b.end());
                   } else {
                     for (const Value& v : a)
                       if (in(v, b) == (op == 1)) members.push_back(v);
                     // Any value of a class both sides hold may stand for it.
                     if (op == 1)
                       for (const Value& v : b)
                         if (in(v, a)) members.push_back(v);
                   }
                   const Outcome o = db.run(s);
                   std::vector<std::pair<Value, std::int64_t>> got;
                   std::string got_text = o.error ? "error: " + *o.error : "";
                   for (const auto& row : o.rows) {
                     got.emplace_back(row[0], 0);
                     got_text += (got_text.empty() ? "" : "; ") + shown(row[0]);
                   }
                   if (!o.error && one_per_class(got, members, tt.coll, false)) return std::nullopt;
                   return Failure{"\n    " + script_line(s), got_text, "one per class of " + values_text(members)};
                 });
        }
      }
    }
  }
}

// Joins of two tables in both orders (CROSS JOIN keeps the order written,
// so the inner table is read through its index or an automatic one), and
// IN (SELECT ...), EXISTS and counts of a correlated subquery; and a column
// without a type compares the same read bare, through unary plus or
// through a subquery.
TEST_F(ComparisonPaths, JoinsAndSubqueriesAgreeInEitherOrder) {
  Tally joins("joins in both orders", shown_failures());
  Tally subqueries("IN (SELECT ...), EXISTS and correlated counts", shown_failures());
  Tally forms("an untyped column read bare, through + and through a subquery", shown_failures());
  Breakdown breakdown("joins and subqueries");
  constexpr Op kOps[] = {Op::Eq, Op::Ne, Op::Lt, Op::Le, Op::Gt, Op::Ge, Op::Is};
  for (const std::uint64_t seed : seeds()) {
    Dice d(seed);
    // The sets made by compounds draw from dice of their own, so that the
    // other cases stay those of the seed.
    Dice compound_dice(seed + 0x69000000);
    for (int r = 0; r < kRoundsPerSeed; ++r) {
      Round round = make_round(d, {});
      for (int n = 0; n < 30; ++n) {
        const Table& a = round.main[static_cast<std::size_t>(d.below(static_cast<int>(round.main.size())))];
        const Table& b = d.chance(70) ? round.others[static_cast<std::size_t>(d.below(2))] : pick_table(d, round);
        if (&a == &b || undecided_pair(a.aff, b.aff)) continue;
        const std::string an = a.name, bn = b.name;
        const Op op = kOps[d.below(static_cast<int>(std::size(kOps)))];
        const bool a_left = d.chance(60);
        const std::string op_sql = kOpSql[static_cast<int>(op)];
        const std::string cond = a_left ? "a.v " + op_sql + " b.v" : "b.v " + op_sql + " a.v";
        const auto holds = [&](const Table& ta, const Row& ra, const Table& tb, const Row& rb) {
          return a_left ? compare(op, ta.column(ra.held), tb.column(rb.held))
                        : compare(op, tb.column(rb.held), ta.column(ra.held));
        };
        const std::string key = std::string(kShapeName[static_cast<int>(a.shape)]) + " with " +
                                kShapeName[static_cast<int>(b.shape)];
        for (const int order_of : {0, 1, 2}) {
          const char* label[] = {"a CROSS JOIN b", "b CROSS JOIN a", "a, b"};
          verify(joins, breakdown, std::string(label[order_of]) + ": " + key, *round.db, {&a, &b},
                 [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& ta = *find(tables, an);
                   const Table& tb = *find(tables, bn);
                   const std::string from = order_of == 0   ? an + " AS a CROSS JOIN " + bn + " AS b"
                                            : order_of == 1 ? bn + " AS b CROSS JOIN " + an + " AS a"
                                                            : an + " AS a, " + bn + " AS b";
                   const std::string prefix = ta.prefix().empty() ? "" : "a." + ta.prefix();
                   const Sql s{"SELECT a.id, b.id FROM " + from + " WHERE " + prefix + cond, {}};
                   std::vector<std::pair<std::int64_t, std::int64_t>> want, got;
                   for (const Row& ra : ta.rows)
                     for (const Row& rb : tb.rows)
                       if (holds(ta, ra, tb, rb) == true) want.emplace_back(ra.id, rb.id);
                   const Outcome o = db.run(s);
                   for (const auto& row : o.rows) got.emplace_back(*integer_of(row[0]), *integer_of(row[1]));
                   std::sort(want.begin(), want.end());
                   std::sort(got.begin(), got.end());
                   if (!o.error && got == want) return std::nullopt;
                   const auto text_of_pairs = [](const auto& pairs) {
                     std::string out = "pairs {";
                     for (const auto& [x, y] : pairs) out += " " + std::to_string(x) + "|" + std::to_string(y);
                     return out + " }";
                   };
                   return Failure{"\n    " + script_line(s), o.error ? "error: " + *o.error : text_of_pairs(got), text_of_pairs(want)};
                 });
        }

        // The subquery reads b for every row of a.
        const int form = d.below(4);
        const char* form_label[] = {"a.v IN (SELECT b.v)", "a.v NOT IN (SELECT b.v)", "EXISTS", "count(*) of"};
        verify(subqueries, breakdown, std::string(form_label[form]) + ": " + key, *round.db, {&a, &b},
               [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                 const Table& ta = *find(tables, an);
                 const Table& tb = *find(tables, bn);
                 std::string expr;
                 if (form <= 1) expr = std::string("a.v") + (form == 0 ? " IN " : " NOT IN ") + "(SELECT v FROM " + bn + ")";
                 else if (form == 2) expr = "EXISTS (SELECT 1 FROM " + bn + " AS b WHERE " + cond + ")";
                 else expr = "(SELECT count(*) FROM " + bn + " AS b WHERE " + cond + ")";
                 const Sql s{"SELECT a.id, " + expr + " FROM " + an + " AS a", {}};
                 std::map<std::int64_t, Value> want;
                 for (const Row& ra : ta.rows) {
                   if (form <= 1) {
                     Truth in = false;
                     for (const Row& rb : tb.rows) in = or3(in, compare(Op::Eq, ta.column(ra.held), tb.column(rb.held)));
                     want[ra.id] = truth_value(form == 0 ? in : not3(in));
                   } else {
                     std::int64_t count = 0;
                     for (const Row& rb : tb.rows) count += holds(ta, ra, tb, rb) == true;
                     want[ra.id] = integer(form == 2 ? count > 0 : count);
                   }
                 }
                 return check_values_by_id(db, s, want);
               });

        // The set of a compound: its column takes b's type from the first
        // arm, while the other arms add values of any kind as they are, so
        // that a TEXT set holds numbers too. The left side, through unary
        // plus, brings no affinity of its own. (Binary collations only, and
        // no REAL set, whose column would turn the integers it reads into
        // reals.)
        if (a.coll == Coll::Binary && b.coll == Coll::Binary && b.aff != Aff::Real) {
          std::vector<Value> added;
          for (int k = 1 + compound_dice.below(3); k > 0; --k) added.push_back(compound_dice.pick(round.pool));
          const bool negated = compound_dice.chance(30);
          std::string arms;
          for (const Value& v : added) arms += " UNION ALL SELECT " + literal(v);
          const std::string label = std::string(negated ? "+a.v NOT IN" : "+a.v IN") + " (SELECT v FROM (SELECT v FROM b UNION ALL ...)) against " +
                                    kAffName[static_cast<int>(b.aff)];
          verify(subqueries, breakdown, label, *round.db, {&a, &b},
                 [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& ta = *find(tables, an);
                   const Table& tb = *find(tables, bn);
                   const Sql s{"SELECT a.id, +a.v" + std::string(negated ? " NOT IN " : " IN ") + "(SELECT v FROM (SELECT v FROM " + bn +
                                   arms + ")) FROM " + an + " AS a",
                               {}};
                   std::map<std::int64_t, Value> want;
                   for (const Row& ra : ta.rows) {
                     const Operand left{ra.held, Aff::None, Coll::Binary, Strength::None};
                     Truth in = false;
                     for (const Row& rb : tb.rows) in = or3(in, compare(Op::Eq, left, {rb.held, tb.aff, Coll::Binary, Strength::None}));
                     for (const Value& v : added) in = or3(in, compare(Op::Eq, left, {v, tb.aff, Coll::Binary, Strength::None}));
                     want[ra.id] = truth_value(negated ? not3(in) : in);
                   }
                   return check_values_by_id(db, s, want);
                 });
        }

        // A column of BLOB affinity read bare, through unary plus and
        // through a subquery, against the other column.
        const Table* u = a.aff == Aff::Blob ? &a : b.aff == Aff::Blob ? &b : nullptr;
        const Table* other = u == &a ? &b : &a;
        for (int k = 0; k < 4 && u && u->coll == Coll::Binary && other->coll == Coll::Binary; ++k) {
          const std::string un = u->name, on = other->name;
          const Op form_op = kOps[d.below(static_cast<int>(std::size(kOps)))];
          const std::string form_sql = kOpSql[static_cast<int>(form_op)];
          verify(forms, breakdown, "v, +v and (SELECT v) against " + std::string(kAffName[static_cast<int>(other->aff)]),
                 *round.db, {u, other}, [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                   const Table& tu = *find(tables, un);
                   const Table& to = *find(tables, on);
                   const Sql s{"SELECT u.id, o.id, u.v " + form_sql + " o.v, +u.v " + form_sql + " o.v, (SELECT v FROM " + un +
                                         " AS u2 WHERE u2.id = u.id) " + form_sql + " o.v FROM " + un + " AS u, " + on + " AS o",
                                     {}};
                   const Outcome o = db.run(s);
                   bool ok = !o.error && o.rows.size() == tu.rows.size() * to.rows.size();
                   std::string got_text = o.error ? "error: " + *o.error : "", want_text;
                   std::map<std::pair<std::int64_t, std::int64_t>, Value> want;
                   for (const Row& ru : tu.rows)
                     for (const Row& ro : to.rows)
                       want[{ru.id, ro.id}] = truth_value(compare(form_op, tu.column(ru.held), to.column(ro.held)));
                   for (const auto& row : o.rows) {
                     const auto it = want.find({*integer_of(row[0]), *integer_of(row[1])});
                     const bool row_ok = it != want.end() && same(row[2], it->second) && same(row[3], it->second) &&
                                         same(row[4], it->second);
                     if (!row_ok) {
                       got_text += (got_text.empty() ? "" : "; ") + values_text(row);
                       if (it != want.end())
                         want_text += (want_text.empty() ? "" : "; ") + values_text({row[0], row[1], it->second, it->second, it->second});
                     }
                     ok = ok && row_ok;
                   }
                   if (ok) return std::nullopt;
                   return Failure{"\n    " + script_line(s), got_text, want_text};
                 });
        }
      }
    }
  }
}

// DELETE and UPDATE with a condition touch exactly the rows it holds for,
// on every shape of table; each runs in a transaction rolled back after.
TEST_F(ComparisonPaths, DeletesAndUpdatesTouchTheRowsTheConditionPicks) {
  Tally writes("DELETE and UPDATE ... WHERE", shown_failures());
  Breakdown breakdown("deletes and updates");
  for (const std::uint64_t seed : seeds()) {
    Dice d(seed);
    for (int r = 0; r < kRoundsPerSeed; ++r) {
      Round round = make_round(d, {});
      for (int n = 0; n < 40; ++n) {
        const Table& t = pick_table(d, round);
        const Condition cond = pick_condition(d, round, t.aff);
        if (!decided(cond, t.aff)) continue;
        const std::string name = t.name;
        const bool bound = d.chance(50);
        const bool del = d.chance(50);
        verify(writes, breakdown, std::string(del ? "DELETE: " : "UPDATE: ") + kShapeName[static_cast<int>(t.shape)], *round.db, {&t},
               [&](Db& db, const std::vector<const Table*>& tables) -> std::optional<Failure> {
                 const Table& tt = *find(tables, name);
                 Writer w{bound, {}};
                 const std::string where = where_sql(tt, cond, w);
                 const Sql s{del ? "DELETE FROM " + name + where : "UPDATE " + name + " SET m = 1" + where, w.params};
                 std::vector<std::int64_t> want;
                 for (const Row* row : rows_where(tt, cond)) want.push_back(row->id);
                 std::sort(want.begin(), want.end());
                 db.must("BEGIN");
                 const Outcome o = db.run(s);
                 std::vector<std::int64_t> got;
                 if (del) {
                   std::set<std::int64_t> left;
                   for (const auto& [id, v] : read_back(db, tt)) left.insert(id);
                   for (const Row& row : tt.rows)
                     if (!left.count(row.id)) got.push_back(row.id);
                 } else {
                   got = sorted_ids(db.run("SELECT id FROM " + name + " WHERE m = 1"));
                 }
                 db.must("ROLLBACK");
                 std::sort(got.begin(), got.end());
                 if (!o.error && got == want) return std::nullopt;
                 return Failure{"\n    " + script_line(s), o.error ? "error: " + *o.error : ids_text(got), ids_text(want)};
               });
      }
    }
  }
}

// The cases that first showed these faults, as the model answers them: one
// value for what a REAL column shows and compares, one row set for every
// path, and no other number in an INTEGER PRIMARY KEY.
TEST_F(ComparisonPaths, TheReportedCasesGiveOneAnswer) {
  struct Step {
    const char* sql;
    std::vector<Value> params;
    std::vector<std::vector<Value>> rows;
    const char* error = nullptr;  // a part of the error expected instead
  };
  const double e18 = 1e18, big = 4611686018427387904.0;
  const bool blob_meets_real_as_real = kBlobColumnLeavesTheOtherAffinity;
  const std::vector<std::vector<Value>> none, one_pair = {{integer(1), integer(1)}};
  const Value equal = integer(blob_meets_real_as_real ? 1 : 0);
  const std::vector<Step> steps = {
      {"CREATE TABLE r(id INTEGER PRIMARY KEY, v REAL UNIQUE)", {}, {}},
      {"INSERT INTO r VALUES (1, 1e18)", {}, {}},
      {"INSERT INTO r VALUES (2, '1000000000000000001')", {}, {}, "UNIQUE constraint failed: r.v"},
      {"SELECT id, v FROM r", {}, {{integer(1), real(e18)}}},
      {"SELECT v, count(*) FROM r GROUP BY v", {}, {{real(e18), integer(1)}}},
      {"SELECT id FROM r WHERE v = 1e18", {}, {{integer(1)}}},
      {"CREATE TABLE a(id INTEGER PRIMARY KEY, v REAL)", {}, {}},
      {"CREATE INDEX ai ON a(v, id)", {}, {}},
      {"INSERT INTO a VALUES (1, '4611686018427387907'), (2, 4611686018427387905)", {}, {}},
      {"SELECT id, v FROM a ORDER BY v, id", {}, {{integer(1), real(big)}, {integer(2), real(big)}}},
      {"SELECT id FROM a WHERE v = 4611686018427387904.0 ORDER BY id", {}, {{integer(1)}, {integer(2)}}},
      {"SELECT id, v = 4611686018427387904.0 FROM a ORDER BY id", {}, {{integer(1), integer(1)}, {integer(2), integer(1)}}},
      {"CREATE TABLE t(id INTEGER PRIMARY KEY, v REAL)", {}, {}},
      {"INSERT INTO t VALUES (1, 9007199254740992.0)", {}, {}},
      {"SELECT id FROM t WHERE v = 9007199254740993", {}, {{integer(1)}}},
      {"SELECT id FROM t WHERE v = CAST('9007199254740993' AS INTEGER)", {}, {}},
      {"SELECT id FROM t WHERE v = ?", {integer(9007199254740993)}, {{integer(1)}}},
      {"SELECT id FROM t WHERE v = ?", {text("9007199254740993")}, {{integer(1)}}},
      {"CREATE INDEX i ON t(v)", {}, {}},
      {"SELECT id FROM t WHERE v = 9007199254740993", {}, {{integer(1)}}},
      {"SELECT id FROM t WHERE v = CAST('9007199254740993' AS INTEGER)", {}, {}},
      {"SELECT id FROM t WHERE v = ?", {integer(9007199254740993)}, {{integer(1)}}},
      {"SELECT id FROM t WHERE v = ?", {text("9007199254740993")}, {{integer(1)}}},
      {"CREATE TABLE s(id INTEGER PRIMARY KEY, n)", {}, {}},
      {"CREATE TABLE u(id INTEGER PRIMARY KEY, x REAL)", {}, {}},
      {"INSERT INTO s VALUES (1, 9223372036854775807)", {}, {}},
      {"INSERT INTO u VALUES (1, 9.223372036854776e18)", {}, {}},
      // n has no affinity of its own, so x's REAL makes a real of it:
      // 2^63 - 1 becomes 2^63, equal to x and not less (read otherwise,
      // both keep their values, and n is less).
      {"SELECT s.id, u.id FROM u CROSS JOIN s WHERE s.n < u.x", {}, blob_meets_real_as_real ? none : one_pair},
      {"SELECT s.id, u.id FROM s CROSS JOIN u WHERE s.n < u.x", {}, blob_meets_real_as_real ? none : one_pair},
      {"SELECT s.n = u.x, +s.n = u.x, (SELECT n FROM s) = u.x FROM s, u", {}, {{equal, equal, equal}}},
      {"CREATE TABLE p(v INTEGER PRIMARY KEY, id)", {}, {}},
      {"INSERT INTO p VALUES ('2.5', 1)", {}, {}, "datatype mismatch"},
      {"INSERT INTO p VALUES ('18446744073709551616.0', 3)", {}, {}, "datatype mismatch"},
      {"INSERT INTO p VALUES (3.5, 2)", {}, {}, "datatype mismatch"},
      {"INSERT INTO p VALUES (1e19, 4)", {}, {}, "datatype mismatch"},
      {"SELECT count(*) FROM p", {}, {{integer(0)}}},
  };
  Db db;
  for (const Step& step : steps) {
    const Outcome o = db.run(Sql{step.sql, step.params});
    const std::string got = o.rows.empty() && !o.error ? "no rows" : [&] {
      std::string out;
      for (const auto& row : o.rows) out += (out.empty() ? "" : "; ") + shown(row);
      return out + (o.error ? " error: " + *o.error : "");
    }();
    if (step.error) {
      EXPECT_TRUE(contains(o.error, step.error)) << script_line({step.sql, step.params}) << "\n  got: " << got;
      continue;
    }
    bool ok = !o.error && o.rows.size() == step.rows.size();
    for (std::size_t i = 0; ok && i < o.rows.size(); ++i) {
      ok = o.rows[i].size() == step.rows[i].size();
      for (std::size_t k = 0; ok && k < o.rows[i].size(); ++k) ok = same(o.rows[i][k], step.rows[i][k]);
    }
    std::string want;
    for (const auto& row : step.rows) want += (want.empty() ? "" : "; ") + shown(row);
    EXPECT_TRUE(ok) << script_line({step.sql, step.params}) << "\n  got:  " << got << "\n  want: " << (want.empty() ? "no rows" : want);
  }
}

// The model itself on answers worked out by hand from the rules it follows.
TEST_F(ComparisonPaths, TheModelFollowsItsRules) {
  const std::pair<const char*, Aff> names[] = {
      {"INTEGER", Aff::Integer}, {"BIGINT", Aff::Integer}, {"FLOATING POINT", Aff::Integer}, {"VARCHAR(20)", Aff::Text},
      {"CLOB", Aff::Text},       {"", Aff::Blob},          {"ANY", Aff::Blob},              {"DOUBLE PRECISION", Aff::Real},
      {"FLOAT", Aff::Real},      {"DECIMAL(10,5)", Aff::Numeric}, {"BOOLEAN", Aff::Numeric}};
  for (const auto& [name, aff] : names) EXPECT_EQ(declared_affinity(name), aff) << name;

  const std::pair<double, const char*> texts[] = {
      {5.0, "5.0"},          {-0.0, "0.0"},          {0.1, "0.1"},       {1e15, "1e+15"},   {-1.5e20, "-1.5e+20"},
      {1e-5, "1e-05"},       {1.5e-7, "1.5e-07"},    {1e-10, "1e-010"},  {0.0001, "0.0001"}, {0.00009, "9e-05"},
      {2.0 / 3, "0.666666666666667"}, {3.3000000000000003, "3.3"}, {123456789012345.6, "123456789012346"},
      {100000000000000.25, "100000000000000"}, {123456789012345.0, "123456789012345.0"}, {kInf, "Inf"},
      {9007199254740993.0, "9.00719925474099e+15"}};
  for (const auto& [x, want] : texts) EXPECT_EQ(real_text(x), want) << x;

  const std::pair<const char*, std::optional<Value>> numbers[] = {
      {" 12 ", integer(12)},        {"1.5e3", real(1500.0)}, {"0x1A", std::nullopt},  {"12abc", std::nullopt},
      {"e5", std::nullopt},         {"5e", std::nullopt},    {"", std::nullopt},      {".5", real(0.5)},
      {"5.", real(5.0)},            {"+7", integer(7)},      {"\f5\r", integer(5)},   {"\v5", std::nullopt},
      {"0000000000000000000000012", integer(12)},           {"18446744073709551616", std::nullopt},
      {"9223372036854775808", std::nullopt},                {"-9223372036854775808", integer(kMin)},
      {"18446744073709551616.0", real(18446744073709551616.0)}, {"1e999", real(kInf)}};
  for (const auto& [t, want] : numbers) {
    const std::optional<Value> got = number_in_text(t);
    EXPECT_EQ(got.has_value(), want.has_value()) << "'" << t << "'";
    if (got && want) {
      EXPECT_TRUE(same(*got, *want)) << "'" << t << "': " << shown(*got);
    }
  }

  // What columns hold: a REAL column the real, an INTEGER one a real past 2^51.
  EXPECT_TRUE(same(stored(Aff::Real, text("1000000000000000001")), real(1e18)));
  EXPECT_TRUE(same(stored(Aff::Real, text("5")), real(5.0)));
  EXPECT_TRUE(same(stored(Aff::Integer, text("3.0")), integer(3)));
  EXPECT_TRUE(same(stored(Aff::Numeric, real(0x1p51)), real(0x1p51)));
  EXPECT_TRUE(same(stored(Aff::Numeric, real(0x1p51 - 1)), integer((std::int64_t{1} << 51) - 1)));
  EXPECT_TRUE(same(stored(Aff::Text, real(3.0)), text("3.0")));
  EXPECT_TRUE(same(stored(Aff::Blob, text("5")), text("5")));

  // Comparisons: a REAL column makes a real of an integer, an INTEGER CAST
  // does not; a column without a type takes the other side's affinity.
  const Operand column_2p53{real(0x1p53), Aff::Real, Coll::Binary, Strength::Implicit};
  EXPECT_EQ(compare(Op::Eq, column_2p53, {integer(9007199254740993)}), true);
  EXPECT_EQ(compare(Op::Eq, column_2p53, {text("9007199254740993")}), true);
  EXPECT_EQ(compare(Op::Eq, column_2p53, {integer(9007199254740993), Aff::Integer}), false);
  const Operand untyped{integer(kMax), Aff::Blob, Coll::Binary, Strength::Implicit};
  const Operand real_2p63{real(0x1p63), Aff::Real, Coll::Binary, Strength::Implicit};
  EXPECT_EQ(compare(Op::Lt, untyped, real_2p63), !kBlobColumnLeavesTheOtherAffinity);
  EXPECT_EQ(compare(Op::Eq, untyped, real_2p63), kBlobColumnLeavesTheOtherAffinity);
  EXPECT_EQ(compare(Op::Eq, {integer(kMax), Aff::Blob, Coll::Binary, Strength::Implicit},
                    {integer(kMax), Aff::Blob, Coll::Binary, Strength::Implicit}),
            true);
  EXPECT_EQ(compare(Op::Eq, {integer(kMax)}, {real(0x1p63)}), false);
  // TEXT affinity writes the number as a TEXT column stores it.
  const Operand text_column{text("3.0"), Aff::Text, Coll::Binary, Strength::Implicit};
  EXPECT_EQ(compare(Op::Eq, text_column, {real(3.0)}), true);
  EXPECT_EQ(compare(Op::Eq, text_column, {integer(3)}), false);
  EXPECT_EQ(compare(Op::Lt, {text("10")}, {integer(9), Aff::Integer}), false);
  // Collations: explicit beats implicit, the left wins between implicit ones.
  const Operand nocase{text("a"), Aff::Text, Coll::NoCase, Strength::Implicit};
  EXPECT_EQ(compare(Op::Eq, nocase, {text("A")}), true);
  EXPECT_EQ(compare(Op::Eq, nocase, {text("A"), Aff::None, Coll::Binary, Strength::Explicit}), false);
  EXPECT_EQ(compare(Op::Eq, {text("A"), Aff::Text, Coll::Binary, Strength::Implicit}, nocase), false);
  EXPECT_EQ(compare(Op::Eq, {text("a \t"), Aff::Text, Coll::Rtrim, Strength::Implicit}, {text("a")}), true);
  // NULL: unknown, but IS and IS NOT decide.
  EXPECT_EQ(compare(Op::Eq, {null_value()}, {null_value()}), std::nullopt);
  EXPECT_EQ(compare(Op::Is, {null_value()}, {null_value()}), true);
  EXPECT_EQ(compare(Op::IsNot, {integer(1)}, {null_value()}), true);

  // An INTEGER PRIMARY KEY takes exactly a 64-bit integer, or nothing.
  EXPECT_EQ(exact_key(text("2.5")), std::nullopt);
  EXPECT_EQ(exact_key(text("18446744073709551616.0")), std::nullopt);
  EXPECT_EQ(exact_key(real(3.5)), std::nullopt);
  EXPECT_EQ(exact_key(real(1e19)), std::nullopt);
  EXPECT_EQ(exact_key(real(0x1p63)), std::nullopt);
  EXPECT_EQ(exact_key(real(-0x1p63)), kMin);
  EXPECT_EQ(exact_key(text("3")), 3);
  EXPECT_EQ(exact_key(text(" 1e3 ")), 1000);
  EXPECT_EQ(exact_key(text("9223372036854775807.0")), kMax);
  EXPECT_EQ(exact_key(text("-9.22337203685478e+18")), std::nullopt);
}

}  // namespace
}  // namespace quern
