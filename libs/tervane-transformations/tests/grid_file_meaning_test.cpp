// Grid files whose header or values mean nothing. Valid NTv2, GTX and
// GeoTIFF files (strips and tiles, both byte orders, horizontal and vertical
// bands) have every header field and band item replaced, one at a time, by a
// value beyond its meaning; each such file must be refused when a grid step
// loads it, or fail at the points it spoils, and nowhere answer otherwise
// than the valid file does. Files at the edges of what is valid (nodes on
// the poles, a global grid repeating its first column, pixel-is-area, tile
// padding, every unit the band metadata may name) read and answer as their
// nodes say.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "grid_fixtures.hpp"
#include "tervane_core/units.hpp"
#include "tervane_grids/geotiff.hpp"

namespace tervane_transformations::testing {
namespace {

namespace tf = tervane_grids::test_files;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Byte patching in a file's own byte order ----

void put_uint(Bytes& b, std::size_t at, std::uint64_t v, int n, bool big) {
  ASSERT_LE(at + n, b.size());
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (big ? 8 * (n - 1 - i) : 8 * i));
}
void put_f64(Bytes& b, std::size_t at, double v, bool big) { put_uint(b, at, std::bit_cast<std::uint64_t>(v), 8, big); }
void put_f32(Bytes& b, std::size_t at, float v, bool big) { put_uint(b, at, std::bit_cast<std::uint32_t>(v), 4, big); }
void put_i32(Bytes& b, std::size_t at, std::int32_t v, bool big) {
  put_uint(b, at, std::bit_cast<std::uint32_t>(v), 4, big);
}

// ---- Node values ----

// Shifts in arc-seconds (latitude, longitude positive east) and vertical
// offsets in metres of node (i, j), i counted from the southern row, j from
// the western column: multiples of 1/8, exact in single precision, never 0.
double lat_shift(int i, int j) { return 1.25 + 0.5 * i + 0.25 * j + 0.125 * i * j; }
double lon_shift(int i, int j) { return -2.5 + 0.375 * i - 0.25 * j; }
double height(int i, int j) { return 20.5 + 1.5 * i - 0.75 * j; }

// ---- The valid files ----

enum class Kind { Horizontal, Vertical };

// A probe point and what a step answers there, NaN coordinates when it
// fails.
struct Probe {
  double lon, lat;
};

struct Base {
  std::string name;
  Kind kind;
  Lattice lattice;  // the probes' lattice
  Bytes bytes;
  std::optional<tf::GridTiffSpec> layout;  // GeoTIFF only
  bool big = false;
  std::vector<std::uint16_t> geokeys;  // GeoTIFF: the GeoKey directory, if any
  std::vector<std::pair<std::string, std::string>> items;  // GeoTIFF: dataset metadata items
  std::vector<std::map<std::string, std::string>> band_items;  // per band: item name -> value
};

Lattice ntv2_parent{50, -10, 0.5, 5, 6};
Lattice ntv2_child{51, -9, 0.25, 5, 5};
Lattice ntv2_single{-40, 170, 0.5, 4, 5};
Lattice gtx_lattice{40, 5, 0.5, 4, 5};

tf::Ntv2SubGridSpec ntv2_sub(const std::string& name, const std::string& parent, const Lattice& g, double add) {
  tf::Ntv2SubGridSpec s;
  s.name = name;
  s.parent = parent;
  s.s_lat = g.lat0 * 3600;
  s.n_lat = g.lat(g.rows - 1) * 3600;
  s.e_long = -g.lon(g.cols - 1) * 3600;
  s.w_long = -g.lon0 * 3600;
  s.lat_inc = s.long_inc = g.inc * 3600;
  for (int i = 0; i < g.rows; ++i)
    for (int j = g.cols - 1; j >= 0; --j)
      s.nodes.emplace_back(static_cast<float>(lat_shift(i, j) + add), static_cast<float>(-(lon_shift(i, j) + add)));
  return s;
}

std::string metadata_text(const std::vector<std::pair<std::string, std::string>>& items,
                          const std::vector<std::map<std::string, std::string>>& bands) {
  std::string out = "<GDALMetadata>";
  for (const auto& [name, value] : items) out += "<Item name=\"" + name + "\">" + value + "</Item>";
  for (std::size_t b = 0; b < bands.size(); ++b)
    for (const auto& [name, value] : bands[b]) {
      const std::string sample = " sample=\"" + std::to_string(b) + "\"";
      if (name == "scale" || name == "offset")
        out += "<Item name=\"" + std::string(name == "scale" ? "SCALE" : "OFFSET") + "\"" + sample + " role=\"" + name +
               "\">" + value + "</Item>";
      else
        out += "<Item name=\"" + name + "\"" + sample + ">" + value + "</Item>";
    }
  return out + "</GDALMetadata>";
}

// GeoTIFF of a lattice: `raw(band, i, j)` the stored sample of node (i, j).
tf::GridTiffSpec tiff_spec(const Lattice& g, std::uint32_t bands, const std::function<double(std::uint32_t, int, int)>& raw,
                           bool area) {
  tf::GridTiffSpec s;
  s.width = static_cast<std::uint32_t>(g.cols);
  s.height = static_cast<std::uint32_t>(g.rows);
  s.spp = bands;
  s.pixel_scale = {g.inc, g.inc, 0};
  // Pixel-is-area ties the north-west corner of the first pixel, half a
  // spacing beyond its node.
  const double half = area ? g.inc / 2 : 0;
  s.tiepoint = {0, 0, 0, g.lon0 - half, g.lat(g.rows - 1) + half, 0};
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.cols; ++x)
      for (std::uint32_t b = 0; b < bands; ++b) s.samples.push_back(raw(b, g.rows - 1 - y, x));
  return s;
}

// Writes a GeoTIFF base's file from its layout, metadata items and GeoKeys.
void finish_tiff(Base& b) {
  tf::GridTiffSpec& s = *b.layout;
  s.metadata = metadata_text(b.items, b.band_items);
  s.extra.clear();
  const tf::TiffFile encoder(b.big);  // for the GeoKeys in the file's byte order
  if (!b.geokeys.empty()) s.extra.push_back(encoder.shorts(34735, b.geokeys));
  b.bytes = tf::grid_tiff_file(s, b.big);
}

std::vector<std::uint16_t> geokeys(std::uint16_t raster_type) {
  // Version 1.1.0, three keys: GTModelType geographic, GTRasterType,
  // GeographicType 4326.
  return {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, raster_type, 2048, 0, 1, 4326};
}

