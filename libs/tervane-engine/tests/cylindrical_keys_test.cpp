// The cylindrical and satellite-tracking keys compiled from PROJ strings:
// every key builds, and every invertible one takes a grid of points over
// its domain forwards and back again.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

// Runs create::create and create::trans on tables of PROJ strings. The round trip sends each grid
// point forwards, feeds the result to the inverse and compares what returns with the start. The
// other tests pin what a round trip can't show: error kinds, published coordinates, points that
// must land on an origin or central line, and whether ad_proj is set. Angles go in and come out in
// radians, so degrees are multiplied by kDeg first.
constexpr double kDeg = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

// The unit sphere and GRS80's shape on a unit semi-major axis, so that
// projected coordinates are in units of a.
constexpr const char* kSphere = " +R=1";
constexpr const char* kEllipsoid = " +a=1 +rf=298.257222101";

// One row gives a run for each shape flag that is set. As an aggregate it may leave out tol at its
// end, which then is 1e-9 rad, some 6 mm on an Earth-sized ellipsoid.
struct KeyCase {
  std::string params;  // the PROJ string without its ellipsoid
  bool sphere;         // round trip on the unit sphere
  bool ellipsoid;      // and on the unit ellipsoid
  // the grid of the round trip, degrees
  double lon_min, lon_max, lat_min, lat_max;
  // The space oblique Mercator stops its iterations at 1e-7 in the
  // transformed longitude, which leaves some 1e-8 in the round trip.
  double tol = 1e-9;
};

// The bounds keep to where a row can be inverted: the Mercator rows stop at 85 degrees, as their
// northing grows without limit towards the poles, while eqc runs to 90. The window moves with the
// central meridian, so merc with +lon_0=10 covers -169 to 189. The etmerc row leaves out the
// sphere, which BuildErrorsAreFinal expects to be refused.
const std::vector<KeyCase>& invertible_keys() {
  static const std::vector<KeyCase> cases = {
      {"+proj=tmerc +lat_0=10 +k_0=0.9996", true, true, -30, 30, -80, 80},
      {"+proj=etmerc +lon_0=20", false, true, -10, 50, -80, 80},
      {"+proj=utm +zone=32 +south", false, true, 0, 18, -80, 84},
      {"+proj=merc", true, true, -179, 179, -85, 85},
      {"+proj=merc +lat_ts=-30 +lon_0=10", true, true, -169, 189, -85, 85},
      {"+proj=webmerc", true, true, -179, 179, -85, 85},
      {"+proj=tobmerc +k_0=0.5", true, true, -179, 179, -85, 85},
      {"+proj=mill", true, true, -179, 179, -89, 89},
      {"+proj=gall", true, true, -179, 179, -89, 89},
      {"+proj=cc", true, true, -179, 179, -85, 85},
      {"+proj=comill", true, true, -179, 179, -90, 90},
      {"+proj=patterson", true, true, -179, 179, -90, 90},
      {"+proj=times", true, true, -179, 179, -89, 89},
      {"+proj=cea", true, true, -179, 179, -89.9, 89.9},
      {"+proj=cea +lat_ts=30", true, true, -179, 179, -89.9, 89.9},
      {"+proj=tcea +lat_0=10 +k_0=0.8", true, true, -80, 80, -80, 80},
      {"+proj=eqc +lat_ts=30 +lat_0=20", true, true, -179, 179, -90, 90},
      {"+proj=cass +lat_0=40 +lon_0=-75", true, true, -105, -45, -80, 80},
      {"+proj=cass +lat_0=40 +lon_0=-75 +hyperbolic", true, true, -85, -65, 20, 60},
      {"+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +k_0=0.9996", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=45 +lonc=10 +gamma=30", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=-45 +lonc=10 +alpha=30 +gamma=10 +no_uoff", true, true, -10, 30, -65, -25},
      {"+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +no_rot", true, true, -10, 30, 25, 65},
      {"+proj=omerc +lat_0=40 +lon_1=-10 +lat_1=35 +lon_2=20 +lat_2=50", true, true, -20, 30, 25, 60},
      {"+proj=ocea +lat_0=20 +lonc=30 +alpha=40 +k_0=1.2", true, true, 0, 60, -20, 60},
      {"+proj=ocea +lon_1=-10 +lat_1=10 +lon_2=30 +lat_2=40", true, true, -30, 50, -20, 60},
      {"+proj=somerc +lat_0=46.9524055555556 +lon_0=7.43958333333333 +k_0=1", true, true, -3, 17, 36, 56},
      {"+proj=somerc +lat_0=-30 +lon_0=20 +k_0=0.9", true, true, 5, 35, -50, -10},
      {"+proj=som +inc_angle=99.092 +ps_rev=0.071713 +asc_lon=128.87", true, true, -50, 50, -60, 60, 2e-8},
      {"+proj=lsat +lsat=5 +path=20", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=lsat +lsat=2 +path=100", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=misrsom +path=1", true, true, -100, 0, -60, 60, 2e-8},
      {"+proj=sch +plat_0=40 +plon_0=-100 +phdg_0=30 +h_0=500", true, true, -110, -90, 30, 50},
  };
  return cases;
}

