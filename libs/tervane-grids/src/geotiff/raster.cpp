// One image directory to a grid: tags, georeferencing, strips and tiles,
// decompression, predictors, sample conversion, nodata, scale and offset.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "../bytes.hpp"
#include "pellor_deflate/zlib.hpp"
#include "pellor_lzw/decoder.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/geotiff/predictor.hpp"

namespace tervane_grids::geotiff {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr auto kInvalid = ProjError::FileNotFoundOrInvalid;
constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 29;
constexpr std::uint64_t kMaxChunkBytes = std::uint64_t{1} << 31;
// A Deflate chunk may decode to a little more than its expected size (the
// excess is ignored), but not without bound: a few bytes can expand a
// thousandfold.
constexpr std::size_t kDeflateSlack = 65536;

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

// A strip or tile as stored: within the file, else FileNotFoundOrInvalid.
ProjResult<std::span<const std::uint8_t>> stored_chunk(std::span<const std::uint8_t> bytes, std::uint32_t offset,
                                                       std::uint32_t count) {
  if (std::uint64_t{offset} + count > bytes.size()) return fail(kInvalid);
  return bytes.subspan(offset, count);
}

// The zero-filled sample buffer of the layouts that place chunks by
// position, allocated once the first chunk has decoded: a damaged file then
// fails before claiming memory for its whole declared size.
void allocate_once(std::vector<float>& out, std::uint64_t total) {
  if (out.empty()) out.assign(static_cast<std::size_t>(total), 0.0f);
}

// Decompresses one chunk and undoes the predictor on its expected bytes.
ProjResult<std::vector<std::uint8_t>> decode_chunk(std::span<const std::uint8_t> stored, const RasterParams& p,
                                                   std::uint64_t expected, std::uint64_t row_bytes,
                                                   std::uint32_t chunk_spp) {
  auto data = TRY(decompress_chunk(stored, p.compression, expected));
  TRY_VOID(predictor::undo_predictor(data, p.predictor, row_bytes, chunk_spp, p.sample_type.size(), p.big_endian));
  return data;
}

ProjResult<std::vector<float>> read_strips(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                           const RasterParams& p) {
  const bool big = p.big_endian;
  const std::uint32_t rows_per_strip = TRY(scalar_or(bytes, entries, tag::kRowsPerStrip, p.height, big));
  if (rows_per_strip == 0) return fail(kInvalid);
  const auto offsets = TRY(required_u32_array(bytes, entries, tag::kStripOffsets, big));
  const auto counts = TRY(required_u32_array(bytes, entries, tag::kStripByteCounts, big));
  if (offsets.size() != counts.size()) return fail(kInvalid);
  const std::size_t size = p.sample_type.size();

  if (p.planar_configuration == 1) {
    const std::uint64_t pixel_row = TRY(checked_mul(p.width, p.samples_per_pixel));
    const std::uint64_t row_bytes = TRY(checked_mul(pixel_row, size));
    std::vector<float> out;
    // Uncompressed data is known to be in the file; otherwise grow as strips
    // arrive rather than trusting the declared size.
    if (p.compression == 1) out.reserve(static_cast<std::size_t>(p.total));
    for (std::size_t k = 0; k < offsets.size(); ++k) {
      const std::uint64_t first_row = std::uint64_t{rows_per_strip} * k;
      if (first_row >= p.height) break;
      const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, p.height - first_row);
      const std::uint64_t expected = TRY(checked_mul(rows, row_bytes));
      const auto stored = TRY(stored_chunk(bytes, offsets[k], counts[k]));
      const auto data = TRY(decode_chunk(stored, p, expected, row_bytes, p.samples_per_pixel));
      const std::size_t n = static_cast<std::size_t>(expected / size);
      const std::size_t base = out.size();
      out.resize(base + n);
      convert_samples(data, 0, n, p.sample_type, big, [&](std::size_t i, float v) { out[base + i] = v; });
    }
    return out;
  }

