#include "projection_build.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "proj_text.hpp"
#include "tervane_crs/operation.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_engine/context.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/registry.hpp"
#include "tervane_engine/setup.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_crs::detail {

tervane_core::ProjResult<void> build_projection_once(const Conversion& conversion,
                                                     const GeodeticReferenceFrame& frame) {
  if (!tervane_projections::is_projection_key(conversion.proj_method)) return {};
  // The ellipsoid as the step has it, written out and read back: a shape
  // that rounds to a sphere when written is a sphere to the step.
  std::string text = "+proj=" + conversion.proj_method;
  append_raw_params(text, conversion.proj_params);
  append_part(text, ellps_step_tokens(frame));
  const tervane_engine::ParamList list = tervane_engine::params::parse(text);
  const tervane_core::Ellipsoid ellipsoid = TRY(tervane_engine::setup_ellipsoid(list));
  TRY_VOID(tervane_engine::registry::build_single_op(conversion.proj_method, list, ellipsoid,
                                                     tervane_engine::Context()));
  return {};
}

namespace {

// The parameters of a step as a projection reads them, with the name of
// each key it asks for kept.
class ReadKeys final : public tervane_projections::ProjParamLookup {
 public:
  explicit ReadKeys(const tervane_engine::ParamList& list) : view_(list) {}

  std::optional<double> get_dms(std::string_view name) const override { return (note(name), view_.get_dms(name)); }
  std::optional<double> get_f64(std::string_view name) const override { return (note(name), view_.get_f64(name)); }
  std::optional<std::int64_t> get_int(std::string_view name) const override {
    return (note(name), view_.get_int(name));
  }
  std::optional<std::string_view> get_str(std::string_view name) const override {
    return (note(name), view_.get_str(name));
  }
  bool get_bool(std::string_view name) const override { return (note(name), view_.get_bool(name)); }
  bool exists(std::string_view name) const override { return (note(name), view_.exists(name)); }

  bool read(std::string_view key) const {
    return std::find(names_.begin(), names_.end(), key) != names_.end();
  }

 private:
  void note(std::string_view name) const {
    if (!read(name)) names_.emplace_back(name);
  }

  tervane_engine::ParamView view_;
  mutable std::vector<std::string> names_;
};

// The keys the step around a projection reads itself, whatever the
// projection: its origin, offsets and scale, units, the prime meridian,
// the axes and the handling of longitudes, and the sphere a projection may
// be computed on; and the choice of how a Transverse Mercator is computed,
// which one option may make for another ("approx" over "algo") and which
// the extended form leaves to itself.
bool read_around_the_projection(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "lon_0", "lat_0", "x_0", "y_0", "z_0", "k_0", "k",   "units", "to_meter", "vunits",  "vto_meter", "over",
      "geoc",  "lon_wrap", "pm", "axis", "R_A", "R_V", "R_a", "R_g", "R_h",      "R_C",     "R_lat_a",   "R_lat_g",
      "approx", "algo"};
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

}  // namespace

std::vector<std::string> keys_left_unread(const Conversion& conversion, const GeodeticReferenceFrame& frame,
                                          bool failed_too) {
  std::vector<std::string> out;
  if (!tervane_projections::is_projection_key(conversion.proj_method)) return out;
  std::string text = "+proj=" + conversion.proj_method;
  append_raw_params(text, conversion.proj_params);
  append_part(text, ellps_step_tokens(frame));
  const tervane_engine::ParamList list = tervane_engine::params::parse(text);
  const auto ellipsoid = tervane_engine::setup_ellipsoid(list);
  if (!ellipsoid) return out;
  const ReadKeys keys(list);
  std::optional<double> k = list.get_f64("k_0");
  if (!k) k = list.get_f64("k");
  const auto lat_0 = list.read_angle("lat_0");
  const double phi0 = lat_0 && *lat_0 ? **lat_0 : 0.0;
  const bool built = tervane_projections::build(conversion.proj_method, {*ellipsoid, keys, phi0, k.value_or(1.0)})
                         .has_value();
  if (!built && !failed_too) return out;
  for (const RawParam& p : conversion.proj_params) {
    if (keys.read(p.key) || read_around_the_projection(p.key)) continue;
    if (std::find(out.begin(), out.end(), p.key) == out.end()) out.push_back(p.key);
  }
  return out;
}

Conversion without_unread_keys(const Conversion& conversion, const GeodeticReferenceFrame& frame) {
  // A UTM zone with options of its own is written as the Transverse Mercator
  // it is, those options with it: they too must be read.
  if (wkt::methods::conversion_epsg_form(conversion)) return conversion;
  const std::vector<std::string> unread = keys_left_unread(conversion, frame);
  if (unread.empty()) return conversion;
  Conversion out = conversion;
  std::erase_if(out.proj_params, [&](const RawParam& p) {
    return std::find(unread.begin(), unread.end(), p.key) != unread.end();
  });
  return out;
}

