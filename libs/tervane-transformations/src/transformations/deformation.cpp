// Moves geocentric coordinates along a velocity grid (east, north and up
// velocities in millimetres per year) over a time span: a fixed one, or the
// span from a reference epoch to each coordinate's own time.

#include <cmath>
#include <memory>

#include "grid_steps.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::deformation {
namespace {

using grid_steps::kRadToDeg;
using grid_steps::Samples;
using internal::Xyz;
using tervane_core::fail;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

// The step built by new_. Each call first settles a time span in years, then moves the point by
// that span times the velocity sampled from the grid. Exactly one of fixed_dt_ and t_epoch_ is
// set, and span depends on that.
class Deformation final : public internal::Step {
 public:
  Deformation(GridSet grid, const Ellipsoid& ell, std::size_t sample_e, std::size_t sample_n, std::size_t sample_u,
              std::optional<double> fixed_dt, std::optional<double> t_epoch)
      : grid_(std::move(grid)),
        ell_(ell),
        sample_e_(sample_e),
        sample_n_(sample_n),
        sample_u_(sample_u),
        fixed_dt_(fixed_dt),
        t_epoch_(t_epoch) {}

  std::string debug() const override {
    return internal::DebugFields("Deformation")
        .text("grid", grid_.debug())
        .text("ell", ell_.debug())
        .text("sample_e", std::to_string(sample_e_))
        .text("sample_n", std::to_string(sample_n_))
        .text("sample_u", std::to_string(sample_u_))
        .opt("fixed_dt", fixed_dt_)
        .opt("t_epoch", t_epoch_)
        .finish();
  }

  ProjResult<Xyz> forward_3d(Xyz p) const override {
    // A three-dimensional point has no time of its own, so without a fixed span there is nothing
    // to multiply the velocity by.
    if (!fixed_dt_) return fail(ProjError::MissingTime);
    return forward(p, *fixed_dt_);
  }
  ProjResult<Xyz> inverse_3d(Xyz p) const override {
    if (!fixed_dt_) return fail(ProjError::MissingTime);
    return inverse(p, *fixed_dt_);
  }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    const double dt = TRY(span(c[3]));
    const Xyz r = TRY(forward({c[0], c[1], c[2]}, dt));
    // The time passes through unchanged, so the inverse can derive the same span from it.
    return Xyzt{r[0], r[1], r[2], c[3]};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    const double dt = TRY(span(c[3]));
    const Xyz r = TRY(inverse({c[0], c[1], c[2]}, dt));
    return Xyzt{r[0], r[1], r[2], c[3]};
  }

 private:
  ProjResult<double> span(double t) const {
    // A fixed span takes precedence, and the coordinate's time is then not looked at, even when it
    // is not finite.
    if (fixed_dt_) return *fixed_dt_;
    if (!std::isfinite(t)) return fail(ProjError::MissingTime);
    // The dereference holds because new_ sets the epoch whenever it leaves the fixed span empty.
    return t - *t_epoch_;
  }

  // The velocity at P in geocentric axes, metres per year.
  ProjResult<Xyz> velocity(const Xyz& p) const {
    const Xyz geo = internal::cartesian_to_geodetic(p[0], p[1], p[2], ell_);
    // Longitude and latitude are in radians here, while the grid is sampled in degrees, latitude
    // first.
    const double lam = geo[0], phi = geo[1];
    Samples v;
    // The band indices are compared with the number of samples taken before they are used. A point
    // that yields no samples and an index out of reach give the same error.
    if (!v.take(grid_, phi * kRadToDeg, lam * kRadToDeg) || sample_e_ >= v.size() || sample_n_ >= v.size() ||
        sample_u_ >= v.size())
      return fail(ProjError::OutsideGrid);
    const double ve = v[sample_e_] / 1000.0;
    const double vn = v[sample_n_] / 1000.0;
    const double vu = v[sample_u_] / 1000.0;
    const double sl = std::sin(lam), cl = std::cos(lam), sp = std::sin(phi), cp = std::cos(phi);
    // Rotates east, north and up into X, Y and Z. At longitude 0 and latitude 0 it reduces to X =
    // up, Y = east, Z = north.
    return Xyz{-sl * ve - sp * cl * vn + cp * cl * vu, cl * ve - sp * sl * vn + cp * sl * vu, cp * vn + sp * vu};
  }

