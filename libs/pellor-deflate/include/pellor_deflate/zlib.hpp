#pragma once
// The zlib wrapper (RFC 1950) around DEFLATE data: two header bytes, the
// DEFLATE stream, and the Adler-32 of the decoded bytes as a big-endian
// trailer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pellor_core/error.hpp"
#include "pellor_deflate/inflate.hpp"

namespace pellor_deflate {

class Adler32 {
 public:
  void update(std::span<const std::uint8_t> bytes) noexcept;
  std::uint32_t value() const noexcept { return (s2_ << 16) | s1_; }

 private:
  std::uint32_t s1_ = 1;
  std::uint32_t s2_ = 0;
};

// Checks the two header bytes and returns the DEFLATE payload: the bytes
// between the header and the four trailer bytes. InvalidHeader for a short
// input, a method other than 8, a window above 32 KiB or a failed header
// check; UnsupportedMethod when a preset dictionary is required.
PellorResult<std::span<const std::uint8_t>> zlib_payload(std::span<const std::uint8_t> data);

// A whole zlib stream to its decoded bytes. Payload bytes after the final
// block are ignored; a trailer that differs from the checksum of the output
// is CrcMismatch. With an output limit, a stream that would decode to more
// bytes fails with MemoryBudgetExceeded.
PellorResult<std::vector<std::uint8_t>> zlib_decompress(std::span<const std::uint8_t> data,
                                                        std::size_t output_limit = kNoOutputLimit);

}  // namespace pellor_deflate
