// The interrupted and miscellaneous projection families compiled from PROJ
// strings and run by the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Compiles one PROJ string per table row, sends a single point forwards and back and compares all
// four coordinates. Two further tests fix the absolute coordinates of nzmg, which a round trip
// can't check, and the strings that must lack an inverse or fail to build. Points in the table are
// in degrees and are converted with kDeg before the call.
constexpr double kDeg = 0.017453292519943295;

struct Case {
  const char* text;
  double lon, lat;  // degrees
  // An error of 1e-10 rad is about 0.6 mm on the Earth. Rows that need more room set their own
  // limit, up to 5e-9 for labrd, about 3 cm.
  double tol = 1e-10;  // radians
};

const Case kCases[] = {
    {"+proj=goode +R=6371000", -120, 55},
    {"+proj=goode +ellps=WGS84 +lon_0=20 +x_0=1000", 40, -20},
    {"+proj=igh +ellps=WGS84", -170, 60},
    {"+proj=igh +R=6371000", 100, -30},
    {"+proj=igh_o +R=6371000", 150, -70},
    {"+proj=imoll +R=6371000", 100, -45},
    {"+proj=imoll_o +ellps=GRS80", -30, 20},
    {"+proj=imw_p +lat_1=44 +lat_2=48 +lon_0=5 +ellps=WGS84", 7, 46},
    {"+proj=imw_p +lat_1=-80 +lat_2=-76 +lon_1=5 +ellps=GRS80", 3, -78},
    {"+proj=nzmg +ellps=intl", 174.8, -36.9, 1e-9},
    {"+proj=tpeqd +lat_1=40 +lon_1=-10 +lat_2=55 +lon_2=30 +ellps=WGS84", 5, 48},
    {"+proj=tpeqd +lat_1=0 +lon_1=170 +lat_2=10 +lon_2=-170 +R=6371000", -175, 8},
    {"+proj=labrd +lat_0=-18.9 +lon_0=46.44 +azi=18.9 +k_0=0.9995 +x_0=400000 +y_0=800000 +ellps=intl", 47.5,
     -19.5, 5e-9},
    {"+proj=ob_tran +o_proj=moll +o_lat_p=45 +o_lon_p=-90 +lon_0=10 +R=6371000", 30, 20},
    {"+proj=ob_tran +o_proj=tmerc +o_lat_p=60 +ellps=GRS80", 2, 46},
    {"+proj=ob_tran +o_proj=latlong +o_lat_p=30 +o_lon_p=20", 15, -25},
    {"+proj=gstmerc +lat_0=-21.116666667 +lon_0=55.53333333 +k_0=1 +x_0=160000 +y_0=50000 +ellps=intl", 55.4,
     -21.0},
    {"+proj=spilhaus +ellps=WGS84", 70, -40, 1e-9},
    {"+proj=spilhaus +R=6371000 +rot=30", -60, 10, 1e-9},
};

TEST(MiscFamilyEngine, EveryKeyCompilesAndRoundTrips) {
  for (const Case& c : kCases) {
    auto pj = create::create(c.text);
    ASSERT_TRUE(pj.has_value()) << c.text << ": " << pj.error();
    // The last two numbers take no part in these plane projections and must come back bit for bit,
    // hence EXPECT_EQ below; 7.5 and 2021.25 are exact in binary.
    const Xyzt geo{c.lon * kDeg, c.lat * kDeg, 7.5, 2021.25};
    auto xy = create::trans(*pj, 1, geo);
    ASSERT_TRUE(xy.has_value()) << c.text << ": " << xy.error();
    auto back = create::trans(*pj, -1, *xy);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    // Compared without unwrapping, so the inverse must return the longitude in the same turn as
    // the table: -175, not 185, for the second tpeqd row.
    EXPECT_NEAR((*back)[0], geo[0], c.tol) << c.text;
    EXPECT_NEAR((*back)[1], geo[1], c.tol) << c.text;
    EXPECT_EQ((*back)[2], 7.5);
    EXPECT_EQ((*back)[3], 2021.25);
  }
}

// The grid's own origin, false origin and axis whatever the step says.
TEST(MiscFamilyEngine, NzmgOrigin) {
  for (const char* text : {"+proj=nzmg +ellps=intl", "+proj=nzmg +ellps=WGS84",
                           "+proj=nzmg +ellps=intl +lon_0=10 +lat_0=5 +x_0=1 +y_0=2"}) {
    auto pj = create::create(text);
    ASSERT_TRUE(pj.has_value()) << text;
    auto en = create::trans(*pj, 1, {173 * kDeg, -41 * kDeg, 0, 0});
    ASSERT_TRUE(en.has_value()) << text;
    EXPECT_NEAR((*en)[0], 2510000, 1e-6) << text;
    EXPECT_NEAR((*en)[1], 6023150, 1e-6) << text;
  }
  auto intl = create::create("+proj=nzmg +ellps=intl");
  auto wgs = create::create("+proj=nzmg +ellps=WGS84");
  // At the origin the result is the false origin whatever the axis length, so a change of
  // ellipsoid could only show away from it. Equal results here mean that +ellps doesn't alter the
  // grid.
  const Xyzt p{175.5 * kDeg, -39 * kDeg, 0, 0};
  auto a = create::trans(*intl, 1, p);
  auto b = create::trans(*wgs, 1, p);
  EXPECT_NEAR((*a)[0], (*b)[0], 1e-6);
  EXPECT_NEAR((*a)[1], (*b)[1], 1e-6);
}

TEST(MiscFamilyEngine, ForwardOnlyAndRefusedSteps) {
  auto chamb = create::create("+proj=chamb +lat_1=30 +lon_1=-20 +lat_2=35 +lon_2=20 +lat_3=55 +R=6371000");
  ASSERT_TRUE(chamb.has_value());
  EXPECT_FALSE(chamb->operation->has_inverse());
  EXPECT_TRUE(create::trans(*chamb, 1, {0.1, 0.6, 0, 0}).has_value());
  EXPECT_FALSE(create::trans(*chamb, -1, {1000, 1000, 0, 0}).has_value());

  // The wrapper takes over the lack of an inverse from the chamb inside it, while its forward
  // still runs.
  auto wrapped = create::create("+proj=ob_tran +o_proj=chamb +lat_1=30 +lat_2=35 +lon_2=20 +o_lat_p=50 +R=1");
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_FALSE(wrapped->operation->has_inverse());
  EXPECT_TRUE(create::trans(*wrapped, 1, {0.1, 0.6, 0, 0}).has_value());

  // Wrapping ob_tran in itself is an invalid operation, whereas leaving o_proj out, as below, is a
  // missing parameter.
  auto self = create::create("+proj=ob_tran +o_proj=ob_tran +o_lat_p=50");
  ASSERT_FALSE(self.has_value());
  EXPECT_EQ(self.error().kind(), ProjError::InvalidOperation);
  auto none = create::create("+proj=ob_tran +o_lat_p=50");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind(), ProjError::MissingParameter);
}

}  // namespace
}  // namespace tervane_engine
