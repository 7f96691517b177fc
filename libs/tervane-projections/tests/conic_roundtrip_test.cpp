// Every invertible conic key: the inverse of the forward returns the input
// point, over the key's domain, on the sphere and (where the projection has
// an ellipsoidal form) on the ellipsoid.

#include <gtest/gtest.h>

#include <string>

#include "conic_fixture.hpp"

namespace tervane_projections::conic_test {
namespace {

struct Case {
  const char* key;
  TestParams params;
  SweepBox box;
};

std::string label(const Case& c, const char* surface) {
  std::string out = std::string(c.key) + " on the " + surface + " with";
  for (const char* k : {"lat_0", "lat_1", "lat_2", "lat_ts", "k_0", "south"}) {
    if (!c.params.exists(k)) continue;
    out += std::string(" ") + k + "=" + std::string(*c.params.get_str(k));
  }
  return out;
}

constexpr SweepBox kWorld{-170, 170, -85, 85};

TEST(ConicRoundTrip, SphereAndEllipsoid) {
  const Case cases[] = {
      {"lcc", {{"lat_1", "33"}, {"lat_2", "45"}}, kWorld},
      {"lcc", {{"lat_1", "33"}, {"lat_2", "45"}, {"lat_0", "23"}, {"k_0", "0.9996"}}, kWorld},
      {"lcc", {{"lat_1", "-20"}, {"lat_2", "-50"}, {"lat_0", "-35"}}, kWorld},
      {"lcc", {{"lat_1", "30"}}, kWorld},
      {"aea", {{"lat_1", "29.5"}, {"lat_2", "45.5"}, {"lat_0", "23"}}, {-75, 75, -89, 89}},
      {"aea", {{"lat_1", "-20"}, {"lat_2", "-60"}}, {-75, 75, -89, 89}},
      {"aea", {{"lat_1", "40"}, {"lat_2", "40"}}, {-75, 75, -89, 89}},
      {"leac", {{"lat_1", "40"}}, {-75, 75, -89, 89}},
      {"leac", {{"lat_1", "-40"}, {"south", std::nullopt}}, {-75, 75, -89, 89}},
      {"eqdc", {{"lat_1", "20"}, {"lat_2", "60"}, {"lat_0", "40"}}, kWorld},
      {"eqdc", {{"lat_1", "-20"}, {"lat_2", "-60"}}, kWorld},
      {"euler", {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "45"}}, kWorld},
      {"euler", {{"lat_1", "-30"}, {"lat_2", "-60"}}, kWorld},
      {"murd1", {{"lat_1", "30"}, {"lat_2", "60"}}, kWorld},
      {"murd2", {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "40"}}, {-170, 170, -40, 85}},
      {"murd3", {{"lat_1", "30"}, {"lat_2", "60"}}, kWorld},
      {"pconic", {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "40"}}, {-170, 170, -40, 85}},
      {"tissot", {{"lat_1", "30"}, {"lat_2", "60"}, {"lat_0", "40"}}, kWorld},
      {"tissot", {{"lat_1", "-10"}, {"lat_2", "-50"}}, kWorld},
      {"vitk1", {{"lat_1", "30"}, {"lat_2", "60"}}, kWorld},
      {"lcca", {{"lat_0", "45"}, {"k_0", "0.9999"}}, {-90, 90, 10, 80}},
      {"lcca", {{"lat_0", "-35"}}, {-90, 90, -80, -10}},
      {"ccon", {{"lat_1", "52"}}, {-170, 170, -30, 85}},
      {"ccon", {{"lat_1", "-52"}}, {-170, 170, -85, 30}},
      // Far from the central meridian the polyconic folds (beyond 90 degrees)
      // and its inverse iteration stops converging (from about 80 degrees).
      {"poly", {}, {-75, 75, -89, 89}},
      {"poly", {{"lat_0", "30"}}, {-75, 75, -89, 89}},
      {"bonne", {{"lat_1", "45"}}, kWorld},
      {"bonne", {{"lat_1", "-45"}, {"lat_0", "-30"}}, kWorld},
      {"bonne", {{"lat_1", "90"}}, kWorld},
  };
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
      const char* surface = el->es == 0 ? "sphere" : "ellipsoid";
      auto b = build_key(c.key, *el, c.params);
      ASSERT_TRUE(b.has_value()) << label(c, surface) << ": " << b.error();
      ASSERT_TRUE(b->op->has_inverse());
      round_trip_sweep(*b->op, c.box, 1e-9, label(c, surface));
    }
  }
}

// The national and local projections, on the ellipsoids they are used with.
TEST(ConicRoundTrip, KrovakAndColombiaUrban) {
  const Ellipsoid bessel = *Ellipsoid::named("bessel");
  const Ellipsoid grs80 = *Ellipsoid::named("GRS80");
  // Longitudes relative to the default central meridian, 24.83 degrees east.
  // The formulas fold beyond the cone's oblique pole (about 60 degrees north
  // on the central meridian); the modified form's correction is inverted
  // to 1e-9 only near the region it was fitted to.
  const SweepBox europe{-25, 5, 40, 55};
  const SweepBox fitted{-17, 0, 45, 55};
  const Case cases[] = {
      {"krovak", {}, europe},
      {"krovak", {{"czech", std::nullopt}}, europe},
      {"krovak", {{"x_0", "5000000"}, {"y_0", "5000000"}}, europe},
      {"mod_krovak", {}, fitted},
      {"mod_krovak", {{"czech", std::nullopt}, {"x_0", "1000"}}, fitted},
      {"krovak", {{"lat_0", "45"}, {"k_0", "1"}}, {-10, 10, 40, 50}},
  };
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&bessel, &grs80}) {
      auto b = build_key(c.key, *el, c.params);
      ASSERT_TRUE(b.has_value()) << label(c, "ellipsoid") << ": " << b.error();
      round_trip_sweep(*b->op, c.box, 1e-9, label(c, el == &bessel ? "Bessel ellipsoid" : "GRS80 ellipsoid"));
    }
  }
  auto urban = build_key("col_urban", grs80, {{"lat_0", "4.68"}, {"h_0", "2550"}});
  ASSERT_TRUE(urban.has_value());
  round_trip_sweep(*urban->op, {-0.3, 0.3, 4.4, 5.0}, 1e-9, "col_urban");
}

// The bipolar conic: wherever both directions succeed over the Americas,
// including both cones and the line where they meet.
TEST(ConicRoundTrip, BipolarObliqueConic) {
  for (const bool ns : {false, true}) {
    TestParams p;
    if (ns) p = TestParams{{"ns", std::nullopt}};
    auto b = build_key("bipc", unit_sphere(), p);
    ASSERT_TRUE(b.has_value());
    const int n = round_trip_sweep(*b->op, {-170, -10, -60, 75}, 1e-8 * kDeg, ns ? "bipc ns" : "bipc", true, 81);
    EXPECT_GT(n, 81 * 81 * 3 / 4);
  }
}

}  // namespace
}  // namespace tervane_projections::conic_test
