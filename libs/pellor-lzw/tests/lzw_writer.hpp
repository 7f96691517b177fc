#pragma once
// A TIFF LZW writer for building test streams and checking round trips.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace pellor_lzw::testing {

// A TIFF LZW encoder: codes MSB first, clear code first, widths growing one
// code early as the decoder expects. With `clear_when_full` a clear code
// follows once the table is full; otherwise encoding goes on at 12 bits with
// the full table.
inline std::vector<std::uint8_t> lzw_encode(const std::vector<std::uint8_t>& data, bool clear_when_full) {
  std::vector<std::uint8_t> out;
  std::uint64_t acc = 0;
  unsigned nacc = 0;
  unsigned width = 9;
  auto put = [&](unsigned code) {
    acc = (acc << width) | code;
    nacc += width;
    while (nacc >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc >> (nacc - 8)));
      nacc -= 8;
    }
  };
  std::map<std::pair<unsigned, std::uint8_t>, unsigned> table;
  unsigned next = 258;
  put(256);
  if (!data.empty()) {
    unsigned w = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
      auto it = table.find({w, data[i]});
      if (it != table.end()) {
        w = it->second;
        continue;
      }
      put(w);
      if (next < 4096) {
        table[{w, data[i]}] = next++;
        if (next == (1u << width) && width < 12) ++width;
      }
      if (clear_when_full && next == 4096) {
        put(256);
        table.clear();
        next = 258;
        width = 9;
      }
      w = data[i];
    }
    put(w);
  }
  put(257);
  if (nacc > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - nacc)));
  return out;
}

}  // namespace pellor_lzw::testing
