#pragma once
// The string table of a TIFF-flavoured LZW decoder.
//
// Codes below the clear code are the single bytes; the clear and end codes
// have no string; every later code names a string that the decoder has
// already written to its output, so an entry is kept as the position and
// length of that string in the output rather than as a copy of its bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pellor_lzw/error.hpp"

namespace pellor_lzw {

struct LzwConfig {
  bool clear_code_enabled = true;  // a clear code resets the table (else it is an error)
  bool early_change = true;        // the width grows one code before the table needs it
  std::uint8_t initial_code_width = 9;
  std::uint8_t max_code_width = 12;
};

// A table string: `length` bytes of the output starting at `start`.
struct LzwString {
  std::size_t start = 0;
  std::uint32_t length = 0;
};

class LzwDictionary {
 public:
  // InvalidCodeWidth for an initial width of 8 or less (carrying it), a
  // maximum below the initial width (carrying the initial width) or above 12
  // (carrying the maximum).
  static LzwResult<LzwDictionary> create(LzwConfig config);

  // Back to the single-byte strings, the initial width and the first free code.
  void reset() noexcept;

  // Adds a string as code next_code and widens the code after the last code
  // of the current width (one code early with early change). DictionaryFull
  // once the highest code has been given out.
  LzwResult<std::uint16_t> add_string_decode(LzwString s) noexcept;

  const LzwString& entry(std::uint16_t code) const noexcept { return table_[code]; }
  const LzwConfig& config() const noexcept { return config_; }
  std::uint16_t next_code() const noexcept { return next_code_; }
  std::uint8_t code_width() const noexcept { return width_; }
  std::uint16_t clear_code() const noexcept { return clear_code_; }
  std::uint16_t end_code() const noexcept { return static_cast<std::uint16_t>(clear_code_ + 1); }
  std::uint16_t first_free_code() const noexcept { return static_cast<std::uint16_t>(clear_code_ + 2); }
  std::uint16_t highest_code() const noexcept { return highest_code_; }
  std::size_t capacity() const noexcept { return table_.size(); }

 private:
  explicit LzwDictionary(LzwConfig config);

  LzwConfig config_;
  std::uint16_t clear_code_;
  std::uint16_t highest_code_;
  std::vector<LzwString> table_;
  std::uint16_t next_code_ = 0;
  std::uint8_t width_ = 0;
};

}  // namespace pellor_lzw
