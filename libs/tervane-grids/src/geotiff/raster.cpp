// One image directory to a grid: tags, georeferencing, strips and tiles,
// decompression, predictors, sample conversion, nodata, scale and offset.

#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>
#include <cmath>
#include <limits>

#include "../bytes.hpp"
#include "pellor_deflate/zlib.hpp"
#include "pellor_lzw/decoder.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/units.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/geotiff/predictor.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_grids::geotiff {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr auto kInvalid = ProjError::FileNotFoundOrInvalid;
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 29;
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 31;
// How far past its size a chunk is decoded, to see whether it holds more
// (data of another shape) or ends there; not without bound, since a few
// bytes can expand a thousandfold.
constexpr std::size_t kDecodeSlack = 65536;

// a * b, or nullopt on overflow.
std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

ProjResult<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  const auto r = mul(a, b);
  if (!r) return fail(kInvalid);
  return *r;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) noexcept { return a / b + (a % b != 0 ? 1 : 0); }

// A tag's first value, or the default when the tag is absent.
ProjResult<std::uint32_t> scalar_or(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                    std::uint16_t tag, std::uint32_t fallback, bool big) {
  const IfdEntry* e = find_entry(entries, tag);
  if (e == nullptr) return fallback;
  return e->scalar_u32(bytes, big);
}

ProjResult<std::uint32_t> required_scalar(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                          std::uint16_t tag, bool big) {
  const IfdEntry* e = find_entry(entries, tag);
  if (e == nullptr) return fail(kInvalid);
  return e->scalar_u32(bytes, big);
}

ProjResult<std::vector<std::uint32_t>> required_u32_array(std::span<const std::uint8_t> bytes,
                                                          std::span<const IfdEntry> entries, std::uint16_t tag,
                                                          bool big) {
  const IfdEntry* e = find_entry(entries, tag);
  if (e == nullptr) return fail(kInvalid);
  return e->read_u32_array(bytes, big);
}

// Converts `count` samples starting at sample `first` of `data` into `out`.
// The caller has checked that they lie inside `data`.
template <class Sink>
void convert_samples(std::span<const std::uint8_t> data, std::size_t first, std::size_t count, SampleType type,
                     bool big, Sink&& sink) {
  const std::size_t size = type.size();
  const std::uint8_t* p = data.data() + first * size;
  switch (type) {
    case SampleType::I16:
      for (std::size_t i = 0; i < count; ++i, p += 2) {
        const auto u = static_cast<std::uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
        sink(i, static_cast<float>(static_cast<std::int16_t>(u)));
      }
      break;
    case SampleType::U16:
      for (std::size_t i = 0; i < count; ++i, p += 2)
        sink(i, static_cast<float>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]));
      break;
    case SampleType::I32:
      for (std::size_t i = 0; i < count; ++i, p += 4)
        sink(i, static_cast<float>(detail::load_i32(data, static_cast<std::size_t>(p - data.data()), big)));
      break;
    case SampleType::U32:
      for (std::size_t i = 0; i < count; ++i, p += 4)
        sink(i, static_cast<float>(detail::load_u32(data, static_cast<std::size_t>(p - data.data()), big)));
      break;
    case SampleType::F32:
      for (std::size_t i = 0; i < count; ++i, p += 4)
        sink(i, detail::load_f32(data, static_cast<std::size_t>(p - data.data()), big));
      break;
    case SampleType::F64:
      for (std::size_t i = 0; i < count; ++i, p += 8)
        sink(i, static_cast<float>(detail::load_f64(data, static_cast<std::size_t>(p - data.data()), big)));
      break;
  }
}

// The decoded bytes of one chunk, as many as the stream holds up to
// `limit` (LZW stops there, Deflate fails beyond it); uncompressed data is
// the stored bytes.
ProjResult<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stored, std::uint16_t compression,
                                              std::size_t limit) {
  switch (compression) {
    case 1:
      return std::vector<std::uint8_t>(stored.begin(), stored.end());
    case 5: {
      auto r = pellor_lzw::decompress_tiff(stored, limit);
      if (!r) return fail(kInvalid);
      return std::move(*r);
    }
    case 8: {
      auto r = pellor_deflate::zlib_decompress(stored, limit);
      if (!r) return fail(kInvalid);
      return std::move(*r);
    }
    default:
      return fail(kInvalid);
  }
}

