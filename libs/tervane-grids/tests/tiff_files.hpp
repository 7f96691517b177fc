#pragma once
// Writers of small TIFF/GeoTIFF files for tests, following the TIFF 6.0
// layout: a byte-order mark, 42, the first directory offset, then data
// blocks and directories. Header-only so that the tests of the grid-based
// steps can build their fixtures the same way.
//
// `TiffFile` places raw entries and blobs; `grid_tiff` builds a whole grid
// directory from sample values with a chosen layout, compression (none,
// LZW, Deflate in stored blocks) and predictor.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../pellor-lzw/tests/lzw_writer.hpp"

namespace tervane_grids::test_files {

enum TiffType : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kFloat = 11, kDouble = 12 };

// One directory entry with its values already in file byte order.
struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> data;          // the values; inline when at most 4 bytes
  std::optional<std::uint32_t> raw_value;  // overrides the value field (e.g. a lying offset)
};

class TiffFile {
 public:
  explicit TiffFile(bool big_endian) : big_(big_endian) {
    bytes_ = {static_cast<std::uint8_t>(big_ ? 'M' : 'I'), static_cast<std::uint8_t>(big_ ? 'M' : 'I')};
    put16(bytes_, 42);
    put32(bytes_, 0);
  }
  bool big_endian() const { return big_; }

  // Number encoders in the file's byte order.
  void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (big_ ? 8 - 8 * i : 8 * i)));
  }
  void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
  }
  void put64(std::vector<std::uint8_t>& out, std::uint64_t v) const {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (big_ ? 56 - 8 * i : 8 * i)));
  }

  TiffEntry shorts(std::uint16_t tag, const std::vector<std::uint16_t>& v) const {
    TiffEntry e{tag, kShort, static_cast<std::uint32_t>(v.size()), {}, {}};
    for (auto x : v) put16(e.data, x);
    return e;
  }
  TiffEntry longs(std::uint16_t tag, const std::vector<std::uint32_t>& v) const {
    TiffEntry e{tag, kLong, static_cast<std::uint32_t>(v.size()), {}, {}};
    for (auto x : v) put32(e.data, x);
    return e;
  }
  TiffEntry doubles(std::uint16_t tag, const std::vector<double>& v) const {
    TiffEntry e{tag, kDouble, static_cast<std::uint32_t>(v.size()), {}, {}};
    for (auto x : v) put64(e.data, std::bit_cast<std::uint64_t>(x));
    return e;
  }
  TiffEntry floats(std::uint16_t tag, const std::vector<float>& v) const {
    TiffEntry e{tag, kFloat, static_cast<std::uint32_t>(v.size()), {}, {}};
    for (auto x : v) put32(e.data, std::bit_cast<std::uint32_t>(x));
    return e;
  }
  TiffEntry rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& v) const {
    TiffEntry e{tag, kRational, static_cast<std::uint32_t>(v.size()), {}, {}};
    for (auto [n, d] : v) put32(e.data, n), put32(e.data, d);
    return e;
  }
  // A NUL-terminated text (the NUL counts).
  TiffEntry ascii(std::uint16_t tag, const std::string& s, std::uint16_t type = kAscii) const {
    TiffEntry e{tag, type, static_cast<std::uint32_t>(s.size() + 1), {}, {}};
    e.data.assign(s.begin(), s.end());
    e.data.push_back(0);
    return e;
  }

  // Appends a block of bytes and returns its offset.
  std::uint32_t blob(const std::vector<std::uint8_t>& data) {
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    if (bytes_.size() % 2) bytes_.push_back(0);
    return at;
  }

  // Appends a directory (entries in the order given) and links it after the
  // previous one (or from the header). Returns its offset.
  std::uint32_t directory(const std::vector<TiffEntry>& entries) {
    std::vector<std::array<std::uint8_t, 4>> fields;
    for (const auto& e : entries) {
      std::array<std::uint8_t, 4> field{};
      std::vector<std::uint8_t> encoded;
      if (e.raw_value) {
        put32(encoded, *e.raw_value);
      } else if (e.data.size() <= 4) {
        encoded = e.data;  // left-justified, as stored
      } else {
        put32(encoded, blob(e.data));
      }
      std::memcpy(field.data(), encoded.data(), encoded.size());
      fields.push_back(field);
    }
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    put16(bytes_, static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      put16(bytes_, entries[i].tag);
      put16(bytes_, entries[i].type);
      put32(bytes_, entries[i].count);
      bytes_.insert(bytes_.end(), fields[i].begin(), fields[i].end());
    }
    const std::size_t next_field = bytes_.size();
    put32(bytes_, 0);
    link(at);
    last_link_ = next_field;
    return at;
  }

  // Points the last next-directory field (or the header) at `offset`.
  void link(std::uint32_t offset) {
    std::vector<std::uint8_t> v;
    put32(v, offset);
    std::memcpy(bytes_.data() + last_link_, v.data(), 4);
  }

  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  bool big_;
  std::vector<std::uint8_t> bytes_;
  std::size_t last_link_ = 4;  // the field the next directory is linked from
};

