// The zlib wrapper: header checks in their order, the Adler-32 trailer.

#include <gtest/gtest.h>

#include <vector>

#include "deflate_writer.hpp"
#include "pellor_deflate/zlib.hpp"

namespace pellor_deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each input passes the checks before the one it names. The second and third also break the
// modulo-31 rule (0x8800 leaves 3), so their errors show that method and window are tested before
// it. 0x78BB is 31 * 997 with the dictionary bit 0x20 set, so only the last check can reject it.
TEST(Zlib, HeaderChecks) {
  struct Case {
    Bytes input;
    PellorError error;
  };
  const Case cases[] = {
      {{0x78, 0x9C, 0x03, 0x00, 0x00}, PellorError::InvalidHeader{"zlib data too short"}},
      {{0x79, 0x9C, 0x03, 0x00, 0x00, 0x00}, PellorError::InvalidHeader{"unsupported compression method"}},
      {{0x88, 0x00, 0x03, 0x00, 0x00, 0x00}, PellorError::InvalidHeader{"invalid window size"}},
      {{0x78, 0x00, 0x03, 0x00, 0x00, 0x00}, PellorError::InvalidHeader{"zlib header check failed"}},
      {{0x78, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF},
       PellorError::UnsupportedMethod{"preset dictionary required - use zlib_decompress_with_dict"}},
  };
  for (const Case& c : cases) {
    auto r = zlib_decompress(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error) << c.error;
  }
}

TEST(Zlib, EmptyStreamAndTrailer) {
  // 03 00 is a fixed block holding only the end code; the Adler-32 of no bytes is 1, stored
  // big-endian.
  EXPECT_EQ(*zlib_decompress(Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}), Bytes{});
  // Payload bytes after the final block are ignored.
  EXPECT_EQ(*zlib_decompress(Bytes{0x78, 0x01, 0x03, 0x00, 0xAA, 0xBB, 0x00, 0x00, 0x00, 0x01}), Bytes{});

  const Bytes data = {'t', 'e', 'r', 'v', 'a', 'n', 'e'};
  Bytes z = testing::zlib_wrap(testing::deflate_fixed(data), data);
  EXPECT_EQ(*zlib_decompress(z), data);
  const std::uint32_t good = testing::adler32(data);
  // The last trailer byte is the lowest of the checksum, so the stored value becomes good ^ 1; the
  // error carries stored before computed.
  z.back() ^= 1;
  auto bad = zlib_decompress(z);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), PellorError(PellorError::CrcMismatch{good ^ 1, good}));
}

TEST(Zlib, Adler32OverLongInput) {
  // Long runs of 0xFF are the worst case for the deferred modulo.
  Bytes data(200000, 0xFF);
  for (std::size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<std::uint8_t>(i);
  Adler32 a;
  // The uneven split shows that the sums carry over between updates.
  a.update(std::span(data).first(12345));
  a.update(std::span(data).subspan(12345));
  EXPECT_EQ(a.value(), testing::adler32(data));
  EXPECT_EQ(Adler32().value(), 1u);
  // 200000 bytes exceed the 65535 a stored block can hold, so this also crosses block borders.
  EXPECT_EQ(*zlib_decompress(testing::zlib_wrap(testing::deflate_stored(data), data)), data);
}

}  // namespace
}  // namespace pellor_deflate
