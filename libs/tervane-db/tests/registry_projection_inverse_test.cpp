// The inverse of every current projected CRS of the bundled registry
// returns the point whose forward image it was given: a point of the CRS's
// area of use, projected with the CRS's PROJ string and projected back,
// lands within 0.1 mm of where it started.
// - Every CRS: the centre of its area of use and four points 10% inside its
//   corners.
// - The CRSs of the methods whose published reverse formulas are series or
//   approximations that the projections refine (Laborde, Krovak Modified,
//   Colombia Urban) and of plain Krovak, which shares Krovak Modified's
//   code: a 21 x 21 grid over the whole box, edges and corners included.
// The miss is measured on a sphere of the Earth's size, near enough for a
// threshold. Points that do not project are left out; a point that projects
// but does not come back fails.
// Under the sanitizers every seventh CRS is taken.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "registry_fixture.hpp"
#include "support/ascii.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/parammappings.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_db {
namespace {

#ifdef TERVANE_SANITIZED
constexpr std::size_t kStride = 7;
#else
constexpr std::size_t kStride = 1;
#endif

constexpr double kDeg = 0.017453292519943295;
constexpr double kEarthRadius = 6371000.0;
constexpr double kTolerance = 1e-4;  // metres

struct Point {
  double lon, lat;  // degrees east of Greenwich
};

// The point at fractions (fx, fy) of the area's box, across the
// antimeridian where the box crosses it.
Point at(const tervane_crs::AreaOfUse& area, double fx, double fy) {
  double east = area.east;
  if (east < area.west) east += 360.0;
  double lon = area.west + fx * (east - area.west);
  if (lon > 180.0) lon -= 360.0;
  return {lon, area.south + fy * (area.north - area.south)};
}

std::vector<Point> centre_and_corners(const tervane_crs::AreaOfUse& area) {
  return {at(area, 0.5, 0.5), at(area, 0.1, 0.1), at(area, 0.1, 0.9), at(area, 0.9, 0.1), at(area, 0.9, 0.9)};
}

std::vector<Point> grid(const tervane_crs::AreaOfUse& area, int n) {
  std::vector<Point> out;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) out.push_back(at(area, static_cast<double>(i) / n, static_cast<double>(j) / n));
  return out;
}

bool checked_on_a_grid(std::string_view method) {
  for (std::string_view m : {"Laborde Oblique Mercator", "Krovak", "Krovak (North Orientated)", "Krovak Modified",
                             "Krovak Modified (North Orientated)", "Colombia Urban"})
    if (support::ascii_iequals(method, m)) return true;
  return false;
}

struct Tally {
  std::size_t crss = 0, unmapped = 0, gridded = 0, points = 0, unprojected = 0;
  double worst = 0.0;
  std::string worst_at;
  std::vector<std::string> failures;  // one line per CRS
};

std::string where(const Point& p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%.4f, %.4f)", p.lon, p.lat);
  return buf;
}

// Forward then inverse at each point: a CRS fails when a point that
// projects does not come back, or comes back more than kTolerance away.
void check(const tervane_engine::Pj& pj, const std::string& label, const std::vector<Point>& points, Tally& tally) {
  double worst = 0.0;
  Point worst_point{};
  std::size_t missed = 0, compared = 0;
  std::string broken;
  for (const Point& p : points) {
    const double lam = p.lon * kDeg, phi = p.lat * kDeg;
    const auto xy = tervane_engine::create::trans(pj, 1, {lam, phi, 0.0, 0.0});
    if (!xy || !std::isfinite((*xy)[0]) || !std::isfinite((*xy)[1])) {
      ++tally.unprojected;
      continue;
    }
    ++compared;
    const auto back = tervane_engine::create::trans(pj, -1, *xy);
    if (!back || !std::isfinite((*back)[0]) || !std::isfinite((*back)[1])) {
      if (broken.empty())
        broken = "the inverse fails at " + where(p) + (back ? std::string() : ": " + back.error().message());
      continue;
    }
    const double dlam = std::remainder((*back)[0] - lam, 2 * std::numbers::pi);
    const double miss = kEarthRadius * std::hypot(dlam * std::cos(phi), (*back)[1] - phi);
    if (!(miss <= kTolerance)) ++missed;
    if (!(miss <= worst)) {
      worst = miss;
      worst_point = p;
    }
  }
  tally.points += compared;
  if (worst > tally.worst) {
    tally.worst = worst;
    tally.worst_at = label + " at " + where(worst_point);
  }
  if (!broken.empty()) {
    tally.failures.push_back(label + ": " + broken);
  } else if (missed > 0) {
    char buf[128];
    std::snprintf(buf, sizeof buf, ": %zu of %zu points come back beyond 0.1 mm, up to %.3g m at ", missed, compared,
                  worst);
    tally.failures.push_back(label + buf + where(worst_point));
  }
}

class RegistryProjectionInverse : public RegistryFixture {};

TEST_F(RegistryProjectionInverse, ForwardThenInverseReturnsThePointWithinATenthOfAMillimetre) {
  const Database& db = factory().database();
  Tally tally;
  for (const std::string& code : codes("projected_crs", "", kStride)) {
    ++tally.crss;
    const auto row = db.get_projected_crs_row("EPSG", code);
    ASSERT_TRUE(row) << code;
    const auto conversion = db.get_conversion("EPSG", row->conversion_code);
    ASSERT_TRUE(conversion) << code;
    const std::string& method = conversion->method_name;
    const auto crs = factory().create_crs("EPSG", code);
    if (!crs) {
      // A method without a projection here (registry_sweep_test lists them).
      if (!parammappings::epsg_method_to_proj(method)) ++tally.unmapped;
      else tally.failures.push_back("EPSG:" + code + ": " + crs.error().message());
      continue;
    }
    const auto text = crs->to_proj_string();
    ASSERT_TRUE(text) << code;
    const auto pj = tervane_engine::create::create(*text);
    ASSERT_TRUE(pj) << code << ": " << *text;
    const auto area = crs->area_of_use();
    ASSERT_TRUE(area) << code;
    const bool gridded = checked_on_a_grid(method);
    tally.gridded += gridded ? 1 : 0;
    check(*pj, "EPSG:" + code + " (" + method + ")", gridded ? grid(*area, 20) : centre_and_corners(*area), tally);
  }

  std::string listing;
  for (const std::string& f : tally.failures) listing += "\n  " + f;
  EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " failures:" << listing;
  EXPECT_GT(tally.gridded, 0u);
  std::printf("projected CRSs: %zu (%zu without projection, %zu on a grid); points: %zu back, the worst %.2g m "
              "away (%s); %zu not projecting\n",
              tally.crss, tally.unmapped, tally.gridded, tally.points, tally.worst, tally.worst_at.c_str(),
              tally.unprojected);
}

}  // namespace
}  // namespace tervane_db
