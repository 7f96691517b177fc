#include "tervane_grids/refusal.hpp"

#include <charconv>
#include <cmath>

namespace tervane_grids {

tervane_core::ProjError file_refusal(std::string_view file, std::string_view what) {
  return tervane_core::ProjError::refused_file(std::string(file), what);
}

bool is_file_refusal(const tervane_core::ProjError& e) noexcept {
  return e == tervane_core::ProjError::FileNotFoundOrInvalid && e.detail().has_value();
}

std::string_view source_path(const GridSource& source) noexcept {
  struct Path {
    std::string_view operator()(const GridSource::NTv2& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Gtx& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Ctable2& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::GeoTiff& s) const noexcept { return s.path; }
    std::string_view operator()(const GridSource::Memory&) const noexcept { return {}; }
    std::string_view operator()(const GridSource::Nadcon& s) const noexcept { return s.lat_path; }
  };
  return std::visit(Path{}, source.value);
}

double rounding_slack(double cells) noexcept { return 1e-3 + 1e-6 * std::fabs(cells); }

bool whole_cells(double span, double inc) noexcept {
  const double q = span / inc;
  return std::fabs(q - std::round(q)) <= rounding_slack(q);
}

LatticeFault lattice_fault(const GridExtent& e) noexcept {
  const double rows = (e.ur_lat - e.ll_lat) / e.lat_inc;
  const double lat_slack = e.lat_inc * rounding_slack(rows);
  if (e.ll_lat < -90 - lat_slack) return LatticeFault::SouthOfPole;
  if (e.ur_lat > 90 + lat_slack) return LatticeFault::NorthOfPole;
  const double span = e.ur_lon - e.ll_lon;
  if (span > 360 + e.lon_inc * rounding_slack(span / e.lon_inc)) return LatticeFault::MoreThanATurn;
  return LatticeFault::None;
}

std::string number_text(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace tervane_grids
