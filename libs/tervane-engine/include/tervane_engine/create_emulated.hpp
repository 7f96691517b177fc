#pragma once
// The pipeline that carries a projection's datum and axis options: a shift
// to WGS 84 (or a grid shift) and a vertical grid shift before the
// projection, an axis swap after it.

#include <optional>
#include <string>
#include <string_view>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_engine::create {

// The options as collected from the step's parameters; each is absent when
// not given (or given empty). `towgs84` is the raw list, not yet normalised.
struct EmulatedOptions {
  std::optional<std::string_view> towgs84 = std::nullopt;
  std::optional<std::string_view> nadgrids = std::nullopt;
  std::optional<std::string_view> geoidgrids = std::nullopt;
  std::optional<std::string_view> axis = std::nullopt;
};

// The projection's own step: every parameter except the ellipsoid, datum,
// inversion and option keys, then the ellipsoid as +a and +es.
std::string build_projection_step(const ParamList& params, const tervane_core::Ellipsoid& ellipsoid);

// "+proj=pipeline +step ..." with the option steps around the projection
// step. A zero towgs84 shift on the WGS 84 ellipsoid adds no step.
std::string emulated_pipeline_text(const ParamList& params, const tervane_core::Ellipsoid& ellipsoid,
                                   const EmulatedOptions& options);

}  // namespace tervane_engine::create
