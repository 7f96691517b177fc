// The conic family builder, the Lambert conformal conic, the Albers
// equal-area conic and its one-parallel form.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../src/families.hpp"
#include "conic_fixture.hpp"

namespace tervane_projections::conic_test {
namespace {

using tervane_core::Dual2;

// A key added here must build with the parameters of buildable(), since the builder test asserts
// success for the whole list.
constexpr const char* kConicKeys[] = {"aea",   "lcc",    "leac",  "eqdc",  "lcca",   "ccon",   "euler",
                                      "murd1", "murd2",  "murd3", "pconic", "tissot", "vitk1",  "poly",
                                      "rpoly", "bonne",  "bipc",  "krovak", "mod_krovak", "col_urban"};

// Parameters with which every key builds.
TestParams buildable() { return {{"lat_0", "40"}, {"lat_1", "30"}, {"lat_2", "50"}}; }

// Calls conic::build directly instead of build_key, because only the family builder shows the
// difference between a key it does not know and one it knows but cannot build.
TEST(ConicBuilder, AnswersExactlyItsKeys) {
  const TestParams p = buildable();
  // The context is filled by hand, so phi0 must repeat the lat_0 of buildable(): 40 degrees in
  // both places.
  const ProjBuildContext ctx{unit_wgs84(), p, 40 * kDeg, 1.0};
  for (const char* key : kConicKeys) {
    FamilyResult r = conic::build(key, ctx);
    // The result has two layers. An empty outer one means the key belongs to another family, while
    // an inner error means the key was recognised and its parameters refused. Hence the double
    // dereference below.
    ASSERT_TRUE(r.has_value()) << key;
    ASSERT_TRUE(r->has_value()) << key << ": " << r->error();
    const ProjBuild& b = **r;
    EXPECT_EQ(b.left, IoUnits::Radians) << key;
    EXPECT_EQ(b.right, IoUnits::Classic) << key;
    // lam0 is left out of this check on purpose: the Krovak keys set their own central meridian
    // when no lon_0 is given, and buildable() gives none.
    EXPECT_FALSE(b.is_latlong || b.k0 || b.x0 || b.y0 || b.phi0 || b.over) << key;
    EXPECT_EQ(b.op->has_inverse(), std::string(key) != "rpoly") << key;
    // Only the four types with a differentiable twin carry one.
    const std::string k = key;
    EXPECT_EQ(b.ad != nullptr, k == "aea" || k == "lcc" || k == "eqdc" || k == "poly") << key;
    if (b.ad) {
      // Equal debug text shows that the twin holds the same printed constants as the plain
      // operation.
      EXPECT_EQ(b.ad->debug(), b.op->debug()) << key;
    }
  }
  // The near misses show that matching is exact: case counts, a trailing blank is not trimmed, and
  // a known key followed by a further character is unknown.
  for (const char* other : {"merc", "LCC", "lcc ", "", "stere", "krovak2"}) {
    EXPECT_FALSE(conic::build(other, ctx).has_value()) << other;
  }
  // The dispatcher reaches the family, errors included.
  EXPECT_TRUE(build("lcc", ctx).has_value());
  const TestParams none;
  auto err = build("bonne", ProjBuildContext{unit_wgs84(), none, 0.0, 1.0});
  // The dispatcher folds both layers into one result, so the family's own error kind must come
  // through unchanged.
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().kind(), ProjError::IllegalParameterValue);
}

TEST(ConicBuilder, TypesAndDebugForm) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {{"aea", "Aea"},         {"leac", "Leac"},       {"euler", "Sconics"},
                        {"krovak", "Krovak"},   {"mod_krovak", "Krovak"}, {"col_urban", "ColUrban"},
                        {"rpoly", "Rpoly"},     {"bipc", "Bipc"}};
  for (const Case& c : cases) {
    auto b = build_key(c.key, unit_wgs84(), buildable());
    ASSERT_TRUE(b.has_value()) << c.key;
    // rfind with position 0 can match only at the start, so this is a prefix test. The " { " after
    // the name keeps a longer type name from passing.
    EXPECT_EQ(b->op->debug().rfind(std::string(c.type) + " { ", 0), 0u) << b->op->debug();
  }
  auto lcc = build_key("lcc", unit_sphere(), {{"lat_1", "30"}});
  ASSERT_TRUE(lcc.has_value());
  const std::string d = lcc->op->debug();
  EXPECT_EQ(d.rfind("Lcc { spherical: true, e: 0, c: ", 0), 0u) << d;
  for (const char* field : {", n: ", ", rho0: ", ", k0: 1 }"}) EXPECT_NE(d.find(field), std::string::npos) << d;
  auto tissot = build_key("tissot", unit_sphere(), buildable());
  EXPECT_NE(tissot->op->debug().find("kind: Tissot"), std::string::npos);
}

