/*
 * Checks how build() answers a key string, given WGS84, no parameters, a lat_0 of 0 and a k_0 of
 * 1. One test follows four spellings to the same radian identity and runs a point through it. The
 * other pairs each failed build with is_projection_key, since the error kind alone does not prove
 * a key unknown.
 */
#include "tervane_projections/build.hpp"
#include "tervane_projections/empty_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tervane_projections {
namespace {

TEST(Dispatch, GeographicIdentityKeys) {
  auto el = *Ellipsoid::named("WGS84");
  EmptyParams params;
  ProjBuildContext ctx{el, params, 0.0, 1.0};
  for (const char* key : {"latlong", "longlat", "latlon", "lonlat"}) {
    auto b = build(key, ctx);
    ASSERT_TRUE(b.has_value()) << key;
    EXPECT_TRUE(b->is_latlong);
    EXPECT_EQ(b->left, IoUnits::Radians);
    EXPECT_EQ(b->right, IoUnits::Radians);
    EXPECT_EQ(b->x0, 0.0);
    EXPECT_EQ(b->y0, 0.0);
    EXPECT_FALSE(b->lam0.has_value());
    EXPECT_EQ(b->op->debug(), "LatLong");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto c = b->op->forward_4d({1.0, 2.0, nan, -0.0});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ((*c)[0], 1.0);
    EXPECT_TRUE(std::isnan((*c)[2]));
    // Zero and -0.0 compare equal, so only the sign bit shows the value came through untouched;
    // adding a 0.0 offset would clear it.
    EXPECT_TRUE(std::signbit((*c)[3]));
  }
}

TEST(Dispatch, UnknownKeysAreInvalidOperation) {
  auto el = *Ellipsoid::named("WGS84");
  EmptyParams params;
  ProjBuildContext ctx{el, params, 0.0, 1.0};
  // Matching is case-sensitive: "LatLong" is the identity's debug text, yet no key.
  for (const char* key : {"LatLong", "latlng", "", "pipeline", "cart"}) {
    auto b = build(key, ctx);
    ASSERT_FALSE(b.has_value()) << key;
    EXPECT_EQ(b.error().kind(), ProjError::InvalidOperation) << key;
    EXPECT_FALSE(is_projection_key(key)) << key;
  }
  // Known keys are known whatever their parameters, omerc's refusal of its
  // own (an invalid operation too) included.
  for (const char* key : {"latlong", "merc", "omerc", "ob_tran", "tpeqd", "rhealpix", "sch", "igh"})
    EXPECT_TRUE(is_projection_key(key)) << key;
}

}  // namespace
}  // namespace tervane_projections
