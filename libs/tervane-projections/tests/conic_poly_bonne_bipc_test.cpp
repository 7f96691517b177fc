// The polyconic, the rectangular polyconic, Bonne and the bipolar oblique
// conic.

#include <gtest/gtest.h>

#include <cmath>

#include "conic_fixture.hpp"

namespace tervane_projections::conic_test {
namespace {

using tervane_core::Dual2;

TEST(Poly, Equator) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto b = build_key("poly", *el, {{"lat_0", "30"}});
    ASSERT_TRUE(b.has_value());
    const auto* p = as<conic::Poly>(*b);
    // ml0 is the origin's meridian distance on the ellipsoid, -phi0 on the sphere.
    const double y_equator = el->es == 0 ? -30 * kDeg : -p->ml0;
    if (el->es == 0) {
      EXPECT_EQ(p->ml0, -30 * kDeg);
    }
    auto xy = b->op->forward_2d(0.7, 0);
    EXPECT_EQ((*xy)[0], 0.7);
    EXPECT_EQ((*xy)[1], y_equator);
    auto lp = b->op->inverse_2d(0.7, y_equator);
    EXPECT_EQ((*lp)[0], 0.7);
    EXPECT_EQ((*lp)[1], 0);
  }
}

TEST(Poly, InverseFailures) {
  // On the central meridian beyond the pole's meridian distance: no point.
  auto ell = build_key("poly", unit_wgs84(), {});
  EXPECT_EQ(ell->op->inverse_2d(0, kHalfPi).error().kind(), ProjError::OutsideProjectionDomain);
  // Points beyond the map's edge, past the meridian opposite the central one.
  auto sph = build_key("poly", unit_sphere(), {});
  EXPECT_EQ(sph->op->inverse_2d(3.5, 1.0).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_EQ(sph->op->inverse_2d(3.3, 0.0).error().kind(), ProjError::OutsideProjectionDomain);
  // (3, 0.5) is not beyond it, though the former iteration refused it: it is
  // the image of longitude 174.72 degrees, latitude 5.12.
  const Xy p = *sph->op->inverse_2d(3.0, 0.5);
  const Xy back = *sph->op->forward_2d(p[0], p[1]);
  EXPECT_NEAR(p[0], 174.72339656935 * kDeg, 1e-12);
  EXPECT_NEAR(back[0], 3.0, 1e-14);
  EXPECT_NEAR(back[1], 0.5, 1e-14);
}

TEST(Poly, InverseFarFromTheCentralMeridian) {
  // Far from the central meridian, near a pole, Newton's method settles on
  // a root beyond the pole (and used to refuse these points); the root
  // between the equator and the pole is the latitude.
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto b = build_key("poly", *el, {});
    for (const auto& [lon, lat] : {std::pair{-90.0, -80.0}, {-86.12, 23.12}, {170.0, 60.0}, {-179.0, -5.0}}) {
      auto xy = b->op->forward_2d(lon * kDeg, lat * kDeg);
      ASSERT_TRUE(xy.has_value());
      auto back = b->op->inverse_2d((*xy)[0], (*xy)[1]);
      ASSERT_TRUE(back.has_value()) << lon << " " << lat;
      EXPECT_NEAR((*back)[0], lon * kDeg, 1e-12) << lon << " " << lat;
      EXPECT_NEAR((*back)[1], lat * kDeg, 1e-12) << lon << " " << lat;
    }
  }
}

TEST(Poly, TwinInverse) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto b = build_key("poly", *el, {{"lat_0", "30"}});
    ASSERT_TRUE(b.has_value() && b->ad);
    for (const double lam : {-1.0, 0.0, 0.4}) {
      for (const double phi : {-1.0, 0.0, 0.5, 1.2}) {
        auto xy = *b->op->forward_2d(lam, phi);
        auto lp = b->ad->project_inv_dual2(xy[0], xy[1]);
        ASSERT_TRUE(lp.has_value()) << lam << " " << phi;
        EXPECT_NEAR((*lp)[0].val, lam, 1e-9);
        EXPECT_NEAR((*lp)[1].val, phi, 1e-9);
        EXPECT_EQ((*lp)[0].der[0], 0);
        EXPECT_EQ((*lp)[1].der[1], 0);
      }
    }
  }
}

TEST(Rpoly, ForwardOnly) {
  auto plain = build_key("rpoly", unit_sphere(), {});
  auto zero = build_key("rpoly", unit_sphere(), {{"lat_ts", "0"}});
  auto ts = build_key("rpoly", unit_sphere(), {{"lat_ts", "-30"}});
  ASSERT_TRUE(plain.has_value() && zero.has_value() && ts.has_value());
  // Without a true-scale latitude fa = lam / 2: the equator keeps its length.
  EXPECT_EQ((*plain->op->forward_2d(0.8, 0))[0], 0.8);
  for (const double phi : {-0.6, 0.0, 1.1}) {
    EXPECT_EQ(*plain->op->forward_2d(0.8, phi), *zero->op->forward_2d(0.8, phi));
  }
  const auto* r = as<conic::Rpoly>(*ts);
  EXPECT_TRUE(r->mode);
  EXPECT_DOUBLE_EQ(r->fxb, 0.5 * std::sin(30 * kDeg));
  EXPECT_DOUBLE_EQ((*ts->op->forward_2d(0.8, 0))[0], 2 * r->fxa * std::tan(0.8 * r->fxb));

  const auto& op = *plain->op;
  EXPECT_FALSE(op.has_inverse());
  EXPECT_EQ(op.inverse_2d(0.1, 0.1).error().kind(), ProjError::NoInverse);
  EXPECT_EQ(op.inverse_3d({0.1, 0.1, 0}).error().kind(), ProjError::NoInverse);
  EXPECT_EQ(op.inverse_4d({0.1, 0.1, 0, 0}).error().kind(), ProjError::NoInverse);
}

