#pragma once
// Least-significant-bit-first bit reader over an in-memory byte sequence.
//
// The reader keeps up to 64 bits in an accumulator and refills it eight bytes
// at a time while at least eight input bytes remain, one byte at a time near
// the end. Bits above the valid count are always zero, so a peek past the end
// of the input sees zeros. Every bit handed out is counted; that count is the
// position errors report.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pellor_core/error.hpp"

namespace pellor_core {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> source) noexcept : src_(source) {}

  // Tops the accumulator up as far as the input allows (at least 57 bits
  // when enough input remains).
  void try_fill() noexcept;
  // Makes at least n bits (n <= 57) available if the input allows; returns
  // whether it did.
  bool refill_to(unsigned n) noexcept {
    if (nbits_ < n) try_fill();
    return nbits_ >= n;
  }

  // The next n bits (n <= 57) without consuming them; bits past the input
  // read as zero.
  std::uint64_t peek(unsigned n) const noexcept { return acc_ & ((std::uint64_t{1} << n) - 1); }
  // Drops n bits that are available (n <= bits_available()).
  void consume(unsigned n) noexcept {
    acc_ >>= n;
    nbits_ -= n;
    consumed_ += n;
  }

  // n bits (0 to 32) as an unsigned number, first bit lowest; UnexpectedEof
  // when the input ends first (nothing is consumed then).
  PellorResult<std::uint32_t> read_bits(unsigned n) noexcept;
  PellorResult<bool> read_bit() noexcept;

  // Drops the bits up to the next byte boundary of the input.
  void align_to_byte() noexcept { consume(nbits_ % 8); }

  // Copies up to n whole bytes, first those still held in the accumulator,
  // then the following input; the reader must be byte-aligned. Returns the
  // number of bytes copied (fewer than n only at the end of the input).
  std::size_t read_aligned_bytes(std::uint8_t* dst, std::size_t n) noexcept;

  unsigned bits_available() const noexcept { return nbits_; }
  std::uint64_t bits_consumed() const noexcept { return consumed_; }

 private:
  std::span<const std::uint8_t> src_;
  std::size_t pos_ = 0;  // next input byte not yet in the accumulator
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
  std::uint64_t consumed_ = 0;
};

}  // namespace pellor_core