std::vector<Base> valid_files() {
  std::vector<Base> out;
  {
    Base b{"h_le.gsb", Kind::Horizontal, ntv2_parent, {}, {}, false, {}, {}, {}};
    b.bytes = tf::ntv2({ntv2_sub("P", "NONE", ntv2_parent, 0), ntv2_sub("C", "P", ntv2_child, 0.5)}, false);
    out.push_back(b);
  }
  {
    Base b{"h_be.gsb", Kind::Horizontal, ntv2_single, {}, {}, true, {}, {}, {}};
    b.bytes = tf::ntv2({ntv2_sub("ONLY", "NONE", ntv2_single, 0)}, true);
    out.push_back(b);
  }
  {
    Base b{"v.gtx", Kind::Vertical, gtx_lattice, {}, {}, true, {}, {}, {}};
    b.bytes = gtx_file(gtx_lattice, [](double lat, double lon) {
      const int i = static_cast<int>(std::lround((lat - gtx_lattice.lat0) / gtx_lattice.inc));
      const int j = static_cast<int>(std::lround((lon - gtx_lattice.lon0) / gtx_lattice.inc));
      return static_cast<float>(height(i, j));
    });
    out.push_back(b);
  }
  {
    // Strips of two rows, little-endian, uncompressed; shifts stored doubled
    // with a scale of 0.5, the longitude positive west.
    const Lattice g{50, 5, 0.5, 5, 6};
    Base b{"h_strips_le.tif", Kind::Horizontal, g, {}, {}, false, geokeys(2), {}, {}};
    b.layout = tiff_spec(g, 2, [](std::uint32_t band, int i, int j) {
      return band == 0 ? 2 * lat_shift(i, j) : -2 * lon_shift(i, j);
    }, false);
    b.layout->rows_per_strip = 2;
    b.band_items = {{{"DESCRIPTION", "latitude_offset"}, {"UNITTYPE", "arc-second"}, {"scale", "0.5"}, {"offset", "0"}},
                    {{"DESCRIPTION", "longitude_offset"},
                     {"UNITTYPE", "arc-second"},
                     {"positive_value", "west"},
                     {"scale", "0.5"},
                     {"offset", "0"}}};
    finish_tiff(b);
    out.push_back(b);
  }
  {
    // Tiles of 16 x 16 over 19 x 5 nodes (padding east and south),
    // big-endian, separate planes, Deflate with the floating-point
    // predictor; shifts in degrees.
    const Lattice g{30, 100, 0.25, 5, 19};
    Base b{"h_tiles_be.tif", Kind::Horizontal, g, {}, {}, true, {}, {}, {}};
    b.layout = tiff_spec(g, 2, [](std::uint32_t band, int i, int j) {
      return (band == 0 ? lat_shift(i, j) : lon_shift(i, j)) / 3600;
    }, false);
    b.layout->bits = 64;
    b.layout->planar = 2;
    b.layout->tile_width = b.layout->tile_length = 16;
    b.layout->compression = 8;
    b.layout->predictor = 3;
    b.items = {{"TYPE", "HORIZONTAL_OFFSET"}};
    b.band_items = {{{"DESCRIPTION", "latitude_offset"}, {"UNITTYPE", "degree"}},
                    {{"DESCRIPTION", "longitude_offset"}, {"UNITTYPE", "degree"}, {"positive_value", "east"}}};
    finish_tiff(b);
    out.push_back(b);
  }
  {
    // One strip, big-endian, 16-bit integers with scale and offset, LZW
    // with the horizontal predictor; one node holds the nodata value.
    const Lattice g{-20, -60, 0.5, 4, 6};
    Base b{"v_strips_be.tif", Kind::Vertical, g, {}, {}, true, {}, {}, {}};
    b.layout = tiff_spec(g, 1, [](std::uint32_t, int i, int j) {
      return (i == 3 && j == 5) ? -32768.0 : (height(i, j) + 10) * 8;
    }, false);
    b.layout->sample_format = 2;
    b.layout->bits = 16;
    b.layout->compression = 5;
    b.layout->predictor = 2;
    b.layout->nodata = "-32768";
    b.band_items = {{{"DESCRIPTION", "geoid_undulation"}, {"UNITTYPE", "metre"}, {"scale", "0.125"}, {"offset", "-10"}}};
    finish_tiff(b);
    out.push_back(b);
  }
  {
    // Tiles of 16 x 16 over 19 x 5 nodes, little-endian, pixel-is-area.
    const Lattice g{60, 20, 0.25, 5, 19};
    Base b{"v_tiles_le.tif", Kind::Vertical, g, {}, {}, false, geokeys(1), {}, {}};
    b.layout = tiff_spec(g, 1, [](std::uint32_t, int i, int j) { return height(i, j); }, true);
    b.layout->tile_width = b.layout->tile_length = 16;
    b.items = {{"TYPE", "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL"}, {"interpolation_method", "bilinear"}};
    b.band_items = {{{"DESCRIPTION", "vertical_offset"}, {"UNITTYPE", "metre"}}};
    finish_tiff(b);
    out.push_back(b);
  }
  return out;
}

// ---- Probing ----

std::vector<const char*> steps_of(Kind k) {
  return k == Kind::Horizontal ? std::vector<const char*>{"hgridshift", "gridshift"}
                               : std::vector<const char*>{"vgridshift", "gridshift"};
}

// Every node and cell centre of the lattice, and points half a spacing
// beyond each side.
std::vector<Probe> probes_of(const Lattice& g) {
  std::vector<Probe> out;
  for (int i = 0; i < g.rows; ++i)
    for (int j = 0; j < g.cols; ++j) {
      out.push_back({g.lon(j), g.lat(i)});
      if (i + 1 < g.rows && j + 1 < g.cols) out.push_back({g.lon(j) + g.inc / 2, g.lat(i) + g.inc / 2});
    }
  const double mid_lat = g.lat(g.rows / 2) + g.inc / 4, mid_lon = g.lon(g.cols / 2) + g.inc / 4;
  out.push_back({mid_lon, g.lat0 - g.inc / 2});
  out.push_back({mid_lon, g.lat(g.rows - 1) + g.inc / 2});
  out.push_back({g.lon0 - g.inc / 2, mid_lat});
  out.push_back({g.lon(g.cols - 1) + g.inc / 2, mid_lat});
  return out;
}

using Answers = std::vector<std::optional<Xyzt>>;

std::optional<Answers> answers(const std::string& step, const std::string& name, const Bytes& file,
                               const std::vector<Probe>& probes, std::string* error = nullptr) {
  const Files files{{name, file}};
  const auto built = build_with(step, "grids=" + name, files);
  if (!built) {
    if (error) *error = built.error().message();
    return std::nullopt;
  }
  Answers out;
  for (const Probe& p : probes) {
    const auto r = run_deg(*built, true, p.lon, p.lat, 0, 0);
    out.push_back(r ? std::optional<Xyzt>(*r) : std::nullopt);
  }
  return out;
}

bool same(const Xyzt& a, const Xyzt& b) {
  for (int k = 0; k < 4; ++k)
    if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) return false;
  return true;
}

// ---- Mutations ----

struct Mutation {
  std::string field;  // the field or item replaced, as the error must name it
  std::string value;  // what it became, for the report
  Bytes file;
  std::vector<const char*> steps;  // empty: every step of the file's kind
  // What the error may name instead: the node values a scale, an offset or
  // a sample format made of the samples.
  std::vector<std::string> also = {};
};

// Offsets of the NTv2 fields.
struct Ntv2Layout {
  std::vector<std::size_t> headers;  // of the sub-grid headers
  std::vector<std::int32_t> counts;  // GS_COUNT of each
};

Ntv2Layout ntv2_layout(const Bytes& b, bool big) {
  Ntv2Layout l;
  std::size_t h = 176;
  while (h + 176 <= b.size()) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= std::uint32_t{b[h + 168 + (big ? 3 - i : i)]} << (8 * i);
    l.headers.push_back(h);
    l.counts.push_back(static_cast<std::int32_t>(n));
    h += 176 + 16 * std::size_t{n};
  }
  return l;
}

