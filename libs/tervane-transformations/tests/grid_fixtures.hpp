#pragma once
// Small grid files for the tests of the grid-based steps, written with the
// grid package's NTv2, GTX and TIFF writers, and a way to build a step with
// them registered in an engine context.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "grid_files.hpp"
#include "step_params.hpp"
#include "tervane_engine/context.hpp"
#include "tiff_files.hpp"

namespace tervane_transformations::testing {

using tervane_core::Xyzt;

inline constexpr double kDeg = 0.017453292519943295;
inline constexpr double kArcSec = 4.84813681109536e-06;

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes, std::less<>>;

inline Bytes text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The step `name` with `params`, its grid names looked up in `files`.
inline ProjResult<TransBuild> build_with(std::string_view name, std::string_view params, const Files& files,
                                         const Ellipsoid& ell = grs80()) {
  const tervane_engine::Context ctx(files);
  const StepParams p(params);
  return build(name, TransBuildContext{ell, p, &ctx});
}

inline std::optional<ProjError::Kind> build_error_with(std::string_view name, std::string_view params,
                                                       const Files& files) {
  auto r = build_with(name, params, files);
  if (r) return std::nullopt;
  return r.error().kind();
}

// Lattice in degrees: `rows` x `cols` nodes from (lat0, lon0) north- and
// eastwards with spacing `inc`.
struct Lattice {
  double lat0, lon0, inc;
  int rows, cols;
  double lat(int r) const { return lat0 + inc * r; }  // r counted from the south
  double lon(int c) const { return lon0 + inc * c; }
};

// NTv2 file with one sub-grid; shift(lat, lon) gives (dlat, dlon east) in
// arc-seconds.
inline Bytes ntv2_file(const Lattice& g, const std::function<std::pair<float, float>(double, double)>& shift,
                       const std::string& name = "SUB") {
  tervane_grids::test_files::Ntv2SubGridSpec s;
  s.name = name;
  s.s_lat = g.lat0 * 3600;
  s.n_lat = g.lat(g.rows - 1) * 3600;
  s.e_long = -g.lon(g.cols - 1) * 3600;  // positive west
  s.w_long = -g.lon0 * 3600;
  s.lat_inc = s.long_inc = g.inc * 3600;
  for (int r = 0; r < g.rows; ++r)
    for (int c = g.cols - 1; c >= 0; --c) {  // each row from east to west
      const auto [dlat, dlon] = shift(g.lat(r), g.lon(c));
      s.nodes.emplace_back(dlat, -dlon);
    }
  return tervane_grids::test_files::ntv2({s});
}

// NADCON pair (latitude file, longitude file) of shift(lat, lon) = (dlat,
// dlon east) in arc-seconds; the lattice needs at least 23 columns.
inline std::pair<Bytes, Bytes> nadcon_files(const Lattice& g,
                                            const std::function<std::pair<float, float>(double, double)>& shift) {
  tervane_grids::test_files::NadconSpec lat, lon;
  for (auto* s : {&lat, &lon}) {
    s->columns = g.cols;
    s->rows = g.rows;
    s->west = static_cast<float>(g.lon0);
    s->south = static_cast<float>(g.lat0);
    s->lon_inc = s->lat_inc = static_cast<float>(g.inc);
  }
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.cols; ++c) {
      const auto [dlat, dlon] = shift(g.lat(r), g.lon(c));
      lat.values.push_back(dlat);
      lon.values.push_back(-dlon);  // positive west
    }
  return {tervane_grids::test_files::nadcon(lat), tervane_grids::test_files::nadcon(lon)};
}

// GTX file of value(lat, lon).
inline Bytes gtx_file(const Lattice& g, const std::function<float(double, double)>& value) {
  std::vector<float> v;
  for (int r = 0; r < g.rows; ++r)
    for (int c = 0; c < g.cols; ++c) v.push_back(value(g.lat(r), g.lon(c)));
  return tervane_grids::test_files::gtx(g.lat0, g.lon0, g.inc, g.inc, g.rows, g.cols, v);
}

// What the GDAL metadata says of one band.
struct BandMeta {
  std::string description;
  std::string unit;
  std::string positive;
};

inline std::string gdal_metadata(const std::vector<std::pair<std::string, std::string>>& items,
                                 const std::vector<BandMeta>& bands) {
  std::string out = "<GDALMetadata>";
  for (const auto& [name, value] : items) out += "<Item name=\"" + name + "\">" + value + "</Item>";
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const std::string sample = std::to_string(i);
    if (!bands[i].description.empty())
      out += "<Item name=\"DESCRIPTION\" sample=\"" + sample + "\" role=\"description\">" + bands[i].description + "</Item>";
    if (!bands[i].unit.empty())
      out += "<Item name=\"UNITTYPE\" sample=\"" + sample + "\" role=\"unittype\">" + bands[i].unit + "</Item>";
    if (!bands[i].positive.empty())
      out += "<Item name=\"positive_value\" sample=\"" + sample + "\">" + bands[i].positive + "</Item>";
  }
  return out + "</GDALMetadata>";
}

// GeoTIFF grid with `bands` samples per node, value(band, lat, lon);
// metadata as given (none when empty).
inline Bytes tiff_file(const Lattice& g, std::uint32_t bands,
                       const std::function<double(std::uint32_t, double, double)>& value,
                       const std::string& metadata = "") {
  tervane_grids::test_files::GridTiffSpec s;
  s.width = static_cast<std::uint32_t>(g.cols);
  s.height = static_cast<std::uint32_t>(g.rows);
  s.spp = bands;
  s.pixel_scale = {g.inc, g.inc, 0};
  s.tiepoint = {0, 0, 0, g.lon0, g.lat(g.rows - 1), 0};
  for (int y = 0; y < g.rows; ++y)  // pixel row 0 is the northernmost
    for (int x = 0; x < g.cols; ++x)
      for (std::uint32_t b = 0; b < bands; ++b) s.samples.push_back(value(b, g.lat(g.rows - 1 - y), g.lon(x)));
  if (!metadata.empty()) s.metadata = metadata;
  return tervane_grids::test_files::grid_tiff_file(s);
}

// Runs a built step forwards or backwards on (lon, lat in degrees, z, t).
inline ProjResult<Xyzt> run_deg(const TransBuild& step, bool forward, double lon, double lat, double z = 0,
                                double t = 0) {
  const Xyzt c{lon * kDeg, lat * kDeg, z, t};
  return forward ? step.op->forward_4d(c) : step.op->inverse_4d(c);
}

}  // namespace tervane_transformations::testing
