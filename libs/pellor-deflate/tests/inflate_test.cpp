// Raw DEFLATE decoding: the three block types, back-references, and the
// errors of malformed streams.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "deflate_writer.hpp"
#include "pellor_deflate/inflate.hpp"

namespace pellor_deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::BitWriter;
using testing::Token;

Bytes sample_data(std::size_t n, unsigned seed) {
  // Runs, short periods and noise, so the parse has literals, overlapping
  // matches of every distance class and long matches.
  std::mt19937 rng(seed);
  Bytes d;
  while (d.size() < n) {
    switch (rng() % 4) {
      case 0: d.insert(d.end(), rng() % 300, static_cast<std::uint8_t>(rng())); break;
      case 1: {
        const std::size_t period = 1 + rng() % 20, len = rng() % 400;
        for (std::size_t i = 0; i < len; ++i) d.push_back(static_cast<std::uint8_t>('a' + i % period));
        break;
      }
      case 2:
        for (int i = rng() % 50; i > 0; --i) d.push_back(static_cast<std::uint8_t>(rng()));
        break;
      default:
        if (d.size() > 10) {
          const std::size_t from = rng() % d.size(), len = std::min<std::size_t>(rng() % 200, d.size() - from);
          d.insert(d.end(), d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(from + len));
        }
    }
  }
  d.resize(n);
  return d;
}

PellorError error_of(const Bytes& stream) {
  auto r = inflate(stream);
  EXPECT_FALSE(r) << "decoded " << (r ? r->size() : 0) << " bytes";
  return r ? PellorError(PellorError::Cancelled{}) : r.error();
}

TEST(Inflate, RoundTripsStoredFixedAndDynamicBlocks) {
  for (std::size_t n : {0u, 1u, 1000u, 150000u}) {
    const Bytes data = sample_data(n, static_cast<unsigned>(n));
    auto stored = inflate(testing::deflate_stored(data, 7000));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, data) << n;

    auto fixed = inflate(testing::deflate_fixed(data));
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(*fixed, data) << n;

    // A dynamic block with an incomplete literal/length code (every symbol 9
    // bits) and all 30 distance codes of 5 bits, after a non-final stored block.
    const testing::Code litlen(std::vector<std::uint8_t>(286, 9)), dist(std::vector<std::uint8_t>(30, 5));
    Bytes mixed = testing::deflate_stored(Bytes{'x', 'y'});
    mixed[0] = 0;  // not final
    BitWriter w;
    testing::put_dynamic_header(w, true, litlen, dist);
    testing::put_tokens(w, testing::lz77_greedy(data), litlen, dist);
    const Bytes tail = w.finish();
    mixed.insert(mixed.end(), tail.begin(), tail.end());
    auto dyn = inflate(mixed);
    ASSERT_TRUE(dyn) << dyn.error();
    Bytes want{'x', 'y'};
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(*dyn, want) << n;
  }
}