TEST(Lcc, OriginPolesAndBuildErrors) {
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    // A tangent cone without lat_0 has its origin on the standard parallel.
    auto tangent = build_key("lcc", *el, {{"lat_1", "30"}});
    ASSERT_TRUE(tangent.has_value());
    // build_key sets phi0 to 0 here, so the origin lands at 30 degrees only if the builder notices
    // that lat_0 is absent instead of taking phi0 as given.
    auto o = tangent->op->forward_2d(0, 30 * kDeg);
    EXPECT_NEAR((*o)[0], 0, 1e-15);
    EXPECT_NEAR((*o)[1], 0, 1e-15);

    auto secant = build_key("lcc", *el, {{"lat_1", "33"}, {"lat_2", "45"}, {"lat_0", "23"}, {"k_0", "0.9996"}});
    ASSERT_TRUE(secant.has_value());
    const auto* p = as<conic::Lcc>(*secant);
    ASSERT_NE(p, nullptr);
    // With both parallels in the north the cone constant is positive, which puts the apex at the
    // north pole. The pole checks below depend on that sign.
    EXPECT_GT(p->n, 0);
    // The pole at the apex maps to (0, k0 rho0) and back; the other fails.
    auto north = secant->op->forward_2d(0.3, kHalfPi);
    ASSERT_TRUE(north.has_value());
    // At the apex the radius is 0, so the longitude of 0.3 drops out and x is exactly 0. The
    // stored rho0 does not include k0, so the expected y multiplies it in.
    EXPECT_EQ((*north)[0], 0);
    EXPECT_DOUBLE_EQ((*north)[1], 0.9996 * p->rho0);
    auto back = secant->op->inverse_2d(0, 0.9996 * p->rho0);
    ASSERT_TRUE(back.has_value());
    // All longitudes meet at the apex, so the inverse cannot recover the 0.3 and settles on 0.
    EXPECT_EQ((*back)[0], 0);
    EXPECT_EQ((*back)[1], kHalfPi);
    EXPECT_EQ(secant->op->forward_2d(0.3, -kHalfPi).error().kind(), ProjError::OutsideProjectionDomain);

    // Parallels symmetric about the equator, at a pole or beyond it.
    const TestParams bad[] = {
        {{"lat_1", "30"}, {"lat_2", "-30"}},
        {{"lat_1", "90"}},
        {{"lat_1", "20"}, {"lat_2", "90"}},
        {{"lat_1", "20"}, {"lat_2", "-95"}},
        {},
    };
    for (const TestParams& params : bad) {
      // The empty set names no parallel at all and must fail with the same error kind as the
      // others.
      auto r = build_key("lcc", *el, params);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue);
    }
  }
  // A southern cone has its apex at the south pole.
  auto south = build_key("lcc", unit_wgs84(), {{"lat_1", "-20"}, {"lat_2", "-50"}});
  ASSERT_TRUE(south.has_value());
  EXPECT_EQ(south->op->forward_2d(0, kHalfPi).error().kind(), ProjError::OutsideProjectionDomain);
  const double rho0 = as<conic::Lcc>(*south)->rho0;
  // No k_0 is given, so the scale is 1 and the apex lies at rho0 itself, without the factor needed
  // for the secant cone above.
  EXPECT_EQ((*south->op->inverse_2d(0, rho0))[1], -kHalfPi);
}

