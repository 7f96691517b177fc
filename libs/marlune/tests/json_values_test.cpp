// The JSON functions keep numbers and strings exact. Generated documents in
// JSON and JSON5 notation, and SQL integers, reals and texts handed to the
// constructors, are checked against a small strict JSON reader and a model
// of the number format written here apart from the engine: every JSON text
// the engine returns must be valid JSON that reads back as the same values,
// and every value extracted must be the one its JSON text denotes.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "client_rows.hpp"
#include "empty_database.hpp"
#include "quern/quern.hpp"

namespace quern {
namespace {

// ---------------------------------------------------------------------------
// The model: a JSON value with its numbers as exact decimals.

// digits × 10^exp, digits without leading or trailing zeros (empty for zero);
// the sign is kept for zero too, since -0.0 is a real of its own.
struct Decimal {
  bool neg = false;
  std::string digits;
  long exp = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal make_decimal(bool neg, std::string_view whole, std::string_view frac, long exp10) {
  std::string d = std::string(whole) + std::string(frac);
  long e = exp10 - static_cast<long>(frac.size());
  const auto first = d.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{neg, "", 0};
  d.erase(0, first);
  while (d.back() == '0') {
    d.pop_back();
    ++e;
  }
  return Decimal{neg, d, e};
}

std::string decimal_text(const Decimal& x) {
  return (x.neg ? "-" : "") + (x.digits.empty() ? std::string("0") : x.digits) + "e" + std::to_string(x.exp);
}

// Hexadecimal digits as a decimal digit string, by schoolbook arithmetic.
std::string hex_to_decimal(std::string_view hex) {
  std::string dec = "0";
  for (const char h : hex) {
    int carry = std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10;
    for (auto it = dec.rbegin(); it != dec.rend(); ++it) {
      const int v = (*it - '0') * 16 + carry;
      *it = static_cast<char>('0' + v % 10);
      carry = v / 10;
    }
    while (carry) {
      dec.insert(dec.begin(), static_cast<char>('0' + carry % 10));
      carry /= 10;
    }
  }
  return dec;
}

struct Node {
  enum Kind { Null, True, False, Integer, Real, String, Array, Object } kind = Null;
  Decimal num;
  std::string str;  // a string's content, or nothing
  std::vector<std::string> keys;
  std::vector<Node> items;
};

// Equality of two JSON values: numbers by exact value (an integer and a real
// of the same value differ only in notation), strings by their content.
bool same(const Node& a, const Node& b) {
  const bool an = a.kind == Node::Integer || a.kind == Node::Real;
  const bool bn = b.kind == Node::Integer || b.kind == Node::Real;
  if (an || bn) return an && bn && a.num == b.num;
  if (a.kind != b.kind || a.str != b.str || a.keys != b.keys || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (!same(a.items[i], b.items[i])) return false;
  }
  return true;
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

constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------
// A strict reader of JSON text as the standard defines it: no JSON5, no raw
// control characters in strings. An unpaired surrogate escape reads as
// U+FFFD, the only character a text of valid UTF-8 can hold for it.
class StrictReader {
 public:
  explicit StrictReader(std::string_view s) : s_(s) {}

  std::optional<Node> read() {
    Node n;
    ws();
    if (!value(n, 0)) return std::nullopt;
    ws();
    if (i_ != s_.size()) return std::nullopt;
    return n;
  }

 private:
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool lit(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool digits(std::string& out) {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') out += s_[i_++];
    return i_ > start;
  }
  bool value(Node& n, int depth) {
    if (depth > 2000 || i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == 'n') return n.kind = Node::Null, lit("null");
    if (c == 't') return n.kind = Node::True, lit("true");
    if (c == 'f') return n.kind = Node::False, lit("false");
    if (c == '"') return n.kind = Node::String, string(n.str);
    if (c == '[') {
      n.kind = Node::Array;
      ++i_;
      ws();
      if (lit("]")) return true;
      for (;;) {
        ws();
        n.items.emplace_back();
        if (!value(n.items.back(), depth + 1)) return false;
        ws();
        if (lit("]")) return true;
        if (!lit(",")) return false;
      }
    }
    if (c == '{') {
      n.kind = Node::Object;
      ++i_;
      ws();
      if (lit("}")) return true;
      for (;;) {
        ws();
        n.keys.emplace_back();
        if (!string(n.keys.back())) return false;
        ws();
        if (!lit(":")) return false;
        ws();
        n.items.emplace_back();
        if (!value(n.items.back(), depth + 1)) return false;
        ws();
        if (lit("}")) return true;
        if (!lit(",")) return false;
      }
    }
    return number(n);
  }
  bool number(Node& n) {
    const bool neg = lit("-");
    std::string whole, frac, exp;
    if (lit("0")) {
      whole = "0";
    } else if (i_ >= s_.size() || s_[i_] < '1' || s_[i_] > '9' || !digits(whole)) {
      return false;
    }
    n.kind = Node::Integer;
    if (lit(".")) {
      n.kind = Node::Real;
      if (!digits(frac)) return false;
    }
    long e = 0;
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      n.kind = Node::Real;
      const bool eneg = lit("-");
      if (!eneg) lit("+");
      if (!digits(exp)) return false;
      e = exp.size() > 6 ? 999999 : std::stol(exp);
      if (eneg) e = -e;
    }
    n.num = make_decimal(neg, whole, frac, e);
    return true;
  }
  int hex4() {
    if (s_.size() - i_ < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_ + k];
      if (!std::isxdigit(static_cast<unsigned char>(h))) return -1;
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    i_ += 4;
    return v;
  }
  bool string(std::string& out) {
    if (!lit("\"")) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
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
          const int hi = hex4();
          if (hi < 0) return false;
          char32_t cp = static_cast<char32_t>(hi);
          if (hi >= 0xDC00 && hi <= 0xDFFF) cp = kReplacement;
          if (hi >= 0xD800 && hi <= 0xDBFF) {
            cp = kReplacement;
            if (s_.substr(i_, 2) == "\\u") {
              const std::size_t at = i_;
              i_ += 2;
              const int lo = hex4();
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(hi) - 0xD800) << 10) + (static_cast<char32_t>(lo) - 0xDC00);
              } else {
                i_ = at;
              }
            }
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// ---------------------------------------------------------------------------
// Generated documents: JSON5 text with the model of what it denotes.

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool coin() { return pick(2) == 0; }

  std::string digits(int n, bool nonzero_first) {
    std::string d;
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + ((k == 0 && nonzero_first) ? 1 + pick(9) : pick(10)));
    return d;
  }

