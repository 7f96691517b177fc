/*
 * Feeds PROJ-style parameter strings through params::parse and setup_ellipsoid and checks the
 * ellipsoid or the error that comes out. Rows that should succeed go through select, which unwraps
 * the result, and are compared with values from the named table or with formulas written out
 * beside the text. Rows that should fail call setup_ellipsoid directly, because they need the
 * error object. The last test covers has_ellipsoid_def, which only asks whether a list defines an
 * ellipsoid. The tests share no state, so their order does not matter.
 */
#include "tervane_engine/setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tervane_engine {
namespace {

using tervane_core::Ellipsoid;
using tervane_core::ProjError;

// A refused text is recorded as a failure without stopping the test, and a default Ellipsoid
// stands in so that the remaining rows of a table still run.
Ellipsoid select(const std::string& text) {
  auto el = setup_ellipsoid(params::parse(text));
  EXPECT_TRUE(el.has_value()) << text;
  return el.has_value() ? *el : Ellipsoid{};
}

// The result is dereferenced unchecked, so id must be a name the table knows.
Ellipsoid table(const char* id) { return *Ellipsoid::named(id); }

// Equality is exact, without a tolerance. Expected values must therefore round just as the setup
// does: an algebraically equal rewrite of a formula in a table can fail in the last bit.
void expect_same(const Ellipsoid& got, double a, double es, const std::string& text) {
  EXPECT_EQ(got.a, a) << text;
  EXPECT_EQ(got.es, es) << text;
  EXPECT_FALSE(got.literal_rf.has_value()) << text;
}

TEST(SetupEllipsoid, DefaultIsGrs80) {
  const Ellipsoid el = select("");
  expect_same(el, 6378137.0, table("GRS80").es, "");
  EXPECT_NEAR(el.rf, 298.257222101, 1e-8);
}

TEST(SetupEllipsoid, BasesAndOverrides) {
  const double wgs84 = table("WGS84").es;
  // The rows fix the precedence. R beats everything, ellps beats datum, and of several shape
  // parameters one wins: rf=300 hides f and es, giving f = 1/300 and es = 2f - f^2, about
  // 0.0066556. An axis alone means a sphere, while rf alone keeps the default axis 6378137. A b is
  // turned into f = (a - b) / a, for intl 22388 / 6378388.
  const struct {
    const char* text;
    double a;
    double es;
  } cases[] = {
      {"+R=6371000 +ellps=WGS84 +rf=1 +R_A", 6371000, 0},
      {"+ellps=WGS84", 6378137, wgs84},
      {"+ellps=WGS84 +a=6000000", 6000000, wgs84},
      {"+a=6378137", 6378137, 0},
      {"+a=6378137 +b=6378137", 6378137, 0},
      {"+datum=OSGB36", 6377563.396, table("airy").es},
      {"+datum=NAD27", 6378206.4, table("clrk66").es},
      {"+datum=ED50", 6378137, table("GRS80").es},  // not in the table: ignored
      {"+ellps=airy +datum=WGS84", 6377563.396, table("airy").es},
      {"+rf=298.257223563abc", 6378137, wgs84},  // the leading number
      {"+rf=298.257223563", 6378137, wgs84},
      {"+rf=300 +f=0.5 +es=0.9", 6378137, 2.0 / 300 - 1.0 / 90000},
      {"+f=0", 6378137, 0},
      {"+e=0.1 +b=1", 6378137, 0.1 * 0.1},
      {"+ellps=intl +b=6356000", 6378388, 2 * (22388.0 / 6378388) - (22388.0 / 6378388) * (22388.0 / 6378388)},
  };
  for (const auto& c : cases) expect_same(select(c.text), c.a, c.es, c.text);
}

TEST(SetupEllipsoid, SphereOptions) {
  const Ellipsoid w = table("WGS84");
  const double a = w.a, es = w.es, b = a * std::sqrt(1 - es);
  const double authalic = select("+ellps=WGS84 +R_A").a;
  // This literal anchors the authalic radius independently, since the first row below reuses the
  // computed value to show that R_A wins over R_V.
  EXPECT_NEAR(authalic, 6371007.18, 0.01);
  const double phi = 45 * 0.017453292519943295;
  // At 45 degrees the squared sine is 0.5, so xa is 1 - es / 2. The meridional radius is a (1 -
  // es) / xa^1.5 and the transverse one a / sqrt(xa); R_lat_a expects their arithmetic mean and
  // R_lat_g their geometric mean, b / xa.
  const double xa = 1 - es * std::sin(phi) * std::sin(phi);
  // R_a, R_g and R_h are the arithmetic, geometric and harmonic means of the two axes. At latitude
  // 0 xa is 1, so R_lat_g=0 gives b, as does R_C alone; R_C gives way to an explicit R_lat_a.
  const struct {
    const char* option;
    double r;
  } cases[] = {
      {"+R_A +R_V", authalic},
      {"+R_V", a * (1 - es * (1.0 / 6 + es * (5.0 / 72 + es * 55.0 / 1296)))},
      {"+R_a", (a + b) / 2},
      {"+R_g", std::sqrt(a * b)},
      {"+R_h", 2 * a * b / (a + b)},
      {"+R_lat_a=45", a * (1 - es + xa) / (2 * xa * std::sqrt(xa))},
      {"+R_lat_g=45", b / (1 - es * std::sin(phi) * std::sin(phi))},
      {"+R_lat_g=0", b},
      {"+R_C", b},
      {"+R_C +R_lat_a=45", a * (1 - es + xa) / (2 * xa * std::sqrt(xa))},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("+ellps=WGS84 ") + c.option;
    const Ellipsoid el = select(text);
    // The radii get a tolerance because the formulas here may round differently, but es must be
    // exactly 0 for a sphere.
    EXPECT_NEAR(el.a, c.r, 1e-6) << text;
    EXPECT_EQ(el.es, 0.0) << text;
  }
  // The sphere of an a-only list is already a sphere.
  EXPECT_EQ(select("+a=1000 +R_lat_g=30").a, 1000.0);
}

TEST(SetupEllipsoid, Errors) {
  // Some bad values look harmless once converted: rf=0.5 means f = 2 and es = 2 * 2 - 2 * 2 = 0, a
  // seeming sphere, and rf=0.5115 gives es near 0.088. A range check on es alone would accept
  // both. An unknown ellps is an error even when a known datum follows.
  const struct {
    const char* text;
    ProjError::Kind kind;
  } cases[] = {
      {"+R=0", ProjError::IllegalParameterValue},
      {"+R=-1", ProjError::IllegalParameterValue},
      {"+R=inf", ProjError::IllegalParameterValue},
      {"+R=nan", ProjError::IllegalParameterValue},
      {"+ellps=foo", ProjError::UnknownEllipsoid},
      {"+ellps", ProjError::UnknownEllipsoid},
      {"+ellps=foo +datum=WGS84", ProjError::UnknownEllipsoid},
      {"+rf=0", ProjError::IllegalParameterValue},
      {"+rf=inf", ProjError::IllegalParameterValue},  // no quiet sphere
      {"+rf=-300", ProjError::IllegalParameterValue},
      {"+rf=1", ProjError::IllegalParameterValue},
      {"+rf=0.5115", ProjError::IllegalParameterValue},
      {"+rf=0.5", ProjError::IllegalParameterValue},
      {"+f=2", ProjError::IllegalParameterValue},
      {"+f=-0.1", ProjError::IllegalParameterValue},
      {"+f=1", ProjError::IllegalParameterValue},
      {"+es=1", ProjError::IllegalParameterValue},
      {"+es=-0.01", ProjError::IllegalParameterValue},
      {"+e=1", ProjError::IllegalParameterValue},
      {"+b=0", ProjError::IllegalParameterValue},
      {"+b=6356752", ProjError::IllegalParameterValue},  // no a to go with it
      {"+a=6378137 +b=6400000", ProjError::IllegalParameterValue},
      {"+a=-1", ProjError::IllegalParameterValue},
      {"+a=0 +R_a", ProjError::IllegalParameterValue},
      {"+ellps=WGS84 +R_lat_a=91", ProjError::IllegalParameterValue},
      {"+ellps=WGS84 +R_lat_a", ProjError::IllegalParameterValue},
      {"+ellps=WGS84 +R_lat_g=abc", ProjError::IllegalParameterValue},
      {"+rf=1 +R_A", ProjError::IllegalParameterValue},  // no fallback after an error
      // The axis is checked before a sphere is derived from it: a sphere
      // option turned these into positive radii.
      {"+R_g +a=-5 +datum=hermannskogel", ProjError::IllegalParameterValue},
      {"+a=-5 +R_A", ProjError::IllegalParameterValue},
      {"+a=-5 +R_V", ProjError::IllegalParameterValue},
      {"+a=-5 +ellps=GRS80 +R_h", ProjError::IllegalParameterValue},
      {"+a=-5 +R_lat_a=10", ProjError::IllegalParameterValue},
      {"+a=-5 +R_lat_g=10", ProjError::IllegalParameterValue},
      {"+a=-5 +R_C", ProjError::IllegalParameterValue},
      {"+a=inf +R_A", ProjError::IllegalParameterValue},
  };
  for (const auto& c : cases) {
    auto el = setup_ellipsoid(params::parse(c.text));
    // The assertion ends the test before error() is read from a result that holds a value.
    ASSERT_FALSE(el.has_value()) << c.text;
    EXPECT_EQ(el.error().kind(), c.kind) << c.text;
  }
}

// A shape parameter that is a flag or reads no number is refused by name: it
// is not passed over for the next one, nor for the default.
TEST(SetupEllipsoid, NoNumberIsRefusedByName) {
  // When several parameters are unreadable, the one of highest precedence is named: the last row
  // reports R, not a or rf. Trailing text after a number is a different case, accepted in
  // BasesAndOverrides.
  const struct {
    const char* text;
    const char* key;
  } cases[] = {
      {"+R", "R"},
      {"+R=abc +ellps=WGS84", "R"},
      {"+R=", "R"},
      {"+ellps=WGS84 +a", "a"},
      {"+a=x6378137", "a"},
      {"+rf=abc +es=0.006", "rf"},
      {"+a=6378137 +rf", "rf"},
      {"+f=", "f"},
      {"+es=e", "es"},
      {"+e=.", "e"},
      {"+a=6378137 +b=-", "b"},
      {"+R +a=abc +rf=x", "R"},
  };
  for (const auto& c : cases) {
    auto el = setup_ellipsoid(params::parse(c.text));
    ASSERT_FALSE(el.has_value()) << c.text;
    // Comparing whole errors checks the key as well as the kind.
    EXPECT_EQ(el.error(), ProjError::illegal_parameter_value(c.key)) << c.text << ": " << el.error().message();
  }
  // A radius hides the shape parameters, which are not read then.
  EXPECT_EQ(select("+R=6371000 +rf=abc +a").a, 6371000.0);
}

TEST(SetupEllipsoid, HasEllipsoidDef) {
  // Presence of the key is enough: a bare +a counts although setup_ellipsoid refuses it, and so
  // does a datum that setup ignores.
  for (const char* text : {"+R=1", "+a", "+ellps=GRS80", "+datum=ED50", "+rf=1", "+f", "+es=0", "+e", "+b=1"})
    EXPECT_TRUE(has_ellipsoid_def(params::parse(text))) << text;
  // Sphere options only modify an ellipsoid and do not define one, and keys are case-sensitive: +r
  // is not +R.
  for (const char* text : {"", "+R_A", "+R_lat_a=10 +proj=merc", "+r=1", "+A=1"})
    EXPECT_FALSE(has_ellipsoid_def(params::parse(text))) << text;
}

}  // namespace
}  // namespace tervane_engine
