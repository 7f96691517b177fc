/*
 * Compares, prints and adds dynamically typed values, and packs rows of them into records in
 * SQLite's format. Equality, partial order and total order reduce both operands to a View and meet
 * in one `order` function, so an owned Value and a RefValue pointing into a payload sort alike. A
 * record keeps two parallel parts: the payload bytes, and a list of RefValues whose text and blob
 * offsets count from the start of that payload. Whatever rewrites one part must rewrite the other.
 * Writing measures the row first, then emits the header, then the bodies; key comparison reads the
 * RefValues without decoding the header again.
 */
#include "quern_core/types.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/value_length.hpp"
#include "support/numeric.hpp"

namespace quern_core {
namespace {

// ---------------------------------------------------------------------------
// A uniform view of a Value or a RefValue, for equality and order.

struct View {
  // The type decides which of the other fields counts; the rest keep their defaults. `bytes` only
  // borrows from the value or payload it was taken from, so a View must not outlive its source.
  ValueType type = ValueType::Null;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view bytes;
};

View view_of(const Value& v) noexcept {
  View out;
  out.type = v.value_type();
  switch (out.type) {
    case ValueType::Integer: out.i = v.as_integer(); break;
    case ValueType::Float: out.f = v.as_float(); break;
    case ValueType::Text: out.bytes = v.text_view(); break;
    case ValueType::Blob: {
      const Blob& b = v.as_blob();
      out.bytes = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      break;
    }
    default: break;
  }
  return out;
}

// The offsets in a RefValue mean nothing without the payload they were made for, so the caller has
// to pass that same payload. Text and blob are both read as raw bytes here; the type keeps them
// apart.
View view_of(const RefValue& v, std::span<const std::uint8_t> payload) noexcept {
  View out;
  out.type = v.value_type();
  switch (out.type) {
    case ValueType::Integer: out.i = v.as_integer(); break;
    case ValueType::Float: out.f = v.as_float(); break;
    case ValueType::Text:
    case ValueType::Blob: out.bytes = v.text_in(payload); break;
    default: break;
  }
  return out;
}

// Storage classes sort as null, numbers, text, then the rest. Integer and Float share a rank so
// that they are compared by numeric value and not by type.
constexpr int rank(ValueType t) noexcept {
  switch (t) {
    case ValueType::Null: return 0;
    case ValueType::Integer:
    case ValueType::Float: return 1;
    case ValueType::Text: return 2;
    default: return 3;
  }
}

// Two nulls are equivalent here, which differs from SQL's `=`. The result is unordered only when a
// NaN is involved, and `total_order` relies on that.
std::partial_ordering order(const View& a, const View& b) noexcept {
  const int ra = rank(a.type), rb = rank(b.type);
  if (ra != rb) return ra <=> rb;
  switch (ra) {
    case 0: return std::partial_ordering::equivalent;
    case 1:
      if (a.type == ValueType::Integer) {
        if (b.type == ValueType::Integer) return a.i <=> b.i;
        return compare_integer_real(a.i, b.f);
      }
      if (b.type == ValueType::Float) return a.f <=> b.f;
      // The helper takes the integer first, so with the float on the left the operands are
      // swapped; `0 <=>` turns the answer round again, less becoming greater.
      return 0 <=> compare_integer_real(b.i, a.f);
    default: return compare_bytes(a.bytes, b.bytes);
  }
}

// The order of key comparison: as `order`, with a NaN below every other
// number and equal to another NaN, so that sorting stays well defined.
std::strong_ordering total_order(const View& a, const View& b) noexcept {
  const std::partial_ordering o = order(a, b);
  if (o == std::partial_ordering::less) return std::strong_ordering::less;
  if (o == std::partial_ordering::greater) return std::strong_ordering::greater;
  if (o == std::partial_ordering::equivalent) return std::strong_ordering::equal;
  // Only an unordered result reaches this point, so at least one side is a NaN. If it is not both,
  // the side holding the NaN is the smaller one.
  const bool a_nan = a.type == ValueType::Float && std::isnan(a.f);
  const bool b_nan = b.type == ValueType::Float && std::isnan(b.f);
  if (a_nan && b_nan) return std::strong_ordering::equal;
  return a_nan ? std::strong_ordering::less : std::strong_ordering::greater;
}

// ---------------------------------------------------------------------------
// Text forms.

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// The returned view points into the caller's `buf`, which must stay alive while the view is used
// and be large enough for the longest output the format and precision can give.
std::string_view format(char* buf, std::size_t size, double x, std::chars_format fmt, int precision) {
  auto r = std::to_chars(buf, buf + size, x, fmt, precision);
  return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

std::string_view format_shortest(char* buf, std::size_t size, double x, std::chars_format fmt) {
  auto r = std::to_chars(buf, buf + size, x, fmt);
  return {buf, static_cast<std::size_t>(r.ptr - buf)};
}

std::string_view strip_trailing_zeros(std::string_view digits) noexcept {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

// Writes 15 significant digits, one before the point and 14 after, then drops the zeros at the
// end. For 1.5e20 the scientific form is 1.50000000000000e+20, which becomes 1.5e+20. A fraction
// of only zeros takes the point with it, so 1e15 gives 1e+15.
void append_exponent_form(std::string& out, double x) {
  char buf[64];
  const std::string_view s = format(buf, sizeof buf, x, std::chars_format::scientific, 14);
  const std::size_t e = s.find('e');
  const std::string_view mantissa = s.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  // Without an exponent or a point there is nothing to take apart, and the `e + 1` and `dot + 1`
  // below would wrap to 0.
  if (e == std::string_view::npos || dot == std::string_view::npos) {
    out += s;
    return;
  }
  out += mantissa.substr(0, dot);
  const std::string_view frac = strip_trailing_zeros(mantissa.substr(dot + 1));
  if (!frac.empty()) {
    out += '.';
    out += frac;
  }
  out += 'e';
  std::string_view exp = s.substr(e + 1);
  const bool negative = !exp.empty() && exp.front() == '-';
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
  while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
  out += negative ? "-0" : "+";
  out += exp;
}

// Keeps about 15 significant digits without an exponent. The shortest exact form is made first,
// only to learn how many digits stand before the point and how many places are worth printing; the
// number is then formatted again with that precision so that it is rounded properly.
void append_fixed_form(std::string& out, double x) {
  char shortest_buf[64];
  const std::string_view shortest =
      format_shortest(shortest_buf, sizeof shortest_buf, x, std::chars_format::fixed);
  const std::size_t dot = shortest.find('.');
  char buf[64];
  if (dot == std::string_view::npos) {
    out += format(buf, sizeof buf, x, std::chars_format::scientific, 14);
    return;
  }
  std::string_view int_digits = shortest.substr(0, dot);
  if (!int_digits.empty() && int_digits.front() == '-') int_digits.remove_prefix(1);
  const std::string_view frac_digits = shortest.substr(dot + 1);
  // With no digit other than 0 the search returns npos, and the minimum turns that into the length
  // of the fraction.
  const std::size_t leading_zeros =
      std::min(frac_digits.find_first_not_of('0'), frac_digits.size());
  // Zeros right after the point are not significant when the integer part is 0, so they earn extra
  // places. 0.00123 gets 15 + 2 = 17, while 99.5 gets 15 - 2 = 13.
  std::ptrdiff_t p = int_digits == "0"
                         ? 15 + static_cast<std::ptrdiff_t>(leading_zeros)
                         : 15 - static_cast<std::ptrdiff_t>(int_digits.size());
  // More places than the shortest form has would show binary noise: 0.1 asks for 15 places but has
  // one, and prints as 0.1. One third has 16 digits and is cut to 15.
  p = std::clamp<std::ptrdiff_t>(p, 0, static_cast<std::ptrdiff_t>(frac_digits.size()));
  const std::string_view s = format(buf, sizeof buf, x, std::chars_format::fixed, static_cast<int>(p));
  // Fifteen integer digits leave no places, and the formatted text then has no point. Going on
  // would make `point + 1` wrap to 0 and print the digits twice.
  if (p == 0) {
    out += s;
    return;
  }
  const std::size_t point = s.find('.');
  out += s.substr(0, point);
  const std::string_view frac = strip_trailing_zeros(s.substr(point + 1));
  // Rounding may leave only zeros (99.99999999999999 to 13 places): keep one,
  // as the integral form does.
  out += '.';
  out += frac.empty() ? std::string_view("0") : frac;
}

// Uses the shortest form that reads back as the same double, unlike the 15 digits of
// `append_float_text`. A whole number gains .0 so that it cannot be taken for an integer: 1 prints
// as 1.0, while 1e+20 is left alone.
void append_float_debug(std::string& out, double x) {
  char buf[64];
  const std::string_view s = format_shortest(buf, sizeof buf, x, std::chars_format::general);
  out += s;
  if (std::isfinite(x) && s.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_blob_debug(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}

// The longest prefix of at most `limit` bytes that does not cut a UTF-8
// sequence in half.
std::string_view utf8_prefix(std::string_view s, std::size_t limit) noexcept {
  if (s.size() <= limit) return s;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

// Reached when a register holds something other than a Value where a row or key is expected.
[[noreturn]] void unreachable_register() {
  throw InternalFault("internal error: entered unreachable code");
}

}  // namespace

std::string_view to_string(ValueType t) noexcept {
  switch (t) {
    case ValueType::Null: return "NULL";
    case ValueType::Integer: return "INT";
    case ValueType::Float: return "REAL";
    case ValueType::Text: return "TEXT";
    case ValueType::Blob: return "BLOB";
    case ValueType::Error: return "ERROR";
  }
  return "ERROR";
}

std::ostream& operator<<(std::ostream& os, ValueType t) { return os << to_string(t); }

// The text form of a REAL, used by `write_text` and so also when a number is joined to text. A NaN
// appends nothing, just as a null does.
void append_float_text(std::string& out, double x) {
  if (std::isnan(x)) return;
  if (std::isinf(x)) {
    out += x > 0 ? "Inf" : "-Inf";
    return;
  }
  // Negative zero equals 0.0 as well, so it loses its sign here.
  if (x == 0.0) {
    out += "0.0";
    return;
  }
  const double ax = std::fabs(x);
  // Values from 0.0001 up to but not including 1e15 are written without an exponent. The upper
  // bound keeps the integer part to 15 digits, which `append_fixed_form` counts on.
  if (ax < 1e-4 || ax >= 1e15) {
    append_exponent_form(out, x);
    return;
  }
  const double t = std::round(x);
  // A value within 1e-14 of a whole number prints as that number with one zero, so
  // 3.000000000000004 becomes 3.0. 99.99999999999999 is about 1.4e-14 away from 100 and goes on to
  // the fixed form.
  if (std::fabs(x - t) < 1e-14 &&
      static_cast<double>(support::saturating_cast<std::int64_t>(t)) == t) {
    char buf[64];
    out += format(buf, sizeof buf, x, std::chars_format::fixed, 1);
    return;
  }
  append_fixed_form(out, x);
}

// Copies well-formed UTF-8 unchanged and puts U+FFFD in place of the rest, so the output is valid
// UTF-8 whatever the bytes are. Each round consumes at least one byte.
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    // The narrowed bounds hold for the second byte only. They shut out overlong forms (after E0
    // and F0), surrogates (after ED) and code points above U+10FFFF (after F4).
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if (b >= 0xE1 && b <= 0xEC) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b >= 0xEE && b <= 0xEF) need = 2;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    // Stray continuation bytes, C0, C1 and anything above F4 cannot start a sequence, so each is
    // replaced by itself.
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Replace the maximal valid prefix of a broken sequence by one U+FFFD;
    // the byte that broke it starts over.
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || bytes[j] < lo || bytes[j] > hi) {
        complete = false;
        break;
      }
      // From the third byte on, the ordinary continuation range applies again.
      lo = 0x80, hi = 0xBF;
    }
    if (complete) out.append(reinterpret_cast<const char*>(bytes.data()) + i, j - i);
    else out += kReplacement;
    // For E2 82 41, the loop stops at 41 with `j` on it: one U+FFFD stands for the first two
    // bytes, and 41 is read next as the letter A.
    i = j;
  }
}

// ---------------------------------------------------------------------------
// Value

void Value::write_text(std::string& out) const {
  switch (value_type()) {
    case ValueType::Integer: append_i64(out, as_integer()); break;
    case ValueType::Float: append_float_text(out, as_float()); break;
    case ValueType::Text: out += text_view(); break;
    case ValueType::Blob: append_utf8_lossy(out, as_blob()); break;
    default: break;
  }
}

std::string Value::to_string() const {
  std::string out;
  write_text(out);
  return out;
}

std::string Value::debug() const {
  std::string out;
  switch (value_type()) {
    case ValueType::Integer:
      out += "Integer(";
      append_i64(out, as_integer());
      out += ')';
      break;
    case ValueType::Float:
      out += "Float(";
      append_float_debug(out, as_float());
      out += ')';
      break;
    case ValueType::Text:
      out += "Text(Text { value: ";
      append_debug_quoted(out, text_view());
      out += as_text().subtype == TextSubtype::Json ? ", subtype: Json })" : ", subtype: Text })";
      break;
    case ValueType::Blob:
      out += "Blob(";
      append_blob_debug(out, as_blob());
      out += ')';
      break;
    default: out += "Null"; break;
  }
  return out;
}

// Compares across types: an integer can equal a float of the same numeric value, and null equals
// null. A NaN is unordered and therefore equals nothing, not even itself; use `total_order` where
// that would break a sort or a lookup.
bool operator==(const Value& a, const Value& b) noexcept {
  return order(view_of(a), view_of(b)) == std::partial_ordering::equivalent;
}

std::partial_ordering operator<=>(const Value& a, const Value& b) noexcept {
  return order(view_of(a), view_of(b));
}

std::strong_ordering total_order(const Value& a, const Value& b) noexcept {
  return total_order(view_of(a), view_of(b));
}

// The collation matters only when both sides are text. A text against another type is settled by
// rank, before any collation could apply.
std::strong_ordering total_order(const Value& a, const Value& b, CollationSeq collation) noexcept {
  if (a.is_text() && b.is_text()) return collation.compare_strings(a.text_view(), b.text_view());
  return total_order(a, b);
}

std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.debug(); }

