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
  GridExtent extent;
  if (const auto fault = south_west_lattice(ll_lat, ll_lon, lat_inc, lon_inc, rows, columns, extent))
    return refuse(*fault);
  // Both counts are below 2^31, so the product fits in 64 bits; checking it
  // against the file size first bounds the allocation by the input.
  const std::uint64_t nodes = std::uint64_t(rows) * std::uint64_t(columns);
  if ((bytes.size() - kHeaderSize) / 4 < nodes) return refuse("the file holds fewer values than rows times columns");

  const auto n_rows = static_cast<std::size_t>(rows);
  const auto n_cols = static_cast<std::size_t>(columns);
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
