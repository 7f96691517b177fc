#include "tervane_grids/gtx.hpp"

#include <cmath>
#include <limits>

#include "bytes.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_grids {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr std::size_t kHeaderSize = 40;

// The format writes -88.8888 for nodes without data; anything beyond
// kVerticalValueBound is no offset either. The comparison stays in single
// precision.
float no_data_to_nan(float v) noexcept {
  if (std::fabs(v) > kVerticalValueBound || std::fabs(v + 88.8888f) < 0.0001f)
    return std::numeric_limits<float>::quiet_NaN();
  return v;
}

}  // namespace

ProjResult<GridSet> read_gtx(std::span<const std::uint8_t> bytes, std::string_view name) {
  const auto refuse = [&](std::string_view what) { return fail(file_refusal(name, what)); };
  if (bytes.size() < kHeaderSize + 4) return refuse("the file is shorter than a header and one value");
  const double ll_lat = detail::load_f64(bytes, 0, true);
  const double ll_lon = detail::load_f64(bytes, 8, true);
  const double lat_inc = detail::load_f64(bytes, 16, true);
  const double lon_inc = detail::load_f64(bytes, 24, true);
  const std::int32_t rows = detail::load_i32(bytes, 32, true);
  const std::int32_t columns = detail::load_i32(bytes, 36, true);
  if (!std::isfinite(ll_lat)) return refuse("the latitude of the southern row is not a finite number");
  if (!std::isfinite(ll_lon)) return refuse("the longitude of the western column is not a finite number");
  if (!std::isfinite(lat_inc)) return refuse("the latitude spacing is not a finite number");
  if (!std::isfinite(lon_inc)) return refuse("the longitude spacing is not a finite number");
  if (rows < 1) return refuse("the number of rows is not positive");
  if (columns < 1) return refuse("the number of columns is not positive");
  if (!(lat_inc > 0)) return refuse("the latitude spacing is not positive");
  if (!(lon_inc > 0)) return refuse("the longitude spacing is not positive");
  if (std::fabs(ll_lat) > 90) return refuse("the latitude of the southern row lies beyond 90 degrees");
  if (std::fabs(ll_lon) > 360) return refuse("the longitude of the western column lies beyond 360 degrees");
  // Both counts are below 2^31, so the product fits in 64 bits; checking it
  // against the file size first bounds the allocation by the input.
  const std::uint64_t nodes = std::uint64_t(rows) * std::uint64_t(columns);
  if ((bytes.size() - kHeaderSize) / 4 < nodes) return refuse("the file holds fewer values than rows times columns");

  GridExtent extent;
  extent.ll_lat = ll_lat;
  extent.ll_lon = ll_lon;
  extent.lat_inc = lat_inc;
  extent.lon_inc = lon_inc;
  extent.ur_lat = lat_inc * static_cast<double>(rows - 1) + ll_lat;
  extent.ur_lon = lon_inc * static_cast<double>(columns - 1) + ll_lon;
  const auto n_rows = static_cast<std::size_t>(rows);
  const auto n_cols = static_cast<std::size_t>(columns);
  // A spacing too small for the origin's precision (or so large that the
  // far edge rounds) places the nodes elsewhere than the header counts them.
  if (extent.row_count() != n_rows) return refuse("the latitude spacing cannot place the rows apart");
  if (extent.column_count() != n_cols) return refuse("the longitude spacing cannot place the columns apart");
  switch (lattice_fault(extent)) {
    case LatticeFault::SouthOfPole:
    case LatticeFault::NorthOfPole:
      return refuse("the latitude of the southern row, the latitude spacing and the number of rows place nodes "
                    "beyond 90 degrees");
    case LatticeFault::MoreThanATurn:
      return refuse("the longitude spacing and the number of columns span more than one turn");
    case LatticeFault::None:
      break;
  }

  std::vector<float> values(static_cast<std::size_t>(nodes));
  std::size_t at = kHeaderSize;
  for (std::size_t i = 0; i < n_rows; ++i) {
    float* row = values.data() + (n_rows - 1 - i) * n_cols;
    for (std::size_t j = 0; j < n_cols; ++j, at += 4) row[j] = no_data_to_nan(detail::load_f32(bytes, at, true));
  }

  GridSet grid;
  grid.bands.push_back(GridBand{extent, std::move(values), BandSemantics{}});
  grid.source = GridSource{GridSource::Gtx{std::string(name)}};
  return grid;
}

}  // namespace tervane_grids