// Adds numbers and joins texts, as the operands require. The order of the tests is part of the
// result: null is checked first, so null plus a blob gives the blob, and only then does a blob on
// either side turn the result into 0.0.
Value& Value::operator+=(Value rhs) {
  if (is_null()) {
    *this = std::move(rhs);
    return *this;
  }
  if (rhs.is_null()) return *this;
  if (is_blob() || rhs.is_blob()) {
    *this = from_f64(0.0);
    return *this;
  }
  if (is_text()) {
    // Alternatives 1 to 4 of `repr_` are integer, float, text and blob. The right side is appended
    // in place, so "a" plus 1 becomes "a1", and the subtype falls back to plain Text because
    // joined JSON need not be JSON.
    Text& t = std::get<3>(repr_);
    rhs.write_text(t.value);
    t.subtype = TextSubtype::Text;
    return *this;
  }
  // The left side can only be a number by now, so it is written out first and the text follows: 1
  // plus "b" gives "1b".
  if (rhs.is_text()) {
    std::string s;
    write_text(s);
    s += rhs.text_view();
    *this = build_text(std::move(s));
    return *this;
  }
  if (is_integer() && rhs.is_integer()) {
    // The sum is taken unsigned so that overflow wraps, where signed overflow would be undefined:
    // the largest integer plus 1 becomes the smallest.
    const auto sum = static_cast<std::uint64_t>(as_integer()) + static_cast<std::uint64_t>(rhs.as_integer());
    *this = from_i64(static_cast<std::int64_t>(sum));
    return *this;
  }
  const double l = is_integer() ? static_cast<double>(as_integer()) : as_float();
  const double r = rhs.is_integer() ? static_cast<double>(rhs.as_integer()) : rhs.as_float();
  *this = from_f64(l + r);
  return *this;
}

