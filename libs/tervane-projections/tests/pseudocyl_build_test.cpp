// The pseudocylindrical family as a whole: which key builds what, the
// twins, forward-only keys, and a round trip over the map for every
// invertible key.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "../src/families.hpp"
#include "pseudocyl_support.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_projections::testing {
namespace {

constexpr double kDeg = std::numbers::pi / 180;

// One row of the family table. The type is the name that debug() starts with, so several keys can
// share it, as wag6, kav7 and putp1 share Eck3.
struct KeyCase {
  const char* key;
  const char* type;
  TestParams params;
  // The round trip starts at -max_lat and steps by 5 degrees, so this value also sets which
  // latitudes are hit: 87.5 and 62.5 both stay midway between multiples of 5, while 85 would land
  // on them.
  double max_lat = 87.5;  // of the round trip, in degrees
};

// Every key of the family, with the parameters it needs.
const std::vector<KeyCase>& all_keys() {
  // Built on the first call and then shared by reference between the tests, which only read it.
  static const std::vector<KeyCase> cases = {
      {"oea", "Oea", {{"n", "3"}, {"m", "2"}}},
      {"moll", "Moll", {}},
      {"sinu", "Sinu", {}},
      {"eck1", "Eck1", {}},
      {"eck2", "Eck2", {}},
      {"eck3", "Eck3", {}},
      {"wag6", "Eck3", {}},
      {"kav7", "Eck3", {}},
      {"eck4", "Eck4", {}},
      {"eck5", "Eck5", {}},
      {"eck6", "Eck6", {}},
      {"wag2", "Wag2", {}},
      {"wag3", "Wag3", {{"lat_ts", "30"}}},
      {"wag4", "Wag4", {}},
      {"wag5", "Wag5", {}},
      {"urm5", "Urm5", {{"n", "0.8"}, {"q", "0.3"}, {"alpha", "10"}}},
      {"wag1", "Urmfps", {}},
      {"kav5", "Sts", {}},
      {"fouc", "Sts", {}},
      {"nell", "Nell", {}},
      {"robin", "Robin", {}},
      {"putp1", "Eck3", {}},
      {"wink1", "Wink1", {{"lat_ts", "30"}}},
      {"wink2", "Wink2", {{"lat_1", "30"}}},
      {"weren", "Weren", {}, 62.5},
      {"boggs", "Boggs", {}},
      {"collg", "Collg", {}},
      {"crast", "Crast", {}},
      {"denoy", "Denoy", {}},
      {"fahey", "Fahey", {}},
      {"loxim", "Loxim", {{"lat_1", "40"}}},
      {"mbt_s", "Sts", {}},
      {"putp2", "Putp2", {}},
      {"putp3", "Putp3", {}},
      {"putp5", "Putp5", {}},
      {"putp6", "Putp6", {}},
      {"urmfps", "Urmfps", {{"n", "0.5"}}},
      {"hatano", "Hatano", {}},
      {"mbtfpp", "MbtFpp", {}},
      {"mbtfpq", "MbtFpq", {}},
      {"nell_h", "NellH", {}},
      {"mbtfps", "GnSinu", {}},
      {"fouc_s", "FoucS", {{"n", "0.5"}}},
      {"putp3p", "Putp3", {}},
      {"putp4p", "Putp4p", {}, 62.5},
      {"putp5p", "Putp5", {}},
      {"putp6p", "Putp6", {}},
      {"eqearth", "EqEarth", {}},
      {"qua_aut", "Sts", {}},
      {"foucaut", "Sts", {}},
      {"mbt_fps", "MbtFps", {}},
      {"gn_sinu", "GnSinu", {{"m", "0.5"}, {"n", "1.75"}}},
      {"natearth", "NatEarth", {}},
      {"natearth2", "NatEarth2", {}},
      {"foucaut_s", "FoucS", {{"n", "0.5"}}},
  };
  return cases;
}

// Cuts the debug text at the first space, so "Sts { c_x: 1, ..." gives "Sts". A type without
// fields prints its bare name, such as "Eck1"; find then returns npos and substr keeps the whole
// text.
std::string type_of(const Operation& op) {
  std::string d = op.debug();
  return d.substr(0, d.find(' '));
}

TEST(PseudocylBuild, EveryKeyBuildsItsType) {
  // The table size is pinned, so a row lost or added by accident fails here. A new key needs this
  // number raised too.
  ASSERT_EQ(all_keys().size(), 55u);
  for (const auto& c : all_keys()) {
    auto b = build_key(c.key, c.params);
    ASSERT_TRUE(b.has_value()) << c.key;
    EXPECT_EQ(type_of(*b->op), c.type) << c.key;
    EXPECT_EQ(b->left, IoUnits::Radians) << c.key;
    EXPECT_EQ(b->right, IoUnits::Classic) << c.key;
    EXPECT_FALSE(b->is_latlong || b->lam0 || b->k0 || b->x0 || b->y0 || b->phi0 || b->over) << c.key;
    // The string_view makes == compare characters; two const char* would compare addresses.
    const bool twin = std::string_view(c.key) == "sinu" || std::string_view(c.key) == "moll";
    // Works in both directions: sinu and moll must have a twin, and a twin on another key fails as
    // well.
    EXPECT_EQ(b->ad != nullptr, twin) << c.key;
  }
}

TEST(PseudocylBuild, ForeignKeysGiveNoAnswer) {
  TestParams none;
  ProjBuildContext ctx{unit_sphere(), none, 0.0, 1.0};
  // Near misses of real keys: another case, a trailing space, a bare prefix, an extra suffix. The
  // family's own build is called here instead of the general one behind build_key.
  for (const char* key : {"Sinu", "sinu ", "putp4", "natearth3", "", "si", "foucaut_s2", "merc"})
    EXPECT_FALSE(pseudocyl::build(key, ctx).has_value()) << '"' << key << '"';
}

TEST(PseudocylBuild, AliasesBuildIdenticalValues) {
  EXPECT_EQ(op_of("fouc")->debug(), op_of("foucaut")->debug());
  EXPECT_EQ(op_of("fouc_s", {{"n", "0.25"}})->debug(), op_of("foucaut_s", {{"n", "0.25"}})->debug());
  // These two keys differ by one underscore but are no aliases: mbtfps builds a GnSinu, mbt_fps a
  // MbtFps.
  EXPECT_NE(op_of("mbtfps")->debug(), op_of("mbt_fps")->debug());
  EXPECT_EQ(op_of("fouc")->debug(), "Sts { c_x: 1, c_y: 2, c_p: 0.5, tan_mode: true }");
  EXPECT_EQ(op_of("eck1")->debug(), "Eck1");
}

TEST(PseudocylBuild, ParameterErrors) {
  struct Case {
    const char* key;
    TestParams params;
    ProjError::Kind kind;
  };
  // Mostly values at or just past a limit: urmfps refuses n = 0 and n = 1.0001, while n = 1 builds
  // below. The nan rows matter because every ordered comparison with NaN is false, so a test of
  // the form n < 0 || n > 1 would let it through. A missing n or m for oea is reported as
  // OutsideProjectionDomain, not as MissingParameter.
  const Case cases[] = {
      {"urmfps", {}, ProjError::MissingParameter},
      {"urmfps", {{"n", "0"}}, ProjError::IllegalParameterValue},
      {"urmfps", {{"n", "1.0001"}}, ProjError::IllegalParameterValue},
      {"gn_sinu", {{"n", "1"}}, ProjError::MissingParameter},
      {"gn_sinu", {{"m", "1"}}, ProjError::MissingParameter},
      {"gn_sinu", {{"m", "-0.1"}, {"n", "1"}}, ProjError::IllegalParameterValue},
      {"gn_sinu", {{"m", "1"}, {"n", "0"}}, ProjError::IllegalParameterValue},
      {"urm5", {}, ProjError::MissingParameter},
      {"urm5", {{"n", "1.5"}}, ProjError::IllegalParameterValue},
      {"urm5", {{"n", "nan"}}, ProjError::IllegalParameterValue},
      {"urm5", {{"n", "1"}, {"alpha", "90"}}, ProjError::IllegalParameterValue},
      {"fouc_s", {{"n", "1.5"}}, ProjError::IllegalParameterValue},
      {"fouc_s", {{"n", "-0.5"}}, ProjError::IllegalParameterValue},
      {"foucaut_s", {{"n", "nan"}}, ProjError::IllegalParameterValue},
      {"loxim", {{"lat_1", "90"}}, ProjError::IllegalParameterValue},
      {"oea", {{"m", "1"}}, ProjError::OutsideProjectionDomain},
      {"oea", {{"n", "1"}}, ProjError::OutsideProjectionDomain},
      {"oea", {{"n", "0"}, {"m", "1"}}, ProjError::OutsideProjectionDomain},
      {"oea", {{"n", "1"}, {"m", "-1"}}, ProjError::OutsideProjectionDomain},
  };
  for (const auto& c : cases) {
    auto b = build_key(c.key, c.params);
    // An ASSERT leaves the whole test, so the rows after a failing one are not run; it also keeps
    // error() from being read on a result that holds a value.
    ASSERT_FALSE(b.has_value()) << c.key;
    EXPECT_EQ(b.error().kind(), c.kind) << c.key;
  }
  // Values at the edges of the accepted ranges build.
  EXPECT_TRUE(build_key("urmfps", {{"n", "1"}}).has_value());
  EXPECT_TRUE(build_key("urm5", {{"n", "0.5"}, {"alpha", "89.9"}}).has_value());
  // At a quarter turn x = cos(alpha) lam... vanishes.
  EXPECT_FALSE(build_key("urm5", {{"n", "0.5"}, {"alpha", "90"}}).has_value());
  // Here n may be left out, unlike for urmfps and urm5, which report MissingParameter.
  EXPECT_TRUE(build_key("fouc_s").has_value());
  EXPECT_TRUE(build_key("fouc_s", {{"n", "1"}}).has_value());
}

TEST(PseudocylBuild, ForwardOnlyKeysAnswerNoInverse) {
  for (const auto& c : all_keys()) {
    auto op = op_of(c.key, c.params);
    ASSERT_TRUE(op) << c.key;
    const std::string_view key = c.key;
    const bool fwd_only = key == "boggs" || key == "denoy" || key == "urm5";
    EXPECT_EQ(op->has_inverse(), !fwd_only) << c.key;
    // Invertible keys are finished after the has_inverse() check; the three others must still
    // project forward and then refuse the inverse in 2, 3 and 4 dimensions alike.
    if (!fwd_only) continue;
    auto f = op->forward_2d(0.5, 0.5);
    ASSERT_TRUE(f.has_value()) << c.key;
    EXPECT_EQ(op->inverse_2d(0.1, 0.1).error().kind(), ProjError::NoInverse) << c.key;
    EXPECT_EQ(op->inverse_3d({0.1, 0.1, 0}).error().kind(), ProjError::NoInverse) << c.key;
    EXPECT_EQ(op->inverse_4d({0.1, 0.1, 0, 0}).error().kind(), ProjError::NoInverse) << c.key;
  }
}

// Forward then inverse over the map, short of the poles and the edge
// meridians, between the 5-degree nodes of the Robinson table (whose rows
// meet with jumps of a few 1e-7). The P4' formula's constants are given to
// 9 decimals, so its inverse drifts to 1e-8 near the poles.
TEST(PseudocylBuild, RoundTripOnTheUnitSphere) {
  for (const auto& c : all_keys()) {
    auto op = op_of(c.key, c.params);
    ASSERT_TRUE(op) << c.key;
    if (!op->has_inverse()) continue;
    // Failures are counted, not reported point by point, so a broken key gives one message instead
    // of up to 1044 (29 longitudes by 36 latitudes at the default max_lat).
    int failures = 0;
    std::string first;
    for (double lon = -175; lon <= 175; lon += 12.5) {
      for (double lat = -c.max_lat; lat <= c.max_lat; lat += 5) {
        const double lam = lon * kDeg, phi = lat * kDeg;
        auto f = op->forward_2d(lam, phi);
        bool ok = f.has_value();
        if (ok) {
          auto i = op->inverse_2d((*f)[0], (*f)[1]);
          // The result is dereferenced only after has_value(). A NaN coordinate makes the <=
          // comparison false and so counts as a failure.
          ok = i.has_value() && std::fabs((*i)[0] - lam) <= 1e-9 && std::fabs((*i)[1] - phi) <= 1e-9;
        }
        // The right side of && runs only for a bad point, so failures rises once for each, and the
        // old value 0 picks out the first.
        if (!ok && failures++ == 0) first = std::to_string(lon) + " " + std::to_string(lat);
      }
    }
    EXPECT_EQ(failures, 0) << c.key << ", first at " << first;
  }
}

TEST(PseudocylBuild, RoundTripOnTheEllipsoid) {
  for (const char* key : {"sinu", "eqearth"}) {
    auto op = op_of(key, {}, unit_ellipsoid());
    ASSERT_TRUE(op);
    for (double lon = -175; lon <= 175; lon += 12.5) {
      // Steps of 4.25 from -89.5 end at 89, so the southern end lies closer to its pole than the
      // northern one.
      for (double lat = -89.5; lat <= 89.5; lat += 4.25) {
        const double lam = lon * kDeg, phi = lat * kDeg;
        auto f = op->forward_2d(lam, phi);
        ASSERT_TRUE(f.has_value()) << key;
        auto i = op->inverse_2d((*f)[0], (*f)[1]);
        ASSERT_TRUE(i.has_value()) << key << " " << lon << " " << lat;
        EXPECT_NEAR((*i)[0], lam, 1e-9) << key << " " << lon << " " << lat;
        EXPECT_NEAR((*i)[1], phi, 1e-9) << key << " " << lon << " " << lat;
      }
    }
  }
}

// The interrupted projections build their lobes this way.
TEST(PseudocylBuild, LobesFromAUnitSphereAndNoParameters) {
  for (const char* key : {"sinu", "moll"}) {
    auto b = build_key(key);
    ASSERT_TRUE(b.has_value()) << key;
    ASSERT_TRUE(b->ad) << key;
    auto f = b->op->forward_2d(0.3, 0.4);
    // The seeds fill the derivative slots, but only the values are compared here: the twin has to
    // agree with the plain forward to within 1e-15.
    auto g = b->ad->project_fwd_dual2(tervane_core::Dual2::variable(0.3, 0), tervane_core::Dual2::variable(0.4, 1));
    ASSERT_TRUE(f && g) << key;
    EXPECT_NEAR((*g)[0].val, (*f)[0], 1e-15) << key;
    EXPECT_NEAR((*g)[1].val, (*f)[1], 1e-15) << key;
  }
}

TEST(PseudocylBuild, ZAndTPassThrough) {
  const double nan = std::nan("");
  for (const char* key : {"robin", "moll", "eck3"}) {
    auto op = op_of(key);
    // NaN and infinity as z and t must neither make the call fail nor be changed. NaN is unequal
    // even to itself, hence isnan below, while the infinity can be compared directly.
    auto r = op->forward_4d({0.2, 0.3, nan, -INFINITY});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(std::isnan((*r)[2]));
    EXPECT_EQ((*r)[3], -INFINITY);
    // Feeds the projected x and y back, so the inverse gets a point on the map, with a finite z
    // that has to return exactly.
    auto s = op->inverse_3d({(*r)[0], (*r)[1], 7.5});
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ((*s)[2], 7.5);
  }
}

}  // namespace
}  // namespace tervane_projections::testing
