// The azimuthal projections compiled from PROJ strings.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Compiles azimuthal and related projections from PROJ strings and checks them in three ways.
// Points are projected and brought back, with the forward-only keys required to refuse the way
// back. UPS is compared with a polar stereographic built by hand, to show that its own origin and
// scale win over those in the string. Last, strings with a known key but unusable parameters must
// fail in create with a definite error kind.
constexpr double kDeg = 0.017453292519943295;

TEST(AzimuthalStrings, EveryKeyCompilesAndRoundTrips) {
  struct Case {
    const char* text;
    double lon, lat;  // a point in the projection's domain, degrees
  };
  // Points must stay in view for the perspective cases. With +h=3000000 and R=6371000 the horizon
  // lies acos(6371/9371), about 47 degrees, from the centre; the point 10, 40 is about 13 degrees
  // from the centre 0, 30.
  const Case cases[] = {
      {"+proj=ups +ellps=WGS84", 30, 80},
      {"+proj=ups +south +ellps=WGS84", -120, -75},
      {"+proj=stere +lat_0=90 +ellps=WGS84", 10, 70},
      {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84", 140, -66},
      {"+proj=stere +lat_0=40 +lon_0=-100 +k_0=0.9999 +R=6371000", -95, 45},
      {"+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 "
       "+y_0=463000 +ellps=bessel",
       6, 52},
      {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80", 20, 45},
      {"+proj=laea +lat_0=90 +ellps=WGS84", 100, 40},
      {"+proj=laea +R=6371000", 60, -30},
      {"+proj=ortho +lat_0=40 +lon_0=-100 +ellps=WGS84", -80, 30},
      {"+proj=ortho +lat_0=40 +alpha=90 +k_0=2 +R=6371000", 20, 50},
      {"+proj=nsper +h=3000000 +lat_0=30 +R=6371000", 10, 40},
      {"+proj=tpers +h=5500000 +lat_0=40 +tilt=30 +azi=20 +ellps=WGS84", 5, 45},
      {"+proj=geos +h=35785831 +ellps=WGS84", 30, 20},
      {"+proj=geos +h=35785831 +sweep=x +R=6378137", -40, -10},
      {"+proj=rouss +lat_0=49 +lon_0=-68 +ellps=clrk66", -67, 48.5},
      {"+proj=hammer +R=6371000", 150, -60},
      {"+proj=hammer +W=0.25 +M=2 +R=6371000", -170, 30},
      {"+proj=aitoff +R=6371000", 170, 80},
      {"+proj=wintri +R=6371000", -150, -50},
      {"+proj=wintri +lat_1=50.467 +R=6371000", 20, 10},
  };
  for (const Case& c : cases) {
    auto pj = create::create(c.text);
    ASSERT_TRUE(pj.has_value()) << c.text << ": " << pj.error();
    const Xyzt geo{c.lon * kDeg, c.lat * kDeg, 7.5, 2021.25};
    auto xy = create::trans(*pj, 1, geo);
    ASSERT_TRUE(xy.has_value()) << c.text << ": " << xy.error();
    auto back = create::trans(*pj, -1, *xy);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    // On an Earth-sized ellipsoid 1e-10 radians is about 0.6 mm. Height and time are compared
    // exactly below, as a projection must pass them through untouched.
    EXPECT_NEAR((*back)[0], geo[0], 1e-10) << c.text;
    EXPECT_NEAR((*back)[1], geo[1], 1e-10) << c.text;
    EXPECT_EQ((*back)[2], 7.5);
    EXPECT_EQ((*back)[3], 2021.25);
  }
  // These compile and run forwards, so the missing inverse has to show up as an error from trans,
  // not from create.
  for (const char* text : {"+proj=airy +R=6371000", "+proj=wag7 +R=6371000", "+proj=airy +lat_0=90 +no_cut +R=1"}) {
    auto pj = create::create(text);
    ASSERT_TRUE(pj.has_value()) << text << ": " << pj.error();
    EXPECT_TRUE(create::trans(*pj, 1, {0.3, 0.4, 0, 0}).has_value()) << text;
    auto inv = create::trans(*pj, -1, {1000.0, 1000.0, 0, 0});
    ASSERT_FALSE(inv.has_value()) << text;
    EXPECT_EQ(inv.error().kind(), ProjError::NoInverse) << text;
  }
}

TEST(AzimuthalStrings, UpsIgnoresTheStringsOrigin) {
  for (const char* text : {"+proj=ups +south +ellps=WGS84", "+proj=ups +south +k_0=0.5 +lon_0=30 +x_0=7 +ellps=WGS84"}) {
    auto pj = create::create(text);
    ASSERT_TRUE(pj.has_value()) << text;
    // The pole is the projection's centre, so only the false origin is left in the result. Were
    // the second string's +x_0=7 honoured, the easting would be 7 instead of 2000000.
    auto pole = create::trans(*pj, 1, {0.0, -90 * kDeg, 0, 0});
    ASSERT_TRUE(pole.has_value());
    EXPECT_NEAR((*pole)[0], 2000000, 1e-9) << text;
    EXPECT_NEAR((*pole)[1], 2000000, 1e-9) << text;
    // Along the meridian 0 the distance from the pole is 0.994 times the
    // true-scale polar stereographic distance.
    auto p = create::trans(*pj, 1, {0.0, -80 * kDeg, 0, 0});
    // The reference has no false origin, so 2000000 is taken off the UPS northing before
    // comparing. In the second string +k_0=0.5 would roughly halve the distance and +lon_0=30
    // would turn the point off the axis, so either one taking effect breaks the match.
    auto ref = create::create("+proj=stere +lat_0=-90 +k_0=0.994 +ellps=WGS84");
    auto q = create::trans(*ref, 1, {0.0, -80 * kDeg, 0, 0});
    EXPECT_NEAR((*p)[1] - 2000000, (*q)[1], 1e-9) << text;
  }
}

TEST(AzimuthalStrings, BuildErrorsAreFinal) {
  struct Case {
    const char* text;
    ProjError::Kind kind;
  };
  // The nsper string fails because it lacks +h, yet the kind is IllegalParameterValue, not
  // MissingParameter. The laea origin is only 0.0001 degrees past the pole, and wintri's +lat_1=90
  // has a cosine of zero.
  const Case cases[] = {
      {"+proj=ups +R=6371000", ProjError::IllegalParameterValue},
      {"+proj=laea +lat_0=90.0001 +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=nsper +R=6371000", ProjError::IllegalParameterValue},
      {"+proj=geos +h=35785831 +sweep=z +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=hammer +W=0 +R=1", ProjError::IllegalParameterValue},
      {"+proj=wintri +lat_1=90 +R=1", ProjError::IllegalParameterValue},
  };
  for (const Case& c : cases) {
    auto pj = create::create(c.text);
    ASSERT_FALSE(pj.has_value()) << c.text;
    EXPECT_EQ(pj.error().kind(), c.kind) << c.text;
  }
}

}  // namespace
}  // namespace tervane_engine
