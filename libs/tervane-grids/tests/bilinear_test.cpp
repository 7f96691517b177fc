#include "tervane_grids/bilinear.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tervane_grids {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// A band whose node (row, col) holds f(row, col).
GridBand make_band(GridExtent e, const std::function<float(std::uint64_t, std::uint64_t)>& f) {
  GridBand b{e, {}, {}};
  for (std::uint64_t r = 0; r < e.row_count(); ++r) {
    for (std::uint64_t c = 0; c < e.column_count(); ++c) b.values.push_back(f(r, c));
  }
  return b;
}

// 3 rows x 4 columns over lat 10..12, lon 20..23; node value 10 * row + col.
GridBand small_band() {
  return make_band(GridExtent{10, 20, 12, 23, 1, 1}, [](auto r, auto c) { return float(10 * r + c); });
}

TEST(Bilinear, InterpolatesInsideTheExtent) {
  const GridBand b = small_band();
  struct Case {
    double lat, lon;
    std::optional<double> value;
  };
  const Case cases[] = {
      {12, 20, 0},        // north-west node
      {10, 23, 23},       // south-east node
      {11, 21, 11},       // interior node
      {11.5, 21.5, 6.5},  // cell centre: (1 + 2 + 11 + 12) / 4
      {11.75, 20.25, 2.75},
      {11, 23, 13},       // easternmost column: along that column alone
      {10.5, 23, 18},
      {10, 20, 20},
      {12 + 1e-12, 21, std::nullopt},  // no latitude tolerance
      {10 - 1e-12, 21, std::nullopt},
      {11, 20 - 5e-8, 9.99999995},      // within the longitude tolerance: extrapolated
      {11, 23 + 5e-8, 13},
      {11, 20 - 2e-7, std::nullopt},
      {11, 23 + 2e-7, std::nullopt},
      {kNaN, 21, std::nullopt},
      {11, kNaN, std::nullopt},
      {11, 21 + 360, 11},   // one turn removed
      {11, 21 - 360, 11},   // one turn added
      {11, 21 + 720, std::nullopt},  // never more than one turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lat " << c.lat << " lon " << c.lon);
    const auto v = bilinear_interp(b, c.lat, c.lon);
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (v) {
      EXPECT_NEAR(*v, *c.value, 1e-12);
    }
  }
}

TEST(Bilinear, NodeWithoutDataSpoilsItsWholeCell) {
  GridBand b = small_band();
  b.values[1 * 4 + 1] = kNaNf;  // node (row 1, col 1) at lat 11, lon 21
  EXPECT_FALSE(bilinear_interp(b, 11, 21).has_value());
  EXPECT_FALSE(bilinear_interp(b, 11.5, 20.5).has_value());
  // Node (0, 0) lies in the cell whose south-east corner is the NaN: its
  // weight is zero, but the cell is still refused.
  EXPECT_FALSE(bilinear_interp(b, 12, 20).has_value());
  EXPECT_TRUE(bilinear_interp(b, 12, 22).has_value());
  b.values[1 * 4 + 1] = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(bilinear_interp(b, 11.5, 21.5).has_value());
}

TEST(Bilinear, ValuesShorterThanTheLatticeGiveNothing) {
  GridBand b = small_band();
  b.values.resize(6);  // rows 0 and the first two nodes of row 1
  EXPECT_TRUE(bilinear_interp(b, 12, 20).has_value());
  EXPECT_FALSE(bilinear_interp(b, 10, 20).has_value());
  // Degenerate lattices: no columns (east below west), no rows.
  EXPECT_FALSE(bilinear_interp(make_band(GridExtent{10, 20, 12, 19, 1, 1}, [](auto, auto) { return 1.f; }), 11, 19.5));
  GridBand no_rows{GridExtent{12, 20, 10, 23, 1, 1}, {1, 2, 3}, {}};
  EXPECT_FALSE(bilinear_interp(no_rows, 11, 21).has_value());
}

TEST(Bilinear, GridAcrossTheAntimeridian) {
  const GridBand b = make_band(GridExtent{0, 170, 2, 190, 1, 10}, [](auto r, auto c) { return float(c); });
  const auto v = bilinear_interp(b, 1, -175);  // placed at 185
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 1.5, 1e-12);
}

