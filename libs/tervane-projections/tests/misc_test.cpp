// The miscellaneous world-map family: van der Grinten I, CalCOFI and the
// forward-only world maps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

TEST(Misc, ForwardOnlyKeys) {
  struct Case {
    const char* key;
    const char* debug;
  };
  const Case cases[] = {
      {"larr", "Larr"},
      {"lask", "Lask"},
      {"bacon", "Bacon { bacn: true, ortl: false }"},
      {"apian", "Bacon { bacn: false, ortl: false }"},
      {"ortel", "Bacon { bacn: false, ortl: true }"},
      {"nicol", "Nicol"},
      {"gins8", "Gins8"},
      {"vandg2", "Vandg2 { vdg3: false }"},
      {"vandg3", "Vandg2 { vdg3: true }"},
      {"vandg4", "Vandg4"},
      {"august", "August"},
  };
  for (const Case& c : cases) {
    auto b = *make(c.key);
    EXPECT_EQ(b.op->debug(), c.debug);
    EXPECT_FALSE(b.lam0 || b.k0 || b.x0 || b.y0 || b.phi0 || b.over || b.ad) << c.key;
    EXPECT_EQ(b.left, IoUnits::Radians);
    EXPECT_EQ(b.right, IoUnits::Classic);
    EXPECT_FALSE(b.op->has_inverse()) << c.key;
    EXPECT_EQ(b.op->inverse_2d(0.1, 0.1).error().kind(), ProjError::NoInverse) << c.key;
    EXPECT_EQ(b.op->inverse_3d({0.1, 0.1, 0}).error().kind(), ProjError::NoInverse) << c.key;
    EXPECT_EQ(b.op->inverse_4d({0.1, 0.1, 0, 0}).error().kind(), ProjError::NoInverse) << c.key;
    EXPECT_EQ(fwd(b, 0.0, 0.0), (Xy{0.0, 0.0})) << c.key;
    // The whole globe projects to finite values.
    for (double lon = -180; lon <= 180; lon += 15) {
      for (double lat = -90; lat <= 90; lat += 15) {
        const Xy p = fwd(b, lon * kRad, lat * kRad);
        EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1])) << c.key << " " << lon << " " << lat;
      }
    }
  }
  auto bertin = *make("bertin1953");
  EXPECT_FALSE(bertin.op->has_inverse());
  EXPECT_EQ(bertin.op->debug(),
            "Bertin1953 { cos_delta_phi: 0.7431448254773942, sin_delta_phi: -0.6691306063588582, "
            "cos_delta_gamma: 1, sin_delta_gamma: 0 }");
  const Xy origin = fwd(bertin, 0.0, 0.0);
  EXPECT_GT(std::hypot(origin[0], origin[1]), 0.1);  // the rotation moves the origin
}

TEST(Misc, ForwardOnlyValues) {
  // The August constant is slightly below 4/3, so x is not 16/3.
  EXPECT_EQ(fwd(*make("august"), kPi, 0.0)[0], 5.333333333333332);

  for (const char* key : {"vandg2", "vandg3"}) {
    auto b = *make(key);
    const double phi = 0.6;
    const double bt = std::fabs(phi * 0.6366197723675814);
    EXPECT_EQ(fwd(b, 0.0, phi), (Xy{0.0, kPi * bt / (1 + std::sqrt(1 - bt * bt))})) << key;
    EXPECT_NEAR(fwd(b, 0.0, -kPi / 2)[1], -kPi, 1e-15) << key;
    EXPECT_NEAR(fwd(b, 1.0, kPi / 2)[1], kPi, 1e-4) << key;
  }

  auto v4 = *make("vandg4");
  EXPECT_EQ(fwd(v4, 2.5, 0.0), (Xy{2.5, 0.0}));
  EXPECT_EQ(fwd(v4, 1.0, kPi / 2), (Xy{0.0, kPi / 2}));
  EXPECT_EQ(fwd(v4, 1.0, -kPi / 2), (Xy{0.0, -kPi / 2}));

  // Bacon and Apian differ only in y; Ortelius agrees with Apian inside
  // +-90 degrees and differs beyond.
  auto bacon = *make("bacon");
  auto apian = *make("apian");
  auto ortel = *make("ortel");
  EXPECT_EQ(fwd(bacon, 1.0, 0.5)[1], kPi / 2 * std::sin(0.5));
  EXPECT_EQ(fwd(apian, 1.0, 0.5)[1], 0.5);
  EXPECT_EQ(fwd(ortel, 1.0, 0.5), fwd(apian, 1.0, 0.5));
  EXPECT_NE(fwd(ortel, 2.5, 0.5)[0], fwd(apian, 2.5, 0.5)[0]);
  EXPECT_EQ(fwd(ortel, -2.5, 0.5)[0], -fwd(ortel, 2.5, 0.5)[0]);

  auto nicol = *make("nicol");
  for (double phi : {-1.2, 0.3, 1.0}) {
    EXPECT_EQ(fwd(nicol, kPi / 2, phi), (Xy{kPi / 2 * std::cos(phi), kPi / 2 * std::sin(phi)}));
    EXPECT_EQ(fwd(nicol, -kPi / 2, phi), (Xy{-kPi / 2 * std::cos(phi), kPi / 2 * std::sin(phi)}));
  }

  // Bertin 1953 stretches y where y > 0 and x where y < 0, so the image is
  // not symmetric about its own horizontal axis.
  auto bertin = *make("bertin1953");
  const Xy a = fwd(bertin, 1.0, 0.7);
  const Xy b = fwd(bertin, 1.0, -0.7);
  EXPECT_GT(a[1], 0.0);
  EXPECT_LT(b[1], 0.0);
}

