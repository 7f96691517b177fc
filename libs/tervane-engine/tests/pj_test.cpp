#include "tervane_engine/pj.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "tervane_engine/create.hpp"

namespace tervane_engine {
namespace {

using tervane_core::Xy;
using tervane_core::Xyz;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Returns its input and remembers what it was given.
class Probe final : public Operation {
 public:
  mutable Xyzt seen{};
  mutable int calls = 0;
  std::string debug() const override { return "Probe"; }
  ProjResult<Xy> forward_2d(double x, double y) const override { return Xy{x, y}; }
  ProjResult<Xy> inverse_2d(double x, double y) const override { return Xy{x, y}; }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return c; }
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return c; }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    seen = c;
    ++calls;
    return c;
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    seen = c;
    ++calls;
    return c;
  }
  bool has_inverse() const override { return true; }
};

struct ProbeStep {
  Probe* probe;
  Pj pj;
};

ProbeStep probe_step(IoUnits left, IoUnits right) {
  auto op = std::make_unique<Probe>();
  Probe* raw = op.get();
  Pj pj(std::move(op), *Ellipsoid::named("GRS80"));
  pj.left = left;
  pj.right = right;
  return {raw, std::move(pj)};
}

TEST(PjRun, GeographicInputChecks) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Classic);
  // Latitude slightly beyond the pole is clamped; more is refused.
  ASSERT_TRUE(s.pj.forward({0.0, kHalfPi + 5e-13, 0.0, 0.0}));
  EXPECT_EQ(s.probe->seen[1], kHalfPi);
  auto far = s.pj.forward({0.0, kHalfPi + 2e-12, 0.0, 0.0});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().kind(), ProjError::InvalidCoordinate);
  ASSERT_TRUE(s.pj.forward({10.0, 0.0, 0.0, 0.0}));
  EXPECT_FALSE(s.pj.forward({10.000001, 0.0, 0.0, 0.0}));
  // NaN is no coordinate, in either component.
  for (const Xyzt c : {Xyzt{std::nan(""), 0.1, 0.0, 0.0}, Xyzt{0.1, std::nan(""), 0.0, 0.0}}) {
    auto r = s.pj.forward(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCoordinate);
  }

  // Degrees are not checked.
  auto d = probe_step(IoUnits::Degrees, IoUnits::Degrees);
  EXPECT_TRUE(d.pj.forward({170.0, 95.0, 0.0, 0.0}));
}

TEST(PjRun, LongitudeShiftAndWrap) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Classic);
  ASSERT_TRUE(s.pj.forward({3.2, 0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(s.probe->seen[0], 3.2 - 2 * kPi);
  // Up to pi + 1e-12 nothing moves.
  ASSERT_TRUE(s.pj.forward({kPi + 5e-13, 0.0, 0.0, 0.0}));
  EXPECT_EQ(s.probe->seen[0], kPi + 5e-13);
  s.pj.over = true;
  ASSERT_TRUE(s.pj.forward({3.2, 0.0, 0.0, 0.0}));
  EXPECT_EQ(s.probe->seen[0], 3.2);
  // Central and prime meridian are subtracted before the operation.
  s.pj.over = false;
  s.pj.lam0 = 0.5;
  s.pj.from_greenwich = 0.25;
  ASSERT_TRUE(s.pj.forward({1.0, 0.0, 0.0, 0.0}));
  EXPECT_DOUBLE_EQ(s.probe->seen[0], 0.25);
  auto back = s.pj.inverse({0.25 / s.pj.ellipsoid.ra, 0.0, 0.0, 0.0});
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ((*back)[0], 1.0);
}

TEST(PjRun, ErrorMarkerSkipsTheOperation) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Classic);
  for (int i = 0; i < 3; ++i) {
    Xyzt c{0.1, 0.2, 0.3, 0.4};
    c[static_cast<std::size_t>(i)] = kInf;
    auto r = s.pj.forward(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Xyzt{kInf, kInf, kInf, kInf}));
    EXPECT_TRUE(s.pj.inverse(c));
  }
  EXPECT_EQ(s.probe->calls, 0);
  // Negative infinity is no marker and is passed on.
  EXPECT_TRUE(s.pj.forward({0.0, 0.0, -kInf, 0.0}));
  EXPECT_EQ(s.probe->calls, 1);
  EXPECT_EQ(s.probe->seen[2], -kInf);
}

TEST(PjRun, NaNFromNumbersIsNoResult) {
  // The smallest positive scale factor makes the oblique Mercator's
  // inverse divide by 0 (its reciprocal overflows): the step fails instead
  // of giving NaN, in a pipeline as well.
  for (const char* text : {"+proj=omerc +lat_0=4 +gamma=20 +k=5e-324",
                           "+proj=pipeline +step +proj=omerc +lat_0=4 +gamma=20 +k=5e-324 +inv +step +proj=noop"}) {
    const auto pj = create::create(text);
    ASSERT_TRUE(pj) << text;
    const bool inverted = std::string_view(text).find("+inv") != std::string_view::npos;
    const auto r = inverted ? pj->forward({0.1, 0.5, 0.0, 0.0}) : pj->inverse({0.1, 0.5, 0.0, 0.0});
    ASSERT_FALSE(r) << text << " " << (*r)[0];
    EXPECT_EQ(r.error(), ProjError::GenericTransformError) << text;
  }
  // NaN given is NaN passed on: only NaN made from numbers is refused.
  const auto noop = create::create("+proj=noop");
  ASSERT_TRUE(noop);
  const auto r = noop->forward({1.0, 2.0, std::numeric_limits<double>::quiet_NaN(), 0.0});
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::isnan((*r)[2]));
}