TEST(Bilinear, GlobalGridWrapsFromLastColumnToFirst) {
  // 360 columns from -180 to 179; column c holds c.
  const GridBand b = make_band(GridExtent{-1, -180, 1, 179, 1, 1}, [](auto, auto c) { return float(c); });
  auto v = bilinear_interp(b, 0, 179.5);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 0.5 * 359 + 0.5 * 0, 1e-12);
  v = bilinear_interp(b, 0, 180);  // one spacing beyond the last column: the first column
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 0, 1e-9);
  v = bilinear_interp(b, 0, -180.5);  // placed at 179.5
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 179.5, 1e-12);

  // A 0..360 grid answers for negative longitudes.
  const GridBand b360 = make_band(GridExtent{-1, 0, 1, 359, 1, 1}, [](auto, auto c) { return float(c); });
  v = bilinear_interp(b360, 0, -0.5);
  ASSERT_TRUE(v.has_value());
  EXPECT_NEAR(*v, 0.5 * 359 + 0.5 * 0, 1e-12);  // between column 359 and column 0
}

TEST(Bilinear, GlobalGridWhoseLastColumnRepeatsTheFirst) {
  // -180..180 by 90 degrees: column 4 is column 0 again. East of it lies the
  // cell from column 0 to column 1, not one between the two copies of the
  // antimeridian.
  const float col[] = {0, 10, 20, 30, 0};
  const GridBand b = make_band(GridExtent{-1, -180, 1, 180, 1, 90}, [&](auto, auto c) { return col[c]; });
  for (const auto& [lon, want] : {std::pair{225.0, 5.0}, {180.0, 0.0}, {-135.0, 5.0}, {135.0, 15.0}, {180.0 + 1e-6, 1e-6 / 9}}) {
    const auto v = bilinear_interp(b, 0, lon);
    ASSERT_TRUE(v.has_value()) << lon;
    EXPECT_NEAR(*v, want, 1e-12) << lon;
  }
}

TEST(SampleGrid, OneValuePerBandOrNothing) {
  GridSet g;
  EXPECT_FALSE(sample_grid(g, 11, 21).has_value());  // no bands

  g.bands.push_back(small_band());
  g.bands.push_back(make_band(GridExtent{10, 20, 12, 23, 1, 1}, [](auto, auto) { return -2.f; }));
  auto v = sample_grid(g, 11.5, 21.5);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->capacity(), 2u);
  EXPECT_NEAR((*v)[0], 6.5, 1e-12);
  EXPECT_EQ((*v)[1], -2);
  EXPECT_TRUE(sample_grid(g, 11, 21 - 360).has_value());
  EXPECT_FALSE(sample_grid(g, 13, 21).has_value());

  // A second band smaller than the first: points on the first band only give nothing.
  g.bands[1] = make_band(GridExtent{10, 20, 11, 21, 1, 1}, [](auto, auto) { return 1.f; });
  EXPECT_TRUE(sample_grid(g, 10.5, 20.5).has_value());
  EXPECT_FALSE(sample_grid(g, 11.5, 22.5).has_value());
  // A NaN in any band makes the whole result nothing.
  g.bands[1] = make_band(GridExtent{10, 20, 12, 23, 1, 1}, [](auto r, auto) { return r == 0 ? kNaNf : 1.f; });
  EXPECT_FALSE(sample_grid(g, 11.5, 21.5).has_value());
  EXPECT_TRUE(sample_grid(g, 10.5, 21.5).has_value());

  // The non-allocating form agrees and refuses a buffer that is too short.
  double out[2];
  EXPECT_TRUE(sample_grid(g, 10.5, 21.5, std::span<double>(out, 2)));
  EXPECT_NEAR(out[0], 16.5, 1e-12);
  EXPECT_EQ(out[1], 1);
  EXPECT_FALSE(sample_grid(g, 10.5, 21.5, std::span<double>(out, 1)));
}

}  // namespace
}  // namespace tervane_grids