  // One number, in one of the notations the reader accepts.
  void number(std::string& text, Node& n) {
    static const char* const kIntegers[] = {
        "0", "1", "9007199254740991", "9007199254740992", "9007199254740993", "9223372036854775806",
        "9223372036854775807", "9223372036854775808", "9223372036854775809", "18446744073709551615",
        "18446744073709551616", "100000000000000000000", "123456789012345678901234567890"};
    static const char* const kReals[] = {"1e308", "1.7976931348623157e308", "1.7976931348623158e308",
                                         "1e400", "5e-324", "2.4703282292062328e-324", "2e-324",
                                         "1e-400", "0.1", "0.30000000000000004", "2.2250738585072014e-308",
                                         "9007199254740993.0", "9.223372036854775807e18", "0.0"};
    const bool neg = pick(3) == 0;
    const std::string sign = neg ? "-" : "";
    switch (pick(9)) {
      case 0:
      case 1: {  // decimal integer
        const std::string d = coin() ? kIntegers[pick(std::size(kIntegers))] : digits(1 + pick(22), true);
        const std::string plus = !neg && pick(4) == 0 ? "+" : "";
        text += sign + plus + d;
        n.kind = Node::Integer;
        n.num = make_decimal(neg, d, "", 0);
        return;
      }
      case 2: {  // hexadecimal
        std::string h;
        const int len = 1 + pick(20);
        for (int k = 0; k < len; ++k) h += "0123456789abcdefABCDEF"[pick(22)];
        const std::string s = neg ? "-" : (pick(4) == 0 ? "+" : "");
        text += s + "0" + (coin() ? "x" : "X") + h;
        n.kind = Node::Integer;
        n.num = make_decimal(neg, hex_to_decimal(h), "", 0);
        return;
      }
      case 3: {  // listed reals
        const std::string r = kReals[pick(std::size(kReals))];
        text += sign + r;
        n.kind = Node::Real;
        parse_decimal(r, neg, n.num);
        return;
      }
      case 4: {  // a random double, shortest or 17 digits
        double x = 0;
        do x = std::bit_cast<double>(std::uniform_int_distribution<std::uint64_t>()(rng_));
        while (!std::isfinite(x));
        char buf[64];
        if (coin()) {
          std::snprintf(buf, sizeof buf, "%.17g", x);
        } else {
          *std::to_chars(buf, buf + 40, x).ptr = 0;
        }
        std::string r = buf;
        if (r.find_first_of(".e") == std::string::npos) r += ".0";
        text += r;
        n.kind = Node::Real;
        parse_decimal(r[0] == '-' ? r.substr(1) : r, r[0] == '-', n.num);
        return;
      }
      case 5:
      case 6: {  // decimal real, JSON or JSON5 form
        const int form = pick(5);
        std::string whole = form == 1 ? "" : (coin() ? "0" : digits(1 + pick(20), true));
        std::string frac = form == 2 ? "" : digits(1 + pick(20), false);
        std::string r = whole + "." + frac;
        long e = 0;
        if (form >= 3) {
          e = pick(900) - 450;
          r += (coin() ? "e" : "E") + std::string(e < 0 ? "-" : (coin() ? "+" : "")) + std::to_string(std::labs(e));
        }
        const std::string plus = !neg && pick(4) == 0 ? "+" : "";
        text += sign + plus + r;
        n.kind = Node::Real;
        n.num = make_decimal(neg, whole, frac, e);
        return;
      }
      case 7: {  // infinity, stored and written as 9e999
        const std::string s = neg ? "-" : (coin() ? "+" : "");
        text += s + (coin() ? "Infinity" : "infinity");
        n.kind = Node::Real;
        n.num = Decimal{neg, "9", 999};
        return;
      }
      default: {  // NaN reads as null
        text += coin() ? "NaN" : "nan";
        n.kind = Node::Null;
        return;
      }
    }
  }

