#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

// Parameters from a small map; a value "" stands for a flag.
class MapParams final : public ProjParamLookup {
 public:
  MapParams(std::initializer_list<std::pair<const std::string, std::string>> kv) : kv_(kv) {}
  std::optional<double> get_dms(std::string_view k) const override {
    auto v = value(k);
    if (!v) return std::nullopt;
    auto r = tervane_core::dmstor(*v);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<double> get_f64(std::string_view k) const override {
    auto v = value(k);
    return v ? support::parse_f64(*v) : std::nullopt;
  }
  std::optional<std::int64_t> get_int(std::string_view k) const override {
    auto v = value(k);
    return v ? support::parse_i64(*v) : std::nullopt;
  }
  std::optional<std::string_view> get_str(std::string_view k) const override {
    auto it = kv_.find(std::string(k));
    if (it == kv_.end()) return std::nullopt;
    return std::string_view(it->second);
  }
  bool get_bool(std::string_view k) const override {
    auto it = kv_.find(std::string(k));
    return it != kv_.end() && it->second != "false";
  }
  bool exists(std::string_view k) const override { return kv_.count(std::string(k)) != 0; }

 private:
  std::optional<std::string_view> value(std::string_view k) const {
    auto it = kv_.find(std::string(k));
    if (it == kv_.end() || it->second.empty()) return std::nullopt;
    return std::string_view(it->second);
  }
  std::map<std::string, std::string> kv_;
};

Ellipsoid wgs84() { return *Ellipsoid::named("WGS84"); }
Ellipsoid sphere() { return *Ellipsoid::sphere(6371000.0); }

ProjResult<ProjBuild> build_with(std::string_view key, const Ellipsoid& el, const MapParams& p, double phi0 = 0.0,
                                 double k0 = 1.0) {
  return build(key, ProjBuildContext{el, p, phi0, k0});
}

std::string type_of(const ProjBuild& b) {
  const std::string d = b.op->debug();
  return d.substr(0, d.find(' '));
}

TEST(Tmerc, AlgorithmChoice) {
  const Ellipsoid el = wgs84();
  struct Case {
    MapParams params;
    double phi0;
    double k0;
    const char* type;
  };
  const Case cases[] = {
      {{}, 0, 1, "ExactTmerc"},
      {{{"algo", "poder_engsager"}}, 0, 1, "ExactTmerc"},
      {{{"algo", "evenden_snyder"}}, 0, 1, "ApproxTmerc"},
      {{{"approx", ""}}, 0, 1, "ApproxTmerc"},
      {{{"approx", ""}, {"algo", "bogus"}}, 0, 1, "ApproxTmerc"},  // the flag wins, algo is not read
      {{{"algo", "auto"}}, 0, 0.9996, "AutoTmerc"},
      {{{"algo", "auto"}}, 1 * kDeg, 0.9996, "ExactTmerc"},
      {{{"algo", "auto"}}, 0, 0.98, "ExactTmerc"},
  };
  for (const Case& c : cases) {
    auto b = build_with("tmerc", el, c.params, c.phi0, c.k0);
    ASSERT_TRUE(b.has_value()) << c.type;
    EXPECT_EQ(type_of(*b), c.type);
    EXPECT_TRUE(b->ad != nullptr);
    EXPECT_EQ(b->left, IoUnits::Radians);
    EXPECT_EQ(b->right, IoUnits::Classic);
  }
  for (const char* bad : {"AUTO", "Auto", "exact", ""}) {
    auto b = build_with("tmerc", el, MapParams{{"algo", bad}});
    ASSERT_FALSE(b.has_value()) << bad;
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue);
  }
}

TEST(Tmerc, SphereAndEtmerc) {
  auto b = build_with("tmerc", sphere(), MapParams{{"algo", "poder_engsager"}});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(type_of(*b), "SphericalTmerc");
  // An invalid algo is refused before the sphere is noticed.
  EXPECT_FALSE(build_with("tmerc", sphere(), MapParams{{"algo", "AUTO"}}).has_value());

  auto e = build_with("etmerc", sphere(), MapParams{});
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().kind(), ProjError::IllegalParameterValue);
  auto ee = build_with("etmerc", wgs84(), MapParams{{"algo", "bogus"}});  // algo not read
  ASSERT_TRUE(ee.has_value());
  EXPECT_EQ(type_of(*ee), "ExactTmerc");
}

