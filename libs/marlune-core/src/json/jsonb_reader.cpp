// JSON and JSON5 text to JSONB in one pass.
//
// Number texts and string contents are copied into payloads as written; the
// element type records the notation (JSON or JSON5, escaped or not) so that
// the writer can produce canonical JSON later. Container headers are written
// as one-byte placeholders and widened in place once the payload size is
// known. Nesting is bounded (depth above 1000 is "Too deep"), which also
// bounds the recursion of this reader.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "char_class.hpp"
#include "quern_core/json/jsonb.hpp"

namespace quern_core::json {
namespace {

using detail::is_digit;
using detail::is_hex;
using detail::is_ws;
using ReadResult = support::Result<std::size_t, error::Error>;

constexpr unsigned kMaxDepth = 1000;

support::Unexpected<error::Error> err(const char* message, std::size_t pos) {
  return support::Unexpected<error::Error>(error::Error{message, pos});
}

constexpr unsigned char ascii_lower(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// The first position at or after `pos` that is neither white space nor part
// of a comment. An unterminated block comment runs to the last byte of the
// text, which is then looked at again.
std::size_t skip_whitespace(std::string_view text, std::size_t end, std::size_t pos) {
  while (pos < end) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (is_ws(c)) {
      ++pos;
      continue;
    }
    if (c == '/' && pos + 1 < end) {
      if (text[pos + 1] == '*') {
        // The closing star must not be the opening one: "/*/" is unclosed.
        const std::size_t close = text.find("*/", pos + 2);
        if (close != std::string_view::npos) {
          pos = close + 2;
        } else {
          pos = std::max(pos + 2, end - 1);
        }
        continue;
      }
      if (text[pos + 1] == '/') {
        const std::size_t nl = text.find('\n', pos + 2);
        pos = nl == std::string_view::npos ? end : nl + 1;
        continue;
      }
    }
    break;
  }
  return pos;
}

class Reader {
 public:
  Reader(Jsonb& out, std::string_view text) : out_(out), d_(out.data()), text_(text), end_(text.size()) {}

  std::size_t skip_ws(std::size_t pos) const { return skip_whitespace(text_, end_, pos); }

  ReadResult deserialize_value(std::size_t p, unsigned depth) {
    if (depth > kMaxDepth) return err("Too deep", p);
    p = skip_ws(p);
    if (p >= end_) return err("Unexpected end of input", p);
    switch (text_[p]) {
      case '"':
      case '\'':
        return deserialize_string(p);
      case 'n':
      case 'N':
        return deserialize_null_or_nan(p);
      case 't':
        if (text_.substr(p, 4) != "true") return err("Expected true", p);
        d_.push_back(static_cast<std::uint8_t>(ElementType::TRUE_));
        return p + 4;
      case 'f':
        if (text_.substr(p, 5) != "false") return err("Expected false", p);
        d_.push_back(static_cast<std::uint8_t>(ElementType::FALSE_));
        return p + 5;
      case '[':
        return deserialize_array(p, depth);
      case '{':
        return deserialize_object(p, depth);
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
      case '+': case '-': case '.': case 'i': case 'I':
        return deserialize_number(p);
      default:
        return err("Unexpected character", p);
    }
  }

