#include "tervane_transformations/grid_resolution.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/unicode.hpp"
#include "tervane_grids/local.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::transformations::gridshift {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_grids::BandPositive;
using tervane_grids::BandRole;
using tervane_grids::BandUnit;
using tervane_grids::GridSet;

namespace {

// The whole of a regular file, or nothing when it is not one or a read fails.
std::optional<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out;
  char buf[1 << 16];
  for (;;) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(buf), reinterpret_cast<const std::uint8_t*>(buf) + got);
    if (in.eof()) return out;
    if (!in) return std::nullopt;
  }
}

}  // namespace

ProjResult<std::vector<std::uint8_t>> resolve_grid_bytes(const tervane_core::GridRegistry* grids,
                                                         std::string_view name) {
  if (grids != nullptr) {
    if (auto bytes = grids->get_grid(name)) return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  for (const auto& dir : tervane_grids::resource_dirs()) {
    if (auto contents = read_regular_file(dir / name)) {
      tervane_grids::GridLookupJournal::note(name, true);
      return std::move(*contents);
    }
  }
  tervane_grids::GridLookupJournal::note(name, false);
  // The name says which grid of a list is missing.
  return fail(ProjError::invalid_file(std::string(name)));
}

ProjResult<std::vector<ResolvedGrid>> resolve_grid_list(const tervane_core::GridRegistry* grids,
                                                        std::string_view list) {
  std::vector<ResolvedGrid> out;
  std::optional<ProjError> error;
  internal::for_each_comma_item(list, [&](std::string_view name) {
    if (name.empty()) return true;
    const bool optional = name.front() == '@';
    if (optional) {
      name = support::trim_white_space(name.substr(1));
      if (name.empty()) return true;
    }
    auto contents = resolve_grid_bytes(grids, name);
    if (contents) {
      out.push_back(ResolvedGrid{std::string(name), std::move(*contents)});
    } else if (!optional) {
      error = std::move(contents).error();
      return false;
    }
    return true;
  });
  if (error) return fail(std::move(*error));
  return out;
}

std::string HShiftPlan::debug() const {
  return internal::DebugFields("HShiftPlan")
      .num("idx_lat", static_cast<double>(idx_lat))
      .num("idx_long", static_cast<double>(idx_long))
      .num("conv_factor_to_rad", conv_factor_to_rad)
      .flag("positive_east", positive_east)
      .finish();
}

std::optional<HShiftPlan> resolve_hshift_plan(const GridSet& grid) {
  if (grid.bands.size() < 2) return std::nullopt;
  std::optional<std::size_t> lat, lon;
  bool described = false;
  for (std::size_t i = 0; i < grid.bands.size(); ++i) {
    switch (grid.bands[i].semantics.role) {
      case BandRole::LatitudeOffset: lat = i; described = true; break;
      case BandRole::LongitudeOffset: lon = i; described = true; break;
      case BandRole::GeoidUndulation:
      case BandRole::VerticalOffset: described = true; break;
      case BandRole::Unknown: break;
    }
  }
  HShiftPlan plan;
  if (lat && lon) {
    plan.idx_lat = *lat;
    plan.idx_long = *lon;
  } else if (described) {
    return std::nullopt;
  }
  switch (grid.bands[plan.idx_lat].semantics.unit) {
    case BandUnit::Degree: plan.conv_factor_to_rad = 0.017453292519943295; break;
    case BandUnit::Radian: plan.conv_factor_to_rad = 1.0; break;
    case BandUnit::ArcSecond:
    case BandUnit::Unknown: plan.conv_factor_to_rad = internal::kArcSecond; break;
    case BandUnit::Metre: return std::nullopt;
  }
  plan.positive_east = grid.bands[plan.idx_long].semantics.positive != BandPositive::West;
  return plan;
}

ProjResult<GridSet> vertical_gridset(GridSet grid) {
  if (grid.bands.empty()) return fail(ProjError::FileNotFoundOrInvalid);
  std::size_t keep = 0;
  for (std::size_t i = 0; i < grid.bands.size(); ++i) {
    if (tervane_grids::holds_heights(grid.bands[i].semantics.role)) {
      keep = i;
      break;
    }
  }
  if (keep != 0) grid.bands[0] = std::move(grid.bands[keep]);
  grid.bands.resize(1);
  return grid;
}

}  // namespace tervane_transformations::transformations::gridshift
