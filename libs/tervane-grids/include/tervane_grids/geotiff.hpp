#pragma once
// Correction grids stored as GeoTIFF files (classic TIFF, either byte order).
//
// Each image directory that carries a grid becomes one GridSet: the extent
// from ModelPixelScale and the first ModelTiepoint (taken as degrees; the
// GeoKey directory is not read), the samples from strips or tiles in either
// planar configuration, uncompressed, LZW or Deflate, with predictors 1 to 3,
// converted to 32-bit floats with the GDAL nodata value and the per-band scale
// and offset applied, one band per sample of a pixel. Band meanings come from
// the GDAL metadata (tervane_grids/geotiff/metadata.hpp).
//
// Failures are ProjError::FileNotFoundOrInvalid, or NotSupported for a
// ModelTransformation tag, an unsupported sample type or predictor. A
// directory whose tags cannot say where its nodes are or what they mean
// (an extent beyond a pole or round the globe more than once, tie points
// that disagree, a raster type of no meaning, data of another shape than
// the header's, a band unit, scale, offset or direction of no meaning, a
// nodata text that is no number) is refused with a text naming the file
// and the tag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_grids/geotiff/metadata.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids::geotiff {

// Tag numbers the reader matches.
namespace tag {
inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kPlanarConfiguration = 284;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kSampleFormat = 339;
inline constexpr std::uint16_t kModelPixelScale = 33550;
inline constexpr std::uint16_t kModelTiepoint = 33922;
inline constexpr std::uint16_t kModelTransformation = 34264;
inline constexpr std::uint16_t kGeoKeyDirectory = 34735;
inline constexpr std::uint16_t kGdalMetadata = 42112;
inline constexpr std::uint16_t kGdalNodata = 42113;
}  // namespace tag

// One 12-byte directory entry. `value_bytes` is the value-or-offset field as
// stored; values of at most four bytes stand in it left-justified, larger
// ones at the file offset it holds (in the file's byte order).
struct IfdEntry {
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> value_bytes{};
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;

  // The first value as an unsigned number (BYTE, SHORT, LONG; a FLOAT as its
  // bit pattern).
  tervane_core::ProjResult<std::uint32_t> scalar_u32(std::span<const std::uint8_t> bytes, bool big_endian) const;
  // All values of a SHORT or LONG entry, widened.
  tervane_core::ProjResult<std::vector<std::uint32_t>> read_u32_array(std::span<const std::uint8_t> bytes,
                                                                      bool big_endian) const;
  // All values of an out-of-line RATIONAL, FLOAT or DOUBLE entry.
  tervane_core::ProjResult<std::vector<double>> read_f64_array(std::span<const std::uint8_t> bytes,
                                                               bool big_endian) const;
  // The text of an ASCII entry, up to its first NUL, each byte taken as the
  // character of that code (ISO 8859-1) and returned as UTF-8.
  tervane_core::ProjResult<std::string> read_ascii(std::span<const std::uint8_t> bytes, bool big_endian) const;

  friend bool operator==(const IfdEntry&, const IfdEntry&) = default;
};

// The first entry with the tag, or null.
const IfdEntry* find_entry(std::span<const IfdEntry> entries, std::uint16_t tag) noexcept;

struct TiffHeader {
  bool big_endian = false;
  std::uint32_t first_ifd = 0;
};

// "II" or "MM", then 42, then the first directory offset.
tervane_core::ProjResult<TiffHeader> read_tiff_header(std::span<const std::uint8_t> bytes);

struct ParsedIfd {
  std::vector<IfdEntry> entries;
  std::uint32_t next_offset = 0;  // 0: end of chain (also when cut off by the end of the file)
};

tervane_core::ProjResult<ParsedIfd> parse_ifd_entries(std::span<const std::uint8_t> bytes, std::uint32_t offset,
                                                      bool big_endian);

// The grid of the first directory; FileNotFoundOrInvalid when it is an
// overview or a mask, which the chain passes over too.
tervane_core::ProjResult<GridSet> read_geotiff(std::span<const std::uint8_t> bytes, std::string_view name);
// The grids of every decodable directory in chain order; directories that
// are no grid (no georeferencing, an overview, a mask, an unsupported
// sample type) are skipped, a damaged chain is cut at the damage, a loop is
// followed once. A directory refused for what it says (a file_refusal)
// refuses the file. FileNotFoundOrInvalid when no grid results.
tervane_core::ProjResult<std::vector<GridSet>> read_geotiff_all(std::span<const std::uint8_t> bytes,
                                                                std::string_view name);
