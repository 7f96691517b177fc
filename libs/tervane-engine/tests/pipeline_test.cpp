#include "tervane_engine/pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <limits>
#include <thread>

#include "tervane_engine/create.hpp"
#include "tervane_engine/pipeline_opt.hpp"
#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_engine {
namespace {

using tervane_core::Xy;
using tervane_core::Xyz;

constexpr double kDeg = 0.017453292519943295;
constexpr double kInf = std::numeric_limits<double>::infinity();

ProjError::Kind error_of(std::string_view text) {
  auto r = create::create(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? ProjError::Other : r.error().kind();
}

// Throws (which fails the test) when the text does not compile.
Pj compile(std::string_view text) {
  auto r = create::create(text);
  if (!r) throw std::runtime_error(std::string(text) + ": " + r.error().message());
  return std::move(r).value();
}

const std::vector<Pj>& steps_of(const Pj& pj) { return dynamic_cast<const Pipeline&>(*pj.operation).steps(); }

TEST(Pipeline, StructureErrors) {
  EXPECT_EQ(error_of("+proj=pipeline"), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+step +proj=pipeline +step +proj=utm +zone=32"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj=pipeline +proj=pipeline +step +proj=utm +zone=32"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=utm +zone=32 +step +proj=pipeline"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj=pipeline +proj=merc +step +proj=utm +zone=32"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj=pipeline +o_proj=merc +step +proj=utm +zone=32"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj=pipeline +step +ellps=GRS80"), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+proj=pipeline +step +proj"), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+proj=pipeline +step +proj="), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+proj=pipeline +step +step +proj=utm +zone=32"), ProjError::MissingParameter);
  // A step's own error comes back unchanged.
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=utm +zone=0"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=nosuchthing"), ProjError::InvalidOperation);
  // Omitted in both directions: removed before any check, leaving nothing.
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=utm +zone=32 +omit_fwd +omit_inv"), ProjError::MissingParameter);
}

TEST(Pipeline, NeighboursMustFit) {
  // A projection's plane output cannot feed a step expecting radians.
  EXPECT_EQ(error_of("+proj=pipeline +step +proj=utm +zone=32 +step +proj=longlat"), ProjError::InvalidOperation);
  // Plane coordinates (Classic counted as Projected) feed an inverted projection.
  Pj pj = compile("+proj=pipeline +step +proj=utm +zone=32 +step +inv +proj=utm +zone=33");
  EXPECT_EQ(pj.left, IoUnits::Radians);
  EXPECT_EQ(pj.right, IoUnits::Radians);
  EXPECT_TRUE(pj.bypass_prepare_finalize);
  EXPECT_TRUE(pj.op_name.empty());
  Pj one = compile("+proj=pipeline +step +proj=utm +zone=32");
  EXPECT_EQ(one.right, IoUnits::Projected);  // reported as Projected, not Classic
  const std::string debug = one.debug();
  EXPECT_EQ(debug.rfind("Pj { operation: Pipeline { steps: [Pj { operation: ExactTmerc { qn: ", 0), 0u) << debug;
  EXPECT_NE(debug.find("right: Classic, inverted: false"), std::string::npos) << debug;
  EXPECT_NE(debug.find("op_name: \"\", axisswap_order: None }"), std::string::npos) << debug;
  // Inverted as a whole: the kinds stay those of the steps run forwards and
  // the sides as run swap once, through `inverted`, as for a single step.
  Pj inv = compile("+proj=pipeline +inv +step +proj=utm +zone=32");
  EXPECT_TRUE(inv.inverted);
  EXPECT_EQ(inv.left, IoUnits::Radians);
  EXPECT_EQ(inv.right, IoUnits::Projected);
  EXPECT_EQ(inv.effective_input(), IoUnits::Projected);
  EXPECT_EQ(inv.effective_output(), IoUnits::Radians);
  Pj single = compile("+proj=utm +zone=32 +inv");
  EXPECT_EQ(comparable_units(single.effective_input()), inv.effective_input());
  EXPECT_EQ(single.effective_output(), inv.effective_output());
}

