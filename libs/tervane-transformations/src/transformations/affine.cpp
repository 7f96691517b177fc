// A general affine map of (x, y, z) with a linear map of time, and constant
// geographic offsets built as one.

#include <memory>

#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::affine {
namespace {

using internal::Xy;
using internal::Xyz;
using internal::Xyzt;
using tervane_core::fail;

// The s values are the rows of the forward matrix and the r values those of its inverse. All
// defaults together form the identity, marked invertible, so a caller that sets offsets alone gets
// a working inverse without computing one.
struct AffineParams {
  double xoff = 0.0, yoff = 0.0, zoff = 0.0, toff = 0.0;
  double s11 = 1.0, s12 = 0.0, s13 = 0.0;
  double s21 = 0.0, s22 = 1.0, s23 = 0.0;
  double s31 = 0.0, s32 = 0.0, s33 = 1.0;
  double tscale = 1.0;
  double r11 = 1.0, r12 = 0.0, r13 = 0.0;
  double r21 = 0.0, r22 = 1.0, r23 = 0.0;
  double r31 = 0.0, r32 = 0.0, r33 = 1.0;
  double rev_tscale = 1.0;
  bool invertible = true;
};

// Forward is offset + S * v; inverse takes the offset off first and then applies R, the reverse
// order. A map without an inverse still works forward, and its inverse calls fail with NoInverse.
class Affine final : public internal::Step {
 public:
  explicit Affine(const AffineParams& p) : p_(p) {}

  std::string debug() const override {
    const std::pair<const char*, double> fields[] = {
        {"xoff", p_.xoff}, {"yoff", p_.yoff}, {"zoff", p_.zoff}, {"toff", p_.toff}, {"s11", p_.s11},
        {"s12", p_.s12},   {"s13", p_.s13},   {"s21", p_.s21},   {"s22", p_.s22},   {"s23", p_.s23},
        {"s31", p_.s31},   {"s32", p_.s32},   {"s33", p_.s33},   {"tscale", p_.tscale}, {"r11", p_.r11},
        {"r12", p_.r12},   {"r13", p_.r13},   {"r21", p_.r21},   {"r22", p_.r22},   {"r23", p_.r23},
        {"r31", p_.r31},   {"r32", p_.r32},   {"r33", p_.r33},   {"rev_tscale", p_.rev_tscale},
    };
    internal::DebugFields d("Affine");
    for (const auto& [name, v] : fields) d.num(name, v);
    return d.flag("invertible", p_.invertible).finish();
  }

