/*
 * Checks collating sequences from four sides: looking one up by name, comparing strings under it,
 * printing it, and choosing one when both operands of a comparison carry their own. Most checks
 * run over tables of cases, and each failure message names the case that broke.
 */
#include "quern_core/collate.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <sstream>

namespace quern_core {
namespace {

using std::strong_ordering;

TEST(CollationSeq, NamesMatchWholeAndWithoutRegardToCase) {
  const std::pair<const char*, CollationSeq::Kind> good[] = {
      {"BINARY", CollationSeq::Binary}, {"Binary", CollationSeq::Binary}, {"binary", CollationSeq::Binary},
      {"NOCASE", CollationSeq::NoCase}, {"NoCase", CollationSeq::NoCase}, {"rtrim", CollationSeq::Rtrim},
  };
  for (auto [name, kind] : good) {
    auto c = CollationSeq::from_name(name);
    ASSERT_TRUE(c.has_value()) << name;
    EXPECT_EQ(c->kind(), kind) << name;
  }
  // Near misses must fail: stray spaces, an extra letter, the empty name. The last one spells
  // BINARY with a dotted capital I (U+0130), so matching must not fold letters beyond ASCII.
  for (const char* name : {"nocase ", "no_case", " BINARY", "", "RTRIMX", "B\xC4\xB0NARY"}) {
    auto c = CollationSeq::from_name(name);
    ASSERT_FALSE(c.has_value()) << name;
    EXPECT_EQ(c.error().kind(), QuernError::ParseError);
    // The message repeats the name exactly as given, spaces included.
    EXPECT_EQ(c.error().message(), std::string("Parse error: no such collation sequence: ") + name);
  }
}

TEST(CollationSeq, CompareStrings) {
  const CollationSeq B = CollationSeq::Binary, N = CollationSeq::NoCase, R = CollationSeq::Rtrim;
  struct Case {
    CollationSeq c;
    std::string_view a, b;
    strong_ordering want;
  };
  // The underscore rows pin the direction of folding. In bytes A (0x41) sorts before _ (0x5F), but
  // NoCase wants _ first, which holds only if A is folded down to a (0x61). The Rtrim rows strip
  // Unicode white space as well as ASCII, and only at the end: a leading or inner space still
  // counts.
  const Case cases[] = {
      {B, "abc", "abcd", strong_ordering::less},
      {B, "B", "a", strong_ordering::less},
      {B, "A", "_", strong_ordering::less},
      {B, "[", "A", strong_ordering::greater},
      {B, "", "a", strong_ordering::less},
      {B, "\xC3\xA9", "z", strong_ordering::greater},  // unsigned bytes
      {N, "Hello", "hELLO", strong_ordering::equal},
      {N, "a", "B", strong_ordering::less},
      {N, "_", "A", strong_ordering::less},
      {N, "[", "A", strong_ordering::less},
      {N, "\xC3\x89", "\xC3\xA9", strong_ordering::less},  // É and é stay apart
      {N, "", "a", strong_ordering::less},
      {R, "abc", "abc  ", strong_ordering::equal},
      {R, "abc", "abc\t", strong_ordering::equal},
      {R, "abc", "abc\xC2\xA0", strong_ordering::equal},
      {R, "abc", "abc\xE3\x80\x80", strong_ordering::equal},
      {R, "abc", "abc\xE2\x80\xAF\xE1\x9A\x80\xC2\x85", strong_ordering::equal},
      {R, " abc", "abc", strong_ordering::less},
      {R, "abc", "abc x", strong_ordering::less},
      {R, "", " \t\n", strong_ordering::equal},
      {R, "", "a", strong_ordering::less},
      {R, "a\xA0", "a", strong_ordering::greater},  // a stray byte is not white space
  };
  for (const Case& t : cases) {
    EXPECT_EQ(t.c.compare_strings(t.a, t.b), t.want) << t.c << " '" << t.a << "' '" << t.b << "'";
    // Swapping the operands must mirror the result. 0 <=> less is greater, and equal stays equal.
    EXPECT_EQ(t.c.compare_strings(t.b, t.a), 0 <=> t.want) << t.c << " reversed";
  }
}

TEST(CollationSeq, DisplayNames) {
  std::ostringstream os;
  os << CollationSeq(CollationSeq::Binary) << ' ' << CollationSeq(CollationSeq::NoCase) << ' '
     << CollationSeq(CollationSeq::Rtrim);
  EXPECT_EQ(os.str(), "Binary NoCase Rtrim");
  // A default-constructed sequence is Binary.
  EXPECT_EQ(CollationSeq(), CollationSeq::Binary);
}

TEST(CollationSeq, ComparisonCollationOfTwoOperands) {
  using O = std::optional<CarriedCollation>;
  // An empty optional is an operand without any collation. The flag in the others is true when the
  // collation is explicit.
  const O none;
  const O implicit_nocase = CarriedCollation{CollationSeq::NoCase, false};
  const O implicit_rtrim = CarriedCollation{CollationSeq::Rtrim, false};
  const O explicit_binary = CarriedCollation{CollationSeq::Binary, true};
  const O explicit_rtrim = CarriedCollation{CollationSeq::Rtrim, true};
  struct Case {
    O lhs, rhs, want;
  };
  const Case cases[] = {
      {none, none, none},
      {none, implicit_nocase, implicit_nocase},
      {implicit_nocase, none, implicit_nocase},
      {implicit_nocase, implicit_rtrim, implicit_nocase},     // the left of two implicit ones
      {implicit_nocase, explicit_binary, explicit_binary},    // explicit beats implicit, on either side
      {explicit_binary, implicit_nocase, explicit_binary},
      {explicit_rtrim, explicit_binary, explicit_rtrim},      // the left of two explicit ones
      {none, explicit_rtrim, explicit_rtrim},
  };
  // The want column also carries the flag, so the winner must keep its explicit or implicit
  // standing. The index identifies the failing row.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(comparison_collation(cases[i].lhs, cases[i].rhs), cases[i].want) << i;
}

}  // namespace
}  // namespace quern_core
