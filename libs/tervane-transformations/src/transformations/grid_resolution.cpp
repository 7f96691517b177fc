/*
 * Finds grid files by name, decodes the horizontal-shift formats and works out which bands a
 * transformation should use. resolve_grid_list splits a parameter into names and fetches the bytes
 * of each through resolve_grid_bytes, read_shift_files turns those bytes into grid sets, and
 * resolve_hshift_plan or vertical_gridset then settles the bands. A file that cannot be found and
 * a file that is present but unusable are kept apart as different errors, because an optional list
 * entry forgives only the first.
 */
#include "tervane_transformations/grid_resolution.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/unicode.hpp"
#include "tervane_grids/local.hpp"
#include "tervane_grids/nadcon.hpp"
#include "tervane_grids/ntv2.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::transformations::gridshift {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_grids::BandPositive;
using tervane_grids::BandRole;
using tervane_grids::BandUnit;
using tervane_grids::GridSet;

namespace {

// The whole of a regular file; nothing when there is none at `path`, and a
// refusal naming `name` when there is one that does not read.
ProjResult<std::optional<std::vector<std::uint8_t>>> read_regular_file(const std::filesystem::path& path,
                                                                       std::string_view name) {
  std::error_code ec;
  // The overload with ec does not throw; a path that cannot be examined counts as no file.
  if (!std::filesystem::is_regular_file(path, ec)) return std::optional<std::vector<std::uint8_t>>();
  const auto unreadable = [&] { return fail(tervane_grids::file_refusal(name, "the file cannot be read")); };
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable();
  std::vector<std::uint8_t> out;
  char buf[1 << 16];
  for (;;) {
    in.read(buf, sizeof buf);
    const std::streamsize got = in.gcount();
    out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(buf), reinterpret_cast<const std::uint8_t*>(buf) + got);
    // The final read usually comes up short and sets the fail bit together with eof, so eof has to
    // be tested first, or a complete file would be reported as unreadable. The bytes of that read
    // are already appended by then.
    if (in.eof()) return std::optional<std::vector<std::uint8_t>>(std::move(out));
    if (!in) return unreadable();
  }
}

}  // namespace