// Points where the published expressions cancel: near the centre, the
// central meridian, the equator and the poles. The expected values are the
// formulas evaluated at 40 digits (on the unit sphere; 1e-10 is 0.6 mm on
// the Earth). Before, the first vandg point came out 900 m off, the second
// at the north pole, the vandg2 equator 200 m north, vandg4 near its centre
// at the pole or refused, and the Ortelius pole 64 m off.
TEST(Misc, AgreeWithTheFormulaNearTheAxes) {
  struct Case {
    const char* key;
    double lon, lat;  // degrees
    double x, y;
  };
  const Case cases[] = {
      {"vandg", 0.01, 0.01, 0.0001745329246607511, 0.00017453292573814475},
      {"vandg", 1e-06, 0.001, 1.7453292519404615e-08, 1.745329252048198e-05},
      {"vandg", 0.001, 0.1, 1.7453287133121293e-05, 0.00174532979067656},
      {"vandg", 1, 0.001, 0.01745329251940463, 1.7453292523474655e-05},
      {"vandg2", 30, 0, 0.5235987755982989, 0.0},
      {"vandg2", 0.001, 0.001, 1.7453292519404614e-05, 1.745329252102066e-05},
      {"vandg2", 1e-07, 45, 1.6200202495954748e-09, 0.8417872144769329},
      {"vandg3", 1e-06, 30, 1.6939515558131683e-08, 0.5390120844526473},
      {"vandg3", 1e-05, 0, 1.7453292519943297e-07, 0.0},
      {"vandg4", 1e-07, 0.0001, 1.7453292519921747e-09, 1.7453292519943296e-06},
      {"vandg4", 0.01, 0.01, 0.0001745329230447055, 0.00017453292519948086},
      {"vandg4", 0.0001, 0.1, 1.7453270972668581e-06, 0.0017453292519943302},
      {"vandg4", 1e-06, 0.001, 1.745329251778857e-08, 1.7453292519943296e-05},
      {"vandg4", 150, 1e-06, 2.6179938779914944, 1.745329262767967e-08},
      {"vandg4", 30, 60, 0.3000755699419708, 1.0584905028046876},
      {"bacon", 1e-07, 30, 1.308996938995747e-09, 0.7853981633974483},
      {"apian", 1e-06, 45, 1.3089969389957472e-08, 0.7853981633974483},
      {"ortel", 120, 90, 0.5235987755982989, 1.5707963267948966},
  };
  for (const Case& c : cases) {
    const Xy p = fwd(*make(c.key), c.lon * kRad, c.lat * kRad);
    EXPECT_NEAR(p[0], c.x, 1e-10) << c.key << " " << c.lon << " " << c.lat;
    EXPECT_NEAR(p[1], c.y, 1e-10) << c.key << " " << c.lon << " " << c.lat;
    const Xy m = fwd(*make(c.key), -c.lon * kRad, -c.lat * kRad);
    EXPECT_NEAR(m[0], -c.x, 1e-10) << c.key << " " << -c.lon << " " << -c.lat;
    EXPECT_NEAR(m[1], -c.y, 1e-10) << c.key << " " << -c.lon << " " << -c.lat;
  }
}

