// Bodies of the scalar text and blob functions, || and CAST.
#include <algorithm>
#include <cstring>

#include "functions/random.hpp"
#include "functions/unicode_case.hpp"
#include "quern_core/types.hpp"
#include "quern_core/util.hpp"
#include "quern_core/value_length.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace quern_core {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

Value text_result(std::string s) { return Value::build_text(std::move(s)); }

std::string_view blob_bytes(const Blob& b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The text form of a value, borrowed for texts and written into `buf`
// otherwise.
std::string_view text_form(const Value& v, std::string& buf) {
  if (v.is_text()) return v.text_view();
  buf.clear();
  v.write_text(buf);
  return buf;
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += support::utf8_char_at(s, i).length) ++n;
  return n;
}

// The byte offset of the character at index `chars` (the size of `s` past
// its last character).
std::size_t byte_offset(std::string_view s, std::size_t chars) noexcept {
  std::size_t i = 0;
  for (; chars > 0 && i < s.size(); --chars) i += support::utf8_char_at(s, i).length;
  return std::min(i, s.size());
}

std::size_t find_bytes(std::string_view hay, std::string_view needle) noexcept {
  if (needle.empty()) return 0;
  return hay.find(needle);
}

enum class TrimSide { Both, Start, End };

// Strips characters for which `strip` holds from the chosen ends.
template <class Pred>
std::string_view trim_chars(std::string_view s, TrimSide side, Pred strip) {
  std::size_t begin = 0, end = s.size();
  if (side != TrimSide::End) {
    while (begin < end) {
      const support::Utf8Char c = support::utf8_char_at(s, begin);
      if (!strip(c.code_point)) break;
      begin += c.length;
    }
  }
  if (side != TrimSide::Start) {
    std::size_t last_kept = begin;
    for (std::size_t i = begin; i < end;) {
      const support::Utf8Char c = support::utf8_char_at(s, i);
      i += c.length;
      if (!strip(c.code_point)) last_kept = i;
    }
    end = last_kept;
  }
  return s.substr(begin, end - begin);
}

bool set_contains(std::string_view set, char32_t c) noexcept {
  for (std::size_t i = 0; i < set.size();) {
    const support::Utf8Char d = support::utf8_char_at(set, i);
    if (d.code_point == c && c != support::kInvalidCodePoint) return true;
    i += d.length;
  }
  return false;
}