double read_f64(const Bytes& b, std::size_t at, bool big) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + (big ? 7 - i : i)]} << (8 * i);
  return std::bit_cast<double>(v);
}

std::vector<Mutation> ntv2_mutations(const Base& base) {
  std::vector<Mutation> out;
  const bool big = base.big;
  auto patched = [&](const std::string& field, const std::string& value, const std::function<void(Bytes&)>& edit) {
    Bytes f = base.bytes;
    edit(f);
    out.push_back({field, value, std::move(f), {}});
  };
  const Ntv2Layout l = ntv2_layout(base.bytes, big);
  const auto n = static_cast<std::int32_t>(l.headers.size());
  for (std::int32_t v : {0, n + 1, 0x7FFFFFFF})
    patched("NUM_FILE", std::to_string(v), [&](Bytes& f) { put_i32(f, 40, v, big); });
  for (const char* t : {"MINUTES ", "DEGREES ", "seconds "})
    patched("GS_TYPE", t, [&](Bytes& f) { std::copy(t, t + 8, f.begin() + 56); });

  for (std::size_t s = 0; s < l.headers.size(); ++s) {
    const std::size_t h = l.headers[s];
    const std::string sub = "sub-grid " + std::to_string(s) + " ";
    const double lat_inc = read_f64(base.bytes, h + 136, big), lon_inc = read_f64(base.bytes, h + 152, big);
    struct Field {
      const char* name;
      std::size_t at;
      double cell;
    };
    const Field bounds[] = {{"S_LAT", h + 72, lat_inc}, {"N_LAT", h + 88, lat_inc}, {"E_LONG", h + 104, lon_inc},
                            {"W_LONG", h + 120, lon_inc}};
    for (const Field& fd : bounds) {
      const double v = read_f64(base.bytes, fd.at, big);
      const double other = fd.at == h + 72 ? read_f64(base.bytes, h + 88, big)
                           : fd.at == h + 88 ? read_f64(base.bytes, h + 72, big)
                           : fd.at == h + 104 ? read_f64(base.bytes, h + 120, big)
                                              : read_f64(base.bytes, h + 104, big);
      for (double x : {v + 0.3 * fd.cell, v - 0.3 * fd.cell, v + 0.5 * fd.cell, other, kNaN, kInf, -kInf, v * 1e9})
        patched(fd.name, sub + std::to_string(x), [&](Bytes& f) { put_f64(f, fd.at, x, big); });
    }
    const Field incs[] = {{"LAT_INC", h + 136, lat_inc}, {"LONG_INC", h + 152, lon_inc}};
    for (const Field& fd : incs)
      for (double x : {0.0, -fd.cell, kNaN, kInf, 1.3 * fd.cell, fd.cell / 2, 1e-300, 1e300})
        patched(fd.name, sub + std::to_string(x), [&](Bytes& f) { put_f64(f, fd.at, x, big); });
    const std::int32_t count = l.counts[s];
    for (std::int32_t v : {-1, 0, count - 1, count + 1, 0x7FFFFFFF})
      patched("GS_COUNT", sub + std::to_string(v), [&](Bytes& f) { put_i32(f, h + 168, v, big); });
    // Node records: the first, one inside and the last.
    for (std::int32_t k : {0, count / 2, count - 1})
      for (int component : {0, 1})
        for (float x : {1e30f, -1e30f, 3e38f, 1e6f}) {
          const std::string field = component == 0 ? "latitude shift" : "longitude shift";
          patched(field, sub + "node " + std::to_string(k) + " " + std::to_string(x),
                  [&](Bytes& f) { put_f32(f, h + 176 + 16 * std::size_t(k) + 4 * component, x, big); });
        }
  }
  return out;
}

std::vector<Mutation> gtx_mutations(const Base& base) {
  std::vector<Mutation> out;
  auto patched = [&](const std::string& field, const std::string& value, const std::function<void(Bytes&)>& edit) {
    Bytes f = base.bytes;
    edit(f);
    out.push_back({field, value, std::move(f), {}});
  };
  const Lattice& g = base.lattice;
  // Rows from 89 degrees reach beyond the pole; from -91 start beyond it.
  for (double x : {kNaN, kInf, 89.0, 91.0, -91.0, 1e300})
    patched("latitude", std::to_string(x), [&](Bytes& f) { put_f64(f, 0, x, true); });
  for (double x : {kNaN, -kInf, 361.0, -361.0, 1e300})
    patched("longitude", std::to_string(x), [&](Bytes& f) { put_f64(f, 8, x, true); });
  for (double x : {0.0, -g.inc, kNaN, kInf, 100.0, 1e300, 1e-320})
    patched("latitude spacing", std::to_string(x), [&](Bytes& f) { put_f64(f, 16, x, true); });
  // Five columns 100 degrees apart go round more than once; 400 is more
  // than a turn between two columns.
  for (double x : {0.0, -g.inc, kNaN, kInf, 100.0, 400.0, 1e300})
    patched("longitude spacing", std::to_string(x), [&](Bytes& f) { put_f64(f, 24, x, true); });
  for (std::int32_t v : {0, -1, g.rows + 1, 100, 0x7FFFFFFF})
    patched("rows", std::to_string(v), [&](Bytes& f) { put_i32(f, 32, v, true); });
  for (std::int32_t v : {0, -1, g.cols + 1, 0x7FFFFFFF})
    patched("columns", std::to_string(v), [&](Bytes& f) { put_i32(f, 36, v, true); });
  const int nodes = g.rows * g.cols;
  for (int k : {0, nodes / 2, nodes - 1})
    for (float x : {1e30f, -1e30f, 1001.0f, -5000.0f, std::numeric_limits<float>::infinity()})
      patched("value", "node " + std::to_string(k) + " " + std::to_string(x),
              [&](Bytes& f) { put_f32(f, 40 + 4 * std::size_t(k), x, true); });
  return out;
}

// Where the values of a TIFF directory entry start, its type and count.
struct TiffField {
  std::size_t at;
  std::uint16_t type;
  std::uint32_t count;
};

std::optional<TiffField> tiff_field(const Bytes& b, std::uint16_t tag) {
  namespace gt = tervane_grids::geotiff;
  const auto header = gt::read_tiff_header(b);
  if (!header) return std::nullopt;
  const auto ifd = gt::parse_ifd_entries(b, header->first_ifd, header->big_endian);
  if (!ifd) return std::nullopt;
  for (std::size_t i = 0; i < ifd->entries.size(); ++i) {
    const auto& e = ifd->entries[i];
    if (e.tag != tag) continue;
    const std::size_t size = e.field_type == 3 ? 2 : e.field_type == 12 ? 8 : e.field_type == 2 ? 1 : 4;
    std::size_t at = header->first_ifd + 2 + 12 * i + 8;
    if (size * e.count > 4) {
      std::uint32_t off = 0;
      for (int k = 0; k < 4; ++k) off |= std::uint32_t{e.value_bytes[k]} << (header->big_endian ? 8 * (3 - k) : 8 * k);
      at = off;
    }
    return TiffField{at, e.field_type, e.count};
  }
  return std::nullopt;
}