// Stricter than adding a Value: null, text and blob throw, so a counter has to be set to a number
// before its first step. Integers wrap on overflow.
Value& Value::operator+=(std::int64_t n) {
  if (is_integer()) {
    const auto sum = static_cast<std::uint64_t>(as_integer()) + static_cast<std::uint64_t>(n);
    repr_.emplace<1>(static_cast<std::int64_t>(sum));
  } else if (is_float()) {
    repr_.emplace<2>(as_float() + static_cast<double>(n));
  } else {
    throw InternalFault("counter increment of a " + std::string(quern_core::to_string(value_type())) +
                        " value");
  }
  return *this;
}

// Two integers divide as integers, truncating toward zero, so 7 / 2 is 3; a float on either side
// makes it 3.5. If either operand is not a number, null included, the result is 0.0.
Value& Value::operator/=(const Value& rhs) {
  const bool l_num = is_integer() || is_float();
  const bool r_num = rhs.is_integer() || rhs.is_float();
  if (!l_num || !r_num) {
    *this = from_f64(0.0);
    return *this;
  }
  if (is_integer() && rhs.is_integer()) {
    const std::int64_t a = as_integer(), b = rhs.as_integer();
    // Both cases are undefined behaviour in C++: a zero divisor, and the smallest integer by -1,
    // whose quotient does not fit in 64 bits.
    if (b == 0 || (a == INT64_MIN && b == -1))
      throw InternalFault("integer division of " + std::to_string(a) + " by " + std::to_string(b));
    repr_.emplace<1>(a / b);
    return *this;
  }
  const double l = is_integer() ? static_cast<double>(as_integer()) : as_float();
  const double r = rhs.is_integer() ? static_cast<double>(rhs.as_integer()) : rhs.as_float();
  *this = from_f64(l / r);
  return *this;
}