  static void parse_decimal(std::string_view r, bool neg, Decimal& out) {
    const auto epos = r.find_first_of("eE");
    const std::string_view mant = r.substr(0, epos);
    const long e = epos == std::string_view::npos ? 0 : std::stol(std::string(r.substr(epos + 1)));
    const auto dot = mant.find('.');
    out = dot == std::string_view::npos ? make_decimal(neg, mant, "", e)
                                        : make_decimal(neg, mant.substr(0, dot), mant.substr(dot + 1), e);
  }

  // One character of a string, written in one of the notations the reader
  // accepts inside quotes `q`; appends its content to `content`.
  void character(std::string& text, std::string& content, char q, bool& lone_high) {
    static const char32_t kChars[] = {'a', 'Z', ' ', '"', '\'', '\\', '/', 0, 1, 8, 9, 10, 12, 13, 0x1F, 0x7F, 0xE9,
                                      0x2028, 0x2029, 0xFFFD, 0xFFFF, 0x1F600, 0x10FFFF};
    const int what = pick(12);
    if (what == 0) {  // an unpaired surrogate; a low one never right after a high one
      const bool high = lone_high || coin();
      char buf[8];
      std::snprintf(buf, sizeof buf, coin() ? "\\u%04x" : "\\u%04X", high ? 0xD800 + pick(0x400) : 0xDC00 + pick(0x400));
      text += buf;
      append_utf8(content, kReplacement);
      lone_high = high;
      return;
    }
    if (what == 1) {  // a line continuation stands for nothing
      text += "\\\n";
      return;
    }
    lone_high = false;
    const char32_t cp = kChars[pick(std::size(kChars))];
    append_utf8(content, cp);
    const int form = pick(4);
    if (form == 0 || (cp >= 0x10000 && form == 1)) {  // \u escapes, as a pair past the BMP
      char buf[16];
      const char* f = coin() ? "\\u%04x" : "\\u%04X";
      if (cp >= 0x10000) {
        std::snprintf(buf, sizeof buf, f, 0xD800 + ((cp - 0x10000) >> 10));
        text += buf;
        std::snprintf(buf, sizeof buf, f, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, f, static_cast<unsigned>(cp));
      }
      text += buf;
      return;
    }
    if (form == 1 && cp < 0x100) {  // JSON5 \x escapes
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
      text += buf;
      return;
    }
    if (form == 2) {  // the short escapes where there is one
      const char* e = cp == '"' ? "\\\"" : cp == '\\' ? "\\\\" : cp == '/' ? "\\/" : cp == 8 ? "\\b" : cp == 9 ? "\\t"
                    : cp == 10 ? "\\n" : cp == 12 ? "\\f" : cp == 13 ? "\\r" : cp == 0 ? "\\0" : cp == 11 ? "\\v"
                    : cp == '\'' ? "\\'" : nullptr;
      if (e) {
        text += e;
        return;
      }
    }
    if (cp == static_cast<char32_t>(q) || cp == '\\') {
      text += '\\';
      text += static_cast<char>(cp);
      return;
    }
    // A raw character; raw control characters are JSON5's.
    append_utf8(text, cp);
  }

