/*
 * Checks the horner step, which maps plane coordinates by a polynomial in the offsets from an
 * origin, with either two real coefficient lists or one complex list. Each test builds a step from
 * a parameter string and compares the forward result with the polynomial worked out by hand. The
 * inverse is taken from given inverse lists when they are complete, else solved from the forward
 * lists in the real form, and refused in the complex form. Third and fourth coordinates pass
 * through untouched.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "step_params.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations {
namespace {

using internal::Xyzt;
using testing::build_error;
using testing::build_step;

TEST(Horner, ConstructionErrors) {
  struct Case {
    const char* params;
    // nullopt means the string must build; a value names the exact error expected.
    std::optional<ProjError::Kind> kind;
  };
  // A real list needs (deg + 1)(deg + 2) / 2 numbers, so 3 for degree 1 and 6 for degree 2; a
  // complex list needs 2 (deg + 1), so 4 for degree 1. Origins take exactly two. A deg that is not
  // a number counts as missing, not illegal. For deg=4294967296 the product before halving already
  // exceeds 2^64, and for deg=9223372036854775807 the complex count is 2^64 itself, which would
  // wrap to 0.
  const Case cases[] = {
      {"deg=1 fwd_u=0,1,0 fwd_v=0,1,0", std::nullopt},
      {"fwd_u=0,1,0 fwd_v=0,1,0", ProjError::MissingParameter},
      {"deg=one fwd_u=0,1,0 fwd_v=0,1,0", ProjError::MissingParameter},
      {"deg=0 fwd_u=0 fwd_v=0", ProjError::IllegalParameterValue},
      {"deg=-3 fwd_u=0 fwd_v=0", ProjError::IllegalParameterValue},
      {"deg=1 fwd_v=0,1,0", ProjError::MissingParameter},
      {"deg=1 fwd_u=0,1,0", ProjError::MissingParameter},
      {"deg=2 fwd_u=1,2,3,4,5 fwd_v=1,2,3,4,5,6", ProjError::IllegalParameterValue},
      {"deg=1 fwd_u=0,1,0,0 fwd_v=0,1,0", ProjError::IllegalParameterValue},
      {"deg=1 fwd_u=0,1,a fwd_v=0,1,0", ProjError::IllegalParameterValue},
      {"deg=1 fwd_u=0,1,0 fwd_v=0,1,0 fwd_origin=1", ProjError::IllegalParameterValue},
      {"deg=1 fwd_u=0,1,0 fwd_v=0,1,0 inv_origin=1,2,3", ProjError::IllegalParameterValue},
      {"deg=1 fwd_u=0,1,0 fwd_v=0,1,0 inv_u=0,1 inv_v=0,1,0", ProjError::IllegalParameterValue},
      {"deg=1 fwd_c=1,2,3", ProjError::IllegalParameterValue},
      {"deg=1 fwd_c=1,2,3,4 inv_c=1,2,3", ProjError::IllegalParameterValue},
      // Coefficient counts that do not fit in 64 bits are refused, not wrapped.
      {"deg=9223372036854775807 fwd_u=0 fwd_v=0", ProjError::IllegalParameterValue},
      {"deg=4294967296 fwd_u=0 fwd_v=0", ProjError::IllegalParameterValue},
      {"deg=9223372036854775807 fwd_c=0,0", ProjError::IllegalParameterValue},
      {"deg=1000000000 fwd_u=0,1,0 fwd_v=0,1,0", ProjError::IllegalParameterValue},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error("horner", c.params), c.kind) << c.params;
}

TEST(Horner, DegreeOneAndTheRoleOfTheThirdCoefficient) {
  auto id = build_step("horner", "deg=1 fwd_u=0,1,0 fwd_v=0,1,0 fwd_origin=100,200");
  ASSERT_TRUE(id);
  // The offsets from the origin are 103 - 100 = 3 and 195 - 200 = -5, and the identity lists
  // return them without adding the origin back.
  EXPECT_EQ(*id->op->forward_4d({103, 195, 7, 8}), (Xyzt{3, -5, 7, 8}));

  auto cross = build_step("horner", "deg=1 fwd_u=0,0,1 fwd_v=0,0,1");
  ASSERT_TRUE(cross);
  // The second coefficient goes with a list's own axis and the third with the other one, so these
  // lists swap x and y.
  EXPECT_EQ(*cross->op->forward_4d({3, 5, 0, 0}), (Xyzt{5, 3, 0, 0}));
}

TEST(Horner, DegreeTwoFormulas) {
  const double u[6] = {1.5, -2, 0.25, 3, -0.5, 0.125};
  const double v[6] = {-4, 0.75, 1.25, -1, 2, 0.375};
  auto h = build_step("horner", "deg=2 fwd_u=1.5,-2,0.25,3,-0.5,0.125 fwd_v=-4,0.75,1.25,-1,2,0.375 "
                                "fwd_origin=10,20");
  ASSERT_TRUE(h);
  const double x = 13, y = 18, dx = 3, dy = -2;
  const Xyzt out = *h->op->forward_4d({x, y, 0, 0});
  // The u list runs through 1, dx, dx^2, dy, dx dy, dy^2, and the v list is the same with dx and
  // dy exchanged. Here that gives -4.75 and -12.125; using one order for both lists would break
  // the second.
  EXPECT_DOUBLE_EQ(out[0], u[0] + u[1] * dx + u[2] * dx * dx + dy * (u[3] + u[4] * dx) + u[5] * dy * dy);
  EXPECT_DOUBLE_EQ(out[1], v[0] + v[1] * dy + v[2] * dy * dy + dx * (v[3] + v[4] * dy) + v[5] * dx * dx);
}

TEST(Horner, ComplexDegreeOne) {
  auto h = build_step("horner", "deg=1 fwd_c=1,2,3,4 fwd_origin=10,20 uneg");
  ASSERT_TRUE(h);
  const double p = 1, q = 2, r = 3, s = 4;
  // uneg flips the sign of the easting offset before the polynomial is applied, so e is -2 and n
  // is 5.
  const double e = -(12.0 - 10.0), n = 25.0 - 20.0;
  const Xyzt out = *h->op->forward_4d({12, 25, 0, 0});
  // The list holds pairs of real and imaginary parts, and northing is the real axis: (1 + 2i) + (3
  // + 4i)(5 - 2i) = 24 + 16i. So y is 24 and x is 16.
  EXPECT_EQ(out[1], p + r * n - s * e);
  EXPECT_EQ(out[0], q + s * n + r * e);
  // Without inverse coefficients there is no inverse.
  EXPECT_FALSE(h->op->has_inverse());
  EXPECT_EQ(h->op->inverse_4d(out).error(), ProjError::NoInverse);

  auto with_inv = build_step("horner", "deg=1 fwd_c=0,0,1,0 inv_c=0,0,1,0 inv_origin=5,5");
  ASSERT_TRUE(with_inv);
  EXPECT_TRUE(with_inv->op->has_inverse());
  // z = n + i e multiplied by 1: x' = e = dx, y' = n = dy.
  EXPECT_EQ(*with_inv->op->inverse_4d({6, 8, 0, 0}), (Xyzt{1, 3, 0, 0}));
}

// A complex polynomial of higher degree has several roots: no iteration
// stands in for inv_c, whatever the degree and tolerance (it used to, and
// settled on other roots than the point's).
TEST(Horner, ComplexWithoutInverseCoefficients) {
  // Degree 3 takes four complex pairs, eight numbers. Giving inv_tolerance must not switch an
  // iterative inverse on.
  auto h = build_step("horner", "deg=3 fwd_c=0.5,-0.25,1.1,0.2,0.03,-0.04,0.002,0.001 fwd_origin=1,2 uneg vneg "
                                "inv_tolerance=1e-12");
  ASSERT_TRUE(h);
  EXPECT_FALSE(h->op->has_inverse());
  const Xyzt out = *h->op->forward_4d({1.3, 2.4, 0, 0});
  EXPECT_EQ(h->op->inverse_4d(out).error(), ProjError::NoInverse);
}

TEST(Horner, RangeLimit) {
  auto h = build_step("horner", "deg=1 fwd_u=0,1,0 fwd_v=0,1,0");
  // The default limit of 500000 is inclusive and holds for both signs.
  EXPECT_TRUE(h->op->forward_4d({500000, -500000, 0, 0}));
  EXPECT_EQ(h->op->forward_4d({500001, 0, 0, 0}).error(), ProjError::OutsideProjectionDomain);
  // NaN compares false with any bound, so a plain "greater than the limit" test would let it
  // through; it has to be refused explicitly.
  EXPECT_EQ(h->op->forward_4d({NAN, 0, 0, 0}).error(), ProjError::OutsideProjectionDomain);
  auto narrow = build_step("horner", "deg=1 fwd_u=0,1,0 fwd_v=0,1,0 range=10");
  EXPECT_EQ(narrow->op->forward_4d({0, 11, 0, 0}).error(), ProjError::OutsideProjectionDomain);
}

TEST(Horner, IterativeInverse) {
  // Degree one is solved exactly.
  auto linear = build_step("horner", "deg=1 fwd_u=5,2,1 fwd_v=-3,4,0.5 fwd_origin=100,200");
  ASSERT_TRUE(linear);
  const Xyzt p{103, 207, 1, 2};
  const Xyzt back = *linear->op->inverse_4d(*linear->op->forward_4d(p));
  EXPECT_NEAR(back[0], p[0], 1e-12);
  EXPECT_NEAR(back[1], p[1], 1e-12);
  EXPECT_EQ(back[2], 1);
  EXPECT_EQ(back[3], 2);

  // A mildly non-linear map, and a lone inv_u that is ignored.
  auto curved = build_step("horner", "deg=2 fwd_u=0,1,1e-6,0.01,2e-6,1e-6 fwd_v=0,1,-1e-6,-0.01,1e-6,3e-6 "
                                     "inv_u=1,2,3,4,5,6 inv_tolerance=1e-9");
  ASSERT_TRUE(curved);
  const Xyzt q{1500, -2500, 0, 0};
  const Xyzt q_back = *curved->op->inverse_4d(*curved->op->forward_4d(q));
  EXPECT_NEAR(q_back[0], q[0], 1e-6);
  EXPECT_NEAR(q_back[1], q[1], 1e-6);

  // Both outputs are x + y, so the determinant is 0. The step still builds, and the failure
  // appears only when a point is inverted.
  auto singular = build_step("horner", "deg=1 fwd_u=0,1,1 fwd_v=0,1,1");
  ASSERT_TRUE(singular);
  EXPECT_EQ(singular->op->inverse_4d({1, 2, 0, 0}).error(), ProjError::NoConvergence);
}

TEST(Horner, GivenInverseCoefficients) {
  auto h = build_step("horner", "deg=1 fwd_u=0,2,0 fwd_v=0,2,0 inv_u=0,0.5,0 inv_v=0,0.5,0 fwd_origin=10,10");
  ASSERT_TRUE(h);
  // With inverse lists the inverse origin defaults to (0, 0).
  EXPECT_EQ(*h->op->inverse_4d({4, 6, 0, 0}), (Xyzt{2, 3, 0, 0}));
}

}  // namespace
}  // namespace tervane_transformations
