#pragma once
// WKT element tree and the CRS builders that read it.
//
// parse_element turns tokens into a tree of WktNode elements; the tree has no
// meaning of its own. The builders decide which keywords count where and what
// a missing element defaults to. Keyword lookups ignore the case of ASCII
// letters and only ever look at the direct children of one node, taking the
// first match in value order. Text that is not WKT, or lacks an element a
// CRS needs, fails with ProjError::InvalidSyntax without text; WKT whose
// values no CRS can be built on (a unit without a positive factor, a number
// too large for a float, a bound CRS's transformation that cannot be
// applied) fails with ProjError::InvalidCrs saying why.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/error.hpp"
#include "tervane_crs/area.hpp"
#include "tervane_crs/common.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/datum.hpp"
#include "tervane_crs/wkt/tokenizer.hpp"

namespace tervane_crs::wkt::parser {

struct WktValue;

struct WktNode {
  std::string keyword;  // as written, case kept
  std::vector<WktValue> values;

  // The first direct child element whose keyword equals `keyword` ignoring
  // ASCII letter case; nullptr when there is none.
  const WktNode* child_node(std::string_view keyword) const noexcept;
  // The first direct child element matching any of the keywords.
  const WktNode* child_node_any(std::initializer_list<std::string_view> keywords) const noexcept;
  // All direct child elements, in value order.
  std::vector<const WktNode*> child_nodes() const;

  // Value lookups over the direct values. Numbers are counted among numbers
  // only; quoted texts, words and child elements between them are skipped.
  std::optional<std::string_view> first_quoted() const noexcept;
  std::optional<std::string_view> second_quoted() const noexcept;
  std::optional<double> nth_number(std::size_t n) const noexcept;  // n counts from 0
  std::vector<double> numbers() const;
  // The first quoted text, or "unknown" when there is none.
  std::string name_or_unknown() const;

  friend bool operator==(const WktNode&, const WktNode&) = default;
};

struct WktValue {
  enum class Kind : unsigned char { Quoted, Number, Word, Node };

  Kind kind;
  std::string text;     // Quoted and Word
  double number = 0.0;  // Number
  WktNode node;         // Node

  friend bool operator==(const WktValue&, const WktValue&) = default;
};

// Elements may nest at most this deep, the root included, so that hostile
// input cannot exhaust the stack of the recursive parser and builders.
inline constexpr std::size_t kMaxDepth = 64;

struct Cursor {
  const std::vector<tokenizer::Token>& tokens;
  std::size_t pos = 0;
  std::size_t depth = 0;

