// Molodensky, affine, geographic and vertical offsets.

#include <gtest/gtest.h>

#include <cmath>

#include "step_params.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations {
namespace {

using internal::kArcSecond;
using internal::Xyz;
using internal::Xyzt;
using testing::build_error;
using testing::build_step;
using testing::grs80;

// The shifts have no default: an absent one is an error even when the others are zero, and an
// unreadable value such as df=x counts as missing too.
TEST(Molodensky, RequiresAllFiveShifts) {
  EXPECT_EQ(build_error("molodensky", "dx=1 dy=1 dz=1 da=1"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("molodensky", "dx=1 dy=1 dz=1 da=1 df=x"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("molodensky", "dy=1 dz=1 da=1 df=0"), ProjError::MissingParameter);
}

TEST(Molodensky, ZeroShiftIsTheIdentity) {
  for (const char* extra : {"", " abridged"}) {
    auto m = build_step("molodensky", std::string("dx=0 dy=0 dz=0 da=0 df=0") + extra);
    ASSERT_TRUE(m);
    const Xyz p{0.2, 0.7, 123.0};
    // Compared exactly, since zero deltas must leave each coordinate as it was in both forms.
    EXPECT_EQ(*m->op->forward_3d(p), p);
  }
}

TEST(Molodensky, EquatorUsesTheExactMeridianRadius) {
  const Ellipsoid& e = grs80();
  auto standard = build_step("molodensky", "dx=0 dy=0 dz=100 da=0 df=0");
  auto abridged = build_step("molodensky", "dx=0 dy=0 dz=100 da=0 df=0 abridged");
  ASSERT_TRUE(standard && abridged);
  // The meridian radius a (1 - es) / (1 - es sin^2 lat)^1.5 reduces to this at latitude 0, about
  // 6335 km. A dz of 100 m then turns the latitude, at index 1, by about 1.58e-5 radians.
  const double rm0 = e.a * (1 - e.es);
  EXPECT_DOUBLE_EQ((*standard->op->forward_3d({0.0, 0.0, 0.0}))[1], 100 / rm0);
  EXPECT_DOUBLE_EQ((*abridged->op->forward_3d({0.0, 0.0, 0.0}))[1], 100 / rm0);
  // Only the standard form takes the height into account.
  EXPECT_DOUBLE_EQ((*standard->op->forward_3d({0.0, 0.0, 5000.0}))[1], 100 / (rm0 + 5000));
  EXPECT_DOUBLE_EQ((*abridged->op->forward_3d({0.0, 0.0, 5000.0}))[1], 100 / rm0);
  // The height change on the equator is the radial shift: dz contributes nothing.
  EXPECT_NEAR((*standard->op->forward_3d({0.0, 0.0, 0.0}))[2], 0.0, 1e-12);
}

TEST(Molodensky, AgreesWithGeocentricShiftToFirstOrder) {
  // WGS 84 to a datum shifted by (dx, dy, dz) on the same ellipsoid: the
  // standard form matches cart / translate / inverse cart within centimetres.
  auto m = build_step("molodensky", "dx=-87 dy=-98 dz=-121 da=0 df=0");
  auto cart = build_step("cart", "");
  ASSERT_TRUE(m && cart);
  const Xyz p{0.15, 0.85, 50.0};
  const Xyz got = *m->op->forward_3d(p);
  Xyz c = *cart->op->forward_3d(p);
  // The same shift made by hand in geocentric space, between the two cart conversions.
  c = {c[0] - 87, c[1] - 98, c[2] - 121};
  const Xyz want = *cart->op->inverse_3d(c);
  // 1e-8 radians is about 6 cm on the ground, whereas the height below is compared in metres.
  EXPECT_NEAR(got[0], want[0], 1e-8);
  EXPECT_NEAR(got[1], want[1], 1e-8);
  EXPECT_NEAR(got[2], want[2], 0.01);
  // And the inverse takes the deltas at the target point.
  const Xyz back = *m->op->inverse_3d(got);
  // Forward and inverse evaluate their deltas at different points, so they cancel only to first
  // order and the bound is a few millimetres rather than rounding error.
  EXPECT_NEAR(back[1], p[1], 1e-9);
}

TEST(Molodensky, DegenerateDivisorIsOutsideTheDomain) {
  const Ellipsoid& e = grs80();
  auto m = build_step("molodensky", "dx=1 dy=1 dz=1 da=0 df=0");
  ASSERT_TRUE(m);
  // rho + h is exactly 0 on the equator at h = -a (1 - es).
  auto r = m->op->forward_3d({0.0, 0.0, -(e.a * (1 - e.es))});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProjError::OutsideProjectionDomain);
  // The same step still answers for an ordinary position, so the failure belongs to the point and
  // not to the step.
  auto xy = m->op->forward_2d(0.1, 0.2);
  ASSERT_TRUE(xy);
}

TEST(Affine, MapsAndInverts) {
  // With no parameters the matrix is the identity, the offsets are 0 and the time scale is 1.
  auto id = build_step("affine", "");
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->op->has_inverse());
  const Xyzt p{1.5, -2.5, 3.25, 2020.0};
  EXPECT_EQ(*id->op->forward_4d(p), p);

  auto a = build_step("affine", "xoff=10 yoff=20 zoff=30 toff=1 s11=2 s12=1 s21=-1 s22=3 s33=0.5 s13=0.25 tscale=2");
  ASSERT_TRUE(a);
  const Xyzt out = *a->op->forward_4d(p);
  // 10 + 3 - 2.5 + 0.8125 = 11.3125. The values are short binary fractions, so the forward results
  // can be compared exactly.
  EXPECT_EQ(out[0], 10 + 2 * 1.5 + 1 * -2.5 + 0.25 * 3.25);
  EXPECT_EQ(out[1], 20 - 1.5 + 3 * -2.5);
  EXPECT_EQ(out[2], 30 + 0.5 * 3.25);
  EXPECT_EQ(out[3], 1 + 2 * 2020.0);
  // The matrix determinant is 0.5 * (2 * 3 + 1) = 3.5, so an inverse exists; dividing by it may
  // round, hence the tolerance.
  const Xyzt back = *a->op->inverse_4d(out);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(back[i], p[i], 1e-12);

  // The 3D slots leave time alone; 2D works in the z = 0 plane.
  const Xyz out3 = *a->op->forward_3d({p[0], p[1], p[2]});
  EXPECT_EQ(out3[0], out[0]);
  const auto xy = *a->op->forward_2d(1.5, -2.5);
  // The 0.25 * z term drops out, leaving 10.5 instead of the 11.3125 above.
  EXPECT_EQ(xy[0], 10 + 2 * 1.5 + 1 * -2.5);
  const auto xy_back = *a->op->inverse_2d(xy[0], xy[1]);
  // The 2D inverse is held to the 3D inverse at z = 0, not to the starting point. With zoff=30 and
  // s33=0.5 that plane comes from z = -60, and s13 carries this into x and y.
  const Xyz xyz_back = *a->op->inverse_3d({xy[0], xy[1], 0.0});
  EXPECT_EQ(xy_back[0], xyz_back[0]);
  EXPECT_EQ(xy_back[1], xyz_back[1]);
}

TEST(Affine, SingularMatrixOrZeroTimeScaleHasNoInverse) {
  // The third matrix has no zero entry in its upper block, but 1 * 4 - 2 * 2 = 0. A zero tscale
  // blocks the 2D and 3D inverses as well, although they carry no time.
  for (const char* params : {"s11=0", "tscale=0", "s11=1 s12=2 s21=2 s22=4"}) {
    auto a = build_step("affine", params);
    ASSERT_TRUE(a) << params;
    EXPECT_FALSE(a->op->has_inverse()) << params;
    EXPECT_EQ(a->op->inverse_4d({0, 0, 0, 0}).error(), ProjError::NoInverse);
    EXPECT_EQ(a->op->inverse_3d({0, 0, 0}).error(), ProjError::NoInverse);
    EXPECT_EQ(a->op->inverse_2d(0, 0).error(), ProjError::NoInverse);
    // A step without an inverse is still valid for forward use, so building it must succeed.
    EXPECT_TRUE(a->op->forward_4d({1, 2, 3, 4}));
  }
}

TEST(Affine, TimeOffsetFallsBackToTshift) {
  auto tshift = build_step("affine", "tshift=5");
  auto both = build_step("affine", "tshift=5 toff=7");
  EXPECT_EQ((*tshift->op->forward_4d({0, 0, 0, 1}))[3], 6.0);
  // toff wins outright: 1 + 7 = 8, where adding both would give 13.
  EXPECT_EQ((*both->op->forward_4d({0, 0, 0, 1}))[3], 8.0);
}

TEST(GeogOffset, AddsArcSecondOffsets) {
  auto g = build_step("geogoffset", "dlon=3600 dlat=-1800 dh=12.5");
  ASSERT_TRUE(g);
  const Xyzt out = *g->op->forward_4d({0.1, 0.2, 3.0, 2000.0});
  // 3600 arc seconds are one degree, added in radians to the longitude; dh goes to the height
  // unconverted, and time is left alone.
  EXPECT_EQ(out[0], 0.1 + 3600 * kArcSecond);
  EXPECT_NEAR(3600 * kArcSecond, 0.017453292519943295, 1e-15);
  EXPECT_EQ(out[1], 0.2 + -1800 * kArcSecond);
  EXPECT_EQ(out[2], 15.5);
  EXPECT_EQ(out[3], 2000.0);
  const Xyzt back = *g->op->inverse_4d(out);
  EXPECT_NEAR(back[0], 0.1, 1e-16);
  EXPECT_NEAR(back[1], 0.2, 1e-16);
}

TEST(VertOffset, OffsetAndSlopes) {
  auto v = build_step("vertoffset", "lat_0=46 lon_0=8 dh=2.5 slope_lat=0.1 slope_lon=-0.2");
  ASSERT_TRUE(v);
  const double phi0 = 46 * 0.017453292519943295, lam0 = 8 * 0.017453292519943295;
  const Xyz at_origin = *v->op->forward_3d({lam0, phi0, 100.0});
  // At lat_0, lon_0 both slope terms are zero, so only dh remains.
  EXPECT_EQ(at_origin[2], 102.5);

  const Xyz p{lam0 + 0.001, phi0 - 0.002, 500.0};
  const Xyz out = *v->op->forward_3d(p);
  const Ellipsoid& e = grs80();
  const double w = 1 - e.es * std::sin(phi0) * std::sin(phi0);
  // Meridian radius at the origin latitude, with nu0 below the radius across the meridian. They
  // turn angular distances from the origin into metres.
  const double rho0 = e.a * (1 - e.es) / std::pow(w, 1.5);
  const double nu0 = e.a / std::sqrt(w);
  // The radii belong to the origin but the cosine to the point's own latitude. The slopes lower
  // the height by about 6 mm and 4 mm, so the 1e-9 bound would catch a cosine taken at phi0.
  EXPECT_NEAR(out[2], 500 + 2.5 + 0.1 * kArcSecond * rho0 * -0.002 + -0.2 * kArcSecond * nu0 * std::cos(p[1]) * 0.001,
              1e-9);
  EXPECT_EQ(out[0], p[0]);
  // Longitude and latitude are unchanged by the forward step, so the inverse finds the same offset
  // to subtract.
  EXPECT_EQ((*v->op->inverse_3d(out))[2], 500.0);
  // A 2D point has no height to shift, so the slot refuses it instead of returning it unchanged.
  EXPECT_EQ(v->op->forward_2d(0, 0).error(), ProjError::InvalidOperation);
}

}  // namespace
}  // namespace tervane_transformations