// ---- Encoders for strip and tile data ----

inline std::uint32_t adler32(const std::vector<std::uint8_t>& d) {
  std::uint32_t a = 1, b = 0;
  for (auto c : d) a = (a + c) % 65521, b = (b + a) % 65521;
  return (b << 16) | a;
}

// A zlib stream of stored blocks.
inline std::vector<std::uint8_t> zlib_stored(const std::vector<std::uint8_t>& d) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, d.size() - pos);
    out.push_back(pos + n == d.size() ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < d.size());
  const std::uint32_t a = adler32(d);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(a >> s));
  return out;
}

// TIFF LZW, with a clear code when the table fills (the LZW package's test
// encoder).
inline std::vector<std::uint8_t> lzw(const std::vector<std::uint8_t>& data) {
  return pellor_lzw::testing::lzw_encode(data, true);
}

// The forward predictors on one chunk (rows of `row_length` bytes).
inline void apply_predictor(std::vector<std::uint8_t>& d, int predictor, std::size_t row_length, std::size_t spp,
                            std::size_t size, bool big) {
  if (predictor == 1) return;
  for (std::size_t row = 0; row + row_length <= d.size(); row += row_length) {
    std::uint8_t* r = d.data() + row;
    const std::size_t n = row_length / size;
    if (predictor == 2) {
      auto load = [&](std::size_t k) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < size; ++i) v = (v << 8) | r[k * size + (big ? i : size - 1 - i)];
        return v;
      };
      auto store = [&](std::size_t k, std::uint64_t v) {
        for (std::size_t i = 0; i < size; ++i) r[k * size + (big ? size - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
      };
      for (std::size_t k = n; k-- > spp;) store(k, load(k) - load(k - spp));
    } else {
      std::vector<std::uint8_t> planes(row_length);
      for (std::size_t l = 0; l < n; ++l)
        for (std::size_t p = 0; p < size; ++p) planes[p * n + l] = r[l * size + (big ? p : size - 1 - p)];
      for (std::size_t i = row_length; i-- > spp;) planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - spp]);
      std::memcpy(r, planes.data(), row_length);
    }
  }
}

// ---- Whole grid directories ----

struct GridTiffSpec {
  std::uint32_t width = 3, height = 2, spp = 1;
  std::uint16_t sample_format = 3, bits = 32;
  // Samples in pixel order ((y * width + x) * spp + s), stored in the type
  // above (integers truncated).
  std::vector<double> samples;
  std::uint16_t compression = 1, predictor = 1, planar = 1;
  std::uint32_t rows_per_strip = 0;           // 0: no RowsPerStrip tag
  std::uint32_t tile_width = 0, tile_length = 0;  // non-zero: tiles
  std::vector<double> pixel_scale = {0.5, 0.25, 0};
  std::vector<double> tiepoint = {0, 0, 0, 10, 50, 0};
  std::optional<std::string> nodata;
  std::optional<std::string> metadata;
  std::vector<TiffEntry> extra;  // appended after the standard entries
  std::vector<std::uint16_t> omit;  // standard tags to leave out
};

inline std::vector<std::uint8_t> encode_sample(const TiffFile& f, const GridTiffSpec& s, double v) {
  std::vector<std::uint8_t> out;
  if (s.sample_format == 3 && s.bits == 32) f.put32(out, std::bit_cast<std::uint32_t>(static_cast<float>(v)));
  else if (s.sample_format == 3 && s.bits == 64) f.put64(out, std::bit_cast<std::uint64_t>(v));
  else if (s.bits == 16) f.put16(out, static_cast<std::uint16_t>(static_cast<std::int64_t>(v)));
  else if (s.bits == 32) f.put32(out, static_cast<std::uint32_t>(static_cast<std::int64_t>(v)));
  else out.push_back(static_cast<std::uint8_t>(static_cast<std::int64_t>(v)));
  return out;
}