TEST(Albers, ParallelsAndConeConstant) {
  struct Bad {
    const char* key;
    TestParams params;
  };
  const Bad bad[] = {
      {"aea", {{"lat_1", "0"}, {"lat_2", "0"}}},
      {"aea", {}},
      {"aea", {{"lat_1", "60"}, {"lat_2", "-60"}}},
      {"aea", {{"lat_1", "91"}, {"lat_2", "40"}}},
      {"leac", {{"lat_1", "-90"}}},
      {"leac", {{"lat_1", "90"}, {"south", std::nullopt}}},
      {"leac", {{"lat_1", "-91"}, {"south", std::nullopt}}},
  };
  for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
    // Several cases fail because the sines of the two parallels cancel and leave a cone constant
    // of 0, such as 60 and -60. For leac the pole is one of the pair, so lat_1 of -90 cancels the
    // north pole, and 90 cancels the south pole.
    for (const Bad& b : bad) {
      auto r = build_key(b.key, *el, b.params);
      ASSERT_FALSE(r.has_value()) << b.key;
      EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue) << b.key;
    }
    // One degree off symmetry is enough: on the sphere the constant is (0.8660 - 0.8572) / 2,
    // about 0.0044, small but not zero.
    EXPECT_TRUE(build_key("aea", *el, {{"lat_1", "60"}, {"lat_2", "-59"}}).has_value());
  }

  auto tangent = build_key("aea", unit_sphere(), {{"lat_1", "40"}, {"lat_2", "40"}});
  EXPECT_DOUBLE_EQ(as<conic::Aea>(*tangent)->n, std::sin(40 * kDeg));
  auto secant = build_key("aea", unit_sphere(), {{"lat_1", "20"}, {"lat_2", "60"}});
  // On the sphere the constant is the mean of the two sines, here (0.3420 + 0.8660) / 2 = 0.6040.
  // With equal parallels, as above, it reduces to the sine of that parallel.
  EXPECT_DOUBLE_EQ(as<conic::Aea>(*secant)->n, (std::sin(20 * kDeg) + std::sin(60 * kDeg)) / 2);

  // leac takes the pole as its first parallel: the north pole unless south.
  auto leac = build_key("leac", unit_sphere(), {{"lat_1", "40"}});
  EXPECT_DOUBLE_EQ(as<conic::Leac>(*leac)->n, (1 + std::sin(40 * kDeg)) / 2);
  auto leac_s = build_key("leac", unit_sphere(), {{"lat_1", "-40"}, {"south", std::nullopt}});
  EXPECT_DOUBLE_EQ(as<conic::Leac>(*leac_s)->n, (-1 + std::sin(-40 * kDeg)) / 2);
}

TEST(Albers, PolesOnTheEllipsoid) {
  auto b = build_key("aea", unit_wgs84(), {{"lat_1", "29.5"}, {"lat_2", "45.5"}, {"lat_0", "23"}});
  ASSERT_TRUE(b.has_value());
  const auto* p = as<conic::Aea>(*b);
  // The apex pole: rho = 0.
  auto apex = b->op->inverse_2d(0, p->rho0);
  // With two distinct parallels the pole maps to an arc of positive radius, so the apex is not its
  // forward image. The inverse still answers with the pole there, and the loop below tests the
  // arcs themselves.
  EXPECT_EQ((*apex)[1], kHalfPi);
  // Both poles come back exactly: |q| lands within 1e-7 of ec.
  for (const double pole : {kHalfPi, -kHalfPi}) {
    auto xy = b->op->forward_2d(0.5, pole);
    ASSERT_TRUE(xy.has_value());
    auto lp = b->op->inverse_2d((*xy)[0], (*xy)[1]);
    ASSERT_TRUE(lp.has_value());
    EXPECT_EQ((*lp)[1], pole);
  }
  // Far outside the ring of the map: |q| > 2.
  EXPECT_EQ(b->op->inverse_2d(0, p->rho0 - 10).error().kind(), ProjError::OutsideProjectionDomain);
}