std::vector<Mutation> tiff_mutations(const Base& base) {
  std::vector<Mutation> out;
  const tf::GridTiffSpec& s = *base.layout;
  const bool big = base.big;
  const bool tiled = s.tile_width > 0;
  // A scale, an offset or a sample format that makes shifts of no meaning
  // shows in the nodes they make.
  auto shift_names = [&](const std::string& field) {
    if (base.kind == Kind::Horizontal && (field == "scale" || field == "offset" || field == "SampleFormat"))
      return std::vector<std::string>{"latitude shift", "longitude shift"};
    return std::vector<std::string>{};
  };
  // Value `index` of the entry `tag` replaced.
  auto entry = [&](std::uint16_t tag, const std::string& field, std::size_t index, double v,
                   std::vector<const char*> steps = {}) {
    const auto fd = tiff_field(base.bytes, tag);
    ASSERT_TRUE(fd) << base.name << " " << tag;
    Bytes f = base.bytes;
    if (fd->type == 3) put_uint(f, fd->at + 2 * index, static_cast<std::uint16_t>(v), 2, big);
    else if (fd->type == 4) put_uint(f, fd->at + 4 * index, static_cast<std::uint32_t>(v), 4, big);
    else put_f64(f, fd->at + 8 * index, v, big);
    std::string value = std::to_string(v);
    out.push_back({field, value, std::move(f), std::move(steps), shift_names(field)});
  };
  // The file written again with the layout, metadata or GeoKeys changed.
  auto rebuilt = [&](const std::string& field, const std::string& value, const std::function<void(Base&)>& edit,
                     std::vector<const char*> steps = {}) {
    Base b = base;
    b.layout = *base.layout;
    edit(b);
    finish_tiff(b);
    out.push_back({field, value, std::move(b.bytes), std::move(steps), shift_names(field)});
  };

  const std::uint32_t w = s.width, h = s.height;
  if (tiled) {
    const std::uint32_t across = (w + s.tile_width - 1) / s.tile_width, down = (h + s.tile_length - 1) / s.tile_length;
    for (double v : {0.0, double(across * s.tile_width + 1), double((across - 1) * s.tile_width), 4294967295.0})
      entry(256, "ImageWidth", 0, v);
    for (double v : {0.0, double(down * s.tile_length + 1), 4294967295.0}) entry(257, "ImageLength", 0, v);
    for (double v : {0.0, 8.0, 15.0, 32.0}) entry(322, "TileWidth", 0, v);
    for (double v : {0.0, 8.0, 32.0}) entry(323, "TileLength", 0, v);
    entry(324, "TileOffsets", 0, 4294967040.0);
    entry(325, "TileByteCounts", 0, 0.0);
    entry(325, "TileByteCounts", 0, 4294967040.0);
  } else {
    for (double v : {0.0, double(w - 1), double(w + 1), 4294967295.0}) entry(256, "ImageWidth", 0, v);
    for (double v : {0.0, double(h - 1), double(h + 1), 4294967295.0}) entry(257, "ImageLength", 0, v);
    if (s.rows_per_strip)
      for (double v : {0.0, double(s.rows_per_strip - 1), double(s.rows_per_strip + 1), double(h)})
        entry(278, "RowsPerStrip", 0, v);
    entry(273, "StripOffsets", 0, 4294967040.0);
    entry(279, "StripByteCounts", 0, 0.0);
    entry(279, "StripByteCounts", 0, 4294967040.0);
  }
  if (s.compression == 1) {
    // Uncompressed, a byte count is the decoded size.
    const auto fd = tiff_field(base.bytes, tiled ? 325 : 279);
    std::uint32_t c = 0;
    for (int k = 0; k < 4; ++k) c |= std::uint32_t{base.bytes[fd->at + (big ? 3 - k : k)]} << (8 * k);
    for (double v : {double(c - 4), double(c + 4)}) entry(tiled ? 325 : 279, tiled ? "TileByteCounts" : "StripByteCounts", 0, v);
  }
  for (std::uint32_t b = 0; b < s.spp; ++b) {
    std::vector<double> bits = {0, 8, 12};
    if (s.bits == 32) bits.insert(bits.end(), {16, 64});
    else bits.push_back(s.bits == 16 ? 32 : 32);
    for (double v : bits) entry(258, "BitsPerSample", b, v);
  }
  std::vector<double> compressions = {0, 2, 7, 99, 65535};
  compressions.push_back(s.compression == 1 ? 8 : 1);
  for (double v : compressions) entry(259, "Compression", 0, v);
  std::vector<double> spps = {0, double(s.spp + 1), 65535};
  if (s.spp > 1) spps.push_back(s.spp - 1);
  for (double v : spps) entry(277, "SamplesPerPixel", 0, v);
  std::vector<double> planars = {0, 3};
  if (s.spp > 1) planars.push_back(s.planar == 1 ? 2 : 1);
  for (double v : planars) entry(284, "PlanarConfiguration", 0, v);
  if (s.predictor != 1)
    for (double v : {0.0, 4.0, 99.0}) entry(317, "Predictor", 0, v);
  for (std::uint32_t b = 0; b < s.spp; ++b) {
    std::vector<double> formats = {0, 4, 5};
    if (s.sample_format == 3) formats.insert(formats.end(), {1, 2});
    else formats.push_back(3);
    for (double v : formats) entry(339, "SampleFormat", b, v);
  }
  const double sx = s.pixel_scale[0], sy = s.pixel_scale[1];
  for (double v : {0.0, -sx, kNaN, kInf, 400.0, 1e300}) entry(33550, "ModelPixelScale", 0, v);
  for (double v : {0.0, -sy, kNaN, kInf, 100.0, 1e300}) entry(33550, "ModelPixelScale", 1, v);
  for (double v : {kNaN, kInf, 1e300}) entry(33922, "ModelTiepoint", 0, v);
  for (double v : {kNaN, -kInf, 1e300}) entry(33922, "ModelTiepoint", 1, v);
  for (double v : {kNaN, kInf, 1e20, 1000.0, -1000.0}) entry(33922, "ModelTiepoint", 3, v);
  for (double v : {kNaN, -kInf, 95.0, -1e20}) entry(33922, "ModelTiepoint", 4, v);
  rebuilt("ModelTiepoint", "a second tie point 5 degrees off", [&](Base& b) {
    auto& t = b.layout->tiepoint;
    t.insert(t.end(), {1, 1, 0, t[3] + sx + 5, t[4] - sy, 0});
  });
  if (!base.geokeys.empty()) {
    // The value of GTRasterTypeGeoKey, and where it is said to be stored.
    for (std::uint16_t v : {0, 3, 7, 65535})
      rebuilt("GTRasterTypeGeoKey", std::to_string(v), [&](Base& b) { b.geokeys[11] = v; });
    rebuilt("GTRasterTypeGeoKey", "stored in tag 34736", [&](Base& b) { b.geokeys[9] = 34736; });
  }
  if (s.nodata)
    for (const char* v : {"banana", "-32768x", "1e"})
      rebuilt("GDAL_NODATA", v, [&](Base& b) { b.layout->nodata = v; });

  // Band items.
  for (std::size_t band = 0; band < base.band_items.size(); ++band) {
    const auto& items = base.band_items[band];
    const std::string which = "band " + std::to_string(band) + " ";
    auto item = [&](const std::string& name, const std::string& v) {
      rebuilt(name, which + v, [&](Base& b) { b.band_items[band][name] = v; });
    };
    for (const char* v : {"furlong", "Degree", "foot", "arc-seconds", "metres"}) item("UNITTYPE", v);
    if (items.count("scale"))
      for (const char* v : {"0", "banana", "nan", "inf", "-inf", "1e30", "-1e30"}) item("scale", v);
    if (items.count("offset"))
      for (const char* v : {"banana", "nan", "inf", "1e30", "-1e30"}) item("offset", v);
    if (items.count("positive_value") && items.at("DESCRIPTION") == "longitude_offset")
      for (const char* v : {"banana", "north", "up", "West"}) item("positive_value", v);
    if (base.kind == Kind::Horizontal)
      for (const char* v : {"latitude_offsets", "banana"}) item("DESCRIPTION", v);
  }
  for (std::size_t k = 0; k < base.items.size(); ++k) {
    const std::string name = base.items[k].first;
    const std::vector<const char*> values =
        name == "TYPE" ? std::vector<const char*>{"BANANA", "horizontal_offset"} : std::vector<const char*>{"cubic"};
    for (const char* v : values)
      rebuilt(name, v, [&](Base& b) { b.items[k].second = v; }, {"gridshift"});
  }

  // Node values: one node's sample, the first, one inside and the last.
  const std::size_t nodes = std::size_t{w} * h;
  std::vector<double> raws;
  if (s.sample_format == 3) raws = {1e30, -1e30, 3e38, 1e300};
  else raws = {32767, -32767};
  if (base.kind == Kind::Vertical && s.sample_format == 3) raws.insert(raws.end(), {1001, -5000});
  for (std::size_t k : {std::size_t{0}, nodes / 2 + 1, nodes - 1})
    for (std::uint32_t band = 0; band < s.spp; ++band)
      for (double v : raws) {
        const std::string field = base.kind == Kind::Vertical ? "value" : band == 0 ? "latitude" : "longitude";
        rebuilt(field, "node " + std::to_string(k) + " band " + std::to_string(band) + " " + std::to_string(v),
                [&](Base& b) { b.layout->samples[k * s.spp + band] = v; });
      }
  return out;
}