TEST(Pipeline, GlobalsReachSteps) {
  Pj pj = compile(
      "+proj=pipeline +ellps=intl +lon_0=10 +step +inv +proj=tmerc +step +proj=tmerc +lon_0=20 +step +inv "
      "+proj=tmerc +a=6378137 +lon_0=5");
  const auto& steps = steps_of(pj);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].ellipsoid.a, 6378388.0);
  EXPECT_NEAR(steps[0].lam0, 10 * kDeg, 1e-15);
  EXPECT_NEAR(steps[1].lam0, 20 * kDeg, 1e-15);  // the step's own value wins
  EXPECT_EQ(steps[2].ellipsoid.a, 6378137.0);     // its own ellipsoid parameters only: a sphere
  EXPECT_EQ(steps[2].ellipsoid.es, 0.0);
  EXPECT_TRUE(steps[0].inverted);
  EXPECT_FALSE(steps[1].inverted);
  // The pipeline's own ellipsoid: GRS80 unless the globals give one.
  EXPECT_EQ(pj.ellipsoid.a, 6378388.0);
  Pj dflt = compile("+proj=pipeline +step +proj=utm +zone=32");
  EXPECT_EQ(dflt.ellipsoid.a, 6378137.0);
  EXPECT_NEAR(1 / dflt.ellipsoid.f, 298.257222101, 1e-9);
  // `inverted` inside a step has no effect; only `inv` does.
  EXPECT_FALSE(steps_of(compile("+proj=pipeline +step +proj=utm +zone=32 +inverted"))[0].inverted);
}

TEST(Pipeline, RunsBothWays) {
  const Xyzt geo{12 * kDeg, 48 * kDeg, 3.0, 1.0};
  const Xyzt a = *create::trans(compile("+proj=utm +zone=32 +ellps=GRS80"), 1, geo);

  // Zone 32 to zone 33 in US feet.
  Pj two = compile("+proj=pipeline +ellps=GRS80 +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33 +units=us-ft");
  const Xyzt expected = *create::trans(compile("+proj=utm +zone=33 +ellps=GRS80 +units=us-ft"), 1, geo);
  auto r = create::trans(two, 1, a);
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[0], expected[0], 1e-6);
  EXPECT_NEAR((*r)[1], expected[1], 1e-6);
  EXPECT_NEAR((*r)[2], 3.0, 1e-12);
  EXPECT_EQ((*r)[3], 1.0);
  auto back = create::trans(two, -1, *r);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], a[0], 1e-8);
  EXPECT_NEAR((*back)[1], a[1], 1e-8);

  // And on to geographic coordinates through the same zone written out.
  Pj three = compile(
      "+proj=pipeline +ellps=GRS80 +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33 +units=us-ft "
      "+step +inv +proj=tmerc +lon_0=15 +k_0=0.9996 +x_0=500000 +units=us-ft");
  EXPECT_EQ(three.left, IoUnits::Projected);
  EXPECT_EQ(three.right, IoUnits::Radians);
  auto g = create::trans(three, 1, a);
  ASSERT_TRUE(g);
  EXPECT_NEAR((*g)[0], geo[0], 1e-12);
  EXPECT_NEAR((*g)[1], geo[1], 1e-12);
  auto gb = create::trans(three, -1, *g);
  ASSERT_TRUE(gb);
  EXPECT_NEAR((*gb)[0], a[0], 1e-8);

  // A global inv swaps the directions.
  Pj inv = compile("+proj=pipeline +inv +step +proj=utm +zone=32 +ellps=GRS80");
  auto gi = create::trans(inv, 1, a);
  ASSERT_TRUE(gi);
  EXPECT_NEAR((*gi)[0], geo[0], 1e-14);

  // The 2D and 3D forms run the same steps with zeros filled in.
  const auto& op = *two.operation;
  auto xy = op.forward_2d(a[0], a[1]);
  ASSERT_TRUE(xy);
  EXPECT_NEAR((*xy)[0], expected[0], 1e-6);
  auto xyz = op.inverse_3d({(*r)[0], (*r)[1], 3.0});
  ASSERT_TRUE(xyz);
  EXPECT_NEAR((*xyz)[1], a[1], 1e-8);
}

