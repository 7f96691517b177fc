/*
 * Turns JSON text into a Value tree by recursive descent and looks up members in parsed objects.
 * The parser moves one shared cursor over the text: value() picks a branch from the next byte, and
 * array() and object() call back into value() for their elements. Failure at any level is an empty
 * optional passed straight up, so a caller gets the complete document or nothing, with no position
 * or reason. Strings are checked and unescaped to UTF-8 as they are read, and numbers keep an
 * exact integer beside the double where one fits.
 */
#include "json.hpp"

#include <cmath>
#include <limits>

#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace tervane_grids::json {

// Scans to the end instead of stopping at the first match, so with duplicate keys the last one
// wins: for {"a":1,"a":2} the result points at 2. The pointer refers into obj and is null when the
// key is absent.
const Value* find(const Object& obj, std::string_view key) noexcept {
  const Value* found = nullptr;
  for (const auto& [k, v] : obj)
    if (k == key) found = &v;
  return found;
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t cp) {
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

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Value> document() {
    skip_ws();
    auto v = value();
    if (!v) return std::nullopt;
    skip_ws();
    // Anything but whitespace after the top-level value fails the whole parse, so "1 2" is
    // refused.
    if (pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip_ws() noexcept {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }

  // Moves the cursor only on a full match, which lets value() try several words in turn. Near the
  // end of the text substr returns a shorter piece, which simply compares unequal.
  bool literal(std::string_view word) noexcept {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Value> value() {
    skip_ws();
    if (pos_ >= s_.size()) return std::nullopt;
    const char c = s_[pos_];
    if (c == '"') {
      auto str = string();
      if (!str) return std::nullopt;
      return Value{std::move(*str)};
    }
    if (c == '-' || is_digit(c)) {
      auto n = number();
      if (!n) return std::nullopt;
      return Value{*n};
    }
    if (c == '[' || c == '{') {
      // Bounds the recursion, since each open bracket adds stack frames through value(). The check
      // precedes the increment, so exactly kMaxDepth containers may be open at once.
      if (depth_ >= kMaxDepth) return std::nullopt;
      ++depth_;
      ++pos_;
      auto v = c == '[' ? array() : object();
      --depth_;
      return v;
    }
    if (literal("true")) return Value{true};
    if (literal("false")) return Value{false};
    if (literal("null")) return Value{nullptr};
    return std::nullopt;
  }

  std::optional<Value> array() {
    Array out;
    // The empty array is handled before the loop because the loop demands a value after each
    // comma; that is also why "[1,]" fails.
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Value{std::move(out)};
    }
    for (;;) {
      auto v = value();
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return std::nullopt;
      const char c = s_[pos_++];
      if (c == ']') return Value{std::move(out)};
      if (c != ',') return std::nullopt;
    }
  }

  std::optional<Value> object() {
    Object out;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Value{std::move(out)};
    }
    for (;;) {
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
      auto key = string();
      if (!key) return std::nullopt;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return std::nullopt;
      ++pos_;
      auto v = value();
      if (!v) return std::nullopt;
      // Duplicate keys are all stored in text order; find() decides which one counts.
      out.emplace_back(std::move(*key), std::move(*v));
      skip_ws();
      if (pos_ >= s_.size()) return std::nullopt;
      const char c = s_[pos_++];
      if (c == '}') return Value{std::move(out)};
      if (c != ',') return std::nullopt;
    }
  }

  std::optional<char32_t> hex4() noexcept {
    // The subtraction cannot wrap, because pos_ never passes the end of the text.
    if (s_.size() - pos_ < 4) return std::nullopt;
    char32_t cp = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = hex_digit(s_[pos_ + static_cast<std::size_t>(k)]);
      if (d < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(d);
    }
    pos_ += 4;
    return cp;
  }

  // After the opening quote is seen at pos_.
  std::optional<std::string> string() {
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) return std::nullopt;
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"') {
        ++pos_;
        return out;
      }
      // Raw control characters are refused; they may appear only in escaped form.
      if (b < 0x20) return std::nullopt;
      if (b >= 0x80) {
        const support::Utf8Char ch = support::utf8_char_at(s_, pos_);
        if (ch.code_point == support::kInvalidCodePoint) return std::nullopt;
        out.append(s_.substr(pos_, ch.length));
        pos_ += ch.length;
        continue;
      }
      if (b != '\\') {
        out += static_cast<char>(b);
        ++pos_;
        continue;
      }
      if (++pos_ >= s_.size()) return std::nullopt;
      const char e = s_[pos_++];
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
          auto cp = hex4();
          if (!cp) return std::nullopt;
          // A low half with no high half before it is not a character, so it is refused here.
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (!literal("\\u")) return std::nullopt;
            auto low = hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }

  std::optional<Number> number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) return std::nullopt;
    // A leading zero ends the integer part. For "01" the cursor stops at the 1, which the caller
    // then refuses as an unexpected byte.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return std::nullopt;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= s_.size() || !is_digit(s_[pos_])) return std::nullopt;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
    }
    const std::string_view text = s_.substr(start, pos_ - start);
    const auto f = support::parse_f64(text);
    if (!f || !std::isfinite(*f)) return std::nullopt;
    Number n;
    n.f = *f;
    // The double is already set, so an integer too large for 64 bits still parses and just keeps
    // the default kind. The same holds for "1e2", whose exponent makes it non-integral.
    if (integral) {
      if (!negative) {
        if (auto u = parse_u64(text)) {
          n.kind = Number::Kind::Unsigned;
          n.u = *u;
        }
      } else if (auto i = support::parse_i64(text)) {
        n.kind = Number::Kind::Negative;
        n.i = *i;
      }
    }
    return n;
  }

  // Expects digits only, as number() has checked. The builtins return true on overflow, so
  // 18446744073709551615 is accepted and 18446744073709551616 gives an empty result.
  static std::optional<std::uint64_t> parse_u64(std::string_view digits) noexcept {
    std::uint64_t v = 0;
    for (char c : digits) {
      if (__builtin_mul_overflow(v, 10u, &v)) return std::nullopt;
      if (__builtin_add_overflow(v, static_cast<unsigned>(c - '0'), &v)) return std::nullopt;
    }
    return v;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view s_;
  std::size_t pos_ = 0;
  // Containers currently open; value() raises and lowers it around each one, on failure too.
  std::size_t depth_ = 0;
};

}  // namespace

std::optional<Value> parse(std::string_view text) { return Parser(text).document(); }

}  // namespace tervane_grids::json
