/*
 * Moves input bytes into a 64-bit accumulator and hands them out as bit fields or whole bytes. A
 * single-bit read goes through read_bits, which refills before it peeks and consumes. The aligned
 * copy drains the accumulator first and then reads the source directly from pos_.
 */
#include "pellor_core/bitstream.hpp"

#include <algorithm>
#include <cstring>

namespace pellor_core {

void BitReader::try_fill() noexcept {
  if (nbits_ > 56) return;
  const std::size_t left = src_.size() - pos_;
  if (left >= 8) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | src_[pos_ + static_cast<std::size_t>(i)];
    const unsigned take = (63 - nbits_) / 8;  // whole bytes that fit, at least one
    const unsigned total = nbits_ + take * 8;  // below 64
    // With 12 bits held, take is 6 and total is 60. The mask clears the 4 bits of the seventh byte
    // that the shift also brought in; left there, they would be ORed with that byte again on the
    // next refill.
    acc_ |= (word << nbits_) & ((std::uint64_t{1} << total) - 1);
    pos_ += take;
    nbits_ = total;
    return;
  }
  while (nbits_ <= 56 && pos_ < src_.size()) {
    acc_ |= std::uint64_t{src_[pos_++]} << nbits_;
    nbits_ += 8;
  }
}

PellorResult<std::uint32_t> BitReader::read_bits(unsigned n) noexcept {
  if (n == 0) return std::uint32_t{0};
  // The shortfall is rounded up to whole bytes: 13 bits wanted with 4 held gives (9 + 7) / 8 = 2.
  if (!refill_to(n)) return pellor_fail(PellorError::UnexpectedEof{(n - nbits_ + 7) / 8});
  const auto v = static_cast<std::uint32_t>(peek(n));
  consume(n);
  return v;
}

PellorResult<bool> BitReader::read_bit() noexcept {
  auto r = read_bits(1);
  if (!r) return pellor_fail(std::move(r).error());
  return *r != 0;
}

std::size_t BitReader::read_aligned_bytes(std::uint8_t* dst, std::size_t n) noexcept {
  std::size_t done = 0;
  while (done < n && nbits_ >= 8) {
    dst[done++] = static_cast<std::uint8_t>(acc_);
    consume(8);
  }
  // If bytes are still wanted, an aligned reader has an empty accumulator here, so pos_ is the
  // next unread byte.
  const std::size_t direct = std::min(n - done, src_.size() - pos_);
  if (direct > 0) std::memcpy(dst + done, src_.data() + pos_, direct);
  pos_ += direct;
  consumed_ += std::uint64_t{direct} * 8;
  return done + direct;
}

}  // namespace pellor_core