std::vector<Mutation> mutations_of(const Base& base) {
  if (base.layout) return tiff_mutations(base);
  if (base.name.ends_with(".gtx")) return gtx_mutations(base);
  return ntv2_mutations(base);
}

// ---- The generated check ----

// Whether a refusal names the file and the field replaced (or what the
// field made of the values). A file whose only directory has a sample type
// or predictor the reader does not take (NotSupported when read alone) has
// no grid to name anything of.
bool names_field(const std::string& error, const Base& base, const Mutation& m) {
  if (base.layout) {
    const auto alone = tervane_grids::geotiff::read_geotiff(m.file, base.name);
    if (!alone && alone.error() == ProjError::NotSupported) return true;
  }
  if (error.find(base.name) == std::string::npos) return false;
  if (error.find(m.field) != std::string::npos) return true;
  for (const std::string& name : m.also)
    if (error.find(name) != std::string::npos) return true;
  return false;
}

struct Tally {
  int files = 0, mutations = 0, refused = 0, fail_at_point = 0;
  std::set<std::string> fields;
};

TEST(GridFileMeaning, EveryFieldBeyondItsMeaningIsRefusedOrFailsAtThePoint) {
  std::map<std::string, Tally> tally;  // by format
  std::vector<std::string> faults;
  for (const Base& base : valid_files()) {
    const std::string format = base.layout ? "GeoTIFF" : base.name.ends_with(".gtx") ? "GTX" : "NTv2";
    Tally& t = tally[format];
    ++t.files;
    const std::vector<Probe> probes = probes_of(base.lattice);
    std::map<std::string, Answers> valid;
    for (const char* step : steps_of(base.kind)) {
      std::string error;
      const auto a = answers(step, base.name, base.bytes, probes, &error);
      ASSERT_TRUE(a) << base.name << " " << step << ": " << error;
      valid[step] = *a;
    }
    for (const Mutation& m : mutations_of(base)) {
      ++t.mutations;
      t.fields.insert(m.field);
      bool refused = false, failed = false;
      for (const char* step : m.steps.empty() ? steps_of(base.kind) : m.steps) {
        const std::string what = base.name + " " + step + " " + m.field + " " + m.value;
        std::string error;
        const auto a = answers(step, base.name, m.file, probes, &error);
        if (!a) {
          refused = true;
          if (error.starts_with("file not found or with invalid content") && !names_field(error, base, m))
            faults.push_back(what + ": refused without naming the file and the field: " + error);
          continue;
        }
        int fails = 0;
        for (std::size_t k = 0; k < probes.size(); ++k) {
          const auto& want = valid[step][k];
          const auto& got = (*a)[k];
          if (!got) {
            if (want) ++fails;  // the outer probes fail on the valid file too
          } else if (!want || !same(*got, *want)) {
            char buf[200];
            std::snprintf(buf, sizeof buf, ": at (%g, %g) answers (%.12g, %.12g, %.12g)", probes[k].lon, probes[k].lat,
                          (*got)[0] / kDeg, (*got)[1] / kDeg, (*got)[2]);
            faults.push_back(what + buf + (want ? "" : " where the valid file fails"));
            fails = -1;
            break;
          }
        }
        if (fails == 0) faults.push_back(what + ": read and answered as the valid file everywhere");
        if (fails > 0) failed = true;
      }
      if (refused) ++t.refused;
      else if (failed) ++t.fail_at_point;
    }
  }
  for (const auto& [format, t] : tally) {
    std::printf("%s: %d files, %zu fields, %d mutations: %d refused at load, %d failing at the point\n",
                format.c_str(), t.files, t.fields.size(), t.mutations, t.refused, t.fail_at_point);
  }
  std::printf("%zu faults\n", faults.size());
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

// ---- Files at the edges of what is valid ----

// Node values of an oracle: (latitude shift, longitude shift east) in
// arc-seconds for a horizontal grid, (height, unused) for a vertical one;
// nothing for a node without data.
using NodeValues = std::function<std::optional<std::array<double, 2>>(int i, int j)>;

struct Edge {
  std::string what;
  std::string name;
  Bytes bytes;
  Kind kind;
  Lattice lattice;
  NodeValues nodes;
  double tolerance;         // radians, or metres for vertical files
  bool centres_only = false;  // where a node without data makes the cells around it fail
  double lon_turn = 0;        // probes also moved by this many degrees of longitude
};

constexpr double grid_steps_rad_to_deg = 57.29577951308232;  // as the steps convert

// What a step answers at the node (i, j) or at the centre of the cell
// north-east of it, from the node values alone: bilinear interpolation
// puts a node's own value on it and the mean of the four corners at a
// centre; a corner without data makes the point fail. Sampling takes a
// node with its cell to the east and south.
std::optional<std::array<double, 2>> oracle(const Edge& e, int i, int j, bool centre) {
  std::vector<std::pair<int, int>> corners;
  if (centre) corners = {{i, j}, {i + 1, j}, {i, j + 1}, {i + 1, j + 1}};
  else corners = {{i, j}, {std::max(i - 1, 0), j}, {i, std::min(j + 1, e.lattice.cols - 1)},
                  {std::max(i - 1, 0), std::min(j + 1, e.lattice.cols - 1)}};
  std::array<double, 2> sum{0, 0};
  for (const auto& [ci, cj] : corners) {
    const auto v = e.nodes(ci, cj);
    if (!v) return std::nullopt;
    sum[0] += (*v)[0] / 4, sum[1] += (*v)[1] / 4;
  }
  if (centre) return sum;
  return e.nodes(i, j);
}

void check_edge(const Edge& e) {
  const Lattice& g = e.lattice;
  for (const char* step : steps_of(e.kind)) {
    const Files files{{e.name, e.bytes}};
    const auto built = build_with(step, "grids=" + e.name, files);
    ASSERT_TRUE(built) << e.what << " " << step << ": " << built.error();
    for (int i = 0; i < g.rows; ++i)
      for (int j = 0; j < g.cols; ++j)
        for (bool centre : {false, true}) {
          if (centre && (i + 1 == g.rows || j + 1 == g.cols)) continue;
          if (!centre && e.centres_only) continue;
          const double lat = g.lat(i) + (centre ? g.inc / 2 : 0);
          // A node on the southern or northern edge whose latitude comes
          // back from radians a rounding beyond it is off the grid.
          const double back = lat * kDeg * grid_steps_rad_to_deg;
          if (back < g.lat0 || back > g.lat(g.rows - 1)) continue;
          for (double turn : {0.0, e.lon_turn}) {
            const double lon = g.lon(j) + (centre ? g.inc / 2 : 0) + turn;
            const auto want = oracle(e, i, j, centre);
            const auto got = run_deg(*built, true, lon, lat);
            const std::string at = e.what + " " + step + " at (" + std::to_string(lon) + ", " + std::to_string(lat) + ")";
            if (!want) {
              EXPECT_FALSE(got) << at << ": a node without data is used";
              continue;
            }
            ASSERT_TRUE(got) << at << ": " << got.error();
            if (e.kind == Kind::Horizontal) {
              EXPECT_NEAR((*got)[1], lat * kDeg + (*want)[0] * kArcSec, e.tolerance) << at;
              EXPECT_NEAR((*got)[0], lon * kDeg + (*want)[1] * kArcSec, e.tolerance) << at;
            } else {
              const double sign = std::string(step) == "vgridshift" ? -1 : 1;  // vgridshift's multiplier is -1
              EXPECT_NEAR((*got)[2], sign * (*want)[0], e.tolerance) << at;
            }
          }
        }
  }
}

NodeValues shifts(double sign_lat = 1) {
  return [sign_lat](int i, int j) { return std::array<double, 2>{sign_lat * lat_shift(i, j), lon_shift(i, j)}; };
}
NodeValues heights() {
  return [](int i, int j) { return std::array<double, 2>{height(i, j), 0}; };
}

TEST(GridFileMeaning, ValidFilesAnswerAsTheirNodesSay) {
  // The valid files of the generated check: strips and tiles with padding,
  // both byte orders, pixel-is-point and pixel-is-area, scale and offset,
  // degrees, longitudes positive west, a nodata value.
  for (const Base& b : valid_files()) {
    if (b.name == "h_le.gsb") continue;  // its child's values differ from the parent's
    Edge e{b.name, b.name, b.bytes, b.kind, b.lattice, b.kind == Kind::Horizontal ? shifts() : heights(), 1e-13};
    if (b.name == "h_tiles_be.tif") e.tolerance = 1e-11;  // degrees in double precision, read as floats
    if (b.name == "v_strips_be.tif") {
      e.nodes = [](int i, int j) -> std::optional<std::array<double, 2>> {
        if (i == 3 && j == 5) return std::nullopt;
        return std::array<double, 2>{height(i, j), 0};
      };
      e.centres_only = true;
    }
    check_edge(e);
  }
}

TEST(GridFileMeaning, FilesAtTheEdgesOfWhatIsValidReadAndAnswerAsTheirNodesSay) {
  std::vector<Edge> edges;
  {
    // Nodes on the north pole with shifts towards the south, and on the
    // south pole with shifts towards the north, in one file.
    const Lattice north{88, 0, 0.5, 5, 5}, south{-90, 0, 0.5, 5, 5};
    auto n = ntv2_sub("NORTH", "NONE", north, 0), s = ntv2_sub("SOUTH", "NONE", south, 0);
    for (auto& node : n.nodes) node.first = -node.first;
    const Bytes file = tf::ntv2({n, s}, false);
    edges.push_back({"NTv2 nodes on the north pole", "poles.gsb", file, Kind::Horizontal, north, shifts(-1), 1e-13});
    edges.push_back({"NTv2 nodes on the south pole", "poles.gsb", file, Kind::Horizontal, south, shifts(), 1e-13});
  }
  {
    // Parents not in the file and parents that name each other read as
    // before; every sub-grid holds the same values, so the order found
    // does not change the answers.
    const Lattice g{10, 10, 0.5, 3, 3};
    const Bytes file = tf::ntv2({ntv2_sub("A", "MISSING", g, 0), ntv2_sub("B", "C", g, 0), ntv2_sub("C", "B", g, 0)}, true);
    edges.push_back({"NTv2 parents missing and cyclic", "parents.gsb", file, Kind::Horizontal, g, shifts(), 1e-13});
  }
  {
    // A node without data spoils the cells around it.
    const Lattice g{10, 10, 0.5, 4, 4};
    auto sub = ntv2_sub("NAN", "NONE", g, 0);
    sub.nodes[5].first = std::numeric_limits<float>::quiet_NaN();  // row 1 from the south, column 2 from the west
    edges.push_back({"NTv2 node without data", "nan.gsb", tf::ntv2({sub}), Kind::Horizontal, g,
                     [](int i, int j) -> std::optional<std::array<double, 2>> {
                       if (i == 1 && j == 2) return std::nullopt;
                       return std::array<double, 2>{lat_shift(i, j), lon_shift(i, j)};
                     },
                     1e-13, true});
  }
  {
    // A global GTX from pole to pole whose last column repeats its first,
    // with the format's no-data markers at two nodes.
    const Lattice g{-90, 0, 45, 5, 9};
    const auto value = [](int i, int j) -> std::optional<std::array<double, 2>> {
      if ((i == 2 && j == 3) || (i == 4 && j == 6)) return std::nullopt;
      return std::array<double, 2>{height(i, j % 8), 0};
    };
    std::vector<float> v;
    for (int i = 0; i < g.rows; ++i)
      for (int j = 0; j < g.cols; ++j)
        v.push_back(i == 2 && j == 3 ? -88.8888f : i == 4 && j == 6 ? 1001.0f : static_cast<float>(height(i, j % 8)));
    edges.push_back({"global GTX", "global.gtx", tf::gtx(g.lat0, g.lon0, g.inc, g.inc, g.rows, g.cols, v),
                     Kind::Vertical, g, value, 1e-12, true, -360});
    // The same as a GeoTIFF, with the markers as nodata and as a value
    // beyond the vertical bound.
    tf::GridTiffSpec s = tiff_spec(g, 1, [&](std::uint32_t, int i, int j) {
      return i == 2 && j == 3 ? -9999.0 : i == 4 && j == 6 ? 1001.0 : height(i, j % 8);
    }, false);
    s.nodata = "-9999";
    edges.push_back({"global GeoTIFF", "global.tif", tf::grid_tiff_file(s, true), Kind::Vertical, g, value, 1e-12, true,
                     -360});
  }
  {
    // ImageWidth and ImageLength within the padding of their tiles: the
    // nodes that are left keep their places.
    const Lattice g{60.25, 20, 0.25, 4, 17};
    const Lattice full{60, 20, 0.25, 5, 19};
    tf::GridTiffSpec s = tiff_spec(full, 1, [](std::uint32_t, int i, int j) { return height(i, j); }, false);
    s.tile_width = s.tile_length = 16;
    // Tie the north-west node of the smaller image, which drops the
    // southern row and two eastern columns.
    s.omit = {256, 257};
    tf::TiffFile f(false);
    s.extra = {f.longs(256, {17}), f.longs(257, {4})};
    s.tiepoint = {0, 0, 0, g.lon0, full.lat(full.rows - 1), 0};
    tf::grid_tiff(f, s);
    const NodeValues shifted = [](int i, int j) { return std::array<double, 2>{height(i + 1, j), 0}; };
    edges.push_back({"GeoTIFF image smaller than its tiles", "padded.tif", f.bytes(), Kind::Vertical, g, shifted, 1e-12});
  }
  // Every unit the band metadata may name: values stored in that unit read
  // as the same shifts and heights.
  const Lattice hg{50, 5, 0.5, 3, 4}, vg{-20, -60, 0.5, 3, 4};
  auto horizontal_in = [&](const std::string& unit, double arcsec_per_unit) {
    const std::vector<std::map<std::string, std::string>> bands = {
        {{"DESCRIPTION", "latitude_offset"}, {"UNITTYPE", unit}}, {{"DESCRIPTION", "longitude_offset"}, {"UNITTYPE", unit}}};
    tf::GridTiffSpec s = tiff_spec(hg, 2, [&](std::uint32_t b, int i, int j) {
      return (b == 0 ? lat_shift(i, j) : lon_shift(i, j)) / arcsec_per_unit;
    }, false);
    s.bits = 64;
    s.metadata = metadata_text({}, bands);
    edges.push_back({"horizontal unit " + unit, "h.tif", tf::grid_tiff_file(s), Kind::Horizontal, hg, shifts(), 1e-11});
  };
  auto vertical_in = [&](const std::string& unit, double metres) {
    tf::GridTiffSpec s = tiff_spec(vg, 1, [&](std::uint32_t, int i, int j) { return height(i, j) / metres; }, false);
    s.bits = 64;
    s.metadata = metadata_text({}, {{{"DESCRIPTION", "geoid_undulation"}, {"UNITTYPE", unit}}});
    edges.push_back({"vertical unit " + unit, "v.tif", tf::grid_tiff_file(s), Kind::Vertical, vg, heights(), 1e-5});
  };
  for (const char* unit : {"arc-second", "arc-seconds per year", ""}) horizontal_in(unit, 1);
  horizontal_in("degree", 3600);
  horizontal_in("radian", 1 / kArcSec);
  for (const auto& u : tervane_core::angular_units()) horizontal_in(std::string(u.id), u.factor / kArcSec);
  for (const char* unit : {"metre", "meter", ""}) vertical_in(unit, 1);
  for (const auto& u : tervane_core::linear_units()) vertical_in(std::string(u.id), u.factor);

  for (const Edge& e : edges) check_edge(e);
}

// ---- The examples that read before ----

TEST(GridFileMeaning, ExamplesThatAnsweredWithMadeUpValuesAreRefused) {
  // One NTv2 sub-grid from 50N with 1-degree cells and 4 rows, 8 to 10 W.
  const Lattice g{50, -10, 1, 4, 3};
  auto sub = [&] { return ntv2_sub("SUB", "NONE", g, 0); };
  // A 6 x 3 GeoTIFF of (latitude, longitude) shifts in arc-seconds.
  const Lattice t{40, 5, 0.5, 3, 6};
  const std::string shift_bands =
      metadata_text({}, {{{"DESCRIPTION", "latitude_offset"}, {"UNITTYPE", "arc-second"}},
                         {{"DESCRIPTION", "longitude_offset"}, {"UNITTYPE", "arc-second"}}});
  auto tiff = [&](const std::function<void(tf::GridTiffSpec&, tf::TiffFile&)>& edit, std::string metadata = "") {
    tf::GridTiffSpec s = tiff_spec(t, 2, [](std::uint32_t b, int i, int j) { return b == 0 ? lat_shift(i, j) : lon_shift(i, j); },
                                   false);
    s.metadata = metadata.empty() ? shift_bands : metadata;
    tf::TiffFile f(false);
    edit(s, f);
    tf::grid_tiff(f, s);
    return std::move(f.bytes());
  };
  const auto vertical_tiff = [&](const std::string& unit) {
    tf::GridTiffSpec s = tiff_spec(t, 1, [](std::uint32_t, int i, int j) { return height(i, j); }, false);
    s.metadata = metadata_text({}, {{{"DESCRIPTION", "geoid_undulation"}, {"UNITTYPE", unit}}});
    return tf::grid_tiff_file(s);
  };
  const auto units = [&](const std::string& lat_unit, const std::string& scale) {
    std::vector<std::map<std::string, std::string>> bands = {
        {{"DESCRIPTION", "latitude_offset"}, {"UNITTYPE", lat_unit}}, {{"DESCRIPTION", "longitude_offset"}}};
    if (!scale.empty()) bands[0]["scale"] = scale;
    return metadata_text({}, bands);
  };

  struct Case {
    std::string what;
    const char* step;
    Bytes file;
    std::string message;  // after "file not found or with invalid content: bad: "
  };
  std::vector<Case> cases;
  {
    auto s = sub();
    s.n_lat = 53.3 * 3600;
    cases.push_back({"NTv2 N_LAT not a whole number of cells", "hgridshift", tf::ntv2({s}),
                     "sub-grid SUB: S_LAT to N_LAT is not a whole number of LAT_INC"});
  }
  {
    auto s = sub();
    s.nodes[1 * 3 + 1].first = 1e30f;  // 51N 9W: records run east to west
    cases.push_back({"NTv2 latitude shift of 1e30 arc-seconds", "hgridshift", tf::ntv2({s}),
                     "sub-grid SUB: latitude shift of the node at latitude 51, longitude -9 (band 0) is "
                     "2.7777778195762952e+26 degrees, beyond the degree that no datum shift reaches"});
  }
  cases.push_back({"GTX rows from 85N 1.5 degrees apart", "vgridshift", tf::gtx(85, 0, 1.5, 1, 5, 2, std::vector<float>(10, 1)),
                   "the latitude of the southern row, the latitude spacing and the number of rows place nodes beyond "
                   "90 degrees"});
  cases.push_back({"GTX rows 100 degrees apart", "vgridshift", tf::gtx(10, 0, 100, 1, 2, 2, std::vector<float>(4, 1)),
                   "the latitude of the southern row, the latitude spacing and the number of rows place nodes beyond "
                   "90 degrees"});
  for (double sx : {400.0, 1e300})
    cases.push_back({"GeoTIFF ModelPixelScale " + std::to_string(sx), "hgridshift",
                     tiff([&](tf::GridTiffSpec& s, tf::TiffFile&) { s.pixel_scale[0] = sx; }),
                     "ModelPixelScale and ImageWidth span more than one turn of longitude"});
  cases.push_back({"GeoTIFF second tie point 5 degrees off", "hgridshift",
                   tiff([&](tf::GridTiffSpec& s, tf::TiffFile&) {
                     s.tiepoint.insert(s.tiepoint.end(), {2, 1, 0, s.tiepoint[3] + 2 * t.inc + 5, s.tiepoint[4] - t.inc, 0});
                   }),
                   "ModelTiepoint 2 disagrees with the first tie point and ModelPixelScale"});
  cases.push_back({"GeoTIFF raster type 7", "hgridshift",
                   tiff([&](tf::GridTiffSpec& s, tf::TiffFile& f) { s.extra = {f.shorts(34735, geokeys(7))}; }),
                   "GTRasterTypeGeoKey 7 is neither pixel-is-area (1) nor pixel-is-point (2)"});
  cases.push_back({"GeoTIFF ImageWidth 5 over strips 6 wide", "hgridshift",
                   tiff([&](tf::GridTiffSpec& s, tf::TiffFile& f) {
                     s.omit = {256};
                     s.extra = {f.longs(256, {5})};
                   }),
                   "strip 0 (StripOffsets, StripByteCounts, Compression 1) decodes to 144 bytes where ImageWidth, "
                   "ImageLength, RowsPerStrip, SamplesPerPixel and BitsPerSample make 120: they do not fit the data"});
  cases.push_back({"GeoTIFF BitsPerSample 16 over 32-bit integers", "hgridshift",
                   tiff([&](tf::GridTiffSpec& s, tf::TiffFile& f) {
                     s.sample_format = 2;
                     s.samples.assign(s.samples.size(), 3);
                     s.omit = {258};
                     s.extra = {f.shorts(258, {16, 16})};
                   }),
                   "strip 0 (StripOffsets, StripByteCounts, Compression 1) decodes to 144 bytes where ImageWidth, "
                   "ImageLength, RowsPerStrip, SamplesPerPixel and BitsPerSample make 72: they do not fit the data"});
  for (const char* unit : {"furlong", "Degree"})
    cases.push_back({std::string("GeoTIFF unit ") + unit, "hgridshift", tiff([](auto&, auto&) {}, units(unit, "")),
                     std::string("band 0: UNITTYPE \"") + unit + "\" is no unit of the unit tables"});
  cases.push_back({"GeoTIFF foot on a vertical band", "vgridshift", vertical_tiff("foot"),
                   "band 0: UNITTYPE \"foot\" is no unit of the unit tables"});
  // A unit the tables hold, but no height.
  cases.push_back({"GeoTIFF degrees on a vertical band", "vgridshift", vertical_tiff("degree"),
                   "band 0 holds angles (degrees) by its UNITTYPE, where a vertical offset in metres is read"});
  cases.push_back({"GeoTIFF scale 0", "hgridshift", tiff([](auto&, auto&) {}, units("arc-second", "0")),
                   "band 0: the scale 0 is not a finite number other than 0"});
  cases.push_back({"GeoTIFF scale banana", "hgridshift", tiff([](auto&, auto&) {}, units("arc-second", "banana")),
                   "band 0: the scale nan is not a finite number other than 0"});
  cases.push_back({"GeoTIFF scale 1e30", "hgridshift", tiff([](auto&, auto&) {}, units("arc-second", "1e30")),
                   "latitude shift of the node at latitude 41, longitude 5 (band 0) is 6.249999989105186e+26 degrees, "
                   "beyond the degree that no datum shift reaches"});
  for (const Case& c : cases) {
    const Files files{{"bad", c.file}};
    const auto built = build_with(c.step, "grids=bad", files);
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error().message(), "file not found or with invalid content: bad: " + c.message) << c.what;
    // The generic step refuses them alike.
    const auto generic = build_with("gridshift", "grids=bad", files);
    ASSERT_FALSE(generic) << c.what;
    EXPECT_EQ(generic.error().message(), built.error().message()) << c.what;
  }

  // BitsPerSample 16 over 32-bit floats names no sample type this reader takes.
  EXPECT_EQ(build_error_with("hgridshift", "grids=bad",
                             {{"bad", tiff([](tf::GridTiffSpec& s, tf::TiffFile& f) {
                                 s.omit = {258};
                                 s.extra = {f.shorts(258, {16, 16})};
                               })}}),
            ProjError::FileNotFoundOrInvalid);
  // A unit id of the unit tables on a vertical band converts by its factor:
  // 10 ft are 3.048 m.
  {
    tf::GridTiffSpec s = tiff_spec(t, 1, [](std::uint32_t, int, int) { return 10.0; }, false);
    s.metadata = metadata_text({}, {{{"UNITTYPE", "ft"}}});
    const auto step = build_with("vgridshift", "grids=ft.tif", {{"ft.tif", tf::grid_tiff_file(s)}});
    ASSERT_TRUE(step) << step.error();
    EXPECT_NEAR((*run_deg(*step, true, 6, 40.5, 100))[2], 100 - 3.048, 1e-6);
  }
}