// One strip or tile of a directory: where it is said to be stored, and the
// sizes the header gives it.
struct Chunk {
  const char* what;  // "strip" or "tile"
  std::size_t index;
  std::uint32_t offset, count;
  std::uint64_t expected;  // bytes of the rows the image takes from it
  std::uint64_t whole;     // bytes of a whole chunk: a last strip may be written so
  std::uint64_t row_bytes;
  std::uint32_t chunk_spp;
  const char* shape;  // the tags that give `expected`
};

// Decompresses one chunk, holds it to the size the header gives it, and
// undoes the predictor on its expected bytes.
ProjResult<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> bytes, const RasterParams& p,
                                                   const Chunk& c) {
  const bool strip = c.what[0] == 's';
  const auto refuse = [&](const std::string& why) {
    return fail(file_refusal(p.name, std::string(c.what) + " " + std::to_string(c.index) + " (" +
                                         (strip ? "StripOffsets, StripByteCounts" : "TileOffsets, TileByteCounts") +
                                         ", Compression " + std::to_string(p.compression) + ") " + why));
  };
  if (std::uint64_t{c.offset} + c.count > bytes.size()) return refuse("lies beyond the end of the file");
  if (c.whole > kMaxChunkBytes) return refuse("would hold more than 2147483648 bytes");
  const auto stored = bytes.subspan(c.offset, c.count);
  const auto expected = static_cast<std::size_t>(c.expected), whole = static_cast<std::size_t>(c.whole);
  auto data = inflate(stored, p.compression, whole + kDecodeSlack);
  // An LZW stream may lack its end code, or have it written at the code
  // width before the last code's entry: decoding on past the data then
  // fails, where a stream that holds more data goes on. It is read to the
  // bytes needed, as the format's readers do.
  if (!data && p.compression == 5) data = inflate(stored, p.compression, expected);
  if (!data) return refuse("does not decode");
  if (data->size() != expected && data->size() != whole) {
    return refuse("decodes to " + std::to_string(data->size()) + " bytes where " + c.shape + " make " +
                  std::to_string(expected) + ": they do not fit the data");
  }
  data->resize(expected);
  TRY_VOID(predictor::undo_predictor(*data, p.predictor, c.row_bytes, c.chunk_spp, p.sample_type.size(), p.big_endian));
  return std::move(*data);
}

// The zero-filled sample buffer of the layouts that place chunks by
// position, allocated once the first chunk has decoded: a damaged file then
// fails before claiming memory for its whole declared size.
void allocate_once(std::vector<float>& out, std::uint64_t total) {
  if (out.empty()) out.assign(static_cast<std::size_t>(total), 0.0f);
}

