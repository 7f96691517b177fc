// Horizontal datum shift of geographic coordinates by latitude and
// longitude offsets read from NTv2 files, NADCON pairs or GeoTIFF grids.

#include <cmath>
#include <memory>

#include "grid_steps.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::hgridshift {
namespace {

using grid_steps::Samples;
using gridshift::HShiftPlan;
using gridshift::TimeGate;
using tervane_core::fail;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

// Shifts longitude and latitude by offsets looked up in a set of grids, and leaves the other
// coordinates alone. The builder reads the grid files, settles which bands hold the offsets,
// checks the values and then moves the grids into the step. Forward adds the offset found at the
// point, while inverse asks the grids for the point that maps to the one given. Both pass a point
// through unchanged when there are no grids or the time gate does not apply.
class HGridShift final : public internal::Step {
 public:
  HGridShift(std::vector<GridSet> grids, std::optional<HShiftPlan> hplan, TimeGate gate)
      : grids_(std::move(grids), gridshift::Interpolation::Bilinear, grid_steps::hshift_bands(hplan)), hplan_(hplan), gate_(gate) {}

  std::string debug() const override {
    return internal::DebugFields("HGridShift")
        .text("grids", grid_steps::debug_grids(grids_.grids()))
        .text("hplan", hplan_ ? "Some(" + hplan_->debug() + ")" : std::string("None"))
        .num("t_epoch", gate_.t_epoch)
        .num("t_final", gate_.t_final)
        .finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    Samples v;
    double dlon, dlat;
    if (!grids_.forward_shift(c[0], c[1], v, dlon, dlat)) return fail(ProjError::OutsideGrid);
    c[0] += dlon;
    c[1] += dlat;
    // Tested after the shift, because an offset can carry a latitude near a pole past it.
    if (grid_steps::beyond_pole(c[1])) return fail(ProjError::InvalidCoordinate);
    return c;
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    // The same test as in forward, so that a point left alone one way is left alone on the way
    // back.
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    Samples v;
    // Off the grids, or no point maps there.
    const auto found = grids_.inverse(c[0], c[1], v);
    if (!found) return fail(ProjError::OutsideGrid);
    if (grid_steps::beyond_pole(found->lat)) return fail(ProjError::InvalidCoordinate);
    c[0] = found->lon;
    c[1] = found->lat;
    return c;
  }

 private:
  grid_steps::ShiftGrids grids_;
  // Read only by debug(); the lookups use the bands that the constructor passed to grids_.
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
    // Once the first file is a GeoTIFF, every file in the list is read as one, and a file that
    // cannot be read that way fails the whole build.
    for (const auto& file : files) {
      auto read = tervane_grids::geotiff::read_geotiff_hierarchy(file.contents, file.name);
      if (!read) return fail(gridshift::refusal_of(std::move(read).error(), file.name));
      // Grids of all files join one list, in the order of the files.
      for (GridSet& g : *read) grids.push_back(std::move(g));
    }
    if (grids.empty()) return fail(tervane_grids::file_refusal(files[0].name, "the file holds no grid"));
    // The plan comes from the first grid alone and is then applied to all the others.
    hplan = gridshift::resolve_hshift_plan(grids[0]);
    if (!hplan) {
      return fail(tervane_grids::file_refusal(files[0].name, "the DESCRIPTION and UNITTYPE of its bands give no "
                                                             "latitude and longitude offsets in an angle unit"));
    }
  } else {
    // Here hplan stays empty, which hshift_bands also has to accept.
    grids = TRY(gridshift::read_shift_files(ctx.grids, files));
  }
  // Checks each grid with the same bands the step will use, and must come before the grids are
  // moved away below.
  for (const GridSet& g : grids) TRY_VOID(grid_steps::check_shift_values(g, grid_steps::hshift_bands(hplan)));
  return TransBuild{std::make_unique<HGridShift>(std::move(grids), hplan, gate), IoUnits::Radians, IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::hgridshift
