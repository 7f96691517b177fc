/*
 * Keeps the decoder's string table as a next free code and a code width that advance together as
 * strings are added, after create has checked the config and reset has set both.
 */
#include "pellor_lzw/dictionary.hpp"

#include <algorithm>

namespace pellor_lzw {

LzwDictionary::LzwDictionary(LzwConfig config)
    : config_(config),
      clear_code_(static_cast<std::uint16_t>(1u << std::min<unsigned>(config.initial_code_width - 1u, 15u))),
      highest_code_(static_cast<std::uint16_t>((1u << std::min<unsigned>(config.max_code_width, 15u)) - 1u)),
      table_(std::size_t{1} << config.max_code_width) {}

LzwResult<LzwDictionary> LzwDictionary::create(LzwConfig config) {
  if (config.initial_code_width <= 8) return lzw_fail(LzwError::invalid_code_width(config.initial_code_width));
  if (config.max_code_width < config.initial_code_width)
    return lzw_fail(LzwError::invalid_code_width(config.initial_code_width));
  if (config.max_code_width > 12) return lzw_fail(LzwError::invalid_code_width(config.max_code_width));
  // The widths are checked first because the constructor shifts by them; 9 and 12 give clear code
  // 256 and 4096 entries.
  LzwDictionary d(config);
  d.reset();
  return d;
}

void LzwDictionary::reset() noexcept {
  // Old entries stay in the table; callers must not look up codes from next_code_ on.
  width_ = config_.initial_code_width;
  next_code_ = first_free_code();
}

LzwResult<std::uint16_t> LzwDictionary::add_string_decode(LzwString s) noexcept {
  if (next_code_ > highest_code_) return lzw_fail(LzwError::dictionary_full(highest_code_));
  const std::uint16_t code = next_code_++;
  table_[code] = s;
  if (width_ < config_.max_code_width) {
    // At width 9 with early change the limit is 511, so adding code 510 moves to 10 bits; without
    // it, adding 511 does.
    const unsigned limit = (1u << width_) - (config_.early_change ? 1u : 0u);
    if (next_code_ >= limit) ++width_;
  }
  return code;
}

}  // namespace pellor_lzw