ProjResult<std::vector<float>> read_strips(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                           const RasterParams& p) {
  const bool big = p.big_endian;
  const auto refuse = [&](const std::string& why) { return fail(file_refusal(p.name, why)); };
  const std::uint32_t rows_per_strip = TRY(scalar_or(bytes, entries, tag::kRowsPerStrip, p.height, big));
  if (rows_per_strip == 0) return refuse("RowsPerStrip is 0");
  const auto offsets = TRY(required_u32_array(bytes, entries, tag::kStripOffsets, big));
  const auto counts = TRY(required_u32_array(bytes, entries, tag::kStripByteCounts, big));
  if (offsets.size() != counts.size()) return refuse("StripOffsets and StripByteCounts differ in length");
  const std::size_t size = p.sample_type.size();
  const bool chunky = p.planar_configuration == 1;
  const std::uint64_t strips_per_plane = ceil_div(p.height, rows_per_strip);
  const std::uint64_t strips = chunky ? strips_per_plane : TRY(checked_mul(strips_per_plane, p.samples_per_pixel));
  if (offsets.size() != strips) {
    return refuse("StripOffsets holds " + std::to_string(offsets.size()) + " strips where ImageLength, RowsPerStrip, " +
                  "SamplesPerPixel and PlanarConfiguration make " + std::to_string(strips));
  }
  const std::uint64_t pixel_row = chunky ? TRY(checked_mul(p.width, p.samples_per_pixel)) : p.width;
  const std::uint64_t row_bytes = TRY(checked_mul(pixel_row, size));
  // A last strip written with all RowsPerStrip rows is no other shape (when
  // such a strip could be read at all: RowsPerStrip may stand far above the
  // height for "one strip").
  auto whole = mul(rows_per_strip, row_bytes);
  if (whole && *whole > kMaxChunkBytes) whole.reset();
  Chunk c{"strip", 0, 0, 0, 0, 0, row_bytes, chunky ? p.samples_per_pixel : 1,
          "ImageWidth, ImageLength, RowsPerStrip, SamplesPerPixel and BitsPerSample"};

  std::vector<float> out;
  if (chunky) {
    // Uncompressed data is known to be in the file; otherwise grow as strips
    // arrive rather than trusting the declared size.
    if (p.compression == 1) out.reserve(static_cast<std::size_t>(p.total));
  }
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint64_t plane = k / strips_per_plane;
    const std::uint64_t first_row = (k % strips_per_plane) * rows_per_strip;
    const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, p.height - first_row);
    c.index = k;
    c.offset = offsets[k];
    c.count = counts[k];
    c.expected = TRY(checked_mul(rows, row_bytes));
    c.whole = whole ? std::max(*whole, c.expected) : c.expected;
    const auto data = TRY(decode_chunk(bytes, p, c));
    if (chunky) {
      const std::size_t n = static_cast<std::size_t>(c.expected / size);
      const std::size_t base = out.size();
      out.resize(base + n);
      convert_samples(data, 0, n, p.sample_type, big, [&](std::size_t i, float v) { out[base + i] = v; });
    } else {
      allocate_once(out, p.total);
      const std::size_t spp = p.samples_per_pixel;
      float* dst = out.data() + static_cast<std::size_t>(first_row) * p.width * spp + plane;
      convert_samples(data, 0, static_cast<std::size_t>(rows * p.width), p.sample_type, big,
                      [&](std::size_t i, float v) { dst[i * spp] = v; });
    }
  }
  return out;
}

ProjResult<std::vector<float>> read_tiles(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                          const RasterParams& p) {
  const bool big = p.big_endian;
  const auto refuse = [&](const std::string& why) { return fail(file_refusal(p.name, why)); };
  const std::uint32_t tile_width = TRY(required_scalar(bytes, entries, tag::kTileWidth, big));
  const std::uint32_t tile_length = TRY(required_scalar(bytes, entries, tag::kTileLength, big));
  const auto offsets = TRY(required_u32_array(bytes, entries, tag::kTileOffsets, big));
  const auto counts = TRY(required_u32_array(bytes, entries, tag::kTileByteCounts, big));
  if (tile_width == 0) return refuse("TileWidth is 0");
  if (tile_length == 0) return refuse("TileLength is 0");
  const bool chunky = p.planar_configuration == 1;
  const std::size_t size = p.sample_type.size();
  const std::uint32_t chunk_spp = chunky ? p.samples_per_pixel : 1;
  const std::uint64_t tile_row = TRY(checked_mul(tile_width, chunk_spp));
  const std::uint64_t row_bytes = TRY(checked_mul(tile_row, size));
  const std::uint64_t tile_bytes = TRY(checked_mul(tile_length, row_bytes));
  if (tile_bytes > kMaxChunkBytes) return refuse("TileWidth and TileLength make tiles of more than 2147483648 bytes");
  const std::uint64_t across = ceil_div(p.width, tile_width), down = ceil_div(p.height, tile_length);
  const std::uint64_t tiles_per_plane = across * down;  // both at most 2^32, the image at most 2^29 samples
  const std::uint64_t tiles = chunky ? tiles_per_plane : TRY(checked_mul(tiles_per_plane, p.samples_per_pixel));
  if (offsets.size() != counts.size()) return refuse("TileOffsets and TileByteCounts differ in length");
  if (offsets.size() != tiles) {
    return refuse("TileOffsets holds " + std::to_string(offsets.size()) + " tiles where ImageWidth, ImageLength, " +
                  "TileWidth, TileLength, SamplesPerPixel and PlanarConfiguration make " + std::to_string(tiles));
  }
  Chunk c{"tile", 0, 0, 0, tile_bytes, tile_bytes, row_bytes, chunk_spp,
          "TileWidth, TileLength, SamplesPerPixel and BitsPerSample"};

  const std::size_t spp = p.samples_per_pixel;
  std::vector<float> out;
  const std::uint32_t planes = chunky ? 1 : p.samples_per_pixel;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    for (std::uint64_t ty = 0; ty < down; ++ty) {
      for (std::uint64_t tx = 0; tx < across; ++tx) {
        const auto index = static_cast<std::size_t>(plane * tiles_per_plane + ty * across + tx);
        c.index = index;
        c.offset = offsets[index];
        c.count = counts[index];
        const auto data = TRY(decode_chunk(bytes, p, c));
        allocate_once(out, p.total);
        const std::uint64_t y0 = ty * tile_length, x0 = tx * tile_width;
        const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(tile_length, p.height - y0));
        const std::size_t cols = static_cast<std::size_t>(std::min<std::uint64_t>(tile_width, p.width - x0));
        for (std::size_t r = 0; r < rows; ++r) {
          float* dst = out.data() + ((static_cast<std::size_t>(y0) + r) * p.width + static_cast<std::size_t>(x0)) * spp;
          if (chunky) {
            convert_samples(data, r * tile_width * spp, cols * spp, p.sample_type, big,
                            [&](std::size_t i, float v) { dst[i] = v; });
          } else {
            convert_samples(data, r * tile_width, cols, p.sample_type, big,
                            [&](std::size_t i, float v) { dst[i * spp + plane] = v; });
          }
        }
      }
    }
  }
  return out;
}

