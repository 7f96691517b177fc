/*
 * Holds the unit tables and converts values between units with as little rounding as possible.
 * UnitScale first asks unit_ratio whether the factor is a ratio of small whole numbers. If so,
 * scale_exact rebuilds the decimal inputs as integers and divides once; otherwise ordinary
 * floating-point arithmetic is used. Each exact step gives up and falls back once a number would
 * no longer fit exactly in a double.
 */
#include "tervane_core/units.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <numbers>

namespace tervane_core {
namespace {

// The last column is the factor to metres. The text column is kept separately and may be a
// fraction such as "1/39.37", so a change to one has to be made in the other.
constexpr UnitEntry kLinearUnits[] = {
    {"km", "1000", "Kilometer", 1000.0},
    {"m", "1", "Meter", 1.0},
    {"dm", "1/10", "Decimeter", 0.1},
    {"cm", "1/100", "Centimeter", 0.01},
    {"mm", "1/1000", "Millimeter", 0.001},
    {"kmi", "1852", "International Nautical Mile", 1852.0},
    {"in", "0.0254", "International Inch", 0.0254},
    {"ft", "0.3048", "International Foot", 0.3048},
    {"yd", "0.9144", "International Yard", 0.9144},
    {"mi", "1609.344", "International Statute Mile", 1609.344},
    {"fath", "1.8288", "International Fathom", 1.8288},
    {"ch", "20.1168", "International Chain", 20.1168},
    {"link", "0.201168", "International Link", 0.201168},
    {"us-in", "1/39.37", "U.S. Surveyor's Inch", 0.0254000508001016},
    {"us-ft", "0.304800609601219", "U.S. Surveyor's Foot", 0.3048006096012192},
    {"us-yd", "0.914401828803658", "U.S. Surveyor's Yard", 0.9144018288036576},
    {"us-ch", "20.11684023368047", "U.S. Surveyor's Chain", 20.116840233680467},
    {"us-mi", "1609.347218694437", "U.S. Surveyor's Statute Mile", 1609.3472186944373},
    {"ind-yd", "0.91439523", "Indian Yard", 0.91439523},
    {"ind-ft", "0.30479841", "Indian Foot", 0.30479841},
    {"ind-ch", "20.11669506", "Indian Chain", 20.11669506},
};
static_assert(std::size(kLinearUnits) == 21);

// The last column is radians per unit.
constexpr UnitEntry kAngularUnits[] = {
    {"rad", "1.0", "Radian", 1.0},
    {"deg", "0.017453292519943296", "Degree", 0.017453292519943295},
    {"grad", "0.015707963267948967", "Grad", 0.015707963267948967},
};

const UnitEntry* find_in(std::span<const UnitEntry> table, std::string_view id) noexcept {
  for (const auto& row : table)
    if (row.id == id) return &row;
  return nullptr;
}

// Whole numbers up to 2^53 are exact doubles.
constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;

// A finite double as its shortest decimal digits: |v| = digits * 10^exponent.
struct Decimal {
  std::uint64_t digits = 0;
  int exponent = 0;
};

// 0.3048 is printed as 3.048e-01, which gives digits 3048 and exponent -1 - 3 = -4. The sign is
// dropped, so scale_exact has to restore it.
std::optional<Decimal> shortest_decimal(double v) noexcept {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  if (res.ec != std::errc()) return std::nullopt;
  Decimal d;
  int fraction_digits = 0;
  bool in_fraction = false;
  const char* p = buf;
  for (; p != res.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    d.digits = d.digits * 10 + static_cast<std::uint64_t>(*p - '0');
    if (in_fraction) ++fraction_digits;
  }
  if (p == res.ptr) return std::nullopt;
  int exp10 = 0;
  const char* exp_begin = p + 1;
  // std::from_chars does not accept a leading plus sign, which std::to_chars writes for exponents
  // of zero and above.
  if (exp_begin != res.ptr && *exp_begin == '+') ++exp_begin;
  if (std::from_chars(exp_begin, res.ptr, exp10).ec != std::errc()) return std::nullopt;
  d.exponent = exp10 - fraction_digits;
  return d;
}

// a * b when the product stays below 2^53.
std::optional<std::uint64_t> exact_product(std::uint64_t a, std::uint64_t b) noexcept {
  // Tested before multiplying, so the product cannot wrap. The integer division rounds down, so a
  // few products just under the limit are refused as well, which only costs the exact path.
  if (a != 0 && b >= kExactLimit / a) return std::nullopt;
  return a * b;
}

// An exponent of zero or less returns the number unchanged and without a limit check.
std::optional<std::uint64_t> times_power_of_ten(std::uint64_t a, int exponent) noexcept {
  for (int i = 0; i < exponent; ++i) {
    const auto next = exact_product(a, 10);
    if (!next) return std::nullopt;
    a = *next;
  }
  return a;
}

constexpr double kDegree = std::numbers::pi / 180.0;
constexpr double kArcSecond = std::numbers::pi / 648000.0;

}  // namespace

// For 1.5 the first term is 1, giving 1/1. The remainder 0.5 inverts to 2, giving (2 * 1 + 1) / (2
// * 1 + 0) = 3/2, which matches. Zero, negative, NaN and infinite factors have no ratio.
std::optional<UnitRatio> unit_ratio(double factor) noexcept {
  if (!(factor > 0.0) || !std::isfinite(factor)) return std::nullopt;
  // The convergents of the factor's continued fraction, until one is close
  // enough or its denominator too large.
  double num = 1.0, den = 0.0, prev_num = 0.0, prev_den = 1.0;
  double rest = factor;
  // Relative to the factor, and wide enough to absorb the rounding of the division that produced
  // it.
  const double tolerance = 4.0 * std::numeric_limits<double>::epsilon() * factor;
  for (int i = 0; i < 40; ++i) {
    const double term = std::floor(rest);
    const double n = term * num + prev_num, d = term * den + prev_den;
    if (d > 1e7 || n >= static_cast<double>(kExactLimit)) return std::nullopt;
    // Any number lies that close to some ratio of large enough terms (180 /
    // pi to 163048777 / 2845738); only small terms say the factor is one.
    if (std::fabs(n / d - factor) <= tolerance) {
      if (n * d > 1e13) return std::nullopt;
      return UnitRatio{n, d};
    }
    const double frac = rest - term;
    // The expansion has ended without a match, and going on would divide by zero.
    if (!(frac > 0.0)) return std::nullopt;
    rest = 1.0 / frac;
    prev_num = num;
    prev_den = den;
    num = n;
    den = d;
  }
  return std::nullopt;
}

// Computes value * num / den. For 0.1 * 3 / 1 the digits are 1, 3 and 1 with a total exponent of
// -1, so the result is 3 / 10 = 0.3, where the plain product gives 0.30000000000000004.
double scale_exact(double value, double num, double den) noexcept {
  const double plain = value * num / den;
  // Returning the plain result keeps the sign of a zero and passes on overflow or a zero
  // denominator as usual.
  if (value == 0.0 || num == 0.0 || !std::isfinite(plain)) return plain;
  const auto v = shortest_decimal(value), n = shortest_decimal(num), d = shortest_decimal(den);
  if (!v || !n || !d) return plain;
  std::optional<std::uint64_t> top = exact_product(v->digits, n->digits);
  std::optional<std::uint64_t> bottom = d->digits;
  if (!top) return plain;
  const int exponent = v->exponent + n->exponent - d->exponent;
  // The power of ten goes to whichever side keeps both numbers whole.
  if (exponent > 0) {
    top = times_power_of_ten(*top, exponent);
  } else {
    bottom = times_power_of_ten(*bottom, -exponent);
  }
  // The last test is needed because a denominator that was not multiplied has not been compared
  // with the limit yet.
  if (!top || !bottom || *bottom >= kExactLimit) return plain;
  // Two exact whole numbers: their quotient is rounded once.
  const double q = static_cast<double>(*top) / static_cast<double>(*bottom);
  return std::signbit(value) != std::signbit(num * den) ? -q : q;
}

// From 0.3048 to 1 the ratio found is 381 / 1250. A zero or non-finite quotient has no ratio and
// takes the plain path.
UnitScale UnitScale::between(double from, double to) noexcept {
  UnitScale s;
  // The unit itself (unity, the coefficient): nothing to round.
  if (from == to) return s;
  if (const auto r = unit_ratio(from / to)) {
    s.kind_ = Kind::Ratio;
    s.num_ = r->num;
    s.den_ = r->den;
  } else {
    // Both factors are kept rather than their quotient, so the value is multiplied before anything
    // is divided.
    s.kind_ = Kind::Plain;
    s.num_ = from;
    s.den_ = to;
  }
  return s;
}

UnitScale UnitScale::by_factor(double factor) noexcept { return between(factor, 1.0); }

// A grad becomes the ratio 9 / 10, so 100 grads give exactly 90. A radian has no small ratio and
// takes the plain path.
UnitScale UnitScale::angle_to_degrees(double radians_per_unit) noexcept { return between(radians_per_unit, kDegree); }

double UnitScale::operator()(double value) const noexcept {
  switch (kind_) {
    case Kind::Identity: return value;
    case Kind::Ratio: return scale_exact(value, num_, den_);
    case Kind::Plain: break;
  }
  return value * num_ / den_;
}

// Searches for the ratio on every call; for many values with one factor, build a UnitScale once
// and reuse it.
double scale_by_factor(double value, double factor) noexcept { return UnitScale::by_factor(factor)(value); }

double angle_in_degrees(double value, double radians_per_unit) noexcept {
  return UnitScale::angle_to_degrees(radians_per_unit)(value);
}

// Follows the same three steps as UnitScale with the arcsecond as target: unchanged, exact ratio,
// then plain arithmetic.
double angle_in_arcseconds(double value, double radians_per_unit) noexcept {
  if (radians_per_unit == kArcSecond) return value;
  if (const auto r = unit_ratio(radians_per_unit / kArcSecond)) return scale_exact(value, r->num, r->den);
  return value * radians_per_unit / kArcSecond;
}

std::span<const UnitEntry> linear_units() noexcept { return kLinearUnits; }
std::span<const UnitEntry> angular_units() noexcept { return kAngularUnits; }

// Matching is exact and case-sensitive, and null means that the table has no such unit.
const UnitEntry* find_linear_unit(std::string_view id) noexcept { return find_in(kLinearUnits, id); }
const UnitEntry* find_angular_unit(std::string_view id) noexcept { return find_in(kAngularUnits, id); }

}  // namespace tervane_core