// ASSERT_TRUE can't be used here, since it returns without a value. A refused string is recorded
// with EXPECT_TRUE, and the throw then ends the calling test before an absent Pj is read.
Pj compile(const std::string& text) {
  auto r = create::create(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? std::string() : r.error().message());
  if (!r) throw std::runtime_error(text);
  return std::move(r).value();
}

// Takes the short way round, so a longitude that comes back a full turn away counts as equal. fmod
// stays within one turn and keeps the sign, hence one correction is enough: a = -179 and b = 179
// degrees give -358, and adding 360 yields 2.
double lon_diff(double a, double b) {
  double d = std::fmod(a - b, 2 * kPi);
  if (d > kPi) d -= 2 * kPi;
  if (d < -kPi) d += 2 * kPi;
  return d;
}

TEST(CylindricalKeys, EveryInvertibleKeyRoundTrips) {
  constexpr int kSteps = 12;
  for (const KeyCase& c : invertible_keys()) {
    for (int shape = 0; shape < 2; ++shape) {
      if (shape == 0 ? !c.sphere : !c.ellipsoid) continue;
      const std::string text = c.params + (shape == 0 ? kSphere : kEllipsoid);
      const Pj pj = compile(text);
      ASSERT_TRUE(pj.operation->has_inverse()) << text;
      int failures = 0;
      for (int i = 0; i <= kSteps; ++i) {
        for (int j = 0; j <= kSteps; ++j) {
          // Both ends are included, giving 13 by 13 points. The product is already a double when
          // divided, so nothing is truncated: from -30 to 30 degrees, i = 1 gives -25 and i = 12
          // gives 30.
          const double lon = (c.lon_min + (c.lon_max - c.lon_min) * i / kSteps) * kDeg;
          const double lat = (c.lat_min + (c.lat_max - c.lat_min) * j / kSteps) * kDeg;
          auto f = create::trans(pj, 1, {lon, lat, 0, 0});
          ASSERT_TRUE(f.has_value()) << text << " forward " << lon / kDeg << " " << lat / kDeg << ": "
                                     << f.error().message();
          auto b = create::trans(pj, -1, *f);
          ASSERT_TRUE(b.has_value()) << text << " inverse of " << lon / kDeg << " " << lat / kDeg << ": "
                                     << b.error().message();
          // The cosine turns the longitude error into a distance along the parallel. At 90 degrees
          // it is about 6e-17, so any longitude passes at a pole, where it has no meaning; at 60
          // degrees an error of 2e-9 counts as 1e-9.
          const bool ok = std::fabs(lon_diff((*b)[0], lon)) * std::cos(lat) <= c.tol &&
                          std::fabs((*b)[1] - lat) <= c.tol && std::fabs((*b)[2]) <= 1e-9;
          // The short circuit counts bad points only, and just the first three for each string and
          // shape are reported.
          if (!ok && ++failures <= 3)
            ADD_FAILURE() << text << " at " << lon / kDeg << " " << lat / kDeg << " came back as "
                          << (*b)[0] / kDeg << " " << (*b)[1] / kDeg << " " << (*b)[2];
        }
      }
    }
  }
}

