// Randomized checks, on fixed seeds, of the text functions over values of
// every kind, of || with reals, and of group_concat and string_agg over
// mixes of kinds. Each expectation is computed here from the generated value
// itself (its code points, its bytes, the text it was written from), never
// by the engine.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "random_sql_check.hpp"
#include "sql_fixture.hpp"

namespace quern_core::engine_test {
namespace {

// ---------------------------------------------------------------------------
// Texts as code points, drawn from characters whose case mappings and white
// space property are written down here.

std::string utf8(const std::u32string& s) {
  // The result can hold zero bytes, since random_char also draws code point 0, so callers must
  // keep its size and not treat it as a C string.
  std::string out;
  for (const char32_t c : s) append_utf8(out, c);
  return out;
}

// One character outside ASCII with its expected mappings. They are strings because a mapping can
// be longer than its source: U+00DF uppercases to the two letters SS. A character without case
// maps to itself.
struct OtherChar {
  char32_t c;
  std::u32string lower, upper;
  bool space;
};

// Both random_char and the expectations read this table, so a character added here is drawn at
// once, and its mappings and space flag must be right. Both letters of a case pair are listed,
// because other looks up only the character itself.
const std::vector<OtherChar>& other_chars() {
  static const std::vector<OtherChar> v = {
      {0xE9, U"\u00E9", U"\u00C9", false},          // é
      {0xC9, U"\u00E9", U"\u00C9", false},          // É
      {0xDF, U"\u00DF", U"SS", false},              // ß
      {0x3A9, U"\u03C9", U"\u03A9", false},         // Ω
      {0x3C9, U"\u03C9", U"\u03A9", false},         // ω
      {0x1F600, U"\U0001F600", U"\U0001F600", false},
      {0x200B, U"\u200B", U"\u200B", false},        // zero width space: not white space
      {0xFEFF, U"\uFEFF", U"\uFEFF", false},
      {0x85, U"\u0085", U"\u0085", true},
      {0xA0, U"\u00A0", U"\u00A0", true},
      {0x1680, U"\u1680", U"\u1680", true},
      {0x2003, U"\u2003", U"\u2003", true},
      {0x2028, U"\u2028", U"\u2028", true},
      {0x2029, U"\u2029", U"\u2029", true},
      {0x202F, U"\u202F", U"\u202F", true},
      {0x3000, U"\u3000", U"\u3000", true},
  };
  return v;
}

// Gives nullptr for a character outside the table. lower_of and upper_of then keep it as it is,
// and is_space takes it as no white space.
const OtherChar* other(char32_t c) {
  for (const OtherChar& o : other_chars())
    if (o.c == c) return &o;
  return nullptr;
}

// Space and 9 to 13 (tab to carriage return) are tested directly; beyond those, only the table's
// flag counts. U+200B is listed with false, so a trim must leave it in place.
bool is_space(char32_t c) {
  if (c == ' ' || (c >= 9 && c <= 13)) return true;
  const OtherChar* o = other(c);
  return o && o->space;
}

// ASCII letters move by 32, so 'A' (65) becomes 'a' (97); the rest goes through the table or
// stays.
std::u32string lower_of(const std::u32string& s) {
  std::u32string out;
  for (const char32_t c : s) {
    if (c >= 'A' && c <= 'Z') out += c + 32;
    else if (const OtherChar* o = other(c)) out += o->lower;
    else out += c;
  }
  return out;
}

// The result can have more characters than s: "t" followed by U+00DF gives "TSS", three characters
// from two.
std::u32string upper_of(const std::u32string& s) {
  std::u32string out;
  for (const char32_t c : s) {
    if (c >= 'a' && c <= 'z') out += c - 32;
    else if (const OtherChar* o = other(c)) out += o->upper;
    else out += c;
  }
  return out;
}

// The ends that stripped works on: Start for ltrim, End for rtrim, Both for trim.
enum class Side { Both, Start, End };

// Moves b and e inward while strip accepts the character at that end, then keeps [b, e). For two
// spaces, "a" and one space with Both, b goes 0 to 2 and e goes 4 to 3, which leaves "a". If every
// character is stripped, b and e meet and the result is empty.
template <class Strip>
std::u32string stripped(const std::u32string& s, Side side, Strip strip) {
  std::size_t b = 0, e = s.size();
  if (side != Side::End)
    while (b < e && strip(s[b])) ++b;
  if (side != Side::Start)
    while (e > b && strip(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Widens each byte to one code point, which holds only for ASCII; pass number texts here, not
// UTF-8.
std::u32string ascii32(const std::string& s) { return std::u32string(s.begin(), s.end()); }

std::string hex_of(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would give a negative index into kHex. 0xC3 gives
  // 12 and 3, so "C3".
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Reals whose display text (what CAST(r AS TEXT) gives) is known.
struct KnownReal {
  double value;
  const char* text;
};
// Values can be looked up with == because the expectations use the very doubles stored here. An
// integral real keeps ".0" in this form, unlike in the text that || makes.
constexpr KnownReal kKnownReals[] = {
    {1.5, "1.5"},     {-2.0, "-2.0"},   {0.1, "0.1"},         {100.0, "100.0"},
    {-0.25, "-0.25"}, {3.25, "3.25"},   {123456.789, "123456.789"}, {0.0, "0.0"},
    {-7.75, "-7.75"}, {1e14, "100000000000000.0"},
};

// ---------------------------------------------------------------------------
// Values of every kind, each with what is known of its text.

struct Generated {
  // When text is present it must describe exactly this value, since the expectations are computed
  // from text while the engine is given value.
  Value value;
  // The characters of a text, of an integer's decimal form or of a known
  // real's display text; absent for NULL, blobs and other reals.
  std::optional<std::u32string> text;
};

// Of 100 draws, 60 are printable ASCII (0x20 to 0x7E), 10 are ASCII white space, 2 are NUL and 28
// come from the table. NUL counts as an ordinary character of one byte in the expected lengths.
char32_t random_char(Dice& d) {
  const int r = d.below(100);
  if (r < 60) return static_cast<char32_t>(0x20 + d.below(0x5F));  // printable ASCII
  if (r < 70) return static_cast<char32_t>(9 + d.below(5));        // tab .. carriage return
  if (r < 72) return 0;
  return d.pick(other_chars()).c;
}

// The ends are added after the n drawn characters, so a text can be two longer than max_len: up to
// 10 characters for 8.
std::u32string random_text(Dice& d, int max_len) {
  std::u32string s;
  const int n = d.below(max_len + 1);
  for (int i = 0; i < n; ++i) s += random_char(d);
  // White space at the ends is what the trims are about.
  if (d.chance(30)) s.insert(s.begin(), d.chance(50) ? U' ' : d.pick(other_chars()).c);
  if (d.chance(30)) s += d.chance(50) ? U'\t' : U'\u3000';
  return s;
}

// Mixes small numbers from -1000 to 1000, the two extremes, and 64 random bits shifted right by 0
// to 63. The arithmetic shift keeps the sign and spreads the values over all magnitudes; a shift
// by 63 leaves 0 or -1.
std::int64_t random_integer(Dice& d) {
  switch (d.below(4)) {
    case 0: return d.below(2001) - 1000;
    case 1: return d.chance(50) ? INT64_MIN : INT64_MAX;
    default: return static_cast<std::int64_t>(d.bits()) >> d.below(64);
  }
}

// Draws from six sources until the value is finite, because random bits can form a NaN or an
// infinity and strtod can overflow.
double random_real(Dice& d) {
  for (;;) {
    double x = 0;
    switch (d.below(6)) {
      case 0: x = std::bit_cast<double>(d.bits()); break;
      // The mask keeps the sign and the 52 fraction bits and clears the exponent, so the result is
      // subnormal or zero.
      case 1: x = std::bit_cast<double>(d.bits() & 0x800FFFFFFFFFFFFFull); break;  // subnormal
      case 2: x = static_cast<double>(static_cast<std::int64_t>(d.bits()) >> d.below(64)); break;
      // The exponent runs from -1074 to 1023, which covers every power of two a double can hold,
      // from the smallest subnormal up.
      case 3: x = std::ldexp(1.0, d.below(2098) - 1074); break;
      case 4: {
        char buf[48];
        // Exponents from -330 to 309 reach past both ends of the range: strtod may return zero,
        // which is kept, or infinity, which is drawn again.
        std::snprintf(buf, sizeof buf, "%de%d", d.below(2000000000) - 1000000000, d.below(640) - 330);
        x = std::strtod(buf, nullptr);
        break;
      }
      default: {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%lld.%d", static_cast<long long>(random_integer(d) % 100000000),
                      d.below(1000000));
        x = std::strtod(buf, nullptr);
        break;
      }
    }
    // Flipping the sign of half the values also produces -0.0 from zero.
    if (std::isfinite(x)) return d.chance(50) ? -x : x;
  }
}

// These look like numbers but are passed as texts, so they must be treated as texts: " 12 " has
// length 4 and trims to the text "12", never to an integer.
const std::vector<std::string>& numeric_texts() {
  static const std::vector<std::string> v = {"12", " 12 ", "-7", "1.5e3", "0x10", "3.0", "  +5\t", "1e400", ".5", "9223372036854775808"};
  return v;
}

Generated random_value(Dice& d) {
  switch (d.below(7)) {
    case 0: return {Value::null(), std::nullopt};
    case 1: {
      const std::int64_t i = random_integer(d);
      return {Value::from_i64(i), ascii32(std::to_string(i))};
    }
    case 2: {
      const KnownReal& k = kKnownReals[d.below(std::size(kKnownReals))];
      return {Value::from_f64(k.value), ascii32(k.text)};
    }
    // No text is given for an arbitrary real, so checks that need its display text are skipped;
    // typeof and the plain case and trim functions are still checked.
    case 3: return {Value::from_f64(random_real(d)), std::nullopt};
    case 4: {
      const std::string& s = d.pick(numeric_texts());
      return {Value::build_text(s), ascii32(s)};
    }
    case 5: {
      const std::u32string s = random_text(d, 8);
      return {Value::build_text(utf8(s)), s};
    }
    default: {
      // Zero to six bytes. About a quarter are 0x80 or above and so rarely form valid UTF-8, a
      // quarter are control bytes and the rest are A to Z.
      Blob b(static_cast<std::size_t>(d.below(7)));
      for (auto& x : b) {
        const int r = d.below(4);
        x = static_cast<std::uint8_t>(r == 0 ? 0x80 + d.below(0x80) : r == 1 ? d.below(0x20) : 0x41 + d.below(26));
      }
      return {Value::from_blob(std::move(b)), std::nullopt};
    }
  }
}

Value text_value(const std::u32string& s) { return Value::build_text(utf8(s)); }

class RandomTextValues : public SqlTest {};

// lower, upper, the trims, length, octet_length, hex and typeof: NULL gives
// NULL, a number comes back unchanged from the case and trim functions, a
// blob as an equal blob; texts change by the tables above.
TEST_F(RandomTextValues, TextFunctionsOverEveryKind) {
  BoundRunner runner(conn_);
  Tally tally("text functions over values of every kind");
  struct Fn {
    const char* name;
    Side side;
  };
  // The order matters: entries 2 to 4 are taken again below as the three trims. The side is read
  // only for those; the other functions carry Both as a filler.
  const Fn one_arg[] = {{"lower", Side::Both}, {"upper", Side::Both}, {"trim", Side::Both},
                        {"ltrim", Side::Start}, {"rtrim", Side::End}, {"length", Side::Both},
                        {"octet_length", Side::Both}, {"hex", Side::Both}, {"typeof", Side::Both}};
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    Dice d(seed);
    for (int n = 0; n < 1200; ++n) {
      const Generated x = random_value(d);
      const Value& v = x.value;
      for (const Fn& f : one_arg) {
        const std::string name = f.name;
        // Stays empty when the expected result cannot be worked out, and the check is then
        // skipped.
        std::optional<Value> want;
        if (name == "typeof") {
          static const char* const kNames[] = {"null", "integer", "real", "text", "blob"};
          // Indexed by the enumerator's number, so kNames must follow the order of ValueType.
          // typeof is handled before the NULL branch because it names NULL instead of returning
          // it.
          want = Value::build_text(kNames[static_cast<int>(v.value_type())]);
        } else if (v.is_null()) {
          want = Value::null();
        } else if (name == "lower" || name == "upper" || name.find("trim") != std::string::npos) {
          if (!v.is_text()) want = v;
          else if (name == "lower") want = text_value(lower_of(*x.text));
          else if (name == "upper") want = text_value(upper_of(*x.text));
          else want = text_value(stripped(*x.text, f.side, is_space));
        } else if (v.is_blob()) {
          // For a blob, length and octet_length both count bytes.
          const auto& b = v.as_blob();
          if (name == "hex") want = Value::build_text(hex_of({reinterpret_cast<const char*>(b.data()), b.size()}));
          else want = Value::from_i64(static_cast<std::int64_t>(b.size()));
        } else if (x.text) {
          // Numbers get here too, through their decimal or display text. For text, length counts
          // code points and octet_length counts UTF-8 bytes: U+00E9 has length 1, octet_length 2
          // and hex C3A9.
          const std::string bytes = utf8(*x.text);
          if (name == "length") want = Value::from_i64(static_cast<std::int64_t>(x.text->size()));
          else if (name == "octet_length") want = Value::from_i64(static_cast<std::int64_t>(bytes.size()));
          else want = Value::build_text(hex_of(bytes));
        }
        if (!want) continue;  // a real whose display text is not known here
        const std::string sql = "SELECT " + name + "(?1)";
        const auto got = runner.run(sql, {v});
        tally.check(got.error.empty() && same_value(got.row[0], *want), sql_with(sql, {v}),
                    got.error.empty() ? shown(got.row[0]) : got.error, shown(*want));
      }
      // With a set of characters to strip, a number is trimmed as its text
      // and gives a text; a blob stays as it is.
      std::u32string chars;
      // chars is the expected meaning of set and has to be kept in step with it; for NULL it stays
      // empty, so a number still becomes its text, with nothing removed.
      Value set = Value::null();
      if (const int r = d.below(10); r == 0) {
        set = Value::null();  // strips nothing
      } else if (r == 1) {
        // The digits of the number form the set: 12 strips any '1' or '2' at the ends.
        set = Value::from_i64(d.below(100));
        chars = ascii32(std::to_string(set.as_integer()));
      } else {
        chars = random_text(d, 3);
        set = text_value(chars);
      }
      for (const Fn& f : {one_arg[2], one_arg[3], one_arg[4]}) {
        std::optional<Value> want;
        if (v.is_null()) want = Value::null();
        else if (v.is_blob()) want = v;
        else if (x.text)
          want = text_value(stripped(*x.text, f.side, [&](char32_t c) { return chars.find(c) != std::u32string::npos; }));
        if (!want) continue;
        const std::string sql = std::string("SELECT ") + f.name + "(?1, ?2)";
        const auto got = runner.run(sql, {v, set});
        tally.check(got.error.empty() && same_value(got.row[0], *want), sql_with(sql, {v, set}),
                    got.error.empty() ? shown(got.row[0]) : got.error, shown(*want));
      }
    }
  }
}

// '' || r is the shortest positional text that reads back to r: no
// exponent, no fraction when r is integral, and CAST of it gives r again.
TEST_F(RandomTextValues, RealsConcatenateToTextThatReadsBack) {
  BoundRunner runner(conn_);
  Tally tally("'' || r read back as r");
  const std::string sql = "SELECT '' || ?1, CAST(('' || ?1) AS REAL)";
  // Edges of the double range and values that are hard to print briefly. 9007199254740993 is 2^53
  // + 1, which a double cannot hold, so the literal is stored as 9007199254740992.
  std::vector<double> reals = {DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, 1e20, 1e-7, 1e23,
                               -36.82851853425445, 999999999999999.9, 0.1, 1.0, -1.0, 9007199254740993.0};
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    Dice d(seed);
    for (int n = 0; n < 2000; ++n) reals.push_back(random_real(d));
  }
  for (const double r : reals) {
    const std::vector<Value> params = {Value::from_f64(r)};
    const auto got = runner.run(sql, params);
    std::string why;
    if (!got.error.empty()) {
      why = got.error;
    } else if (!got.row[0].is_text() || !got.row[1].is_float()) {
      why = "kinds " + shown(got.row[0]) + ", " + shown(got.row[1]);
    } else {
      const std::string text(got.row[0].text_view());
      // The point check below fails when this equals "the text has a point": 100 must give "100",
      // so "100.0" fails, and 0.1 must have its point.
      const bool integral = std::trunc(r) == r;
      // The tests run in order and only the first failure is reported. This comparison takes 0.0
      // and -0.0 as equal.
      if (got.row[1].as_float() != r) why = "CAST gave " + shown(got.row[1]);
      else if (text.find_first_of("eE") != std::string::npos) why = "an exponent";
      else if (std::strtod(text.c_str(), nullptr) != r) why = "reads back as another number";
      else if (integral == (text.find('.') != std::string::npos)) why = "a fraction part present or missing";
      else if (!integral && text.back() == '0') why = "a trailing zero";
      else if (text != shortest_positional_text(r)) why = "not the fewest digits, " + shortest_positional_text(r);
      if (!why.empty()) why = "text " + sql_literal(got.row[0]) + ": " + why;
    }
    tally.check(why.empty(), sql_with(sql, params), why, "the shortest positional text of " + sql_literal(params[0]));
  }
  // The infinities have words of their own.
  for (const auto& [r, text] : {std::pair{HUGE_VAL, "ainf"}, std::pair{-HUGE_VAL, "a-inf"}, std::pair{1.0, "a1"}}) {
    // random_real never returns an infinity, so these are checked by hand. The 1.0 case shows that
    // || drops the ".0" that a display text has.
    const auto got = runner.run("SELECT 'a' || ?1", {Value::from_f64(r)});
    tally.check(got.error.empty() && same_value(got.row[0], Value::build_text(text)),
                sql_with("SELECT 'a' || ?1", {Value::from_f64(r)}), got.error.empty() ? shown(got.row[0]) : got.error,
                std::string("text '") + text + "'");
  }
}

// group_concat and string_agg join the bytes of every non-NULL argument, a
// number's text and a blob's raw bytes, with the separator's bytes between
// them; a lone argument keeps a blob as it is.
TEST_F(RandomTextValues, GroupConcatJoinsTheBytesOfEveryKind) {
  BoundRunner runner(conn_);
  Tally tally("group_concat over mixes of kinds");
  // The bytes a value adds to the joined text. NULL gives none, which matters for a NULL
  // separator: the values are then joined with nothing between them.
  const auto bytes_of = [](const Value& v) -> std::string {
    switch (v.value_type()) {
      case ValueType::Null: return "";
      case ValueType::Integer: return std::to_string(v.as_integer());
      case ValueType::Float:
        for (const KnownReal& k : kKnownReals)
          if (k.value == v.as_float()) return k.text;
        // Not reached as long as the loop below replaces each real that has no known text.
        throw std::logic_error("unknown real");
      case ValueType::Text: return std::string(v.text_view());
      default: return std::string(v.as_blob().begin(), v.as_blob().end());
    }
  };
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    Dice d(seed);
    for (int n = 0; n < 1500; ++n) {
      const int count = 1 + d.below(6);
      std::vector<Value> params;
      for (int i = 0; i < count; ++i) {
        Generated g = random_value(d);
        // Reals only from the table, whose display text is known.
        if (g.value.is_float() && !g.text) g.value = Value::from_f64(kKnownReals[d.below(std::size(kKnownReals))].value);
        if (d.chance(15)) g.value = Value::null();
        params.push_back(std::move(g.value));
      }
      // Covers an empty separator, one of two bytes, a blob holding a comma, a blob holding a lone
      // byte that is not valid UTF-8, a number and NULL.
      static const std::vector<Value> kSeparators = {
          Value::build_text(","), Value::build_text(""), Value::build_text("--"), Value::build_text("\xC3\xA9"),
          Value::from_blob(Blob{0x2C}), Value::from_blob(Blob{0x80}), Value::from_i64(7), Value::null()};
      // Pushed last, so the separator is parameter count + 1. Nothing is added to params
      // afterwards, which keeps the reference sep valid.
      params.push_back(d.pick(kSeparators));
      const Value& sep = params.back();
      // Builds one row per value, each with the same separator. For count 2 the source is SELECT
      // ?1 AS v, ?3 AS s UNION ALL SELECT ?2, ?3, and the values are expected to be joined in that
      // order.
      std::string sql = "SELECT group_concat(v, s), string_agg(v, s), group_concat(v) FROM (SELECT ?1 AS v, ?" +
                        std::to_string(count + 1) + " AS s";
      for (int i = 2; i <= count; ++i) sql += " UNION ALL SELECT ?" + std::to_string(i) + ", ?" + std::to_string(count + 1);
      sql += ")";
      // NULLs are dropped before joining and leave no separator behind: 'a', NULL, 'b' with ","
      // gives "a,b". If only NULLs remain the result is NULL.
      const auto expect = [&](const std::string& separator) {
        std::vector<const Value*> present;
        for (int i = 0; i < count; ++i)
          if (!params[static_cast<std::size_t>(i)].is_null()) present.push_back(&params[static_cast<std::size_t>(i)]);
        if (present.empty()) return Value::null();
        // Only a lone blob keeps its kind; a lone number still becomes its text, and a blob among
        // other values adds its bytes to a text.
        if (present.size() == 1 && present[0]->is_blob()) return *present[0];
        std::string joined;
        for (std::size_t i = 0; i < present.size(); ++i) {
          if (i > 0) joined += separator;
          joined += bytes_of(*present[i]);
        }
        return Value::build_text(std::move(joined));
      };
      const Value want = expect(bytes_of(sep));
      // Without a second argument the separator is a comma, whatever s holds.
      const Value want_comma = expect(",");
      const auto got = runner.run(sql, params);
      if (!got.error.empty()) {
        // After an error there is no row to read, so the statement counts as one failure and the
        // three comparisons are skipped.
        tally.fail(sql_with(sql, params), got.error, shown(want));
        continue;
      }
      tally.check(same_value(got.row[0], want), sql_with(sql, params) + " (group_concat(v, s))", shown(got.row[0]),
                  shown(want));
      tally.check(same_value(got.row[1], want), sql_with(sql, params) + " (string_agg(v, s))", shown(got.row[1]),
                  shown(want));
      tally.check(same_value(got.row[2], want_comma), sql_with(sql, params) + " (group_concat(v))",
                  shown(got.row[2]), shown(want_comma));
    }
  }
}

}  // namespace
}  // namespace quern_core::engine_test