// Adds one grid directory to `f`.
inline void grid_tiff(TiffFile& f, const GridTiffSpec& s) {
  const std::size_t size = s.bits / 8;
  const bool tiled = s.tile_width > 0;
  const bool chunky = s.planar == 1;
  const std::size_t cspp = chunky ? s.spp : 1;
  const std::size_t cw = tiled ? s.tile_width : s.width;
  const std::size_t rps = s.rows_per_strip ? s.rows_per_strip : s.height;
  const std::size_t ch_rows = tiled ? s.tile_length : rps;
  const std::size_t across = tiled ? (s.width + cw - 1) / cw : 1;
  const std::size_t down = (s.height + ch_rows - 1) / ch_rows;
  const std::size_t planes = chunky ? 1 : s.spp;

  std::vector<std::uint32_t> offsets, counts;
  for (std::size_t plane = 0; plane < planes; ++plane) {
    for (std::size_t ty = 0; ty < down; ++ty) {
      for (std::size_t tx = 0; tx < across; ++tx) {
        // Strips hold only the rows left in the image; tiles are always whole.
        const std::size_t rows = tiled ? ch_rows : std::min(ch_rows, s.height - ty * ch_rows);
        std::vector<std::uint8_t> chunk;
        for (std::size_t r = 0; r < rows; ++r)
          for (std::size_t c = 0; c < cw; ++c)
            for (std::size_t k = 0; k < cspp; ++k) {
              const std::size_t y = ty * ch_rows + r, x = tx * cw + c, comp = chunky ? k : plane;
              const double v = (y < s.height && x < s.width) ? s.samples[(y * s.width + x) * s.spp + comp] : 0;
              const auto b = encode_sample(f, s, v);
              chunk.insert(chunk.end(), b.begin(), b.end());
            }
        apply_predictor(chunk, s.predictor, cw * cspp * size, cspp, size, f.big_endian());
        if (s.compression == 5) chunk = lzw(chunk);
        else if (s.compression == 8) chunk = zlib_stored(chunk);
        offsets.push_back(f.blob(chunk));
        counts.push_back(static_cast<std::uint32_t>(chunk.size()));
      }
    }
  }

  std::vector<TiffEntry> e;
  auto add = [&](TiffEntry entry) {
    for (auto t : s.omit)
      if (t == entry.tag) return;
    e.push_back(std::move(entry));
  };
  add(f.longs(256, {s.width}));
  add(f.longs(257, {s.height}));
  add(f.shorts(258, std::vector<std::uint16_t>(s.spp, s.bits)));
  add(f.shorts(259, {s.compression}));
  if (!tiled) add(f.longs(273, offsets));
  add(f.shorts(277, {static_cast<std::uint16_t>(s.spp)}));
  if (!tiled && s.rows_per_strip) add(f.longs(278, {s.rows_per_strip}));
  if (!tiled) add(f.longs(279, counts));
  add(f.shorts(284, {s.planar}));
  if (s.predictor != 1) add(f.shorts(317, {s.predictor}));
  if (tiled) {
    add(f.longs(322, {s.tile_width}));
    add(f.longs(323, {s.tile_length}));
    add(f.longs(324, offsets));
    add(f.longs(325, counts));
  }
  add(f.shorts(339, std::vector<std::uint16_t>(s.spp, s.sample_format)));
  add(f.doubles(33550, s.pixel_scale));
  add(f.doubles(33922, s.tiepoint));
  if (s.metadata) add(f.ascii(42112, *s.metadata));
  if (s.nodata) add(f.ascii(42113, *s.nodata));
  e.insert(e.end(), s.extra.begin(), s.extra.end());
  f.directory(e);
}

inline std::vector<std::uint8_t> grid_tiff_file(const GridTiffSpec& s, bool big_endian = false) {
  TiffFile f(big_endian);
  grid_tiff(f, s);
  return std::move(f.bytes());
}

}  // namespace tervane_grids::test_files
