// healpix, rhealpix, qsc, s2, isea and airocean.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "world_fixture.hpp"

namespace tervane_projections::testing {
namespace {

using tervane_core::Xy;

constexpr double kEps = 1e-15;

Xy fwd(const ProjBuild& b, double lam, double phi) {
  auto r = b.op->forward_2d(lam, phi);
  EXPECT_TRUE(r.has_value()) << b.op->debug().substr(0, 60) << " at " << lam << ", " << phi;
  return r ? *r : Xy{NAN, NAN};
}
Xy inv(const ProjBuild& b, double x, double y) {
  auto r = b.op->inverse_2d(x, y);
  EXPECT_TRUE(r.has_value()) << b.op->debug().substr(0, 60) << " at " << x << ", " << y;
  return r ? *r : Xy{NAN, NAN};
}
ProjError::Kind fwd_error(const ProjBuild& b, double lam, double phi) {
  auto r = b.op->forward_2d(lam, phi);
  return r ? ProjError::Other : r.error().kind();
}
ProjError::Kind inv_error(const ProjBuild& b, double x, double y) {
  auto r = b.op->inverse_2d(x, y);
  return r ? ProjError::Other : r.error().kind();
}
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- HEALPix

TEST(Healpix, BandCapsAndRotation) {
  auto b = *make("healpix");
  EXPECT_FALSE(b.lam0 || b.k0 || b.x0 || b.y0 || b.phi0 || b.over || b.ad);
  EXPECT_EQ(b.right, IoUnits::Classic);
  // On the sphere the equator keeps its longitude exactly.
  for (double lam : {-3.0, -0.5, 0.0, 1.25, kPi}) {
    EXPECT_EQ(fwd(b, lam, 0.0), (Xy{lam, 0.0}));
  }
  // lambda = pi in a polar cap belongs to cap 3 (centre 3 pi / 4), not 4.
  const double phi = 80 * kRad;
  const double sigma = std::sqrt(3 * (1 - std::sin(phi)));
  Xy p = fwd(b, kPi, phi);
  EXPECT_NEAR(p[0], 3 * kPi / 4 + (kPi / 4) * sigma, 1e-15);
  EXPECT_NEAR(p[1], (kPi / 4) * (2 - sigma), 1e-15);
  // Longitudes beyond -pi (with `over`) stay with cap 0, and non-finite
  // ones still give a cap.
  p = fwd(b, -3.5, phi);
  EXPECT_NEAR(p[0], -3 * kPi / 4 + (-3.5 + 3 * kPi / 4) * sigma, 1e-15);
  EXPECT_TRUE(b.op->forward_2d(-1e300, phi).has_value());
  EXPECT_TRUE(b.op->forward_2d(NAN, phi).has_value());

  // rot_xy = 90 turns the plane a quarter turn; the inverse undoes it.
  auto r = *make("healpix", {{"rot_xy", "90"}});
  const Xy plain = fwd(b, 0.7, 0.9);
  const Xy turned = fwd(r, 0.7, 0.9);
  EXPECT_NEAR(turned[0], plain[1], 1e-15);
  EXPECT_NEAR(turned[1], -plain[0], 1e-15);
  const Xy back = inv(r, turned[0], turned[1]);
  EXPECT_NEAR(back[0], 0.7, 1e-14);
  EXPECT_NEAR(back[1], 0.9, 1e-14);
}

TEST(Healpix, InverseImage) {
  auto b = *make("healpix");
  // A vertex of the outline is inside.
  EXPECT_TRUE(b.op->inverse_2d(-kPi - kEps, kPi / 4).has_value());
  // The top of the image between the cap tips is not.
  EXPECT_EQ(inv_error(b, 0.0, kPi / 2), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(inv_error(b, 3.5, 0.0), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(inv_error(b, NAN, 0.0), ProjError::OutsideProjectionDomain);
  // A cap tip.
  const Xy pole = inv(b, kPi / 4, kPi / 2);
  EXPECT_EQ(pole[1], kPi / 2);
}

TEST(Healpix, RoundTrips) {
  for (const Ellipsoid* el : {&sphere(), &wgs84()}) {
    auto h = *make("healpix", {}, *el);
    EXPECT_GT(round_trip(*h.op, 1.0, 1e-9, everywhere, "healpix"), 60000);
    auto hr = *make("healpix", {{"rot_xy", "-33"}}, *el);
    EXPECT_GT(round_trip(*hr.op, 3.0, 1e-9, everywhere, "healpix rot_xy"), 7000);
    for (const char* ns : {"0", "1", "2", "3"}) {
      for (const char* ss : {"0", "3"}) {
        auto r = *make("rhealpix", {{"north_square", ns}, {"south_square", ss}}, *el);
        EXPECT_GT(round_trip(*r.op, 3.0, 1e-9, everywhere, std::string("rhealpix ") + ns + ss), 7000);
      }
    }
  }
  auto w = *make("healpix", {}, wgs84());
  EXPECT_TRUE(has(w.op->debug(), "apa: Some(Apa"));
  EXPECT_TRUE(has(make("healpix")->op->debug(), "apa: None, qp: 0, rqda: 1"));
}

TEST(Healpix, RHealpixSquares) {
  auto b = *make("rhealpix");
  Xy p = fwd(b, 0.3, kPi / 2);
  EXPECT_NEAR(p[0], -3 * kPi / 4, 1e-15);
  EXPECT_NEAR(p[1], kPi / 2, 1e-15);
  auto w = *make("rhealpix", {}, wgs84());
  const double rqda = fwd(w, 1.0, 0.0)[0];  // the equator maps to x = rqda * lambda
  p = fwd(w, 0.3, kPi / 2);
  EXPECT_NEAR(p[0], -3 * kPi / 4 * rqda, 1e-15);
  EXPECT_NEAR(p[1], kPi / 2 * rqda, 1e-15);
  EXPECT_EQ(inv(b, 0.0, 0.0), (Xy{0.0, 0.0}));
  // With the north square at 2 the north pole moves to the centre of cap 2.
  auto b2 = *make("rhealpix", {{"north_square", "2"}});
  p = fwd(b2, 0.3, kPi / 2);
  EXPECT_NEAR(p[0], kPi / 4, 1e-15);
  // Outside the squares.
  EXPECT_EQ(inv_error(b, 0.5, 2.0), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(b2.op->inverse_2d(0.5, 2.0).has_value());

  // Square numbers are 0 to 3; the whole value is checked, so 2^32 is not
  // taken for 0. A bad value is final: the dispatcher tries no other family.
  for (const char* bad : {"4", "-1", "4294967296", "-4294967296"}) {
    for (const char* key : {"north_square", "south_square"}) {
      auto r = make("rhealpix", {{key, bad}});
      ASSERT_FALSE(r.has_value()) << key << "=" << bad;
      EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
    }
  }
}

// ---------------------------------------------------------------- cube faces

TEST(Cube, FaceChoice) {
  struct Case {
    const char* lon0;
    double lat0_deg;
    const char* qsc_face;
    const char* s2_face;
  };
  const Case cases[] = {
      {"0", 70, "Top", "Top"},          {"0", -70, "Bottom", "Bottom"},
      {"0", 60, "Front", "Front"},      {"100", 0, "Right", "Right"},
      {"-100", 0, "Left", "Left"},      {"170", 0, "Back", "Back"},
      {"2.356194490192345r", 0, "Right", "Right"},  // exactly 3 pi / 4
      {"0.7853981633974483r", 0, "Front", "Front"},  // exactly pi / 4
  };
  for (const Case& c : cases) {
    const TestParams p{{"lon_0", c.lon0}};
    EXPECT_TRUE(has(make("qsc", p, sphere(), c.lat0_deg)->op->debug(), std::string("face: ") + c.qsc_face))
        << c.lon0 << " " << c.lat0_deg;
    EXPECT_TRUE(has(make("s2", p, sphere(), c.lat0_deg)->op->debug(), std::string("face: ") + c.s2_face))
        << c.lon0 << " " << c.lat0_deg;
  }
}

// Whether (lon, lat) in degrees lies well inside the cube face centred on
// (lon_c, lat_c) in {(0,0), (90,0), (180,0), (-90,0), (0,90), (0,-90)}.
bool inside_face(double lon, double lat, int face) {
  const double v[3] = {std::cos(lat * kRad) * std::cos(lon * kRad), std::cos(lat * kRad) * std::sin(lon * kRad),
                       std::sin(lat * kRad)};
  const int axis[6] = {0, 1, 0, 1, 2, 2};
  const double sign[6] = {1, 1, -1, -1, 1, -1};
  const double along = sign[face] * v[axis[face]];
  for (int k = 0; k < 3; ++k) {
    if (k != axis[face] && std::fabs(v[k]) > 0.98 * along) return false;
  }
  return along > 0;
}

TEST(Cube, QscRoundTripsAndCentre) {
  auto b = *make("qsc");
  EXPECT_EQ(fwd(b, 0.0, 0.0), (Xy{0.0, 0.0}));
  EXPECT_EQ(inv(b, 0.0, 0.0), (Xy{0.0, 0.0}));
  // The face corner is at (1, 1).
  const Xy corner = fwd(b, kPi / 4, std::atan(std::sqrt(0.5)));
  EXPECT_NEAR(corner[0], 1.0, 1e-12);
  EXPECT_NEAR(corner[1], 1.0, 1e-12);
  // Side faces are centred on lon_0 (which the engine subtracts), so every
  // side face sees its points around longitude 0.
  struct FaceCase {
    const char* lon0;
    double lat0;
    int sweep_face;
  };
  const FaceCase faces[] = {{"0", 0, 0}, {"90", 0, 0}, {"180", 0, 0}, {"-90", 0, 0}, {"0", 90, 4}, {"0", -90, 5}};
  for (const Ellipsoid* el : {&sphere(), &wgs84()}) {
    for (const FaceCase& f : faces) {
      auto q = *make("qsc", {{"lon_0", f.lon0}}, *el, f.lat0);
      const int n = round_trip(*q.op, 1.0, 1e-9, [&](double lon, double lat) { return inside_face(lon, lat, f.sweep_face); },
                               std::string("qsc ") + f.lon0 + " " + std::to_string(f.lat0));
      EXPECT_GT(n, 5000);
    }
  }
}

TEST(Cube, S2WarpingModes) {
  struct Case {
    const char* mode;
    Xy centre;
  };
  for (const Case& c : {Case{"none", {0, 0}}, Case{"linear", {0.5, 0.5}}, Case{"quadratic", {0.5, 0.5}},
                        Case{"tangent", {0.5, 0.5}}}) {
    auto b = *make("s2", {{"UVtoST", c.mode}});
    EXPECT_EQ(fwd(b, 0.0, 0.0), c.centre) << c.mode;
  }
  auto b = *make("s2");
  EXPECT_EQ(fwd(b, 0.0, 0.0), (Xy{0.5, 0.5}));
  EXPECT_TRUE(has(b.op->debug(), "uv_to_st: Quadratic"));
  // Faces are absolute: the engine must not subtract lon_0; output in metres.
  EXPECT_EQ(b.lam0, 0.0);
  EXPECT_EQ(b.right, IoUnits::Projected);

  auto top = *make("s2", {{"UVtoST", "tangent"}}, sphere(), 70);
  EXPECT_EQ(inv(top, 0.5, 0.5), (Xy{0.0, kPi / 2}));

  for (const char* bad : {"Linear", "", "cubic"}) {
    auto r = make("s2", {{"UVtoST", bad}});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(Cube, S2RefusesPointsOffItsFace) {
  auto front = *make("s2", {{"UVtoST", "linear"}});
  // The antipode of the face centre would be mirrored onto the face centre.
  EXPECT_EQ(fwd_error(front, kPi, 0.0), ProjError::OutsideProjectionDomain);
  // On the face plane's horizon the division by zero would give infinities.
  EXPECT_EQ(fwd_error(front, kPi / 2, 0.0), ProjError::OutsideProjectionDomain);
  // On a neighbouring face.
  EXPECT_EQ(fwd_error(front, 60 * kRad, 0.0), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(fwd_error(front, 0.0, 50 * kRad), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(fwd_error(front, NAN, 0.0), ProjError::OutsideProjectionDomain);
  // Face edges and corners still project.
  Xy p = fwd(front, kPi / 4, 0.0);
  EXPECT_NEAR(p[0], 1.0, 1e-15);
  p = fwd(front, -kPi / 4, std::atan(std::sqrt(0.5)));
  EXPECT_NEAR(p[0], 0.0, 1e-15);
  EXPECT_NEAR(p[1], 1.0, 1e-15);
  auto bottom = *make("s2", {}, sphere(), -70);
  EXPECT_EQ(fwd_error(bottom, 0.0, 80 * kRad), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(bottom.op->forward_2d(0.0, -80 * kRad).has_value());
}

TEST(Cube, S2RoundTrips) {
  // Face centres in absolute longitude, as the S2 faces number them.
  struct FaceCase {
    const char* lon0;
    double lat0;
    int sweep_face;
  };
  const FaceCase faces[] = {{"0", 0, 0}, {"90", 0, 1}, {"180", 0, 2}, {"-90", 0, 3}, {"0", 90, 4}, {"0", -90, 5}};
  for (const Ellipsoid* el : {&sphere(), &wgs84()}) {
    for (const char* mode : {"linear", "quadratic", "tangent", "none"}) {
      for (const FaceCase& f : faces) {
        auto s = *make("s2", {{"lon_0", f.lon0}, {"UVtoST", mode}}, *el, f.lat0);
        const int n = round_trip(*s.op, 2.0, 1e-9,
                                 [&](double lon, double lat) { return inside_face(lon, lat, f.sweep_face); },
                                 std::string("s2 ") + mode + " " + f.lon0);
        EXPECT_GT(n, 1200);
      }
    }
  }
}

// ---------------------------------------------------------------- isea

TEST(Isea, InverseOnlyForTheStandardConfiguration) {
  auto b = *make("isea");
  EXPECT_TRUE(b.op->has_inverse());
  for (const TestParams& p : {TestParams{{"azi", "1"}}, TestParams{{"aperture", "4"}},
                              TestParams{{"resolution", "5"}}, TestParams{{"mode", "hex"}},
                              TestParams{{"lat_0", "50"}}}) {
    auto r = *make("isea", p);
    EXPECT_FALSE(r.op->has_inverse());
    EXPECT_EQ(inv_error(r, 0.0, 0.0), ProjError::NoInverse);
  }
  // Grid numbers are compared whole: 2^32 + 3 is not aperture 3.
  EXPECT_FALSE(make("isea", {{"aperture", "4294967299"}})->op->has_inverse());
  EXPECT_FALSE(make("isea", {{"resolution", "-4294967292"}})->op->has_inverse());
  EXPECT_TRUE(has(make("isea", {{"aperture", "4294967299"}})->op->debug(), "aperture: 2147483647"));
  // Only plane coordinates are produced.
  for (const char* mode : {"hex", "di", "dd"}) {
    EXPECT_EQ(fwd_error(*make("isea", {{"mode", mode}}), 0.1, 0.2), ProjError::OutsideProjectionDomain);
  }
  EXPECT_TRUE(make("isea", {{"mode", "plane"}})->op->has_inverse());
}

TEST(Isea, ForwardValuesAndOrientations) {
  auto b = *make("isea");
  Xy p = fwd(b, 0.1, 0.2);
  EXPECT_NEAR(p[0], -0.0993430, 5e-8);
  EXPECT_NEAR(p[1], 0.7103965, 5e-8);
  Xy back = inv(b, p[0], p[1]);
  EXPECT_NEAR(back[0], 0.1, 1e-10);
  EXPECT_NEAR(back[1], 0.2, 1e-10);

  // Unknown orientation names mean the standard one.
  EXPECT_EQ(fwd(*make("isea", {{"orient", "north"}}), 0.1, 0.2), p);
  auto pole = *make("isea", {{"orient", "pole"}});
  EXPECT_TRUE(pole.op->has_inverse());
  EXPECT_TRUE(has(pole.op->debug(), "o_lat: 1.5707963267948966, o_lon: 0,"));
  EXPECT_TRUE(has(pole.op->debug(), "orientation: Some(IseaOrientation { lat: 0, lon: 0,"));
}

TEST(Isea, LonZeroTurnsTheGlobeOnce) {
  // lon_0 is the orientation longitude; the build pins the engine's central
  // meridian so the longitude is not also shifted by it.
  auto b = *make("isea");
  EXPECT_EQ(b.lam0, 0.0);
  auto same = *make("isea", {{"lon_0", "11.25"}});  // the standard pi / 16
  EXPECT_EQ(same.lam0, 0.0);
  EXPECT_TRUE(same.op->has_inverse());
  const Xy p = fwd(b, 0.1, 0.2);
  const Xy q = fwd(same, 0.1, 0.2);
  EXPECT_NEAR(q[0], p[0], 1e-15);
  EXPECT_NEAR(q[1], p[1], 1e-15);
  // Turning the orientation by 72 degrees (one face column) moves the point
  // by exactly one face, whatever longitude it had.
  auto turned = *make("isea", {{"lon_0", "83.25"}});
  const Xy t = fwd(turned, 0.1 + 72 * kRad, 0.2);
  EXPECT_NEAR(t[0], p[0], 1e-12);
  EXPECT_NEAR(t[1], p[1], 1e-12);
}

TEST(Isea, RoundTrips) {
  for (const char* orient : {"isea", "pole"}) {
    auto b = *make("isea", {{"orient", orient}});
    // The poles themselves lose their longitude.
    EXPECT_GT(round_trip(*b.op, 1.0, 1e-9, [](double, double lat) { return std::fabs(lat) < 89; }, orient), 60000);
  }
}

// ---------------------------------------------------------------- airocean

TEST(Airocean, NetPoints) {
  constexpr double kSx = 0.9105929973100293;
  constexpr double kSy = 0.5257311121191336;
  auto b = *make("airocean");
  Xy p = fwd(b, 10.536199 * kRad, 64.7 * kRad);
  EXPECT_NEAR(p[0], 1.8211860, 5e-7);
  EXPECT_NEAR(p[1], 3.1543867, 5e-7);
  p = fwd(b, 0.1, 0.2);
  EXPECT_NEAR(p[0], 2.4657422, 5e-8);
  EXPECT_NEAR(p[1], 3.7021163, 5e-8);

  // P0 exactly: the shared vertex of triangles 0 to 4.
  const double p0[3] = {0.42015242670871, 0.07814524940278296, 0.9040825506150193};
  p = fwd(b, std::atan2(p0[1], p0[0]), std::asin(p0[2]));
  EXPECT_NEAR(p[0], 2 * kSx, 1e-12);
  EXPECT_NEAR(p[1], 6 * kSy, 1e-12);
  // The centre of the face cut in three (P3 + P7 + P8) / 3.
  const double c[3] = {(-0.4146822253203352 - 0.3557814025329447 - 0.9950094394362416) / 3,
                       (0.6559624054348008 + 0.8435800024661781 + 0.09134779527642793) / 3,
                       (0.6306758078914754 - 0.40223422660292557 - 0.040147175877166645) / 3};
  p = fwd(b, std::atan2(c[1], c[0]), std::atan2(c[2], std::hypot(c[0], c[1])));
  EXPECT_NEAR(p[0], 2.0 / 3 * kSx, 1e-12);
  EXPECT_NEAR(p[1], 8 * kSy, 1e-12);

  auto h = *make("airocean", {{"orient", "horizontal"}});
  const Xy up = fwd(b, -1.2, -0.4);
  const Xy side = fwd(h, -1.2, -0.4);
  EXPECT_NEAR(side[0], 5.78304223331047 - up[1], 1e-12);
  EXPECT_NEAR(side[1], up[0], 1e-12);

  EXPECT_EQ(inv_error(b, -1.0, -1.0), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(inv_error(b, 3 * kSx + 0.01, 1.0), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(fwd_error(b, NAN, 0.0), ProjError::OutsideProjectionDomain);
}

TEST(Airocean, RoundTrips) {
  for (const char* orient : {"upright", "horizontal"}) {
    auto s = *make("airocean", {{"orient", orient}});
    EXPECT_GT(round_trip(*s.op, 1.0, 1e-12, [](double, double lat) { return std::fabs(lat) < 89; }, orient), 60000);
    auto e = *make("airocean", {{"orient", orient}}, wgs84());
    EXPECT_GT(round_trip(*e.op, 1.0, 1e-9, [](double, double lat) { return std::fabs(lat) < 89; }, orient), 60000);
  }
}

}  // namespace
}  // namespace tervane_projections::testing