  const std::uint64_t strips_per_plane = ceil_div(p.height, rows_per_strip);
  if (offsets.size() != TRY(checked_mul(strips_per_plane, p.samples_per_pixel))) return fail(kInvalid);
  const std::uint64_t row_bytes = TRY(checked_mul(p.width, size));
  std::vector<float> out;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::uint64_t plane = k / strips_per_plane;
    const std::uint64_t first_row = (k % strips_per_plane) * rows_per_strip;
    if (first_row >= p.height) continue;
    const std::uint64_t rows = std::min<std::uint64_t>(rows_per_strip, p.height - first_row);
    const std::uint64_t expected = TRY(checked_mul(rows, row_bytes));
    const auto stored = TRY(stored_chunk(bytes, offsets[k], counts[k]));
    const auto data = TRY(decode_chunk(stored, p, expected, row_bytes, 1));
    allocate_once(out, p.total);
    const std::size_t spp = p.samples_per_pixel;
    float* dst = out.data() + static_cast<std::size_t>(first_row) * p.width * spp + plane;
    convert_samples(data, 0, static_cast<std::size_t>(rows * p.width), p.sample_type, big,
                    [&](std::size_t i, float v) { dst[i * spp] = v; });
  }
  return out;
}

ProjResult<std::vector<float>> read_tiles(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                          const RasterParams& p) {
  const bool big = p.big_endian;
  const std::uint32_t tile_width = TRY(required_scalar(bytes, entries, tag::kTileWidth, big));
  const std::uint32_t tile_length = TRY(required_scalar(bytes, entries, tag::kTileLength, big));
  const auto offsets = TRY(required_u32_array(bytes, entries, tag::kTileOffsets, big));
  const auto counts = TRY(required_u32_array(bytes, entries, tag::kTileByteCounts, big));
  if (tile_width == 0 || tile_length == 0) return fail(kInvalid);
  const bool chunky = p.planar_configuration == 1;
  const std::size_t size = p.sample_type.size();
  const std::uint32_t chunk_spp = chunky ? p.samples_per_pixel : 1;
  const std::uint64_t tile_row = TRY(checked_mul(tile_width, chunk_spp));
  const std::uint64_t row_bytes = TRY(checked_mul(tile_row, size));
  const std::uint64_t tile_bytes = TRY(checked_mul(tile_length, row_bytes));
  if (tile_bytes > kMaxChunkBytes) return fail(kInvalid);
  const std::uint64_t across = ceil_div(p.width, tile_width), down = ceil_div(p.height, tile_length);
  const std::uint64_t tiles_per_plane = across * down;  // both at most 2^32, the image at most 2^29 samples
  if (chunky) {
    if (offsets.size() < tiles_per_plane || counts.size() < tiles_per_plane) return fail(kInvalid);
  } else if (offsets.size() != counts.size() ||
             offsets.size() != TRY(checked_mul(tiles_per_plane, p.samples_per_pixel))) {
    return fail(kInvalid);
  }

  const std::size_t spp = p.samples_per_pixel;
  std::vector<float> out;
  const std::uint32_t planes = chunky ? 1 : p.samples_per_pixel;
  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    for (std::uint64_t ty = 0; ty < down; ++ty) {
      for (std::uint64_t tx = 0; tx < across; ++tx) {
        const auto index = static_cast<std::size_t>(plane * tiles_per_plane + ty * across + tx);
        const auto stored = TRY(stored_chunk(bytes, offsets[index], counts[index]));
        const auto data = TRY(decode_chunk(stored, p, tile_bytes, row_bytes, chunk_spp));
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
// (GTRasterTypeGeoKey 1025 = 1, RasterPixelIsArea) rather than its centre.
// Without the key the tie point is taken as a node, as grids written
// without GeoKeys expect.
bool pixel_is_area(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries, bool big) {
  const IfdEntry* e = find_entry(entries, tag::kGeoKeyDirectory);
  if (e == nullptr) return false;
  const auto keys = e->read_u32_array(bytes, big);
  if (!keys || keys->size() < 4) return false;
  const std::size_t n = std::min<std::size_t>((*keys)[3], (keys->size() - 4) / 4);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t* key = keys->data() + 4 + 4 * k;
    if (key[0] == 1025 && key[1] == 0) return key[3] == 1;
  }
  return false;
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
  std::vector<std::uint8_t> out;
  switch (compression) {
    case 1:
      if (stored.empty() && want > 0) return fail(kInvalid);
      out.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(std::min(stored.size(), want)));
      break;
    case 5: {
      auto r = pellor_lzw::decompress_tiff(stored, want);
      if (!r) return fail(kInvalid);
      out = std::move(*r);
      break;
    }
    case 8: {
      auto r = pellor_deflate::zlib_decompress(stored, want + kDeflateSlack);
      if (!r) return fail(kInvalid);
      out = std::move(*r);
      break;
    }
    default:
      return fail(kInvalid);
  }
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
    const float* src = samples.data() + b;
    for (std::size_t j = 0; j < n; ++j) {
      const float raw = src[j * spp];
      if (nodata && raw == *nodata) band.values[j] = std::numeric_limits<float>::quiet_NaN();
      else if (scaled) band.values[j] = static_cast<float>(offset + scale * static_cast<double>(raw));
      else band.values[j] = raw;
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
  // A reduced-resolution image (an overview, NewSubfileType bit 0) or a
  // mask (bit 2) is no grid of its own, even when it carries
  // georeferencing: neither as the first image nor later in the chain.
  if (const IfdEntry* subfile = find_entry(entries, tag::kNewSubfileType))
    if (const auto kind = subfile->scalar_u32(bytes, big); kind && (*kind & 5u) != 0) return fail(kInvalid);
  if (find_entry(entries, tag::kModelTransformation) != nullptr) return fail(ProjError::NotSupported);
  RasterParams p;
  p.big_endian = big;
  p.width = TRY(required_scalar(bytes, entries, tag::kImageWidth, big));
  p.height = TRY(required_scalar(bytes, entries, tag::kImageLength, big));
  if (p.width == 0 || p.height == 0) return fail(kInvalid);
  const std::uint32_t bits = TRY(scalar_or(bytes, entries, tag::kBitsPerSample, 32, big));
  p.compression = static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kCompression, 1, big)));
  p.samples_per_pixel = TRY(scalar_or(bytes, entries, tag::kSamplesPerPixel, 1, big));
  if (p.samples_per_pixel < 1 || p.samples_per_pixel > 65536) return fail(kInvalid);
  const std::uint32_t format = TRY(scalar_or(bytes, entries, tag::kSampleFormat, 1, big));
  p.sample_type = TRY(SampleType::resolve(format, bits));
  p.predictor = static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kPredictor, 1, big)));
  p.planar_configuration =
      static_cast<std::uint16_t>(TRY(scalar_or(bytes, entries, tag::kPlanarConfiguration, 1, big)));
  if (p.planar_configuration != 1 && p.planar_configuration != 2) return fail(kInvalid);

  const IfdEntry* scale_entry = find_entry(entries, tag::kModelPixelScale);
  if (scale_entry == nullptr) return fail(kInvalid);
  const auto scale = TRY(scale_entry->read_f64_array(bytes, big));
  if (scale.size() < 2 || !(scale[0] > 0) || !(scale[1] > 0)) return fail(kInvalid);
  const IfdEntry* tie_entry = find_entry(entries, tag::kModelTiepoint);
  if (tie_entry == nullptr) return fail(kInvalid);
  const auto tie = TRY(tie_entry->read_f64_array(bytes, big));
  if (tie.size() < 6) return fail(kInvalid);

  const double sx = scale[0], sy = scale[1];
  // The grid's nodes are the pixel centres: with pixel-is-area the tie
  // point lies half a pixel west and north of its node.
  const double half = pixel_is_area(bytes, entries, big) ? 0.5 : 0.0;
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
  if (extent.row_count() != p.height || extent.column_count() != p.width) return fail(kInvalid);

  const auto pixels = mul(p.width, p.height);
  const auto total = pixels ? mul(*pixels, p.samples_per_pixel) : std::nullopt;
  if (!total || *total > kMaxSamples) return fail(kInvalid);
  p.total = *total;
  if (p.compression == 1 && p.total * p.sample_type.size() > bytes.size()) return fail(kInvalid);

  const auto nodata = read_nodata(bytes, entries, big);
  const GdalMetadata metadata = metadata::read_gdal_metadata(bytes, entries, big);
  const auto samples = TRY(read_raster_samples(bytes, entries, p));
  auto bands = TRY(split_into_bands(samples, *pixels, p.samples_per_pixel, extent, nodata, metadata));
  GridSet grid;
  grid.bands = std::move(bands);
  grid.source.value = GridSource::GeoTiff{std::string(name)};
  return grid;
}

}  // namespace tervane_grids::geotiff
