// TIFF LZW decoding: the stopping rules, the string-plus-own-first-byte case,
// the early width change, a full table, and malformed streams.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <utility>
#include <vector>

#include "lzw_writer.hpp"
#include "pellor_lzw/decoder.hpp"

namespace pellor_lzw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::lzw_encode;

// Codes are packed nine bits each, most significant bit first. In 80 10 60 50 10 the groups read
// 256, 65, 258, 257. Code 258 arrives just before it is defined, so it must mean the previous
// string plus its own first byte: "A" becomes "AA", giving three bytes in total.
TEST(Lzw, SmallStreams) {
  struct Case {
    Bytes input;
    std::size_t expected;
    Bytes output;
  };
  const Case cases[] = {
      {{0x80, 0x00, 0x20, 0x20}, 1, {0x00}},                   // clear, 0, end
      {{0x80, 0x00, 0x00}, 1, {0x00}},                         // stops at the expected length
      {{0x80, 0x10, 0x60, 0x50, 0x10}, 3, {0x41, 0x41, 0x41}}, // clear, 65, 258, end
      {{0x80, 0x10, 0x60, 0x50, 0x10}, 10, {0x41, 0x41, 0x41}},// an end code comes first
      {{0x80, 0x10, 0x60, 0x50, 0x10}, 2, {0x41, 0x41}},       // cut to the expected length
      {{0xFF, 0xFF}, 0, {}},                                   // nothing is read
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    auto r = decompress_tiff(c.input, c.expected);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.output);
  }
}

// Every expected length here is larger than what the stream can supply, so decoding cannot stop
// early and hide the bad code.
TEST(Lzw, MalformedStreams) {
  // clear, 258 (not yet defined, no previous code)
  EXPECT_EQ(decompress_tiff(Bytes{0x80, 0x40, 0x80}, 5).error(), LzwError::invalid_code(258));
  // clear, 'A', 300 (beyond the next free code)
  EXPECT_EQ(decompress_tiff(Bytes{0x80, 0x10, 0x65, 0x80}, 5).error(), LzwError::invalid_code(300));
  // clear, 0 and then nothing: the input ends before the expected length.
  auto end = decompress_tiff(Bytes{0x80, 0x00, 0x00}, 4);
  // The same three bytes succeed in SmallStreams when one byte is expected. After codes 256 and 0
  // only six bits remain, too few for another code.
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), LzwError::Kind::UnexpectedEnd);
  EXPECT_EQ(decompress_tiff(Bytes{}, 1).error(), LzwError::unexpected_end(0));
}

TEST(Lzw, RoundTripsThroughWidthChangesAndFullTables) {
  // The fixed seed yields the same data on each run, so a failure can be reproduced.
  std::mt19937 rng(5);
  Bytes data;
  while (data.size() < 300000) {
    // About a third of the blocks are noise, which uses up table entries quickly; the rest repeat
    // with a period of 1 to 9 bytes and build long strings.
    if (rng() % 3 == 0) {
      for (int i = rng() % 40; i > 0; --i) data.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      const std::size_t period = 1 + rng() % 9;
      for (int i = rng() % 500; i > 0; --i) data.push_back(static_cast<std::uint8_t>('0' + i % period));
    }
  }
  for (bool clear_when_full : {true, false}) {
    const Bytes stream = lzw_encode(data, clear_when_full);
    auto r = decompress_tiff(stream, data.size());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r == data) << "clear_when_full " << clear_when_full;
  }
}

TEST(LzwDictionary, WidthGrowsOneCodeEarly) {
  auto d = LzwDictionary::create(LzwConfig{});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->code_width(), 9);
  while (d->next_code() < 510) ASSERT_TRUE(d->add_string_decode({}));
  EXPECT_EQ(d->code_width(), 9);
  // Adding code 510 moves the next code to 511, which still fits in nine bits, yet the width is
  // already 10.
  EXPECT_EQ(*d->add_string_decode({}), 510);
  EXPECT_EQ(d->code_width(), 10);
  while (d->next_code() < 4096) ASSERT_TRUE(d->add_string_decode({}));
  EXPECT_EQ(d->code_width(), 12);
  // At 4096 the width stays capped at 12 and a further add is refused.
  EXPECT_EQ(d->add_string_decode({}).error(), LzwError::dictionary_full(4095));
  d->reset();
  EXPECT_EQ(d->next_code(), 258);
  EXPECT_EQ(d->code_width(), 9);

  // With the second setting false the width changes only once the next code no longer fits: still
  // 9 at 511, then 10 at 512.
  auto late = LzwDictionary::create(LzwConfig{true, false, 9, 12});
  while (late->next_code() < 511) ASSERT_TRUE(late->add_string_decode({}));
  EXPECT_EQ(late->code_width(), 9);
  (void)late->add_string_decode({});
  EXPECT_EQ(late->code_width(), 10);
}

TEST(LzwDictionary, ConfigurationChecks) {
  // The error carries the offending width: the lower bound in the first two cases, including 10
  // above an upper bound of 9, and the upper bound in the third.
  EXPECT_EQ(LzwDictionary::create({true, true, 8, 12}).error(), LzwError::invalid_code_width(8));
  EXPECT_EQ(LzwDictionary::create({true, true, 10, 9}).error(), LzwError::invalid_code_width(10));
  EXPECT_EQ(LzwDictionary::create({true, true, 9, 13}).error(), LzwError::invalid_code_width(13));
  EXPECT_EQ(LzwError::invalid_code(258).debug(), "InvalidCode(258)");
}

TEST(Lzw, ClearCodeDisabled) {
  auto d = LzwDictionary::create({false, true, 9, 12});
  ASSERT_TRUE(d);
  // The first nine bits form code 256, which is an error once the first setting is false.
  auto r = LzwDecoder::decode(*d, Bytes{0x80, 0x00}, 1);
  EXPECT_EQ(r.error(), LzwError::unexpected_clear_code(9));
}

}  // namespace
}  // namespace pellor_lzw
