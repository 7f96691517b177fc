#include "projection_build.hpp"

#include <string>

#include "proj_text.hpp"
#include "tervane_crs/operation.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_engine/context.hpp"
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
