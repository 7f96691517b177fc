/*
 * Unwraps a zlib stream and verifies its content. The header check yields the payload, an Inflater
 * decodes it, and the checksum of the output is compared with the trailer before any bytes are
 * returned.
 */
#include "pellor_deflate/zlib.hpp"

#include <algorithm>

namespace pellor_deflate {
namespace {

using pellor_core::pellor_fail;

constexpr std::uint32_t kAdlerMod = 65521;
// Bytes that can be summed before s2 could overflow 32 bits.
constexpr std::size_t kAdlerBlock = 5536;

}  // namespace

// Both sums are reduced before they are stored, so feeding data in several calls gives the same
// value as feeding it at once.
void Adler32::update(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t a = s1_, b = s2_;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kAdlerBlock);
    for (std::size_t i = 0; i < n; ++i) {
      a += bytes[i];
      b += a;
    }
    a %= kAdlerMod;
    b %= kAdlerMod;
    bytes = bytes.subspan(n);
  }
  s1_ = a;
  s2_ = b;
}

PellorResult<std::span<const std::uint8_t>> zlib_payload(std::span<const std::uint8_t> data) {
  // Two header and four trailer bytes are the minimum; the subtraction below and the trailer read
  // in zlib_decompress rely on it.
  if (data.size() < 6) return pellor_fail(PellorError::InvalidHeader{"zlib data too short"});
  const std::uint8_t cmf = data[0], flg = data[1];
  if ((cmf & 0x0F) != 8) return pellor_fail(PellorError::InvalidHeader{"unsupported compression method"});
  if (cmf & 0x80) return pellor_fail(PellorError::InvalidHeader{"invalid window size"});
  // For 0x78 0x9C the value is 30876 = 31 * 996, which passes.
  if ((std::uint32_t{cmf} * 256 + flg) % 31 != 0)
    return pellor_fail(PellorError::InvalidHeader{"zlib header check failed"});
  if (flg & 0x20)
    return pellor_fail(
        PellorError::UnsupportedMethod{"preset dictionary required - use zlib_decompress_with_dict"});
  return data.subspan(2, data.size() - 6);
}

PellorResult<std::vector<std::uint8_t>> zlib_decompress(std::span<const std::uint8_t> data,
                                                        std::size_t output_limit) {
  const auto payload = TRY(zlib_payload(data));
  Inflater inflater(output_limit);
  const auto out = TRY(inflater.inflate_reader(payload));
  Adler32 adler;
  adler.update(out);
  // The trailer is taken from the end of the input, wherever the final block stopped.
  const std::uint8_t* t = data.data() + data.size() - 4;
  const std::uint32_t trailer =
      (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) | (std::uint32_t{t[2]} << 8) | t[3];
  if (adler.value() != trailer) return pellor_fail(PellorError::CrcMismatch{trailer, adler.value()});
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace pellor_deflate
