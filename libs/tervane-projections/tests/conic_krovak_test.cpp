// Krovak, its modified form, and the Colombia urban projection.

#include <gtest/gtest.h>

#include <cmath>

#include "conic_fixture.hpp"
#include "tervane_core/dms.hpp"

namespace tervane_projections::conic_test {
namespace {

constexpr double kBesselA = 6377397.155;

const Ellipsoid& bessel() {
  static const Ellipsoid el = *Ellipsoid::named("bessel");
  return el;
}
const Ellipsoid& grs80() {
  static const Ellipsoid el = *Ellipsoid::named("GRS80");
  return el;
}

double angle(const char* text) { return *tervane_core::dmstor(text); }

// The worked example of the Krovak method's published definition: a point
// in Bohemia in south-west coordinates (westing, southing) in metres.
TEST(Krovak, PublishedExample) {
  auto b = build_key("krovak", bessel(), {{"czech", std::nullopt}});
  ASSERT_TRUE(b.has_value());
  ASSERT_TRUE(b->lam0.has_value());
  const double lam = angle("16d50'59.179\"E") - *b->lam0;
  const double phi = angle("50d12'32.442\"N");
  auto xy = b->op->forward_2d(lam, phi);
  ASSERT_TRUE(xy.has_value());
  EXPECT_NEAR((*xy)[0] * kBesselA, 568991.00, 0.02);
  EXPECT_NEAR((*xy)[1] * kBesselA, 1050538.64, 0.02);
  auto lp = b->op->inverse_2d((*xy)[0], (*xy)[1]);
  EXPECT_NEAR((*lp)[0], lam, 1e-12);
  EXPECT_NEAR((*lp)[1], phi, 1e-12);
}

TEST(Krovak, Defaults) {
  // The central meridian 42.5 degrees east of Ferro unless lon_0 is given.
  auto plain = build_key("krovak", bessel(), {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->lam0, 0.4334234309119251);
  EXPECT_FALSE(plain->k0 || plain->x0 || plain->y0 || plain->phi0 || plain->ad);
  auto greenwich = build_key("krovak", bessel(), {{"lon_0", "0"}});
  EXPECT_FALSE(greenwich->lam0.has_value());

  // Scale 0.9999 unless k_0 or k is given; lat_0 49.5 degrees unless given
  // (the context's default of 0 does not count).
  auto k9999 = build_key("krovak", bessel(), {{"k_0", "0.9999"}, {"lat_0", "49.5"}});
  auto k1 = build_key("krovak", bessel(), {{"k", "1"}});
  const double lam = -0.1, phi = 0.87;
  const auto a = *plain->op->forward_2d(lam, phi);
  EXPECT_EQ(a, *k9999->op->forward_2d(lam, phi));
  const auto b = *k1->op->forward_2d(lam, phi);
  EXPECT_NEAR(b[0] * 0.9999, a[0], 1e-15);
  EXPECT_NEAR(b[1] * 0.9999, a[1], 1e-15);

  // A latitude of origin at the south pole leaves no conformal sphere.
  auto r = build_key("krovak", bessel(), {{"lat_0", "-90"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
}

// The east-north form is the negated south-west coordinate, false origin
// included, and any ellipsoid gives Bessel metres.
TEST(Krovak, AxesAndEllipsoid) {
  const double x0 = 1000, y0 = 2000;
  const double lam = -0.15, phi = 0.86;
  for (const char* key : {"krovak", "mod_krovak"}) {
    auto sw = build_key(key, bessel(), {{"czech", std::nullopt}, {"x_0", "1000"}, {"y_0", "2000"}});
    auto en = build_key(key, bessel(), {{"x_0", "1000"}, {"y_0", "2000"}});
    auto en_grs = build_key(key, grs80(), {{"x_0", "1000"}, {"y_0", "2000"}});
    ASSERT_TRUE(sw.has_value() && en.has_value() && en_grs.has_value());
    const auto s = *sw->op->forward_2d(lam, phi);
    const auto e = *en->op->forward_2d(lam, phi);
    const auto g = *en_grs->op->forward_2d(lam, phi);
    // What the engine makes of them: times a, plus the false origin.
    EXPECT_NEAR(e[0] * kBesselA + x0, -(s[0] * kBesselA + x0), 1e-8) << key;
    EXPECT_NEAR(e[1] * kBesselA + y0, -(s[1] * kBesselA + y0), 1e-8) << key;
    EXPECT_NEAR(g[0] * grs80().a + x0, e[0] * kBesselA + x0, 1e-8) << key;
    EXPECT_NEAR(g[1] * grs80().a + y0, e[1] * kBesselA + y0, 1e-8) << key;
  }
}

// The modified form's worked example: its cone axis (30d17'17.303") is not
// the national value (30d17'17.30311"), which alone moves the point by 3 mm.
// False origin 5000000 m on both axes; longitudes east of Ferro.
TEST(Krovak, ModifiedPublishedExampleReadsItsAngles) {
  auto b = build_key("mod_krovak", bessel(),
                     {{"czech", std::nullopt}, {"lat_0", "49d30"}, {"lon_0", "42d30"},
                      {"alpha", "30d17'17.303\""}, {"lat_ts", "78d30"}, {"k", "0.9999"}});
  ASSERT_TRUE(b.has_value());
  const double lam = angle("34d30'59.179\"E") - angle("42d30");
  const double phi = angle("50d12'32.442\"N");
  auto xy = b->op->forward_2d(lam, phi);
  ASSERT_TRUE(xy.has_value());
  EXPECT_NEAR((*xy)[0] * kBesselA + 5000000, 5568990.91, 0.006);  // westing
  EXPECT_NEAR((*xy)[1] * kBesselA + 5000000, 6050538.71, 0.006);  // southing
  auto lp = b->op->inverse_2d((*xy)[0], (*xy)[1]);
  ASSERT_TRUE(lp.has_value());
  EXPECT_NEAR((*lp)[0], lam, 1e-12);
  EXPECT_NEAR((*lp)[1], phi, 1e-12);
  // The example is rounded to the centimetre: the national cone axis would
  // pass it too, 3.4 mm further south.
  auto fixed_axis = build_key("mod_krovak", bessel(),
                              {{"czech", std::nullopt}, {"lat_0", "49d30"}, {"lon_0", "42d30"}, {"k", "0.9999"}});
  ASSERT_TRUE(fixed_axis.has_value());
  EXPECT_NEAR(((*xy)[1] - (*fixed_axis->op->forward_2d(lam, phi))[1]) * kBesselA, 0.0034, 0.0002);

  // The pseudo standard parallel is read too; the national values given
  // explicitly change nothing.
  auto moved = build_key("krovak", bessel(), {{"lat_ts", "78d20"}});
  auto national = build_key("krovak", bessel(), {{"alpha", "30d17'17.30311\""}, {"lat_ts", "78.5"}});
  auto plain = build_key("krovak", bessel(), {});
  ASSERT_TRUE(moved.has_value() && national.has_value() && plain.has_value());
  const auto m = *moved->op->forward_2d(-0.1, 0.87);
  const auto n = *national->op->forward_2d(-0.1, 0.87);
  const auto p = *plain->op->forward_2d(-0.1, 0.87);
  EXPECT_GT(std::fabs(m[1] - p[1]) * kBesselA, 100.0);
  EXPECT_NEAR(n[0] * kBesselA, p[0] * kBesselA, 1e-6);
  EXPECT_NEAR(n[1] * kBesselA, p[1] * kBesselA, 1e-6);

  // A pseudo standard parallel at the equator, a pole or south of the
  // equator makes no cone.
  for (const char* bad : {"0", "90", "-10"}) {
    auto r = build_key("krovak", bessel(), {{"lat_ts", bad}});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue) << bad;
  }
}

TEST(Krovak, ModifiedCorrection) {
  auto plain = build_key("krovak", bessel(), {{"czech", std::nullopt}});
  auto mod = build_key("mod_krovak", bessel(), {{"czech", std::nullopt}});
  ASSERT_TRUE(plain.has_value() && mod.has_value());
  // At the polynomial's centre only its constant terms act.
  auto centre = plain->op->inverse_2d(654000 / kBesselA, 1089000 / kBesselA);
  ASSERT_TRUE(centre.has_value());
  const auto xy = *mod->op->forward_2d((*centre)[0], (*centre)[1]);
  EXPECT_NEAR(xy[0] * kBesselA, 654000 - 0.02515965696, 1e-6);
  EXPECT_NEAR(xy[1] * kBesselA, 1089000 - 0.02946529277, 1e-6);
}

// Forward then inverse, the miss on the ground in metres (the projection's
// coordinates are in units of the ellipsoid's semi-major axis).
double round_trip_miss(const tervane_core::Operation& op, const Ellipsoid& el, double lam, double phi) {
  const auto xy = op.forward_2d(lam, phi);
  EXPECT_TRUE(xy.has_value());
  if (!xy) return INFINITY;
  const auto lp = op.inverse_2d((*xy)[0], (*xy)[1]);
  EXPECT_TRUE(lp.has_value()) << lp.error();
  if (!lp) return INFINITY;
  return el.a * std::hypot(((*lp)[0] - lam) * std::cos(phi), (*lp)[1] - phi);
}

// The modified form's inverse undoes the correction polynomial exactly: the
// published reverse formula evaluates it at the corrected point, which
// misses by 5 micrometres at Czechia's corners and by 9 mm off Brittany.
// The whole box of Czechia and the points beyond come back within 0.1 mm.
TEST(Krovak, ModifiedInverseIsExact) {
  const double lon0 = 24.833333333333332;  // degrees east of Greenwich
  for (const bool czech : {true, false}) {
    // The registry's S-JTSK/05 grids, south-west and east-north.
    auto b = build_key("mod_krovak", bessel(),
                       {{"czech", czech ? "true" : "false"}, {"lat_0", "49.5"}, {"lat_ts", "78.5"},
                        {"alpha", "30.288139722222223"}, {"k", "0.9999"}, {"x_0", "5000000"}, {"y_0", "5000000"}});
    ASSERT_TRUE(b.has_value());
    const auto miss = [&](double lon, double lat) {
      return round_trip_miss(*b->op, bessel(), (lon - lon0) * kDeg, lat * kDeg);
    };
    for (const auto& [lon, lat] : {std::pair{18.86, 48.58}, {12.09, 51.06}, {-5.5767, 48.58}, {-5.0, 51.06}})
      EXPECT_LT(miss(lon, lat), 1e-4) << lon << ", " << lat << (czech ? " czech" : "");
    constexpr int kSteps = 20;
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; j <= kSteps; ++j) {
        const double lon = 12.09 + (18.86 - 12.09) * i / kSteps, lat = 48.58 + (51.06 - 48.58) * j / kSteps;
        EXPECT_LT(miss(lon, lat), 1e-4) << lon << ", " << lat;
      }
  }
  // Thousands of kilometres off the correction has no fixed point nearby.
  auto b = build_key("mod_krovak", bessel(), {{"czech", std::nullopt}});
  const auto far = b->op->inverse_2d(5, 5);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(Krovak, ObliquePole) {
  auto b = build_key("krovak", bessel(), {{"czech", std::nullopt}});
  auto pole = b->op->inverse_2d(0, 0);
  ASSERT_TRUE(pole.has_value());
  const auto xy = *b->op->forward_2d((*pole)[0], (*pole)[1]);
  EXPECT_NEAR(xy[0], 0, 1e-12);
  EXPECT_NEAR(xy[1], 0, 1e-12);
}

// The worked example of the Colombia urban method's published definition
// (Bogota), in metres with its false easting and northing.
TEST(ColUrban, PublishedExample) {
  auto b = build_key("col_urban", grs80(), {{"lat_0", "4d40'49.75\"N"}, {"h_0", "2550"}});
  ASSERT_TRUE(b.has_value());
  const double lam = angle("74d15'W") - angle("74d08'47.73\"W");
  const double phi = angle("4d48'N");
  const auto xy = *b->op->forward_2d(lam, phi);
  EXPECT_NEAR(xy[0] * grs80().a + 92334.879, 80859.033, 1e-3);
  EXPECT_NEAR(xy[1] * grs80().a + 109320.965, 122543.174, 1e-3);
  const auto lp = *b->op->inverse_2d(xy[0], xy[1]);
  EXPECT_NEAR(lp[0], lam, 1e-12);
  EXPECT_NEAR(lp[1], phi, 1e-12);
}

// The published reverse formulas are an approximation (0.7 mm off at the
// corners of Bogota's box, 4 mm a degree away, 13 cm ten degrees away); the
// inverse refines them on the forward formula and returns within 0.1 mm
// there and beyond.
TEST(ColUrban, InverseIsExact) {
  auto b = build_key("col_urban", grs80(), {{"lat_0", "4.680486111111111"}, {"h_0", "2550"}});
  ASSERT_TRUE(b.has_value());
  const double lon0 = -74.14659166666667;
  const auto miss = [&](double lon, double lat) {
    return round_trip_miss(*b->op, grs80(), (lon - lon0) * kDeg, lat * kDeg);
  };
  // The box of the city, its worst corner first, then a degree and ten
  // degrees away.
  for (const auto& [lon, lat] : {std::pair{-73.98, 4.45}, {-74.27, 4.45}, {-73.98, 4.85}, {-74.27, 4.85},
                                 {-73.15, 5.68}, {-75.15, 3.68}, {-64.15, 14.68}})
    EXPECT_LT(miss(lon, lat), 1e-4) << lon << ", " << lat;
}

TEST(ColUrban, OriginWithoutHeight) {
  auto b = build_key("col_urban", grs80(), {{"lat_0", "4.68"}});
  ASSERT_TRUE(b.has_value());
  const auto* p = as<conic::ColUrban>(*b);
  EXPECT_EQ(p->a_coeff, 1);
  EXPECT_EQ(p->c_coeff, 1);
  EXPECT_EQ(*b->op->forward_2d(0, 4.68 * kDeg), (Xy{0, 0}));
  EXPECT_EQ(*b->op->inverse_2d(0, 0), (Xy{0, 4.68 * kDeg}));
}

}  // namespace
}  // namespace tervane_projections::conic_test
