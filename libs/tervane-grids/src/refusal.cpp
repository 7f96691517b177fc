/*
 * Gives the grid readers a common way to refuse a file and common tests for the lattice its header
 * describes. The tests share one tolerance, counted in cells, so that spacings rounded in the file
 * do not cause a refusal. A header that states a south-west origin, spacings and counts is turned
 * into an extent here, and that extent goes through the same pole and full-turn test that extents
 * built elsewhere use. Small helpers name the file behind a grid source and print numbers.
 */
#include "tervane_grids/refusal.hpp"

#include <charconv>
#include <cmath>

namespace tervane_grids {

tervane_core::ProjError file_refusal(std::string_view file, std::string_view what) {
  return tervane_core::ProjError::refused_file(std::string(file), what);
}

// The error kind alone is not enough: the same kind without a detail text gives false.
bool is_file_refusal(const tervane_core::ProjError& e) noexcept {
  return e == tervane_core::ProjError::FileNotFoundOrInvalid && e.detail().has_value();
}

// The view points into `source` and must not outlive it. A NADCON pair answers with its latitude
// file, a memory source with empty text.
std::string_view source_path(const GridSource& source) noexcept {
  struct Path {
    std::string_view operator()(const GridSource::NTv2& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Gtx& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Ctable2& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::GeoTiff& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Memory&) const noexcept { return {}; }
    std::string_view operator()(const GridSource::Nadcon& s) const noexcept { return s.lat_path; }
  };
  // `std::visit` needs an overload for each alternative, so a new source kind will not compile
  // until `Path` handles it.
  return std::visit(Path{}, source.value);
}

// A thousandth of a cell plus a millionth for each cell spanned: 1000 cells allow 0.002 of a cell.
double rounding_slack(double cells) noexcept { return 1e-3 + 1e-6 * std::fabs(cells); }

bool whole_cells(double span, double inc) noexcept {
  const double q = span / inc;
  // A span of 1 with spacing 0.3 gives 3.33, a third of a cell off, hence false. An infinite or
  // NaN quotient also gives false, as the comparison fails.
  return std::fabs(q - std::round(q)) <= rounding_slack(q);
}

LatticeFault lattice_fault(const GridExtent& e) noexcept {
  const double rows = (e.ur_lat - e.ll_lat) / e.lat_inc;
  // The slack is turned from cells into degrees: 180 degrees at 0.25 is 720 cells, so 0.25 *
  // 0.00172 = 0.00043 degrees. The spacings must be positive.
  const double lat_slack = e.lat_inc * rounding_slack(rows);
  if (e.ll_lat < -90 - lat_slack) return LatticeFault::SouthOfPole;
  if (e.ur_lat > 90 + lat_slack) return LatticeFault::NorthOfPole;
  const double span = e.ur_lon - e.ll_lon;
  if (span > 360 + e.lon_inc * rounding_slack(span / e.lon_inc)) return LatticeFault::MoreThanATurn;
  return LatticeFault::None;
}

// Returns the text of the first fault found, or nothing on success; `out` is written only on
// success.
std::optional<std::string_view> south_west_lattice(double south, double west, double lat_inc, double lon_inc,
                                                   std::int32_t rows, std::int32_t columns, GridExtent& out) noexcept {
  if (!std::isfinite(south)) return "the latitude of the southern row is not a finite number";
  if (!std::isfinite(west)) return "the longitude of the western column is not a finite number";
  if (!std::isfinite(lat_inc)) return "the latitude spacing is not a finite number";
  if (!std::isfinite(lon_inc)) return "the longitude spacing is not a finite number";
  if (rows < 1) return "the number of rows is not positive";
  if (columns < 1) return "the number of columns is not positive";
  if (!(lat_inc > 0)) return "the latitude spacing is not positive";
  if (!(lon_inc > 0)) return "the longitude spacing is not positive";
  if (std::fabs(south) > 90) return "the latitude of the southern row lies beyond 90 degrees";
  // Up to 360 either way, so longitudes counted 0 to 360 are accepted as well as -180 to 180.
  if (std::fabs(west) > 360) return "the longitude of the western column lies beyond 360 degrees";
  GridExtent e;
  e.ll_lat = south;
  e.ll_lon = west;
  e.lat_inc = lat_inc;
  e.lon_inc = lon_inc;
  // Rows are nodes, so there is one interval fewer: 121 rows of 0.25 from 20 end at 50.
  e.ur_lat = lat_inc * static_cast<double>(rows - 1) + south;
  e.ur_lon = lon_inc * static_cast<double>(columns - 1) + west;
  // A spacing too small for the origin's precision (or so large that the
  // far edge rounds) places the nodes elsewhere than the header counts them.
  if (e.row_count() != static_cast<std::uint64_t>(rows)) return "the latitude spacing cannot place the rows apart";
  if (e.column_count() != static_cast<std::uint64_t>(columns))
    return "the longitude spacing cannot place the columns apart";
  switch (lattice_fault(e)) {
    case LatticeFault::SouthOfPole:
    case LatticeFault::NorthOfPole:
      return "the latitude of the southern row, the latitude spacing and the number of rows place nodes beyond 90 "
             "degrees";
    case LatticeFault::MoreThanATurn:
      return "the longitude spacing and the number of columns span more than one turn";
    case LatticeFault::None:
      break;
  }
  out = e;
  return std::nullopt;
}

std::string number_text(double v) {
  char buf[32];
  // `to_chars` writes the shortest text that reads back as the same double, at most 24 characters,
  // and no closing NUL, so the end is taken from `r.ptr`.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace tervane_grids
