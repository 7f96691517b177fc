// The conic projections compiled from PROJ strings and run by the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Runs conic and related projections through create and trans. A table of strings is projected
// forwards and back within a tolerance that each row may set for itself, and rpoly is checked to
// run forwards only. A second table records for which strings the compiled object keeps its
// ad_proj twin. Because a round trip cannot reveal a wrong origin or sign, Krovak is also compared
// with known coordinates.
constexpr double kDeg = 0.017453292519943295;

struct Case {
  const char* text;
  double lon, lat;  // degrees, a point well inside the map
  // Rows that leave this out get 1e-11, about 0.06 mm on the Earth; the col_urban row sets 1e-9,
  // about 6 mm.
  double tol = 1e-11;  // radians
};

// Several keys appear with both an ellipsoid and a sphere, so that both forms are run.
const Case kCases[] = {
    {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=500000 +ellps=GRS80", -80, 40},
    {"+proj=lcc +lat_1=30 +R=6371000", 20, 50},
    {"+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +ellps=GRS80", -80, 40},
    {"+proj=aea +lat_1=29.5 +lat_2=45.5 +R=6371000", 10, -20},
    {"+proj=leac +lat_1=-40 +south +ellps=WGS84", 30, -60},
    {"+proj=eqdc +lat_1=20 +lat_2=60 +lat_0=40 +ellps=WGS84", 15, 35},
    {"+proj=eqdc +lat_1=20 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=euler +lat_1=30 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=murd1 +lat_1=30 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=murd2 +lat_1=30 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=murd3 +lat_1=30 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=pconic +lat_1=30 +lat_2=60 +lat_0=40 +R=6371000", 15, 35},
    {"+proj=tissot +lat_1=30 +lat_2=60 +lat_0=40 +R=6371000", 15, 35},
    {"+proj=vitk1 +lat_1=30 +lat_2=60 +R=6371000", 15, 35},
    {"+proj=lcca +lat_0=35 +lon_0=5 +k_0=0.99987742 +x_0=500000 +y_0=300000 +ellps=clrk80", 2, 33},
    {"+proj=ccon +lat_1=52 +lon_0=19 +R=6371000", 23, 50},
    {"+proj=poly +lat_0=30 +lon_0=-96 +ellps=clrk66", -90, 35},
    {"+proj=poly +R=6371000", 30, -40},
    {"+proj=bonne +lat_1=45 +ellps=WGS84", 20, 10},
    {"+proj=bipc +ns +R=6371000", -80, 10},
    {"+proj=krovak +ellps=bessel", 15, 50},
    {"+proj=mod_krovak +czech +ellps=bessel +x_0=100 +y_0=200", 15, 50},
    // The Colombia urban inverse is an approximation of the forward.
    {"+proj=col_urban +lat_0=4.68 +lon_0=-74.15 +h_0=2550 +x_0=92334.879 +y_0=109320.965 +ellps=GRS80", -74.2,
     4.8, 1e-9},
};

TEST(ConicEngine, EveryKeyCompilesAndRoundTrips) {
  for (const Case& c : kCases) {
    auto pj = create::create(c.text);
    ASSERT_TRUE(pj.has_value()) << c.text << ": " << pj.error();
    const Xyzt geo{c.lon * kDeg, c.lat * kDeg, 7.5, 2021.25};
    auto xy = create::trans(*pj, 1, geo);
    ASSERT_TRUE(xy.has_value()) << c.text << ": " << xy.error();
    auto back = create::trans(*pj, -1, *xy);
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    EXPECT_NEAR((*back)[0], geo[0], c.tol) << c.text;
    EXPECT_NEAR((*back)[1], geo[1], c.tol) << c.text;
    EXPECT_EQ((*back)[2], 7.5);
    EXPECT_EQ((*back)[3], 2021.25);
  }
  // The rectangular polyconic runs forwards only.
  auto rpoly = create::create("+proj=rpoly +lat_ts=30 +R=6371000");
  ASSERT_TRUE(rpoly.has_value());
  EXPECT_TRUE(create::trans(*rpoly, 1, {0.3, 0.4, 0, 0}).has_value());
  EXPECT_FALSE(create::trans(*rpoly, -1, {1000, 1000, 0, 0}).has_value());
}

// The engine keeps a twin only where it differentiates the forward.
TEST(ConicEngine, Twins) {
  struct Twin {
    const char* text;
    bool kept;
  };
  // Whether a twin is kept depends on the key and on the ellipsoid: lcc and aea keep theirs on
  // GRS80, eqdc and poly only on the sphere, and leac has none even there.
  const Twin twins[] = {
      {"+proj=lcc +lat_1=33 +lat_2=45 +ellps=GRS80", true},
      {"+proj=aea +lat_1=29.5 +lat_2=45.5 +ellps=GRS80", true},
      {"+proj=aea +lat_1=29.5 +lat_2=45.5 +R=1", true},
      {"+proj=eqdc +lat_1=20 +lat_2=60 +R=1", true},
      {"+proj=eqdc +lat_1=20 +lat_2=60 +ellps=GRS80", false},
      {"+proj=poly +R=1", true},
      {"+proj=poly +ellps=GRS80", false},
      {"+proj=leac +lat_1=40 +R=1", false},
  };
  for (const Twin& t : twins) {
    auto pj = create::create(t.text);
    ASSERT_TRUE(pj.has_value()) << t.text;
    // A null ad_proj is a normal outcome, not a build error, which is why compilation is asserted
    // separately first.
    EXPECT_EQ(pj->ad_proj != nullptr, t.kept) << t.text;
  }
}

// Krovak's central meridian and east-north axes through the engine: the
// negated south-west coordinates of the published example.
TEST(ConicEngine, KrovakDefaults) {
  // Only the ellipsoid is given, so the origin, scale and axis directions all come from the
  // projection's defaults.
  auto pj = create::create("+proj=krovak +ellps=bessel");
  ASSERT_TRUE(pj.has_value());
  // Degrees, minutes and seconds are summed before conversion to radians, giving 16.849772 degrees
  // here. The 60.0 matters: 50 / 60 in integers would be 0 and drop the minutes.
  const double lon = (16 + 50 / 60.0 + 59.179 / 3600) * kDeg;
  const double lat = (50 + 12 / 60.0 + 32.442 / 3600) * kDeg;
  auto en = create::trans(*pj, 1, {lon, lat, 0, 0});
  ASSERT_TRUE(en.has_value());
  // Easting comes first and both values are negative. Swapped axes would miss by about 481 km, far
  // beyond the 2 cm allowed.
  EXPECT_NEAR((*en)[0], -568991.00, 0.02);
  EXPECT_NEAR((*en)[1], -1050538.64, 0.02);
}

}  // namespace
}  // namespace tervane_engine
