// The azimuthal equidistant and gnomonic keys compiled from PROJ strings
// and run through the engine, in metres.

#include <gtest/gtest.h>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Each PROJ string is compiled, one geographic point in radians is projected to metres and back,
// and the result must match the input; a last check pins one absolute northing, since a forward
// and inverse that share the same error would still round-trip.
constexpr double kDeg = 0.017453292519943295;

TEST(AeqdGnomEngine, CompileFromProjStringsAndRoundTrip) {
  struct Case {
    const char* text;
    double lon, lat;
  };
  const Case cases[] = {
      {"+proj=aeqd +lat_0=45 +ellps=WGS84", 30, -20},
      {"+proj=aeqd +lat_0=90 +ellps=WGS84 +x_0=100", -120, 10},
      {"+proj=aeqd +lat_0=13.47 +lon_0=144.75 +x_0=50000 +y_0=50000 +ellps=clrk66 +guam", 144.8, 13.5},
      {"+proj=aeqd +lat_0=-30 +R=6371000", 100, 25},
      {"+proj=gnom +lat_0=40 +lon_0=-100 +ellps=GRS80", -80, 30},
      {"+proj=gnom +lat_0=-90 +R=6371000", 60, -50},
  };
  for (const Case& c : cases) {
    auto pj = tervane_engine::create::create(c.text);
    ASSERT_TRUE(pj.has_value()) << c.text << ": " << pj.error().message();
    const Xyzt in{c.lon * kDeg, c.lat * kDeg, 12.5, 2000};
    auto xy = tervane_engine::create::trans(*pj, 1, in);
    ASSERT_TRUE(xy.has_value()) << c.text;
    auto back = tervane_engine::create::trans(*pj, -1, *xy);
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_NEAR((*back)[0], in[0], 1e-12) << c.text;
    EXPECT_NEAR((*back)[1], in[1], 1e-12) << c.text;
    EXPECT_EQ((*back)[2], 12.5);
    EXPECT_EQ((*back)[3], 2000);
  }
  auto pj = *tervane_engine::create::create("+proj=aeqd +lat_0=45 +ellps=WGS84");
  const Xyzt s = *tervane_engine::create::trans(pj, 1, Xyzt{0, -45 * kDeg, 0, 0});
  // Point and origin lie on the central meridian, where this projection keeps true distance, so
  // the northing is minus twice the meridian arc from the equator to 45 degrees: 2 * 4984944.378
  // m.
  EXPECT_NEAR(s[1], -9969888.756, 1e-3);
}

}  // namespace
}  // namespace tervane_engine