// ---------------------------------------------------------------------------
// RefValue

void Value::assign_text(std::string_view s, TextSubtype subtype) {
  if (Text* t = std::get_if<3>(&repr_)) {
    t->value.assign(s);
    t->subtype = subtype;
  } else {
    repr_.emplace<3>(Text{std::string(s), subtype});
  }
}

// Reuses the existing buffer like `assign_text`. `b` must not point into this value's own storage,
// since that is overwritten or destroyed while `b` is being read.
void Value::assign_blob(std::span<const std::uint8_t> b) {
  if (Blob* v = std::get_if<4>(&repr_)) {
    v->assign(b.begin(), b.end());
  } else {
    repr_.emplace<4>(b.begin(), b.end());
  }
}

// Copies text out of the payload and carries the subtype along, so the result stays valid after
// the payload changes.
Value RefValue::to_owned(std::span<const std::uint8_t> payload) const {
  switch (type_) {
    case ValueType::Integer: return Value::from_i64(i_);
    case ValueType::Float: return Value::from_f64(f_);
    case ValueType::Text: return Value::from_text(Text{std::string(text_in(payload)), subtype_});
    case ValueType::Blob: return Value::from_blob(blob_in(payload));
    default: return Value::null();
  }
}

// Shows at most 256 bytes of text and 32 of a blob. The truncated flag goes by the full length, so
// it is right even when the text is cut a few bytes earlier to keep a character whole.
std::string RefValue::debug(std::span<const std::uint8_t> payload) const {
  std::string out;
  switch (type_) {
    case ValueType::Integer:
      out += "Integer(";
      append_i64(out, i_);
      out += ')';
      break;
    case ValueType::Float:
      out += "Float(";
      append_float_debug(out, f_);
      out += ')';
      break;
    case ValueType::Text: {
      const std::string_view s = text_in(payload);
      out += "Text { data: ";
      append_debug_quoted(out, utf8_prefix(s, 256));
      out += s.size() > 256 ? ", truncated: true }" : ", truncated: false }";
      break;
    }
    case ValueType::Blob: {
      const auto b = blob_in(payload);
      out += "Blob { data: ";
      append_blob_debug(out, b.first(std::min<std::size_t>(b.size(), 32)));
      out += b.size() > 32 ? ", truncated: true }" : ", truncated: false }";
      break;
    }
    default: out += "Null"; break;
  }
  return out;
}

