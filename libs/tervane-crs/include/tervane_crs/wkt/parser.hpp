#pragma once
// WKT element tree and the CRS builders that read it.
//
// parse_element turns tokens into a tree of WktNode elements; the tree has no
// meaning of its own. The builders decide which keywords count where and what
// a missing element defaults to. Keyword lookups ignore the case of ASCII
// letters and only ever look at the direct children of one node, taking the
// first match in value order. Text that is not WKT, or lacks an element a
// CRS needs, fails with ProjError::InvalidSyntax without text; WKT whose
// values no CRS can be built on (a unit without a positive factor, or
// without a factor and unknown by name, a unit of the wrong kind, an axis of
// an unknown or foreign direction, a number too large for a float, a bound
// CRS's transformation that cannot be applied) fails with
// ProjError::InvalidCrs saying why. Every unit and axis the text states is
// applied or refused: none is read as the metre, the degree or the usual
// axis in its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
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

// The keywords that open a CRS in WKT1 and WKT2 (2015 and 2019), those the
// reader refuses (LOCAL_CS, PARAMETRICCRS) included, and those of WKT2's
// coordinate operations, which it refuses as no CRS: a text that begins
// with one is WKT, not a PROJ string.
std::span<const std::string_view> crs_root_keywords() noexcept;

// The file of the geoid model that a registry identifier names (an EPSG
// code of a transformation to heights above a geoid); none when the
// registry knows no such model; the registry's error when it cannot tell.
using GeoidModelLookup = std::function<tervane_core::ProjResult<std::optional<std::string>>(const Identifier&)>;

// WKT1 or WKT2 text to a CRS. Text after the root element is not looked at
// as long as it tokenizes. A vertical CRS's GEOIDMODEL is the grid of its
// identifier, found by `registry`, or without one the grid of its name;
// one whose identifier the registry does not resolve (or with no registry
// to ask) is refused.
tervane_core::ProjResult<Crs> parse_wkt(std::string_view text, const GeoidModelLookup* registry = nullptr);
// One element to a CRS, chosen by its keyword (ASCII case ignored).
tervane_core::ProjResult<Crs> build_crs(const WktNode& node);

// ---- Shared element readers ----------------------------------------------

// The first ID or AUTHORITY child as an identifier; never fails.
std::optional<Identifier> parse_identifier(const WktNode& node);
// The EPSG code that an ID or AUTHORITY child of the element gives (the
// first of authority EPSG, letter case aside): a whole number, written as
// a number or as a text. None without one.
std::optional<std::uint32_t> epsg_code_of(const WktNode& node);
// The area of the first USAGE child, or of SCOPE, AREA and BBOX in the node
// itself (WKT2:2015), when it has a complete BBOX; never fails.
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
// Over the CRS node that holds DATUM, GEODETICDATUM, TRF or ENSEMBLE; a
// prime meridian without a unit of its own is in `meridian_unit` radians per
// unit (the angular unit of a geographic CRS's axes, else the degree).
tervane_core::ProjResult<GeodeticReferenceFrame> build_geodetic_frame_wkt2(
    const WktNode& crs, double meridian_unit = 0.017453292519943295);
tervane_core::ProjResult<NamedEllipsoid> parse_ellipsoid(const WktNode& ellipsoid);
// A TOWGS84 element's shift: three translations, or seven values with
// rotations and a scale difference; other counts, and a scale difference
// that leaves no positive scale factor, are refused.
tervane_core::ProjResult<DatumShift> parse_towgs84_node(const WktNode& towgs84);
// Radians per unit of the node's unit child (UNIT or ANGLEUNIT), `fallback`
// when it has none; a unit of another kind, or without a factor and unknown
// by name, is refused.
tervane_core::ProjResult<double> find_angle_unit_factor(const WktNode& node,
                                                        double fallback = 0.017453292519943295);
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
// Whether a datum name is one of WGS 84's own (the ensemble's or the
// datum's, as written or as WKT1 writers spell it); not a realization's.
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
// projected CRS). A parameter whose unit is of another kind than the
// parameter's is refused.
tervane_core::ProjResult<Conversion> build_conversion_wkt2(const WktNode& conversion, const ParameterUnits& implied);
tervane_core::ProjResult<Crs> build_projected_wkt1(const WktNode& projcs);
Conversion build_utm_conversion(std::string_view method_name, std::int64_t zone, bool south);
// The unit of a projected CRS's plane axes: their own, else the one after
// them (or inside CS), else the metre. The axes are checked on the way:
// directions of a plane (or ones told apart by a MERIDIAN), one unit for
// both, a third axis only as an ellipsoidal height up in metres.
tervane_core::ProjResult<LinearUnit> find_linear_cs_unit(const WktNode& node);

// ---- Units and axes --------------------------------------------------------

