/*
 * Checks how a grid's extent turns into node counts and how the grid types print themselves. The
 * first test runs one table of bounds and steps through both axes of GridExtent; the second
 * compares debug text character for character, from a whole GridSet down to single sources and
 * semantics.
 */
#include "tervane_grids/types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervane_grids {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(GridExtent, NodeCountsComeFromTheRoundedQuotient) {
  struct Case {
    double lo, hi, inc;
    std::uint64_t count;
  };
  // A count is the rounded (hi - lo) / inc plus one: 10.5 / 1 rounds to 11 and gives 12 nodes.
  // NaN, infinite and clearly negative quotients give 0, while a finite one too large for 64 bits
  // gives the maximum; the last row's bound is 2^64, one past it.
  const Case cases[] = {
      {10, 10, 0.5, 1},             // one row: ll == ur
      {0, 10, 1, 11},               // exact multiple
      {0, 10.4, 1, 11},             // rounds down
      {0, 10.5, 1, 12},             // halves away from zero
      {0, 10.49999, 1, 11},
      {5, 0, 1, 0},                 // upper bound below the lower one
      {0, -0.4, 1, 1},              // rounds to -0: still one node
      {0, 10, kNaN, 0},
      {0, kNaN, 1, 0},
      {0, 10, 0, 0},                // infinite quotient
      {0, kInf, 1, 0},
      {0, 1e300, 1e-3, std::numeric_limits<std::uint64_t>::max()},  // saturates
      {0, 1.8446744073709552e19, 1, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " step " << c.inc);
    // The other axis spans 0..0 and so has one node; mixing up the axes fails wherever the
    // expected count isn't 1.
    GridExtent lat{c.lo, 0, c.hi, 0, c.inc, 1};
    EXPECT_EQ(lat.row_count(), c.count);
    GridExtent lon{0, c.lo, 0, c.hi, 1, c.inc};
    EXPECT_EQ(lon.column_count(), c.count);
  }
}

TEST(GridSet, DebugFormNamesEveryFieldInOrder) {
  GridSet g;
  // The values print in float precision, so 0.1f must give 0.1 and not the digits of its widened
  // double.
  g.bands.push_back(GridBand{GridExtent{-1.5, 2, 3, 4.25, 0.5, 1},
                             {1.5f, 0.1f, std::numeric_limits<float>::quiet_NaN(), -0.0f},
                             BandSemantics{BandRole::LatitudeOffset, BandUnit::ArcSecond, BandPositive::West}});
  g.source = GridSource{GridSource::NTv2{"dir/a \"b\".gsb", "SUB"}};
  EXPECT_EQ(g.debug(),
            "GridSet { bands: [GridBand { extent: GridExtent { ll_lat: -1.5, ll_lon: 2, ur_lat: 3, ur_lon: 4.25, "
            "lat_inc: 0.5, lon_inc: 1 }, values: [1.5, 0.1, NaN, -0], semantics: BandSemantics { role: "
            "LatitudeOffset, unit: ArcSecond, positive: West } }], source: NTv2 { path: \"dir/a \\\"b\\\".gsb\", "
            "sub_grid: \"SUB\" } }");

  EXPECT_EQ(GridSource{GridSource::Gtx{"g.gtx"}}.debug(), "Gtx { path: \"g.gtx\" }");
  EXPECT_EQ(GridSource{GridSource::GeoTiff{"g.tif"}}.debug(), "GeoTiff { path: \"g.tif\" }");
  EXPECT_EQ(GridSource{GridSource::Ctable2{"c"}}.debug(), "Ctable2 { path: \"c\" }");
  EXPECT_EQ(GridSource{}.debug(), "Memory");
  EXPECT_EQ(BandSemantics{}.debug(), "BandSemantics { role: Unknown, unit: Unknown, positive: Unknown }");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((BandSemantics{BandRole::GeoidUndulation, BandUnit::Metre, BandPositive::Up}).debug(),
            "BandSemantics { role: GeoidUndulation, unit: Metre, positive: Up }");
}

}  // namespace
}  // namespace tervane_grids
