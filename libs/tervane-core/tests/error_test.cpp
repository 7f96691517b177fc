/*
 * Checks the wording and the comparison rules of the library's error type, and the debug names of
 * the I/O units. An error has a kind and may carry texts; the kind picks a fixed message and a
 * carried text may be appended to it. Both enums are walked by casting an index, so the expected
 * arrays depend on the order of the enumerators.
 */
#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tervane_core {
namespace {

TEST(ProjError, EveryKindDisplaysItsFixedText) {
  // Position k must hold the text of the kind with value k. Three texts end in a colon and a space
  // because a carried text normally follows, and here there is none.
  const char* want[] = {
      "invalid PROJ string syntax or operation",
      "invalid PROJ string syntax",
      "missing required operation parameter",
      "one of the operation parameters has an illegal value",
      "mutually exclusive arguments",
      "file not found or with invalid content",
      "value does not correspond to an ellipsoid",
      "generic error of coordinate transformation",
      "invalid coordinate",
      "coordinate outside projection domain",
      "no operation found matching criteria",
      "point to transform falls outside grid or subgrid",
      "point to transform falls in a grid cell that evaluates to nodata",
      "iterative algorithm did not converge",
      "missing required time coordinate",
      "Invalid CRS definition: ",
      "Coordinate out of bounds: ",
      "Projection failed: ",
      "operation not supported",
      "other error",
      "error caused by incorrect use of PROJ API",
      "no inverse operation",
      "failure when accessing a network resource",
  };
  // A new kind without an expected text fails at compile time instead of reading past the array.
  static_assert(std::size(want) == ProjError::kKindCount);
  for (int k = 0; k < ProjError::kKindCount; ++k) {
    ProjError e(static_cast<ProjError::Kind>(k));
    EXPECT_EQ(e.message(), want[k]) << k;
    EXPECT_EQ(static_cast<int>(e.kind()), k);
  }
}

TEST(ProjError, CarriedTextsDisplayOnlyTheSecondText) {
  // The first text is stored but kept out of the message.
  EXPECT_EQ(ProjError::invalid_crs("hidden", "bad axis").message(), "Invalid CRS definition: bad axis");
  EXPECT_EQ(ProjError::coordinate_out_of_bounds(std::nullopt, "lat 91").message(),
            "Coordinate out of bounds: lat 91");
  EXPECT_EQ(ProjError::projection_failed("no fit").message(), "Projection failed: no fit");
  const ProjError named = ProjError::illegal_parameter_value("lat_0");
  EXPECT_EQ(named.message(), "one of the operation parameters has an illegal value: lat_0");
  // Comparing with a bare kind ignores the carried texts, so callers can test for a kind whatever
  // the detail.
  EXPECT_TRUE(named == ProjError::IllegalParameterValue);
  const ProjError file = ProjError::invalid_file("a.gsb: N_LAT");
  EXPECT_EQ(file.message(), "file not found or with invalid content: a.gsb: N_LAT");
  EXPECT_TRUE(file == ProjError::FileNotFoundOrInvalid);
  // Comparing with a whole error takes the texts into account, and this one has none.
  EXPECT_FALSE(file == ProjError(ProjError::FileNotFoundOrInvalid));
  // A refused file reads as the same message, and names the file apart.
  const ProjError refused = ProjError::refused_file("a.gsb", "N_LAT");
  EXPECT_EQ(refused.message(), file.message());
  // detail() gives the file name alone, which the single joined text of invalid_file cannot offer.
  // The two errors are therefore unequal although their messages match.
  EXPECT_EQ(refused.detail(), std::optional<std::string>("a.gsb"));
  EXPECT_FALSE(file.detail());
  EXPECT_FALSE(refused == file);
  std::ostringstream os;
  os << ProjError(ProjError::NoInverse);
  EXPECT_EQ(os.str(), "no inverse operation");
}

TEST(ProjError, ComparesByKindAndTexts) {
  EXPECT_TRUE(ProjError(ProjError::NoInverse) == ProjError::NoInverse);
  EXPECT_FALSE(ProjError(ProjError::NoInverse) == ProjError::InvalidOperation);
  EXPECT_FALSE(ProjError::projection_failed("a") == ProjError::projection_failed("b"));
}

TEST(IoUnits, DebugNames) {
  // Listed in enumerator order; the loop bound of 6 has to follow the length of this array.
  const char* want[] = {"Whatever", "Classic", "Projected", "Cartesian", "Radians", "Degrees"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(debug_name(static_cast<IoUnits>(i)), want[i]);
}

}  // namespace
}  // namespace tervane_core