TEST(Tmerc, VariantsAgreeAndRoundTrip) {
  const Ellipsoid el = wgs84();
  auto exact = build_with("tmerc", el, MapParams{});
  auto approx = build_with("tmerc", el, MapParams{{"approx", ""}});
  auto autov = build_with("tmerc", el, MapParams{{"algo", "auto"}}, 0, 0.9996);
  ASSERT_TRUE(exact && approx && autov);
  for (double lam : {-3.0, -1.0, 0.0, 0.5, 2.9}) {
    for (double phi : {-80.0, -45.0, 0.0, 10.0, 52.0, 84.0}) {
      auto e = exact->op->forward_2d(lam * kDeg, phi * kDeg);
      auto a = approx->op->forward_2d(lam * kDeg, phi * kDeg);
      ASSERT_TRUE(e && a);
      // The series agree to well below a millimetre within 3 degrees.
      EXPECT_NEAR((*e)[0] * el.a, (*a)[0] * el.a, 1e-3) << lam << " " << phi;
      EXPECT_NEAR((*e)[1] * el.a, (*a)[1] * el.a, 1e-3) << lam << " " << phi;
      // The exact series inverts itself to rounding; the power series
      // only to its truncation error (some 1e-12 rad at 3 degrees).
      for (const ProjBuild* b : {&*exact, &*approx, &*autov}) {
        const double tol = b == &*exact ? 1e-14 : 1e-11;
        auto f = b->op->forward_2d(lam * kDeg, phi * kDeg);
        ASSERT_TRUE(f);
        auto i = b->op->inverse_2d((*f)[0], (*f)[1]);
        ASSERT_TRUE(i);
        EXPECT_NEAR((*i)[0], lam * kDeg, tol) << type_of(*b);
        EXPECT_NEAR((*i)[1], phi * kDeg, tol) << type_of(*b);
      }
    }
  }
}

// Far from the central meridian the six-term series lose their digits (at
// 80 degrees on the equator they were 138 m off); the images there are the
// transverse Mercator's own, here from its definition evaluated at 40 digits
// (the meridian arc continued to the complex latitude), in units of a.
TEST(Tmerc, FarFromTheCentralMeridian) {
  auto b = build_with("tmerc", wgs84(), MapParams{});
  ASSERT_TRUE(b);
  struct Case {
    double lon, lat, x, y;
  };
  const Case cases[] = {
      {80, 0, 2.4951277780003062, 0.0},
      {75, 30, 1.2089796957034331, 1.148468668162591},
      {60, 10, 1.2691953487804133, 0.33974235507262478},
      {100, 60, 0.54052823506041839, 1.6683116408634904},
  };
  for (const Case& c : cases) {
    auto f = b->op->forward_2d(c.lon * kDeg, c.lat * kDeg);
    ASSERT_TRUE(f) << c.lon << " " << c.lat;
    EXPECT_NEAR((*f)[0], c.x, 2e-15) << c.lon << " " << c.lat;
    EXPECT_NEAR((*f)[1], c.y, 2e-15) << c.lon << " " << c.lat;
    auto i = b->op->inverse_2d((*f)[0], (*f)[1]);
    ASSERT_TRUE(i) << c.lon << " " << c.lat;
    EXPECT_NEAR((*i)[0], c.lon * kDeg, 1e-14) << c.lon << " " << c.lat;
    EXPECT_NEAR((*i)[1], c.lat * kDeg, 1e-14) << c.lon << " " << c.lat;
  }
}

TEST(Tmerc, AutoSwitchesAtThreeDegrees) {
  const Ellipsoid el = wgs84();
  auto autov = build_with("tmerc", el, MapParams{{"algo", "auto"}}, 0, 1.0);
  auto exact = build_with("tmerc", el, MapParams{}, 0, 1.0);
  auto approx = build_with("tmerc", el, MapParams{{"approx", ""}}, 0, 1.0);
  ASSERT_TRUE(autov && exact && approx);
  const double three = 0.05235987755982989;
  const double phi = 0.7;
  auto at = autov->op->forward_2d(three, phi);
  auto beyond = autov->op->forward_2d(std::nextafter(three, 1.0), phi);
  EXPECT_EQ(*at, *approx->op->forward_2d(three, phi));
  EXPECT_EQ(*beyond, *exact->op->forward_2d(std::nextafter(three, 1.0), phi));
  // The inverse switches at |x| = 0.053 on y = 0.
  EXPECT_EQ(*autov->op->inverse_2d(0.053, 0.0), *approx->op->inverse_2d(0.053, 0.0));
  const double past = std::nextafter(0.053, 1.0);
  EXPECT_EQ(*autov->op->inverse_2d(past, 0.0), *exact->op->inverse_2d(past, 0.0));
}