  ProjResult<Xy> forward_2d(double x, double y) const override {
    // The height enters as 0 and the resulting height is dropped, so s13 and s23 have no effect in
    // this call.
    const Xyz r = fwd(x, y, 0.0);
    return Xy{r[0], r[1]};
  }
  ProjResult<Xy> inverse_2d(double x, double y) const override {
    if (!p_.invertible) return fail(ProjError::NoInverse);
    const Xyz r = inv(x, y, 0.0);
    return Xy{r[0], r[1]};
  }
  ProjResult<Xyz> forward_3d(Xyz c) const override { return fwd(c[0], c[1], c[2]); }
  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    if (!p_.invertible) return fail(ProjError::NoInverse);
    return inv(c[0], c[1], c[2]);
  }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    const Xyz r = fwd(c[0], c[1], c[2]);
    // With toff = 10 and tscale = 2, time 5 becomes 20; inverse_4d gives 0.5 * (20 - 10) = 5 back.
    return Xyzt{r[0], r[1], r[2], p_.toff + p_.tscale * c[3]};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (!p_.invertible) return fail(ProjError::NoInverse);
    const Xyz r = inv(c[0], c[1], c[2]);
    return Xyzt{r[0], r[1], r[2], p_.rev_tscale * (c[3] - p_.toff)};
  }
  bool has_inverse() const override { return p_.invertible; }

 private:
  Xyz fwd(double x, double y, double z) const {
    return {p_.xoff + p_.s11 * x + p_.s12 * y + p_.s13 * z, p_.yoff + p_.s21 * x + p_.s22 * y + p_.s23 * z,
            p_.zoff + p_.s31 * x + p_.s32 * y + p_.s33 * z};
  }
  Xyz inv(double x, double y, double z) const {
    const double u = x - p_.xoff, v = y - p_.yoff, w = z - p_.zoff;
    return {p_.r11 * u + p_.r12 * v + p_.r13 * w, p_.r21 * u + p_.r22 * v + p_.r23 * w,
            p_.r31 * u + p_.r32 * v + p_.r33 * w};
  }

  AffineParams p_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const TransParamLookup& params = ctx.params;
  auto f = [&params](std::string_view key, double def) { return params.get_f64(key).value_or(def); };
  AffineParams p;
  p.xoff = f("xoff", 0.0);
  p.yoff = f("yoff", 0.0);
  p.zoff = f("zoff", 0.0);
  // toff wins over tshift when both are given; tshift only supplies the default.
  p.toff = params.get_f64("toff").value_or(f("tshift", 0.0));
  p.s11 = f("s11", 1.0), p.s12 = f("s12", 0.0), p.s13 = f("s13", 0.0);
  p.s21 = f("s21", 0.0), p.s22 = f("s22", 1.0), p.s23 = f("s23", 0.0);
  p.s31 = f("s31", 0.0), p.s32 = f("s32", 0.0), p.s33 = f("s33", 1.0);
  p.tscale = f("tscale", 1.0);

  // Cleared until both the time scale and the determinant prove to be non-zero, since each is
  // divided by below. A singular map is still built, for forward use.
  p.invertible = false;
  if (p.tscale != 0.0) {
    const double det = p.s11 * (p.s22 * p.s33 - p.s23 * p.s32) - p.s12 * (p.s21 * p.s33 - p.s23 * p.s31) +
                       p.s13 * (p.s21 * p.s32 - p.s22 * p.s31);
    if (det != 0.0) {
      p.invertible = true;
      // The inverse is the transposed matrix of cofactors over the determinant. With s11 = 2, s12
      // = 1, s22 = 4 and the rest at their defaults, det is 8, r11 = 0.5, r12 = -0.125 and r22 =
      // 0.25: the point (1, 1) goes to (3, 4), and 0.5 * 3 - 0.125 * 4 brings x back to 1.
      p.r11 = (p.s22 * p.s33 - p.s23 * p.s32) / det;
      p.r12 = (p.s13 * p.s32 - p.s12 * p.s33) / det;
      p.r13 = (p.s12 * p.s23 - p.s13 * p.s22) / det;
      p.r21 = (p.s23 * p.s31 - p.s21 * p.s33) / det;
      p.r22 = (p.s11 * p.s33 - p.s13 * p.s31) / det;
      p.r23 = (p.s13 * p.s21 - p.s11 * p.s23) / det;
      p.r31 = (p.s21 * p.s32 - p.s22 * p.s31) / det;
      p.r32 = (p.s12 * p.s31 - p.s11 * p.s32) / det;
      p.r33 = (p.s11 * p.s22 - p.s12 * p.s21) / det;
      p.rev_tscale = 1.0 / p.tscale;
    }
  }
  return TransBuild{std::make_unique<Affine>(p), IoUnits::Whatever, IoUnits::Whatever};
}

ProjResult<TransBuild> new_geogoffset(const TransBuildContext& ctx) {
  AffineParams p;
  // The angles are scaled from arc seconds to the radians the step works in, while dh is added as
  // given. The matrix and the time terms stay at their identity defaults, so the inverse is a
  // plain subtraction.
  p.xoff = ctx.params.get_f64("dlon").value_or(0.0) * internal::kArcSecond;
  p.yoff = ctx.params.get_f64("dlat").value_or(0.0) * internal::kArcSecond;
  p.zoff = ctx.params.get_f64("dh").value_or(0.0);
  return TransBuild{std::make_unique<Affine>(p), IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::affine