TEST(Pipeline, RunsWithoutATimeAtTheStepsReferenceEpoch) {
  // A two- or three-dimensional run has no time: a time-dependent step works
  // at its own epoch, and a time conversion leaves the missing time missing.
  Pj pj = compile("+proj=pipeline +step +proj=unitconvert +t_in=decimalyear +t_out=decimalyear "
                  "+step +proj=helmert +x=0.5 +dx=0.01 +t_epoch=2010");
  const auto& op = *pj.operation;
  auto xyz = op.forward_3d({0, 0, 0});
  ASSERT_TRUE(xyz);
  EXPECT_EQ((*xyz)[0], 0.5);
  auto xy = op.inverse_2d(0.5, 0);
  ASSERT_TRUE(xy);
  EXPECT_EQ((*xy)[0], 0.0);
  // With a time the rates apply.
  EXPECT_NEAR((*create::trans(pj, 1, {0, 0, 0, 2020}))[0], 0.6, 1e-12);
}

TEST(Pipeline, StopsAtNonFiniteCoordinates) {
  Pj pj = compile("+proj=pipeline +step +proj=utm +zone=32 +step +inv +proj=utm +zone=32");
  // A NaN height between steps ends the run with the error marker.
  auto r = create::trans(pj, 1, {0.1, 0.8, std::nan(""), 0.0});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Xyzt{kInf, kInf, kInf, kInf}));
  // A step error ends the run and is returned.
  auto e = create::trans(pj, 1, {0.1, 2.0, 0.0, 0.0});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), ProjError::InvalidCoordinate);
  // Omitted steps are skipped in their direction only.
  Pj omit = compile("+proj=pipeline +step +proj=utm +zone=32 +step +inv +proj=utm +zone=32 +omit_fwd");
  auto o = create::trans(omit, 1, {0.1, 0.8, 0.0, 0.0});
  ASSERT_TRUE(o);
  EXPECT_GT((*o)[0], 1000.0);  // still metres: the inverse step was skipped
}

// A projection with an axis option is a step of its own: omitted in one
// direction, it runs whole in the other, its axis turn and its projection
// alike. A projection there and back, each way omitted in the other
// direction, comes back to the point both ways.
TEST(Pipeline, OmittedStepsWithAxisOptionsRunWhole) {
  for (const char* axis : {"wnu", "wsu", "nwu"}) {
    const std::string lcc = std::string("+proj=lcc +axis=") + axis + " +lat_0=65 +lon_0=-19 +lat_1=65 +ellps=intl";
    for (const char* flag : {"+omit_inv", "+omit_fwd"}) {
      Pj pj = compile("+proj=pipeline +step " + lcc + " " + flag + " +step +inv " + lcc + " " + flag);
      for (const int direction : {1, -1}) {
        auto r = create::trans(pj, direction, {-0.38, 1.12, 0.0, 0.0});
        ASSERT_TRUE(r) << axis << flag;
        EXPECT_NEAR((*r)[0], -0.38, 1e-12) << axis << flag << direction;
        EXPECT_NEAR((*r)[1], 1.12, 1e-12) << axis << flag << direction;
      }
    }
  }
}