namespace {

// The step of a conversion's projection on the frame's ellipsoid, in metres
// with east and north axes: the options that only change the unit or the
// order of the coordinates, or that would load grids, are left out.
tervane_core::ProjResult<tervane_engine::Pj> metric_step(const Conversion& conversion,
                                                        const GeodeticReferenceFrame& frame) {
  static constexpr std::string_view kLeftOut[] = {"units", "to_meter", "vunits", "vto_meter",
                                                  "axis",  "nadgrids", "geoidgrids"};
  std::vector<RawParam> params = conversion.proj_params;
  std::erase_if(params, [](const RawParam& p) {
    return std::find(std::begin(kLeftOut), std::end(kLeftOut), p.key) != std::end(kLeftOut);
  });
  std::string text = "+proj=" + conversion.proj_method;
  append_raw_params(text, params);
  append_part(text, ellps_step_tokens(frame));
  return tervane_engine::create::create(text);
}

}  // namespace

std::optional<double> largest_projection_gap(const Conversion& a, const GeodeticReferenceFrame& frame_a,
                                             const Conversion& b, const GeodeticReferenceFrame& frame_b,
                                             const std::optional<LonLatBox>& box, bool own_meridians) {
  constexpr double kDeg = 0.017453292519943295;
  const double meridian_a = own_meridians ? frame_a.prime_meridian.longitude : 0.0;
  const double meridian_b = own_meridians ? frame_b.prime_meridian.longitude : 0.0;
  const auto pa = metric_step(a, frame_a);
  if (!pa) return std::nullopt;
  const auto pb = metric_step(b, frame_b);
  if (!pb) return std::nullopt;
  LonLatBox region;
  if (box) {
    region = *box;
    if (region.east < region.west) region.east += 360.0;
  } else {
    // Whole degrees: conversions a hair apart get the same region.
    const double lon0 = std::round((pa->lam0 + pa->from_greenwich) / kDeg);
    const double lat0 = std::round(pa->phi0 / kDeg);
    region = {lon0 - 10.0, std::max(lat0 - 10.0, -89.0), lon0 + 10.0, std::min(lat0 + 10.0, 89.0)};
  }
  // Poles and the antimeridian are where projections stop; a point just
  // inside them stands for them.
  region.south = std::max(region.south, -89.999);
  region.north = std::min(region.north, 89.999);
  constexpr int kSteps = 8;
  std::optional<double> worst;
  for (int i = 0; i <= kSteps; ++i) {
    for (int j = 0; j <= kSteps; ++j) {
      const double lon = region.west + (region.east - region.west) * i / kSteps;
      const double lat = region.south + (region.north - region.south) * j / kSteps;
      const tervane_core::Xyzt in_a{lon * kDeg - meridian_a, lat * kDeg, 0.0, 0.0};
      const tervane_core::Xyzt in_b{lon * kDeg - meridian_b, lat * kDeg, 0.0, 0.0};
      const auto xa = pa->forward(in_a);
      const auto xb = xa ? pb->forward(in_b) : xa;
      if (!xa || !xb || !std::isfinite((*xa)[0]) || !std::isfinite((*xa)[1]) || !std::isfinite((*xb)[0]) ||
          !std::isfinite((*xb)[1]))
        continue;
      const double gap = std::hypot((*xa)[0] - (*xb)[0], (*xa)[1] - (*xb)[1]);
      // A NaN gap counts as the worst.
      if (!worst || !(gap <= *worst)) worst = gap;
    }
  }
  return worst;
}

bool steps_see_the_ellipsoid(const GeodeticReferenceFrame& frame, const tervane_core::Ellipsoid& ellipsoid) {
  std::string text = "+proj=longlat";
  append_part(text, ellps_step_tokens(frame));
  const auto seen = tervane_engine::setup_ellipsoid(tervane_engine::params::parse(text));
  return seen && seen->a == ellipsoid.a && seen->es == ellipsoid.es;
}

bool steps_see_a_sphere(const GeodeticReferenceFrame& frame) {
  std::string text = "+proj=longlat";
  append_part(text, ellps_step_tokens(frame));
  const auto ellipsoid = tervane_engine::setup_ellipsoid(tervane_engine::params::parse(text));
  return ellipsoid && ellipsoid->es == 0.0;
}

bool utm_as_tmerc_on_sphere(Conversion& conversion, const GeodeticReferenceFrame& frame) {
  if (conversion.proj_method != "utm" || !steps_see_a_sphere(frame)) return false;
  std::optional<Conversion> tmerc = wkt::methods::utm_as_tmerc(conversion);
  if (!tmerc) return false;
  conversion.proj_method = "tmerc";
  conversion.proj_params = std::move(tmerc->proj_params);
  return true;
}

}  // namespace tervane_crs::detail
