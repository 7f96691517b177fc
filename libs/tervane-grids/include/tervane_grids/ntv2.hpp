#pragma once
// Horizontal-shift grids in the NTv2 layout: an overview header, then one
// or more sub-grids, each with latitude and longitude shifts in arc-seconds.
// Either byte order is accepted.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids {

// One sub-grid as read, with the names that place it in the file's hierarchy.
struct Ntv2SubGrid {
  std::string name;
  std::string parent;
  GridSet grid;
};

// Every sub-grid of the file as a grid set, deepest in the parent hierarchy
// first (sub-grids of equal depth in file order), so that the first grid
// that contains a point is the most detailed one. Band 0 holds the latitude
// shifts, band 1 the longitude shifts made positive east, both in
// arc-seconds; extents are in degrees, east positive, rows north first.
// Every defect of the file is ProjError::FileNotFoundOrInvalid and nothing
// of it is returned. `name` becomes the source path of every grid set.
tervane_core::ProjResult<std::vector<GridSet>> read_ntv2(std::span<const std::uint8_t> bytes, std::string_view name);

// An 8-byte text field: cut at the first NUL or blank, the rest decoded as
// UTF-8 with each invalid sequence replaced by U+FFFD.
std::string parse_fixed_str(std::span<const std::uint8_t, 8> bytes);

// The depth of every sub-grid (in the order given) in the parent hierarchy:
// 0 for a sub-grid whose parent is empty, "none" in any letter case, or not
// a sub-grid of the file. Where two sub-grids share a name the later one's
// parent counts for both. A chain that runs into a cycle gives the number
// of sub-grids.
std::vector<std::size_t> compute_ntv2_depths(std::span<const Ntv2SubGrid> subs);

}  // namespace tervane_grids
