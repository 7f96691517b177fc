#pragma once
// The error value of the compression library.
//
// One PellorError covers every format the library knows; the inflater and the
// LZW decoder of this system raise only some of the variants (the others
// belong to archive formats and never come out of them). The numeric fields
// are diagnostic: callers decide on the variant alone.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace pellor_core {

// The I/O failure carried by PellorError::Io: its kind and its text.
struct IoError {
  enum class Kind : std::uint8_t { UnexpectedEof, Other };
  Kind kind = Kind::Other;
  std::string message;
  friend bool operator==(const IoError&, const IoError&) = default;
};

class PellorError {
 public:
  // Variants in declaration order (the index is the variant's number).
  struct Io {
    IoError error;
    friend bool operator==(const Io&, const Io&) = default;
  };
  struct InvalidMagic {
    std::vector<std::uint8_t> expected;
    std::vector<std::uint8_t> found;
    friend bool operator==(const InvalidMagic&, const InvalidMagic&) = default;
  };
  struct UnsupportedMethod {
    std::string method;
    friend bool operator==(const UnsupportedMethod&, const UnsupportedMethod&) = default;
  };
  struct CrcMismatch {
    std::uint32_t expected = 0;
    std::uint32_t computed = 0;
    friend bool operator==(const CrcMismatch&, const CrcMismatch&) = default;
  };
  struct InvalidHuffmanCode {
    std::uint64_t bit_position = 0;
    friend bool operator==(const InvalidHuffmanCode&, const InvalidHuffmanCode&) = default;
  };
  struct CorruptedData {
    std::uint64_t offset = 0;
    std::string message;
    friend bool operator==(const CorruptedData&, const CorruptedData&) = default;
  };
  struct InvalidHeader {
    std::string message;
    friend bool operator==(const InvalidHeader&, const InvalidHeader&) = default;
  };
  struct UnexpectedEof {
    std::size_t expected = 0;
    friend bool operator==(const UnexpectedEof&, const UnexpectedEof&) = default;
  };
  struct BufferTooSmall {
    std::size_t needed = 0;
    std::size_t available = 0;
    friend bool operator==(const BufferTooSmall&, const BufferTooSmall&) = default;
  };
  struct InvalidDistance {
    std::size_t distance = 0;
    std::size_t history_size = 0;
    friend bool operator==(const InvalidDistance&, const InvalidDistance&) = default;
  };
  struct PathTraversal {
    std::string path;
    friend bool operator==(const PathTraversal&, const PathTraversal&) = default;
  };
  struct ZipBomb {
    double ratio = 0;
    double threshold = 0;
    friend bool operator==(const ZipBomb&, const ZipBomb&) = default;
  };
  struct EntryNotFound {
    std::string name;
    friend bool operator==(const EntryNotFound&, const EntryNotFound&) = default;
  };
  struct EncodingError {
    std::string message;
    friend bool operator==(const EncodingError&, const EncodingError&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct MemoryBudgetExceeded {
    std::size_t budget = 0;
    std::size_t requested = 0;
    friend bool operator==(const MemoryBudgetExceeded&, const MemoryBudgetExceeded&) = default;
  };

  using Value = std::variant<Io, InvalidMagic, UnsupportedMethod, CrcMismatch, InvalidHuffmanCode, CorruptedData,
                             InvalidHeader, UnexpectedEof, BufferTooSmall, InvalidDistance, PathTraversal, ZipBomb,
                             EntryNotFound, EncodingError, Cancelled, MemoryBudgetExceeded>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  PellorError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT(google-explicit-constructor)

  const Value& value() const noexcept { return value_; }
  std::size_t index() const noexcept { return value_.index(); }
  template <class V>
  const V* get_if() const noexcept {
    return std::get_if<V>(&value_);
  }
  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value_);
  }

  // The diagnostic form: the variant name and its fields by name in braces,
  // e.g. `InvalidHeader { message: "zlib data too short" }`.
  std::string debug() const;

  friend bool operator==(const PellorError&, const PellorError&) = default;

 private:
  Value value_;
};

std::ostream& operator<<(std::ostream& os, const PellorError& e);

template <class T>
using PellorResult = support::Result<T, PellorError>;

// `return pellor_fail(PellorError::InvalidHeader{"..."});`
inline support::Unexpected<PellorError> pellor_fail(PellorError e) {
  return support::Unexpected<PellorError>(std::move(e));
}

}  // namespace pellor_core