TEST(Misc, VanDerGrinten) {
  auto b = *make("vandg");
  EXPECT_EQ(b.op->debug(), "Vandg { over: false }");
  EXPECT_TRUE(b.op->has_inverse());
  EXPECT_EQ(fwd(b, 2.0, 0.0), (Xy{2.0, 0.0}));
  for (double phi : {0.5, -0.5}) {
    const double y = kPi * std::tan(std::asin(std::fabs(2 * phi / kPi)) / 2);
    EXPECT_EQ(fwd(b, 0.0, phi), (Xy{0.0, phi < 0 ? -y : y}));
  }
  EXPECT_NEAR(fwd(b, 1.0, kPi / 2)[1], kPi, 1e-15);
  EXPECT_NEAR(fwd(b, 1.0, -kPi / 2)[1], -kPi, 1e-15);
  EXPECT_EQ(b.op->forward_2d(0.0, kPi / 2 + 1e-6).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(*b.op->inverse_2d(0.0, 0.0), (Xy{0.0, 0.0}));
  auto eq = *b.op->inverse_2d(2.0, 0.0);
  EXPECT_EQ(eq[1], 0.0);
  EXPECT_NEAR(eq[0], 2.0, 1e-15);
  // The inverse solves a cubic through an arc cosine, which near the centre
  // of the map loses about 1e-8 of the latitude; Newton's method on the
  // forward takes it the rest of the way.
  EXPECT_GT(round_trip(*b.op, 1.0, 1e-11, everywhere, "vandg"), 64000);
  for (const Xy q : {Xy{1.7e-7 * kRad, 1.4e-4 * kRad}, Xy{0.48 * kRad, 89.99999999 * kRad}, Xy{-1e-9, 0.3}}) {
    const Xy f = fwd(b, q[0], q[1]);
    const Xy back = *b.op->inverse_2d(f[0], f[1]);
    EXPECT_NEAR(back[0] * std::cos(q[1]), q[0] * std::cos(q[1]), 1e-13);
    EXPECT_NEAR(back[1], q[1], 1e-13);
  }

  // With `over` a longitude beyond 180 degrees is drawn outside the circle
  // and comes back.
  auto over = *make("vandg", {{"over", std::nullopt}});
  const Xy p = fwd(over, 200 * kRad, 0.4);
  EXPECT_GT(std::hypot(p[0], p[1]), kPi);
  const Xy back = *over.op->inverse_2d(p[0], p[1]);
  EXPECT_NEAR(back[0], 200 * kRad, 1e-9);
  EXPECT_NEAR(back[1], 0.4, 1e-9);
}

TEST(Misc, CalCOFI) {
  for (const Ellipsoid* el : {&sphere(), &wgs84()}) {
    auto b = *make("calcofi", {}, *el);
    // Grid numbers: the engine must not apply lon_0, x_0, y_0, the semi-major
    // axis or longitude wrapping.
    EXPECT_EQ(b.lam0, 0.0);
    EXPECT_EQ(b.x0, 0.0);
    EXPECT_EQ(b.y0, 0.0);
    EXPECT_EQ(b.over, true);
    EXPECT_FALSE(b.k0 || b.phi0);
    EXPECT_EQ(b.right, IoUnits::Projected);
    const Xy o = fwd(b, -121.15 * kRad, 34.15 * kRad);
    EXPECT_NEAR(o[0], 80, 1e-9);
    EXPECT_NEAR(o[1], 60, 1e-9);
    EXPECT_EQ(b.op->forward_2d(0.3, kPi / 2).error().kind(), ProjError::OutsideProjectionDomain);
    EXPECT_EQ(b.op->forward_2d(0.3, -kPi / 2).error().kind(), ProjError::OutsideProjectionDomain);
    EXPECT_GT(round_trip(*b.op, 1.0, 1e-9, [](double, double lat) { return std::fabs(lat) < 89; }, "calcofi"),
              60000);
  }
  // Sphere and ellipsoid give different line numbers away from O.
  const Xy s = fwd(*make("calcofi"), -124 * kRad, 30 * kRad);
  const Xy e = fwd(*make("calcofi", {}, wgs84()), -124 * kRad, 30 * kRad);
  EXPECT_GT(std::fabs(s[0] - e[0]), 1e-3);
  EXPECT_EQ(make("calcofi", {}, wgs84())->op->debug(),
            "CalCOFI { e: " + support::format_f64_shortest(wgs84().e) + ", is_sphere: false }");
}

}  // namespace
}  // namespace tervane_projections::testing
