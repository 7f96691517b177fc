/*
 * Numbers are assembled from single bytes, so neither the host's byte order nor the alignment of
 * the offset matters. The 32-bit load does the work: the 64-bit one joins two of its results, and
 * the signed and floating loads reinterpret the same bits without converting them.
 */
#pragma once
// Fixed-width numbers at byte offsets of a file image, in either byte
// order. Callers check the bounds before reading.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace tervane_grids::detail {

inline std::uint32_t load_u32(std::span<const std::uint8_t> b, std::size_t at, bool big_endian) noexcept {
  const std::uint8_t* p = b.data() + at;
  // Each shifted byte is widened first, as a byte promoted to int could not hold 0x80 or more
  // shifted by 24. The bytes 00 00 01 02 give 258 in big-endian order.
  return big_endian ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                    : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

inline std::uint64_t load_u64(std::span<const std::uint8_t> b, std::size_t at, bool big_endian) noexcept {
  const std::uint64_t first = load_u32(b, at, big_endian);
  const std::uint64_t second = load_u32(b, at + 4, big_endian);
  // The order of the two words follows the byte order too: the first is the high half only in a
  // big-endian file.
  return big_endian ? (first << 32) | second : (second << 32) | first;
}

inline std::int32_t load_i32(std::span<const std::uint8_t> b, std::size_t at, bool big_endian) noexcept {
  return std::bit_cast<std::int32_t>(load_u32(b, at, big_endian));
}

inline float load_f32(std::span<const std::uint8_t> b, std::size_t at, bool big_endian) noexcept {
  return std::bit_cast<float>(load_u32(b, at, big_endian));
}

inline double load_f64(std::span<const std::uint8_t> b, std::size_t at, bool big_endian) noexcept {
  return std::bit_cast<double>(load_u64(b, at, big_endian));
}

}  // namespace tervane_grids::detail
