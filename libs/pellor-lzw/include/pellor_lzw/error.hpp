#pragma once
// The error value of the LZW decoder.

#include <cstdint>
#include <ostream>
#include <string>

#include "pellor_core/error.hpp"
#include "support/result.hpp"

namespace pellor_lzw {

class LzwError {
 public:
  enum class Kind : std::uint8_t {
    InvalidCode,          // the code (u16)
    DictionaryFull,       // the highest code (u16)
    InvalidCodeWidth,     // the width (u8)
    UnexpectedEnd,        // bits consumed (u64)
    UnexpectedClearCode,  // bits consumed (u64)
    Io,                   // an I/O error
  };

  static LzwError invalid_code(std::uint16_t code) { return {Kind::InvalidCode, code}; }
  static LzwError dictionary_full(std::uint16_t highest) { return {Kind::DictionaryFull, highest}; }
  static LzwError invalid_code_width(std::uint8_t width) { return {Kind::InvalidCodeWidth, width}; }
  static LzwError unexpected_end(std::uint64_t bits) { return {Kind::UnexpectedEnd, bits}; }
  static LzwError unexpected_clear_code(std::uint64_t bits) { return {Kind::UnexpectedClearCode, bits}; }
  static LzwError io(pellor_core::IoError e) {
    LzwError r{Kind::Io, 0};
    r.io_ = std::move(e);
    return r;
  }

  Kind kind() const noexcept { return kind_; }
  // The number the variant carries (0 for Io).
  std::uint64_t payload() const noexcept { return payload_; }
  const pellor_core::IoError& io_error() const noexcept { return io_; }

  // `InvalidCode(258)`, `UnexpectedEnd(27)`, ...
  std::string debug() const;

  friend bool operator==(const LzwError&, const LzwError&) = default;

 private:
  LzwError(Kind k, std::uint64_t p) : kind_(k), payload_(p) {}
  Kind kind_;
  std::uint64_t payload_;
  pellor_core::IoError io_;
};

std::ostream& operator<<(std::ostream& os, const LzwError& e);

template <class T>
using LzwResult = support::Result<T, LzwError>;

inline support::Unexpected<LzwError> lzw_fail(LzwError e) { return support::Unexpected<LzwError>(std::move(e)); }

}  // namespace pellor_lzw
