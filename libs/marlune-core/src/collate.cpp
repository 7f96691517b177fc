/*
 * Orders two texts under a collation and decides which collation a comparison uses. A name from
 * SQL becomes a CollationSeq, whose kind then selects how compare_strings works: byte by byte,
 * with ASCII case folded, or after trailing white space is cut from both sides. Nothing here
 * allocates except the error for an unknown name.
 */
#include "quern_core/collate.hpp"

#include <algorithm>
#include <cstring>
#include "support/ascii.hpp"

namespace quern_core {

namespace {

constexpr unsigned char fold(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Folding to lower case matters for order, not just equality: '_' (0x5F) sorts before 'A', which
// is compared as 0x61. When one text is a prefix of the other the shorter comes first, so "abc" <
// "ABCD" by 3 <=> 4.
std::strong_ordering compare_nocase(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x <=> y;
  }
  return a.size() <=> b.size();
}

// Length of the white-space character that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s) noexcept {
  const std::size_t n = s.size();
  if (n == 0) return 0;
  // Counts back from the end, at(1) being the last byte; check n before reaching further back.
  const auto at = [&](std::size_t back) { return static_cast<unsigned char>(s[n - back]); };
  const unsigned char last = at(1);
  if ((last >= 0x09 && last <= 0x0D) || last == 0x20) return 1;
  // The lead byte must be tested too: 0xA0 also ends "à" (C3 A0), which is not a space.
  if (n >= 2 && at(2) == 0xC2 && (last == 0x85 || last == 0xA0)) return 2;  // U+0085, U+00A0
  if (n >= 3) {
    const unsigned char b0 = at(3), b1 = at(2);
    if (b0 == 0xE1 && b1 == 0x9A && last == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80 &&
        ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF))
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    if (b0 == 0xE2 && b1 == 0x81 && last == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && last == 0x80) return 3;  // U+3000
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's text, empty when the text is all white space.
std::string_view trim_trailing_unicode_space(std::string_view text) noexcept {
  while (std::size_t k = trailing_space_len(text)) text.remove_suffix(k);
  return text;
}

QuernResult<CollationSeq> CollationSeq::from_name(std::string_view name) {
  if (support::ascii_iequals(name, "BINARY")) return CollationSeq(Binary);
  if (support::ascii_iequals(name, "NOCASE")) return CollationSeq(NoCase);
  if (support::ascii_iequals(name, "RTRIM")) return CollationSeq(Rtrim);
  return fail(QuernError::parse("no such collation sequence: " + std::string(name)));
}

std::strong_ordering CollationSeq::compare_strings(std::string_view lhs,
                                                   std::string_view rhs) const noexcept {
  switch (kind_) {
    case NoCase:
      return compare_nocase(lhs, rhs);
    case Rtrim:
      return compare_bytes(trim_trailing_unicode_space(lhs), trim_trailing_unicode_space(rhs));
    case Binary:
    default:
      return compare_bytes(lhs, rhs);
  }
}

std::string_view CollationSeq::name() const noexcept {
  switch (kind_) {
    case NoCase: return "NoCase";
    case Rtrim: return "Rtrim";
    case Binary:
    default: return "Binary";
  }
}

// The right side wins only when the left has no collation, or when the right's flag is set and the
// left's is not; ties go to the left.
std::optional<CarriedCollation> comparison_collation(std::optional<CarriedCollation> lhs,
                                                     std::optional<CarriedCollation> rhs) noexcept {
  if (!lhs) return rhs;
  if (rhs && rhs->second && !lhs->second) return rhs;
  return lhs;
}

std::ostream& operator<<(std::ostream& os, CollationSeq c) { return os << c.name(); }

}  // namespace quern_core
