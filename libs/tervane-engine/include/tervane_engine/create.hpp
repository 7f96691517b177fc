#pragma once
// The engine's entry point: a PROJ string (one operation or a
// "+proj=pipeline") compiled into one step, and running a step.

#include <string>
#include <string_view>

#include "tervane_engine/context.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/pj.hpp"

namespace tervane_engine::create {

// Compiles the text with an empty grid context. Keeps no state between calls.
ProjResult<Pj> create(std::string_view text);

// One step from a parsed list that is not a pipeline. An `inv` or
// `inverted` flag inverts the step.
ProjResult<Pj> create_single(const ParamList& params, const Context& context);

// A pipeline from a parsed list holding proj=pipeline: global parameters,
// then steps each opened by a `step` flag.
ProjResult<Pj> create_pipeline(const ParamList& params, const Context& context);

// The step `name` with its datum and axis options (towgs84, datum,
// nadgrids, geoidgrids, axis) applied around the projection; without them,
// or for a name that is not a projection, the plain step.
ProjResult<Pj> build_single_emulated(std::string_view name, const ParamList& params, const Ellipsoid& ellipsoid,
                                     const Context& context);

// The towgs84 list padded with "0" or cut to 3 or 7 numbers.
std::string normalize_towgs84(std::string_view text);

// Runs a step: direction -1 backwards, 0 returns the coordinate unchanged,
// any other value forwards.
inline ProjResult<Xyzt> trans(const Pj& pj, int direction, Xyzt c) {
  if (direction == -1) return pj.inverse(c);
  if (direction == 0) return c;
  return pj.forward(c);
}

}  // namespace tervane_engine::create