// What a caller that runs the sole step directly gets must be what the whole
// pipeline gives, bit for bit, errors included.
TEST(Pipeline, SoleStepRunsAsTheWholePipeline) {
  const char* const sole[] = {
      "+proj=pipeline +step +proj=merc +a=6378137 +b=6378137",
      "+proj=pipeline +step +proj=utm +zone=32 +ellps=WGS84",
      "+proj=pipeline +step +inv +proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000",
      "+proj=pipeline +step +proj=utm +zone=32 +omit_inv",
      "+proj=pipeline +step +proj=noop",
      // The wrap is a global that reaches the step.
      "+proj=pipeline +lon_wrap=180 +step +inv +proj=merc +R=1",
  };
  const Xyzt points[] = {
      {0.1, 0.8, 0.0, kInf},      {-3.0, -1.5, 10.0, 2020.0}, {0.1, 2.0, 0.0, kInf},
      {std::nan(""), 0.8, 0.0, kInf}, {0.1, 0.8, std::nan(""), kInf}, {kInf, 0.8, 0.0, kInf},
      {500000.0, 5761038.2, 0.0, kInf},
  };
  auto same = [](const ProjResult<Xyzt>& a, const ProjResult<Xyzt>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error().kind() == b.error().kind();
    for (int i = 0; i < 4; ++i)
      if (!(std::isnan((*a)[i]) && std::isnan((*b)[i])) && std::memcmp(&(*a)[i], &(*b)[i], sizeof(double)) != 0)
        return false;
    return true;
  };
  for (const char* text : sole) {
    const Pj pj = compile(text);
    const Pj* step = sole_step(pj);
    ASSERT_NE(step, nullptr) << text;
    for (const Xyzt& c : points)
      for (int direction : {1, -1})
        EXPECT_TRUE(same(run_sole(*step, direction, c), create::trans(pj, direction, c)))
            << text << " direction " << direction << " at " << c[0] << " " << c[1] << " " << c[2];
  }
  // More than one step, a step that needs the frame, a pipeline inverted as
  // a whole, or no pipeline at all.
  for (const char* text : {"+proj=pipeline +step +proj=utm +zone=32 +step +inv +proj=utm +zone=32",
                           "+proj=pipeline +step +proj=push +v_3", "+proj=pipeline +inv +step +proj=utm +zone=32",
                           "+proj=utm +zone=32"}) {
    auto pj = create::create(text);
    ASSERT_TRUE(pj) << text;
    EXPECT_EQ(sole_step(*pj), nullptr) << text;
  }
}

TEST(Pipeline, EveryRunHasItsOwnFrame) {
  Pj pj = compile("+proj=pipeline +step +proj=utm +zone=32");
  const std::size_t before = tervane_transformations::coord_frame_count();
  ASSERT_TRUE(create::trans(pj, 1, {0.1, 0.8, 0.0, 0.0}));
  ASSERT_FALSE(create::trans(pj, 1, {0.1, 8.0, 0.0, 0.0}));  // also after an error
  EXPECT_EQ(tervane_transformations::coord_frame_count(), before);
}

TEST(Pipeline, SharedBetweenThreads) {
  const Pj pj = compile("+proj=pipeline +step +inv +proj=utm +zone=32 +step +proj=utm +zone=33");
  std::vector<Xyzt> in;
  for (int i = 0; i < 2000; ++i) in.push_back({400000.0 + 50.0 * i, 5000000.0 + 1000.0 * i, 0.0, 0.0});
  std::vector<Xyzt> expected;
  for (const Xyzt& c : in) expected.push_back(*create::trans(pj, 1, c));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        for (std::size_t i = 0; i < in.size(); ++i) {
          auto r = create::trans(pj, 1, in[i]);
          if (!r || *r != expected[i]) ++mismatches[t];
        }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// ---- simplification, with hand-made steps ----

class Fixed final : public Operation {
 public:
  explicit Fixed(bool inverse) : inverse_(inverse) {}
  std::string debug() const override { return "Fixed"; }
  ProjResult<Xy> forward_2d(double x, double y) const override { return Xy{x, y}; }
  ProjResult<Xy> inverse_2d(double x, double y) const override { return Xy{x, y}; }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return c; }
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return c; }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override { return Xyzt{c[1], -c[0], c[2], c[3]}; }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override { return c; }
  bool has_inverse() const override { return inverse_; }

 private:
  bool inverse_;
};

Pj swap_step(std::array<std::int8_t, 4> order, bool inverted = false) {
  Pj pj(std::make_unique<Fixed>(true), *Ellipsoid::named("GRS80"));
  pj.op_name = "axisswap";
  pj.axisswap_order = order;
  pj.inverted = inverted;
  return pj;
}

