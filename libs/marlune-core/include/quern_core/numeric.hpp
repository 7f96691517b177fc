#pragma once
// Numbers read from text, and the numeric views that SQL arithmetic works on.
//
// Text read as a number never fails: the longest numeric prefix is taken and
// a text without one reads as 0. Arithmetic is done on Numeric (NULL, integer
// or float) and never produces a NaN; integer results that overflow 64 bits
// are redone in double precision. None of this allocates.

#include <cstdint>
#include <string_view>

#include "quern_core/types.hpp"

namespace quern_core {

// The integer of the numeric prefix of a text: white space (codes 9 to 13
// and 32) trimmed, an optional sign, digits; saturates at the 64-bit limits;
// 0 when there is no such prefix.
std::int64_t str_to_i64(std::string_view text) noexcept;

// What str_to_f64 found at the start of a text.
struct StrToF64 {
  enum Kind : std::uint8_t {
    NotNumber,   // after white space and sign the text starts with e or E
    Integral,    // a number with no decimal point next to a digit and no exponent digits
    Fractional,  // a number with a point next to a digit, or an exponent with digits
  };
  Kind kind = NotNumber;
  double value = 0.0;  // 0 for NotNumber
  friend bool operator==(const StrToF64&, const StrToF64&) = default;
};

// The correctly rounded double of the numeric prefix of a text, every digit
// counted, with the classification above. Overflow gives a signed infinity,
// underflow a signed zero.
StrToF64 str_to_f64(std::string_view text) noexcept;

// The numeric view of a value: NULL, a 64-bit integer or a double, never a NaN.
class Numeric {
 public:
  enum Kind : std::uint8_t { Null = 0, Integer = 1, Float = 2 };

  constexpr Numeric() noexcept = default;
  static constexpr Numeric null() noexcept { return Numeric(); }
  static constexpr Numeric integer(std::int64_t v) noexcept {
    Numeric n;
    n.kind_ = Integer;
    n.i_ = v;
    return n;
  }
  // A NaN becomes Null.
  static constexpr Numeric real(double v) noexcept {
    Numeric n;
    if (v != v) return n;
    n.kind_ = Float;
    n.f_ = v;
    return n;
  }

  // NULL gives Null, numbers themselves (NaN gives Null), a text its
  // numeric prefix, a blob its bytes read as text.
  static Numeric from(const Value& v) noexcept;
  static Numeric from_text(std::string_view text) noexcept;

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr bool is_null() const noexcept { return kind_ == Null; }
  constexpr std::int64_t as_integer() const noexcept { return i_; }
  constexpr double as_float() const noexcept { return f_; }

  // Back to a value: Null, Integer or Float.
  Value to_value() const;

  friend Numeric operator+(Numeric a, Numeric b) noexcept;
  friend Numeric operator-(Numeric a, Numeric b) noexcept;
  friend Numeric operator*(Numeric a, Numeric b) noexcept;
  // A zero divisor gives Null.
  friend Numeric operator/(Numeric a, Numeric b) noexcept;

  friend constexpr bool operator==(const Numeric& a, const Numeric& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Integer) return a.i_ == b.i_;
    if (a.kind_ == Float) return a.f_ == b.f_;
    return true;
  }

 private:
  Kind kind_ = Null;
  union {
    std::int64_t i_ = 0;
    double f_;
  };
};

// The integer view of a value, for the bit operations, shifts and remainder.
class NullableInteger {
 public:
  constexpr NullableInteger() noexcept = default;
  static constexpr NullableInteger null() noexcept { return NullableInteger(); }
  static constexpr NullableInteger integer(std::int64_t v) noexcept {
    NullableInteger n;
    n.null_ = false;
    n.v_ = v;
    return n;
  }

  // NULL gives Null; an integer itself; a float truncated toward zero and
  // saturated (NaN gives 0); a text or blob the integer of its numeric prefix.
  static NullableInteger from(const Value& v) noexcept;

  constexpr bool is_null() const noexcept { return null_; }
  constexpr std::int64_t value() const noexcept { return v_; }

  friend constexpr bool operator==(const NullableInteger&, const NullableInteger&) = default;

 private:
  bool null_ = true;
  std::int64_t v_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Numeric& n);

}  // namespace quern_core