// Without a set of characters only a text changes; with one, a number is
// trimmed as its text and gives a text.
Value trim_value(const Value& x, const Value* chars, TrimSide side) {
  if (x.is_null()) return Value::null();
  if (x.is_blob() || (!chars && !x.is_text())) return x;
  std::string xbuf, sbuf;
  const std::string_view text = text_form(x, xbuf);
  if (!chars)
    return text_result(std::string(trim_chars(text, side, [](char32_t c) { return support::is_white_space(c); })));
  const std::string_view set = text_form(*chars, sbuf);
  return text_result(std::string(trim_chars(text, side, [&](char32_t c) { return set_contains(set, c); })));
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Value decode_hex(std::string_view s) {
  if (s.size() % 2 != 0) return Value::null();
  Blob out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return Value::null();
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Value::from_blob(std::move(out));
}

void append_hex(std::string& out, std::string_view bytes) {
  for (unsigned char b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
}

// The size argument of zeroblob() and randomblob(); none when it cannot be read.
std::optional<std::int64_t> size_argument(const Value& n) noexcept {
  switch (n.value_type()) {
    case ValueType::Integer: return n.as_integer();
    case ValueType::Float: return support::saturating_cast<std::int64_t>(n.as_float());
    case ValueType::Text: return support::parse_i64(n.text_view());
    default: return std::nullopt;
  }
}

// A size asked of zeroblob() or randomblob(), refused beyond the longest
// value rather than allocated.
std::size_t checked_blob_size(std::int64_t n) {
  check_value_length(static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

char soundex_code(char c) noexcept {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    default: return c;
  }
}

bool is_soundex_vowel(char c) noexcept {
  return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
}

// One side of ||, by its own kind and the kind of the other side. A real
// beside a number or a text is written with the fewest digits that read
// back to it, positionally (1.0 as 1, 1e20 and 1e23 as a 1 and zeros, 1e-7
// as 0.0000001), so that concatenation loses no digit and invents none;
// beside a blob it takes its display text.
void append_concat_side(std::string& out, const Value& v, const Value& other) {
  switch (v.value_type()) {
    case ValueType::Blob:
      // The bytes as they are, as concat() and group_concat() join them:
      // replacing those that are not UTF-8 would lose them.
      out.append(reinterpret_cast<const char*>(v.as_blob().data()), v.as_blob().size());
      break;
    case ValueType::Float:
      if (other.is_blob()) v.write_text(out);
      else support::append_shortest_digits(out, v.as_float());
      break;
    default: v.write_text(out); break;
  }
}

std::string blob_as_text(const Blob& b) {
  std::string s;
  append_utf8_lossy(s, b);
  return s;
}

}  // namespace

// Only a text changes case: a number comes back as that number and a blob
// as the same bytes.
Value Value::exec_lower() const {
  if (!is_text()) return *this;
  std::string out;
  unicode::append_lower(out, text_view());
  // A few characters change into longer ones.
  check_value_length(out.size());
  return text_result(std::move(out));
}

Value Value::exec_upper() const {
  if (!is_text()) return *this;
  std::string out;
  unicode::append_upper(out, text_view());
  check_value_length(out.size());
  return text_result(std::move(out));
}

Value Value::exec_length() const {
  if (is_null()) return Value::null();
  if (is_blob()) return from_i64(static_cast<std::int64_t>(as_blob().size()));
  std::string buf;
  return from_i64(static_cast<std::int64_t>(char_count(text_form(*this, buf))));
}

Value Value::exec_octet_length() const {
  if (is_null()) return Value::null();
  if (is_blob()) return from_i64(static_cast<std::int64_t>(as_blob().size()));
  std::string buf;
  return from_i64(static_cast<std::int64_t>(text_form(*this, buf).size()));
}

Value Value::exec_instr(const Value& needle) const {
  if (is_null() || needle.is_null()) return Value::null();
  std::string hbuf, nbuf;
  const std::string_view hay = is_blob() && needle.is_blob() ? blob_bytes(as_blob()) : text_form(*this, hbuf);
  const std::string_view pat = is_blob() && needle.is_blob() ? blob_bytes(needle.as_blob()) : text_form(needle, nbuf);
  const std::size_t at = find_bytes(hay, pat);
  if (at == std::string_view::npos) return from_i64(0);
  // In a text the position counts characters, in a blob bytes.
  const std::size_t position = is_blob() && needle.is_blob() ? at : char_count(hay.substr(0, at));
  return from_i64(static_cast<std::int64_t>(position) + 1);
}

Value Value::exec_substring(const Value& start, const Value* length) const {
  if (is_null() || start.is_null() || (length != nullptr && length->is_null())) return Value::null();
  // A blob is cut by bytes and stays a blob; anything else is cut from its
  // text by characters. The start and length are read as integers, as
  // CAST would read them.
  const auto integer_of = [](const Value& v) {
    return v.is_integer() ? v.as_integer() : v.exec_cast("INTEGER").as_integer();
  };
  std::string buf;
  const std::string_view s = is_blob() ? blob_bytes(as_blob()) : text_form(*this, buf);
  const auto n = static_cast<std::int64_t>(is_blob() ? s.size() : char_count(s));
  const std::int64_t y = integer_of(start);
  std::int64_t a = 0;
  if (y >= 0) a = y - 1;
  else if (__builtin_add_overflow(n, y, &a)) a = INT64_MIN;
  std::int64_t b = n;
  // The end saturates: a wrapped end would turn a huge length into a cut
  // before the start.
  if (length != nullptr) {
    const std::int64_t z = integer_of(*length);
    if (__builtin_add_overflow(a, z, &b)) b = z > 0 ? INT64_MAX : INT64_MIN;
  }
  const std::int64_t lo = std::clamp<std::int64_t>(std::min(a, b), 0, n);
  const std::int64_t hi = std::clamp<std::int64_t>(std::max(a, b), 0, n);
  if (is_blob()) {
    const auto* data = as_blob().data();
    return Value::from_blob(std::span<const std::uint8_t>(data + lo, data + hi));
  }
  const std::size_t from = byte_offset(s, static_cast<std::size_t>(lo));
  const std::size_t to = from + byte_offset(s.substr(from), static_cast<std::size_t>(hi - lo));
  return text_result(std::string(s.substr(from, to - from)));
}

Value Value::exec_replace(const Value& pattern, const Value& replacement) const {
  if (is_null() || pattern.is_null() || replacement.is_null()) return Value::null();
  const Value x = exec_cast("TEXT"), y = pattern.exec_cast("TEXT"), z = replacement.exec_cast("TEXT");
  const std::string_view text = x.text_view(), pat = y.text_view(), rep = z.text_view();
  if (pat.empty()) return text_result(std::string(text));
  // A replacement longer than the pattern grows the text once per match.
  // Where the text could outgrow the longest value, the matches are counted
  // and its length checked before it is made.
  std::size_t length = text.size();
  if (rep.size() > pat.size()) {
    const std::size_t grow = rep.size() - pat.size();
    if (text.size() > kMaxValueLength || text.size() / pat.size() > (kMaxValueLength - text.size()) / grow)
      for (std::size_t at = text.find(pat); at != std::string_view::npos; at = text.find(pat, at + pat.size())) {
        check_value_length(length, grow);
        length += grow;
      }
  }
  std::string out;
  out.reserve(length);
  std::size_t pos = 0;
  for (std::size_t at; (at = text.find(pat, pos)) != std::string_view::npos; pos = at + pat.size()) {
    out.append(text, pos, at - pos);
    out += rep;
  }
  out.append(text, pos);
  return text_result(std::move(out));
}

Value Value::exec_trim(const Value* chars) const { return trim_value(*this, chars, TrimSide::Both); }
Value Value::exec_ltrim(const Value* chars) const { return trim_value(*this, chars, TrimSide::Start); }
Value Value::exec_rtrim(const Value* chars) const { return trim_value(*this, chars, TrimSide::End); }

Value Value::exec_quote() const {
  switch (value_type()) {
    case ValueType::Null: return build_text("NULL");
    case ValueType::Integer:
    case ValueType::Float: return *this;
    case ValueType::Text: {
      std::string_view s = text_view();
      s = s.substr(0, s.find('\0'));
      const auto quotes = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\''));
      check_value_length(s.size() + 2, quotes);
      std::string out;
      out.reserve(s.size() + 2 + quotes);
      out += '\'';
      for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
      }
      out += '\'';
      return text_result(std::move(out));
    }
    default: {
      check_value_length(as_blob().size(), as_blob().size() + 3);
      std::string out = "X'";
      append_hex(out, blob_bytes(as_blob()));
      out += '\'';
      return text_result(std::move(out));
    }
  }
}

