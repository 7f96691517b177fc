#pragma once
// Text collations: the rules by which two texts are ordered and found equal.
//
// Binary is the default wherever a collation is absent. Comparisons work on
// the bytes and never allocate: ASCII case folding of UTF-8 touches only the
// bytes 'A' to 'Z', which never occur inside a multi-byte sequence.

#include <algorithm>
#include <compare>
#include <cstring>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "quern_core/error.hpp"

namespace quern_core {

class CollationSeq {
 public:
  enum Kind : std::uint8_t { Binary = 0, NoCase = 1, Rtrim = 2 };

  constexpr CollationSeq() noexcept = default;
  constexpr CollationSeq(Kind kind) noexcept : kind_(kind) {}  // NOLINT(google-explicit-constructor)

  // The collation named after COLLATE: BINARY, NOCASE or RTRIM in any letter
  // case, nothing more and nothing less; otherwise a ParseError
  // "no such collation sequence: <name as given>".
  static QuernResult<CollationSeq> from_name(std::string_view name);

  constexpr Kind kind() const noexcept { return kind_; }

  // The three-way order of two texts under this collation.
  std::strong_ordering compare_strings(std::string_view lhs, std::string_view rhs) const noexcept;

  // "Binary", "NoCase" or "Rtrim".
  std::string_view name() const noexcept;

  friend constexpr bool operator==(CollationSeq a, CollationSeq b) noexcept = default;

 private:
  Kind kind_ = Binary;
};

// A collation as an operand carries it into a comparison: the sequence, and
// whether a COLLATE clause named it (explicit) rather than a column's
// declaration (implicit).
using CarriedCollation = std::pair<CollationSeq, bool>;

// The collation a comparison of two operands uses: an explicit collation
// beats an implicit one, an implicit one beats none, and between two of the
// same strength the left one wins. None (the comparison is then Binary) when
// neither operand carries one.
std::optional<CarriedCollation> comparison_collation(std::optional<CarriedCollation> lhs,
                                                     std::optional<CarriedCollation> rhs) noexcept;

// The order of two byte strings: by their bytes as unsigned, then a prefix
// before the longer string. Binary collation, and the order of blobs; inline,
// as every comparison of two values may come here.
inline std::strong_ordering compare_bytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

// The text without its trailing Unicode white space.
std::string_view trim_trailing_unicode_space(std::string_view text) noexcept;

std::ostream& operator<<(std::ostream& os, CollationSeq c);

}  // namespace quern_core