// Bytes produced by a reference zlib implementation (level 9, one dynamic
// block) for the text built below.
TEST(Inflate, ReferenceDynamicStream) {
  const Bytes stream = {
      0x6d, 0xd4, 0x4b, 0x6a, 0x03, 0x31, 0x10, 0x84, 0xe1, 0xab, 0xe8, 0x02, 0x11, 0xfd, 0x54, 0x4b, 0xc9, 0x69,
      0x0c, 0x0e, 0x26, 0x60, 0x6c, 0x08, 0xb9, 0x3f, 0x59, 0x8c, 0xa8, 0x99, 0x45, 0xad, 0x6b, 0xd3, 0xdf, 0xcf,
      0x8c, 0x1e, 0xbf, 0x3f, 0xf7, 0xf6, 0x7a, 0xdf, 0xbf, 0x9b, 0x7c, 0xb6, 0xe7, 0xed, 0xaf, 0x85, 0x74, 0x91,
      0xf6, 0x7c, 0xbf, 0xda, 0x87, 0x7f, 0xb5, 0x07, 0x66, 0xdd, 0xb3, 0x76, 0xaf, 0x63, 0x8e, 0xeb, 0x6c, 0x7b,
      0xb6, 0x5e, 0x71, 0xcc, 0x79, 0x9d, 0x7d, 0xcf, 0xde, 0x55, 0x8f, 0x79, 0x5c, 0xe7, 0xd8, 0x73, 0xf4, 0x98,
      0xc7, 0x5c, 0xd7, 0x39, 0xf7, 0x9c, 0x7d, 0x26, 0x39, 0x6d, 0xec, 0x79, 0x74, 0x33, 0x72, 0x5a, 0x01, 0x96,
      0x8b, 0x9c, 0x36, 0x01, 0x5b, 0x83, 0x9c, 0xb6, 0x00, 0x73, 0x27, 0xa7, 0xa9, 0x40, 0x56, 0x34, 0x9b, 0x82,
      0x26, 0xac, 0x9b, 0x1a, 0x6c, 0xc1, 0xc2, 0xa9, 0x03, 0x37, 0x59, 0x39, 0x0d, 0xe8, 0x94, 0xa5, 0xd3, 0x04,
      0x2f, 0x59, 0x3b, 0x1d, 0xf0, 0x2d, 0x16, 0x4f, 0x0b, 0x3e, 0x63, 0xf5, 0x74, 0xc2, 0x37, 0x58, 0x3e, 0x5d,
      0xf0, 0x09, 0xeb, 0x67, 0x02, 0x5f, 0xb0, 0x7e, 0xa6, 0xf0, 0x15, 0xfd, 0xee, 0x0c, 0x3e, 0x65, 0xfd, 0xcc,
      0xe1, 0x4b, 0xd6, 0xcf, 0x02, 0xbe, 0xc9, 0xfa, 0x59, 0xc2, 0x67, 0xac, 0x9f, 0x0d, 0xf8, 0x06, 0xeb, 0x67,
      0x05, 0xdf, 0x62, 0xfd, 0x6c, 0xc2, 0xe7, 0xac, 0x9f, 0x2d, 0xf8, 0x8a, 0xf5, 0x73, 0x81, 0x4f, 0x59, 0x3f,
      0x57, 0xf8, 0x82, 0xf5, 0x73, 0x83, 0x6f, 0xd2, 0x1f, 0xd7, 0xe1, 0x33, 0xd6, 0xcf, 0x03, 0xbe, 0x64, 0xfd,
      0x3c, 0xe1, 0x5b, 0xac, 0x9f, 0x8f, 0xf3, 0x5d, 0x61, 0xfd, 0xbc, 0xe0, 0x1b, 0xac, 0x9f, 0x4f, 0xf8, 0x84,
      0xf5, 0xf3, 0x75, 0x3e, 0x2d, 0x67, 0xbf, 0x7f};
  std::string text;
  for (int i = 0; i < 40; ++i) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "grid node %d: lat %d.%02d lon %d; ", i, 40 + i % 7, (i * 37) % 100, -3 - i % 5);
    text += buf;
  }
  auto out = inflate(stream);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(std::string(out->begin(), out->end()), text);
}

TEST(Inflate, StoredBlocks) {
  // LEN 0 adds nothing and decoding goes on with the next block.
  Bytes s = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  const Bytes rest = testing::deflate_stored(Bytes{'o', 'k'});
  s.insert(s.end(), rest.begin(), rest.end());
  EXPECT_EQ(*inflate(s), (Bytes{'o', 'k'}));

  EXPECT_EQ(error_of({0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5}),
            PellorError(PellorError::CorruptedData{5, "LEN/NLEN mismatch: 5 vs 65530"}));
  EXPECT_EQ(error_of({0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3}),
            PellorError(PellorError::Io{{pellor_core::IoError::Kind::UnexpectedEof, "failed to fill whole buffer"}}));
  EXPECT_TRUE(error_of({0x01, 0x05, 0x00}).is<PellorError::UnexpectedEof>());
}

TEST(Inflate, FixedBlockEdges) {
  // Only the end-of-block symbol: an empty output; bytes after it are ignored.
  EXPECT_EQ(*inflate(Bytes{0x03, 0x00, 0xDE, 0xAD}), Bytes{});

  const auto& fl = testing::fixed_litlen();
  const auto& fd = testing::fixed_distance();
  auto fixed_stream = [&](auto&& body) {
    BitWriter w;
    w.put(1, 1);
    w.put(1, 2);
    body(w);
    return w.finish();
  };
  // Symbol 286 has a fixed code but no meaning.
  EXPECT_EQ(error_of(fixed_stream([&](BitWriter& w) { w.put_code(fl.codes[286], fl.lengths[286]); })),
            PellorError(PellorError::CorruptedData{1, "Invalid literal/length code: 286"}));
  // A distance reaching before the first byte: history_size is the output so far.
  auto far = error_of(fixed_stream([&](BitWriter& w) {
    testing::put_tokens(w, std::vector<Token>{{'a'}, {'b'}, {0, 3, 3}}, fl, fd);
  }));
  EXPECT_EQ(far, PellorError(PellorError::InvalidDistance{3, 2}));
  // Distance 1, length 258 after one byte repeats it.
  auto run = inflate(fixed_stream([&](BitWriter& w) {
    testing::put_tokens(w, std::vector<Token>{{0x41}, {0, 258, 1}}, fl, fd);
  }));
  ASSERT_TRUE(run);
  EXPECT_EQ(*run, Bytes(259, 0x41));
  // The input ends inside the block.
  Bytes cut = testing::deflate_fixed(sample_data(500, 3));
  cut.resize(cut.size() / 2);
  EXPECT_TRUE(error_of(cut).is<PellorError::UnexpectedEof>());
  EXPECT_EQ(error_of({0x07}), PellorError(PellorError::InvalidHeader{"Reserved block type 3"}));
}

