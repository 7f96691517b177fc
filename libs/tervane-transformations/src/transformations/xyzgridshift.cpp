// Geocentric translation (dX, dY, dZ) read from a GeoTIFF grid and applied
// to Cartesian coordinates.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "grid_steps.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::xyzgridshift {
namespace {

using grid_steps::kDegToRad;
using grid_steps::kRadToDeg;
using grid_steps::Samples;
using internal::Xyz;
using tervane_core::fail;
using tervane_grids::BandUnit;
using tervane_grids::GridSet;

class XyzGridShift final : public internal::Step {
 public:
  XyzGridShift(GridSet grid, const Ellipsoid& ell, bool grid_ref_is_input, double multiplier)
      : grid_(std::move(grid)), ell_(ell), grid_ref_is_input_(grid_ref_is_input), multiplier_(multiplier) {}

  std::string debug() const override {
    return internal::DebugFields("XyzGridShift")
        .text("grid", grid_.debug())
        .text("ell", ell_.debug())
        .flag("grid_ref_is_input", grid_ref_is_input_)
        .num("multiplier", multiplier_)
        .finish();
  }

  // The grid is sampled at the input position (grid_ref_is_input) or at the
  // output position, which the other direction must then search for.
  ProjResult<Xyz> forward_3d(Xyz p) const override {
    if (grid_ref_is_input_) return add(p, TRY(shift_at(p)), 1.0);
    return solve(p, 1.0);
  }
  ProjResult<Xyz> inverse_3d(Xyz p) const override {
    if (grid_ref_is_input_) return solve(p, -1.0);
    return add(p, TRY(shift_at(p)), -1.0);
  }

 private:
  static Xyz add(const Xyz& p, const Xyz& d, double sign) noexcept {
    return {p[0] + sign * d[0], p[1] + sign * d[1], p[2] + sign * d[2]};
  }

  ProjResult<Xyz> shift_at(const Xyz& p) const {
    const Xyz geo = internal::cartesian_to_geodetic(p[0], p[1], p[2], ell_);
    Samples v;
    if (!v.take(grid_, geo[1] * kRadToDeg, geo[0] * kRadToDeg) || v.size() < 3) return fail(ProjError::OutsideGrid);
    return Xyz{v[0] * multiplier_, v[1] * multiplier_, v[2] * multiplier_};
  }

  // Q with Q = P + sign * d(Q), by fixed-point iteration from Q = P. A P
  // off the grid, by no more than the translations' reach, may have its Q
  // on the grid next to its edge: the iteration then starts from the
  // point of the grid nearest to P, and its end must solve the equation.
  ProjResult<Xyz> solve(const Xyz& p, double sign) const {
    Xyz q = p;
    ProjResult<Xyz> d = shift_at(q);
    const bool off_grid = !d;
    if (off_grid) d = shift_at(q = nearest_on_grid(p));
    double moved = 0;
    for (int iter = 0; iter < 10; ++iter) {
      if (iter > 0) d = shift_at(q);
      const Xyz next = add(p, TRY(std::move(d)), sign);
      const double dx = next[0] - q[0], dy = next[1] - q[1], dz = next[2] - q[2];
      q = next;
      moved = dx * dx + dy * dy + dz * dz;
      if (moved < 1e-10) break;
    }
    if (off_grid && !(moved < 1e-10)) return fail(ProjError::OutsideGrid);
    return q;
  }

  // The point at the height of `p` whose geodetic position is the grid's
  // nearest to that of `p`, a hair inside the grid's edges.
  Xyz nearest_on_grid(const Xyz& p) const {
    const auto& e = grid_.bands.front().extent;
    const Xyz geo = internal::cartesian_to_geodetic(p[0], p[1], p[2], ell_);
    // Within [lo, hi] by a hair, or its middle when it is narrower.
    const auto inside = [](double x, double lo, double hi) {
      constexpr double kHair = 1e-9;
      if (!(hi - lo > 2 * kHair)) return (lo + hi) / 2;
      return std::clamp(x, lo + kHair, hi - kHair);
    };
    const double lat = inside(geo[1] * kRadToDeg, e.ll_lat, e.ur_lat);
    // The longitude, or the one a turn away, nearest to the grid.
    double lon = geo[0] * kRadToDeg, best = lon;
    double gap = std::numeric_limits<double>::infinity();
    for (const double turn : {0.0, -360.0, 360.0}) {
      const double at = inside(lon + turn, e.ll_lon, e.ur_lon);
      if (std::abs(at - (lon + turn)) < gap) gap = std::abs(at - (lon + turn)), best = at;
    }
    return internal::geodetic_to_cartesian(best * kDegToRad, lat * kDegToRad, geo[2], ell_);
  }

  GridSet grid_;
  Ellipsoid ell_;
  bool grid_ref_is_input_;
  double multiplier_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto name = ctx.params.get_str("grids");
  if (!name) return fail(ProjError::MissingParameter);
  bool grid_ref_is_input = true;
  if (const auto ref = ctx.params.get_str("grid_ref")) {
    if (*ref == "output_crs") grid_ref_is_input = false;
    else if (*ref != "input_crs") return fail(ProjError::IllegalParameterValue);
  }
  const double multiplier = ctx.params.get_f64("multiplier").value_or(1.0);

  const auto bytes = TRY(gridshift::resolve_grid_bytes(ctx.grids, *name));
  GridSet grid = TRY(tervane_grids::geotiff::read_geotiff(bytes, *name));
  if (grid.bands.size() < 3) return fail(ProjError::IllegalParameterValue);
  const BandUnit unit = grid.bands[0].semantics.unit;
  if (unit == BandUnit::ArcSecond || unit == BandUnit::Degree || unit == BandUnit::Radian)
    return fail(ProjError::IllegalParameterValue);

  return TransBuild{std::make_unique<XyzGridShift>(std::move(grid), ctx.ellipsoid, grid_ref_is_input, multiplier),
                    IoUnits::Cartesian, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::transformations::xyzgridshift