  // The token at pos, advancing past it; nullptr at the end (pos unchanged).
  const tokenizer::Token* bump() noexcept {
    if (pos >= tokens.size()) return nullptr;
    return &tokens[pos++];
  }
  const tokenizer::Token* peek(std::size_t ahead = 0) const noexcept {
    return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
  }
};

// Reads one element (keyword, bracket, values, bracket) starting at
// cursor.pos and leaves pos just after its closing bracket.
tervane_core::ProjResult<WktNode> parse_element(Cursor& cursor);

// ASCII-only case-insensitive equality (only A-Z fold).
bool keyword_equals(std::string_view a, std::string_view b) noexcept;

// ---- Reader entry and root dispatch ---------------------------------------

// WKT1 or WKT2 text to a CRS. Text after the root element is not looked at
// as long as it tokenizes.
tervane_core::ProjResult<Crs> parse_wkt(std::string_view text);
// One element to a CRS, chosen by its keyword (ASCII case ignored).
tervane_core::ProjResult<Crs> build_crs(const WktNode& node);

// ---- Shared element readers ----------------------------------------------

// The first ID or AUTHORITY child as an identifier; never fails.
std::optional<Identifier> parse_identifier(const WktNode& node);
// The first USAGE child with a complete BBOX; never fails.
std::optional<AreaOfUse> parse_usage_area(const WktNode& node);
// An ENSEMBLE element; fails only when its ellipsoid has no axis.
tervane_core::ProjResult<DatumEnsemble> parse_ensemble_node(const WktNode& ensemble);

// ---- Geodetic and geographic CRSs -----------------------------------------

struct NamedEllipsoid {
  std::string name;
  tervane_core::Ellipsoid ellipsoid;
};

tervane_core::ProjResult<Crs> build_geographic_wkt2(const WktNode& node);
tervane_core::ProjResult<Crs> build_geographic_wkt1(const WktNode& geogcs);
tervane_core::ProjResult<Crs> build_geocentric_wkt1(const WktNode& geoccs);
// Over the node that holds DATUM (GEOGCS or GEOCCS).
tervane_core::ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt1(const WktNode& outer);
// Over the CRS node that holds DATUM, GEODETICDATUM, TRF or ENSEMBLE.
tervane_core::ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt2(const WktNode& crs);
tervane_core::ProjResult<NamedEllipsoid> parse_ellipsoid(const WktNode& ellipsoid);
// A TOWGS84 element's shift; none for fewer than three numbers.
std::optional<DatumShift> parse_towgs84_node(const WktNode& towgs84);
// Radians per unit of the first UNIT or ANGLEUNIT child; one degree when
// there is none or it holds no number.
double find_angle_unit_factor(const WktNode& node) noexcept;
// A factor that is the degree as WKT texts print it (0.0174532925199433,
// within 1e-12 relative) is taken as exactly one degree, so that values
// stated in degrees are kept exactly rather than drifting by an ulp on every
// read.
double snap_degree_factor(double radians_per_unit) noexcept;
// An angle in a unit of the given factor, in degrees; a value stated in
// degrees is returned unchanged.
double angle_to_degrees(double value, double radians_per_unit) noexcept;
// A descriptive ellipsoid name to the built-in ellipsoid identifier.
std::optional<std::string_view> map_wkt_ellipsoid_name(std::string_view name) noexcept;
// Whether a datum name denotes WGS 84 (any of its realisations or the ensemble).
bool detect_wgs84_datum_name(std::string_view name) noexcept;

// ---- Projected CRSs --------------------------------------------------------

struct LinearUnit {
  std::string name;
  double factor = 1.0;  // to metres
};

tervane_core::ProjResult<ProjectedCrs> build_projected_crs_inner(const WktNode& projcrs);
tervane_core::ProjResult<Crs> build_derived_projected_wkt2(const WktNode& node);
// The units a PARAMETER without a unit element is taken in.
struct ParameterUnits {
  double radians_per_angle = 0.017453292519943295;
  double metres_per_length = 1.0;
};
// A CONVERSION or DERIVINGCONVERSION element; values without a unit are in
// `implied` units (the base CRS's angle unit and the CS's length unit of a
// projected CRS).
Conversion build_conversion_wkt2(const WktNode& conversion, const ParameterUnits& implied);
tervane_core::ProjResult<Crs> build_projected_wkt1(const WktNode& projcs);
Conversion build_utm_conversion(std::string_view method_name, std::int64_t zone, bool south);
LinearUnit find_linear_cs_unit(const WktNode& node);

// ---- Other CRS kinds -------------------------------------------------------

tervane_core::ProjResult<Crs> build_vertical_wkt2(const WktNode& vertcrs);
Crs build_vertical_wkt1(const WktNode& vert_cs);
tervane_core::ProjResult<Crs> build_compound_wkt2(const WktNode& compound);
tervane_core::ProjResult<Crs> build_bound_wkt2(const WktNode& boundcrs);
Crs build_temporal_wkt2(const WktNode& timecrs);
Crs build_engineering_wkt2(const WktNode& engcrs);
// The shift of an ABRIDGEDTRANSFORMATION, none when it names no parameter;
// a transformation that is not a shift of translations, rotations and scale
// (a grid file, other parameters) is refused.
tervane_core::ProjResult<std::optional<DatumShift>> parse_abridged_transformation(const WktNode& transformation);

}  // namespace tervane_crs::wkt::parser