  // A quoted string, or an object key that may be unquoted.
  ReadResult deserialize_string(std::size_t p) {
    if (p >= end_) return err("Unexpected end of input", p);
    const char quote = text_[p];
    const bool quoted = quote == '"' || quote == '\'';
    if (quoted) {
      // Common case: nothing to escape, copied as one block.
      std::size_t i = p + 1;
      while (i < end_) {
        const auto c = static_cast<unsigned char>(text_[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\' || c < 0x20 || (quote == '\'' && c == '"')) break;
        ++i;
      }
      if (i < end_ && text_[i] == quote) {
        put_header(ElementType::TEXT, i - p - 1);
        d_.insert(d_.end(), text_.begin() + static_cast<std::ptrdiff_t>(p + 1),
                  text_.begin() + static_cast<std::ptrdiff_t>(i));
        return i + 1;
      }
    }
    const std::size_t hpos = d_.size();
    d_.push_back(static_cast<std::uint8_t>(ElementType::TEXT));
    if (p + 1 >= end_) return err("Unexpected end of input", p + 1);
    std::size_t pos = p + 1;
    if (!quoted) {
      const auto first = static_cast<unsigned char>(text_[p]);
      if (first == '\\' || first < 0x20) {
        // An escape or a control character is read like any later byte of
        // the key, so that the key is typed for what it holds and renders as
        // JSON (copied raw into a TEXT key it would not).
        pos = p;
      } else {
        d_.push_back(first);
        if (text_[pos] == ':') {
          d_[hpos] = 0x17;
          return pos;
        }
      }
    }
    ElementType type = ElementType::TEXT;
    const auto raise = [&type](ElementType t) { type = std::max(type, t); };
    bool closed = false;
    while (pos < end_) {
      const auto c = static_cast<unsigned char>(text_[pos]);
      if (quoted && c == static_cast<unsigned char>(quote)) {
        ++pos;
        closed = true;
        break;
      }
      if (!quoted) {
        if (c == '"' || c == '\'') return err("Unexpected input", pos + 1);
        if (is_ws(c) || c == ':') break;
      }
      if (c == '\\') {
        if (pos + 1 >= end_) return err("Unexpected end of input", pos + 1);
        const std::size_t after = pos + 2;  // error position: just past the escape letter
        std::size_t len = 2;
        switch (text_[pos + 1]) {
          case '\n':
            raise(ElementType::TEXT5);
            break;
          case '"': case '/': case '\\':
          case 'b': case 'f': case 'n': case 'r': case 't':
            raise(ElementType::TEXTJ);
            break;
          case 'u':
            if (end_ - after < 4) return err("Incomplete unicode escape sequence", after);
            for (std::size_t k = 0; k < 4; ++k) {
              if (!is_hex(static_cast<unsigned char>(text_[after + k]))) {
                return err("Invalid unicode escape sequence", after);
              }
            }
            len = 6;
            raise(ElementType::TEXTJ);
            break;
          case '\'': case '0': case 'v':
            raise(ElementType::TEXT5);
            break;
          case 'x':
            if (end_ - after < 2) return err("Incopmlete hex escape sequence", after);
            if (!is_hex(static_cast<unsigned char>(text_[after])) ||
                !is_hex(static_cast<unsigned char>(text_[after + 1]))) {
              return err("Invalid hex escape sequence", after);
            }
            len = 4;
            raise(ElementType::TEXT5);
            break;
          default:
            return err("Invalid escape sequence", after);
        }
        d_.insert(d_.end(), text_.begin() + static_cast<std::ptrdiff_t>(pos),
                  text_.begin() + static_cast<std::ptrdiff_t>(pos + len));
        pos += len;
        continue;
      }
      d_.push_back(c);
      if (c < 0x20 || (quote == '\'' && c == '"')) raise(ElementType::TEXT5);
      ++pos;
    }
    if (quoted && !closed) return err("Unexpected end of input", end_);
    finish_header(hpos, type);
    return pos;
  }

  // "null", or NaN in any letter case (stored as null).
  ReadResult deserialize_null_or_nan(std::size_t p) {
    if (end_ - p < 3) return err("Unexpected end of input", p);
    if (text_.substr(p, 4) == "null") {
      d_.push_back(static_cast<std::uint8_t>(ElementType::NULL_));
      return p + 4;
    }
    if (ascii_lower(static_cast<unsigned char>(text_[p])) == 'n' &&
        ascii_lower(static_cast<unsigned char>(text_[p + 1])) == 'a' &&
        ascii_lower(static_cast<unsigned char>(text_[p + 2])) == 'n') {
      d_.push_back(static_cast<std::uint8_t>(ElementType::NULL_));
      return p + 3;
    }
    return err("Expected null or nan", p);
  }

