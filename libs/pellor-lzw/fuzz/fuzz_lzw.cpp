// libFuzzer harness for the TIFF LZW decoder.
//
// Every input is decoded as a stream; a decode asked for exactly the bytes
// of the full decode must give them all, and one asked for fewer exactly
// the first bytes. The input after its first byte is also written by the
// test writer (with or without a clear code once the table is full, as the
// first byte says) and must decode back to itself. Crashes, sanitizer
// reports and broken invariants are findings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "../tests/lzw_writer.hpp"
#include "pellor_lzw/decoder.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  // A stream can at most give 4,095 bytes a code: ask for more than that.
  constexpr std::size_t kCap = std::size_t{1} << 24;
  auto full = pellor_lzw::decompress_tiff(in, kCap);
  if (full) {
    check(full->size() <= kCap);
    auto exact = pellor_lzw::decompress_tiff(in, full->size());
    check(exact.has_value() && *exact == *full);
    const std::size_t half = full->size() / 2;
    auto part = pellor_lzw::decompress_tiff(in, half);
    check(part.has_value() && part->size() == half && std::equal(part->begin(), part->end(), full->begin()));
  }
  if (size > 0) {
    const std::vector<std::uint8_t> payload(data + 1, data + size);
    const auto stream = pellor_lzw::testing::lzw_encode(payload, (data[0] & 1) != 0);
    auto back = pellor_lzw::decompress_tiff(stream, payload.size());
    check(back.has_value() && *back == payload);
  }
  return 0;
}