// Whether the GeoKeys say the tie point names a pixel's corner
// (GTRasterTypeGeoKey 1025 = 1, RasterPixelIsArea) rather than its centre
// (2, RasterPixelIsPoint). Without the key the tie point is taken as a node,
// as grids written without GeoKeys expect. Any other value says nothing of
// where the nodes are.
ProjResult<bool> pixel_is_area(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries, bool big,
                               std::string_view name) {
  const IfdEntry* e = find_entry(entries, tag::kGeoKeyDirectory);
  if (e == nullptr) return false;
  const auto keys = e->read_u32_array(bytes, big);
  if (!keys || keys->size() < 4) return false;
  const std::size_t n = std::min<std::size_t>((*keys)[3], (keys->size() - 4) / 4);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t* key = keys->data() + 4 + 4 * k;
    if (key[0] != 1025) continue;
    if (key[1] != 0 || (key[3] != 1 && key[3] != 2)) {
      return fail(file_refusal(name, key[1] != 0 ? std::string("GTRasterTypeGeoKey points into another tag instead of holding its value")
                                                 : "GTRasterTypeGeoKey " + std::to_string(key[3]) +
                                                       " is neither pixel-is-area (1) nor pixel-is-point (2)"));
    }
    return key[3] == 1;
  }
  return false;
}

// Every tie point after the first must name the node that the first and
// the scale put at its raster position.
ProjResult<void> tie_points_agree(std::span<const double> tie, double sx, double sy, std::string_view name) {
  for (std::size_t k = 6; k + 6 <= tie.size(); k += 6) {
    const double di = tie[k] - tie[0], dj = tie[k + 1] - tie[1];
    const double off_x = (tie[k + 3] - (tie[3] + sx * di)) / sx;
    const double off_y = (tie[k + 4] - (tie[4] - sy * dj)) / sy;
    if (!(std::fabs(off_x) <= rounding_slack(di)) || !(std::fabs(off_y) <= rounding_slack(dj))) {
      return fail(file_refusal(name, "ModelTiepoint " + std::to_string(k / 6 + 1) +
                                         " disagrees with the first tie point and ModelPixelScale"));
    }
  }
  return {};
}

