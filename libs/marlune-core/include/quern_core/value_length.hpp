#pragma once
// The longest text or blob that SQL functions and operators make, and the
// error of a statement that would make a longer one.

#include <cstddef>
#include <stdexcept>

#include "quern_core/error.hpp"
#include "quern_core/types.hpp"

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

// The bytes a text or a blob adds to a text or blob made of values; a
// number adds its short text, counted once it is written.
inline std::size_t text_or_blob_size(const Value& v) noexcept {
  if (v.is_text()) return v.text_view().size();
  if (v.is_blob()) return v.as_blob().size();
  return 0;
}

}  // namespace quern_core