std::partial_ordering compare_ref_values(const RefValue& a, std::span<const std::uint8_t> pa,
                                         const RefValue& b, std::span<const std::uint8_t> pb) noexcept {
  return order(view_of(a, pa), view_of(b, pb));
}

// ---------------------------------------------------------------------------
// AggContext

std::string AggContext::debug() const {
  // `std::visit` needs an overload for each alternative of `state`, so a new kind of aggregate
  // will not compile until it has one here.
  struct Visitor {
    std::string operator()(const Avg& a) const { return "Avg(" + a.sum.debug() + ", " + a.count.debug() + ")"; }
    std::string operator()(const Sum& s) const { return "Sum(" + s.value.debug() + ")"; }
    std::string operator()(const Count& c) const { return "Count(" + c.value.debug() + ")"; }
    std::string operator()(const Max& m) const { return "Max(" + opt(m.value) + ")"; }
    std::string operator()(const Min& m) const { return "Min(" + opt(m.value) + ")"; }
    std::string operator()(const GroupConcat& g) const { return "GroupConcat(" + g.value.debug() + ")"; }
    std::string operator()(const External& e) const {
      return "External(argc: " + std::to_string(e.argc) + ", result: " + opt(e.result) + ")";
    }
    // Keeps "no value yet" (None) apart from a stored null (Some(Null)).
    static std::string opt(const std::optional<Value>& v) { return v ? "Some(" + v->debug() + ")" : "None"; }
  };
  return std::visit(Visitor{}, state);
}