TEST(CylindricalKeys, ForwardOnlyKey) {
  const Pj pj = compile("+proj=tcc +ellps=WGS84");
  EXPECT_FALSE(pj.operation->has_inverse());
  auto f = create::trans(pj, 1, {0.2, 0.3, 0, 0});
  ASSERT_TRUE(f.has_value());
  auto b = create::trans(pj, -1, *f);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().kind(), ProjError::NoInverse);
  // On the equator a quarter turn from the central meridian, this projection's easting runs off to
  // infinity, so the forward must return an error instead of a number.
  auto edge = create::trans(pj, 1, {90 * kDeg, 0, 0, 0});
  ASSERT_FALSE(edge.has_value());
  EXPECT_EQ(edge.error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(CylindricalKeys, BuildErrorsAreFinal) {
  struct Case {
    const char* text;
    ProjError::Kind kind;
  };
  // An absent parameter doesn't always give MissingParameter: som without ps_rev and lsat or
  // misrsom without path expect IllegalParameterValue, while sch without phdg_0 expects
  // MissingParameter. The omerc rows cover unusable two-point lines: equal latitudes, lat_1 left
  // out, and a second point at the pole.
  const Case cases[] = {
      {"+proj=merc +lat_ts=90 +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=cea +lat_ts=120 +R=1", ProjError::IllegalParameterValue},
      {"+proj=eqc +lat_ts=100 +R=1", ProjError::IllegalParameterValue},
      {"+proj=etmerc +R=1", ProjError::IllegalParameterValue},
      {"+proj=omerc +lat_1=30 +lat_2=30 +lon_2=10 +ellps=WGS84", ProjError::InvalidOperation},
      {"+proj=omerc +lat_2=30 +lon_2=10 +ellps=WGS84", ProjError::InvalidOperation},
      {"+proj=omerc +lat_1=30 +lat_2=90 +lon_2=10 +ellps=WGS84", ProjError::InvalidOperation},
      {"+proj=ocea +lat_1=10 +R=1", ProjError::MissingParameter},
      {"+proj=som +asc_lon=128 +inc_angle=99 +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=lsat +lsat=5 +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=misrsom +ellps=WGS84", ProjError::IllegalParameterValue},
      {"+proj=sch +plat_0=40 +plon_0=-100 +ellps=WGS84", ProjError::MissingParameter},
  };
  for (const Case& c : cases) {
    auto r = create::create(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind) << c.text;
  }
}

TEST(CylindricalKeys, PublishedValues) {
  // Mercator and Cassini on the Clarke 1866 ellipsoid, to the 0.1 m of the
  // published worked examples.
  const Pj merc = compile("+proj=merc +a=6378206.4 +b=6356583.8 +lon_0=-180");
  // With lon_0 at -180 the point lies 105 degrees east of the central meridian, and 6378206.4
  // times 105 degrees in radians is the expected 11688673.7.
  auto m = create::trans(merc, 1, {-75 * kDeg, 35 * kDeg, 0, 0});
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR((*m)[0], 11688673.7, 0.1);
  EXPECT_NEAR((*m)[1], 4139145.6, 0.1);
  const Pj cass = compile("+proj=cass +a=6378206.4 +b=6356583.8 +lat_0=40 +lon_0=-75");
  auto c = create::trans(cass, 1, {-73 * kDeg, 43 * kDeg, 0, 0});
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR((*c)[0], 163071.1, 0.1);
  EXPECT_NEAR((*c)[1], 335127.6, 0.1);
  // Starts from the unrounded forward result, not the published figures, so the tolerance can be
  // 1e-14 rad.
  auto ci = create::trans(cass, -1, *c);
  ASSERT_TRUE(ci.has_value());
  EXPECT_NEAR((*ci)[0], -73 * kDeg, 1e-14);
  EXPECT_NEAR((*ci)[1], 43 * kDeg, 1e-14);
  // GRS80: a quarter meridian in the equidistant northing, the authalic
  // sphere's area in the equal-area one.
  auto q = create::trans(compile("+proj=eqc +ellps=GRS80"), 1, {0, 90 * kDeg, 0, 0});
  ASSERT_TRUE(q.has_value());
  EXPECT_NEAR((*q)[1], 10001965.7293, 1e-3);
  auto ea = create::trans(compile("+proj=cea +ellps=GRS80"), 1, {0, 90 * kDeg, 0, 0});
  ASSERT_TRUE(ea.has_value());
  // At the pole the northing is R * R / a, R being the authalic radius, so multiplying by a and
  // taking the root recovers R: a northing of about 6363885 m gives 6371007.181 m.
  EXPECT_NEAR(std::sqrt((*ea)[1] * 6378137.0), 6371007.1810, 1e-3);
}

TEST(CylindricalKeys, CentralLinesAndCentres) {
  // The two points of a two-point oblique equal-area projection lie on its
  // central line (y = 0), whatever their meridians and latitudes.
  const char* pairs[][4] = {
      {"-10", "10", "30", "40"}, {"-90", "10", "30", "40"},  {"-90", "-20", "45", "0"},
      {"20", "0", "60", "-35"},  {"-120", "0", "-40", "0"}, {"170", "50", "-170", "55"},
  };
  // One pair has both points on the equator, which then is the central line itself, and the pair
  // at 170 and -170 degrees spans the antimeridian.
  for (const auto& p : pairs) {
    const std::string text = std::string("+proj=ocea +R=1 +lon_1=") + p[0] + " +lat_1=" + p[1] + " +lon_2=" + p[2] +
                             " +lat_2=" + p[3];
    const Pj pj = compile(text);
    for (int k = 0; k < 2; ++k) {
      const double lon = std::stod(p[2 * k]) * kDeg;
      const double lat = std::stod(p[2 * k + 1]) * kDeg;
      auto f = create::trans(pj, 1, {lon, lat, 0, 0});
      ASSERT_TRUE(f.has_value()) << text;
      EXPECT_NEAR((*f)[1], 0.0, 1e-14) << text << " point " << k;
    }
  }
  // The oblique Mercator's centre is at the false origin unless the offset
  // is disabled.
  const Pj om = compile("+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +x_0=1000 +y_0=2000 +ellps=GRS80");
  auto c = create::trans(om, 1, {10 * kDeg, 45 * kDeg, 0, 0});
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR((*c)[0], 1000.0, 1e-8);
  EXPECT_NEAR((*c)[1], 2000.0, 1e-8);
  // The oblique conformal cylindrical's origin as well.
  const Pj so = compile("+proj=somerc +lat_0=46.9524055555556 +lon_0=7.43958333333333 +x_0=600000 +y_0=200000 +ellps=bessel");
  auto o = create::trans(so, 1, {7.43958333333333 * kDeg, 46.9524055555556 * kDeg, 0, 0});
  ASSERT_TRUE(o.has_value());
  EXPECT_NEAR((*o)[0], 600000.0, 1e-8);
  EXPECT_NEAR((*o)[1], 200000.0, 1e-8);
  // SCH: the peg point at its mean height is the origin.
  const Pj sch = compile("+proj=sch +plat_0=40 +plon_0=-100 +phdg_0=30 +h_0=500 +ellps=WGS84");
  // The height is the third coordinate and is measured from h_0, so an input of 500 has to come
  // out as 0.
  auto s = create::trans(sch, 1, {-100 * kDeg, 40 * kDeg, 500, 0});
  ASSERT_TRUE(s.has_value());
  EXPECT_NEAR((*s)[0], 0.0, 1e-8);
  EXPECT_NEAR((*s)[1], 0.0, 1e-8);
  EXPECT_NEAR((*s)[2], 0.0, 1e-8);
  // MISR path 1.
  EXPECT_NEAR(compile("+proj=misrsom +path=1 +ellps=WGS84").lam0, 129.3056 * kDeg - 2 * kPi / 233, 1e-15);
}

TEST(CylindricalKeys, TwinsTheEngineKeeps) {
  struct Case {
    const char* text;
    bool kept;
  };
  const Case cases[] = {
      {"+proj=merc +R=1", true},        {"+proj=merc +ellps=GRS80", true}, {"+proj=merc +lat_ts=40 +ellps=GRS80", true},
      {"+proj=eqc +R=1", true},         {"+proj=eqc +ellps=GRS80", false}, {"+proj=cass +lat_0=30 +R=1", true},
      {"+proj=cass +ellps=GRS80", false}, {"+proj=webmerc +R=1", false},   {"+proj=cea +R=1", false},
  };
  // The outcome depends on the shape as well as the key: eqc and cass have ad_proj set on the
  // sphere and null on GRS80, while merc has it on both.
  for (const Case& c : cases) EXPECT_EQ(compile(c.text).ad_proj != nullptr, c.kept) << c.text;
}

}  // namespace
}  // namespace tervane_engine
