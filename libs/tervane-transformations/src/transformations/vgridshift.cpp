// Vertical shift of the height by a geoid undulation or vertical offset read
// from GTX files or GeoTIFF grids.

#include <memory>

#include "grid_steps.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/gtx.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::vgridshift {
namespace {

using grid_steps::kRadToDeg;
using grid_steps::Samples;
using gridshift::TimeGate;
using tervane_core::fail;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

class VGridShift final : public internal::Step {
 public:
  VGridShift(std::vector<GridSet> grids, double multiplier, TimeGate gate)
      : grids_(std::move(grids)), multiplier_(multiplier), gate_(gate) {}

  std::string debug() const override {
    return internal::DebugFields("VGridShift")
        .text("grids", grid_steps::debug_grids(grids_))
        .num("multiplier", multiplier_)
        .num("t_epoch", gate_.t_epoch)
        .num("t_final", gate_.t_final)
        .finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    const auto v = value(c[0], c[1]);
    if (!v) return fail(ProjError::OutsideGrid);
    c[2] += *v;
    return c;
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (grids_.empty() || !gate_.applies(c[3])) return c;
    const auto v = value(c[0], c[1]);
    if (!v) return fail(ProjError::OutsideGrid);
    c[2] -= *v;
    return c;
  }

 private:
  // The value of the first grid that has one at the point, times the multiplier.
  std::optional<double> value(double lon, double lat) const {
    Samples v;
    for (const GridSet& g : grids_)
      if (v.take(g, lat * kRadToDeg, lon * kRadToDeg)) return v[0] * multiplier_;
    return std::nullopt;
  }

  std::vector<GridSet> grids_;  // one band each
  double multiplier_;
  TimeGate gate_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto list = ctx.params.get_str("grids");
  if (!list) return fail(ProjError::MissingParameter);
  double multiplier = ctx.params.get_f64("multiplier").value_or(-1.0);
  const TimeGate gate = gridshift::parse_time_gate(ctx.params);
  const auto files = TRY(gridshift::resolve_grid_list(ctx.grids, *list));

  std::vector<GridSet> grids;
  for (const auto& file : files) {
    if (gridshift::has_tiff_signature(file.contents)) {
      auto read = tervane_grids::geotiff::read_geotiff_hierarchy(file.contents, file.name);
      if (!read) return fail(gridshift::refusal_of(std::move(read).error(), file.name));
      for (GridSet& g : *read) {
        auto vertical = gridshift::vertical_gridset(std::move(g));
        if (!vertical) return fail(gridshift::refusal_of(std::move(vertical).error(), file.name));
        grids.push_back(std::move(*vertical));
        TRY_VOID(grid_steps::take_as_vertical(grids.back(), 0));
      }
    } else if (gridshift::looks_like_text(file.contents)) {
      // GTX has no mark of its own: without this, a text file would be
      // refused for what its characters make of a GTX header.
      return fail(tervane_grids::file_refusal(
          file.name, "the file is text, in none of the vertical grid formats read (GTX, GeoTIFF)"));
    } else {
      auto read = tervane_grids::read_gtx(file.contents, file.name);
      if (!read) return fail(gridshift::refusal_of(std::move(read).error(), file.name));
      grids.push_back(std::move(*read));
    }
    if (grids.empty() || grids.back().bands.empty())
      return fail(tervane_grids::file_refusal(file.name, "the file holds no grid"));
  }

  // These three grids were published as GTX files in millimetres, and
  // pipelines that name them carry a multiplier of 0.001; their GeoTIFF
  // conversions hold metres, so the multiplier must not apply.
  if (multiplier == 0.001 && !files.empty() && gridshift::has_tiff_signature(files[0].contents) &&
      (*list == "vertconw.gtx" || *list == "vertconc.gtx" || *list == "vertcone.gtx"))
    multiplier = 1.0;

  return TransBuild{std::make_unique<VGridShift>(std::move(grids), multiplier, gate), IoUnits::Radians,
                    IoUnits::Radians};
}

}  // namespace tervane_transformations::transformations::vgridshift