// ---------------------------------------------------------------------------
// Records

std::uint64_t SerialType::of(const Value& v) noexcept {
  switch (v.value_type()) {
    case ValueType::Integer: return of_integer(v.as_integer());
    case ValueType::Float: return 7;
    case ValueType::Text: return 2 * static_cast<std::uint64_t>(v.text_view().size()) + 13;
    case ValueType::Blob: return 2 * static_cast<std::uint64_t>(v.as_blob().size()) + 12;
    default: return 0;
  }
}

ImmutableRecord::ImmutableRecord(std::size_t payload_capacity, std::size_t value_capacity) {
  payload_.reserve(payload_capacity);
  values_.reserve(value_capacity);
}

namespace {

// The length of a record header whose serial types take `types_len` bytes:
// they follow the varint of the length itself.
std::uint64_t header_length(std::uint64_t types_len) noexcept {
  if (types_len <= 126) return types_len + 1;
  std::uint64_t u = varint_len(types_len);
  for (;;) {
    const std::uint64_t header_len = types_len + u;
    const std::uint64_t l = varint_len(header_len);
    if (l == u) return header_len;
    u = l;
  }
}

}  // namespace

template <class At>
ImmutableRecord ImmutableRecord::write(std::size_t count, At at) {
  ImmutableRecord rec;
  rec.write_into(count, at);
  return rec;
}

// Builds payload and values from `at(0)` to `at(count - 1)`. `at` is called several times per
// column, so it must give the same value each time, or the sizes measured first won't match the
// bytes written later.
template <class At>
void ImmutableRecord::write_into(std::size_t count, At at) {
  ImmutableRecord& rec = *this;
  std::uint64_t types_len = 0, body_len = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t st = SerialType::of(at(i));
    types_len += varint_len(st);
    body_len += SerialType::size(st);
  }
  const std::uint64_t header_len = header_length(types_len);
  const std::uint64_t total = header_len + body_len;
  // A row is held whole in memory: it is no longer than the longest value.
  if (total > kMaxValueLength) throw ValueTooBig();

  rec.recreating_ = false;
  rec.payload_.assign(static_cast<std::size_t>(total), 0);
  rec.values_.clear();
  rec.values_.reserve(count);
  std::uint8_t* p = rec.payload_.data();
  std::size_t pos = write_varint(std::span(p, 9), header_len);
  for (std::size_t i = 0; i < count; ++i) pos += write_varint(std::span(p + pos, 9), SerialType::of(at(i)));

  // Bodies start right after the header, in column order and without padding.
  pos = static_cast<std::size_t>(header_len);
  for (std::size_t i = 0; i < count; ++i) {
    const Value& v = at(i);
    switch (v.value_type()) {
      case ValueType::Integer: {
        const std::int64_t x = v.as_integer();
        const std::uint64_t st = SerialType::of_integer(x);
        const auto n = static_cast<std::size_t>(SerialType::size(st));
        const auto u = static_cast<std::uint64_t>(x);
        // Big-endian, keeping only the low `n` bytes: 300 in two bytes is 01 2C. If the serial
        // type itself stands for the value, `n` is 0 and nothing is written.
        for (std::size_t k = 0; k < n; ++k) p[pos + k] = static_cast<std::uint8_t>(u >> (8 * (n - 1 - k)));
        pos += n;
        rec.values_.push_back(RefValue::integer(x));
        break;
      }
      case ValueType::Float: {
        const double x = v.as_float();
        const auto u = std::bit_cast<std::uint64_t>(x);
        for (std::size_t k = 0; k < 8; ++k) p[pos + k] = static_cast<std::uint8_t>(u >> (56 - 8 * k));
        pos += 8;
        rec.values_.push_back(RefValue::real(x));
        break;
      }
      case ValueType::Text: {
        const Text& t = v.as_text();
        if (!t.value.empty()) std::memcpy(p + pos, t.value.data(), t.value.size());
        rec.values_.push_back(RefValue::text(static_cast<std::uint32_t>(pos),
                                             static_cast<std::uint32_t>(t.value.size()), t.subtype));
        pos += t.value.size();
        break;
      }
      case ValueType::Blob: {
        const Blob& b = v.as_blob();
        // The data pointer of an empty vector may be null, which `memcpy` does not accept even for
        // zero bytes.
        if (!b.empty()) std::memcpy(p + pos, b.data(), b.size());
        rec.values_.push_back(
            RefValue::blob(static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(b.size())));
        pos += b.size();
        break;
      }
      default:
        // A null has no body bytes but still needs its entry, so that index `i` in the values
        // stays column `i`.
        rec.values_.push_back(RefValue::null());
        break;
    }
  }
}