  void string(std::string& text, std::string& content) {
    const char q = pick(4) == 0 ? '\'' : '"';
    text += q;
    bool lone_high = false;
    const int len = pick(8);
    for (int k = 0; k < len; ++k) character(text, content, q, lone_high);
    text += q;
  }

  void blank(std::string& text) {
    static const char* const kBlanks[] = {"", "", "", " ", "\n\t", "/* c */", "// c\n"};
    text += kBlanks[pick(std::size(kBlanks))];
  }

  void value(std::string& text, Node& n, int depth) {
    const int what = depth >= 3 ? pick(6) : pick(9);
    blank(text);
    if (what <= 2) {
      number(text, n);
    } else if (what == 3) {
      n.kind = Node::String;
      string(text, n.str);
    } else if (what == 4) {
      static const char* const kWords[] = {"null", "true", "false"};
      const int w = pick(3);
      text += kWords[w];
      n.kind = w == 0 ? Node::Null : w == 1 ? Node::True : Node::False;
    } else if (what == 5 || what == 6 || what == 7) {
      n.kind = Node::Array;
      text += '[';
      const int len = pick(5);
      for (int k = 0; k < len; ++k) {
        if (k) text += ',';
        n.items.emplace_back();
        value(text, n.items.back(), depth + 1);
      }
      if (len && pick(5) == 0) text += ',';
      blank(text);
      text += ']';
    } else {
      n.kind = Node::Object;
      text += '{';
      const int len = pick(5);
      for (int k = 0; k < len; ++k) {
        if (k) text += ',';
        blank(text);
        // Distinct keys, so that a path names one member; numbers among them.
        std::string key_text, key;
        if (coin()) {
          key = std::to_string(k) + (coin() ? "" : ".5");
          key_text = "\"" + key + "\"";
        } else {
          string(key_text, key);
          const std::string tag = "#" + std::to_string(k);
          key_text.insert(key_text.size() - 1, tag);
          key += tag;
        }
        text += key_text + ":";
        n.keys.push_back(key);
        n.items.emplace_back();
        value(text, n.items.back(), depth + 1);
      }
      blank(text);
      text += '}';
    }
    blank(text);
  }

 private:
  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------
// Checks through the client.

std::string describe(const Value& v) {
  if (const auto* d = std::get_if<double>(&v.repr)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "real %.17g", *d);
    return buf;
  }
  if (std::holds_alternative<std::int64_t>(v.repr)) return "integer " + render(v);
  if (std::holds_alternative<std::string>(v.repr)) return "text " + render(v);
  return render(v);
}

// Same kind and same value; reals bit for bit, so that -0.0 is not 0.0.
bool identical(const Value& a, const Value& b) {
  if (a.repr.index() != b.repr.index()) return false;
  if (const auto* x = std::get_if<double>(&a.repr)) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b.repr));
  }
  return a.repr == b.repr;
}

// The SQL value that extracting an element gives.
Value sql_value(const Node& n) {
  switch (n.kind) {
    case Node::Null: return Value{Value::Null{}};
    case Node::True: return Value{std::int64_t{1}};
    case Node::False: return Value{std::int64_t{0}};
    case Node::String: return Value{n.str};
    case Node::Integer: {
      if (n.num.exp >= 0 && n.num.digits.size() + static_cast<std::size_t>(n.num.exp) <= 19) {
        const std::string t = (n.num.neg ? "-" : "") + n.num.digits + std::string(static_cast<std::size_t>(n.num.exp), '0');
        std::int64_t i = 0;
        if (n.num.digits.empty()) return Value{std::int64_t{0}};
        const auto r = std::from_chars(t.data(), t.data() + t.size(), i);
        if (r.ec == std::errc{}) return Value{i};
      }
      [[fallthrough]];
    }
    case Node::Real: {
      const std::string t = decimal_text(n.num);
      return Value{std::strtod(t.c_str(), nullptr)};
    }
    default: return Value{std::string("(container)")};
  }
}

const char* type_name(const Node& n) {
  static const char* const kNames[] = {"null", "true", "false", "integer", "real", "text", "array", "object"};
  return kNames[n.kind];
}