TEST(Tmerc, DomainLimits) {
  const Ellipsoid el = wgs84();
  auto approx = build_with("tmerc", el, MapParams{{"approx", ""}});
  ASSERT_TRUE(approx);
  const double half_pi = kPi / 2;
  EXPECT_TRUE(approx->op->forward_2d(half_pi, 0.3).has_value());
  auto beyond = approx->op->forward_2d(std::nextafter(half_pi, 4.0), 0.3);
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().kind(), ProjError::OutsideProjectionDomain);
  EXPECT_FALSE(approx->op->forward_2d(std::nan(""), 0.3).has_value());
  // Beyond the pole the approximate inverse answers the pole itself.
  EXPECT_EQ(*approx->op->inverse_2d(0.1, 2.0), (tervane_core::Xy{0.0, half_pi}));
  EXPECT_EQ(*approx->op->inverse_2d(0.1, -2.0), (tervane_core::Xy{0.0, -half_pi}));

  auto exact = build_with("tmerc", el, MapParams{});
  ASSERT_TRUE(exact);
  // Close to 90 degrees from the central meridian on the equator the
  // series leaves its domain.
  auto far = exact->op->forward_2d(89.999 * kDeg, 0.0);
  ASSERT_FALSE(far.has_value());
  EXPECT_EQ(far.error().kind(), ProjError::OutsideProjectionDomain);
  // The inverse refuses |x / qn| beyond the bound before any series.
  const double qn = 0.99832429845;  // rectifying radius of WGS84 for k0 = 1
  EXPECT_TRUE(exact->op->inverse_2d(2.6 * qn, 0.0).has_value());
  auto out = exact->op->inverse_2d(2.62341 * qn, 0.0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind(), ProjError::OutsideProjectionDomain);
}

TEST(Tmerc, SphericalFormulas) {
  auto b = build_with("tmerc", sphere(), MapParams{}, 0.1, 1.0);
  ASSERT_TRUE(b);
  // On the equator 100 degrees out the forward gives the far side, not a failure.
  auto eq = b->op->forward_2d(100 * kDeg, 0.0);
  ASSERT_TRUE(eq.has_value());
  EXPECT_NEAR((*eq)[1], kPi - 0.1, 1e-15);
  // 90 degrees out on the equator is the singular point.
  auto sing = b->op->forward_2d(kPi / 2, 0.0);
  ASSERT_FALSE(sing.has_value());
  EXPECT_EQ(sing.error().kind(), ProjError::OutsideProjectionDomain);
  for (double lam : {-1.2, -0.3, 0.0, 0.4, 1.3}) {
    for (double phi : {-1.4, -0.5, 0.0, 0.6, 1.5}) {
      auto f = b->op->forward_2d(lam, phi);
      ASSERT_TRUE(f);
      auto i = b->op->inverse_2d((*f)[0], (*f)[1]);
      ASSERT_TRUE(i);
      EXPECT_NEAR((*i)[0], lam, 1e-12);
      EXPECT_NEAR((*i)[1], phi, 1e-12);
    }
  }
  // The twin evaluates the same formula with derivatives; its inverse
  // refines the closed-form inverse by Newton's method.
  auto f = b->op->forward_2d(0.3, 0.6);
  auto d = b->ad->project_fwd_dual2(tervane_core::Dual2::variable(0.3, 0), tervane_core::Dual2::variable(0.6, 1));
  ASSERT_TRUE(f && d);
  EXPECT_NEAR((*d)[0].val, (*f)[0], 1e-15);
  EXPECT_NEAR((*d)[1].val, (*f)[1], 1e-15);
  auto inv = b->ad->project_inv_dual2((*f)[0], (*f)[1]);
  ASSERT_TRUE(inv);
  EXPECT_NEAR((*inv)[0].val, 0.3, 1e-10);
  EXPECT_NEAR((*inv)[1].val, 0.6, 1e-10);
}