Pj kind_step(IoUnits left, IoUnits right) {
  Pj pj(std::make_unique<Fixed>(true), *Ellipsoid::named("GRS80"));
  pj.left = left;
  pj.right = right;
  return pj;
}

TEST(PipelineOpt, AxisSwapsThatUndoEachOtherCancel) {
  std::vector<Pj> two;
  two.push_back(swap_step({2, 1, 3, 4}));
  two.push_back(swap_step({2, 1, 3, 4}));
  EXPECT_TRUE(optimize_pipeline(std::move(two)).empty());

  // (2, -1) is undone by (-2, 1), or by itself inverted.
  std::vector<Pj> neg;
  neg.push_back(swap_step({2, -1, 3, 4}));
  neg.push_back(swap_step({2, -1, 3, 4}, true));
  EXPECT_TRUE(optimize_pipeline(std::move(neg)).empty());
  std::vector<Pj> same;
  same.push_back(swap_step({2, -1, 3, 4}));
  same.push_back(swap_step({2, -1, 3, 4}));
  EXPECT_EQ(optimize_pipeline(std::move(same)).size(), 2u);

  // One pass: of three equal swaps the first pair cancels, the third stays.
  std::vector<Pj> three;
  for (int i = 0; i < 3; ++i) three.push_back(swap_step({2, 1, 3, 4}));
  EXPECT_EQ(optimize_pipeline(std::move(three)).size(), 1u);

  // Omission flags keep a swap; omitted both ways it goes.
  std::vector<Pj> flagged;
  flagged.push_back(swap_step({2, 1, 3, 4}));
  flagged.push_back(swap_step({2, 1, 3, 4}));
  flagged[1].omit_fwd = true;
  flagged.push_back(kind_step(IoUnits::Radians, IoUnits::Classic));
  flagged[2].omit_fwd = flagged[2].omit_inv = true;
  EXPECT_EQ(optimize_pipeline(std::move(flagged)).size(), 2u);
}

// Swaps that cancel leave a pipeline that runs as the identity; only a
// pipeline whose every step is omitted both ways has nothing to run.
TEST(Pipeline, CancellingSwapsLeaveTheIdentity) {
  for (const char* text : {"+proj=pipeline +step +proj=axisswap +order=1,2,-3 +step +inv +proj=axisswap +order=1,2,-3",
                           "+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=axisswap +order=2,1"}) {
    Pj pj = compile(text);
    for (const int direction : {1, -1}) {
      auto r = create::trans(pj, direction, {1.0, 2.0, 3.0, 4.0});
      ASSERT_TRUE(r) << text;
      EXPECT_EQ(*r, (Xyzt{1.0, 2.0, 3.0, 4.0})) << text;
    }
  }
}

TEST(PipelineOpt, WhateverTakesTheNeighboursKind) {
  std::vector<Pj> steps;
  steps.push_back(kind_step(IoUnits::Whatever, IoUnits::Whatever));
  steps.push_back(kind_step(IoUnits::Radians, IoUnits::Classic));
  steps.push_back(kind_step(IoUnits::Whatever, IoUnits::Whatever));
  propagate_whatever_units(steps);
  EXPECT_EQ(steps[0].left, IoUnits::Radians);
  EXPECT_EQ(steps[0].right, IoUnits::Radians);
  EXPECT_EQ(steps[2].left, IoUnits::Projected);  // Classic is passed on as Projected
  EXPECT_EQ(steps[2].right, IoUnits::Projected);

  std::vector<Pj> inverted;
  inverted.push_back(kind_step(IoUnits::Whatever, IoUnits::Whatever));
  inverted.push_back(kind_step(IoUnits::Radians, IoUnits::Classic));
  inverted[1].inverted = true;
  propagate_whatever_units(inverted);
  EXPECT_EQ(inverted[0].left, IoUnits::Projected);

  std::vector<Pj> single;
  single.push_back(kind_step(IoUnits::Whatever, IoUnits::Whatever));
  propagate_whatever_units(single);
  EXPECT_EQ(single[0].left, IoUnits::Whatever);
}

}  // namespace
}  // namespace tervane_engine