// A path to the member `key`: quoted, with the characters that a quoted key
// cannot hold as they stand escaped.
std::string key_step(std::string_view key) {
  std::string out = ".\"";
  for (const char c : key) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The text of a real in JSON: zero as 0.0, integral values up to 16 digits
// with ".0", plain decimals for points from 4 places left of the first
// digit to 16 right of it, exponent form otherwise; always the shortest
// digits that read back as the same real.
std::string real_text(double x) {
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  const std::string s(buf, r.ptr);
  const auto e = s.find('e');
  std::string d = s.substr(0, e);
  if (d.size() > 1) d.erase(1, 1);
  const int n = std::stoi(s.substr(e + 1)) + 1;
  const int len = static_cast<int>(d.size());
  std::string out = x < 0 ? "-" : "";
  if (n >= 1 && n <= 16 && len <= n) {
    out += d + std::string(static_cast<std::size_t>(n - len), '0') + ".0";
  } else if (n >= 1 && n <= 16) {
    out += d.substr(0, static_cast<std::size_t>(n)) + "." + d.substr(static_cast<std::size_t>(n));
  } else if (n >= -4 && n <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + d;
  } else {
    out += d.substr(0, 1) + (len > 1 ? "." + d.substr(1) : "") + "e" + std::to_string(n - 1);
  }
  return out;
}

// The JSON value that a SQL value becomes when a JSON function takes it.
Node node_of(const Value& v) {
  Node n;
  if (const auto* i = std::get_if<std::int64_t>(&v.repr)) {
    n.kind = Node::Integer;
    const std::string t = std::to_string(*i);
    n.num = make_decimal(*i < 0, *i < 0 ? t.substr(1) : t, "", 0);
  } else if (const auto* d = std::get_if<double>(&v.repr)) {
    n.kind = Node::Real;
    const std::string t = real_text(*d);
    Generator::parse_decimal(std::signbit(*d) ? t.substr(1) : t, std::signbit(*d), n.num);
  } else {
    n.kind = Node::String;
    n.str = std::get<std::string>(v.repr);
  }
  return n;
}

// Every element below the top, by its path and by the indexes leading to it.
void element_paths(const Node& n, const std::string& path, std::vector<std::size_t>& trail,
                   std::vector<std::pair<std::string, std::vector<std::size_t>>>& out) {
  for (std::size_t i = 0; i < n.items.size(); ++i) {
    const std::string p = path + (n.kind == Node::Array ? "[" + std::to_string(i) + "]" : key_step(n.keys[i]));
    trail.push_back(i);
    out.emplace_back(p, trail);
    element_paths(n.items[i], p, trail, out);
    trail.pop_back();
  }
}

class JsonValues : public ::testing::Test {
 protected:
  OpenedDatabase db_ = open_empty_database();

  // The single value of a statement, or nullopt with the error in `error`.
  std::optional<Value> one(std::string_view sql, std::vector<Value> params, std::string* error = nullptr) {
    auto stmt = db_.conn.prepare(sql);
    if (!stmt) {
      if (error) *error = stmt.error().message();
      return std::nullopt;
    }
    auto rows = stmt->query(Params{Params::Positional(std::move(params))});
    if (!rows) {
      if (error) *error = rows.error().message();
      return std::nullopt;
    }
    auto row = rows->next();
    if (!row || !*row) {
      if (error) *error = row ? "no row" : row.error().message();
      return std::nullopt;
    }
    return (*row)->get_value(0);
  }

  // A JSON text result: valid JSON that reads as `expect`.
  void expect_json(std::string_view sql, const std::vector<Value>& params, const Node& expect, const std::string& what) {
    std::string error;
    const auto v = one(sql, params, &error);
    ASSERT_TRUE(v) << sql << " with " << what << ": " << error;
    const auto* t = std::get_if<std::string>(&v->repr);
    ASSERT_TRUE(t) << sql << " with " << what << " gave " << describe(*v);
    const auto n = StrictReader(*t).read();
    ASSERT_TRUE(n) << sql << " with " << what << " gave invalid JSON " << *t;
    EXPECT_TRUE(same(*n, expect)) << sql << " with " << what << " gave " << *t;
  }

  void expect_value(std::string_view sql, const std::vector<Value>& params, const Value& expect, const std::string& what) {
    std::string error;
    const auto v = one(sql, params, &error);
    ASSERT_TRUE(v) << sql << " with " << what << ": " << error;
    EXPECT_TRUE(identical(*v, expect)) << sql << " with " << what << " gave " << describe(*v) << ", not " << describe(expect);
  }

  // Every element of `n`, found by `path` in the document `doc`.
  void check_elements(const Value& doc, const Node& n, const std::string& path, const std::string& what) {
    const std::vector<Value> args{doc, Value{path}};
    const std::string at = what + " at " + path;
    expect_value("SELECT json_type(?1, ?2)", args, Value{std::string(type_name(n))}, at);
    expect_json("SELECT ?1 -> ?2", args, n, at);
    if (n.kind == Node::Array || n.kind == Node::Object) {
      expect_json("SELECT json_extract(?1, ?2)", args, n, at);
      for (std::size_t i = 0; i < n.items.size(); ++i) {
        const std::string step = n.kind == Node::Array ? "[" + std::to_string(i) + "]" : key_step(n.keys[i]);
        check_elements(doc, n.items[i], path + step, what);
      }
      return;
    }
    expect_value("SELECT json_extract(?1, ?2)", args, sql_value(n), at);
    expect_value("SELECT ?1 ->> ?2", args, sql_value(n), at);
  }
};

// Generated documents: json() gives valid JSON of the same values, so does
// the way through JSONB, and every element extracts as what its text denotes.
TEST_F(JsonValues, GeneratedDocuments) {
  Generator g(20261214);
  std::vector<Value> edit_values{Value{std::int64_t{0}}, Value{std::numeric_limits<std::int64_t>::max()},
                                 Value{std::numeric_limits<std::int64_t>::min()}, Value{-0.0}, Value{0.1},
                                 Value{5e-324}, Value{1.7976931348623157e308}, Value{9007199254740993.0},
                                 Value{std::string("a\"\\\x01\xF0\x9F\x98\x80")}, Value{std::string()}};
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    Node model;
    g.value(text, model, 0);
    const std::string what = "'" + text + "'";
    const Value doc{text};
    expect_value("SELECT json_valid(?)", {doc}, Value{std::int64_t{1}}, what);
    expect_json("SELECT json(?)", {doc}, model, what);
    expect_json("SELECT json(jsonb(?))", {doc}, model, what);
    const auto canonical = one("SELECT json(?)", {doc});
    if (!canonical || !std::holds_alternative<std::string>(canonical->repr)) continue;
    // Canonical JSON goes through JSONB and back unchanged.
    expect_value("SELECT json(jsonb(?))", {*canonical}, *canonical, what);
    expect_value("SELECT json(?)", {Value{std::get<std::string>(canonical->repr)}}, *canonical, what);
    check_elements(doc, model, "$", what);
    expect_json("SELECT json_pretty(?)", {doc}, model, what);
    Node wrapped;
    wrapped.kind = Node::Array;
    wrapped.items.push_back(model);
    expect_json("SELECT json_array(json(?))", {doc}, wrapped, what);
    // Elements read alike from the JSONB form.
    if (const auto blob = one("SELECT jsonb(?)", {doc})) check_elements(*blob, model, "$", what + " as JSONB");

    // An edit changes its element only: the numbers and strings around it
    // keep their values.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> paths;
    std::vector<std::size_t> trail;
    element_paths(model, "$", trail, paths);
    if (!paths.empty()) {
      const auto& [path, indexes] = paths[static_cast<std::size_t>(g.pick(static_cast<int>(paths.size())))];
      const Value v = edit_values[static_cast<std::size_t>(g.pick(static_cast<int>(edit_values.size())))];
      Node set = model, removed = model;
      Node* at = &set;
      Node* parent = &removed;
      for (std::size_t k = 0; k < indexes.size(); ++k) {
        at = &at->items[indexes[k]];
        if (k + 1 < indexes.size()) parent = &parent->items[indexes[k]];
      }
      *at = node_of(v);
      const std::size_t last = indexes.back();
      if (parent->kind == Node::Object) parent->keys.erase(parent->keys.begin() + static_cast<std::ptrdiff_t>(last));
      parent->items.erase(parent->items.begin() + static_cast<std::ptrdiff_t>(last));
      const std::string edit = what + " at " + path + " to " + describe(v);
      expect_json("SELECT json_set(?1, ?2, ?3)", {doc, Value{path}, v}, set, edit);
      expect_json("SELECT json_replace(?1, ?2, ?3)", {doc, Value{path}, v}, set, edit);
      expect_json("SELECT json(jsonb_set(jsonb(?1), ?2, ?3))", {doc, Value{path}, v}, set, edit);
      expect_json("SELECT json_remove(?1, ?2)", {doc, Value{path}}, removed, what + " without " + path);
    }
    if (HasFailure()) return;
  }
}

