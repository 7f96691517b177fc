/*
 * Reads angles in two notations: text with unit marks, which becomes radians, and numbers whose
 * decimal digits pack degrees, minutes and seconds, which become arc-seconds or degrees. For text,
 * dmstor takes one number at a time from parse_leading_f64 and lets the mark behind it choose the
 * factor. For packed numbers, sexagesimal_arcseconds prints the value in decimal and cuts the
 * digits apart by form, and the decode functions divide its result by 3600. The two paths share no
 * state.
 */
#include "tervane_core/dms.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tervane_core {
namespace {

constexpr double kDegToRad = 0.017453292519943295;     // pi / 180
constexpr double kMinToRad = 0.0002908882086657216;    // pi / 10800
constexpr double kSecToRad = 4.84813681109536e-06;     // pi / (180 * 3600)

bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Unit { Degrees = 0, Minutes = 1, Seconds = 2 };

double unit_factor(Unit u) {
  switch (u) {
    case Unit::Degrees: return kDegToRad;
    case Unit::Minutes: return kMinToRad;
    case Unit::Seconds: return kSecToRad;
  }
  return kDegToRad;
}

// Accepts d, D or the two-byte UTF-8 degree sign. A position at or past the end is simply no mark.
bool degree_mark_at(std::string_view s, std::size_t p) {
  if (p >= s.size()) return false;
  if (s[p] == 'd' || s[p] == 'D') return true;
  return p + 1 < s.size() && s[p] == '\xC2' && s[p + 1] == '\xB0';
}

// Call this only after degree_mark_at has returned true, since s[p] is read without a bounds
// check.
std::size_t degree_mark_len(std::string_view s, std::size_t p) { return s[p] == '\xC2' ? 2 : 1; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Returns the value and the number of characters used, leaving the rest to the caller: "12.5x"
// gives 12.5 and 4. At least one digit is required, so words such as "inf" are refused.
std::optional<std::pair<double, std::size_t>> parse_leading_f64(std::string_view text) noexcept {
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < text.size() && is_digit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    std::size_t q = p + 1;
    std::size_t frac = 0;
    while (q < text.size() && is_digit(text[q])) ++q, ++frac;
    // "5." and ".5" both count as numbers, but a lone "." has no digits and is left unread.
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
    // An exponent is taken only when it has digits. In "12e" the letter stays unread, and dmstor
    // can then take it as the hemisphere, while "12e5" is 1200000.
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
  // from_chars leaves v untouched here, so a value has to be chosen: "1e-400" becomes 0 and
  // "1e400" infinity, which dmstor refuses later.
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

// Sums the parts in radians, then applies the sign. For 12d30'36"N that is 12 + 30/60 + 36/3600 =
// 12.51 degrees, about 0.21834. Minutes and seconds may exceed 59, so 12d75' is 13.25 degrees.
ProjResult<double> dmstor(std::string_view text) {
  // The whole text is the angle: a typo behind a number ("4O", "12.5.3")
  // must not leave its prefix standing as a quietly different angle.
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  const std::string_view tok = text;
  if (tok.empty()) return fail(ProjError::IllegalParameterValue);

  std::size_t p = 0;
  bool negative = false;
  if (tok[0] == '-' || tok[0] == '+') {
    negative = tok[0] == '-';
    ++p;
    if (p >= tok.size()) return fail(ProjError::IllegalParameterValue);
  }
  // parse_leading_f64 takes a sign of its own, so this test is what stops a second one, as in
  // "--5".
  if (!(tok[p] == '.' || is_digit(tok[p]))) return fail(ProjError::IllegalParameterValue);
  auto first = parse_leading_f64(tok.substr(p));
  if (!first) return fail(ProjError::IllegalParameterValue);
  p += first->second;

  double sum = 0.0;
  // Assigned only in the degree and minute branches. Those are also the only ones that set
  // may_continue, so the loop never reads it unset.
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
    // A bare number is in degrees. Like seconds and radians, it ends the angle, and only a
    // hemisphere letter may follow.
    sum = first->first * kDegToRad;
  }

  while (may_continue && p < tok.size()) {
    // Usually a hemisphere letter stops the loop here; anything else is refused by the final
    // check.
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
      // A number without a mark takes the next smaller unit and must be the last: "12d30" is 12.5
      // degrees, and the 15 in "12d30'15" is seconds.
      unit = last == Unit::Degrees ? Unit::Minutes : Unit::Seconds;
      stop_after = true;
      if (last == Unit::Seconds) return fail(ProjError::IllegalParameterValue);
    }
    // Units must get strictly smaller, which relies on the numeric order of the enum. Skipping one
    // is fine, so 12d36" is 12.01 degrees, but 5'10' fails.
    if (static_cast<int>(unit) <= static_cast<int>(last)) return fail(ProjError::IllegalParameterValue);
    sum += next->first * unit_factor(unit);
    last = unit;
    may_continue = apostrophe && !stop_after;
  }

  // A hemisphere letter replaces the leading sign rather than combining with it: "-12S" and "12S"
  // are both negative, and "-12N" is positive.
  bool result_negative = negative;
  if (p < tok.size()) {
    switch (tok[p]) {
      case 'N': case 'n': case 'E': case 'e': result_negative = false; ++p; break;
      case 'S': case 's': case 'W': case 'w': result_negative = true; ++p; break;
      default: break;
    }
  }
  // Nothing may follow the hemisphere, and no angle is infinite.
  if (p != tok.size() || !std::isfinite(sum)) return fail(ProjError::IllegalParameterValue);
  return result_negative ? -sum : sum;
}

std::optional<SexagesimalForm> sexagesimal_form_of_unit(std::string_view code) noexcept {
  if (code == "9110") return SexagesimalForm::Dms;
  if (code == "9111") return SexagesimalForm::Dm;
  if (code == "9121") return SexagesimalForm::DmsIntegral;
  return std::nullopt;
}

namespace {

// A run of decimal digits, with the digits `fraction` as its fraction;
// either may be empty.
double digits_value(std::string_view whole, std::string_view fraction) noexcept {
  std::string text;
  text.reserve(whole.size() + fraction.size() + 3);
  // from_chars needs a digit to read, so an empty run becomes "0". The runs "30" and "5" give
  // 30.5.
  text += whole.empty() ? std::string_view("0") : whole;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  return v;
}

}  // namespace

// Works on the shortest decimal text because the digits carry the meaning and binary arithmetic
// could disturb them. In Dms form, 12.3036 is 12 degrees 30 minutes 36 seconds, or 45036.
// Infinities and NaN give NaN.
double sexagesimal_arcseconds(double x, SexagesimalForm form) noexcept {
  if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
  // The shortest fixed form of a finite double has at most 309 digits
  // before the point and 327 after it.
  char buf[700];
  // The sign is dropped here and put back on the total, so it covers the minutes and seconds too.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  // Digits missing at the end of the fraction are zeros: 10.3 is 10.30.
  std::string fraction(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1));
  double degrees = 0.0, minutes = 0.0, seconds = 0.0;
  switch (form) {
    case SexagesimalForm::Dms:
      // Padding turns 10.3 into 10 and "3000", which is 30 minutes and 0 seconds. Digits past the
      // fourth become the fraction of the seconds.
      if (fraction.size() < 4) fraction.resize(4, '0');
      degrees = digits_value(whole, {});
      minutes = digits_value(std::string_view(fraction).substr(0, 2), {});
      seconds = digits_value(std::string_view(fraction).substr(2, 2), std::string_view(fraction).substr(4));
      break;
    case SexagesimalForm::Dm:
      if (fraction.size() < 2) fraction.resize(2, '0');
      degrees = digits_value(whole, {});
      // The minutes carry the fraction in this form: 12.305 is 12 degrees 30.5 minutes, or 45030
      // arc-seconds.
      minutes = digits_value(std::string_view(fraction).substr(0, 2), std::string_view(fraction).substr(2));
      break;
    case SexagesimalForm::DmsIntegral: {
      const std::size_t n = whole.size();
      // Fields are cut from the right, two digits each: 123036.5 splits into 12, 30 and 36.5.
      // Clamping at 0 keeps short numbers valid, so 130 is 1 minute 30 seconds.
      const std::size_t s_at = n >= 2 ? n - 2 : 0;
      const std::size_t m_at = s_at >= 2 ? s_at - 2 : 0;
      degrees = digits_value(whole.substr(0, m_at), {});
      minutes = digits_value(whole.substr(m_at, s_at - m_at), {});
      seconds = digits_value(whole.substr(s_at), fraction);
      break;
    }
  }
  // Whole degrees and minutes are exact in seconds; only the seconds'
  // fraction rounds.
  const double total = degrees * 3600.0 + minutes * 60.0 + seconds;
  return x < 0 ? -total : total;
}

// The result is in degrees, not radians: 10.3 in Dms form is 37800 arc-seconds, hence 10.5. NaN
// passes through.
double decode_sexagesimal(double x, SexagesimalForm form) noexcept {
  return sexagesimal_arcseconds(x, form) / 3600.0;
}

double decode_sexagesimal_dms(double x) noexcept { return decode_sexagesimal(x, SexagesimalForm::Dms); }

}  // namespace tervane_core
