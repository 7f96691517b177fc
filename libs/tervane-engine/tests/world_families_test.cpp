// The miscellaneous, modified stereographic, elliptic conformal and
// polyhedral projection keys compiled from PROJ strings and run through
// the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

constexpr double kDeg = 0.017453292519943295;

// Throwing ends the calling test with the text and the engine's message, so no caller has to
// handle a missing projection.
Pj compile(const std::string& text) {
  auto r = create::create(text);
  if (!r) throw std::runtime_error(text + ": " + r.error().message());
  return std::move(r).value();
}

// Takes degrees and passes radians, with the third and fourth coordinates 0. Direction 1 is
// forward and -1 inverse. A failed transformation yields NaNs, which also fail the finiteness and
// closeness checks that follow.
Xyzt forward(const Pj& pj, double lon_deg, double lat_deg) {
  auto r = create::trans(pj, 1, {lon_deg * kDeg, lat_deg * kDeg, 0, 0});
  EXPECT_TRUE(r.has_value()) << pj.op_name;
  return r ? *r : Xyzt{NAN, NAN, NAN, NAN};
}

TEST(WorldFamilies, EveryKeyCompilesAndRoundTrips) {
  struct Case {
    const char* text;
    double lon;  // a point of the projection's domain, degrees
    double lat;
    // Both the expected has_inverse() and the choice between the round trip and the NoInverse
    // check.
    bool inverse;
  };
  // The regional keys get points near their own areas, such as alsk at 60 north. The rhealpix row
  // uses latitude 60 to reach a polar cap, which starts near 42 degrees, while healpix at 20 stays
  // in the equatorial belt.
  const Case cases[] = {
      {"+proj=larr", 10, 20, false},
      {"+proj=lask", 10, 20, false},
      {"+proj=vandg", 10, 20, true},
      {"+proj=bacon", 10, 20, false},
      {"+proj=apian", 10, 20, false},
      {"+proj=ortel", 10, 20, false},
      {"+proj=nicol", 10, 20, false},
      {"+proj=gins8", 10, 20, false},
      {"+proj=vandg2", 10, 20, false},
      {"+proj=vandg3", 10, 20, false},
      {"+proj=vandg4", 10, 20, false},
      {"+proj=august", 10, 20, false},
      {"+proj=calcofi", -124, 32, true},
      {"+proj=bertin1953", 10, 20, false},
      {"+proj=mil_os", 25, 10, true},
      {"+proj=lee_os", -160, -15, true},
      {"+proj=gs48", -100, 40, true},
      {"+proj=alsk", -150, 60, true},
      {"+proj=gs50", -110, 40, true},
      {"+proj=guyou", 10, 20, false},
      {"+proj=peirce_q", 10, 20, true},
      {"+proj=adams_hemi", 10, 20, false},
      {"+proj=adams_ws1", 10, 20, false},
      {"+proj=adams_ws2", 10, 20, true},
      {"+proj=lagrng", 10, 20, true},
      {"+proj=s2", 10, 20, true},
      {"+proj=qsc", 10, 20, true},
      {"+proj=isea", 10, 20, true},
      {"+proj=healpix", 10, 20, true},
      {"+proj=rhealpix", 10, 60, true},
      {"+proj=airocean", 10, 20, true},
  };
  for (const Case& c : cases) {
    // Each key runs on an ellipsoid and on a sphere, since the two can take different formulas.
    for (const char* ellps : {" +ellps=WGS84", " +R=6371000"}) {
      const std::string text = std::string(c.text) + ellps;
      const Pj pj = compile(text);
      EXPECT_EQ(pj.operation->has_inverse(), c.inverse) << text;
      const Xyzt p = forward(pj, c.lon, c.lat);
      EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1])) << text;
      // A forward-only key must answer an inverse request with NoInverse rather than with
      // coordinates.
      if (!c.inverse) {
        EXPECT_EQ(create::trans(pj, -1, p).error().kind(), ProjError::NoInverse) << text;
        continue;
      }
      auto back = create::trans(pj, -1, p);
      ASSERT_TRUE(back.has_value()) << text;
      // The inverse returns radians, so the expected degrees are converted. The tolerance of 1e-9
      // radian is about 6 mm on the ground.
      EXPECT_NEAR((*back)[0], c.lon * kDeg, 1e-9) << text;
      EXPECT_NEAR((*back)[1], c.lat * kDeg, 1e-9) << text;
    }
  }
}

TEST(WorldFamilies, CentralMeridianOverrides) {
  // isea: lon_0 sets the orientation and is not subtracted a second time,
  // so the standard orientation written out equals the default.
  const Xyzt isea = forward(compile("+proj=isea +R=1"), 10, 20);
  const Xyzt isea_std = forward(compile("+proj=isea +R=1 +lon_0=11.25"), 10, 20);
  // With R=1 the tolerance is a fraction of the radius; subtracting lon_0 again would turn the
  // point by 11.25 degrees and miss it by far.
  EXPECT_NEAR(isea_std[0], isea[0], 1e-12);
  EXPECT_NEAR(isea_std[1], isea[1], 1e-12);
  EXPECT_TRUE(compile("+proj=isea +R=1 +lon_0=11.25").operation->has_inverse());

  // s2 faces are absolute: lon_0 chooses the face only.
  const Pj right = compile("+proj=s2 +R=1 +lon_0=90 +UVtoST=none");
  const Xyzt centre = forward(right, 90, 0);
  // The face chosen by lon_0=90 is centred on longitude 90 at the equator, so that point is the
  // origin.
  EXPECT_NEAR(centre[0], 0, 1e-15);
  EXPECT_NEAR(centre[1], 0, 1e-15);
  // Longitude -90 is the opposite point of the globe, off the chosen face, and must give an error
  // instead of coordinates.
  EXPECT_EQ(create::trans(right, 1, {-90 * kDeg, 0, 0, 0}).error().kind(), ProjError::OutsideProjectionDomain);

  // CalCOFI ignores lon_0, x_0 and y_0 and the semi-major axis.
  const Xyzt o = forward(compile("+proj=calcofi +ellps=WGS84 +lon_0=50 +x_0=1000 +y_0=-7"), -121.15, 34.15);
  EXPECT_NEAR(o[0], 80, 1e-9);
  EXPECT_NEAR(o[1], 60, 1e-9);

  // The modified stereographics carry their own centre.
  const Xyzt a = forward(compile("+proj=alsk +ellps=WGS84"), -152, 64);
  const Xyzt b = forward(compile("+proj=alsk +ellps=WGS84 +lon_0=3 +lat_0=4"), -152, 64);
  // The point (-152, 64) is the built-in centre of alsk, hence the origin.
  EXPECT_NEAR(a[0], 0, 1e-6);
  EXPECT_NEAR(a[1], 0, 1e-6);
  // Exact equality shows that lon_0 and lat_0 have no effect at all, not merely a small one.
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
}

}  // namespace
}  // namespace tervane_engine
