#pragma once
// The CRS as the Python module sees it: one CRS value of the CRS model with
// the module's own rules for names, EPSG codes, axis counts and the WKT
// flavour.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/factory.hpp"

namespace tervane::crs {

using tervane_core::ProjResult;

class Crs {
 public:
  explicit Crs(tervane_crs::Crs value) : value_(std::move(value)) {}

  // The CRS with this EPSG code, from the registry.
  static ProjResult<Crs> from_epsg(std::uint32_t code);
  // WKT1 or WKT2 text.
  static ProjResult<Crs> from_wkt(std::string_view text);
  // A PROJ CRS string.
  static ProjResult<Crs> from_proj(std::string_view text);

  const tervane_crs::Crs& value() const noexcept { return value_; }

  // The CRS's own name; none when it is empty or exactly "unknown".
  std::optional<std::string_view> name() const;
  // The code of the CRS's own identifier when its authority is EPSG (in
  // any letter case) and the code is a 32-bit unsigned decimal number.
  std::optional<std::uint32_t> epsg_code() const;
  // The number of axes of the CRS's own coordinate system; 0 for compound,
  // bound, temporal and engineering CRSs.
  std::size_t axis_count() const;
  std::optional<tervane_crs::AxisInfo> axis_info(std::size_t index) const;
  std::optional<std::string> datum_name() const { return value_.datum_name(); }
  std::optional<tervane_crs::EllipsoidParams> ellipsoid_params() const { return value_.ellipsoid_params(); }
  bool is_easting_first() const { return value_.is_easting_first(); }
  bool is_equivalent(const Crs& other) const { return value_.is_equivalent(other.value_); }
  ProjResult<std::string> to_proj_string() const { return value_.to_proj_string(); }
  // 0 writes WKT2:2019, 1 WKT2:2015, 2 WKT1.
  ProjResult<std::string> to_wkt(std::uint8_t version = 0) const { return value_.to_wkt(version); }

 private:
  tervane_crs::Crs value_;
};

// The registry codes whose every road the CRS takes (see
// tervane_crs::identify_crs), best first: a registry CRS as the registry
// gives it, unchanged, is its own code at once. Empty without a registry.
std::vector<tervane_crs::IdentifyCandidate> identify(const tervane_crs::Crs& crs);
// The EPSG code of the best of such candidates with a score of at least
// `min_confidence`, or of the CRS's own code (score 100) whatever it is.
std::optional<std::uint32_t> best_epsg_code(std::span<const tervane_crs::IdentifyCandidate> candidates,
                                            long min_confidence);

// A CRS as its roads make it: in the registry's terms (see
// tervane_crs::in_registry_terms; a shift that is the registry's relation
// of its registry datum, optional grids that are absent, zeros a datum's
// name gives back are no shifts there), with the EPSG code of the registry
// datum of each geodetic datum (a bound CRS's source's, each component's),
// in order, none for one the registry does not know or one shifted to WGS
// 84 by a shift of its own (which takes every road through WGS 84,
// whatever datum it shifts), and that of each vertical datum the registry
// knows. Without a registry, the CRS and no codes.
struct RoadForm {
  tervane_crs::Crs crs;
  std::vector<std::optional<std::string>> datums;
};
RoadForm road_form(const tervane_crs::Crs& crs);
// Whether two CRSs take the same roads: equivalent in the registry's terms
// and on the same registry datums. Equivalent definitions on other
// registry datums (EPSG:4277 and "+proj=longlat +ellps=airy") meet the
// world by other roads.
bool same_roads(const RoadForm& a, const RoadForm& b);

// The PROJ string a CRS writes: that of the registry CRS `registry_code`
// (the code the CRS is identified as, whose every road it takes) where
// that string reads back as that CRS, else its own; each naming its
// registry datum by the PROJ datum table's identifier where it is on such a
// datum without a shift of its own (or with the registry's relation of it)
// and the string would otherwise not read back on that datum
// ("+datum=hermannskogel" for EPSG:4312, "+datum=NAD83" for a text of NAD83
// with a registry relation): the string then reads back on that datum's
// roads. The error of the CRS's own writer.
ProjResult<std::string> proj_string(const tervane_crs::Crs& crs, std::optional<std::uint32_t> registry_code);

// The rule for a CRS's label: its name unless that is empty or "unknown".
std::optional<std::string_view> crs_name(const tervane_crs::Crs& crs);

// An EPSG code text: an optional '+' and one or more decimal digits, within
// 32 bits.
std::optional<std::uint32_t> parse_epsg_code(std::string_view text);

// What a CRS text given by a user is: with white space around it trimmed,
// "EPSG:" in any letter case and a code (white space around the code
// allowed), WKT when it starts with a WKT root keyword in any letter case
// or with any other keyword and a bracket. Of the rest, a text of a form no
// reader here takes is Unreadable, saying which form it has: a URN
// ("urn:..."), a URL ("http://...", "https://...", "ftp://..."), a JSON
// object ("{..."), or, without any "=" (which every PROJ string has), a code
// of another authority ("ESRI:102100": a word, a colon and more) or a name
// ("WGS84"); a text starting with "+" stays a PROJ string. Everything else
// is a PROJ string.
enum class CrsTextKind : std::uint8_t { Empty, Epsg, BadEpsgCode, Wkt, Proj, Unreadable };
enum class CrsTextForm : std::uint8_t { None, Urn, Url, Json, Authority, Name };
struct CrsText {
  CrsTextKind kind = CrsTextKind::Empty;
  std::uint32_t code = 0;  // Epsg
  std::string_view text;   // the trimmed text (Wkt, Proj, Unreadable)
  CrsTextForm form = CrsTextForm::None;  // Unreadable
  std::string_view authority;            // Unreadable with form Authority
};
CrsText classify_crs_text(std::string_view text);

// The refusal of an Unreadable text: InvalidCrs naming the text, the form
// it has and the forms that are read.
tervane_core::ProjError unreadable_crs_text_error(const CrsText& t);

}  // namespace tervane::crs
