// The Helmert similarity transformation (seven-parameter, time-dependent,
// plane four-parameter) and the Molodensky-Badekas form.

#include <array>
#include <cmath>
#include <memory>

#include "tervane_core/datum.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::helmert {
namespace {

using internal::kArcSecond;
using internal::Xyz;
using internal::Xyzt;
using tervane_core::fail;
using tervane_core::scales_positively;
using Matrix = std::array<std::array<double, 3>, 3>;

// Moves points between two frames by a shift, a rotation and a scale, in space or, when theta is
// given, in the plane. The two builders at the end fill this struct, turning arc seconds into
// radians, and hand it to a step. The step's constructor computes the matrices for the reference
// epoch; at() returns those, or works out new ones when there are rates, and forward and inverse
// both start from its result. The scale has two meanings: parts per million in space, a plain
// factor in the plane.
struct HelmertParams {
  Xyz xyz_0{};
  Xyz dxyz{};
  Xyz refp{};
  Xyz opk_0{};
  Xyz dopk{};
  double scale_0 = 0.0;
  double dscale = 0.0;
  double theta_0 = 0.0;
  double dtheta = 0.0;
  double t_epoch = 0.0;
  bool no_rotation = false;
  bool exact = false;
  bool fourparam = false;
  bool is_position_vector = false;
};

// The matrix applied to (X - P) in the forward direction: the rotation in
// the coordinate-frame sense, transposed for the position-vector convention.
Matrix rotation(const Xyz& omega, bool exact, bool position_vector) {
  Matrix r;
  if (exact) {
    const double sx = std::sin(omega[0]), cx = std::cos(omega[0]);
    const double sy = std::sin(omega[1]), cy = std::cos(omega[1]);
    const double sz = std::sin(omega[2]), cz = std::cos(omega[2]);
    // For small angles the sines become the angles and their products vanish, which leaves the
    // matrix of the other branch. The signs of the two branches must therefore change together.
    r = {{{cy * cz, cx * sz + sx * sy * cz, sx * sz - cx * sy * cz},
          {-cy * sz, cx * cz - sx * sy * sz, sx * cz + cx * sy * sz},
          {sy, -sx * cy, cx * cy}}};
  } else {
    r = {{{1.0, omega[2], -omega[1]}, {-omega[2], 1.0, omega[0]}, {omega[1], -omega[0], 1.0}}};
  }
  if (position_vector) {
    // Only the pairs above the diagonal are visited; a loop over all nine elements would swap each
    // pair twice and change nothing.
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = i + 1; j < 3; ++j) std::swap(r[i][j], r[j][i]);
  }
  return r;
}

// The matrix that undoes `r`: its transpose for an exact rotation; for the
// small-angle matrix, which is no rotation, its inverse proper, so that a
// point sent forwards and back is where it started (the transpose would
// leave it off by the square of the angles, decimetres for large ones).
Matrix undoing(const Matrix& r, bool exact) {
  // No convention flag is needed here, since `r` is undone as it stands, already transposed or
  // not.
  Matrix out;
  if (exact) {
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) out[i][j] = r[j][i];
    return out;
  }
  // The adjugate over the determinant.
  const auto minor = [&r](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    return r[i0][j0] * r[i1][j1] - r[i0][j1] * r[i1][j0];
  };
  const double c00 = minor(1, 2, 1, 2), c01 = -minor(1, 2, 0, 2), c02 = minor(1, 2, 0, 1);
  // For the small-angle matrix this comes to 1 + rx² + ry² + rz² with the angles in radians, so it
  // is at least 1 and the divisions below cannot meet a zero.
  const double det = r[0][0] * c00 + r[0][1] * c01 + r[0][2] * c02;
  // The inverse takes the cofactors transposed: c00, c01 and c02 belong to the first row of `r`
  // and end up in the first column of `out`.
  out[0] = {c00 / det, -minor(0, 2, 1, 2) / det, minor(0, 1, 1, 2) / det};
  out[1] = {c01 / det, minor(0, 2, 0, 2) / det, -minor(0, 1, 0, 2) / det};
  out[2] = {c02 / det, -minor(0, 2, 0, 1) / det, minor(0, 1, 0, 1) / det};
  return out;
}

