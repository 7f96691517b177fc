// The cylindrical family as a whole: which key builds which type, with
// which twin and overrides; keys of other families and other spellings are
// not answered.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../src/families.hpp"
#include "cylindrical_support.hpp"

namespace tervane_projections::testing::cyl {
namespace {

// The debug text starts with the type's name, followed by a space if there are fields: "Merc { k0:
// 0.5, ..." gives "Merc". Without a space, as in "Mill", find returns npos and substr keeps the
// whole text.
std::string type_of(const Operation& op) {
  const std::string d = op.debug();
  return d.substr(0, d.find(' '));
}

TEST(CylindricalBuild, KeysTypesTwinsAndOverrides) {
  struct Case {
    const char* key;
    TestParams params;
    const char* type;
    // Whether the build also returns ad, the object that answers the Dual2 calls.
    bool twin;
    bool lam0;  // replaces lon_0
  };
  const Case cases[] = {
      {"cc", {}, "Cc", false, false},
      {"cea", {}, "Cea", false, false},
      {"eqc", {}, "Eqc", true, false},
      {"tcc", {}, "Tcc", false, false},
      {"cass", {}, "Cass", true, false},
      {"gall", {}, "Gall", false, false},
      {"merc", {}, "Merc", true, false},
      {"mill", {}, "Mill", false, false},
      {"ocea", {{"alpha", "10"}}, "Ocea", false, true},
      {"tcea", {}, "Tcea", false, false},
      {"omerc", {{"alpha", "10"}}, "Omerc", false, true},
      {"times", {}, "Times", false, false},
      {"comill", {}, "Comill", false, false},
      {"somerc", {}, "Somerc", false, false},
      {"tobmerc", {}, "Tobmerc", false, false},
      {"webmerc", {}, "WebMerc", false, false},
      {"patterson", {}, "Patterson", false, false},
  };
  for (const Ellipsoid* el : {&unit_sphere_c(), &unit_grs80()}) {
    for (const Case& c : cases) {
      const ProjBuildContext ctx{*el, c.params, 0.5, 1.0};
      auto r = cylindrical::build(c.key, ctx);
      // The result has two layers: the outer one tells whether the family knows the key, the inner
      // one holds the build or its error. The outer one must be checked first, because the next
      // line reads through it.
      ASSERT_TRUE(r.has_value()) << c.key;
      ASSERT_TRUE(r->has_value()) << c.key << ": " << r->error().message();
      const ProjBuild& b = **r;
      EXPECT_EQ(type_of(*b.op), c.type);
      EXPECT_EQ(b.ad != nullptr, c.twin) << c.key;
      if (b.ad) {
        // Equal debug text shows that the twin has the same type and printed parameters as the
        // plain operation.
        EXPECT_EQ(b.ad->debug(), b.op->debug());
      }
      EXPECT_EQ(b.lam0.has_value(), c.lam0) << c.key;
      // These overrides stay empty for each key in the table; lam0, set by ocea and omerc, is the
      // exception.
      EXPECT_FALSE(b.k0 || b.x0 || b.y0 || b.phi0 || b.over) << c.key;
      EXPECT_EQ(b.left, IoUnits::Radians);
      EXPECT_EQ(b.right, IoUnits::Classic);
      EXPECT_FALSE(b.is_latlong);
      // Only tcc lacks an inverse. The string_view makes this a comparison of characters; two
      // plain char pointers would be compared by address.
      EXPECT_EQ(b.op->has_inverse(), std::string_view(c.key) != "tcc") << c.key;
    }
  }
}

TEST(CylindricalBuild, OtherKeysAreNotAnswered) {
  const TestParams none;
  const ProjBuildContext ctx{unit_sphere_c(), none, 0.0, 1.0};
  // Matching is exact: a capital letter, an extra character or a trailing space is enough to miss.
  // The outer result is then empty, which differs from an inner error for a known key with bad
  // parameters.
  for (const char* key : {"Merc", "tmercx", "merc ", "", "som", "sch", "lcc"})
    EXPECT_FALSE(cylindrical::build(key, ctx).has_value()) << key;
}

TEST(CylindricalBuild, DebugForms) {
  EXPECT_EQ(op_setup("mill", {})->debug(), "Mill");
  EXPECT_EQ(op_setup("tcc", {})->debug(), "Tcc");
  EXPECT_EQ(op_setup("merc", {.k0 = 0.5})->debug(), "Merc { k0: 0.5, e: 0, spherical: true }");
  // The requested scale of 0.5 is not taken over: webmerc reports 1, while merc above keeps it.
  EXPECT_EQ(op_setup("webmerc", {.k0 = 0.5})->debug(), "WebMerc { k0: 1 }");
  EXPECT_EQ(op_setup("tcea", {.phi0 = 0.25, .k0 = 2})->debug(), "Tcea { k0: 2, phi0: 0.25 }");
  // From here on only a fragment is searched for. The optional part is what matters: cea has no
  // apa on the sphere and a filled one on the ellipsoid.
  const std::string cea = op_setup("cea", {})->debug();
  EXPECT_NE(cea.find("apa: None"), std::string::npos) << cea;
  const std::string cea_e = op_setup("cea", {.el = &unit_grs80()})->debug();
  EXPECT_NE(cea_e.find("apa: Some(Apa {"), std::string::npos) << cea_e;
  const std::string cass = op_setup("cass", {.el = &unit_grs80()})->debug();
  EXPECT_NE(cass.find("en: Some(EnFn {"), std::string::npos) << cass;
}

// Every coordinate operation returns, value or error, on any input: the
// iterations are bounded and nothing reads out of range.
TEST(CylindricalBuild, ExtremeInputsReturn) {
  struct Keyed {
    const char* key;
    TestParams params;
  };
  // The list reaches beyond the keys cylindrical::build answers, to som and sch for example, so
  // the builds below go through build_setup. The key omerc appears twice, once with an azimuth and
  // once with two points.
  const Keyed keys[] = {
      {"cc", {}},        {"cea", {}},      {"eqc", {}},       {"tcc", {}},          {"cass", {}},
      {"gall", {}},      {"merc", {}},     {"mill", {}},      {"ocea", {{"alpha", "10"}}},
      {"tcea", {}},      {"omerc", {{"alpha", "10"}}},        {"times", {}},        {"comill", {}},
      {"somerc", {}},    {"tobmerc", {}},  {"webmerc", {}},   {"patterson", {}},    {"tmerc", {}},
      {"etmerc", {}},    {"utm", {{"zone", "3"}}},            {"omerc", {{"lat_1", "10"}, {"lat_2", "40"}, {"lon_2", "30"}}},
      {"som", {{"asc_lon", "128"}, {"inc_angle", "99"}, {"ps_rev", "0.07"}}},
      {"lsat", {{"lsat", "2"}, {"path", "7"}}},                {"misrsom", {{"path", "7"}}},
      {"sch", {{"plat_0", "40"}, {"plon_0", "-100"}, {"phdg_0", "30"}}},
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The values include the poles, a number whose square underflows to 0, lengths far off any map,
  // and the non-finite ones. NaN makes every ordered comparison false, so a loop that ended only
  // on convergence would never stop.
  const double values[] = {0.0, 1e-300, -1.0, kHalfPi, -kHalfPi, 3.141592653589793, 10.0, -1e10, inf, -inf,
                           std::nan("")};
  for (const Keyed& k : keys) {
    for (const Ellipsoid* el : {&unit_sphere_c(), &unit_grs80()}) {
      auto b = build_setup(k.key, {.params = k.params, .el = el, .phi0 = 0.3});
      if (!b) {
        // Only the keys that need an ellipsoid refuse the sphere.
        EXPECT_TRUE(el->es == 0) << k.key;
        // EXPECT_TRUE does not end the test, so a refused build has to be skipped here; there is
        // no operation to call.
        continue;
      }
      // Both coordinates run over the 11 values, giving 121 pairs for each key and surface. The
      // results are discarded because the check is that every call comes back, whatever it
      // returns.
      for (double u : values) {
        for (double v : values) {
          (void)b->op->forward_2d(u, v);
          (void)b->op->inverse_2d(u, v);
          (void)b->op->forward_4d({u, v, u, v});
          (void)b->op->inverse_4d({u, v, v, u});
        }
      }
    }
  }
}

}  // namespace
}  // namespace tervane_projections::testing::cyl