TEST(PjRun, ProjectedSideOffsetsAndUnits) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Projected);
  s.pj.x0 = 500000.0;
  s.pj.y0 = 100.0;
  s.pj.z0 = 2.0;
  s.pj.to_meter = 0.3048;
  s.pj.fr_meter = 1 / 0.3048;
  s.pj.vto_meter = 0.5;
  s.pj.vfr_meter = 2.0;
  auto r = s.pj.forward({0.1, 0.2, 3.0, 7.0});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)[0], (0.1 + 500000.0) / 0.3048);
  EXPECT_DOUBLE_EQ((*r)[1], (0.2 + 100.0) / 0.3048);
  EXPECT_DOUBLE_EQ((*r)[2], 2.0 * (3.0 + 2.0));
  EXPECT_EQ((*r)[3], 7.0);
  auto back = s.pj.inverse(*r);
  ASSERT_TRUE(back);
  EXPECT_EQ(s.probe->seen[0], (*r)[0] * 0.3048 - 500000.0);
  EXPECT_NEAR((*back)[0], 0.1, 1e-9);
  EXPECT_NEAR((*back)[2], 3.0, 1e-12);

  // Classic output is in units of the semi-major axis first.
  auto c = probe_step(IoUnits::Radians, IoUnits::Classic);
  c.pj.x0 = 10.0;
  auto rc = c.pj.forward({0.5, 0.25, 0.0, 0.0});
  ASSERT_TRUE(rc);
  EXPECT_EQ((*rc)[0], 0.5 * c.pj.ellipsoid.a + 10.0);

  // Cartesian output: units on all three components, no offsets.
  auto k = probe_step(IoUnits::Radians, IoUnits::Cartesian);
  k.pj.x0 = 99.0;
  k.pj.fr_meter = 0.001;
  auto rk = k.pj.forward({0.5, 0.25, 3000.0, 0.0});
  ASSERT_TRUE(rk);
  EXPECT_EQ((*rk)[0], 0.5 * 0.001);
  EXPECT_EQ((*rk)[2], 3.0);
}

TEST(PjRun, OutputLongitudeWrap) {
  auto s = probe_step(IoUnits::Whatever, IoUnits::Radians);
  s.pj.lon_wrap_center = kPi;
  auto r = s.pj.forward({-3.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)[0], 2 * kPi - 3.0);
  s.pj.lon_wrap_center.reset();
  r = s.pj.forward({-3.5, 0.0, 0.0, 0.0});
  EXPECT_DOUBLE_EQ((*r)[0], 2 * kPi - 3.5);
  s.pj.over = true;
  r = s.pj.forward({-3.5, 0.0, 0.0, 0.0});
  EXPECT_EQ((*r)[0], -3.5);

  // A step that bypasses preparation still honours lon_wrap on a radians output.
  auto b = probe_step(IoUnits::Whatever, IoUnits::Radians);
  b.pj.bypass_prepare_finalize = true;
  b.pj.lon_wrap_center = kPi;
  r = b.pj.forward({-3.0, 99.0, 0.0, 0.0});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)[0], 2 * kPi - 3.0);
  EXPECT_EQ((*r)[1], 99.0);
}

TEST(PjRun, InvertedStepAndTrans) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Classic);
  s.pj.inverted = true;
  s.pj.x0 = 1000.0;
  // Forwards on an inverted step is the inverse with its own preparation.
  auto r = s.pj.forward({1000.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(r);
  EXPECT_EQ(s.probe->seen[0], 0.0);
  // Direction 0 returns the input even where the step would refuse it.
  auto plain = probe_step(IoUnits::Radians, IoUnits::Classic);
  auto same = create::trans(plain.pj, 0, {99.0, 99.0, 1.0, 2.0});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (Xyzt{99.0, 99.0, 1.0, 2.0}));
  EXPECT_FALSE(create::trans(plain.pj, 1, {99.0, 99.0, 1.0, 2.0}));
  EXPECT_FALSE(create::trans(plain.pj, 7, {99.0, 99.0, 1.0, 2.0}));
  EXPECT_TRUE(create::trans(plain.pj, -1, {99.0, 99.0, 1.0, 2.0}));
}

TEST(PjRun, GeocentricLatitudes) {
  auto s = probe_step(IoUnits::Radians, IoUnits::Classic);
  s.pj.geoc = true;
  ASSERT_TRUE(s.pj.forward({0.0, 0.5, 0.0, 0.0}));
  const double geodetic = s.probe->seen[1];
  EXPECT_NEAR(geodetic, std::atan(std::tan(0.5) / s.pj.ellipsoid.one_es), 1e-15);
  auto back = s.pj.inverse({0.0, geodetic / s.pj.ellipsoid.ra, 0.0, 0.0});
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[1], 0.5, 1e-15);
}

}  // namespace
}  // namespace tervane_engine