class Helmert final : public internal::Step {
 public:
  // Rates must be exactly zero for the step to count as constant; t_epoch plays no part, as
  // without rates it has no effect.
  explicit Helmert(const HelmertParams& p)
      : p_(p),
        constant_(p.dxyz == Xyz{} && p.dopk == Xyz{} && p.dscale == 0.0 && p.dtheta == 0.0),
        m_epoch_(rotation(p.opk_0, p.exact, p.is_position_vector)),
        m_inverse_epoch_(undoing(m_epoch_, p.exact)),
        cos_theta_epoch_(std::cos(p.theta_0)),
        sin_theta_epoch_(std::sin(p.theta_0)) {}

  std::string debug() const override {
    // Prints the values as stored: angles in radians, and for Molodensky-Badekas a translation
    // that already includes the reference point.
    return internal::DebugFields("Helmert")
        .nums("xyz_0", p_.xyz_0.data(), 3)
        .nums("dxyz", p_.dxyz.data(), 3)
        .nums("refp", p_.refp.data(), 3)
        .nums("opk_0", p_.opk_0.data(), 3)
        .nums("dopk", p_.dopk.data(), 3)
        .num("scale_0", p_.scale_0)
        .num("dscale", p_.dscale)
        .num("theta_0", p_.theta_0)
        .num("dtheta", p_.dtheta)
        .num("t_epoch", p_.t_epoch)
        .flag("no_rotation", p_.no_rotation)
        .flag("exact", p_.exact)
        .flag("fourparam", p_.fourparam)
        .flag("is_position_vector", p_.is_position_vector)
        .finish();
  }

  // The 3D slots work at the reference epoch: rates have no effect.
  ProjResult<Xyz> forward_3d(Xyz c) const override { return forward(c, 0.0); }
  ProjResult<Xyz> inverse_3d(Xyz c) const override { return inverse(c, 0.0); }