// SQL integers, reals and texts put into JSON by the constructors and the
// edit functions come out as JSON text of the same value, and extract as
// the same value again.
TEST_F(JsonValues, SqlValuesGoingIn) {
  std::mt19937_64 rng(20261215);
  std::vector<Value> values;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{-1}, kMax, -kMax - 1, kMax - 1, -kMax,
                               std::int64_t{1} << 53, (std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53) - 1}) {
    values.emplace_back(i);
  }
  for (const double x : {0.0, -0.0, 0.1, 1e16, 1e15, 123456789012345.6, 1e-5, 1e-4, 0.00012345, 5e-324,
                         2.2250738585072014e-308, 1.7976931348623157e308, 9007199254740992.0, 9007199254740994.0,
                         9223372036854775808.0, -9223372036854775808.0, 18446744073709551616.0, 1e21, 1e22}) {
    values.emplace_back(x);
  }
  for (int k = 0; k < 1500; ++k) {
    const std::uint64_t bits = rng();
    switch (k % 5) {
      case 0: values.emplace_back(static_cast<std::int64_t>(bits)); break;
      case 1: values.emplace_back(static_cast<std::int64_t>(bits >> (bits % 64))); break;
      case 2: {
        const double x = std::bit_cast<double>(bits);
        if (std::isfinite(x)) values.emplace_back(x);
        break;
      }
      case 3: {  // a short decimal around the points where the form changes
        const double m = static_cast<double>(bits % 100000) / 1000.0;
        values.emplace_back(m * std::pow(10.0, static_cast<int>((bits >> 20) % 46) - 23));
        break;
      }
      default: {  // near 2^53 and 2^63
        const int p = (bits & 1) ? 53 : 63;
        values.emplace_back(std::ldexp(1.0, p) + static_cast<double>(static_cast<int>((bits >> 8) % 64) - 32) *
                                                       std::ldexp(1.0, p - 52));
      }
    }
  }
  for (const Value& v : values) {
    const std::string what = describe(v);
    std::string number;
    if (const auto* d = std::get_if<double>(&v.repr)) {
      number = real_text(*d);
      ASSERT_EQ(std::strtod(number.c_str(), nullptr), *d) << number;
    } else {
      number = std::to_string(std::get<std::int64_t>(v.repr));
    }
    expect_value("SELECT json_array(?)", {v}, Value{"[" + number + "]"}, what);
    expect_value("SELECT json_object('a', ?)", {v}, Value{"{\"a\":" + number + "}"}, what);
    expect_value("SELECT json_set('{}', '$.a', ?)", {v}, Value{"{\"a\":" + number + "}"}, what);
    expect_value("SELECT json_insert('[]', '$[#]', ?)", {v}, Value{"[" + number + "]"}, what);
    expect_value("SELECT json_replace('[0]', '$[0]', ?)", {v}, Value{"[" + number + "]"}, what);
    expect_value("SELECT json_group_array(v) FROM (SELECT ? AS v)", {v}, Value{"[" + number + "]"}, what);
    expect_value("SELECT json(?)", {v}, v, what);
    expect_value("SELECT json_extract(json_array(?), '$[0]')", {v}, v, what);
    expect_value("SELECT json_array(?) ->> 0", {v}, v, what);
    expect_value("SELECT json(jsonb_array(?)) -> '$[0]'", {v}, Value{number}, what);
    if (HasFailure()) return;
  }

  // Texts: every character, escapes, controls and unpaired surrogates'
  // stand-in among them, is kept.
  Generator g(20261216);
  for (int k = 0; k < 1500; ++k) {
    std::string ignored, s;
    bool lone_high = false;
    const int len = g.pick(10);
    for (int c = 0; c < len; ++c) g.character(ignored, s, '"', lone_high);
    Node n;
    n.kind = Node::Array;
    n.items.push_back(Node{Node::String, {}, s, {}, {}});
    const std::string what = "the text '" + s + "'";
    expect_json("SELECT json_array(?)", {Value{s}}, n, what);
    expect_json("SELECT json_quote(?)", {Value{s}}, n.items[0], what);
    expect_value("SELECT json_array(?) ->> 0", {Value{s}}, Value{s}, what);
    expect_value("SELECT json_extract(json_object(?1, 1), '$' || ?2)", {Value{s}, Value{key_step(s)}},
                 Value{std::int64_t{1}}, what);
    if (HasFailure()) return;
  }
}

