/*
 * Checks how coordinate operations become selection candidates and which candidate select_index
 * picks for a point. Operations are built with just a name, box, accuracy and grid flag varied,
 * gathered in order, and turned into candidates. The tests then read a candidate's flags and area,
 * or compare the returned index with the expected one, so a candidate's position in the list is
 * its identity.
 */
#include "tervane/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tervane_crs/operation.hpp"

namespace tervane {
namespace {

const tervane_crs::Crs& wgs84() {
  static const tervane_crs::Crs crs = *tervane_crs::Crs::from_proj_string("+proj=longlat +datum=WGS84 +no_defs +type=crs");
  return crs;
}

// A candidate with a box and an accuracy; its pipeline is a no-op.
tervane_crs::CoordinateOperation op(std::string name, std::optional<tervane_crs::GeoBox> box,
                                    std::optional<double> accuracy, bool grids = false) {
  auto t = tervane_crs::Transformation::from_pipeline(wgs84(), wgs84(), "+proj=noop");
  EXPECT_TRUE(t.has_value());
  tervane_crs::CoordinateOperation o{accuracy, std::move(*t), std::move(name), {}, {}, {}, std::nullopt, std::nullopt, false};
  if (box) o.area = tervane_crs::AreaOfUse{std::nullopt, std::nullopt, box->west, box->south, box->east, box->north};
  if (grids) o.grids = {"grid.tif"};
  return o;
}

// The comma fold pushes left to right, so the indices the tests expect follow argument order.
// Arguments are moved from, even a named operation passed as an lvalue.
template <class... Ops>
std::vector<tervane_crs::CoordinateOperation> ops_of(Ops&&... ops) {
  std::vector<tervane_crs::CoordinateOperation> v;
  (v.push_back(std::move(ops)), ...);
  return v;
}

// Some callers pass a temporary that is gone after the statement, so nothing read from the
// candidates later may depend on the operations.
std::vector<SelectionCandidate> prepare(const std::vector<tervane_crs::CoordinateOperation>& ops) {
  std::vector<SelectionCandidate> out;
  for (const auto& o : ops) out.push_back(SelectionCandidate::from_op(o, nullptr));
  return out;
}

TEST(SelectionCandidate, BoxAreaFlagsAndGrids) {
  auto c = prepare(ops_of(op("Op - Offshore area", tervane_crs::GeoBox{0, 0, 1, 1}, 1.0, true),
                          op("x NAD83 to NAD83(HARN) (48) y", tervane_crs::GeoBox{170, -10, -170, 10}, std::nullopt),
                          op("nad83 to nad83(harn) (48)", std::nullopt, std::nullopt)));
  // On a unit sphere, one degree in radians times sin 1° - sin 0°: 0.0174533 * 0.0174524 =
  // 0.0003046.
  EXPECT_NEAR(c[0].area, 0.0003046, 1e-7);
  EXPECT_TRUE(c[0].offshore && c[0].uses_grids && !c[0].preferred);
  EXPECT_TRUE(c[1].preferred && !c[1].offshore && !c[1].uses_grids);
  // A box across the antimeridian spans 20 degrees.
  EXPECT_NEAR(c[1].area, 20 * 0.017453292519943295 * 2 * std::sin(10 * 0.017453292519943295), 1e-15);
  // Same phrase as in c[1] but in lower case: the name match is case-sensitive.
  EXPECT_FALSE(c[2].preferred);
  EXPECT_TRUE(c[2].area_unknown);
  EXPECT_EQ(c[2].area, std::numeric_limits<double>::max());
}


TEST(SelectIndex, BoxesAndLongitudeWrapping) {
  auto c = prepare(ops_of(op("a", tervane_crs::GeoBox{170, -10, -170, 10}, 1.0),
                          op("b", tervane_crs::GeoBox{-180, -10, -170, 10}, 2.0)));
  const Exclusions none{};
  EXPECT_EQ(select_index(c, none, 175, 0), 0u);
  // Both boxes hold -175; the first wins on accuracy, 1.0 against 2.0.
  EXPECT_EQ(select_index(c, none, -175, 0), 0u);
  EXPECT_EQ(select_index(c, none, 0, 0), std::nullopt);
  // 190 wraps to -170, which only the second box holds on its own.
  EXPECT_EQ(select_index(c, Exclusions{0, std::nullopt}, 190, 0), 1u);
  // 550 is 190 plus a full turn, so it also wraps to -170.
  EXPECT_EQ(select_index(c, Exclusions{0, std::nullopt}, 550, 0), 1u);
  EXPECT_EQ(select_index(c, Exclusions{0, 1}, 175, 0), std::nullopt);
  EXPECT_EQ(select_index(c, none, std::nan(""), 0), std::nullopt);
  // A NaN latitude passes the latitude test.
  EXPECT_EQ(select_index(c, none, 175, std::nan("")), 0u);
  EXPECT_EQ(select_index({}, none, 0, 0), std::nullopt);
}

TEST(SelectIndex, AccuracyThenAreaThenOrder) {
  const tervane_crs::GeoBox big{-10, -10, 10, 10}, small{-1, -1, 1, 1};
  const Exclusions none{};
  struct Case {
    std::vector<tervane_crs::CoordinateOperation> ops;
    std::optional<std::size_t> want;
  };
  std::vector<Case> cases;
  cases.push_back({ops_of(op("a", big, 1.0), op("b", big, 0.5)), 1});
  cases.push_back({ops_of(op("a", big, 1.0), op("b", small, 1.0)), 1});
  // At equal accuracy the smaller box would win, as in the case above, but this name keeps its
  // place.
  cases.push_back({ops_of(op("GDA94 to WGS 84 (1)", big, 1.0), op("b", small, 1.0)), 0});
  // A known 0.1 does not displace an earlier unknown accuracy; two unknowns, as in the last case,
  // go by area.
  cases.push_back({ops_of(op("unknown accuracy", big, std::nullopt), op("b", small, 0.1)), 0});
  // An offshore operation does not displace an earlier one, however accurate or small. Already in
  // first place, as in the next case, it stays ahead of a less accurate rival.
  cases.push_back({ops_of(op("a", big, 1.0), op("b - OFFSHORE", small, 0.1)), 0});
  cases.push_back({ops_of(op("first - offshore", big, 1.0), op("b", small, 2.0)), 0});
  cases.push_back({ops_of(op("a", small, 1.0), op("b", small, 1.0)), 0});
  cases.push_back({ops_of(op("a", big, std::nullopt), op("b", small, std::nullopt)), 1});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto c = prepare(cases[i].ops);
    // The point lies in both boxes, so ranking alone decides.
    EXPECT_EQ(select_index(c, none, 0.5, 0.5), cases[i].want) << i;
  }
}

}  // namespace
}  // namespace tervane