// Why the metadata of band `b` cannot say what its values mean, or nothing.
std::optional<std::string> band_fault(const metadata::GeoTiffBandSemantics& m, std::size_t b) {
  const std::string band = "band " + std::to_string(b) + ": ";
  if (!m.unit_known()) return band + "UNITTYPE \"" + *m.unit_type + "\" is no unit of the unit tables";
  // A scale of 0 would make every value 0, the grid a silent identity.
  if (m.scale && (!std::isfinite(*m.scale) || *m.scale == 0))
    return band + "the scale " + number_text(*m.scale) + " is not a finite number other than 0";
  if (m.offset && !std::isfinite(*m.offset)) return band + "the offset " + number_text(*m.offset) + " is not a finite number";
  // Only the longitude band's direction turns its values round.
  if (m.description == "longitude_offset" && m.positive_value && !m.positive_value->empty() &&
      *m.positive_value != "east" && *m.positive_value != "west")
    return band + "positive_value \"" + *m.positive_value + "\" of a longitude_offset band is neither east nor west";
  return std::nullopt;
}

// The nodata text as a 32-bit float: decimal notation with optional sign,
// fraction and exponent, or the words for infinity and not-a-number.
std::optional<float> parse_f32(std::string_view text) {
  const auto wide = support::parse_f64(text);
  if (!wide) return std::nullopt;
  if (!std::isfinite(*wide)) return static_cast<float>(*wide);
  // Rounded once from the decimal text, not through a double.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    const float big = std::fabs(*wide) > 1 ? std::numeric_limits<float>::infinity() : 0.0f;
    return std::signbit(*wide) ? -big : big;
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return static_cast<float>(*wide);
  return v;
}

}  // namespace

ProjResult<SampleType> SampleType::resolve(std::uint32_t sample_format, std::uint32_t bits_per_sample) {
  if (bits_per_sample == 16 && sample_format == 2) return SampleType(I16);
  if (bits_per_sample == 16 && sample_format == 1) return SampleType(U16);
  if (bits_per_sample == 32 && sample_format == 2) return SampleType(I32);
  if (bits_per_sample == 32 && sample_format == 1) return SampleType(U32);
  if (bits_per_sample == 32 && sample_format == 3) return SampleType(F32);
  if (bits_per_sample == 64 && sample_format == 3) return SampleType(F64);
  return fail(ProjError::NotSupported);
}

ProjResult<std::vector<std::uint8_t>> decompress_chunk(std::span<const std::uint8_t> stored,
                                                       std::uint16_t compression, std::uint64_t expected) {
  if (expected > kMaxChunkBytes) return fail(kInvalid);
  const auto want = static_cast<std::size_t>(expected);
  auto out = TRY(inflate(compression == 1 ? stored.first(std::min(stored.size(), want)) : stored, compression,
                         compression == 8 ? want + kDecodeSlack : want));
  if (out.size() < want) return fail(kInvalid);
  out.resize(want);
  return out;
}

ProjResult<float> decode_sample(std::span<const std::uint8_t> bytes, std::size_t index, SampleType type,
                                bool big_endian) {
  const std::size_t size = type.size();
  if (index >= bytes.size() / size) return fail(kInvalid);
  float v = 0;
  convert_samples(bytes, index, 1, type, big_endian, [&](std::size_t, float x) { v = x; });
  return v;
}

std::optional<float> read_nodata(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                 bool big_endian) {
  const IfdEntry* e = find_entry(entries, tag::kGdalNodata);
  if (e == nullptr) return std::nullopt;
  const auto text = e->read_ascii(bytes, big_endian);
  if (!text) return std::nullopt;
  return parse_f32(support::trim_white_space(*text));
}

