// JSONB to canonical JSON text.
//
// JSON5 notations stored by the reader become JSON here: hexadecimal
// integers are written in decimal, bare decimal points get their digit, JSON5
// escapes become JSON escapes and raw characters are escaped.
//
// Containers are walked with an explicit stack rather than by recursion: a
// JSONB blob handed in by a caller may nest far deeper than the text reader
// allows, and its depth must not decide whether the process survives.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "char_class.hpp"
#include "quern_core/json/jsonb.hpp"
#include "quern_core/value_length.hpp"
#include "support/unicode.hpp"

namespace quern_core::json {
namespace {

struct Layout {
  bool pretty = false;
  std::string_view unit;
};

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const support::Utf8Char c = support::utf8_char_at(s, i);
    if (c.code_point == support::kInvalidCodePoint) return false;
    i += c.length;
  }
  return true;
}

using detail::append_escaped_control;
using detail::append_u_escape;

QuernResult<void> write_int5(std::string& out, std::string_view p) {
  std::size_t i = 0;
  const bool sign = !p.empty() && (p[0] == '-' || p[0] == '+');
  if (sign) i = 1;
  const bool hex = p.size() >= 3 && p.size() - i >= 2 && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X');
  if (!hex) {
    out.append(p);
    return {};
  }
  if (p[0] == '-') out.push_back('-');
  const std::string_view digits = p.substr(i + 2);
  // The value is written exactly, so that its text reads back as the number
  // the digits denote; past 64 bits it is carried in base 10^9. Past 1024
  // bits, beyond every real, it is written as the stored infinity instead,
  // which reads as the same real and keeps the work linear in the length.
  const std::size_t first = digits.find_first_not_of('0');
  if (first != std::string_view::npos && digits.size() - first > 256) {
    for (const char c : digits) {
      if (!detail::is_hex(static_cast<unsigned char>(c)))
        return fail(QuernError::parse("Failed to parse hex digit: " + std::string(digits)));
    }
    out.append("9e999");
    return {};
  }
  std::uint64_t value = 0;
  std::vector<std::uint32_t> limbs;  // least significant first, once value is spent
  for (const char c : digits) {
    const auto u = static_cast<unsigned char>(c);
    if (!detail::is_hex(u)) return fail(QuernError::parse("Failed to parse hex digit: " + std::string(digits)));
    const unsigned d = detail::is_digit(u) ? u - '0' : (u | 0x20) - 'a' + 10;
    if (limbs.empty() && value < (std::uint64_t{1} << 60)) {
      value = value * 16 + d;
      continue;
    }
    if (limbs.empty()) {
      for (; value != 0; value /= 1000000000) limbs.push_back(static_cast<std::uint32_t>(value % 1000000000));
    }
    std::uint64_t carry = d;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t{limb} * 16 + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }
  char buf[24];
  if (limbs.empty()) {
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
    return {};
  }
  const auto r = std::to_chars(buf, buf + sizeof buf, limbs.back());
  out.append(buf, r.ptr);
  for (std::size_t k = limbs.size() - 1; k-- > 0;) {
    const auto l = std::to_chars(buf, buf + sizeof buf, limbs[k]);
    out.append(static_cast<std::size_t>(9 - (l.ptr - buf)), '0');
    out.append(buf, l.ptr);
  }
  return {};
}

QuernResult<void> write_float5(std::string& out, std::string_view p) {
  if (p.size() < 2) return fail(QuernError::parse("Integer is less then 2 chars: " + std::string(p)));
  if (p == "9e999" || p == "-9e999") {
    out.append(p);
    return {};
  }
  std::string_view rest = p;
  if (p.starts_with("-.")) {
    out.append("-0.");
    rest = p.substr(2);
  } else if (p.starts_with("+.")) {
    out.append("0.");
    rest = p.substr(2);
  } else if (p[0] == '.') {
    out.append("0.");
    rest = p.substr(1);
  } else {
    const auto c = static_cast<unsigned char>(p[0]);
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (c != '+' && c != '-' && !detail::is_digit(c) && !letter) {
      return fail(QuernError::parse("Unable to serialize float5: " + std::string(p)));
    }
  }
  // Every decimal point gets a digit after it: 5. is 5.0 and 5.e3 is 5.0e3.
  const bool prefix_point = rest.size() != p.size();
  if (prefix_point && (rest.empty() || !detail::is_digit(static_cast<unsigned char>(rest[0])))) out.push_back('0');
  for (std::size_t i = 0; i < rest.size(); ++i) {
    out.push_back(rest[i]);
    if (rest[i] == '.' && (i + 1 == rest.size() || !detail::is_digit(static_cast<unsigned char>(rest[i + 1])))) {
      out.push_back('0');
    }
  }
  return {};
}

