// Horizontal datum shift of geographic coordinates by latitude and
// longitude offsets read from NTv2 files or GeoTIFF grids.

#include <cmath>
#include <memory>

#include "grid_steps.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/ntv2.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::hgridshift {
namespace {

using grid_steps::kRadToDeg;
using grid_steps::Samples;
using gridshift::HShiftPlan;
using gridshift::TimeGate;
using tervane_core::fail;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

class HGridShift final : public internal::Step {
 public:
  HGridShift(std::vector<GridSet> grids, std::optional<HShiftPlan> hplan, TimeGate gate)
      : grids_(std::move(grids)), hplan_(hplan), gate_(gate) {}

  std::string debug() const override {
    return internal::DebugFields("HGridShift")
        .text("grids", grid_steps::debug_grids(grids_))
        .text("hplan", hplan_ ? "Some(" + hplan_->debug() + ")" : std::string("None"))
        .num("t_epoch", gate_.t_epoch)
        .num("t_final", gate_.t_final)
        .finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    Samples v;
    if (!first_sample(c[0], c[1], v)) return fail(ProjError::OutsideGrid);
    double dlon, dlat;
    shift(v, dlon, dlat);
    c[0] += dlon;
    c[1] += dlat;
    return c;
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    Samples v;
    if (!first_sample(c[0], c[1], v)) return fail(ProjError::OutsideGrid);
    // Each estimate is shifted by the grid the forward step would take
    // there: the point sought may lie in another sub-grid than its image.
    // Leaving every grid while iterating, or not converging, keeps the last
    // estimate: the result is then the best one found, not an error.
    double lon = c[0], lat = c[1];
    for (int iter = 0; iter < 10; ++iter) {
      if (iter > 0 && !first_sample(lon, lat, v)) break;
      double dlon, dlat;
      shift(v, dlon, dlat);
      const double new_lon = c[0] - dlon;
      const double new_lat = c[1] - dlat;
      const bool done = std::abs(new_lat - lat) < 1e-12 && std::abs(new_lon - lon) < 1e-12;
      lon = new_lon;
      lat = new_lat;
      if (done) break;
    }
    c[0] = lon;
    c[1] = lat;
    return c;
  }

 private:
  const GridSet* first_sample(double lon, double lat, Samples& v) const {
    for (const GridSet& g : grids_)
      if (v.take(g, lat * kRadToDeg, lon * kRadToDeg)) return &g;
    return nullptr;
  }

  // NTv2 grids (no plan) hold arc-seconds in bands 0 (latitude) and 1
  // (longitude, positive east).
  void shift(const Samples& v, double& dlon, double& dlat) const {
    if (!hplan_) {
      dlat = v.at_or_zero(0) * internal::kArcSecond;
      dlon = v.at_or_zero(1) * internal::kArcSecond;
      return;
    }
    dlat = v.at_or_zero(hplan_->idx_lat) * hplan_->conv_factor_to_rad;
    dlon = v.at_or_zero(hplan_->idx_long) * hplan_->conv_factor_to_rad;
    if (!hplan_->positive_east) dlon = -dlon;
  }

  std::vector<GridSet> grids_;
  std::optional<HShiftPlan> hplan_;
  TimeGate gate_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto list = ctx.params.get_str("grids");
  if (!list) return fail(ProjError::MissingParameter);
  const TimeGate gate = gridshift::parse_time_gate(ctx.params);
  const auto files = TRY(gridshift::resolve_grid_list(ctx.grids, *list));

  std::vector<GridSet> grids;
  std::optional<HShiftPlan> hplan;
  // The first file decides the format of all of them.
  if (!files.empty() && gridshift::has_tiff_signature(files[0].contents)) {
    for (const auto& file : files)
      for (GridSet& g : TRY(tervane_grids::geotiff::read_geotiff_hierarchy(file.contents, file.name)))
        grids.push_back(std::move(g));
    if (grids.empty()) return fail(ProjError::FileNotFoundOrInvalid);
    hplan = gridshift::resolve_hshift_plan(grids[0]);
    if (!hplan) return fail(ProjError::NotSupported);
  } else {
    for (const auto& file : files) {
      auto subs = TRY(tervane_grids::read_ntv2(file.contents, file.name));
      if (subs.empty()) return fail(ProjError::FileNotFoundOrInvalid);
      for (GridSet& g : subs) {
        if (g.bands.size() < 2) return fail(ProjError::FileNotFoundOrInvalid);
        grids.push_back(std::move(g));
      }
    }
  }
  return TransBuild{std::make_unique<HGridShift>(std::move(grids), hplan, gate), IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::hgridshift