// Makes this record the first `n` columns of `from` without encoding them again. It returns false,
// leaving this record unchanged, if `from` has fewer columns or its header does not hold together.
// `from` must be another record, because `src` views its payload while ours is resized.
bool ImmutableRecord::assign_prefix(const ImmutableRecord& from, std::size_t n) {
  // The first n serial types follow the header's length, and the bodies of
  // the first n columns open the body: both are copied as they are.
  const std::span<const std::uint8_t> src = from.payload_;
  if (n > from.values_.size()) return false;
  std::uint64_t from_header = 0;
  std::size_t pos = decode_varint(src, from_header);
  if (pos == 0 || from_header > src.size()) return false;
  const std::size_t types_start = pos;
  std::uint64_t body_len = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t st = 0;
    const std::size_t k = pos < from_header ? decode_varint(src.subspan(pos, from_header - pos), st) : 0;
    if (k == 0) return false;
    pos += k;
    body_len += SerialType::size(st);
  }
  // The header is already known to fit in `src`, so the subtraction cannot wrap.
  if (body_len > src.size() - from_header) return false;
  const std::size_t types_len = pos - types_start;
  const auto header_len = static_cast<std::size_t>(header_length(types_len));
  recreating_ = false;
  payload_.resize(header_len + static_cast<std::size_t>(body_len));
  std::uint8_t* p = payload_.data();
  const std::size_t at = write_varint(std::span(p, 9), header_len);
  std::memcpy(p + at, src.data() + types_start, types_len);
  if (body_len != 0) std::memcpy(p + header_len, src.data() + from_header, static_cast<std::size_t>(body_len));
  // Texts and blobs move with the body.
  const auto body = static_cast<std::size_t>(from_header);
  // The shorter header shifts the bodies. For the columns 5, "ab", 7 the old header has 4 bytes
  // and the text sits at offset 5; keeping two columns gives a header of 3, and the text moves to
  // 3 + (5 - 4) = 4.
  const auto moved = [&](std::uint32_t offset) { return static_cast<std::uint32_t>(header_len + (offset - body)); };
  values_.assign(from.values_.begin(), from.values_.begin() + static_cast<std::ptrdiff_t>(n));
  for (RefValue& v : values_) {
    if (v.value_type() == ValueType::Text) v = RefValue::text(moved(v.offset()), v.length(), v.subtype());
    else if (v.value_type() == ValueType::Blob) v = RefValue::blob(moved(v.offset()), v.length());
  }
  return true;
}

ImmutableRecord ImmutableRecord::from_values(std::span<const Value> values) {
  return write(values.size(), [&](std::size_t i) -> const Value& { return values[i]; });
}

void ImmutableRecord::assign_registers(std::span<const Register> registers) {
  // Checking all registers first means the `get_if` below never yields null, and that a bad
  // register throws before the old content is overwritten.
  for (const Register& r : registers)
    if (!std::holds_alternative<Value>(r.content)) unreachable_register();
  write_into(registers.size(),
             [&](std::size_t i) -> const Value& { return *std::get_if<Value>(&registers[i].content); });
}

ImmutableRecord ImmutableRecord::from_registers(std::span<const Register> registers) {
  for (const Register& r : registers)
    if (!std::holds_alternative<Value>(r.content)) unreachable_register();
  return write(registers.size(),
               [&](std::size_t i) -> const Value& { return *std::get_if<Value>(&registers[i].content); });
}