void write_text5(std::string& out, std::string_view p) {
  const std::size_t n = p.size();
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c != '\\') {
      if (detail::CHARACTER_TYPE_OK[c] || c >= 0x80) out.push_back(static_cast<char>(c));
      else if (c == '"') out.append("\\\"");
      else append_escaped_control(out, c);
      ++i;
      continue;
    }
    if (i + 1 == n) {
      out.push_back('\\');
      break;
    }
    const auto e = static_cast<unsigned char>(p[i + 1]);
    switch (e) {
      case '\r':
        // Line continuation; a line feed after the carriage return goes too.
        i += (i + 2 < n && p[i + 2] == '\n') ? 3 : 2;
        continue;
      case '\n':
        i += 2;
        continue;
      case 0xE2:
        // Line continuation by U+2028 or U+2029.
        if (i + 3 < n && static_cast<unsigned char>(p[i + 2]) == 0x80 &&
            (static_cast<unsigned char>(p[i + 3]) == 0xA8 || static_cast<unsigned char>(p[i + 3]) == 0xA9)) {
          i += 4;
          continue;
        }
        break;
      case '\'':
        out.push_back('\'');
        i += 2;
        continue;
      case '0':
        out.append("\\u0000");
        i += 2;
        continue;
      case 'v':
        append_u_escape(out, 0x0B);
        i += 2;
        continue;
      case 'x':
        if (i + 3 < n) {
          out.append("\\u00");
          out.append(p.substr(i + 2, 2));
          i += 4;
          continue;
        }
        break;
      default:
        break;
    }
    out.push_back('\\');
    out.push_back(static_cast<char>(e));
    i += 2;
  }
}

QuernResult<void> serialize_string(std::string& out, std::string_view p, ElementType type) {
  // Every text type is checked, TEXT5 included: the result is a text value,
  // and text values hold valid UTF-8 throughout the engine. The TEXT5
  // rewrites only add or drop ASCII bytes and whole U+2028/U+2029 sequences,
  // so valid content stays valid.
  if (!valid_utf8(p)) return fail(QuernError::parse("Failed to serialize string!"));
  out.push_back('"');
  switch (type) {
    case ElementType::TEXT:
    case ElementType::TEXTJ:
      out.append(p);
      break;
    case ElementType::TEXTRAW:
      // An escape takes up to six bytes for one: where that could pass the
      // longest value, the escaped length is counted before it is written.
      if (p.size() > (kMaxValueLength - std::min(out.size(), kMaxValueLength)) / 6) {
        std::size_t length = p.size();
        for (const char ch : p) {
          const auto c = static_cast<unsigned char>(ch);
          length += c == '"' || c == '\\' ? 1 : c < 0x20 ? 5 : 0;
        }
        check_value_length(out.size(), length);
      }
      for (const char ch : p) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') out.append("\\\"");
        else if (c == '\\') out.append("\\\\");
        else if (c < 0x20) append_escaped_control(out, c);
        else out.push_back(ch);
      }
      break;
    default:
      write_text5(out, p);
      break;
  }
  out.push_back('"');
  return {};
}

// Renders a scalar element whose payload is `p`.
QuernResult<void> serialize_scalar(std::string& out, ElementType type, std::string_view p) {
  switch (type) {
    case ElementType::INT:
    case ElementType::FLOAT:
    case ElementType::INT5:
    case ElementType::FLOAT5:
      if (!valid_utf8(p)) return fail(QuernError::parse("Failed to parse integer"));
      if (type == ElementType::INT5) return write_int5(out, p);
      if (type == ElementType::FLOAT5) return write_float5(out, p);
      out.append(p);
      return {};
    default:
      return serialize_string(out, p, type);
  }
}

class Writer {
 public:
  // A measuring writer keeps nothing of the text: it only counts its
  // length, and refuses a text longer than the longest value.
  Writer(const Jsonb& v, std::string& out, Layout layout, bool measure = false)
      : v_(v), out_(out), layout_(layout), measure_(measure) {}

