// The interrupted family: Goode homolosine, its interrupted forms, the
// interrupted Mollweides and the International Map of the World polyconic.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "../src/families.hpp"
#include "family_fixture.hpp"

namespace tervane_projections::testing::families {
namespace {

constexpr double kPhiB = 0.7109879899933945;
constexpr double kGoodeLimit = 0.7109307819790236;
constexpr double kCx = 0.9003163161571062;  // spherical Mollweide: x = kCx lam cos theta
constexpr double kSqrt2 = 1.4142135623730951;

TEST(Interrupted, BuilderKeysAndDebugForms) {
  const TestParams none;
  const ProjBuildContext ctx{sphere(), none, 0.0, 1.0};
  for (const char* key : {"goode", "igh", "igh_o", "imoll", "imoll_o"}) {
    auto r = interrupted::build(key, ctx);
    ASSERT_TRUE(r.has_value()) << key;
    ASSERT_TRUE(r->has_value()) << key;
    const ProjBuild& b = **r;
    EXPECT_FALSE(b.lam0 || b.k0 || b.x0 || b.y0 || b.phi0 || b.over || b.ad) << key;
    EXPECT_EQ(b.left, IoUnits::Radians);
    EXPECT_EQ(b.right, IoUnits::Classic);
    EXPECT_TRUE(b.op->has_inverse()) << key;
  }
  EXPECT_EQ(op("igh")->debug(), "<Igh>");
  EXPECT_EQ(op("igh_o")->debug(), "<IghO>");
  EXPECT_EQ(op("imoll")->debug(), "<Imoll>");
  EXPECT_EQ(op("imoll_o")->debug(), "<ImollO>");
  EXPECT_EQ(op("goode")->debug().rfind("Goode { sinu: Sinu {", 0), 0u) << op("goode")->debug();
  // imw_p needs its parallels; the others are not this family's keys.
  EXPECT_EQ(build_error("imw_p"), ProjError::MissingParameter);
  for (const char* key : {"IGH", "igh ", "ig", "imoll_O", "goode2", "", "imw"})
    EXPECT_FALSE(interrupted::build(key, ctx).has_value()) << key;
}

// The lobe maps are fixed figures: parameters, ellipsoid, lat_0 and k_0 of
// the step change nothing.
TEST(Interrupted, FixedFiguresIgnoreTheStep) {
  const TestParams params{{"lat_0", "30"}, {"lon_0", "10"}, {"k_0", "2"}, {"x_0", "5"}};
  for (const char* key : {"goode", "igh", "igh_o", "imoll", "imoll_o"}) {
    auto plain = op(key);
    auto other = op(key, params, grs80(), 0.5, 2.0);
    for (auto [lam, phi] : std::vector<Xy>{{0.3, 0.2}, {-2.5, -1.0}, {1.0, 1.2}}) {
      const Xy a = fwd(*plain, lam, phi);
      const Xy b = fwd(*other, lam, phi);
      EXPECT_EQ(a, b) << key;
    }
  }
}

TEST(Interrupted, GoodeSwitchesAtFortyDegreesFortyFour) {
  auto g = op("goode");
  const double lam = 0.5;
  // At the limit: the sinusoidal.
  Xy xy = fwd(*g, lam, kGoodeLimit);
  EXPECT_DOUBLE_EQ(xy[0], lam * std::cos(kGoodeLimit));
  EXPECT_EQ(xy[1], kGoodeLimit);
  // Just above: the Mollweide, shifted towards the equator.
  auto moll = op("moll");
  const double above = std::nextafter(kGoodeLimit, 1.0);
  const Xy m = fwd(*moll, lam, above);
  xy = fwd(*g, lam, above);
  EXPECT_EQ(xy[0], m[0]);
  EXPECT_EQ(xy[1], m[1] - 0.0528);
  xy = fwd(*g, lam, -above);
  EXPECT_EQ(xy[1], -m[1] + 0.0528);
  // The inverse switches on the projected y.
  Xy back = inv(*g, 0.1, kGoodeLimit);
  EXPECT_DOUBLE_EQ(back[0], 0.1 / std::cos(kGoodeLimit));
  EXPECT_EQ(back[1], kGoodeLimit);
  round_trip(*g, -179, 179, -85, 85, 4);
  // Beyond the Mollweide's outline.
  EXPECT_EQ(inv_error(*g, 3.0, 1.2), ProjError::OutsideProjectionDomain);
}

TEST(Interrupted, IghLobes) {
  auto igh = op("igh");
  // The lobe seam at phi_b: Mollweide on it, sinusoidal just below.
  const Xy on = fwd(*igh, 0, kPhiB);
  const Xy below = fwd(*igh, 0, kPhiB - 1e-12);
  EXPECT_NEAR(on[1], below[1], 1e-11);
  EXPECT_NE(on[1], below[1]);
  EXPECT_EQ(below[1], kPhiB - 1e-12);  // the sinusoidal keeps the latitude
  // -40 deg exactly belongs to the west lobe (central meridian -100 deg).
  Xy xy = fwd(*igh, -40 * kDeg, 20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (-40 * kDeg - -100 * kDeg) * std::cos(20 * kDeg) + -100 * kDeg);
  // 80 deg exactly, south of the equator, belongs to zone 7 (20 deg).
  xy = fwd(*igh, 80 * kDeg, -20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (80 * kDeg - 20 * kDeg) * std::cos(20 * kDeg) + 20 * kDeg);

  // Zones 1 to 3 reject the origin, zone 4 takes it.
  EXPECT_EQ(inv(*igh, 0, 0), (Xy{0, 0}));
  // Between the lobes of zones 6 and 7, and on either side of the gap.
  EXPECT_EQ(inv_error(*igh, -0.35, -0.5), ProjError::OutsideProjectionDomain);
  Xy back = inv(*igh, -0.2, -0.5);
  EXPECT_DOUBLE_EQ(back[0], (-0.2 - 20 * kDeg) / std::cos(0.5) + 20 * kDeg);
  back = inv(*igh, -0.5, -0.5);
  EXPECT_DOUBLE_EQ(back[0], (-0.5 - -60 * kDeg) / std::cos(0.5) + -60 * kDeg);

  xy = fwd(*igh, -170 * kDeg, 60 * kDeg);
  back = inv(*igh, xy[0], xy[1]);
  EXPECT_NEAR(back[0], -170 * kDeg, 1e-12);
  EXPECT_NEAR(back[1], 60 * kDeg, 1e-12);
}

TEST(Interrupted, IghOceanLobeEdges) {
  auto igh_o = op("igh_o");
  // 60 deg exactly goes east (130 deg), -90 deg exactly goes west (-140 deg).
  Xy xy = fwd(*igh_o, 60 * kDeg, 20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (60 * kDeg - 130 * kDeg) * std::cos(20 * kDeg) + 130 * kDeg);
  xy = fwd(*igh_o, -90 * kDeg, 20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (-90 * kDeg - -140 * kDeg) * std::cos(20 * kDeg) + -140 * kDeg);
  // South: -60 deg goes west (-110 deg), 90 deg east (150 deg).
  xy = fwd(*igh_o, -60 * kDeg, -20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (-60 * kDeg - -110 * kDeg) * std::cos(20 * kDeg) + -110 * kDeg);
  xy = fwd(*igh_o, 90 * kDeg, -20 * kDeg);
  EXPECT_DOUBLE_EQ(xy[0], (90 * kDeg - 150 * kDeg) * std::cos(20 * kDeg) + 150 * kDeg);
}

TEST(Interrupted, ImollFittedEastings) {
  struct Lobe {
    double lon, lat, x0;
  };
  // Each lobe's central meridian on the equator lands on its fitted easting.
  const std::vector<std::pair<const char*, std::array<Lobe, 6>>> keys = {
      {"imoll",
       {{{-100, 0, -1.7453292519943295},
         {30, 0, 0.2974236714334746},
         {-160, -1e-9, -2.688138293576393},
         {-60, -1e-9, -1.1167898909396206},
         {20, -1e-9, 0.1402888311697975},
         {140, -1e-9, 2.025906914333924}}}},
      {"imoll_o",
       {{{-140, 0, -2.443460952792061},
         {-10, 0, -0.4007080293642571},
         {130, 0, 1.7991797343272242},
         {-110, -1e-9, -1.9720564320010299},
         {20, -1e-9, 0.07069649142677464},
         {150, -1e-9, 2.113449414854579}}}},
  };
  for (const auto& [key, lobes] : keys) {
    auto p = op(key);
    for (const Lobe& l : lobes) {
      const Xy xy = fwd(*p, l.lon * kDeg, l.lat * kDeg);
      EXPECT_NEAR(xy[0], l.x0, 1e-13) << key << " lobe at " << l.lon;
    }
  }
}

TEST(Interrupted, ImollLobesMeetOnTheEquator) {
  auto imoll = op("imoll");
  const double seam = -40 * kDeg;
  Xy west = fwd(*imoll, seam, 0);
  Xy east = fwd(*imoll, seam + 1e-9, 0);
  EXPECT_NEAR(east[0] - west[0], kCx * 1e-9, 1e-12);
  west = fwd(*imoll, seam, 10 * kDeg);
  east = fwd(*imoll, seam + 1e-9, 10 * kDeg);
  EXPECT_GT(east[0] - west[0], 0.015);
  EXPECT_LT(east[0] - west[0], 0.025);
  // The equator counts as north: -100 deg at latitude 0 is zone 1's centre.
  EXPECT_EQ(fwd(*imoll, -100 * kDeg, 0)[0], -100 * kDeg);

  // Beyond the pole line nothing is tried; on it the lobes are searched.
  EXPECT_EQ(inv_error(*imoll, -100 * kDeg, 1.4142135724), ProjError::OutsideProjectionDomain);
  const Xy pole = inv(*imoll, -100 * kDeg, kSqrt2);
  EXPECT_NEAR(pole[0], -100 * kDeg, 1e-12);
  EXPECT_NEAR(pole[1], std::numbers::pi / 2, 1e-12);

  const Xy xy = fwd(*imoll, 100 * kDeg, -45 * kDeg);
  const Xy back = inv(*imoll, xy[0], xy[1]);
  EXPECT_NEAR(back[0], 100 * kDeg, 1e-12);
  EXPECT_NEAR(back[1], -45 * kDeg, 1e-12);
}

struct Seams {
  const char* key;
  std::vector<double> north;  // meridians (degrees) where northern lobes split
  std::vector<double> south;
};

// Points in every lobe come back; points between two lobes, and beyond the
// map, are outside the domain.
TEST(Interrupted, RoundTripsAndGaps) {
  const std::vector<Seams> maps = {
      {"igh", {-40}, {-100, -20, 80}},
      {"igh_o", {-90, 60}, {-60, 90}},
      {"imoll", {-40}, {-100, -20, 80}},
      {"imoll_o", {-90, 60}, {-60, 90}},
  };
  for (const Seams& m : maps) {
    SCOPED_TRACE(m.key);
    auto p = op(m.key);
    round_trip(*p, -179, 179, -85, 85, 2);
    round_trip(*p, -180, 180, -89, 89, 4, 1e-7);
    for (bool north : {true, false}) {
      for (double seam : north ? m.north : m.south) {
        for (double lat : {10.0, 30.0, 50.0, 70.0}) {
          const double phi = (north ? lat : -lat) * kDeg;
          const Xy west = fwd(*p, seam * kDeg - 1e-9, phi);
          const Xy east = fwd(*p, seam * kDeg + 1e-9, phi);
          ASSERT_GT(east[0] - west[0], 1e-3) << seam << ", " << lat;
          EXPECT_EQ(inv_error(*p, (west[0] + east[0]) / 2, (west[1] + east[1]) / 2),
                    ProjError::OutsideProjectionDomain)
              << seam << ", " << lat;
        }
      }
    }
    EXPECT_EQ(inv_error(*p, 3.5, 0.2), ProjError::OutsideProjectionDomain);
    EXPECT_EQ(inv_error(*p, -3.5, -0.2), ProjError::OutsideProjectionDomain);
    EXPECT_EQ(inv_error(*p, NAN, 0.2), ProjError::OutsideProjectionDomain);
  }
}

TEST(Interrupted, ThreeAndFourComponentsPassThrough) {
  for (const char* key : {"goode", "igh", "imoll_o"}) {
    auto p = op(key);
    const Xyzt c{0.4, -0.3, NAN, -INFINITY};
    auto f = p->forward_4d(c);
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(std::isnan((*f)[2]));
    EXPECT_EQ((*f)[3], -INFINITY);
    auto b = p->inverse_3d({(*f)[0], (*f)[1], 7.0});
    ASSERT_TRUE(b.has_value());
    EXPECT_NEAR((*b)[0], 0.4, 1e-12);
    EXPECT_EQ((*b)[2], 7.0);
  }
}

TEST(ImwP, BuildErrors) {
  struct Case {
    TestParams params;
    ProjError::Kind kind;
  };
  const std::vector<Case> cases = {
      {{{"lat_2", "48"}}, ProjError::MissingParameter},
      {{{"lat_1", "44"}}, ProjError::MissingParameter},
      {{{"lat_1", "44"}, {"lat_2", std::nullopt}}, ProjError::MissingParameter},
      {{{"lat_1", "44"}, {"lat_2", "48"}, {"lon_1", std::nullopt}}, ProjError::MissingParameter},
      {{{"lat_1", "-4"}, {"lat_2", "4"}}, ProjError::IllegalParameterValue},
      {{{"lat_1", "44"}, {"lat_2", "44"}}, ProjError::IllegalParameterValue},
      // A sheet far wider than it is high.
      {{{"lat_1", "1"}, {"lat_2", "89"}, {"lon_1", "180"}}, ProjError::OutsideProjectionDomain},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error("imw_p", c.params, grs80()), c.kind);
}

TEST(ImwP, SheetSetUp) {
  auto debug_of = [](const TestParams& params) { return op("imw_p", params, grs80())->debug(); };
  // Parallels are sorted; the default true-scale longitude follows the mean latitude.
  EXPECT_EQ(debug_of({{"lat_1", "48"}, {"lat_2", "44"}}), debug_of({{"lat_1", "44"}, {"lat_2", "48"}}));
  EXPECT_NE(debug_of({{"lat_1", "44"}, {"lat_2", "48"}}).find("lam_1: 0.03490658503988659,"), std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "64"}, {"lat_2", "68"}}).find("lam_1: 0.06981317007977318,"), std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "76"}, {"lat_2", "80"}}).find("lam_1: 0.13962634015954636,"), std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "-80"}, {"lat_2", "-76"}}).find("lam_1: 0.13962634015954636,"),
            std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "0"}, {"lat_2", "4"}}).find("mode: Phi1IsZero"), std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "-4"}, {"lat_2", "0"}}).find("mode: Phi2IsZero"), std::string::npos);
  EXPECT_NE(debug_of({{"lat_1", "44"}, {"lat_2", "48"}}).find("mode: NoneIsZero"), std::string::npos);
}