 private:
  // Writes a header in its smallest form at the end of the data.
  void put_header(ElementType type, std::size_t payload_size) {
    const auto [bytes, n] = JsonbHeader{type, payload_size}.into_bytes();
    d_.insert(d_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // Rewrites the one-byte placeholder at `hpos` for the payload after it.
  void finish_header(std::size_t hpos, ElementType type) {
    // With a placeholder the write cannot fail; an oversized payload throws.
    (void)out_.write_element_header(hpos, type, d_.size() - hpos - 1, false);
  }

  ReadResult deserialize_array(std::size_t p, unsigned depth) {
    if (depth >= kMaxDepth) return err("Too deep", p + 1);
    const std::size_t hpos = d_.size();
    d_.push_back(static_cast<std::uint8_t>(ElementType::ARRAY));
    bool any = false;
    std::size_t pos = p + 1;
    for (;;) {
      pos = skip_ws(pos);
      if (pos >= end_) return err("Unexpected end of input", pos);
      const char c = text_[pos];
      if (c == ']') {
        if (any) finish_header(hpos, ElementType::ARRAY);
        return pos + 1;
      }
      if (c == ',' && any) {
        pos = skip_ws(pos + 1);
        if (pos >= end_) return err("Unexpected end of input", pos);
        if (text_[pos] == ',') return err("Two commas in a row", pos);
        continue;
      }
      pos = TRY(deserialize_value(pos, depth + 2));
      any = true;
    }
  }

  ReadResult deserialize_object(std::size_t p, unsigned depth) {
    if (depth >= kMaxDepth) return err("Too deep", p + 1);
    if (p + 1 >= end_) return err("Unexpected end of input", p + 1);
    if (d_.capacity() - d_.size() < 50) d_.reserve(d_.capacity() * 2 + 50);
    const std::size_t hpos = d_.size();
    d_.push_back(static_cast<std::uint8_t>(ElementType::OBJECT));
    std::size_t pos = skip_ws(p + 1);
    if (pos >= end_) return err("Unexpected end of input", pos);
    if (text_[pos] == '}') return pos + 1;
    pos = TRY(deserialize_member(pos, depth));
    for (;;) {
      pos = skip_ws(pos);
      if (pos >= end_) return err("Unexpected end of input", pos);
      const char c = text_[pos];
      if (c == '}') {
        finish_header(hpos, ElementType::OBJECT);
        return pos + 1;
      }
      if (c == ',') {
        pos = skip_ws(pos + 1);
        if (pos >= end_) return err("Unexpected end of input", pos);
        if (text_[pos] == ',' || text_[pos] == '{') return err("Two commas in a row", pos);
        continue;
      }
      pos = TRY(deserialize_member(pos, depth));
    }
  }

  ReadResult deserialize_member(std::size_t pos, unsigned depth) {
    pos = TRY(deserialize_string(pos));
    pos = skip_ws(pos);
    if (pos >= end_ || text_[pos] != ':') return err("Expected : after object key", pos);
    pos = TRY(deserialize_value(skip_ws(pos + 1), depth + 2));
    pos = skip_ws(pos);
    if (pos < end_ && text_[pos] != ',' && text_[pos] != '}') return err("Should be , or }}", pos);
    return pos;
  }

  ReadResult deserialize_number(std::size_t p) {
    const std::size_t hpos = d_.size();
    d_.push_back(static_cast<std::uint8_t>(ElementType::INT));
    bool is_float = false;
    bool json5 = false;
    bool digit = false;
    std::size_t pos = p;
    if (text_[pos] == '-') {
      d_.push_back('-');
      ++pos;
    } else if (text_[pos] == '+') {
      json5 = true;
      ++pos;
    }
    if (pos < end_ && text_[pos] == '.') is_float = json5 = true;
    if (pos + 1 < end_ && text_[pos] == '0') {
      d_.push_back('0');
      digit = true;
      ++pos;
      const char c = text_[pos];
      if (c == 'x' || c == 'X') {
        d_.push_back(static_cast<std::uint8_t>(c));
        ++pos;
        if (pos >= end_ || !is_hex(static_cast<unsigned char>(text_[pos]))) return err("Invalid hex digit", pos);
        while (pos < end_ && is_hex(static_cast<unsigned char>(text_[pos]))) {
          d_.push_back(static_cast<std::uint8_t>(text_[pos++]));
        }
        finish_header(hpos, ElementType::INT5);
        return pos;
      }
      if (is_digit(static_cast<unsigned char>(c))) return err("Leading zero is not allowed", pos);
    }
    if (pos < end_ && (text_[pos] == 'i' || text_[pos] == 'I')) {
      // 0Infinity would be stored as 09e999, which no JSON reader takes.
      if (digit) return err("Invalid number", pos);
      constexpr std::string_view kInfinity = "infinity";
      for (std::size_t k = 0; k < kInfinity.size(); ++k) {
        if (pos + k >= end_) return err("incomplete infinity", pos);
        if (ascii_lower(static_cast<unsigned char>(text_[pos + k])) != kInfinity[k]) return err("Invalid number", pos);
      }
      constexpr std::string_view kStoredInfinity = "9e999";
      d_.insert(d_.end(), kStoredInfinity.begin(), kStoredInfinity.end());
      finish_header(hpos, ElementType::FLOAT5);
      return pos + kInfinity.size();
    }
    // The payload is written out as it stands, so it must be a number that
    // JSON readers take once a missing digit is put after a point: one point
    // at most, before the exponent, and an exponent with digits.
    bool point = false;
    bool exponent = false;
    bool exponent_digit = false;
    while (pos < end_) {
      const auto c = static_cast<unsigned char>(text_[pos]);
      if (is_digit(c)) {
        d_.push_back(c);
        digit = true;
        exponent_digit = exponent;
        ++pos;
      } else if (c == 'e' || c == 'E') {
        if (exponent || !digit) return err("Invalid number", pos);
        exponent = true;
        d_.push_back(c);
        is_float = true;
        ++pos;
        if (pos < end_ && (text_[pos] == '+' || text_[pos] == '-')) d_.push_back(static_cast<std::uint8_t>(text_[pos++]));
      } else if (c == '.') {
        if (point || exponent) return err("Invalid number", pos);
        point = true;
        d_.push_back(c);
        is_float = true;
        ++pos;
        if (pos >= end_ || !is_digit(static_cast<unsigned char>(text_[pos]))) json5 = true;
      } else {
        break;
      }
    }
    if (!digit) return err("Not a digigt", pos);
    if (exponent && !exponent_digit) return err("Invalid number", pos);
    const ElementType type = is_float ? (json5 ? ElementType::FLOAT5 : ElementType::FLOAT)
                                      : (json5 ? ElementType::INT5 : ElementType::INT);
    finish_header(hpos, type);
    return pos;
  }

  Jsonb& out_;
  std::vector<std::uint8_t>& d_;
  std::string_view text_;
  std::size_t end_;
};

}  // namespace

support::Result<Jsonb, error::Error> Jsonb::from_str(std::string_view text) {
  if (text.empty()) return support::unexpected(error::Error{"Unexpected input after json", std::nullopt});
  Jsonb v;
  v.data_.reserve(text.size());
  Reader reader(v, text);
  std::size_t pos = TRY(reader.deserialize_value(0, 0));
  pos = reader.skip_ws(pos);
  if (pos < text.size()) return err("Unexpected input after json", pos);
  return v;
}

}  // namespace quern_core::json
