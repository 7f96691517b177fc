#pragma once
// Writers of small GTX, NTv2 and NADCON files for tests, following the
// formats' published layouts. Header-only so that the tests of the grid-based steps
// can build their fixtures the same way.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tervane_grids::test_files {

class ByteWriter {
 public:
  explicit ByteWriter(bool big_endian) : big_(big_endian) {}

  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put(static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
  }
  void i32(std::int32_t v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) {
    const auto u = std::bit_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) put(static_cast<std::uint8_t>(u >> (big_ ? 56 - 8 * i : 8 * i)));
  }
  // Exactly n bytes: the text cut or padded with `pad`.
  void text(const std::string& s, std::size_t n, char pad = ' ') {
    for (std::size_t i = 0; i < n; ++i) put(static_cast<std::uint8_t>(i < s.size() ? s[i] : pad));
  }
  void put(std::uint8_t b) { bytes.push_back(b); }

  std::vector<std::uint8_t> bytes;

 private:
  bool big_;
};

// A GTX file: header, then `values` as given (south row first, west first).
inline std::vector<std::uint8_t> gtx(double ll_lat, double ll_lon, double lat_inc, double lon_inc, std::int32_t rows,
                                     std::int32_t columns, const std::vector<float>& values) {
  ByteWriter w(true);
  w.f64(ll_lat);
  w.f64(ll_lon);
  w.f64(lat_inc);
  w.f64(lon_inc);
  w.i32(rows);
  w.i32(columns);
  for (float v : values) w.f32(v);
  return std::move(w.bytes);
}

// One NTv2 sub-grid. Bounds and spacings in arc-seconds, longitudes positive
// west, as the file stores them. Nodes are (latitude shift, longitude shift
// positive west) in file order: south row first, each row east to west.
struct Ntv2SubGridSpec {
  std::string name;
  std::string parent = "NONE";
  double s_lat = 0, n_lat = 3600, e_long = 0, w_long = 3600, lat_inc = 3600, long_inc = 3600;
  std::vector<std::pair<float, float>> nodes;  // empty: one node per lattice point, all zero
  std::optional<std::int32_t> gs_count;        // none: the number of nodes written
};

inline std::size_t ntv2_node_count(const Ntv2SubGridSpec& s) {
  const auto rows = static_cast<std::size_t>((s.n_lat - s.s_lat) / s.lat_inc + 1.5);
  const auto cols = static_cast<std::size_t>((s.w_long - s.e_long) / s.long_inc + 1.5);
  return rows * cols;
}

inline std::vector<std::uint8_t> ntv2(const std::vector<Ntv2SubGridSpec>& subs, bool big_endian = false,
                                      const std::string& gs_type = "SECONDS", std::int32_t num_file = -1) {
  ByteWriter w(big_endian);
  auto label = [&](const char* l) { w.text(l, 8); };
  label("NUM_OREC");
  w.i32(11);
  w.i32(0);
  label("NUM_SREC");
  w.i32(11);
  w.i32(0);
  label("NUM_FILE");
  w.i32(num_file >= 0 ? num_file : static_cast<std::int32_t>(subs.size()));
  w.i32(0);
  label("GS_TYPE");
  w.text(gs_type, 8);
  const char* rest[] = {"VERSION", "SYSTEM_F", "SYSTEM_T", "MAJOR_F", "MINOR_F", "MAJOR_T", "MINOR_T"};
  for (const char* l : rest) {
    label(l);
    if (std::strncmp(l, "MAJOR", 5) == 0 || std::strncmp(l, "MINOR", 5) == 0) {
      w.f64(6378137.0);
    } else {
      w.text("X", 8);
    }
  }
  for (const auto& s : subs) {
    std::vector<std::pair<float, float>> nodes = s.nodes;
    if (nodes.empty()) nodes.assign(ntv2_node_count(s), {0.f, 0.f});
    label("SUB_NAME");
    w.text(s.name, 8);
    label("PARENT");
    w.text(s.parent, 8);
    label("CREATED");
    w.text("", 8);
    label("UPDATED");
    w.text("", 8);
    label("S_LAT");
    w.f64(s.s_lat);
    label("N_LAT");
    w.f64(s.n_lat);
    label("E_LONG");
    w.f64(s.e_long);
    label("W_LONG");
    w.f64(s.w_long);
    label("LAT_INC");
    w.f64(s.lat_inc);
    label("LONG_INC");
    w.f64(s.long_inc);
    label("GS_COUNT");
    w.i32(s.gs_count ? *s.gs_count : static_cast<std::int32_t>(nodes.size()));
    w.i32(0);
    for (const auto& [dlat, dlon] : nodes) {
      w.f32(dlat);
      w.f32(dlon);
      w.f32(0.01f);
      w.f32(0.01f);
    }
  }
  return std::move(w.bytes);
}

// One file of a NADCON pair (little-endian records of 4 x (columns + 1)
// bytes): the header record, then a record per row, south row first, of a
// float32 0 and the row's `values` from west to east. Header values in
// degrees. Fewer values than rows x columns leave the file short.
struct NadconSpec {
  std::int32_t columns = 24, rows = 2, planes = 1;
  float west = 0, lon_inc = 1, south = 0, lat_inc = 1;
  std::vector<float> values;  // rows x columns; empty: all zero
};

inline std::vector<std::uint8_t> nadcon(const NadconSpec& s) {
  ByteWriter w(false);
  const std::size_t record = 4 * (static_cast<std::size_t>(s.columns < 0 ? 0 : s.columns) + 1);
  w.text("test grid, written from the published layout", 56);
  w.text("NADGRD", 8);
  w.i32(s.columns);
  w.i32(s.rows);
  w.i32(s.planes);
  w.f32(s.west);
  w.f32(s.lon_inc);
  w.f32(s.south);
  w.f32(s.lat_inc);
  w.f32(0);  // the angle
  while (w.bytes.size() < record) w.put(0);
  std::vector<float> values = s.values;
  if (values.empty() && s.rows > 0 && s.columns > 0)
    values.assign(static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.columns), 0.f);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i % static_cast<std::size_t>(s.columns) == 0) w.f32(0);
    w.f32(values[i]);
  }
  return std::move(w.bytes);
}

}  // namespace tervane_grids::test_files