TEST(GridFileMeaning, NoGridShiftReturnsAPointBeyondAPole) {
  // Shifts of 36" towards the north pole on a grid that reaches it: at the
  // pole itself the point would leave the Earth, either way.
  const Lattice north{88, 0, 0.5, 5, 5};
  auto n = ntv2_sub("N", "NONE", north, 0);
  for (auto& node : n.nodes) node = {36.f, 0.f};
  const Files files{{"n.gsb", tf::ntv2({n})}};
  for (const char* step : {"hgridshift", "gridshift"}) {
    const auto built = build_with(step, "grids=n.gsb", files);
    ASSERT_TRUE(built) << built.error();
    EXPECT_NEAR((*run_deg(*built, true, 1, 89.99))[1], 89.99 * kDeg + 36 * kArcSec, 1e-13) << step;
    EXPECT_EQ(run_deg(*built, true, 1, 90).error(), ProjError::InvalidCoordinate) << step;
    EXPECT_EQ(run_deg(*built, true, 1, 89.995).error(), ProjError::InvalidCoordinate) << step;
  }
  // Shifts of 36" away from the south pole: no point is shifted onto the
  // pole. hgridshift returns the point it finds landing nearest, on the
  // grid; gridshift fails as its search leaves the grid.
  const Lattice south{-90, 0, 0.5, 5, 5};
  auto s = ntv2_sub("S", "NONE", south, 0);
  for (auto& node : s.nodes) node = {36.f, 0.f};
  const Files south_files{{"s.gsb", tf::ntv2({s})}};
  for (const char* step : {"hgridshift", "gridshift"}) {
    const auto built = build_with(step, "grids=s.gsb", south_files);
    ASSERT_TRUE(built) << built.error();
    const auto back = run_deg(*built, false, 1, -90);
    EXPECT_TRUE(!back || std::fabs((*back)[1]) <= kDeg * 90) << step;
    EXPECT_NEAR((*run_deg(*built, false, 1, -89))[1], -89 * kDeg - 36 * kArcSec, 1e-12) << step;
  }
}

}  // namespace
}  // namespace tervane_transformations::testing
