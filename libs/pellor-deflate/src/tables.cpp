#include "pellor_deflate/tables.hpp"

#include <stdexcept>

namespace pellor_deflate::tables {
namespace {

// The fixed codes are complete and valid by construction; a failure here is a
// defect of this file, not of any input.
HuffmanTree build_or_stop(std::span<const std::uint8_t> lengths, const char* what) {
  auto tree = HuffmanTree::from_code_lengths_inner(lengths, false);
  if (!tree) throw std::logic_error(what);
  return std::move(tree).value();
}

}  // namespace

const HuffmanTree& fixed_litlen_tree() {
  static const HuffmanTree kTree = [] {
    std::array<std::uint8_t, 288> lengths{};
    for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return build_or_stop(lengths, "Fixed litlen tree construction should never fail");
  }();
  return kTree;
}

const HuffmanTree& fixed_distance_tree() {
  static const HuffmanTree kTree = [] {
    std::array<std::uint8_t, 30> lengths{};
    lengths.fill(5);
    return build_or_stop(lengths, "Fixed distance tree construction should never fail");
  }();
  return kTree;
}

}  // namespace pellor_deflate::tables
