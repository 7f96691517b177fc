/*
 * Parses JSON text into a tree of values, offers type-checked lookups on that tree, and converts
 * date-time text to a decimal year. Parsing is a recursive descent over one shared cursor, pos_:
 * parse_document calls parse_value, which picks a routine by the next character, and each routine
 * that succeeds leaves pos_ just past what it consumed. The lookups return pointers or views into
 * the tree, so the tree has to outlive them. Failures are reported as IllegalParameterValue with
 * no position in the text.
 */
#include <array>
#include <charconv>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_transformations/defmodel.hpp"

namespace tervane_transformations::transformations::defmodel {

using tervane_core::fail;
using tervane_core::ProjError;

namespace {

constexpr auto kIllegal = ProjError::IllegalParameterValue;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Accessors.

const Json* Json::get(std::string_view key) const noexcept {
  // A linear scan in document order. The parser keeps repeated keys, so the first one wins. Null
  // stands both for an absent key and for a value that is no object, which lets the callers below
  // test once.
  const JsonObject* obj = object();
  if (!obj) return nullptr;
  for (const auto& [k, v] : *obj)
    if (k == key) return &v;
  return nullptr;
}

// The view points into the string held by the tree and is not a copy. A missing member and one of
// another type give the same error.
ProjResult<std::string_view> req_str(const Json& obj, std::string_view key) {
  const Json* v = obj.get(key);
  if (!v || !v->string()) return fail(kIllegal);
  return std::string_view(*v->string());
}

ProjResult<double> req_f64(const Json& obj, std::string_view key) {
  const Json* v = obj.get(key);
  if (!v || !v->number()) return fail(kIllegal);
  return *v->number();
}

ProjResult<const Json*> req_obj(const Json& obj, std::string_view key) {
  const Json* v = obj.get(key);
  if (!v || !v->object()) return fail(kIllegal);
  return v;
}

ProjResult<const Json*> req_arr(const Json& obj, std::string_view key) {
  const Json* v = obj.get(key);
  if (!v || !v->array()) return fail(kIllegal);
  return v;
}

// The key is fixed. An absent member and one that is not a string both come back as an empty
// string, so the caller cannot tell them from a member that is really empty.
std::string opt_str(const Json& obj) {
  const Json* v = obj.get("end_epoch");
  return v && v->string() ? *v->string() : std::string();
}

// ---------------------------------------------------------------------------
// Reader.

void JsonParser::skip_ws() noexcept {
  while (pos_ < text_.size() &&
         (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
    ++pos_;
}

ProjResult<Json> JsonParser::parse_document() {
  skip_ws();
  Json v = TRY(parse_value());
  skip_ws();
  // Anything but white space after the first value fails the whole text, so "1 2" is refused.
  if (pos_ != text_.size()) return fail(kIllegal);
  return v;
}

ProjResult<Json> JsonParser::parse_value() {
  skip_ws();
  if (pos_ >= text_.size()) return fail(kIllegal);
  const char c = text_[pos_];
  if (c == '"') return Json{TRY(parse_string())};
  if (c == '-' || is_digit(c)) {
    // The scan only finds where the number ends; parse_f64 gives the verdict. The digit loops
    // accept zero digits, so pieces such as "-" or "1." also reach it.
    const std::size_t start = pos_;
    if (at('-')) ++pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    if (at('.')) {
      ++pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const auto n = support::parse_f64(text_.substr(start, pos_ - start));
    if (!n) return fail(kIllegal);
    return Json{*n};
  }
  if (c == '[' || c == '{') {
    // Arrays and objects share this one count, which bounds the recursion and with it the stack
    // that nested input can use.
    if (depth_ >= kMaxDepth) return fail(kIllegal);
    ++pos_;
    ++depth_;
    // The result starts as a failure and the bodies are tested with if rather than TRY, because an
    // early return would skip the decrement of depth_ below.
    ProjResult<Json> r = fail(kIllegal);
    if (c == '[') {
      auto body = parse_array_body();
      if (body) r = Json{std::move(*body)};
    } else {
      auto body = parse_object_body();
      if (body) r = Json{std::move(*body)};
    }
    --depth_;
    return r;
  }
  // Only the prefix is compared. For "truex" this returns true with pos_ at the x, and the caller
  // then fails because it finds no comma, closing bracket or end of text.
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("true")) {
    pos_ += 4;
    return Json{true};
  }
  if (rest.starts_with("false")) {
    pos_ += 5;
    return Json{false};
  }
  if (rest.starts_with("null")) {
    pos_ += 4;
    return Json{nullptr};
  }
  return fail(kIllegal);
}

ProjResult<std::uint32_t> JsonParser::parse_hex4() {
  // The subtraction is unsigned and relies on pos_ never passing the end of the text. pos_ moves
  // only once all four digits have proved valid.
  if (text_.size() - pos_ < 4) return fail(kIllegal);
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = text_[pos_ + k];
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail(kIllegal);
    v = v * 16 + d;
  }
  pos_ += 4;
  return v;
}

ProjResult<std::string> JsonParser::parse_string() {
  if (!at('"')) return fail(kIllegal);
  ++pos_;
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return fail(kIllegal);
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return out;
    }
    // A multi-byte character is validated and copied whole, so its trailing bytes are never
    // examined as separate characters.
    if (b >= 0x80) {
      const support::Utf8Char ch = support::utf8_char_at(text_, pos_);
      if (ch.code_point == support::kInvalidCodePoint) return fail(kIllegal);
      out.append(text_.substr(pos_, ch.length));
      pos_ += ch.length;
      continue;
    }
    ++pos_;
    if (b != '\\') {
      out += static_cast<char>(b);
      continue;
    }
    if (pos_ >= text_.size()) return fail(kIllegal);
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = TRY(parse_hex4());
        // A low surrogate is valid only as the second half of a pair, so one that comes first is
        // refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(kIllegal);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (!text_.substr(pos_).starts_with("\\u")) return fail(kIllegal);
          pos_ += 2;
          const std::uint32_t low = TRY(parse_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return fail(kIllegal);
          cp = 0x10000 + (cp - 0xD800) * 1024 + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(kIllegal);
    }
  }
}

ProjResult<JsonArray> JsonParser::parse_array_body() {
  JsonArray out;
  skip_ws();
  if (at(']')) {
    ++pos_;
    return out;
  }
  for (;;) {
    // After a comma a value must follow, so "[1,]" fails: parse_value meets the bracket and
    // matches nothing.
    out.push_back(TRY(parse_value()));
    skip_ws();
    if (at(',')) {
      ++pos_;
      continue;
    }
    if (at(']')) {
      ++pos_;
      return out;
    }
    return fail(kIllegal);
  }
}

ProjResult<JsonObject> JsonParser::parse_object_body() {
  JsonObject out;
  skip_ws();
  if (at('}')) {
    ++pos_;
    return out;
  }
  for (;;) {
    skip_ws();
    std::string key = TRY(parse_string());
    skip_ws();
    if (!at(':')) return fail(kIllegal);
    ++pos_;
    Json value = TRY(parse_value());
    // Repeated keys are kept in their order of appearance.
    out.emplace_back(std::move(key), std::move(value));
    skip_ws();
    if (at(',')) {
      ++pos_;
      continue;
    }
    if (at('}')) {
      ++pos_;
      return out;
    }
    return fail(kIllegal);
  }
}

// ---------------------------------------------------------------------------
// Dates.

namespace {

// A decimal integer with an optional leading '+'.
ProjResult<std::int64_t> date_field(std::string_view s) {
  // Only a plus sign is dropped. A minus fails the digit test, so the result is never negative,
  // and the caller leaves out lower bounds for hour, minute and second on that ground.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fail(kIllegal);
  std::int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return fail(kIllegal);
    // Both steps are checked because the field may have any number of digits.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return fail(kIllegal);
  }
  return v;
}

// The first three fields of `s` split at `sep`; further fields are ignored.
ProjResult<std::array<std::int64_t, 3>> three_fields(std::string_view s, char sep) {
  std::array<std::int64_t, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t end = s.find(sep);
    // Only the third field may lack a separator behind it; substr with npos then takes the rest of
    // the text.
    if (end == std::string_view::npos && k < 2) return fail(kIllegal);
    out[k] = TRY(date_field(s.substr(0, end)));
    if (end != std::string_view::npos) s.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

ProjResult<double> iso8601_to_decimal_year(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return fail(kIllegal);
  const std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);
  if (!time.empty() && text.ends_with('Z')) time.remove_suffix(1);

  const auto [year, month, day] = TRY(three_fields(date, '-'));
  const auto [hour, minute, second] = TRY(three_fields(time, ':'));

  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr std::array<std::int64_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it indexes kDays below.
  if (year <= 1581 || month < 1 || month > 12) return fail(kIllegal);
  const std::int64_t month_days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  // A second of 60 is let through, which admits leap seconds.
  if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return fail(kIllegal);

  std::int64_t days_before = 0;
  for (std::int64_t m = 1; m < month; ++m)
    days_before += kDays[static_cast<std::size_t>(m - 1)] + (m == 2 && leap ? 1 : 0);
  // Seconds since the start of the year. For 2020-07-02T00:00:00Z, 182 days precede July, so (182
  // + 2 - 1) * 86400 = 15811200, half of a leap year's 31622400, and the result is 2020.5.
  const std::int64_t seconds = (days_before + day - 1) * 86400 + hour * 3600 + minute * 60 + second;
  const std::int64_t year_seconds = leap ? 31622400 : 31536000;
  return static_cast<double>(year) + static_cast<double>(seconds) / static_cast<double>(year_seconds);
}

}  // namespace tervane_transformations::transformations::defmodel
