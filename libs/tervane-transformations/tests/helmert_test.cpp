/*
 * Checks the helmert and molobadekas steps by building them from parameter strings and pushing one
 * geocentric point through them. Refused strings are compared by error kind through build_error,
 * while accepted ones go through build_step and then the forward and inverse slots of the
 * operation it holds. Expected values come from formulas written out in the test, from a second
 * step spelled differently, or from a round trip back to the start. Angles are given in arc
 * seconds and, outside the theta form, scale in parts per million.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "step_params.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations {
namespace {

using internal::kArcSecond;
using internal::Xyz;
using internal::Xyzt;
using testing::build_error;
using testing::build_step;

// The point lies some 6364 km from the origin, so one arc second of rotation can move it by up to
// about 31 m. A wrong sign or unit therefore shows far above the tolerances.
const Xyz kPoint{3771793.97, 140253.34, 5124304.35};

// Dereferences the result unchecked, so these two helpers suit only points that must succeed.
// Tests of a failure call the slot directly and read error().
Xyz fwd3(const TransBuild& b, const Xyz& p) { return *b.op->forward_3d(p); }
Xyz inv3(const TransBuild& b, const Xyz& p) { return *b.op->inverse_3d(p); }

TEST(Helmert, ConstructionErrors) {
  struct Case {
    const char* params;
    // nullopt means the string must build; otherwise the exact kind has to match, which keeps a
    // missing parameter apart from a bad value.
    std::optional<ProjError::Kind> kind;
  };
  // The scale factor is 1 + s * 1e-6, so s=-1000000 gives 0 and cannot be inverted, while
  // s=-999999.9 still leaves 1e-7. With theta, s is the plain factor itself, which is why s=0 is
  // refused there and harmless alone. A towgs84 list has three or seven values, and seven bring
  // rotations, which need the position_vector convention.
  const Case cases[] = {
      {"x=1 y=2 z=3", std::nullopt},
      {"rx=1", ProjError::MissingParameter},
      {"drz=1", ProjError::MissingParameter},
      {"rx=1 convention=bursa", ProjError::IllegalParameterValue},
      {"rx=1 convention", ProjError::IllegalParameterValue},
      {"s=-1000000", ProjError::IllegalParameterValue},
      {"s=-999999.9", std::nullopt},
      {"theta=1 s=0", ProjError::IllegalParameterValue},
      {"s=0", std::nullopt},
      {"transpose", ProjError::IllegalParameterValue},
      {"transpose=false", std::nullopt},
      {"towgs84=1,2,3", std::nullopt},
      {"towgs84=1,2,3,4,5", ProjError::IllegalParameterValue},
      {"towgs84=1,2,x", ProjError::IllegalParameterValue},
      {"towgs84", ProjError::IllegalParameterValue},
      {"towgs84=1,2,3,4,5,6,7", ProjError::MissingParameter},
      {"towgs84=1,2,3,4,5,6,7 convention=position_vector", std::nullopt},
      {"towgs84=1,2,3,4,5,6,7 convention=coordinate_frame", ProjError::IllegalParameterValue},
      // No rotation: the convention is not read at all.
      {"x=1 convention=bursa", std::nullopt},
  };
  // Streaming the parameters names the failing row, since all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(build_error("helmert", c.params), c.kind) << c.params;
}

TEST(Helmert, TranslationOnly) {
  auto h = build_step("helmert", "x=1 y=-2 z=3.5");
  ASSERT_TRUE(h);
  const Xyz out = fwd3(*h, kPoint);
  EXPECT_EQ(out[0], kPoint[0] + 1);
  EXPECT_EQ(out[1], kPoint[1] - 2);
  EXPECT_EQ(out[2], kPoint[2] + 3.5);
  // Exact equality holds because each shift keeps its coordinate within the same power of two and
  // is a multiple of its last bit, so nothing is rounded on the way out or back.
  EXPECT_EQ(inv3(*h, out), kPoint);
}

TEST(Helmert, SevenParametersByHand) {
  // Position vector, small angles, rotation about z only:
  // X' = T + mu (X - rz Y), Y' = T + mu (rz X + Y), Z' = T + mu Z.
  auto h = build_step("helmert", "x=10 y=20 z=30 rz=2 s=1.5 convention=position_vector");
  ASSERT_TRUE(h);
  const double rz = 2 * kArcSecond;
  const double mu = 1 + 1.5e-6;
  const Xyz out = fwd3(*h, kPoint);
  // The terms are large enough to tell apart: rz * Y is about 1.4 m, rz * X about 37 m, and the
  // scale adds nearly 8 m to Z.
  EXPECT_NEAR(out[0], 10 + mu * (kPoint[0] - rz * kPoint[1]), 1e-8);
  EXPECT_NEAR(out[1], 20 + mu * (rz * kPoint[0] + kPoint[1]), 1e-8);
  EXPECT_NEAR(out[2], 30 + mu * kPoint[2], 1e-8);

  // The other convention rotates the other way: the same angles with their
  // signs changed.
  auto cf = build_step("helmert", "rx=1 ry=-2 rz=3 convention=coordinate_frame");
  auto pv = build_step("helmert", "rx=-1 ry=2 rz=-3 convention=position_vector");
  ASSERT_TRUE(cf && pv);
  const Xyz a = fwd3(*pv, kPoint);
  const Xyz b = fwd3(*cf, kPoint);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-9);
}

// The small-angle matrix is no rotation: its transpose would undo it only
// to the square of the angles (decimetres for a minute of arc). Backwards
// the step undoes its forward exactly, whatever the angles.
TEST(Helmert, InverseUndoesTheSmallAngleMatrix) {
  for (const char* params : {"x=10 y=-20 z=30 rx=60 ry=-45 rz=90 s=12 convention=position_vector",
                             "x=10 y=-20 z=30 rx=60 ry=-45 rz=90 s=12 convention=coordinate_frame",
                             "x=10 y=-20 z=30 rx=60 ry=-45 rz=90 s=12 convention=position_vector exact"}) {
    auto h = build_step("helmert", params);
    ASSERT_TRUE(h) << params;
    // For scale, 90 arc seconds squared is 1.9e-7, or some 0.7 m at this point, so an inverse by
    // transpose would miss the 1e-8 bound in the two small-angle cases.
    const Xyz back = inv3(*h, fwd3(*h, kPoint));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], kPoint[i], 1e-8) << params;
  }
}

TEST(Helmert, Towgs84ListReplacesTheParameters) {
  // The x=99 must lose to the first list value, 446.448. Were it added or preferred, the two steps
  // would differ by metres.
  auto list = build_step("helmert", "x=99 towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 "
                                    "convention=position_vector");
  auto spelled = build_step("helmert", "x=446.448 y=-125.157 z=542.06 rx=0.15 ry=0.247 rz=0.842 s=-20.489 "
                                       "convention=position_vector");
  ASSERT_TRUE(list && spelled);
  EXPECT_EQ(fwd3(*list, kPoint), fwd3(*spelled, kPoint));
}

TEST(Helmert, ExactMatrixRoundTrips) {
  // With exact the matrix is a true rotation, so this round trip covers the other matrix form
  // together with the other sign convention.
  auto h = build_step("helmert", "x=-81.07 y=-89.36 z=-115.75 rx=150 ry=-80 rz=100 s=-3.2 exact "
                                 "convention=coordinate_frame");
  ASSERT_TRUE(h);
  const Xyz back = inv3(*h, fwd3(*h, kPoint));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], kPoint[i], 1e-8);
}

TEST(Helmert, RatesApplyOnlyInFourDimensions) {
  auto h = build_step("helmert", "x=1 dx=0.5 rz=1 drz=0.1 ds=0.01 t_epoch=2000 exact convention=position_vector");
  ASSERT_TRUE(h);
  // The 3D slot carries no time, so it gives the result without rates, which serves as the
  // reference below.
  const Xyz at_epoch = fwd3(*h, kPoint);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // At t_epoch the elapsed time is zero. A time that is not finite must count as that epoch too,
  // or NaN would spread into the coordinates.
  for (double t : {2000.0, nan, inf}) {
    auto r = h->op->forward_4d({kPoint[0], kPoint[1], kPoint[2], t});
    ASSERT_TRUE(r);
    EXPECT_EQ((Xyz{(*r)[0], (*r)[1], (*r)[2]}), at_epoch) << t;
    // The time comes back as it went in; NaN needs its own test because it is not equal to itself.
    EXPECT_TRUE((*r)[3] == t || (std::isnan(t) && std::isnan((*r)[3])));
  }
  auto later = h->op->forward_4d({kPoint[0], kPoint[1], kPoint[2], 2010.0});
  auto back = h->op->inverse_4d(*later);
  ASSERT_TRUE(later && back);
  // Ten years add 5 m through dx, take off about 0.7 m through drz and add about 0.4 m through ds,
  // so x moves by roughly 4.7 m.
  EXPECT_GT(std::fabs((*later)[0] - at_epoch[0]), 4.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR((*back)[i], kPoint[i], 1e-6);

  // A pure translation drifts by its rate.
  auto t = build_step("helmert", "x=1 dx=0.5 t_epoch=2000");
  auto moved = t->op->forward_4d({0, 0, 0, 2010.0});
  // 1 + 0.5 * (2010 - 2000) = 6.
  EXPECT_EQ((*moved)[0], 6.0);
}

TEST(Helmert, FourParameterForm) {
  auto unit = build_step("helmert", "theta=3600");
  ASSERT_TRUE(unit);
  const double th = 3600 * kArcSecond;
  const Xyz out = fwd3(*unit, {1000.0, 0.0, 7.0});
  // 3600 arc seconds are one degree. A positive theta turns the x axis towards negative y, so 1000
  // m gives y near -17.45, and z passes through.
  EXPECT_NEAR(out[0], 1000.0 * std::cos(th), 1e-9);
  EXPECT_NEAR(out[1], -1000.0 * std::sin(th), 1e-9);
  EXPECT_EQ(out[2], 7.0);

  auto doubled = build_step("helmert", "theta=0 s=2 x=10 y=20");
  ASSERT_TRUE(doubled);
  // Scale comes before the shift: 2 * 3 + 10 = 16 and 2 * 4 + 20 = 28.
  EXPECT_EQ(fwd3(*doubled, {3.0, 4.0, 0.0}), (Xyz{16.0, 28.0, 0.0}));
  EXPECT_EQ(inv3(*doubled, {16.0, 28.0, 0.0}), (Xyz{3.0, 4.0, 0.0}));
}

TEST(Helmert, OnlyFourAndThreeDimensionalSlots) {
  auto h = build_step("helmert", "x=1");
  EXPECT_EQ(h->op->forward_2d(1, 2).error(), ProjError::InvalidOperation);
  // The missing 2D inverse reports NoInverse even though has_inverse() is true, so that flag does
  // not vouch for each dimension.
  EXPECT_EQ(h->op->inverse_2d(1, 2).error(), ProjError::NoInverse);
  EXPECT_TRUE(h->op->has_inverse());
}

TEST(MolodenskyBadekas, RotatesAboutTheReferencePoint) {
  // Unlike helmert, this step wants a convention even when no rotation is given.
  EXPECT_EQ(build_error("molobadekas", "x=1"), ProjError::MissingParameter);
  EXPECT_EQ(build_error("molobadekas", "convention=other"), ProjError::IllegalParameterValue);

  const char* params =
      "x=-270.933 y=115.599 z=-360.226 rx=-5.266 ry=-1.238 rz=2.381 s=-5.109 convention=coordinate_frame "
      "px=2464351.59 py=-5783466.61 pz=974809.81";
  auto mb = build_step("molobadekas", params);
  ASSERT_TRUE(mb);
  // This is the reference point px, py, pz itself. Rotation and scale act on the difference from
  // it, here zero, so only the translation remains.
  const Xyz p{2464351.59, -5783466.61, 974809.81};
  const Xyz out = fwd3(*mb, p);
  EXPECT_NEAR(out[0], p[0] - 270.933, 1e-8);
  EXPECT_NEAR(out[1], p[1] + 115.599, 1e-8);
  EXPECT_NEAR(out[2], p[2] - 360.226, 1e-8);

  // About 2.3 km from the reference point, so that rotation and scale do take part in the round
  // trip.
  const Xyz q{p[0] + 1000.0, p[1] - 2000.0, p[2] + 500.0};
  const Xyz back = inv3(*mb, fwd3(*mb, q));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], q[i], 1e-4);  // small-angle matrix: second order
}

}  // namespace
}  // namespace tervane_transformations
