/*
 * Turns a pair of NADCON files, one of latitude shifts and one of longitude shifts, into a single
 * grid set of two bands. Each file goes through the same plane reader, which checks the header
 * before it allocates and reorders the rows from south first to north first. The two planes must
 * then describe the same nodes before they are joined. Separate helpers recognize the format by
 * its mark and derive one file's name from the other's.
 */
#include "tervane_grids/nadcon.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bytes.hpp"
#include "support/ascii.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_grids {

using tervane_core::fail;
using tervane_core::ProjResult;

namespace {

// The mark fills bytes 56 to 61, and the header numbers are read from byte 64 on.
constexpr std::size_t kMarkAt = 56;
constexpr std::string_view kMark = "NADGRD";
// The text, the mark, three int32 and five float32.
constexpr std::size_t kHeaderSize = 96;
constexpr bool kBigEndian = false;

// `values` holds rows * columns floats, and its first element is the north-west node.
struct Plane {
  GridExtent extent;
  std::int32_t columns = 0, rows = 0;
  std::vector<float> values;  // north first, as the grid model orders them
};

ProjResult<Plane> read_plane(std::span<const std::uint8_t> bytes, std::string_view name) {
  const auto refuse = [&](std::string_view what) { return fail(file_refusal(name, what)); };
  // This comes before the loads: the last header field read ends at byte 92, within the 96
  // required here.
  if (bytes.size() < kHeaderSize) return refuse("the file is shorter than a NADCON header");
  if (!is_nadcon(bytes)) return refuse("the header has no NADGRD mark");
  const std::int32_t columns = detail::load_i32(bytes, 64, kBigEndian);
  const std::int32_t rows = detail::load_i32(bytes, 68, kBigEndian);
  const std::int32_t planes = detail::load_i32(bytes, 72, kBigEndian);
  const double west = detail::load_f32(bytes, 76, kBigEndian);
  const double lon_inc = detail::load_f32(bytes, 80, kBigEndian);
  const double south = detail::load_f32(bytes, 84, kBigEndian);
  const double lat_inc = detail::load_f32(bytes, 88, kBigEndian);
  if (planes != 1) return refuse("the number of planes is not 1");
  Plane p;
  // Success also means that rows and columns are at least 1, which the unsigned conversions below
  // rely on.
  if (const auto fault = south_west_lattice(south, west, lat_inc, lon_inc, rows, columns, p.extent))
    return refuse(*fault);
  // The header is the first record: a row too short for it is no layout
  // that places the rows.
  const std::uint64_t record = 4 * (std::uint64_t(columns) + 1);
  // A record is one 4-byte word and a float for each column: 23 columns give 4 * 24 = 96 bytes,
  // just enough, while 22 give 92.
  if (record < kHeaderSize) return refuse("a record of fewer than 23 columns cannot hold the header");
  // Both counts are below 2^31: the product fits, and checking it against
  // the file size first bounds the allocation by the input.
  if (bytes.size() / record < std::uint64_t(rows) + 1) return refuse("the file holds fewer rows than the header counts");

  p.columns = columns;
  p.rows = rows;
  const auto n_rows = static_cast<std::size_t>(rows);
  const auto n_cols = static_cast<std::size_t>(columns);
  p.values.resize(n_rows * n_cols);
  for (std::size_t i = 0; i < n_rows; ++i) {
    // `i + 1` steps over the header record and `+ 4` over the word that opens each row. With 23
    // columns, row 0 starts at byte 100 and row 1 at 196.
    std::size_t at = static_cast<std::size_t>(record) * (i + 1) + 4;
    // The file's first row is the southern one, so of 10 rows, row 0 lands in row 9; columns keep
    // their order.
    float* row = p.values.data() + (n_rows - 1 - i) * n_cols;
    for (std::size_t j = 0; j < n_cols; ++j, at += 4) row[j] = detail::load_f32(bytes, at, kBigEndian);
  }
  return p;
}

// Only `s` is lowered, so `suffix` must be given in lower case.
bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (support::ascii_lower(s[i]) != suffix[i]) return false;
  return true;
}

}  // namespace

// The length is tested first, so a short or empty input gives false without being read past its
// end.
bool is_nadcon(std::span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= kMarkAt + kMark.size() &&
         std::memcmp(bytes.data() + kMarkAt, kMark.data(), kMark.size()) == 0;
}

// `conus.LAS` gives `conus.LOS` with the latitude flag set, and `conus.los` gives `conus.las` with
// it clear. Other extensions give nothing.
std::optional<NadconName> nadcon_name(std::string_view name) {
  const bool latitude = ends_with_ascii_nocase(name, ".las");
  if (!latitude && !ends_with_ascii_nocase(name, ".los")) return std::nullopt;
  std::string partner(name);
  // The middle letter of the extension tells the two apart; its case is kept.
  char& letter = partner[partner.size() - 2];
  const bool upper = letter == 'A' || letter == 'O';
  letter = latitude ? (upper ? 'O' : 'o') : (upper ? 'A' : 'a');
  return NadconName{latitude, std::move(partner)};
}

ProjResult<GridSet> read_nadcon(std::span<const std::uint8_t> lat_bytes, std::string_view lat_name,
                                std::span<const std::uint8_t> lon_bytes, std::string_view lon_name) {
  // The latitude file is read first, so its refusal is the one returned when both files are bad.
  Plane lat = TRY(read_plane(lat_bytes, lat_name));
  Plane lon = TRY(read_plane(lon_bytes, lon_name));
  // The extents must be equal, with no tolerance, since a node index has to mean the same place in
  // both bands.
  if (lat.columns != lon.columns || lat.rows != lon.rows || !(lat.extent == lon.extent)) {
    return fail(file_refusal(lon_name, "its header places the nodes otherwise than that of " + std::string(lat_name)));
  }
  // Positive west in the file, positive east in the grid model.
  for (float& v : lon.values) v = -v;

  // The latitude band goes in first and the longitude band second.
  GridSet grid;
  grid.bands.push_back(GridBand{lat.extent, std::move(lat.values),
                                BandSemantics{BandRole::LatitudeOffset, BandUnit::ArcSecond, BandPositive::Unknown}});
  grid.bands.push_back(GridBand{lon.extent, std::move(lon.values),
                                BandSemantics{BandRole::LongitudeOffset, BandUnit::ArcSecond, BandPositive::East}});
  grid.source = GridSource{GridSource::Nadcon{std::string(lat_name), std::string(lon_name)}};
  return grid;
}

}  // namespace tervane_grids
