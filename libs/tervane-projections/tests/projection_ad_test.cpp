/*
 * Checks how projection_ad turns one projection value into a build that holds both an operation on
 * plain doubles and a twin that carries derivatives. Two small scaling projections serve as input:
 * one has the twin's methods as plain members, the other already derives from the twin interface.
 * The test builds from each in turn, reading debug texts through both pointers and, for the first,
 * also values, derivatives and an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections {
namespace {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;

// A scaled plate carree whose twin is provided as plain members.
class Scaled : public Projection<Scaled> {
 public:
  static constexpr const char* kName = "Scaled";
  explicit Scaled(double k) : k_(k) {}
  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{k_ * lam, k_ * phi}; }
  ProjResult<Xy> inv(double x, double y) const { return Xy{x / k_, y / k_}; }
  std::string fields() const { return "k: " + std::to_string(k_); }
  // k_ is a plain double, so it scales the derivatives along with the value: with k_ = 3, a lam
  // seeded in slot 0 gives x a der[0] of 3.
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const { return Dual2Xy{k_ * lam, k_ * phi}; }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const { return fail(ProjError::NotSupported); }

 private:
  double k_;
};

// The same, deriving from the twin interface itself.
class ScaledBox : public Projection<ScaledBox>, public tervane_core::ProjectGenericBox {
 public:
  static constexpr const char* kName = "ScaledBox";
  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{2 * lam, 2 * phi}; }
  std::string fields() const { return "k: 2"; }
  // Forwards the twin interface's virtual call to the text that the Projection base forms from
  // kName and fields(), here "ScaledBox { k: 2 }".
  std::string debug() const override { return Projection<ScaledBox>::debug(); }
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const override { return Dual2Xy{2 * lam, 2 * phi}; }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2, Dual2) const override { return fail(ProjError::NotSupported); }
};

TEST(ProjectionAd, OwnedOperationAndSharedTwin) {
  ProjBuild b = ProjBuild::projection_ad(Scaled(3.0));
  ASSERT_TRUE(b.op);
  ASSERT_TRUE(b.ad);
  EXPECT_EQ(b.left, IoUnits::Radians);
  EXPECT_EQ(b.right, IoUnits::Classic);
  EXPECT_FALSE(b.is_latlong);
  EXPECT_FALSE(b.lam0 || b.k0 || b.x0 || b.y0 || b.phi0 || b.over);
  // Two separate copies of the same value.
  EXPECT_NE(static_cast<const void*>(b.op.get()), static_cast<const void*>(b.ad.get()));
  EXPECT_EQ(b.ad->debug(), b.op->debug());
  auto xy = b.ad->project_fwd_dual2(Dual2::variable(0.5, 0), Dual2::variable(0.25, 1));
  ASSERT_TRUE(xy.has_value());
  // Exact comparison works because 3 * 0.5 and 3 * 0.25 have no rounding error in binary.
  EXPECT_EQ((*xy)[0].val, 1.5);
  EXPECT_EQ((*xy)[0].der[0], 3.0);
  EXPECT_EQ((*xy)[1].der[1], 3.0);
  EXPECT_EQ(b.ad->project_inv_dual2(0.0, 0.0).error().kind(), ProjError::NotSupported);
  EXPECT_EQ(b.op->forward_2d(0.5, 0.25).value()[1], 0.75);

  ProjBuild d = ProjBuild::projection_ad(ScaledBox());
  ASSERT_TRUE(d.op && d.ad);
  // The cast succeeds only if the twin is itself a ScaledBox, not a wrapper around one.
  EXPECT_NE(dynamic_cast<const ScaledBox*>(d.ad.get()), nullptr);
  EXPECT_EQ(d.ad->debug(), "ScaledBox { k: 2 }");
}

}  // namespace
}  // namespace tervane_projections
