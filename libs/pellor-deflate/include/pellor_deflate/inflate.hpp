#pragma once
// Raw DEFLATE (RFC 1951) decoding, one-shot and in memory.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "pellor_core/bitstream.hpp"
#include "pellor_core/error.hpp"
#include "pellor_deflate/huffman.hpp"
#include "pellor_deflate/window.hpp"

namespace pellor_deflate {

inline constexpr std::size_t kInitialOutputCapacity = 65536;
inline constexpr std::size_t kNoOutputLimit = std::numeric_limits<std::size_t>::max();

class Inflater {
 public:
  explicit Inflater(std::size_t output_limit = kNoOutputLimit)
      : window_(kInitialOutputCapacity, output_limit) {}

  // Decodes blocks until the one marked final; input after it is ignored.
  // Returns the whole output.
  PellorResult<std::span<const std::uint8_t>> inflate_reader(std::span<const std::uint8_t> source);

  bool finished() const noexcept { return finished_; }
  const InflateWindow& window() const noexcept { return window_; }

 private:
  PellorResult<void> stored_block(pellor_core::BitReader& reader);
  PellorResult<void> dynamic_block(pellor_core::BitReader& reader);

  InflateWindow window_;
  bool final_block_seen_ = false;
  bool finished_ = false;
};

// Decodes the symbols of one Huffman-coded block up to its end-of-block code.
PellorResult<void> inflate_huffman_cached(pellor_core::BitReader& reader, InflateWindow& window,
                                          const HuffmanTree& litlen, const HuffmanTree& dist);

// Raw DEFLATE data to its decoded bytes. With an output limit, a stream that
// would decode to more bytes fails with MemoryBudgetExceeded.
PellorResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> data,
                                                std::size_t output_limit = kNoOutputLimit);

}  // namespace pellor_deflate
