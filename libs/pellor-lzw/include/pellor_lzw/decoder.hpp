#pragma once
// LZW decoding as TIFF (Compression 5) uses it: codes packed most
// significant bit first, 9 to 12 bits wide, clear code 256, end code 257,
// the width growing one code early.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pellor_lzw/dictionary.hpp"
#include "pellor_lzw/error.hpp"

namespace pellor_lzw {

class LzwDecoder {
 public:
  // Decodes until an end code or until `expected` bytes exist, whichever
  // comes first; the result is cut to `expected` bytes and may be shorter
  // when an end code comes early. UnexpectedEnd when the input runs out
  // first, InvalidCode for a code the table cannot know yet.
  static LzwResult<std::vector<std::uint8_t>> decode(LzwDictionary& dict, std::span<const std::uint8_t> input,
                                                     std::size_t expected);
};

// One TIFF strip or tile: the decoded bytes, never more than `expected`.
LzwResult<std::vector<std::uint8_t>> decompress_tiff(std::span<const std::uint8_t> input, std::size_t expected);

}  // namespace pellor_lzw
