/*
 * Runs the SQL printf function on a format followed by its arguments, one value per register. One
 * table holds calls that succeed, the other calls that return an error, where both the kind and
 * the text are compared. A register that holds no value is a third outcome and throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../functions/value_helpers.hpp"
#include "quern_core/vdbe/printf.hpp"

namespace quern_core::vdbe {
namespace {

using namespace quern_core::testing;


// A missing format or one that is not text gives NULL, and arguments beyond the last conversion
// are ignored. %c takes the first character of the argument's text and not a character code, so 65
// prints 6.
TEST(Printf, Conversions) {
  struct Case {
    std::vector<Value> args;
    Value want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // %d prints a real number unrounded, but %x cuts off the fraction and shows the 64-bit two's
  // complement: -2.9 becomes -2 and prints fffffffffffffffe. A real too large for an integer, such
  // as 1e300, is held at the maximum, and NaN becomes 0. Text that is not a number counts as zero.
  const std::vector<Case> cases = {
      {{}, N()},
      {{I(5), I(1)}, N()},
      {{T("abc"), I(1), I(2)}, T("abc")},
      {{T("100%%")}, T("100%")},
      {{T("h\xC3\xA9%s\xE2\x82\xAC"), T("\xC3\xA9")}, T("h\xC3\xA9\xC3\xA9\xE2\x82\xAC")},
      {{T("%d|%i"), I(-42), I(7)}, T("-42|7")},
      {{T("%d"), F(3.7)}, T("3.7")},
      {{T("%d"), T("abc")}, T("0")},
      {{T("%d"), N()}, T("0")},
      {{T("%x"), I(-1)}, T("ffffffffffffffff")},
      {{T("%X"), I(255)}, T("FF")},
      {{T("%o"), I(8)}, T("10")},
      {{T("%x"), F(2.9)}, T("2")},
      {{T("%x"), F(-2.9)}, T("fffffffffffffffe")},
      {{T("%x"), F(1e300)}, T("7fffffffffffffff")},
      {{T("%x"), F(std::nan(""))}, T("0")},
      {{T("%x"), T("ff")}, T("0")},
      {{T("%f"), I(1)}, T("1.000000")},
      {{T("%f"), F(-2.5)}, T("-2.500000")},
      {{T("%f"), T("a")}, T("0.0")},
      {{T("%f"), F(inf)}, T("inf")},
      {{T("%e"), I(0)}, T("0.000000e+00")},
      {{T("%e"), F(1234.5)}, T("1.234500e+03")},
      {{T("%E"), I(123456)}, T("1.234560E+05")},
      {{T("%e"), F(-0.0)}, T("0.000000e+00")},
      {{T("%e"), F(0.00001)}, T("1.000000e-05")},
      {{T("%e"), F(1e100)}, T("1.000000e+100")},
      {{T("%e"), F(-1.5e-300)}, T("-1.500000e-300")},
      {{T("%e"), F(-inf)}, T("-inf")},
      {{T("%E"), F(std::nan(""))}, T("NaN")},
      {{T("%e"), T("x")}, T("0.000000e+00")},
      {{T("%c"), T("hello")}, T("h")},
      {{T("%c"), I(65)}, T("6")},
      {{T("%c"), T("\xC3\xA9t\xC3\xA9")}, T("\xC3\xA9")},
      {{T("[%c]"), N()}, T("[]")},
      {{T("%s"), N()}, T("(null)")},
      {{T("%s-%s-%s"), T("a"), I(2), F(0.5)}, T("a-2-0.5")},
  };
  for (const Case& c : cases) {
    // The registers are gone once the lambda returns, so the result must not refer to them.
    const auto got = [&] {
      std::vector<Register> regs;
      for (const Value& v : c.args) regs.push_back(Register{v});
      return exec_printf(regs);
    }();
    ASSERT_TRUE(got.has_value()) << c.want.debug() << ": " << got.error().message();
    EXPECT_TRUE(Same(*got, c.want));
  }
}

TEST(Printf, Errors) {
  struct Case {
    std::vector<Value> args;
    QuernError::Kind kind;
    const char* text;
  };
  // A missing argument is an error, although a NULL argument is not: %d with NULL prints 0 in the
  // table above. Widths, flags and unknown letters are refused instead of being copied to the
  // output.
  const std::vector<Case> cases = {
      {{T("%")}, QuernError::InvalidArgument, "incomplete format specifier"},
      {{T("abc%"), I(1)}, QuernError::InvalidArgument, "incomplete format specifier"},
      {{T("%s %s"), T("a")}, QuernError::InvalidArgument, "not enough arguments"},
      {{T("%d")}, QuernError::InvalidArgument, "not enough arguments"},
      {{T("%5d"), I(1)}, QuernError::InvalidFormatter, "this formatter is not supported"},
      {{T("%-d"), I(1)}, QuernError::InvalidFormatter, "this formatter is not supported"},
      {{T("%g"), F(1)}, QuernError::InvalidFormatter, "this formatter is not supported"},
      {{T("%\xC3\xA9"), I(1)}, QuernError::InvalidFormatter, "this formatter is not supported"},
  };
  for (const Case& c : cases) {
    std::vector<Register> regs;
    for (const Value& v : c.args) regs.push_back(Register{v});
    const auto got = exec_printf(regs);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), c.kind) << c.text;
    EXPECT_EQ(got.error().text(), c.text);
  }
}

TEST(Printf, NonValueRegisterIsAnInternalFault) {
  // The format itself is valid, so the fault comes from the argument register.
  std::vector<Register> regs{Register{T("%s")}, Register{ImmutableRecord()}};
  EXPECT_THROW((void)exec_printf(regs), InternalFault);
}

}  // namespace
}  // namespace quern_core::vdbe
