/*
 * Turns the GDAL metadata text of a TIFF directory into what each band's values mean. The text is
 * fetched from its tag and scanned into a flat list of items by plain string searches, not by an
 * XML parser. The items of one sample are then gathered, and their texts mapped to a role, a unit
 * and a direction. Texts that are not recognised leave the defaults in place, and where an item is
 * repeated the first one counts.
 */
#include "tervane_grids/geotiff/metadata.hpp"

#include <limits>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/units.hpp"
#include "tervane_grids/geotiff.hpp"

namespace tervane_grids::geotiff::metadata {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr std::string_view kOpen = "<Item";
constexpr std::string_view kClose = "</Item>";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::optional<std::int32_t> parse_sample(std::string_view text) {
  // Parsed as 64 bits and then range-checked, so a number too large for 32 bits gives none instead
  // of a wrapped index.
  const auto v = support::parse_i64(support::trim_white_space(text));
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

}  // namespace

// The value must follow the equals sign at once, in single or double quotes, and runs to the next
// quote of the same kind. In a tag holding sample="0", asking for sample gives 0. Without a
// closing quote there is no value.
std::optional<std::string> GdalMetadata::extract_attr(std::string_view tag, std::string_view name) {
  std::string key(name);
  key += '=';
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t q = at + key.size();
  if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) return std::nullopt;
  const std::size_t end = tag.find(tag[q], q + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(q + 1, end - q - 1));
}

GdalMetadata GdalMetadata::parse(std::string_view text) {
  std::vector<GdalMetadataItem> items;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t gt = text.find('>', open);
    if (gt == std::string_view::npos) break;
    const std::string_view tag = text.substr(open, gt - open);
    const std::size_t content = gt + 1;
    const std::size_t close = text.find(kClose, content);
    if (close == std::string_view::npos) {
      pos = content;  // an unclosed element is dropped; later items still count
      continue;
    }
    pos = close + kClose.size();
    auto name = extract_attr(tag, "name");
    // An item without a name is dropped, but the position has already moved past it, so the scan
    // goes on.
    if (!name) continue;
    GdalMetadataItem item;
    item.name = std::move(*name);
    // Only surrounding white space is removed; character entities stay as they are written.
    item.value = std::string(support::trim_white_space(text.substr(content, close - content)));
    item.domain = extract_attr(tag, "domain");
    // An empty domain is made the same as an absent one.
    if (item.domain && item.domain->empty()) item.domain.reset();
    item.role = extract_attr(tag, "role");
    // A sample attribute that is no 32-bit number leaves the item without a sample, as if it
    // belonged to the whole dataset.
    if (auto sample = extract_attr(tag, "sample")) item.sample = parse_sample(*sample);
    items.push_back(std::move(item));
  }
  return GdalMetadata(std::move(items));
}

// Ignores the sample, so the first item of that name is returned whichever band it belongs to. The
// view points into this object's items and must not outlive them.
std::optional<std::string_view> GdalMetadata::get(std::string_view name) const {
  for (const auto& item : items_)
    if (item.name == name) return item.value;
  return std::nullopt;
}

std::optional<std::string_view> GdalMetadata::metadata_item(std::string_view name,
                                                            std::optional<std::int32_t> sample) const {
  // The optionals are compared as they are: asking without a sample finds only items that have
  // none.
  for (const auto& item : items_)
    if (item.name == name && item.sample == sample) return item.value;
  return std::nullopt;
}

GeoTiffBandSemantics GdalMetadata::band_semantics(std::int32_t sample) const {
  GeoTiffBandSemantics out;
  bool scale_seen = false, offset_seen = false;
  for (const auto& item : items_) {
    // Items without a sample are skipped too, as an empty optional never equals a number;
    // dataset-wide items lend nothing to a band.
    if (item.sample != sample) continue;
    // A scale or offset that is not a number stays visible as NaN, so that
    // the band is refused rather than read unscaled.
    if (item.role == "scale" && !scale_seen) {
      scale_seen = true;
      out.scale = support::parse_f64(support::trim_white_space(item.value)).value_or(kNaN);
    }
    if (item.role == "offset" && !offset_seen) {
      offset_seen = true;
      out.offset = support::parse_f64(support::trim_white_space(item.value)).value_or(kNaN);
    }
    if (item.name == "DESCRIPTION" && !out.description) out.description = item.value;
    if (item.name == "UNITTYPE" && !out.unit_type) out.unit_type = item.value;
    if (item.name == "positive_value" && !out.positive_value) out.positive_value = item.value;
  }
  return out;
}