Value Value::exec_hex() const {
  if (is_null()) return Value::null();
  std::string buf, out;
  const std::string_view bytes = is_blob() ? blob_bytes(as_blob()) : text_form(*this, buf);
  check_value_length(bytes.size(), bytes.size());
  append_hex(out, bytes);
  return text_result(std::move(out));
}

Value Value::exec_unhex(const Value* ignored) const {
  if (is_null()) return Value::null();
  std::string buf;
  std::string_view s = text_form(*this, buf);
  if (ignored) {
    if (!ignored->is_text()) return Value::null();
    const std::string_view set = ignored->text_view();
    s = trim_chars(s, TrimSide::Both, [&](char32_t c) { return set_contains(set, c); });
  }
  return decode_hex(s);
}

Value Value::exec_unicode() const {
  if (is_null()) return Value::null();
  std::string buf;
  const std::string_view s = text_form(*this, buf);
  if (s.empty()) return Value::null();
  const support::Utf8Char c = support::utf8_char_at(s, 0);
  // A stray byte (only possible in a blob's raw bytes) counts as itself.
  return from_i64(c.code_point == support::kInvalidCodePoint ? static_cast<unsigned char>(s[0]) : c.code_point);
}

Value Value::exec_soundex() const {
  if (!is_text()) return build_text("?000");
  const std::string_view s = text_view();
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return build_text("?000");
  if (s.empty()) return build_text("0000");

  std::string t;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = static_cast<char>(s[i] | 0x20);
    if (i > 0 && (c == 'h' || c == 'w')) continue;
    t += c;
  }
  const char leading = t[0];
  for (char& c : t) c = soundex_code(c);
  t.erase(std::unique(t.begin(), t.end()), t.end());
  std::string u;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i == 0 || !is_soundex_vowel(t[i])) u += t[i];
  if (u[0] >= '0' && u[0] <= '9') u[0] = leading;
  u.resize(4, '0');
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text_result(std::move(u));
}