  // Renders the element at `pos`, at nesting depth `depth`; returns the
  // position just past it.
  QuernResult<std::size_t> serialize_value(std::size_t pos, std::size_t depth) {
    const std::vector<std::uint8_t>& d = v_.data();
    for (;;) {
      const std::size_t limit = stack_.empty() ? d.size() : stack_.back().end;
      const std::size_t level = depth + stack_.size();
      const ElementHeader h = TRY(v_.read_header(pos));
      const std::size_t start = pos + h.header_size;
      if (start > limit) return fail(malformed_json());
      bool opened = false;
      switch (h.type) {
        case ElementType::NULL_:
          out_.append("null");
          pos = start;  // a payload size in the header is ignored
          break;
        case ElementType::TRUE_:
          out_.append("true");
          pos = start;
          break;
        case ElementType::FALSE_:
          out_.append("false");
          pos = start;
          break;
        default: {
          if (h.payload_size > limit - start) return fail(malformed_json());
          const std::size_t end = start + h.payload_size;
          if (h.type == ElementType::ARRAY || h.type == ElementType::OBJECT) {
            const bool object = h.type == ElementType::OBJECT;
            out_.push_back(object ? '{' : '[');
            if (layout_.pretty) out_.push_back('\n');
            if (h.payload_size == 0) {
              if (layout_.pretty) indent(level);
              out_.push_back(object ? '}' : ']');
              pos = end;
            } else {
              stack_.push_back(Frame{end, object});
              pos = TRY(begin_child(start, level + 1));
              opened = true;
            }
          } else {
            TRY_VOID(serialize_scalar(out_, h.type, payload(start, h.payload_size)));
            settle();
            pos = end;
          }
        }
      }
      if (opened) continue;
      // The element is complete: continue with its next sibling, or close
      // every container that it completes.
      for (;;) {
        if (stack_.empty()) return pos;
        const Frame f = stack_.back();
        if (pos < f.end) {
          out_.push_back(',');
          if (layout_.pretty) out_.push_back('\n');
          pos = TRY(begin_child(pos, depth + stack_.size()));
          break;
        }
        stack_.pop_back();
        if (layout_.pretty) {
          out_.push_back('\n');
          indent(depth + stack_.size());
        }
        out_.push_back(f.object ? '}' : ']');
      }
    }
  }

  // The length of the text so far, counted or kept.
  std::size_t written() const noexcept { return counted_ + out_.size(); }

 private:
  struct Frame {
    std::size_t end;  // end of the container's payload
    bool object;
  };

  std::string_view payload(std::size_t start, std::size_t size) const {
    return {reinterpret_cast<const char*>(v_.data().data()) + start, size};
  }

  // Refuses a text past the longest value; when measuring, counts what was
  // written and drops it.
  void settle() {
    check_value_length(written());
    if (measure_) {
      counted_ += out_.size();
      out_.clear();
    }
  }

  void indent(std::size_t n) {
    const std::size_t unit = layout_.unit.size();
    if (unit != 0 && n > kMaxValueLength / unit) throw ValueTooBig();
    check_value_length(written(), n * unit);
    if (measure_) {
      counted_ += n * unit;
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out_.append(layout_.unit);
  }

  // Starts a child of the innermost container at `pos`: its indentation, and
  // for an object its key. Returns where the (value) element starts.
  QuernResult<std::size_t> begin_child(std::size_t pos, std::size_t level) {
    if (layout_.pretty) indent(level);
    const Frame& f = stack_.back();
    if (!f.object) return pos;
    const ElementHeader key = TRY(read_bounded(v_, pos, f.end));
    if (!is_text(key.type)) return fail(malformed_json());
    const std::size_t start = pos + key.header_size;
    TRY_VOID(serialize_string(out_, payload(start, key.payload_size), key.type));
    out_.append(layout_.pretty ? ": " : ":");
    const std::size_t value = start + key.payload_size;
    if (value >= f.end) return fail(malformed_json());  // a key without its value
    return value;
  }

  const Jsonb& v_;
  std::string& out_;
  Layout layout_;
  bool measure_ = false;
  std::size_t counted_ = 0;
  std::vector<Frame> stack_;
};

}  // namespace

QuernResult<std::string> Jsonb::to_string() const {
  std::string out;
  out.reserve(data_.size() * 2);
  Writer w(*this, out, Layout{});
  TRY(w.serialize_value(0, 0));
  return out;
}

QuernResult<std::string> Jsonb::to_string_pretty(std::optional<std::string_view> indent) const {
  const Layout layout{true, indent.value_or("    ")};
  std::string out;
  // Every line repeats the indent unit once per level: a long unit and a
  // deep or long document multiply. A document whose text could be longer
  // than the longest value is measured first, so that such a text is
  // refused before it is made. Each byte of the document writes at most 16
  // bytes besides the indents (an escape, a literal, quotes, separators),
  // and its elements, one byte at least each, at most two lines of at most
  // one unit per byte of indent.
  const auto n = static_cast<double>(data_.size());
  std::size_t length = data_.size() * 2;
  if (n * (16.0 + 2.0 * n * static_cast<double>(layout.unit.size())) > static_cast<double>(kMaxValueLength)) {
    Writer measure(*this, out, layout, true);
    TRY(measure.serialize_value(0, 0));
    length = measure.written();
    out.clear();
  }
  out.reserve(length);
  Writer w(*this, out, layout);
  TRY(w.serialize_value(0, 0));
  return out;
}

}  // namespace quern_core::json
