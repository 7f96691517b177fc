// Canonical Huffman tables: construction errors and the two-level lookup
// against the bit-wise decoder.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "deflate_writer.hpp"
#include "pellor_deflate/huffman.hpp"
#include "pellor_deflate/tables.hpp"

namespace pellor_deflate {
namespace {

std::string header_message(const PellorResult<HuffmanTree>& r) {
  if (r) return "(built)";
  const auto* h = r.error().get_if<PellorError::InvalidHeader>();
  return h ? h->message : r.error().debug();
}

TEST(HuffmanTree, ConstructionErrors) {
  using L = std::vector<std::uint8_t>;
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{}, false)), "Empty code lengths");
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{1, 16}, false)), "Code length 16 exceeds maximum 15");
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{1, 1, 1}, false)), "Over-subscribed Huffman tree");
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{1, 2}, true)), "Incomplete code-length Huffman code");
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{1, 2}, false)), "(built)");
  EXPECT_EQ(header_message(HuffmanTree::from_code_lengths_inner(L{1, 1}, true)), "(built)");
}

TEST(HuffmanTree, EmptyTreeFailsOnFirstDecode) {
  auto t = HuffmanTree::from_code_lengths_inner(std::vector<std::uint8_t>(30, 0), true);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->empty());
  const std::uint8_t bytes[] = {0xFF, 0xFF};
  BitReader r(bytes);
  (void)r.read_bits(3);
  auto d = t->decode(r);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), PellorError(PellorError::InvalidHuffmanCode{3}));
}

// Codes of 1 to 15 bits (a complete code) over scattered symbols: every
// symbol written with its canonical code decodes back, through the second
// level for codes above 10 bits and through the bit-wise path where the
// input ends before the longest code would fit.
TEST(HuffmanTree, LongCodesRoundTrip) {
  std::vector<std::uint8_t> lengths(300, 0);
  std::vector<std::uint16_t> used;
  for (unsigned len = 1; len <= 15; ++len) {
    const std::uint16_t sym = static_cast<std::uint16_t>(len * 17 % 300);
    lengths[sym] = static_cast<std::uint8_t>(len);
    used.push_back(sym);
  }
  lengths[299] = 15;  // the second 15-bit code completes the code
  used.push_back(299);
  auto tree = HuffmanTree::from_code_lengths_inner(lengths, true);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_GT(tree->table_size(), 1024u);
  const auto codes = testing::canonical_codes(lengths);

  std::mt19937 rng(7);
  std::vector<std::uint16_t> message;
  for (int i = 0; i < 2000; ++i) message.push_back(used[rng() % used.size()]);
  testing::BitWriter w;
  for (auto s : message) w.put_code(codes[s], lengths[s]);
  const auto bytes = w.finish();
  BitReader r(bytes);
  for (std::size_t i = 0; i < message.size(); ++i) {
    auto d = tree->decode(r);
    ASSERT_TRUE(d) << i;
    ASSERT_EQ(*d, message[i]) << i;
  }
}

TEST(HuffmanTree, BitPatternWithoutCodeFails) {
  // Lengths {1, 2}: codes 0 and 10; the pattern 11 has no code.
  auto tree = HuffmanTree::from_code_lengths_inner(std::vector<std::uint8_t>{1, 2}, false);
  ASSERT_TRUE(tree);
  const std::uint8_t bits[] = {0b1101};  // stream: 1,0 -> symbol 1; then 1,1 -> nothing
  BitReader r(bits);
  EXPECT_EQ(*tree->decode(r), 1);
  auto bad = tree->decode(r);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<PellorError::InvalidHuffmanCode>());

  const std::uint8_t one[] = {0x01};  // after 1 bit and 7 zeros the input ends inside a code
  BitReader end(one);
  (void)end.read_bits(8);
  auto eof = tree->decode(end);
  ASSERT_FALSE(eof);
  EXPECT_TRUE(eof.error().is<PellorError::UnexpectedEof>());
}

TEST(HuffmanTree, FixedDistanceCodeLeavesThirtyAndThirtyOneUncoded) {
  const auto& t = tables::fixed_distance_tree();
  for (std::uint32_t code : {30u, 31u}) {
    testing::BitWriter w;
    w.put_code(code, 5);
    const auto bytes = w.finish();
    BitReader r(bytes);
    auto d = t.decode(r);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().is<PellorError::InvalidHuffmanCode>());
  }
  EXPECT_EQ(&tables::fixed_litlen_tree(), &tables::fixed_litlen_tree());
}

}  // namespace
}  // namespace pellor_deflate