TEST(Inflate, DynamicHeaderErrors) {
  auto header = [](std::uint32_t hlit, std::uint32_t hdist, std::initializer_list<std::uint8_t> cl) {
    BitWriter w;
    w.put(1, 1);
    w.put(2, 2);
    w.put(hlit, 5);
    w.put(hdist, 5);
    w.put(static_cast<std::uint32_t>(cl.size() - 4), 4);
    for (auto l : cl) w.put(l, 3);
    return w;
  };
  // Code-length code lengths in stored order 16,17,18,0,8,...: only symbols
  // 0 and 8 get a code of 2 bits, so half the code space is unused.
  {
    BitWriter w = header(0, 0, {0, 0, 0, 2, 2});
    EXPECT_EQ(error_of(w.finish()), PellorError(PellorError::InvalidHeader{"Incomplete code-length Huffman code"}));
  }
  // Symbols 0, 16, 17 and 18 with the 2-bit codes 00, 01, 10, 11.
  auto sym = [](BitWriter& w, unsigned s) { w.put_code(s == 0 ? 0 : s - 15, 2); };
  {
    BitWriter w = header(0, 0, {2, 2, 2, 2});
    sym(w, 16);
    EXPECT_EQ(error_of(w.finish()), PellorError(PellorError::CorruptedData{3, "Code 16 at start of lengths"}));
  }
  {
    BitWriter w = header(0, 0, {2, 2, 2, 2});
    sym(w, 18);
    w.put(127, 7);  // 138 zeros, 258 lengths in all
    sym(w, 18);
    w.put(127, 7);  // 138 more: runs past the end
    EXPECT_EQ(error_of(w.finish()), PellorError(PellorError::CorruptedData{5, "Code length overflow"}));
  }
}

TEST(Inflate, DynamicBlockCodeRules) {
  // Literal/length: 'A' and end-of-block with 2-bit codes and length symbol
  // 257 (length 3) with a 1-bit code.
  auto stream = [](std::vector<std::uint8_t> litlen_lengths, std::vector<std::uint8_t> dist_lengths,
                   const std::vector<Token>& tokens) {
    const testing::Code litlen(std::move(litlen_lengths)), dist(std::move(dist_lengths));
    BitWriter w;
    testing::put_dynamic_header(w, true, litlen, dist);
    testing::put_tokens(w, tokens, litlen, dist);
    return w.finish();
  };
  std::vector<std::uint8_t> ll(258, 0);
  ll['A'] = 2;
  ll[256] = 2;
  ll[257] = 1;
  // An incomplete distance code (one 1-bit code for distance 1) is accepted.
  std::vector<std::uint8_t> one_dist(1, 1);
  auto ok = inflate(stream(ll, one_dist, {{'A'}, {0, 3, 1}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, Bytes(4, 'A'));
  // Distance symbol 30 can be coded in a dynamic block but has no meaning.
  std::vector<std::uint8_t> d31(31, 0);
  d31[0] = 1;
  d31[30] = 1;
  const testing::Code dcode(d31);
  BitWriter w;
  const testing::Code lcode(ll);
  testing::put_dynamic_header(w, true, lcode, dcode);
  w.put_code(lcode.codes['A'], 2);
  w.put_code(lcode.codes[257], 1);
  w.put_code(dcode.codes[30], 1);
  auto e = error_of(w.finish());
  const auto* cd = e.get_if<PellorError::CorruptedData>();
  ASSERT_NE(cd, nullptr) << e;
  EXPECT_EQ(cd->message, "Invalid distance code: 30");
}

TEST(Inflate, OutputLimit) {
  const Bytes data(100000, 7);
  const Bytes stream = testing::deflate_fixed(data);
  EXPECT_EQ(inflate(stream, 100000)->size(), 100000u);
  auto over = inflate(stream, 99999);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().is<PellorError::MemoryBudgetExceeded>());
}

}  // namespace
}  // namespace pellor_deflate
