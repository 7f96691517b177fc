#pragma once
// How grid-based steps find their grid files while they are built: the
// engine's in-memory registry first, the grid search directories second;
// and which bands of a loaded grid carry a horizontal or vertical shift.
// Built steps hold decoded grids and never look for files again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
// joined with the name (an absolute name stands for itself) that holds a
// regular file. ProjError::FileNotFoundOrInvalid with the name alone when
// none does; a refusal naming the file (tervane_grids::is_file_refusal)
// when the file found does not read.
ProjResult<std::vector<std::uint8_t>> resolve_grid_bytes(const tervane_core::GridRegistry* grids,
                                                         std::string_view name);

// Every name of a comma-separated list, in order, each trimmed of white
// space; empty entries are skipped. A name marked optional by a leading '@'
// whose file is not there is skipped; any other failure (a file found that
// does not read included) is returned at once. The result may be empty.
ProjResult<std::vector<ResolvedGrid>> resolve_grid_list(const tervane_core::GridRegistry* grids,
                                                        std::string_view list);

// The error of reading the file `name` that was found, as a refusal that
// names it (tervane_grids::is_file_refusal): a reader's own refusal as it
// is, any other error with its message as the reason. Only a file that is
// not there may fail otherwise: a caller that finds the file then goes on
// to other grids or operations, one that finds it unreadable does not.
tervane_core::ProjError refusal_of(tervane_core::ProjError error, std::string_view name);

// Whether the start of a file is text (printable ASCII, tabs and line
// ends): no binary grid format begins so, and the grid formats the library
// does not read are mostly text (ASCII geoid models and the like).
bool looks_like_text(std::span<const std::uint8_t> bytes) noexcept;

// The horizontal-shift grids of the files of a list that are not GeoTIFF:
// each sub-grid of an NTv2 file in its order, and one grid for each NADCON
// pair, in the place of whichever of its two files the list names first.
// The other file of a pair is the list's entry of that name, else is looked
// up as resolve_grid_bytes does (a pair file that is not there fails with
// its name alone, as any missing grid). Every other failure is a refusal
// naming the file: a text file, a NADCON file named neither ".las" nor
// ".los", or what the reader refuses.
ProjResult<std::vector<tervane_grids::GridSet>> read_shift_files(const tervane_core::GridRegistry* grids,
                                                                 const std::vector<ResolvedGrid>& files);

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