// Two positive unit factors that are one unit (to 1e-12, relative).
bool same_unit_factor(double x, double y) noexcept;
// ProjError::InvalidCrs with the reason a text is refused.
tervane_core::ProjError wkt_refusal(std::string text);
// The kind of ANGLEUNIT, LENGTHUNIT and SCALEUNIT; none for UNIT, whose kind
// is that of the place it stands in, and for other keywords.
std::optional<UnitKind> unit_keyword_kind(std::string_view keyword) noexcept;
// UNIT, ANGLEUNIT, LENGTHUNIT, SCALEUNIT, TIMEUNIT or PARAMETRICUNIT.
bool is_unit_keyword(std::string_view keyword) noexcept;
// The first direct child that is a unit element; nullptr when there is none.
const WktNode* unit_child(const WktNode& node) noexcept;
// The factor of a unit known by name (foot, US survey foot, grad, ...):
// letter case and the blanks, hyphens or underscores between words aside.
std::optional<double> known_unit_factor(std::string_view name, UnitKind kind) noexcept;
// A unit element standing where a unit of `kind` is needed: its factor, or
// that of a unit known by its name; a unit of another kind, or without
// factor and unknown, is refused.
tervane_core::ProjResult<UnitOfMeasure> read_unit(const WktNode& unit, UnitKind kind);

// One AXIS element as stated: its direction is one of ISO 19162 (WKT1's
// "other" included); `direction` is empty for those no coordinate system of
// this system holds.
struct StatedAxis {
  const WktNode* node;
  std::string name;
  std::string_view word;  // the direction's own spelling
  std::optional<AxisDirection> direction;
  bool meridian;  // a MERIDIAN element tells it apart from axes of its direction
};
// The AXIS children of a CRS node in order; an axis without direction, of
// an unknown direction, or of the direction of an axis before it is
// refused, unless both have meridians or, with `polar_pairs`, both point
// north or both south (the axes of a polar projection, which WKT1 tells
// apart only by their names).
tervane_core::ProjResult<std::vector<StatedAxis>> read_axes(const WktNode& crs, bool polar_pairs = false);
// The refusal of an axis whose direction `cs` ("an ellipsoidal coordinate
// system", ...) has no place for.
tervane_core::ProjError axis_not_of_cs(const StatedAxis& axis, std::string_view cs);

// The CS element of a CRS node: its type word in lower case and dimension;
// dimension 0 and no node when there is no CS element. A CS without both is
// refused.
struct CsDeclaration {
  std::string kind;
  std::size_t dimension = 0;
  const WktNode* node = nullptr;
};
tervane_core::ProjResult<CsDeclaration> read_cs_declaration(const WktNode& crs);
// The coordinate system's own unit of `kind`, after the axes (or inside CS):
// the first ANGLEUNIT, LENGTHUNIT or SCALEUNIT of that kind, or a generic
// UNIT when `generic_is_this_kind`.
tervane_core::ProjResult<std::optional<UnitOfMeasure>> cs_unit(const WktNode& crs, const CsDeclaration& decl,
                                                               UnitKind kind, bool generic_is_this_kind);
// The refusal of a unit after the axes (or inside CS) whose kind is none of
// `taken` (a generic UNIT takes the kind of its place); none when all fit.
std::optional<tervane_core::ProjError> unit_of_no_axis(const WktNode& crs, const CsDeclaration& decl,
                                                       std::initializer_list<UnitKind> taken, std::string_view cs);
// The unit of one axis: its own (of the kind of `fallback`), else the
// coordinate system's, else `fallback`.
tervane_core::ProjResult<UnitOfMeasure> axis_unit(const StatedAxis& axis, const std::optional<UnitOfMeasure>& cs_level,
                                                  UnitOfMeasure fallback);
// The factor of a PARAMETER's unit element, none without one. `kind` is the
// kind the parameter takes, when known; a unit of another kind is refused,
// and an unknown kind becomes the unit's (a length for a plain UNIT).
tervane_core::ProjResult<std::optional<double>> parameter_unit_factor(const WktNode& parameter,
                                                                     std::optional<UnitKind>& kind);

// ---- Other CRS kinds -------------------------------------------------------

tervane_core::ProjResult<Crs> build_vertical_wkt2(const WktNode& vertcrs);
tervane_core::ProjResult<Crs> build_vertical_wkt1(const WktNode& vert_cs);
tervane_core::ProjResult<Crs> build_compound_wkt2(const WktNode& compound);
tervane_core::ProjResult<Crs> build_bound_wkt2(const WktNode& boundcrs);
// A TIMECRS with its coordinate system's type, its one axis and its unit
// (that inside the AXIS, else the one after it); another coordinate
// system, more axes, or a unit of another kind are refused.
tervane_core::ProjResult<Crs> build_temporal_wkt2(const WktNode& timecrs);
// An ENGCRS with its Cartesian axes (easting and northing in metres when it
// states none) and their units; another coordinate system is refused.
tervane_core::ProjResult<Crs> build_engineering_wkt2(const WktNode& engcrs);
// The shift of an ABRIDGEDTRANSFORMATION, none when it names no parameter;
// a transformation that is not a shift of translations, rotations and scale
// (a grid file, other parameters) is refused.
tervane_core::ProjResult<std::optional<DatumShift>> parse_abridged_transformation(const WktNode& transformation);

}  // namespace tervane_crs::wkt::parser