  // The time selects the parameters and is handed back unchanged, even when it is not finite.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    const Xyz r = forward({c[0], c[1], c[2]}, delta_t(c[3]));
    return Xyzt{r[0], r[1], r[2], c[3]};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    const Xyz r = inverse({c[0], c[1], c[2]}, delta_t(c[3]));
    return Xyzt{r[0], r[1], r[2], c[3]};
  }

 private:
  // The parameters in effect dt time units after the reference epoch.
  struct Current {
    Xyz t;
    double scale;
    double cos_theta;
    double sin_theta;
    Matrix m;
    Matrix m_inverse;
  };

  // A time that is not finite counts as the reference epoch.
  double delta_t(double t) const { return (std::isfinite(t) ? t : p_.t_epoch) - p_.t_epoch; }

  // Without rates every epoch gives the values computed at build time.
  Current at(double dt) const {
    if (constant_) return {p_.xyz_0, p_.scale_0, cos_theta_epoch_, sin_theta_epoch_, m_epoch_, m_inverse_epoch_};
    Current c;
    Xyz omega;
    for (std::size_t i = 0; i < 3; ++i) {
      // Rates are linear in time: 0.5 at the epoch with a rate of 0.002 gives 0.52 after ten time
      // units.
      c.t[i] = p_.xyz_0[i] + p_.dxyz[i] * dt;
      omega[i] = p_.opk_0[i] + p_.dopk[i] * dt;
    }
    c.scale = p_.scale_0 + p_.dscale * dt;
    const double theta = p_.theta_0 + p_.dtheta * dt;
    c.cos_theta = std::cos(theta);
    c.sin_theta = std::sin(theta);
    // The plane form works from the sine and cosine of theta alone and returns before it would
    // read a matrix.
    c.m = p_.fourparam ? Matrix{} : rotation(omega, p_.exact, p_.is_position_vector);
    if (!p_.fourparam) c.m_inverse = undoing(c.m, p_.exact);
    return c;
  }

  Xyz forward(const Xyz& x, double dt) const {
    const Current c = at(dt);
    // A positive theta turns points clockwise: at 90 degrees, scale 2 and no shift, (1, 0) goes to
    // (0, -2). The third coordinate passes through.
    if (p_.fourparam) {
      // The plane translations do not drift with time.
      return {p_.xyz_0[0] + c.scale * (x[0] * c.cos_theta + x[1] * c.sin_theta),
              p_.xyz_0[1] + c.scale * (-x[0] * c.sin_theta + x[1] * c.cos_theta), x[2]};
    }
    // The shortcut leaves out refp, so it holds only while refp is zero. The Molodensky-Badekas
    // builder leaves no_rotation false, even for zero angles; otherwise its stored translation
    // would add the reference point to the result. The scale tested is the one at dt, not the one
    // at the epoch.
    if (p_.no_rotation && c.scale == 0.0) return {x[0] + c.t[0], x[1] + c.t[1], x[2] + c.t[2]};
    // Parts per million to a factor: 2.5 gives 1.0000025, which lengthens 6400000 m by 16 m.
    const double mu = 1.0 + c.scale * 1e-06;
    const Xyz v{x[0] - p_.refp[0], x[1] - p_.refp[1], x[2] - p_.refp[2]};
    Xyz out;
    for (std::size_t i = 0; i < 3; ++i)
      out[i] = c.t[i] + mu * (c.m[i][0] * v[0] + c.m[i][1] * v[1] + c.m[i][2] * v[2]);
    return out;
  }

  Xyz inverse(const Xyz& x, double dt) const {
    const Current c = at(dt);
    // Undoes the forward steps in reverse order: shift off, rotation turned back, then division by
    // the scale. With 90 degrees and scale 2, (0, -2) returns to (1, 0).
    if (p_.fourparam) {
      const double u = x[0] - p_.xyz_0[0];
      const double v = x[1] - p_.xyz_0[1];
      return {(u * c.cos_theta - v * c.sin_theta) / c.scale, (u * c.sin_theta + v * c.cos_theta) / c.scale, x[2]};
    }
    if (p_.no_rotation && c.scale == 0.0) return {x[0] - c.t[0], x[1] - c.t[1], x[2] - c.t[2]};
    const double mu = 1.0 + c.scale * 1e-06;
    // The translation comes off first and the reference point goes back on last, the mirror image
    // of forward.
    const Xyz v{x[0] - c.t[0], x[1] - c.t[1], x[2] - c.t[2]};
    Xyz out;
    for (std::size_t i = 0; i < 3; ++i)
      out[i] = p_.refp[i] + (c.m_inverse[i][0] * v[0] + c.m_inverse[i][1] * v[1] + c.m_inverse[i][2] * v[2]) / mu;
    return out;
  }

  // Members are initialised in the order declared here, and m_inverse_epoch_ is computed from
  // m_epoch_, so it has to stay below it.
  HelmertParams p_;
  bool constant_;
  Matrix m_epoch_;
  Matrix m_inverse_epoch_;
  double cos_theta_epoch_;
  double sin_theta_epoch_;
};