// Number forms that are no JSON number: the reader rejects them, where they
// used to be copied into JSON text that no reader takes, and hexadecimal
// integers past 64 bits keep their value.
TEST_F(JsonValues, NumberForms) {
  for (const char* bad : {"1.2.3", "1e", "1E+", "1e5e5", "1.5.", "0Infinity", "-0Infinity", ".e5", "1.e", "[1e]",
                          "{\"a\":1.2.3}", "5.e", "1e-", "0.5.", "1e2.5"}) {
    expect_value("SELECT json_valid(?)", {Value{std::string(bad)}}, Value{std::int64_t{0}}, bad);
    std::string error;
    EXPECT_FALSE(one("SELECT json(?)", {Value{std::string(bad)}}, &error)) << bad;
  }
  struct Case {
    const char* text;
    const char* json;
  };
  for (const Case& c : {Case{"0x10000000000000000", "18446744073709551616"},
                        Case{"-0x10000000000000000", "-18446744073709551616"},
                        Case{"0x1000000000000000", "1152921504606846976"},
                        Case{"0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
                        Case{"0x123456789abcdef0123", "5373003642731685151011"},
                        Case{"5.e3", "5.0e3"}, Case{"-.5E-3", "-0.5E-3"}, Case{"-Infinity", "-9e999"}}) {
    expect_value("SELECT json(?)", {Value{std::string(c.text)}}, Value{std::string(c.json)}, c.text);
  }
}

// Strings that the generated check spells only by chance: surrogates that
// are no pair, and one that a line continuation splits.
TEST_F(JsonValues, StringForms) {
  struct Case {
    const char* json;
    const char* text;     // the string's content
    const char* written;  // json() of it
  };
  const Case cases[] = {
      {R"("a\ud83db")", "a\xEF\xBF\xBD" "b", R"("a\ud83db")"},
      {R"("\ude00\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD", R"("\ude00\ud83d")"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80", R"("\ud83d\ud83d\ude00")"},
      {"'\\ud83d\\\n\\ude00'", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
  };
  for (const Case& c : cases) {
    const Value doc{"[" + std::string(c.json) + "]"};
    expect_value("SELECT ?1 ->> 0", {doc}, Value{std::string(c.text)}, c.json);
    expect_value("SELECT json(?1) ->> 0", {doc}, Value{std::string(c.text)}, c.json);
    expect_value("SELECT json(?1)", {doc}, Value{"[" + std::string(c.written) + "]"}, c.json);
    // As a key, it is found by its content.
    expect_value("SELECT json_extract(?1, '$.\"' || ?2 || '\"')",
                 {Value{"{" + std::string(c.json) + ":1}"}, Value{std::string(c.text)}}, Value{std::int64_t{1}}, c.json);
  }
  // NUL stays in the text, and json_quote escapes every control character.
  expect_value("SELECT length('[\"\\u0000a\"]' ->> 0)", {}, Value{std::int64_t{2}}, "NUL");
  expect_value("SELECT json_quote(char(0, 1, 11, 31, 9))", {}, Value{std::string(R"("\u0000\u0001\u000b\u001f\t")")},
               "json_quote");
}

// Numbers as path keys: a text or real names the member by its text, an
// integer names an array element.
TEST_F(JsonValues, NumbersAsKeys) {
  const Value doc{std::string(R"({"1":"a","1.5":"b","100000000000000000000":"c","0":"d","-1":"e"})")};
  struct Case {
    const char* sql;
    Value expect;
  };
  const Case cases[] = {
      {"SELECT ?1 ->> '1'", Value{std::string("a")}},
      {"SELECT ?1 ->> 1", Value{Value::Null{}}},
      {"SELECT ?1 ->> 1.5", Value{std::string("b")}},
      {"SELECT ?1 ->> 1e20", Value{std::string("c")}},
      {"SELECT ?1 ->> '$.1'", Value{std::string("a")}},
      {"SELECT ?1 ->> '$.\"1.5\"'", Value{std::string("b")}},
      {"SELECT ?1 ->> '$.\"-1\"'", Value{std::string("e")}},
      {"SELECT '[5,6]' ->> 4294967297", Value{Value::Null{}}},
      {"SELECT '[5,6]' ->> -1", Value{std::int64_t{6}}},
  };
  for (const Case& c : cases) expect_value(c.sql, {doc}, c.expect, c.sql);
}

}  // namespace
}  // namespace quern