ProjResult<std::vector<std::uint8_t>> resolve_grid_bytes(const tervane_core::GridRegistry* grids,
                                                         std::string_view name) {
  if (grids != nullptr) {
    // The registry comes before the directories, so a registered grid hides a file of the same
    // name. A hit here returns without a note in the journal.
    if (auto bytes = grids->get_grid(name)) return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  for (const auto& dir : tervane_grids::resource_dirs()) {
    auto contents = read_regular_file(dir / name, name);
    // An unreadable file is noted as found too. It also ends the search: the next line returns its
    // error instead of trying later directories.
    if (!contents || *contents) tervane_grids::GridLookupJournal::note(name, true);
    if (!contents) return fail(std::move(contents).error());
    if (*contents) return std::move(**contents);
  }
  tervane_grids::GridLookupJournal::note(name, false);
  // The name says which grid of a list is missing.
  return fail(ProjError::invalid_file(std::string(name)));
}

// The grids keep the order of the list. If each entry is optional and missing, the result is an
// empty vector and not an error.
ProjResult<std::vector<ResolvedGrid>> resolve_grid_list(const tervane_core::GridRegistry* grids,
                                                        std::string_view list) {
  std::vector<ResolvedGrid> out;
  // Carries a failure out of the callback, which can return only a bool.
  std::optional<ProjError> error;
  internal::for_each_comma_item(list, [&](std::string_view name) {
    if (name.empty()) return true;
    const bool optional = name.front() == '@';
    // The blank after the mark is trimmed, so "@ a.gsb" looks up "a.gsb", and a lone "@" is
    // skipped like an empty item.
    if (optional) {
      name = support::trim_white_space(name.substr(1));
      if (name.empty()) return true;
    }
    auto contents = resolve_grid_bytes(grids, name);
    if (contents) {
      // With "@a.gsb,b.gsb" and no a.gsb, only b.gsb is returned. If a.gsb exists but cannot be
      // read, the whole list fails despite the mark.
      out.push_back(ResolvedGrid{std::string(name), std::move(*contents)});
    } else if (!optional || tervane_grids::is_file_refusal(contents.error())) {
      error = std::move(contents).error();
      return false;
    }
    return true;
  });
  if (error) return fail(std::move(*error));
  return out;
}

// An error that is already a refusal passes unchanged, so that its text is not wrapped in a second
// one; any other becomes a refusal built from its message.
ProjError refusal_of(ProjError error, std::string_view name) {
  if (tervane_grids::is_file_refusal(error)) return error;
  return tervane_grids::file_refusal(name, error.message());
}

bool looks_like_text(std::span<const std::uint8_t> bytes) noexcept {
  // The first 40 bytes: a GTX header's, whose doubles and counts always
  // hold bytes below the blank.
  const std::size_t n = std::min<std::size_t>(bytes.size(), 40);
  // An empty file does not count as text and goes on to the binary reader.
  if (n == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    if (!((b >= 0x20 && b < 0x7f) || b == '\t' || b == '\n' || b == '\r')) return false;
  }
  return true;
}

// Each file is tried as NADCON first, then refused if it is text, then read as NTv2. One file may
// add several grid sets, since each NTv2 sub-grid becomes its own entry.
ProjResult<std::vector<GridSet>> read_shift_files(const tervane_core::GridRegistry* grids,
                                                  const std::vector<ResolvedGrid>& files) {
  std::vector<GridSet> out;
  std::vector<std::string> pairs_read;  // latitude file of each NADCON pair read
  for (const ResolvedGrid& file : files) {
    if (tervane_grids::is_nadcon(file.contents)) {
      const auto named = tervane_grids::nadcon_name(file.name);
      if (!named) {
        return fail(tervane_grids::file_refusal(
            file.name, "a NADCON file is named .las (latitude shifts) or .los (longitude shifts), this one neither"));
      }
      // A pair is known by its latitude file, whichever half comes first. A list naming both x.las
      // and x.los therefore yields one grid, and the second name is skipped.
      const std::string_view lat_name = named->latitude ? std::string_view(file.name) : named->partner;
      if (std::find(pairs_read.begin(), pairs_read.end(), lat_name) != pairs_read.end()) continue;
      const ResolvedGrid* partner = nullptr;
      for (const ResolvedGrid& other : files)
        if (other.name == named->partner) partner = &other;
      // Declared outside the condition because other_bytes is only a view of it and is used after
      // the lookup.
      std::vector<std::uint8_t> looked_up;
      // The other half need not be in the list, but it is required: failing to find it ends the
      // reading.
      if (partner == nullptr) looked_up = TRY(resolve_grid_bytes(grids, named->partner));
      const std::span<const std::uint8_t> other_bytes =
          partner != nullptr ? std::span<const std::uint8_t>(partner->contents) : std::span<const std::uint8_t>(looked_up);
      // The reader takes the latitude half first, so the arguments swap when the file at hand is
      // the longitude one.
      auto pair = named->latitude
                      ? tervane_grids::read_nadcon(file.contents, file.name, other_bytes, named->partner)
                      : tervane_grids::read_nadcon(other_bytes, named->partner, file.contents, file.name);
      if (!pair) return fail(refusal_of(std::move(pair).error(), file.name));
      out.push_back(std::move(*pair));
      // Stored as a string of its own, because lat_name may refer to named, which ends with this
      // round of the loop.
      pairs_read.emplace_back(lat_name);
      continue;
    }
    if (looks_like_text(file.contents)) {
      return fail(tervane_grids::file_refusal(
          file.name, "the file is text, in none of the horizontal-shift grid formats read (NTv2, NADCON, GeoTIFF)"));
    }
    auto subs = tervane_grids::read_ntv2(file.contents, file.name);
    if (!subs) return fail(refusal_of(std::move(subs).error(), file.name));
    for (GridSet& g : *subs) {
      if (g.bands.size() < 2) return fail(tervane_grids::file_refusal(file.name, "a sub-grid has fewer than two bands"));
      out.push_back(std::move(g));
    }
  }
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

// Nothing is returned for a grid that cannot serve as a horizontal shift: too few bands, roles
// that contradict it, or shifts in metres.
std::optional<HShiftPlan> resolve_hshift_plan(const GridSet& grid) {
  if (grid.bands.size() < 2) return std::nullopt;
  std::optional<std::size_t> lat, lon;
  // Tells a grid that says nothing about its bands, which keeps the plan's default indices, from
  // one that names a height band or only one of the two offsets, which is turned down.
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
  // The latitude band's unit sets the factor for both shifts. An unknown unit is taken as
  // arc-seconds, and the degree factor is pi / 180.
  switch (grid.bands[plan.idx_lat].semantics.unit) {
    case BandUnit::Degree: plan.conv_factor_to_rad = 0.017453292519943295; break;
    case BandUnit::Radian: plan.conv_factor_to_rad = 1.0; break;
    case BandUnit::ArcSecond:
    case BandUnit::Unknown: plan.conv_factor_to_rad = internal::kArcSecond; break;
    case BandUnit::Metre: return std::nullopt;
  }
  // Any direction other than an explicit west counts as positive east, including one that is not
  // stated.
  plan.positive_east = grid.bands[plan.idx_long].semantics.positive != BandPositive::West;
  return plan;
}

ProjResult<GridSet> vertical_gridset(GridSet grid) {
  if (grid.bands.empty()) return fail(ProjError::FileNotFoundOrInvalid);
  // The first band that holds heights is kept, or band 0 when no role says so.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < grid.bands.size(); ++i) {
    if (tervane_grids::holds_heights(grid.bands[i].semantics.role)) {
      keep = i;
      break;
    }
  }
  // The move must come before the resize, which would destroy the chosen band. The test avoids
  // moving band 0 onto itself.
  if (keep != 0) grid.bands[0] = std::move(grid.bands[keep]);
  grid.bands.resize(1);
  return grid;
}

}  // namespace tervane_transformations::transformations::gridshift
