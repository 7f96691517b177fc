#include "support/numeric.hpp"

#include <charconv>
#include <cstring>
#include <system_error>
#include "support/ascii.hpp"

namespace support {
namespace {

// The strict decimal reader at the precision of F; from_chars rounds the
// text straight to F, so a float is never rounded twice through double.
template <class F>
std::optional<F> parse_decimal(std::string_view text) noexcept {
  bool negative = false;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string_view body = text.substr(i);
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (ascii_iequals(body, "nan")) return std::numeric_limits<F>::quiet_NaN();

  // Validate the decimal grammar ourselves; from_chars is then only asked to
  // convert text that is already known to be well formed.
  std::size_t p = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  std::size_t first_nonzero = std::string_view::npos;  // position in mantissa digits
  std::size_t digit_index = 0;
  while (p < body.size() && body[p] >= '0' && body[p] <= '9') {
    if (body[p] != '0' && first_nonzero == std::string_view::npos) first_nonzero = digit_index;
    ++p, ++int_digits, ++digit_index;
  }
  if (p < body.size() && body[p] == '.') {
    ++p;
    while (p < body.size() && body[p] >= '0' && body[p] <= '9') {
      if (body[p] != '0' && first_nonzero == std::string_view::npos) first_nonzero = digit_index;
      ++p, ++frac_digits, ++digit_index;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exp10 = 0;
  if (p < body.size() && (body[p] == 'e' || body[p] == 'E')) {
    ++p;
    bool eneg = false;
    if (p < body.size() && (body[p] == '+' || body[p] == '-')) {
      eneg = body[p] == '-';
      ++p;
    }
    std::size_t estart = p;
    while (p < body.size() && body[p] >= '0' && body[p] <= '9') {
      if (exp10 < 100000000) exp10 = exp10 * 10 + (body[p] - '0');
      ++p;
    }
    if (p == estart) return std::nullopt;
    if (eneg) exp10 = -exp10;
  }
  if (p != body.size()) return std::nullopt;

  F value = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value,
                             std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide between overflow and underflow from the decimal magnitude of
    // the first significant digit.
    long long magnitude = static_cast<long long>(int_digits) -
                          static_cast<long long>(first_nonzero) + exp10;
    value = magnitude > 0 ? std::numeric_limits<F>::infinity() : F(0);
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

// NaN and the infinities are written as words; true when v was one of them.
template <class F>
bool append_non_finite(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return true;
  }
  return false;
}

// The shortest text that reads back to v, in positional form; to_chars'
// fixed form writes large values with all the digits of their binary value.
template <class F>
void append_fixed_shortest(std::string& out, F v) {
  if (append_non_finite(out, v)) return;
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

// The digits come from the scientific form, which to_chars keeps shortest;
// its fixed form prints large values exactly instead.
template <class F>
void append_digits_positional(std::string& out, F v) {
  if (append_non_finite(out, v)) return;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  if (!mantissa.empty() && mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  int exp10 = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const auto count = static_cast<int>(n);
  if (exp10 >= count - 1) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(exp10 - (count - 1)), '0');
  } else if (exp10 >= 0) {
    const auto whole = static_cast<std::size_t>(exp10 + 1);
    out.append(digits, whole);
    out += '.';
    out.append(digits + whole, n - whole);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out.append(digits, n);
  }
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) noexcept { return parse_decimal<double>(text); }

std::optional<float> parse_f32(std::string_view text) noexcept { return parse_decimal<float>(text); }

std::optional<std::int64_t> parse_i64(std::string_view text) noexcept {
  std::size_t i = 0;
  if (!text.empty() && text[0] == '+') i = 1;
  if (i < text.size() && text[i] == '+') return std::nullopt;
  std::int64_t v = 0;
  const char* b = text.data() + i;
  const char* e = text.data() + text.size();
  if (b == e) return std::nullopt;
  if (i == 1 && *b == '-') return std::nullopt;
  auto res = std::from_chars(b, e, v, 10);
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

void append_f64_shortest(std::string& out, double v) { append_fixed_shortest(out, v); }

void append_f32_shortest(std::string& out, float v) { append_fixed_shortest(out, v); }

void append_shortest_digits(std::string& out, double v) { append_digits_positional(out, v); }

void append_shortest_digits(std::string& out, float v) { append_digits_positional(out, v); }

std::string format_f64_shortest(double v) {
  std::string s;
  append_f64_shortest(s, v);
  return s;
}

}  // namespace support