// The twins: the forward formula over dual numbers gives the
// plain forward's values and, as derivatives, its slopes.
TEST(ConicTwins, MatchThePlainForward) {
  struct Case {
    const char* key;
    TestParams params;
  };
  const Case cases[] = {
      {"lcc", {{"lat_1", "33"}, {"lat_2", "45"}, {"k_0", "0.9996"}}},
      {"lcc", {{"lat_1", "-20"}, {"lat_2", "-50"}}},
      {"aea", {{"lat_1", "29.5"}, {"lat_2", "45.5"}, {"lat_0", "23"}}},
      {"eqdc", {{"lat_1", "20"}, {"lat_2", "60"}}},
      {"poly", {{"lat_0", "30"}}},
  };
  // The error of a central difference is about h squared, 1e-12, plus rounding of about 1e-16 / h,
  // 1e-10. Both stay well under the 1e-7 tolerance, whereas a step of 1e-10 would raise the
  // rounding part to about 1e-6.
  const double h = 1e-6;
  for (const Case& c : cases) {
    for (const Ellipsoid* el : {&unit_sphere(), &unit_wgs84()}) {
      auto b = build_key(c.key, *el, c.params);
      ASSERT_TRUE(b.has_value() && b->ad) << c.key;
      const std::string k = c.key;
      // On an ellipsoid these two still carry a twin, as asserted above, but it refuses at the
      // call. A non-null ad therefore does not promise that derivatives are available.
      if (el->es != 0 && (k == "eqdc" || k == "poly")) {
        // These twins cover the sphere only.
        EXPECT_EQ(b->ad->project_fwd_dual2(Dual2::variable(0.1, 0), Dual2::variable(0.2, 1)).error().kind(),
                  ProjError::NotSupported);
        continue;
      }
      for (const double lam : {-1.0, 0.2}) {
        // The latitudes keep much further than h from the poles, so both shifted points stay
        // inside the domain.
        for (const double phi : {-0.7, 0.3, 1.1}) {
          // The second argument picks the derivative slot: der[0] is the slope in lam and der[1]
          // the slope in phi, the order in which the differences are compared below.
          auto d = b->ad->project_fwd_dual2(Dual2::variable(lam, 0), Dual2::variable(phi, 1));
          ASSERT_TRUE(d.has_value()) << c.key;
          auto f = *b->op->forward_2d(lam, phi);
          auto fl = *b->op->forward_2d(lam + h, phi);
          auto fl_ = *b->op->forward_2d(lam - h, phi);
          auto fp = *b->op->forward_2d(lam, phi + h);
          auto fp_ = *b->op->forward_2d(lam, phi - h);
          for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR((*d)[i].val, f[i], 1e-14) << c.key;
            EXPECT_NEAR((*d)[i].der[0], (fl[i] - fl_[i]) / (2 * h), 1e-7) << c.key;
            EXPECT_NEAR((*d)[i].der[1], (fp[i] - fp_[i]) / (2 * h), 1e-7) << c.key;
          }
        }
      }
      // poly is left out because this refusal is expected only of the other twins, which offer
      // derivatives for the forward direction alone.
      if (k != "poly") {
        EXPECT_EQ(b->ad->project_inv_dual2(0.1, 0.1).error().kind(), ProjError::NotSupported) << c.key;
      }
    }
  }
  // The same pole and domain tests as the plain forward.
  auto lcc = build_key("lcc", unit_wgs84(), {{"lat_1", "33"}, {"lat_2", "45"}});
  // The parallels 33 and 45 put the apex in the north, so the south pole must fail while the north
  // pole projects.
  EXPECT_EQ(lcc->ad->project_fwd_dual2(0.0, -kHalfPi).error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_TRUE(lcc->ad->project_fwd_dual2(0.0, kHalfPi).has_value());
}

}  // namespace
}  // namespace tervane_projections::conic_test
