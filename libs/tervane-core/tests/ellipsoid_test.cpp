/*
 * Checks how an ellipsoid is built, either by name from the table or from a semimajor axis with
 * es, b, f or rf. Bad input has to come back as an error and not as a figure with NaN or folded
 * parameters. Derived fields are compared exactly where the arithmetic must be reproducible, and
 * within a tolerance where they pass through a square root or a reciprocal.
 */
#include "tervane_core/ellipsoid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervane_core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Ellipsoid, Wgs84FromTheTable) {
  auto el = Ellipsoid::named("WGS84");
  ASSERT_TRUE(el.has_value());
  EXPECT_EQ(el->a, 6378137.0);
  ASSERT_TRUE(el->literal_rf.has_value());
  EXPECT_EQ(*el->literal_rf, 298.257223563);
  const double c = 1.0 / 298.257223563;
  // es = 2f - f^2 with f = 1 / rf. Exact equality ties the library to this order of operations; an
  // algebraically equal form could differ in the last bit.
  EXPECT_EQ(el->es, 2 * c - c * c);
  EXPECT_NEAR(el->b, 6356752.314245179, 1e-6);
  // rf is recomputed from the other parameters and only comes close to the table's number, whereas
  // literal_rf keeps that number exactly.
  EXPECT_NEAR(el->rf, 298.257223563, 1e-8);
  EXPECT_NEAR(el->n, 0.0016792203863837047, 1e-17);
  EXPECT_DOUBLE_EQ(el->one_es * el->rone_es, 1.0);
}

TEST(Ellipsoid, NamesAreCaseSensitive) {
  auto el = Ellipsoid::named("wgs84");
  ASSERT_FALSE(el.has_value());
  EXPECT_EQ(el.error().kind(), ProjError::UnknownEllipsoid);
  EXPECT_FALSE(Ellipsoid::named("").has_value());
}

TEST(Ellipsoid, SphereAndAxisDefinedRows) {
  auto s = Ellipsoid::named("sphere");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->a, 6370997.0);
  EXPECT_EQ(s->b, s->a);
  EXPECT_EQ(s->f, 0.0);
  // With zero flattening the reciprocals of f and n are infinite, so code that reads rf or rn has
  // to expect infinity for a sphere.
  EXPECT_EQ(s->rf, kInf);
  EXPECT_EQ(s->rn, kInf);
  EXPECT_FALSE(s->literal_rf.has_value());
  EXPECT_TRUE(s->is_sphere());

  auto c66 = Ellipsoid::named("clrk66");
  ASSERT_TRUE(c66.has_value());
  EXPECT_FALSE(c66->literal_rf.has_value());
  EXPECT_NEAR(c66->b, 6356583.8, 1e-6);
}

TEST(Ellipsoid, EveryTableRowBuilds) {
  // The row count is pinned, so adding or removing a row means changing this number too.
  EXPECT_EQ(ellipsoid_table().size(), 46u);
  for (const auto& row : ellipsoid_table()) {
    auto el = Ellipsoid::named(row.id);
    ASSERT_TRUE(el.has_value()) << row.id;
    EXPECT_GT(el->a, 6e6) << row.id;
    // The range catches a misread row: es below 0.011 means a flattening below about 1/181.
    EXPECT_TRUE(el->es >= 0 && el->es < 0.011) << row.id;
  }
  // Rows with trailing-point numbers ("a=6376428.") read.
  EXPECT_EQ(Ellipsoid::named("delmbr")->a, 6376428.0);
}

