#pragma once
// How grid-based steps find their grid files while they are built: the
// engine's in-memory registry first, the grid search directories second;
// and which bands of a loaded grid carry a horizontal or vertical shift.
// Built steps hold decoded grids and never look for files again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_core/grid_registry.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_transformations::transformations::gridshift {

using tervane_core::ProjResult;

// One entry of a grid list: the name as looked up (trimmed, without the
// optional marker) and the whole file.
struct ResolvedGrid {
  std::string name;
  std::vector<std::uint8_t> contents;
};

// The contents of the grid file `name`: a copy of the registry's bytes when
// `grids` is present and holds the name, else the first search directory
// joined with the name (an absolute name stands for itself) that is a
// regular file and reads. ProjError::FileNotFoundOrInvalid when none does.
ProjResult<std::vector<std::uint8_t>> resolve_grid_bytes(const tervane_core::GridRegistry* grids,
                                                         std::string_view name);

// Every name of a comma-separated list, in order, each trimmed of white
// space; empty entries are skipped. A name marked optional by a leading '@'
// that cannot be resolved is skipped whatever the reason; any other failure
// is returned at once. The result may be empty.
ProjResult<std::vector<ResolvedGrid>> resolve_grid_list(const tervane_core::GridRegistry* grids,
                                                        std::string_view list);

// Which bands of a horizontal-shift grid hold the shifts and how to read them.
struct HShiftPlan {
  std::size_t idx_lat = 0;           // latitude-shift band
  std::size_t idx_long = 1;          // longitude-shift band
  double conv_factor_to_rad = 0;     // band value to radians
  bool positive_east = true;         // false when longitude shifts are positive west

  std::string debug() const;
  friend bool operator==(const HShiftPlan&, const HShiftPlan&) = default;
};

// The plan for a grid of at least two bands: the bands whose roles name the
// latitude and longitude offsets (the last of each role), or bands 0 and 1
// when no band has an offset or vertical role. Nothing when only one of the
// two offsets is present, only vertical roles are, or the latitude band is
// in metres.
std::optional<HShiftPlan> resolve_hshift_plan(const tervane_grids::GridSet& grid);

// The grid reduced to its first geoid-undulation or vertical-offset band
// (band 0 when none has such a role), which becomes band 0; the source is
// kept. ProjError::FileNotFoundOrInvalid for a grid without bands.
ProjResult<tervane_grids::GridSet> vertical_gridset(tervane_grids::GridSet grid);

}  // namespace tervane_transformations::transformations::gridshift
