#pragma once
// The GDAL_METADATA text (TIFF tag 42112) of GeoTIFF grids: Item elements
// with name, domain, sample and role attributes, and the band meanings
// derived from them.
//
// The text is read with a small forward scan for Item elements, not with a
// general XML parser: nothing outside Item elements is looked at, and item
// values are kept as written (no entity decoding).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_grids/types.hpp"

namespace tervane_grids::geotiff {
struct IfdEntry;
}

namespace tervane_grids::geotiff::metadata {

struct GdalMetadataItem {
  std::string name;                   // required: items without one are dropped
  std::string value;                  // the content, trimmed of white space
  std::optional<std::string> domain;  // an empty attribute counts as absent
  std::optional<std::string> role;    // as written, possibly empty
  std::optional<std::int32_t> sample; // absent when the attribute does not parse

  friend bool operator==(const GdalMetadataItem&, const GdalMetadataItem&) = default;
};

// A unit named by an id of the linear or angular unit table ("m", "ft",
// "us-ft", "deg", "grad", ...): the band's values are converted by its
// factor to metres or to degrees.
struct TableUnit {
  BandUnit unit;  // Metre or Degree
  double per_unit;  // metres per unit, or radians per unit of an angle
};

// What the metadata says about one band (sample).
struct GeoTiffBandSemantics {
  // NaN when the first scale or offset item of the band is not a number.
  std::optional<double> scale;
  std::optional<double> offset;
  std::optional<std::string> description;
  std::optional<std::string> unit_type;
  std::optional<std::string> positive_value;

  // The band meaning these texts give (exact, case-sensitive matches;
  // anything else is Unknown). A unit id of the unit tables gives the unit
  // its values are converted to.
  BandSemantics to_band_semantics() const;

  // Whether the unit text says what the values are in: no text (or an
  // empty one), a text of the band meaning table, "millimetres per year"
  // (the velocities the deformation step reads) or an id of the linear or
  // angular unit table.
  bool unit_known() const;
  // The unit of the unit tables the text names by id, if any.
  std::optional<TableUnit> table_unit() const;
};

class GdalMetadata {
 public:
  GdalMetadata() = default;
  explicit GdalMetadata(std::vector<GdalMetadataItem> items) : items_(std::move(items)) {}

  // Never fails: malformed pieces are skipped item by item.
  static GdalMetadata parse(std::string_view text);
  // The value of attribute `name` in an opening tag: the first occurrence of
  // `name=` anywhere in the tag, followed by a quoted value (single or double
  // quotes, no white space around '='); absent otherwise.
  static std::optional<std::string> extract_attr(std::string_view tag, std::string_view name);

  // The first item with that name, whatever its sample, domain and role.
  std::optional<std::string_view> get(std::string_view name) const;
  // With a sample number, the first item with that name and sample; without,
  // the first item with that name and no sample.
  std::optional<std::string_view> metadata_item(std::string_view name, std::optional<std::int32_t> sample) const;
  GeoTiffBandSemantics band_semantics(std::int32_t sample) const;

  const std::vector<GdalMetadataItem>& items() const noexcept { return items_; }
  bool empty() const noexcept { return items_.empty(); }

 private:
  std::vector<GdalMetadataItem> items_;
};

// The metadata of one directory: empty when the first GDAL_METADATA entry is
// missing, not ASCII, or lies outside the file.
GdalMetadata read_gdal_metadata(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                bool big_endian);

// The metadata of the file's first directory: none when it has no
// GDAL_METADATA entry; FileNotFoundOrInvalid for a bad header or directory,
// or an entry that is not ASCII or lies outside the file.
tervane_core::ProjResult<std::optional<GdalMetadata>> read_geotiff_gdal_metadata(std::span<const std::uint8_t> bytes);

}  // namespace tervane_grids::geotiff::metadata

namespace tervane_grids::geotiff {
using metadata::GdalMetadata;
using metadata::read_geotiff_gdal_metadata;
}  // namespace tervane_grids::geotiff
