#include "pellor_lzw/decoder.hpp"

#include <algorithm>
#include <cstring>

namespace pellor_lzw {
namespace {

constexpr std::size_t kInitialReserve = 65536;

// Appends `length` bytes copied from earlier in the output.
void append_from_output(std::vector<std::uint8_t>& out, std::size_t start, std::size_t length) {
  const std::size_t at = out.size();
  out.resize(at + length);
  std::memcpy(out.data() + at, out.data() + start, length);
}

}  // namespace

LzwResult<std::vector<std::uint8_t>> LzwDecoder::decode(LzwDictionary& dict, std::span<const std::uint8_t> input,
                                                        std::size_t expected) {
  dict.reset();
  std::vector<std::uint8_t> out;
  if (expected == 0) return out;
  out.reserve(std::min(expected, kInitialReserve));

  const std::uint16_t clear = dict.clear_code(), end = dict.end_code();
  const std::size_t table_size = dict.capacity();
  std::uint32_t acc = 0;  // the low `nacc` bits are unread
  unsigned nacc = 0;
  std::size_t pos = 0;
  std::uint64_t consumed = 0;
  bool have_prev = false;
  LzwString prev;  // where the previous code's string was written

  while (out.size() < expected) {
    const unsigned width = dict.code_width();
    if (width == 0 || width > 16) return lzw_fail(LzwError::invalid_code_width(static_cast<std::uint8_t>(width)));
    while (nacc < width) {
      if (pos == input.size()) return lzw_fail(LzwError::unexpected_end(consumed));
      acc = (acc << 8) | input[pos++];
      nacc += 8;
    }
    nacc -= width;
    const auto code = static_cast<std::uint16_t>((acc >> nacc) & ((1u << width) - 1));
    acc &= (1u << nacc) - 1;
    consumed += width;

    if (code == clear) {
      if (!dict.config().clear_code_enabled) return lzw_fail(LzwError::unexpected_clear_code(consumed));
      dict.reset();
      have_prev = false;
      continue;
    }
    if (code == end) break;

    const LzwString cur{out.size(), 0};
    std::uint32_t length = 0;
    if (code < dict.next_code()) {
      if (code < clear) {
        out.push_back(static_cast<std::uint8_t>(code));
        length = 1;
      } else {
        const LzwString& s = dict.entry(code);
        append_from_output(out, s.start, s.length);
        length = s.length;
      }
    } else if (code == dict.next_code() && have_prev) {
      // The string being defined: the previous string and its own first byte.
      append_from_output(out, prev.start, prev.length);
      out.push_back(out[prev.start]);
      length = prev.length + 1;
    } else {
      return lzw_fail(LzwError::invalid_code(code));
    }
    // The new entry is the previous string followed by the first byte of this
    // one, which the output already holds right behind the previous string.
    if (have_prev && dict.next_code() < table_size) (void)dict.add_string_decode({prev.start, prev.length + 1});
    prev = {cur.start, length};
    have_prev = true;
  }
  if (out.size() > expected) out.resize(expected);
  return out;
}

LzwResult<std::vector<std::uint8_t>> decompress_tiff(std::span<const std::uint8_t> input, std::size_t expected) {
  auto dict = LzwDictionary::create(LzwConfig{});
  if (!dict) return lzw_fail(std::move(dict).error());
  return LzwDecoder::decode(*dict, input, expected);
}

}  // namespace pellor_lzw