  // A single step with the velocity at the starting point, not an integration along the path. The
  // inverse is defined against exactly this formula.
  ProjResult<Xyz> forward(const Xyz& p, double dt) const {
    const Xyz v = TRY(velocity(p));
    return Xyz{p[0] + dt * v[0], p[1] + dt * v[1], p[2] + dt * v[2]};
  }

  // Q with Q + dt v(Q) = P. The height keeps the velocity at P: the
  // iteration only settles the horizontal position.
  ProjResult<Xyz> inverse(const Xyz& p, double dt) const {
    // P itself must lie on the grid, or the call fails. Only the later estimates may leave it
    // without an error.
    const Xyz v0 = TRY(velocity(p));
    Xyz q{p[0] - dt * v0[0], p[1] - dt * v0[1], p[2] - dt * v0[2]};
    // After ten rounds the latest estimate is returned even if it has not settled.
    for (int iter = 0; iter < 10; ++iter) {
      const auto v = velocity(q);
      if (!v) break;  // off the grid: keep the current estimate
      const Xyz r{q[0] + dt * (*v)[0] - p[0], q[1] + dt * (*v)[1] - p[1], q[2] + dt * (*v)[2] - p[2]};
      // Subtracting the residual is the same as setting q to P - dt v(q). It happens before the
      // test, so the last correction is always included.
      q = {q[0] - r[0], q[1] - r[1], q[2] - r[2]};
      // The test looks at X and Y alone, in metres. The Z reached in the loop only steers the next
      // sampling, since the return below rebuilds Z from v0.
      if (std::hypot(r[0], r[1]) <= 1e-8) break;
    }
    return Xyz{q[0], q[1], p[2] - dt * v0[2]};
  }

  GridSet grid_;
  Ellipsoid ell_;
  // Band positions of the east, north and up velocities in the grid.
  std::size_t sample_e_, sample_n_, sample_u_;
  std::optional<double> fixed_dt_;
  std::optional<double> t_epoch_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto name = ctx.params.get_str("grids");
  if (!name) return fail(ProjError::MissingParameter);
  const auto dt = ctx.params.get_f64("dt");
  const auto t_epoch = ctx.params.get_f64("t_epoch");
  const auto t_obs = ctx.params.get_f64("t_obs");

  std::optional<double> fixed_dt, epoch;
  // A given span and a reference epoch are two ways to say the same thing, so both together are
  // refused.
  if (dt && t_epoch) return fail(ProjError::MutuallyExclusiveArguments);
  if (dt) {
    fixed_dt = *dt;
  } else if (t_obs) {
    if (!t_epoch) return fail(ProjError::MissingParameter);
    // With t_obs 2020 and t_epoch 2010, every coordinate is moved by 10 years, whatever its own
    // time.
    fixed_dt = *t_obs - *t_epoch;
  } else {
    if (!t_epoch) return fail(ProjError::MissingParameter);
    epoch = *t_epoch;
  }

  const auto bytes = TRY(gridshift::resolve_grid_bytes(ctx.grids, *name));
  GridSet grid = TRY(tervane_grids::geotiff::read_geotiff(bytes, *name));
  // The default indices 0, 1 and 2 below need three bands to be valid.
  if (grid.bands.size() < 3) return fail(ProjError::IllegalParameterValue);
  const auto metadata = TRY(tervane_grids::geotiff::read_geotiff_gdal_metadata(bytes));

  // East, north, up is the order assumed when the file describes no bands. A description replaces
  // only the index it names, and a repeated one leaves the last band in force.
  std::size_t sample_e = 0, sample_n = 1, sample_u = 2;
  if (metadata) {
    for (std::size_t i = 0; i < grid.bands.size(); ++i) {
      const auto description = metadata->metadata_item("DESCRIPTION", static_cast<std::int32_t>(i));
      if (description == "east_velocity") sample_e = i;
      else if (description == "north_velocity") sample_n = i;
      else if (description == "up_velocity") sample_u = i;
    }
    // The unit is read from the east band. One that is absent or empty is accepted, and the values
    // then count as millimetres, which velocity divides by 1000.
    const auto unit = metadata->metadata_item("UNITTYPE", static_cast<std::int32_t>(sample_e));
    if (unit && !unit->empty() && *unit != "millimetres per year") return fail(ProjError::IllegalParameterValue);
  }

  return TransBuild{std::make_unique<Deformation>(std::move(grid), ctx.ellipsoid, sample_e, sample_n, sample_u,
                                                  fixed_dt, epoch),
                    IoUnits::Cartesian, IoUnits::Cartesian};
}

}  // namespace tervane_transformations::transformations::deformation