TEST(Ellipsoid, ValidationFailures) {
  // Each case holds a finished result, so every factory call runs while the array is built and the
  // loop only inspects the outcomes.
  struct Case {
    ProjResult<Ellipsoid> r;
    const char* what;
  } bad[] = {
      {Ellipsoid::calc_params(6378137, 1), "es=1"},
      {Ellipsoid::calc_params(6378137, -0.1), "negative es"},
      {Ellipsoid::calc_params(0, 0.006), "a=0"},
      {Ellipsoid::calc_params(-1, 0), "negative a"},
      {Ellipsoid::calc_params(kInf, 0), "infinite a"},
      {Ellipsoid::calc_params(std::nan(""), 0), "NaN a"},
      {Ellipsoid::calc_params(1, std::nan("")), "NaN es"},
      {Ellipsoid::from_a_b(6378137, 0), "b=0"},
      {Ellipsoid::from_a_b(6378137, 6378138), "b>a"},
      {Ellipsoid::from_a_b(6378137, kInf), "infinite b"},
      {Ellipsoid::from_a_f(6378137, -0.001), "negative f"},
      {Ellipsoid::from_a_f(6378137, 1.0), "f=1"},
      {Ellipsoid::from_a_rf(6378137, 0), "rf=0"},
      {Ellipsoid::from_a_rf(6378137, -298), "negative rf"},
      {Ellipsoid::from_a_rf(6378137, kInf), "infinite rf"},
      {Ellipsoid::from_a_rf(6378137, 1), "rf=1"},
      // A flattening of 1 or more folds 2f - f^2 back onto a flatter figure.
      {Ellipsoid::from_a_rf(6378137, 0.5115), "rf=0.5115 (the es of f=0.045)"},
      {Ellipsoid::from_a_rf(6378137, 0.5), "rf=0.5 (the es of a sphere)"},
      {Ellipsoid::from_a_f(6378137, 1.5), "f=1.5"},
      {Ellipsoid::from_a_f(6378137, 2), "f=2"},
      {Ellipsoid::from_a_f(6378137, kInf), "infinite f"},
  };
  // Checking es alone would not be enough. rf = 0.5 gives f = 2 and es = 2 * 2 - 2^2 = 0, which
  // looks like a sphere, so f itself has to be refused before es is formed.
  for (const auto& c : bad) {
    ASSERT_FALSE(c.r.has_value()) << c.what;
    EXPECT_EQ(c.r.error().kind(), ProjError::IllegalParameterValue) << c.what;
  }
  EXPECT_TRUE(Ellipsoid::calc_params(6378137, 0).has_value());
}

TEST(Ellipsoid, ZeroFlatteningOfEitherSignIsASphere) {
  // -0.0 is not less than zero, so it passes as no flattening instead of being refused as
  // negative.
  for (double f : {0.0, -0.0}) {
    auto el = Ellipsoid::from_a_f(6378137, f);
    ASSERT_TRUE(el.has_value());
    EXPECT_EQ(el->es, 0.0);
    EXPECT_EQ(el->b, 6378137.0);
  }
}

TEST(Ellipsoid, FromAbAndRfAgree) {
  auto rf = Ellipsoid::from_a_rf(6378137, 298.257222101);
  auto ab = Ellipsoid::from_a_b(6378137, rf->b);
  ASSERT_TRUE(ab.has_value());
  // Going through the rounded b and back costs a few bits, hence a tolerance here and exact
  // equality for the rebuild from (a, es) below.
  EXPECT_NEAR(ab->es, rf->es, 1e-15);
  EXPECT_EQ(ab->a, ab->a);
  // Bit-for-bit reproducible from (a, es).
  auto again = Ellipsoid::calc_params(rf->a, rf->es);
  EXPECT_EQ(again->alpha, rf->alpha);
  EXPECT_EQ(again->n, rf->n);
}

TEST(Ellipsoid, DebugFormListsFieldsInOrder) {
  auto s = Ellipsoid::sphere(1.0);
  // Pins the field order and the number format: whole values without a decimal point, infinity as
  // inf, and an absent literal_rf as None.
  EXPECT_EQ(s->debug(),
            "Ellipsoid { a: 1, b: 1, ra: 1, rb: 1, alpha: 0, e: 0, es: 0, e2: 0, e2s: 0, e3: 0, "
            "e3s: 0, one_es: 1, rone_es: 1, f: 0, f2: 0, n: 0, rf: inf, rf2: inf, rn: inf, "
            "literal_rf: None }");
}

}  // namespace
}  // namespace tervane_core