// "position_vector" or "coordinate_frame"; true for the former.
ProjResult<bool> read_convention(const TransParamLookup& params) {
  const auto text = params.get_str("convention");
  // An absent convention and an unknown word give different errors; the words must match exactly.
  if (!text) return fail(ProjError::MissingParameter);
  if (*text == "position_vector") return true;
  if (*text == "coordinate_frame") return false;
  return fail(ProjError::IllegalParameterValue);
}

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const TransParamLookup& params = ctx.params;
  // An absent number counts as zero, which means no shift, no rotation and no drift.
  auto f = [&params](std::string_view key) { return params.get_f64(key).value_or(0.0); };
  HelmertParams p;
  p.xyz_0 = {f("x"), f("y"), f("z")};
  p.opk_0 = {f("rx") * kArcSecond, f("ry") * kArcSecond, f("rz") * kArcSecond};
  p.exact = params.get_bool("exact");

  p.fourparam = params.exists("theta");
  IoUnits units = IoUnits::Cartesian;
  if (p.fourparam) {
    p.theta_0 = f("theta") * kArcSecond;
    // The plane form multiplies by the scale itself, so without "s" it needs 1; the zero that
    // means "no change" in parts per million would collapse every point onto the origin.
    p.scale_0 = 1.0;
    units = IoUnits::Projected;
  }
  if (params.exists("s")) {
    p.scale_0 = f("s");
    // In the plane a negative factor is accepted and only zero is refused, because the inverse
    // divides by it.
    if (!p.fourparam && !scales_positively(p.scale_0)) return fail(ProjError::illegal_parameter_value("s"));
    if (p.fourparam && p.scale_0 == 0.0) return fail(ProjError::illegal_parameter_value("s"));
  }

  p.dxyz = {f("dx"), f("dy"), f("dz")};
  p.dopk = {f("drx") * kArcSecond, f("dry") * kArcSecond, f("drz") * kArcSecond};
  p.dtheta = f("dtheta") * kArcSecond;
  p.dscale = f("ds");
  p.t_epoch = f("t_epoch");

  if (params.get_bool("transpose")) return fail(ProjError::IllegalParameterValue);

  const bool has_towgs84 = params.exists("towgs84");
  if (has_towgs84) {
    double v[7];
    std::size_t n = 0;
    const bool ok = internal::for_each_comma_item(params.get_str("towgs84").value_or(""), [&](std::string_view s) {
      const auto d = support::parse_f64(s);
      // An eighth item is refused before it could be written past the end of `v`.
      if (!d || !std::isfinite(*d) || n == 7) return false;
      v[n++] = *d;
      return true;
    });
    if (!ok || (n != 3 && n != 7) || (n == 7 && !scales_positively(v[6])))
      return fail(ProjError::illegal_parameter_value("towgs84"));
    // The list takes precedence over x, y and z. Three values leave the rx, ry, rz and s read
    // above in force; seven replace them too.
    p.xyz_0 = {v[0], v[1], v[2]};
    if (n == 7) {
      p.opk_0 = {v[3] * kArcSecond, v[4] * kArcSecond, v[5] * kArcSecond};
      p.scale_0 = v[6];
    }
  }

  // This has to follow the towgs84 block, which may replace the angles. A convention is demanded
  // only if an angle or its rate is non-zero, since otherwise both conventions give the same
  // matrix.
  p.no_rotation = p.opk_0 == Xyz{} && p.dopk == Xyz{};
  if (!p.no_rotation) {
    p.is_position_vector = TRY(read_convention(params));
    // A towgs84 list is always in the position-vector convention.
    if (!p.is_position_vector && has_towgs84) return fail(ProjError::IllegalParameterValue);
  }
  return TransBuild{std::make_unique<Helmert>(p), units, units};
}

// Sets no rates, so the step always uses the matrices of its constructor. Unlike new_, it requires
// a convention even when all angles are zero.
ProjResult<TransBuild> new_molobadekas(const TransBuildContext& ctx) {
  const TransParamLookup& params = ctx.params;
  auto f = [&params](std::string_view key) { return params.get_f64(key).value_or(0.0); };
  HelmertParams p;
  const Xyz xyz{f("x"), f("y"), f("z")};
  p.opk_0 = {f("rx") * kArcSecond, f("ry") * kArcSecond, f("rz") * kArcSecond};
  p.exact = params.get_bool("exact");
  p.scale_0 = f("s");
  if (!scales_positively(p.scale_0)) return fail(ProjError::illegal_parameter_value("s"));
  p.is_position_vector = TRY(read_convention(params));
  p.refp = {f("px"), f("py"), f("pz")};
  // The stored translation includes the reference point, so the forward is
  // X' = P + T + mu M (X - P).
  for (std::size_t i = 0; i < 3; ++i) p.xyz_0[i] = xyz[i] + p.refp[i];
  return TransBuild{std::make_unique<Helmert>(p), IoUnits::Cartesian, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::transformations::helmert
