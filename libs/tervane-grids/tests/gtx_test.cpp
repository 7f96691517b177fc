/*
 * Builds small GTX files in memory with test_files::gtx, passes the bytes to read_gtx and compares
 * the grid or the error that comes back. The file stores its rows south first while GridBand holds
 * them north first, so expected values are the input with its rows swapped. Further tests cover
 * no-data markers, trailing bytes and headers that must be refused.
 */
#include "tervane_grids/gtx.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "grid_files.hpp"

namespace tervane_grids {
namespace {

using tervane_core::ProjError;

TEST(Gtx, ReadsRowsNorthFirst) {
  // Two rows at 0.5 put the north edge at 40 + 0.5 = 40.5; three columns at 0.25 put the east edge
  // at 350 + 2 x 0.25 = 350.5.
  const auto file = test_files::gtx(40, 350, 0.5, 0.25, 2, 3, {1, 2, 3, 4, 5, 6});
  const auto g = read_gtx(file, "dir/geoid.gtx");
  ASSERT_TRUE(g.has_value()) << g.error();
  ASSERT_EQ(g->bands.size(), 1u);
  const GridBand& b = g->bands[0];
  EXPECT_EQ(b.extent, (GridExtent{40, 350, 40.5, 350.5, 0.5, 0.25}));  // longitudes kept beyond 180
  EXPECT_EQ(b.values, (std::vector<float>{4, 5, 6, 1, 2, 3}));
  EXPECT_EQ(b.semantics, BandSemantics{});
  EXPECT_EQ(g->source, GridSource{GridSource::Gtx{"dir/geoid.gtx"}});
  EXPECT_EQ(b.extent.row_count(), 2u);
  EXPECT_EQ(b.extent.column_count(), 3u);
}

TEST(Gtx, OneNodeGridAndTrailingBytes) {
  auto file = test_files::gtx(-10, -20, 1, 1, 1, 1, {7.5f});
  // Four doubles, two 32-bit counts and one float32: 32 + 8 + 4 = 44 bytes.
  ASSERT_EQ(file.size(), 44u);
  auto g = read_gtx(file, "one");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->bands[0].extent, (GridExtent{-10, -20, -10, -20, 1, 1}));
  EXPECT_EQ(g->bands[0].extent.row_count(), 1u);
  EXPECT_EQ(g->bands[0].values, std::vector<float>{7.5f});
  file.resize(60, 0xAB);
  EXPECT_TRUE(read_gtx(file, "one").has_value());
}

TEST(Gtx, NoDataMarkersBecomeNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Values close to -88.8888 or beyond 1000 in magnitude count as no data. Both bounds are probed
  // from each side: -88.88 and exactly +-1000 stay, -88.88885 and -1000.001 do not.
  const std::vector<float> in{-88.8888f, 1000.5f, -88.88f, 1000.f, -1000.f, -1000.001f, nan, inf, -88.88885f, 0.f};
  const auto g = read_gtx(test_files::gtx(0, 0, 1, 1, 1, static_cast<std::int32_t>(in.size()), in), "x");
  ASSERT_TRUE(g.has_value());
  const auto& v = g->bands[0].values;
  const bool is_nan[] = {true, true, false, false, false, true, true, true, true, false};
  for (std::size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::isnan(v[i]), is_nan[i]);
    // NaN compares unequal even to itself, so only kept values can be checked with EXPECT_EQ.
    if (!is_nan[i]) {
      EXPECT_EQ(v[i], in[i]);
    }
  }
}

TEST(Gtx, RefusesMalformedFiles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
  };
  auto truncated = [](std::vector<std::uint8_t> f, std::size_t n) {
    f.resize(f.size() > n ? f.size() - n : 0);
    return f;
  };
  // At 350 neighbouring doubles lie about 5.7e-14 apart, so 350 + 1e-14 is 350 again. The huge
  // counts multiply to 1 modulo 2^32, just the one value present, so a 32-bit product would let
  // that file pass.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"43 bytes", truncated(test_files::gtx(0, 0, 1, 1, 1, 1, {1}), 1)},
      {"one byte short", truncated(test_files::gtx(0, 0, 1, 1, 2, 3, {1, 2, 3, 4, 5, 6}), 1)},
      {"zero rows", test_files::gtx(0, 0, 1, 1, 0, 1, {1})},
      {"negative columns", test_files::gtx(0, 0, 1, 1, 1, -1, {1})},
      {"zero spacing", test_files::gtx(0, 0, 0, 1, 1, 1, {1})},
      {"negative spacing", test_files::gtx(0, 0, 1, -1, 1, 1, {1})},
      {"NaN spacing", test_files::gtx(0, 0, nan, 1, 1, 1, {1})},
      {"NaN latitude", test_files::gtx(nan, 0, 1, 1, 1, 1, {1})},
      {"infinite longitude", test_files::gtx(0, std::numeric_limits<double>::infinity(), 1, 1, 1, 1, {1})},
      {"latitude 90.5", test_files::gtx(90.5, 0, 1, 1, 1, 1, {1})},
      {"longitude -360.5", test_files::gtx(0, -360.5, 1, 1, 1, 1, {1})},
      // A spacing lost against the origin: the nodes would collapse.
      {"spacing below the origin's precision", test_files::gtx(40, 350, 0.5, 1e-309, 3, 2, {1, 2, 3, 4, 5, 6})},
      {"spacing of 1e-14 degrees at 350", test_files::gtx(40, 350, 0.5, 1e-14, 3, 2, {1, 2, 3, 4, 5, 6})},
      // Counts that would need petabytes: refused from the size alone.
      {"huge counts", test_files::gtx(0, 0, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, {1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto g = read_gtx(c.file, "bad.gtx");
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error(), ProjError::FileNotFoundOrInvalid);
  }
  // The limits themselves are accepted.
  EXPECT_TRUE(read_gtx(test_files::gtx(-90, -360, 1, 1, 1, 1, {1}), "ok").has_value());
  // With a single node the spacing adds nothing to the origin, so only the origin itself is tested
  // against the limits.
  EXPECT_TRUE(read_gtx(test_files::gtx(90, 360, 1, 1, 1, 1, {1}), "ok").has_value());
}

}  // namespace
}  // namespace tervane_grids