TEST(ImwP, ForwardAndInverse) {
  struct Sheet {
    TestParams params;
    double lat_lo, lat_hi;
  };
  const std::vector<Sheet> sheets = {
      {{{"lat_1", "44"}, {"lat_2", "48"}}, 43, 49},
      {{{"lat_1", "48"}, {"lat_2", "44"}, {"lon_1", "3"}}, 43, 49},
      {{{"lat_1", "-80"}, {"lat_2", "-76"}}, -81, -75},
      {{{"lat_1", "0"}, {"lat_2", "4"}}, 0.5, 5},
      // The northern edge on the equator: the inverse must not start on it.
      {{{"lat_1", "-4"}, {"lat_2", "0"}}, -5, -0.5},
  };
  for (const Ellipsoid* el : {&sphere(), &grs80()}) {
    for (const Sheet& s : sheets) {
      auto p = op("imw_p", s.params, *el);
      round_trip(*p, -6, 6, s.lat_lo, s.lat_hi, 0.5);
      // The equator is drawn as the straight line y = 0.
      EXPECT_EQ(fwd(*p, 0.05, 0), (Xy{0.05, 0}));
    }
  }
  auto p = op("imw_p", {{"lat_1", "44"}, {"lat_2", "48"}}, grs80());
  EXPECT_EQ(inv_error(*p, 50, 50), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(inv_error(*p, NAN, 0.8), ProjError::OutsideProjectionDomain);
}

}  // namespace
}  // namespace tervane_projections::testing::families
