#pragma once
// A small DEFLATE writer for building test streams: stored blocks, fixed
// Huffman blocks from a greedy LZ77 parse, dynamic blocks from given code
// lengths, and the zlib wrapper (RFC 1950/1951).

#include <cstdint>
#include <span>
#include <vector>

namespace pellor_deflate::testing {

class BitWriter {
 public:
  // n bits of value, lowest first.
  void put(std::uint32_t value, unsigned n);
  // A Huffman code of len bits, most significant bit first.
  void put_code(std::uint32_t code, unsigned len);
  void align();
  std::vector<std::uint8_t> finish();

 private:
  std::vector<std::uint8_t> out_;
  std::uint64_t acc_ = 0;
  unsigned nbits_ = 0;
};

// One LZ77 item: a literal (length 0) or a match.
struct Token {
  std::uint8_t literal = 0;
  std::uint16_t length = 0;
  std::uint16_t distance = 0;
};

std::vector<Token> lz77_greedy(std::span<const std::uint8_t> data, std::size_t window = 32768);

// Canonical codes (RFC 1951 3.2.2) for one length per symbol.
std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths);

struct Code {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint32_t> codes;
  explicit Code(std::vector<std::uint8_t> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
};

const Code& fixed_litlen();
const Code& fixed_distance();

// Writes the tokens and the end-of-block symbol with the given codes.
void put_tokens(BitWriter& w, std::span<const Token> tokens, const Code& litlen, const Code& dist);

// Writes a dynamic block header (BFINAL, BTYPE 2, HLIT, HDIST, HCLEN, a
// complete code-length code and the lengths without run-length codes).
void put_dynamic_header(BitWriter& w, bool final, const Code& litlen, const Code& dist);

std::vector<std::uint8_t> deflate_fixed(std::span<const std::uint8_t> data);
std::vector<std::uint8_t> deflate_stored(std::span<const std::uint8_t> data, std::size_t block_size = 65535);
std::vector<std::uint8_t> zlib_wrap(std::span<const std::uint8_t> deflate, std::span<const std::uint8_t> original);
std::uint32_t adler32(std::span<const std::uint8_t> data);

}  // namespace pellor_deflate::testing