TEST(Tmerc, EllipsoidalTwinsAreInverseOnly) {
  auto b = build_with("tmerc", wgs84(), MapParams{});
  ASSERT_TRUE(b);
  auto fwd = b->ad->project_fwd_dual2(0.1, 0.2);
  ASSERT_FALSE(fwd.has_value());
  EXPECT_EQ(fwd.error().kind(), ProjError::NotSupported);
  auto f = b->op->forward_2d(0.01, 0.2);
  auto inv = b->ad->project_inv_dual2((*f)[0], (*f)[1]);
  ASSERT_TRUE(inv);
  EXPECT_NEAR((*inv)[0].val, 0.01, 1e-14);
  EXPECT_EQ((*inv)[0].der[0], 0.0);
}

TEST(Tmerc, ZAndTPassThrough) {
  auto b = build_with("tmerc", wgs84(), MapParams{});
  ASSERT_TRUE(b);
  const double nan = std::nan("");
  auto r = b->op->forward_4d({0.01, 0.2, nan, -INFINITY});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isnan((*r)[2]));
  EXPECT_EQ((*r)[3], -INFINITY);
}

TEST(Utm, ZonesAndOverrides) {
  const Ellipsoid el = wgs84();
  auto z31 = build_with("utm", el, MapParams{{"zone", "31"}});
  ASSERT_TRUE(z31);
  EXPECT_NEAR(*z31->lam0, 3 * kDeg, 1e-15);
  EXPECT_EQ(*z31->k0, 0.9996);
  EXPECT_EQ(*z31->x0, 500000.0);
  EXPECT_EQ(*z31->y0, 0.0);
  EXPECT_EQ(*z31->phi0, 0.0);
  EXPECT_EQ(z31->ad, nullptr);
  EXPECT_EQ(type_of(*z31), "ExactTmerc");
  auto south = build_with("utm", el, MapParams{{"zone", "31"}, {"south", ""}});
  ASSERT_TRUE(south);
  EXPECT_EQ(*south->y0, 10000000.0);

  for (const char* bad : {"0", "61", "-1", "5.0", "abc", ""}) {
    auto b = build_with("utm", el, MapParams{{"zone", bad}});
    ASSERT_FALSE(b.has_value()) << bad;
    EXPECT_EQ(b.error().kind(), ProjError::IllegalParameterValue) << bad;
  }

  // Without a zone, lon_0 picks it (and is then replaced by its central meridian).
  struct LonCase {
    const char* lon;
    double central;
  };
  for (const LonCase& c : {LonCase{"180", 177}, LonCase{"-180", -177}, LonCase{"-177", -177}, LonCase{"7", 9}}) {
    auto b = build_with("utm", el, MapParams{{"lon_0", c.lon}});
    ASSERT_TRUE(b) << c.lon;
    EXPECT_NEAR(*b->lam0, c.central * kDeg, 1e-14) << c.lon;
  }
  // Longitude 0 lies on the border of zones 30 and 31; the rounding of
  // (0 + pi) * 30 / pi puts it in zone 30.
  auto none = build_with("utm", el, MapParams{});
  ASSERT_TRUE(none);
  EXPECT_NEAR(*none->lam0, -3 * kDeg, 1e-15);
}

TEST(Utm, RefusedOnSphereAndChecksAlgo) {
  auto s = build_with("utm", sphere(), MapParams{{"zone", "99"}});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind(), ProjError::IllegalParameterValue);
  auto a = build_with("utm", wgs84(), MapParams{{"zone", "32"}, {"algo", "auto"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(type_of(*a), "AutoTmerc");
  auto ap = build_with("utm", wgs84(), MapParams{{"zone", "32"}, {"approx", ""}});
  ASSERT_TRUE(ap);
  EXPECT_EQ(type_of(*ap), "ApproxTmerc");
  EXPECT_FALSE(build_with("utm", wgs84(), MapParams{{"zone", "32"}, {"algo", "AUTO"}}).has_value());
}

TEST(Cylindrical, AnswersOnlyItsKeys) {
  // Other letter case and extra letters reach no family.
  for (const char* key : {"Tmerc", "tmercx", "UTM"}) {
    auto b = build_with(key, wgs84(), MapParams{});
    ASSERT_FALSE(b.has_value()) << key;
    EXPECT_EQ(b.error().kind(), ProjError::InvalidOperation) << key;
  }
}

}  // namespace
}  // namespace tervane_projections
