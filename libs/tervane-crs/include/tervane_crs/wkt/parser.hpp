#pragma once
// WKT element tree and the CRS builders that read it.
//
// parse_element turns tokens into a tree of WktNode elements; the tree has no
// meaning of its own. The builders decide which keywords count where and what
// a missing element defaults to. Keyword lookups ignore the case of ASCII
// letters and only ever look at the direct children of one node, taking the
// first match in value order. Every failure of the reader is
// ProjError::InvalidSyntax without text.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_crs/wkt/tokenizer.hpp"

namespace tervane_crs::wkt::parser {

struct WktValue;

struct WktNode {
  std::string keyword;  // as written, case kept
  std::vector<WktValue> values;

  // The first direct child element whose keyword equals `keyword` ignoring
  // ASCII letter case; nullptr when there is none.
  const WktNode* child_node(std::string_view keyword) const noexcept;
  // The first direct child element matching any of the keywords.
  const WktNode* child_node_any(std::initializer_list<std::string_view> keywords) const noexcept;
  // All direct child elements, in value order.
  std::vector<const WktNode*> child_nodes() const;

  // Value lookups over the direct values. Numbers are counted among numbers
  // only; quoted texts, words and child elements between them are skipped.
  std::optional<std::string_view> first_quoted() const noexcept;
  std::optional<std::string_view> second_quoted() const noexcept;
  std::optional<double> nth_number(std::size_t n) const noexcept;  // n counts from 0
  std::vector<double> numbers() const;
  // The first quoted text, or "unknown" when there is none.
  std::string name_or_unknown() const;

  friend bool operator==(const WktNode&, const WktNode&) = default;
};

struct WktValue {
  enum class Kind : unsigned char { Quoted, Number, Word, Node };

  Kind kind;
  std::string text;     // Quoted and Word
  double number = 0.0;  // Number
  WktNode node;         // Node

  friend bool operator==(const WktValue&, const WktValue&) = default;
};

// Elements may nest at most this deep, the root included, so that hostile
// input cannot exhaust the stack of the recursive parser and builders.
inline constexpr std::size_t kMaxDepth = 64;

struct Cursor {
  const std::vector<tokenizer::Token>& tokens;
  std::size_t pos = 0;
  std::size_t depth = 0;

  // The token at pos, advancing past it; nullptr at the end (pos unchanged).
  const tokenizer::Token* bump() noexcept {
    if (pos >= tokens.size()) return nullptr;
    return &tokens[pos++];
  }
  const tokenizer::Token* peek(std::size_t ahead = 0) const noexcept {
    return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
  }
};

// Reads one element (keyword, bracket, values, bracket) starting at
// cursor.pos and leaves pos just after its closing bracket.
tervane_core::ProjResult<WktNode> parse_element(Cursor& cursor);

// ASCII-only case-insensitive equality (only A-Z fold).
bool keyword_equals(std::string_view a, std::string_view b) noexcept;

}  // namespace tervane_crs::wkt::parser