// The unit given is the one the values have after conversion, with the factor that takes them
// there: split_into_bands multiplies a linear unit to metres and turns an angular one into
// degrees. The linear table is asked first.
std::optional<TableUnit> GeoTiffBandSemantics::table_unit() const {
  if (!unit_type) return std::nullopt;
  if (const auto* u = tervane_core::find_linear_unit(*unit_type)) return TableUnit{BandUnit::Metre, u->factor};
  if (const auto* u = tervane_core::find_angular_unit(*unit_type)) return TableUnit{BandUnit::Degree, u->factor};
  return std::nullopt;
}

namespace {

// The unit a band's unit text names: one of the band meanings, else a unit
// of the tables; none for other texts.
std::optional<BandUnit> unit_named(const GeoTiffBandSemantics& m) {
  // May be empty: it then differs from each text below, and table_unit returns none as well.
  const auto& u = m.unit_type;
  if (u == "arc-second" || u == "arc-seconds per year") return BandUnit::ArcSecond;
  if (u == "degree") return BandUnit::Degree;
  if (u == "radian") return BandUnit::Radian;
  if (u == "metre" || u == "meter") return BandUnit::Metre;
  if (const auto t = m.table_unit()) return t->unit;
  return std::nullopt;
}

}  // namespace

bool GeoTiffBandSemantics::unit_known() const {
  // A missing or empty text claims nothing and so passes. Velocities in millimetres per year are
  // accepted by name, without asking unit_named; band_fault refuses a band for which this returns
  // false.
  if (!unit_type || unit_type->empty() || *unit_type == "millimetres per year") return true;
  return unit_named(*this).has_value();
}

BandSemantics GeoTiffBandSemantics::to_band_semantics() const {
  BandSemantics s;
  if (description == "latitude_offset") s.role = BandRole::LatitudeOffset;
  else if (description == "longitude_offset") s.role = BandRole::LongitudeOffset;
  else if (description == "geoid_undulation") s.role = BandRole::GeoidUndulation;
  else if (description == "vertical_offset") s.role = BandRole::VerticalOffset;
  if (const auto u = unit_named(*this)) s.unit = *u;
  if (positive_value == "east") s.positive = BandPositive::East;
  else if (positive_value == "west") s.positive = BandPositive::West;
  else if (positive_value == "up") s.positive = BandPositive::Up;
  return s;
}

// Lenient: an absent tag and an unreadable one both give empty metadata, so the bands keep their
// default meaning.
GdalMetadata read_gdal_metadata(std::span<const std::uint8_t> bytes, std::span<const IfdEntry> entries,
                                bool big_endian) {
  const IfdEntry* e = find_entry(entries, tag::kGdalMetadata);
  if (e == nullptr) return {};
  auto text = e->read_ascii(bytes, big_endian);
  if (!text) return {};
  return GdalMetadata::parse(*text);
}

// Unlike read_gdal_metadata, this keeps the cases apart: an absent tag is a success holding
// nothing, an unreadable one an error.
ProjResult<std::optional<GdalMetadata>> read_geotiff_gdal_metadata(std::span<const std::uint8_t> bytes) {
  const TiffHeader header = TRY(read_tiff_header(bytes));
  const ParsedIfd ifd = TRY(parse_ifd_entries(bytes, header.first_ifd, header.big_endian));
  const IfdEntry* e = find_entry(ifd.entries, tag::kGdalMetadata);
  if (e == nullptr) return std::optional<GdalMetadata>();
  const std::string text = TRY(e->read_ascii(bytes, header.big_endian));
  return std::optional<GdalMetadata>(GdalMetadata::parse(text));
}

}  // namespace tervane_grids::geotiff::metadata