TEST(Bonne, BuildAndApex) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    auto r = build_key("bonne", *el, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);

    // With the standard parallel at the pole the apex is the pole itself.
    auto polar = build_key("bonne", *el, {{"lat_1", "90"}});
    ASSERT_TRUE(polar.has_value());
    if (el->es == 0) {
      EXPECT_EQ(as<conic::Bonne>(*polar)->cphi1, 0);
    }
    EXPECT_EQ(*polar->op->forward_2d(0.6, kHalfPi), (Xy{0, 0}));

    auto b = build_key("bonne", *el, {{"lat_1", "45"}});
    ASSERT_TRUE(b.has_value());
    // Beyond the south pole's distance from the apex.
    auto beyond = b->op->inverse_2d(0, -4);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind(), ProjError::OutsideProjectionDomain);
    // The standard parallel's point on the central meridian is the origin.
    auto o = b->op->forward_2d(0, 45 * kDeg);
    EXPECT_NEAR((*o)[0], 0, 1e-15);
    EXPECT_NEAR((*o)[1], 0, 1e-15);
  }
}

TEST(Bipc, PolesAndCones) {
  auto b = build_key("bipc", unit_sphere(), {});
  ASSERT_TRUE(b.has_value());
  const auto& op = *b->op;
  // The north pole belongs to the first cone (x >= 0), the south pole to
  // the second (x < 0); both come back to their latitude.
  for (const double pole : {kHalfPi, -kHalfPi}) {
    auto xy = op.forward_2d(0.2, pole);
    ASSERT_TRUE(xy.has_value());
    EXPECT_EQ((*xy)[0] < 0, pole < 0);
    auto lp = op.inverse_2d((*xy)[0], (*xy)[1]);
    ASSERT_TRUE(lp.has_value());
    EXPECT_NEAR((*lp)[1], pole, 1e-9);
  }
  // South-west of the second cone's pole (110 W, 20 S), across the cut
  // opposite the first pole: the point keeps to its own cone's side of the
  // map and comes back.
  auto far = op.forward_2d(-170 * kDeg, -60 * kDeg);
  ASSERT_TRUE(far.has_value());
  EXPECT_LT((*far)[0], 0);
  auto far_back = op.inverse_2d((*far)[0], (*far)[1]);
  ASSERT_TRUE(far_back.has_value());
  EXPECT_NEAR((*far_back)[0], -170 * kDeg, 1e-10);
  EXPECT_NEAR((*far_back)[1], -60 * kDeg, 1e-10);
  // Near the line where the cones meet, close to the second pole, the
  // inverse iteration settles on the wrong radius; it must not answer with
  // another point.
  for (const auto& [lon, lat] : {std::pair{-130.0, 0.0}, {-114.0, -15.0}, {-110.0, -20.0}}) {
    auto xy = op.forward_2d(lon * kDeg, lat * kDeg);
    ASSERT_TRUE(xy.has_value());
    auto lp = op.inverse_2d((*xy)[0], (*xy)[1]);
    if (lp) {
      EXPECT_NEAR((*lp)[0], lon * kDeg, 1e-10);
      EXPECT_NEAR((*lp)[1], lat * kDeg, 1e-10);
    } else {
      EXPECT_EQ(lp.error().kind(), ProjError::OutsideProjectionDomain);
    }
  }
  // Too far from both poles.
  EXPECT_EQ(op.forward_2d(-170 * kDeg, 0).error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(Bipc, SkewRotation) {
  auto plain = build_key("bipc", unit_sphere(), {});
  auto ns = build_key("bipc", unit_sphere(), {{"ns", std::nullopt}});
  ASSERT_TRUE(plain.has_value() && ns.has_value());
  const double c = 0.6969152303867837, s = 0.7171535133114361;
  for (const auto& [lon, lat] : {std::pair{-100.0, 40.0}, {-60.0, -20.0}}) {
    const auto p = *plain->op->forward_2d(lon * kDeg, lat * kDeg);
    const auto r = *ns->op->forward_2d(lon * kDeg, lat * kDeg);
    EXPECT_NEAR(r[0], -p[0] * c - p[1] * s, 1e-15);
    EXPECT_NEAR(r[1], p[0] * s - p[1] * c, 1e-15);
    const auto back = *ns->op->inverse_2d(r[0], r[1]);
    EXPECT_NEAR(back[0], lon * kDeg, 1e-10);
    EXPECT_NEAR(back[1], lat * kDeg, 1e-10);
  }
}

}  // namespace
}  // namespace tervane_projections::conic_test
