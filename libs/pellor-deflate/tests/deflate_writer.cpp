/*
 * Produces DEFLATE and zlib streams for tests, using its own symbol tables and checksum. Data
 * becomes literal and match tokens, the tokens become Huffman codes, and BitWriter packs those
 * into bytes. A dynamic block takes put_dynamic_header followed by put_tokens with the same two
 * codes. Stored blocks are written directly as bytes.
 */
#include "deflate_writer.hpp"

#include <algorithm>
#include <array>

namespace pellor_deflate::testing {

// Packs the low n bits of value, first bit lowest. Fewer than 8 bits stay pending after a call, so
// the 64-bit accumulator has room for the next value. Writing 1 in one bit and then 2 in two bits
// leaves 101 pending.
void BitWriter::put(std::uint32_t value, unsigned n) {
  acc_ |= static_cast<std::uint64_t>(value & ((std::uint64_t{1} << n) - 1)) << nbits_;
  nbits_ += n;
  while (nbits_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ >>= 8;
    nbits_ -= 8;
  }
}

void BitWriter::put_code(std::uint32_t code, unsigned len) {
  std::uint32_t rev = 0;
  // Huffman codes go out most significant bit first, the opposite of put, so the code is mirrored:
  // 0100 becomes 0010.
  for (unsigned i = 0; i < len; ++i) rev |= ((code >> i) & 1) << (len - 1 - i);
  put(rev, len);
}

void BitWriter::align() {
  if (nbits_ % 8) put(0, 8 - nbits_ % 8);
}

// Pads the last byte with zero bits and moves the buffer out, so this is the last call on a
// writer.
std::vector<std::uint8_t> BitWriter::finish() {
  align();
  return std::move(out_);
}

std::vector<Token> lz77_greedy(std::span<const std::uint8_t> data, std::size_t window) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t best_len = 0, best_dist = 0;
    const std::size_t lo = i > window ? i - window : 0;
    // The test compares j before the decrement, so the scan covers i - 1 down to lo without
    // wrapping below 0.
    for (std::size_t j = i; j-- > lo && best_len < 258;) {
      // The comparison may run past i, which gives overlapping matches: "aaaa" becomes the literal
      // a and a match of length 3 at distance 1.
      std::size_t n = 0;
      while (n < 258 && i + n < data.size() && data[j + n] == data[i + n]) ++n;
      // Only a strictly longer match replaces the best one, so the nearest of equal matches wins.
      if (n > best_len) best_len = n, best_dist = i - j;
      if (i - j > 4096 && best_len >= 3) break;  // enough for tests
    }
    if (best_len >= 3) {
      out.push_back({0, static_cast<std::uint16_t>(best_len), static_cast<std::uint16_t>(best_dist)});
      i += best_len;
    } else {
      out.push_back({data[i], 0, 0});
      ++i;
    }
  }
  return out;
}

std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<std::uint32_t, 16> count{}, next{};
  for (auto l : lengths) ++count[l];
  // Symbols without a code must not shift the first codes. Lengths {2, 1, 2} give codes 2, 0 and
  // 3. Lengths above 15 would index outside the arrays.
  count[0] = 0;
  std::uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

const Code& fixed_litlen() {
  static const Code c = [] {
    std::vector<std::uint8_t> l(288);
    for (std::size_t i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return Code(l);
  }();
  return c;
}

const Code& fixed_distance() {
  static const Code c(std::vector<std::uint8_t>(30, 5));
  return c;
}

namespace {
constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
}  // namespace

void put_tokens(BitWriter& w, std::span<const Token> tokens, const Code& litlen, const Code& dist) {
  for (const Token& t : tokens) {
    // A zero length marks a literal token.
    if (t.length == 0) {
      w.put_code(litlen.codes[t.literal], litlen.lengths[t.literal]);
      continue;
    }
    // Length 258 has its own symbol without extra bits, index 28. Other lengths take the last base
    // not above them: 14 finds base 13 at index 9 and writes 1 as its extra bit.
    std::size_t li = 28;
    if (t.length < 258) li = static_cast<std::size_t>(std::upper_bound(kLenBase.begin(), kLenBase.end() - 1, t.length) - kLenBase.begin()) - 1;
    w.put_code(litlen.codes[257 + li], litlen.lengths[257 + li]);
    w.put(t.length - kLenBase[li], kLenExtra[li]);
    // Distance 6 finds base 5 at index 4, so 1 goes into its single extra bit.
    const std::size_t di =
        static_cast<std::size_t>(std::upper_bound(kDistBase.begin(), kDistBase.end(), t.distance) - kDistBase.begin()) - 1;
    w.put_code(dist.codes[di], dist.lengths[di]);
    w.put(t.distance - kDistBase[di], kDistExtra[di]);
  }
  // The end-of-block code follows even an empty token list, so litlen needs a code for symbol 256.
  w.put_code(litlen.codes[256], litlen.lengths[256]);
}

// The 5-bit count fields require 257 to 288 literal/length entries and 1 to 32 distance entries.
void put_dynamic_header(BitWriter& w, bool final, const Code& litlen, const Code& dist) {
  w.put(final ? 1 : 0, 1);
  w.put(2, 2);
  w.put(static_cast<std::uint32_t>(litlen.lengths.size() - 257), 5);
  w.put(static_cast<std::uint32_t>(dist.lengths.size() - 1), 5);
  w.put(15, 4);  // all 19 code-length code lengths follow
  // Symbols 0-15 get 4-bit codes (a complete code), 16-18 none; the
  // canonical code of symbol s is then s itself.
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Sixteen codes of 4 bits fill the code space exactly, as the decoder demands of this code.
  for (std::uint8_t s : kOrder) w.put(s < 16 ? 4 : 0, 3);
  // Each length is written singly, without repeat symbols.
  for (auto l : litlen.lengths) w.put_code(l, 4);
  for (auto l : dist.lengths) w.put_code(l, 4);
}

// Writes one final block of type 1 holding all the data.
std::vector<std::uint8_t> deflate_fixed(std::span<const std::uint8_t> data) {
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  const auto tokens = lz77_greedy(data);
  put_tokens(w, tokens, fixed_litlen(), fixed_distance());
  return w.finish();
}

// block_size must be 1 to 65535: 0 would never advance through non-empty data, and LEN has only 16
// bits.
std::vector<std::uint8_t> deflate_stored(std::span<const std::uint8_t> data, std::size_t block_size) {
  std::vector<std::uint8_t> out;
  std::size_t pos = 0;
  // The body runs once even for empty data, which yields a single final block of length 0.
  do {
    const std::size_t n = std::min(block_size, data.size() - pos);
    const bool final = pos + n == data.size();
    // Stored blocks end on a byte boundary, so the three header bits start a new byte and its
    // other five bits are padding.
    out.push_back(final ? 1 : 0);
    // LEN and its complement go out low byte first.
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < data.size());
  return out;
}

// Reducing after every byte keeps both sums below 65521, so no block size is needed.
std::uint32_t adler32(std::span<const std::uint8_t> data) {
  std::uint32_t a = 1, b = 0;
  for (auto c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// The deflate argument must decode to original, because the trailer is the checksum of original,
// written high byte first.
std::vector<std::uint8_t> zlib_wrap(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> original) {
  std::vector<std::uint8_t> out{0x78, 0x9C};
  out.insert(out.end(), deflate.begin(), deflate.end());
  const std::uint32_t a = adler32(original);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(a >> s));
  return out;
}

}  // namespace pellor_deflate::testing
