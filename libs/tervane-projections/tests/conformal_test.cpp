// The modified stereographic and elliptic conformal families.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "world_fixture.hpp"

namespace tervane_projections::testing {
namespace {

using tervane_core::Xy;

Xy fwd(const ProjBuild& b, double lam, double phi) {
  auto r = b.op->forward_2d(lam, phi);
  EXPECT_TRUE(r.has_value()) << b.op->debug() << " at " << lam << ", " << phi;
  return r ? *r : Xy{NAN, NAN};
}
ProjError::Kind fwd_error(const ProjBuild& b, double lam, double phi) {
  auto r = b.op->forward_2d(lam, phi);
  return r ? ProjError::Other : r.error().kind();
}
ProjError::Kind build_error(std::string_view key, const TestParams& p) {
  auto r = make(key, p);
  return r ? ProjError::Other : r.error().kind();
}

// ---------------------------------------------------------------- modified stereographics

struct Centre {
  const char* key;
  double lon0;
  double lat0;
};
constexpr Centre kCentres[] = {
    {"mil_os", 20, 18}, {"lee_os", -165, -10}, {"gs48", -96, 39}, {"alsk", -152, 64}, {"gs50", -120, 45},
};

TEST(ModStere, CentresAndRoundTrips) {
  for (const Centre& c : kCentres) {
    for (const Ellipsoid* el : {&sphere(), &wgs84()}) {
      // The centre overrides lon_0 and lat_0 whatever the step says.
      auto b = *make(c.key, {{"lon_0", "7"}, {"lat_0", "8"}}, *el, 8);
      ASSERT_TRUE(b.lam0 && b.phi0) << c.key;
      EXPECT_EQ(*b.lam0, c.lon0 * (kPi / 180)) << c.key;
      EXPECT_EQ(*b.phi0, c.lat0 * (kPi / 180)) << c.key;
      EXPECT_FALSE(b.k0 || b.x0 || b.y0 || b.over || b.ad);
      EXPECT_TRUE(b.op->has_inverse());
      const Xy o = fwd(b, 0.0, *b.phi0);
      EXPECT_NEAR(o[0], 0.0, 1e-15) << c.key;
      EXPECT_NEAR(o[1], 0.0, 1e-15) << c.key;
      EXPECT_EQ(*b.op->inverse_2d(0.0, 0.0), (Xy{0.0, *b.phi0})) << c.key;
      // Longitudes relative to the centre, as the engine hands them over.
      const int n = round_trip(
          *b.op, 1.0, 1e-9,
          [&](double lon, double lat) { return std::fabs(lon) < 40 && std::fabs(lat - c.lat0) < 30; },
          std::string(c.key) + (el->es == 0 ? " sphere" : " ellipsoid"));
      EXPECT_GT(n, 4000);
    }
  }
}

TEST(ModStere, EllipsoidalForms) {
  // mil_os ignores the ellipsoid.
  EXPECT_EQ(fwd(*make("mil_os"), 0.3, 0.5), fwd(*make("mil_os", {}, wgs84()), 0.3, 0.5));
  // alsk and gs50 switch to their own coefficients and a fixed eccentricity
  // on any ellipsoid: GRS 80 and WGS 84 give the same numbers.
  const Ellipsoid grs80 = *Ellipsoid::from_a_rf(1.0, 298.257222101);
  for (const char* key : {"alsk", "gs50"}) {
    const Xy s = fwd(*make(key), 0.2, 1.0);
    const Xy w = fwd(*make(key, {}, wgs84()), 0.2, 1.0);
    const Xy g = fwd(*make(key, {}, grs80), 0.2, 1.0);
    EXPECT_GT(std::fabs(s[0] - w[0]) + std::fabs(s[1] - w[1]), 1e-4) << key;
    EXPECT_EQ(w, g) << key;
  }
  EXPECT_NE(make("alsk", {}, wgs84())->op->debug().find("e: 0.08227186639429059"), std::string::npos);
  EXPECT_NE(make("gs48")->op->debug().find("zcoeff: [Complex { r: 0.98879, i: 0 }"), std::string::npos);
}

// ---------------------------------------------------------------- elliptic conformal

TEST(EllipticConf, InverseAvailability) {
  struct Case {
    const char* key;
    TestParams params;
    bool inverse;
  };
  const Case cases[] = {
      {"guyou", {}, false},
      {"adams_hemi", {}, false},
      {"adams_ws1", {}, false},
      {"adams_ws2", {}, true},
      {"peirce_q", {}, true},
      {"peirce_q", {{"shape", "square"}}, true},
      {"peirce_q", {{"shape", "nhemisphere"}}, false},
      {"peirce_q", {{"shape", "shemisphere"}}, false},
      {"peirce_q", {{"shape", "horizontal"}}, false},
      {"peirce_q", {{"shape", "vertical"}}, false},
      {"lagrng", {}, true},
  };
  for (const Case& c : cases) {
    auto b = *make(c.key, c.params);
    EXPECT_EQ(b.op->has_inverse(), c.inverse) << b.op->debug();
    EXPECT_FALSE(b.lam0 || b.k0 || b.x0 || b.y0 || b.phi0 || b.over || b.ad);
    if (!c.inverse) {
      EXPECT_EQ(b.op->inverse_2d(0.1, 0.1).error().kind(), ProjError::NoInverse) << b.op->debug();
      EXPECT_EQ(b.op->inverse_4d({0.1, 0.1, 0, 0}).error().kind(), ProjError::NoInverse);
    }
  }
  EXPECT_EQ(make("peirce_q")->op->debug(), "Adams { mode: PeirceQ { shape: Diamond, scrollx: 0, scrolly: 0 } }");
  EXPECT_EQ(make("guyou")->op->debug(), "Adams { mode: Guyou }");
}

TEST(EllipticConf, BuildErrors) {
  // Shapes are exact lower-case names; anything else reads as no projection.
  for (const char* shape : {"Diamond", "SQUARE", "circle", ""}) {
    EXPECT_EQ(build_error("peirce_q", {{"shape", shape}}), ProjError::InvalidOperation) << shape;
  }
  EXPECT_EQ(build_error("peirce_q", {{"shape", "horizontal"}, {"scrollx", "1.5"}}), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("peirce_q", {{"shape", "vertical"}, {"scrolly", "-2"}}), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("peirce_q", {{"shape", "vertical"}, {"scrolly", "nan"}}), ProjError::IllegalParameterValue);
  // A scroll of the other axis is not read.
  EXPECT_EQ(build_error("peirce_q", {{"shape", "horizontal"}, {"scrolly", "5"}}), ProjError::Other);
  EXPECT_EQ(build_error("lagrng", {{"W", "0"}}), ProjError::InvalidOperation);
  EXPECT_EQ(build_error("lagrng", {{"W", "-1"}}), ProjError::InvalidOperation);
  EXPECT_EQ(build_error("lagrng", {{"lat_1", "90"}}), ProjError::InvalidOperation);
  EXPECT_EQ(build_error("lagrng", {{"lat_1", "-90"}}), ProjError::InvalidOperation);
}

TEST(EllipticConf, ForwardEdgeCases) {
  // The poles by the general formulas, where the series puts them: a
  // shortcut to the rounded 1.85407 within 1e-9 of them was 30 m off the
  // images of their neighbours.
  auto guyou = *make("guyou");
  const double pole_y = fwd(guyou, 0.0, kPi / 2 - 1e-12)[1];
  for (const double lam : {0.3, -1.2}) {
    const Xy n = fwd(guyou, lam, kPi / 2);
    const Xy s = fwd(guyou, lam, -kPi / 2);
    EXPECT_NEAR(n[0], 0, 1e-15);
    EXPECT_NEAR(n[1], pole_y, 3e-12);
    EXPECT_NEAR(s[1], -pole_y, 3e-12);
  }
  EXPECT_NEAR(pole_y, 1.8540747168, 1e-10);
  EXPECT_EQ(fwd_error(guyou, 1.6, 0.0), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(fwd_error(*make("adams_hemi"), -1.6, 0.0), ProjError::OutsideProjectionDomain);
  // adams_ws1 has no special case at the pole.
  const Xy ws1 = fwd(*make("adams_ws1"), 0.0, kPi / 2);
  EXPECT_TRUE(std::isfinite(ws1[1]) && ws1[1] > 1);

  auto south = *make("peirce_q", {{"shape", "shemisphere"}});
  EXPECT_EQ(fwd_error(south, 0.5, 0.0), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(south.op->forward_2d(0.5, -1e-8).has_value());
  auto north = *make("peirce_q", {{"shape", "nhemisphere"}});
  EXPECT_TRUE(north.op->forward_2d(0.5, 0.0).has_value());
  EXPECT_EQ(fwd_error(north, 0.5, -1e-8), ProjError::OutsideProjectionDomain);

  // A whole-period scroll brings x back to where it was; a quarter period
  // moves it by K, wrapped into [-2K, 2K).
  constexpr double kK = 1.8540746773013719;
  const Xy plain = fwd(*make("peirce_q", {{"shape", "horizontal"}}), 1.0, 0.4);
  const Xy whole = fwd(*make("peirce_q", {{"shape", "horizontal"}, {"scrollx", "1"}}), 1.0, 0.4);
  EXPECT_NEAR(whole[0], plain[0], 1e-15);
  EXPECT_EQ(whole[1], plain[1]);
  for (const char* scroll : {"0.25", "-0.75", "0.5", "-0.5"}) {
    const Xy s = fwd(*make("peirce_q", {{"shape", "horizontal"}, {"scrollx", scroll}}), 1.0, 0.4);
    double expect = plain[0] + 4 * kK * std::stod(scroll);
    if (expect >= 2 * kK) expect -= 4 * kK;
    if (expect < -2 * kK) expect += 4 * kK;
    EXPECT_NEAR(s[0], expect, 1e-15) << scroll;
    EXPECT_TRUE(s[0] >= -2 * kK && s[0] < 2 * kK);
  }
  const Xy vplain = fwd(*make("peirce_q", {{"shape", "vertical"}}), 1.0, -0.4);
  const Xy vs = fwd(*make("peirce_q", {{"shape", "vertical"}, {"scrolly", "0.25"}}), 1.0, -0.4);
  EXPECT_EQ(vs[0], vplain[0]);
  EXPECT_NEAR(vs[1], vplain[1] + kK - (vplain[1] + kK >= 2 * kK ? 4 * kK : 0), 1e-15);

  auto lag = *make("lagrng");
  EXPECT_EQ(fwd(lag, 0.4, kPi / 2), (Xy{0.0, 2.0}));
  EXPECT_EQ(fwd(lag, 0.4, -kPi / 2), (Xy{0.0, -2.0}));
  EXPECT_EQ(*lag.op->inverse_2d(0.0, 2.0), (Xy{0.0, kPi / 2}));
  EXPECT_EQ(*lag.op->inverse_2d(0.0, -2.0), (Xy{0.0, -kPi / 2}));
  // With W = 1 the meridian of 180 degrees meets the equator where the
  // denominator vanishes.
  EXPECT_EQ(fwd_error(*make("lagrng", {{"W", "1"}}), kPi, 0.0), ProjError::OutsideProjectionDomain);
}

TEST(EllipticConf, Inverses) {
  auto diamond = *make("peirce_q");
  const Xy p = fwd(diamond, 0.5, 0.3);
  const Xy back = *diamond.op->inverse_2d(p[0], p[1]);
  const Xy again = fwd(diamond, back[0], back[1]);
  EXPECT_NEAR(again[0], p[0], 1e-10);
  EXPECT_NEAR(again[1], p[1], 1e-10);
  EXPECT_NEAR(back[0], 0.5, 1e-9);
  EXPECT_NEAR(back[1], 0.3, 1e-9);
  EXPECT_EQ(*make("adams_ws2")->op->inverse_2d(0.0, 0.0), (Xy{0.0, 0.0}));
  // A point of the southern hemisphere, folded out of the central square.
  const Xy s = fwd(diamond, -0.3, -0.6);
  const Xy s_back = *diamond.op->inverse_2d(s[0], s[1]);
  EXPECT_NEAR(s_back[0], -0.3, 1e-9);
  EXPECT_NEAR(s_back[1], -0.6, 1e-9);

  // Newton sweeps. The Peirce starting points of the southern hemisphere lie
  // on the fold lines, where the difference quotients straddle the fold and
  // some points there do not settle; the sweep covers the north.
  const auto inner = [](double lon, double lat) { return std::fabs(lon) < 150 && std::fabs(lat) < 70; };
  for (const char* shape : {"diamond", "square"}) {
    auto b = *make("peirce_q", {{"shape", shape}});
    EXPECT_GT(round_trip(*b.op, 2.0, 1e-9, [](double, double lat) { return lat > 2 && lat < 80; }, shape), 5000);
  }
  EXPECT_GT(round_trip(*make("adams_ws2")->op, 2.0, 1e-9, inner, "adams_ws2"), 7000);

  for (const TestParams& params : {TestParams{}, TestParams{{"W", "3"}, {"lat_1", "20"}}}) {
    auto lag = *make("lagrng", params);
    EXPECT_GT(round_trip(*lag.op, 1.0, 1e-9, [](double lon, double lat) { return std::fabs(lon) < 179 && std::fabs(lat) < 89; }, "lagrng"), 60000);
  }
}

}  // namespace
}  // namespace tervane_projections::testing