void ImmutableRecord::append_payload(std::span<const std::uint8_t> bytes) {
  // Subtracting from the limit, and not adding the two sizes, keeps the check itself from
  // overflowing.
  if (bytes.size() > kMaxPayload - payload_.size())
    throw InternalFault("record payload exceeds the record size limit");
  payload_.insert(payload_.end(), bytes.begin(), bytes.end());
}

// Does nothing but throw; the flag only picks the message. A record that is not being recreated is
// reported first, whatever the column's range.
void ImmutableRecord::refuse_value(const RefValue& v) const {
  if (!recreating_) throw InternalFault("column appended to a record that is not being recreated");
  (void)v;
  throw InternalFault("column range outside the record payload");
}

std::string ImmutableRecord::debug() const {
  std::string out = "ImmutableRecord { values: [";
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if (i) out += ", ";
    out += values_[i].debug(payload_);
  }
  out += recreating_ ? "], recreating: true }" : "], recreating: false }";
  return out;
}

// Compares column by column, and the first difference decides. Both keys must have the same number
// of columns; a mismatch throws and is not settled by length.
std::strong_ordering compare_immutable(KeyView lhs, KeyView rhs, std::uint64_t desc_mask,
                                       std::span<const CollationSeq> collations) {
  if (lhs.values.size() != rhs.values.size())
    throw InternalFault("index keys of " + std::to_string(lhs.values.size()) + " and " +
                        std::to_string(rhs.values.size()) + " columns compared");
  for (std::size_t i = 0; i < lhs.values.size(); ++i) {
    // Columns beyond the collation list use the default collation.
    const CollationSeq c = i < collations.size() ? collations[i] : CollationSeq();
    const std::strong_ordering o = compare_key_column(lhs.values[i], lhs.payload, rhs.values[i], rhs.payload, c);
    if (o != 0) {
      // Bit `i` set means column `i` sorts descending, so its result is reversed. Shifting a
      // 64-bit mask by 64 or more is undefined, hence the bound; later columns sort ascending.
      if (i < 64 && ((desc_mask >> i) & 1u)) return 0 <=> o;
      return o;
    }
  }
  return std::strong_ordering::equal;
}

// Compares a stored key with registers directly, which saves building a record for the right side.
// The column rules, the mask and the collations must stay in step with the overload above, or a
// search would disagree with the order of the index.
std::strong_ordering compare_immutable(KeyView lhs, std::span<const Register> rhs, std::uint64_t desc_mask,
                                       std::span<const CollationSeq> collations) {
  for (const Register& r : rhs)
    if (!std::holds_alternative<Value>(r.content)) unreachable_register();
  if (lhs.values.size() != rhs.size())
    throw InternalFault("index keys of " + std::to_string(lhs.values.size()) + " and " + std::to_string(rhs.size()) +
                        " columns compared");
  for (std::size_t i = 0; i < lhs.values.size(); ++i) {
    const RefValue& a = lhs.values[i];
    const Value& b = *std::get_if<Value>(&rhs[i].content);
    std::strong_ordering o = std::strong_ordering::equal;
    if (a.value_type() == ValueType::Text && b.is_text()) {
      const CollationSeq c = i < collations.size() ? collations[i] : CollationSeq();
      o = c.compare_strings(a.text_in(lhs.payload), b.text_view());
    } else {
      // Mixed or non-text columns ignore the collation and use the total order, where a NaN has a
      // fixed place.
      o = total_order(view_of(a, lhs.payload), view_of(b));
    }
    if (o != 0) {
      if (i < 64 && ((desc_mask >> i) & 1u)) return 0 <=> o;
      return o;
    }
  }
  return std::strong_ordering::equal;
}

// The general comparison for one key column, following the same rule as the register overload:
// collation for two texts, the total order for anything else. Each side needs its own payload,
// since the two keys may come from different records.
std::strong_ordering compare_key_column_any(const RefValue& a, std::span<const std::uint8_t> pa, const RefValue& b,
                                            std::span<const std::uint8_t> pb, CollationSeq collation) noexcept {
  if (a.value_type() == ValueType::Text && b.value_type() == ValueType::Text)
    return collation.compare_strings(a.text_in(pa), b.text_in(pb));
  return total_order(view_of(a, pa), view_of(b, pb));
}

}  // namespace quern_core