Value Value::exec_zeroblob() const {
  const std::int64_t n = std::max<std::int64_t>(size_argument(*this).value_or(0), 0);
  return from_blob(Blob(checked_blob_size(n), 0));
}

Value Value::exec_randomblob() const {
  const std::int64_t n = std::max<std::int64_t>(size_argument(*this).value_or(1), 1);
  Blob out(checked_blob_size(n));
  fill_random(out.data(), out.size(), "Failed to generate random blob");
  return from_blob(std::move(out));
}

Value Value::exec_typeof() const {
  switch (value_type()) {
    case ValueType::Null: return build_text("null");
    case ValueType::Integer: return build_text("integer");
    case ValueType::Float: return build_text("real");
    case ValueType::Text: return build_text("text");
    default: return build_text("blob");
  }
}

Value Value::exec_concat(const Value& rhs) const {
  if (is_null() || rhs.is_null()) return Value::null();
  // The sides that are texts or blobs are checked before they are joined; a
  // number's text is short, and counted once it is written.
  check_value_length(text_or_blob_size(*this), text_or_blob_size(rhs));
  if (is_blob() && rhs.is_blob()) {
    Blob out = as_blob();
    out.insert(out.end(), rhs.as_blob().begin(), rhs.as_blob().end());
    return from_blob(std::move(out));
  }
  std::string out;
  append_concat_side(out, *this, rhs);
  append_concat_side(out, rhs, *this);
  check_value_length(out.size());
  return text_result(std::move(out));
}

Value Value::exec_cast(std::string_view type_name) const {
  if (is_null()) return Value::null();
  switch (affinity(type_name)) {
    case Affinity::Integer:
      switch (value_type()) {
        case ValueType::Integer: return *this;
        case ValueType::Float: return from_i64(support::saturating_cast<std::int64_t>(as_float()));
        case ValueType::Text: return from_i64(cast_text_to_integer(text_view()));
        default: return from_i64(cast_text_to_integer(blob_as_text(as_blob())));
      }
    case Affinity::Text: return text_result(to_string());
    case Affinity::Blob: {
      if (is_blob()) return *this;
      std::string buf;
      const std::string_view s = text_form(*this, buf);
      return from_blob(Blob(s.begin(), s.end()));
    }
    case Affinity::Real: {
      switch (value_type()) {
        case ValueType::Integer: return from_f64(static_cast<double>(as_integer()));
        case ValueType::Float: return *this;
        default: {
          const std::string owned = is_blob() ? blob_as_text(as_blob()) : std::string();
          const std::string_view text = support::trim_white_space(is_blob() ? std::string_view(owned) : text_view());
          if (text.empty()) return from_f64(0.0);
          const NumericPrefix p = parse_numeric_str(text);
          if (p.kind == NumericPrefix::None) return from_f64(0.0);
          return from_f64(support::parse_f64(p.text).value_or(0.0));
        }
      }
    }
    case Affinity::Numeric:
    default: {
      if (is_integer() || is_float()) return *this;
      const std::string owned = is_blob() ? blob_as_text(as_blob()) : std::string();
      const auto n = checked_cast_text_to_numeric(is_blob() ? std::string_view(owned) : text_view());
      return n ? *n : from_i64(0);
    }
  }
}

}  // namespace quern_core
