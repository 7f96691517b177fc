#pragma once
// The longest text or blob that SQL functions and operators make, and the
// error of a statement that would make a longer one.

#include <cstddef>
#include <stdexcept>

#include "quern_core/error.hpp"

namespace quern_core {

inline constexpr std::size_t kMaxValueLength = 1'000'000'000;

// A text or blob longer than kMaxValueLength was about to be made. The code
// that makes one throws this before it allocates (the bodies of SQL
// functions return plain values); the statement boundary turns it into the
// statement's error, too_big_error(), and the statement ends like any that
// failed.
class ValueTooBig : public std::length_error {
 public:
  ValueTooBig() : std::length_error("string or blob too big") {}
};

// "string or blob too big".
inline QuernError too_big_error() { return QuernError(QuernError::Constraint, "string or blob too big"); }

// Throws ValueTooBig when `length` bytes, or `length` and `more` bytes
// together, exceed kMaxValueLength.
inline void check_value_length(std::size_t length) {
  if (length > kMaxValueLength) [[unlikely]]
    throw ValueTooBig();
}
inline void check_value_length(std::size_t length, std::size_t more) {
  if (length > kMaxValueLength || more > kMaxValueLength - length) [[unlikely]]
    throw ValueTooBig();
}

}  // namespace quern_core
