#include "tervane_core/dms.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tervane_core {
namespace {

constexpr double kDegToRad = 0.017453292519943295;     // pi / 180
constexpr double kMinToRad = 0.0002908882086657216;    // pi / 10800
constexpr double kSecToRad = 4.84813681109536e-06;     // pi / (180 * 3600)
constexpr std::size_t kMaxToken = 63;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the bytes a token may hold can occur here: printable ASCII and the two
// bytes of the degree sign. Any other multi-byte form is rejected as well.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

enum class Unit { Degrees = 0, Minutes = 1, Seconds = 2 };

double unit_factor(Unit u) {
  switch (u) {
    case Unit::Degrees: return kDegToRad;
    case Unit::Minutes: return kMinToRad;
    case Unit::Seconds: return kSecToRad;
  }
  return kDegToRad;
}

bool degree_mark_at(std::string_view s, std::size_t p) {
  if (p >= s.size()) return false;
  if (s[p] == 'd' || s[p] == 'D') return true;
  return p + 1 < s.size() && s[p] == '\xC2' && s[p + 1] == '\xB0';
}

std::size_t degree_mark_len(std::string_view s, std::size_t p) { return s[p] == '\xC2' ? 2 : 1; }

}  // namespace

std::optional<std::pair<double, std::size_t>> parse_leading_f64(std::string_view text) noexcept {
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    std::size_t q = p + 1;
    std::size_t frac = 0;
    while (q < text.size() && is_digit(text[q])) ++q, ++frac;
    if (frac > 0 || digits > 0) {
      p = q;
      digits += frac;
    }
  }
  if (digits == 0) return std::nullopt;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    std::size_t exp_digits = 0;
    while (q < text.size() && is_digit(text[q])) ++q, ++exp_digits;
    if (exp_digits > 0) p = q;
  }
  // from_chars rejects a leading '+'; the sign is applied by hand.
  std::string_view body = text.substr(0, p);
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double v = 0.0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the exponent's sign and the mantissa.
    std::size_t e = body.find_first_of("eE");
    bool neg_exp = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = neg_exp ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return std::make_pair(negative ? -v : v, p);
}

ProjResult<double> dmstor(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' ||
                                 text[start] == '\f' || text[start] == '\r'))
    ++start;
  std::size_t end = start;
  while (end < text.size() && end - start < kMaxToken) {
    const auto c = static_cast<unsigned char>(text[end]);
    if (!((c >= 0x21 && c <= 0x7E) || c == 0xC2 || c == 0xB0)) break;
    ++end;
  }
  const std::string_view tok = text.substr(start, end - start);
  if (tok.empty()) return fail(ProjError::IllegalParameterValue);

  std::size_t p = 0;
  bool negative = false;
  if (tok[0] == '-' || tok[0] == '+') {
    negative = tok[0] == '-';
    ++p;
    if (p >= tok.size()) return fail(ProjError::IllegalParameterValue);
  }
  if (!(tok[p] == '.' || is_digit(tok[p]))) return fail(ProjError::IllegalParameterValue);
  if (!valid_utf8(tok.substr(p))) return fail(ProjError::IllegalParameterValue);
  auto first = parse_leading_f64(tok.substr(p));
  if (!first) return fail(ProjError::IllegalParameterValue);
  p += first->second;

  double sum = 0.0;
  Unit last;
  bool may_continue = false;
  if (degree_mark_at(tok, p)) {
    sum = first->first * kDegToRad;
    last = Unit::Degrees;
    p += degree_mark_len(tok, p);
    may_continue = true;
  } else if (p < tok.size() && tok[p] == '\'') {
    sum = first->first * kMinToRad;
    last = Unit::Minutes;
    ++p;
    may_continue = true;
  } else if (p < tok.size() && tok[p] == '"') {
    sum = first->first * kSecToRad;
    ++p;
  } else if (p < tok.size() && (tok[p] == 'r' || tok[p] == 'R')) {
    sum = first->first;
    ++p;
  } else {
    sum = first->first * kDegToRad;
  }

  while (may_continue && p < tok.size()) {
    if (!(tok[p] == '.' || is_digit(tok[p]))) break;
    auto next = parse_leading_f64(tok.substr(p));
    if (!next) return fail(ProjError::IllegalParameterValue);
    p += next->second;
    Unit unit;
    bool apostrophe = false;
    bool stop_after = false;
    if (degree_mark_at(tok, p) || (p < tok.size() && (tok[p] == 'r' || tok[p] == 'R'))) {
      return fail(ProjError::IllegalParameterValue);
    } else if (p < tok.size() && tok[p] == '\'') {
      unit = Unit::Minutes;
      apostrophe = true;
      ++p;
    } else if (p < tok.size() && tok[p] == '"') {
      unit = Unit::Seconds;
      ++p;
    } else {
      unit = last == Unit::Degrees ? Unit::Minutes : Unit::Seconds;
      stop_after = true;
      if (last == Unit::Seconds) return fail(ProjError::IllegalParameterValue);
    }
    if (static_cast<int>(unit) <= static_cast<int>(last)) return fail(ProjError::IllegalParameterValue);
    sum += next->first * unit_factor(unit);
    last = unit;
    may_continue = apostrophe && !stop_after;
  }

  bool result_negative = negative;
  if (p < tok.size()) {
    switch (tok[p]) {
      case 'N': case 'n': case 'E': case 'e': result_negative = false; break;
      case 'S': case 's': case 'W': case 'w': result_negative = true; break;
      default: break;
    }
  }
  return result_negative ? -sum : sum;
}

double decode_sexagesimal_dms(double x) noexcept {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  const double ax = std::fabs(x);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, ax, std::chars_format::fixed, 12);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t dot = s.find('.');
  double minutes = 0.0;
  double seconds = 0.0;
  if (dot != std::string_view::npos) {
    std::string_view mm = s.substr(dot + 1, 2);
    double v = 0.0;
    if (std::from_chars(mm.data(), mm.data() + mm.size(), v).ec == std::errc()) minutes = v;
    std::string_view rest = dot + 3 <= s.size() ? s.substr(dot + 3) : std::string_view();
    if (!rest.empty()) {
      double sv = 0.0;
      auto r = std::from_chars(rest.data(), rest.data() + rest.size(), sv);
      if (r.ec == std::errc() && r.ptr == rest.data() + rest.size())
        seconds = sv / std::pow(10.0, static_cast<double>(rest.size()) - 2.0);
    }
  }
  const double deg = std::floor(ax) + minutes / 60.0 + seconds / 3600.0;
  return x < 0 ? -deg : deg;
}

}  // namespace tervane_core