// read_geotiff_all ordered child first (order_child_first).
tervane_core::ProjResult<std::vector<GridSet>> read_geotiff_hierarchy(std::span<const std::uint8_t> bytes,
                                                                      std::string_view name);
// Stable sort by depth, deepest first; the depth of a grid is the number of
// other grids whose extent (of their first band) strictly contains its own.
std::vector<GridSet> order_child_first(std::vector<GridSet> grids);

// ---- Raster decoding of one directory ----

// The sample encodings read, each with its byte size.
class SampleType {
 public:
  enum Value : std::uint8_t { I16, U16, I32, U32, F32, F64 };
  constexpr SampleType(Value v) noexcept : v_(v) {}  // NOLINT(google-explicit-constructor)
  constexpr operator Value() const noexcept { return v_; }  // NOLINT(google-explicit-constructor)

  // (SampleFormat, BitsPerSample) to the sample type: 2/16 I16, 1/16 U16,
  // 2/32 I32, 1/32 U32, 3/32 F32, 3/64 F64; anything else NotSupported.
  static tervane_core::ProjResult<SampleType> resolve(std::uint32_t sample_format, std::uint32_t bits_per_sample);
  constexpr std::size_t size() const noexcept { return v_ == I16 || v_ == U16 ? 2 : v_ == F64 ? 8 : 4; }

 private:
  Value v_;
};

struct RasterParams {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples_per_pixel = 1;
  std::uint64_t total = 0;  // width * height * samples_per_pixel
  std::uint16_t compression = 1;
  std::uint16_t predictor = 1;
  std::uint16_t planar_configuration = 1;
  SampleType sample_type = SampleType::U32;
  bool big_endian = false;
  std::string_view name;  // the grid's name, for refusals
};

// One directory's grid. An overview or a mask (NewSubfileType bits 0 and 2)
// is no grid: FileNotFoundOrInvalid.
tervane_core::ProjResult<GridSet> decode_grid_from_ifd(std::span<const std::uint8_t> bytes,
                                                       std::span<const IfdEntry> entries, bool big_endian,
                                                       std::string_view name);

// All samples in pixel order: sample s of the pixel in row y, column x at
// (y * width + x) * spp + s. Every strip or tile must decode to the size the
// header gives it (a last strip may be written as a whole one), and the
// lists of strips or tiles must hold as many as the image needs: data of
// another shape means that the width, the rows or the sample size do not
// fit it, and is refused.
tervane_core::ProjResult<std::vector<float>> read_raster_samples(std::span<const std::uint8_t> bytes,
                                                                 std::span<const IfdEntry> entries,
                                                                 const RasterParams& params);

// One strip or tile decompressed (Compression 1, 5 or 8); at least
// `expected` bytes, and only the first `expected` are kept (the reader
// itself holds every chunk to its exact size).
tervane_core::ProjResult<std::vector<std::uint8_t>> decompress_chunk(std::span<const std::uint8_t> stored,
                                                                     std::uint16_t compression, std::uint64_t expected);

// Sample `index` of decoded bytes as a 32-bit float.
tervane_core::ProjResult<float> decode_sample(std::span<const std::uint8_t> bytes, std::size_t index, SampleType type,
                                              bool big_endian);

// The GDAL_NODATA value, when present, ASCII and a number.
std::optional<float> read_nodata(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                 bool big_endian);

// One band per sample of a pixel, with nodata, scale and offset applied,
// values in a unit of the unit tables converted to metres or degrees, and
// the meanings from the metadata.
tervane_core::ProjResult<std::vector<GridBand>> split_into_bands(std::span<const float> samples,
                                                                 std::uint64_t pixel_count,
                                                                 std::uint32_t samples_per_pixel,
                                                                 const GridExtent& extent, std::optional<float> nodata,
                                                                 const GdalMetadata& metadata);

}  // namespace tervane_grids::geotiff