ProjResult<std::vector<GridBand>> split_into_bands(std::span<const float> samples, std::uint64_t pixel_count,
                                                   std::uint32_t samples_per_pixel, const GridExtent& extent,
                                                   std::optional<float> nodata, const GdalMetadata& metadata) {
  const auto needed = mul(pixel_count, samples_per_pixel);
  if (!needed || *needed > samples.size()) return fail(kInvalid);
  const std::size_t n = static_cast<std::size_t>(pixel_count), spp = samples_per_pixel;
  std::vector<GridBand> bands;
  bands.reserve(spp);
  for (std::size_t b = 0; b < spp; ++b) {
    const auto meaning = metadata.band_semantics(static_cast<std::int32_t>(b));
    GridBand band;
    band.extent = extent;
    band.semantics = meaning.to_band_semantics();
    band.values.resize(n);
    const bool scaled = meaning.scale || meaning.offset;
    const double scale = meaning.scale.value_or(1.0), offset = meaning.offset.value_or(0.0);
    // A unit of the tables converts each value to metres or degrees.
    std::optional<tervane_core::UnitScale> convert;
    if (const auto unit = meaning.table_unit())
      convert = unit->unit == BandUnit::Metre ? tervane_core::UnitScale::by_factor(unit->per_unit)
                                              : tervane_core::UnitScale::angle_to_degrees(unit->per_unit);
    const float* src = samples.data() + b;
    for (std::size_t j = 0; j < n; ++j) {
      const float raw = src[j * spp];
      if (nodata && raw == *nodata) {
        band.values[j] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      double v = scaled ? offset + scale * static_cast<double>(raw) : raw;
      if (convert) v = (*convert)(v);
      band.values[j] = static_cast<float>(v);
    }
    bands.push_back(std::move(band));
  }
  return bands;
}

ProjResult<std::vector<float>> read_raster_samples(std::span<const std::uint8_t> bytes,
                                                   std::span<const IfdEntry> entries, const RasterParams& params) {
  if (find_entry(entries, tag::kTileOffsets) != nullptr) return read_tiles(bytes, entries, params);
  return read_strips(bytes, entries, params);
}

ProjResult<GridSet> decode_grid_from_ifd(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                         bool big, std::string_view name) {
  // Refusals of what the directory says name the file and the field; a
  // directory that lacks what a grid needs (an overview, a mask, an image
  // without georeferencing) fails without a name, and a chain passes over
  // it.
  const auto refuse = [&](const std::string& why) { return fail(file_refusal(name, why)); };
  // A reduced-resolution image (an overview, NewSubfileType bit 0) or a
  // mask (bit 2) is no grid of its own, even when it carries
  // georeferencing: neither as the first image nor later in the chain.
  if (const IfdEntry* subfile = find_entry(entries, tag::kNewSubfileType))
    if (const auto kind = subfile->scalar_u32(bytes, big); kind && (*kind & 5u) != 0) return fail(kInvalid);
  if (find_entry(entries, tag::kModelTransformation) != nullptr) return fail(ProjError::NotSupported);
  RasterParams p;
  p.big_endian = big;
  p.name = name;
  p.width = TRY(required_scalar(bytes, entries, tag::kImageWidth, big));
  p.height = TRY(required_scalar(bytes, entries, tag::kImageLength, big));
  if (p.width == 0) return refuse("ImageWidth is 0");
  if (p.height == 0) return refuse("ImageLength is 0");
  const std::uint32_t bits = TRY(scalar_or(bytes, entries, tag::kBitsPerSample, 32, big));
  p.compression = static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kCompression, 1, big)));
  p.samples_per_pixel = TRY(scalar_or(bytes, entries, tag::kSamplesPerPixel, 1, big));
  if (p.samples_per_pixel < 1 || p.samples_per_pixel > 65536)
    return refuse("SamplesPerPixel " + std::to_string(p.samples_per_pixel) + " is not between 1 and 65536");
  const std::uint32_t format = TRY(scalar_or(bytes, entries, tag::kSampleFormat, 1, big));
  p.sample_type = TRY(SampleType::resolve(format, bits));
  // Samples are read with the first value of each; a later sample of
  // another size or format would be read as something it is not.
  for (const auto& [t, label] :
       {std::pair{tag::kBitsPerSample, "BitsPerSample"}, std::pair{tag::kSampleFormat, "SampleFormat"}}) {
    const IfdEntry* e = find_entry(entries, t);
    if (e == nullptr) continue;
    const auto values = e->read_u32_array(bytes, big);
    if (values && std::adjacent_find(values->begin(), values->end(), std::not_equal_to<>()) != values->end())
      return refuse(std::string(label) + " differs between the samples of a pixel");
  }
  p.predictor = static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kPredictor, 1, big)));
  p.planar_configuration =
      static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kPlanarConfiguration, 1, big)));
  if (p.planar_configuration != 1 && p.planar_configuration != 2)
    return refuse("PlanarConfiguration " + std::to_string(p.planar_configuration) + " is neither 1 nor 2");

  const IfdEntry* scale_entry = find_entry(entries, tag::kModelPixelScale);
  if (scale_entry == nullptr) return fail(kInvalid);
  const auto scale = TRY(scale_entry->read_f64_array(bytes, big));
  if (scale.size() < 2) return refuse("ModelPixelScale holds fewer than two values");
  if (!(scale[0] > 0) || !(scale[1] > 0)) return refuse("ModelPixelScale is not positive");
  const IfdEntry* tie_entry = find_entry(entries, tag::kModelTiepoint);
  if (tie_entry == nullptr) return fail(kInvalid);
  const auto tie = TRY(tie_entry->read_f64_array(bytes, big));
  if (tie.size() < 6) return refuse("ModelTiepoint holds fewer than six values");

  const double sx = scale[0], sy = scale[1];
  TRY_VOID(tie_points_agree(tie, sx, sy, name));
  // The grid's nodes are the pixel centres: with pixel-is-area the tie
  // point lies half a pixel west and north of its node.
  const double half = TRY(pixel_is_area(bytes, entries, big, name)) ? 0.5 : 0.0;
  GridExtent extent;
  extent.ll_lon = tie[3] - sx * (tie[0] - half);
  extent.ur_lat = tie[4] + sy * (tie[1] - half);
  extent.ll_lat = extent.ur_lat - sy * static_cast<double>(p.height - 1);
  extent.ur_lon = extent.ll_lon + sx * static_cast<double>(p.width - 1);
  extent.lat_inc = sy;
  extent.lon_inc = sx;
  // The bands are laid out by the image size while consumers index them by
  // the counts the extent gives; georeferencing whose rounding breaks that
  // link (huge coordinates against tiny spacings, non-finite values) would
  // place values at the wrong nodes.
  if (extent.row_count() != p.height || extent.column_count() != p.width)
    return refuse("ModelTiepoint and ModelPixelScale cannot place ImageWidth by ImageLength nodes apart");
  switch (lattice_fault(extent)) {
    case LatticeFault::SouthOfPole:
    case LatticeFault::NorthOfPole:
      return refuse("ModelTiepoint, ModelPixelScale and ImageLength place nodes beyond 90 degrees");
    case LatticeFault::MoreThanATurn:
      return refuse("ModelPixelScale and ImageWidth span more than one turn of longitude");
    case LatticeFault::None:
      break;
  }

  const auto pixels = mul(p.width, p.height);
  const auto total = pixels ? mul(*pixels, p.samples_per_pixel) : std::nullopt;
  if (!total || *total > kMaxSamples)
    return refuse("ImageWidth, ImageLength and SamplesPerPixel make more than 536870912 samples");
  p.total = *total;
  if (p.compression == 1 && p.total * p.sample_type.size() > bytes.size())
    return refuse("the file is shorter than the uncompressed samples of ImageWidth, ImageLength and SamplesPerPixel");

  std::optional<float> nodata;
  if (const IfdEntry* e = find_entry(entries, tag::kGdalNodata)) {
    const auto text = e->read_ascii(bytes, big);
    if (!text) return refuse("GDAL_NODATA is not a text within the file");
    const std::string_view trimmed = support::trim_white_space(*text);
    // Nodes holding a nodata value that cannot be read would be taken for
    // values.
    if (!trimmed.empty()) {
      nodata = parse_f32(trimmed);
      if (!nodata) return refuse("GDAL_NODATA \"" + std::string(trimmed) + "\" is not a number");
    }
  }
  const GdalMetadata metadata = metadata::read_gdal_metadata(bytes, entries, big);
  for (std::uint32_t b = 0; b < p.samples_per_pixel; ++b)
    if (const auto why = band_fault(metadata.band_semantics(static_cast<std::int32_t>(b)), b)) return refuse(*why);
  const auto samples = TRY(read_raster_samples(bytes, entries, p));
  auto bands = TRY(split_into_bands(samples, *pixels, p.samples_per_pixel, extent, nodata, metadata));
  GridSet grid;
  grid.bands = std::move(bands);
  grid.source.value = GridSource::GeoTiff{std::string(name)};
  return grid;
}

}  // namespace tervane_grids::geotiff
