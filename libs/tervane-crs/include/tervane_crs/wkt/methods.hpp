#pragma once
// Map projection methods as EPSG names them, with their parameters, and how
// each is written as a PROJ projection: the table by which a conversion read
// from a PROJ string is written as WKT with its EPSG method, parameter names,
// codes and units, and by which such a WKT text is read back into the same
// PROJ projection.
//
// Names are compared ignoring the case of ASCII letters. Angles are in
// degrees, lengths in metres, scale factors without unit.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_crs/conversion.hpp"

namespace tervane_crs::wkt::methods {

enum class ParamUnit : std::uint8_t { Angle, Length, Scale };

struct MethodParam {
  std::uint16_t code;           // EPSG parameter code
  std::string_view name;        // EPSG parameter name
  std::string_view wkt1;        // WKT1 parameter name; empty when WKT1 has none
  std::string_view key;         // PROJ key; empty for a value the projection fixes itself
  ParamUnit unit;
  double fallback;              // the value when the PROJ string does not give the key
};

struct Method {
  std::uint16_t code;           // EPSG method code
  std::string_view name;        // EPSG method name
  std::string_view wkt1;        // WKT1 projection name; empty when WKT1 has none
  std::string_view proj;        // PROJ projection name
  std::string_view flags;       // PROJ tokens the method implies ("no_uoff", "axis=wsu"), blank-separated
  std::span<const MethodParam> params;
};

std::span<const Method> all_methods() noexcept;
// The method of an EPSG or WKT1 name. A name spelt exactly as the PROJ
// projection of a row ("krovak", "bonne") is that PROJ projection, not the
// EPSG method it also spells: such a name gives nothing.
const Method* find_by_name(std::string_view epsg_name) noexcept;
const Method* find_by_wkt1(std::string_view wkt1_name) noexcept;
// Whether the name is, byte for byte, the PROJ projection of a row.
bool is_proj_spelling(std::string_view name) noexcept;
const Method* find_by_code(std::uint16_t code) noexcept;

// A conversion in EPSG terms: the method and the value of each of its
// parameters, in the method's order.
struct EpsgForm {
  const Method* method;
  std::vector<double> values;
};

// The EPSG method and parameter values of a PROJ projection with these raw
// parameters; nothing when no EPSG method expresses it exactly (an unknown
// projection, or options the method cannot carry, such as an oblique
// stereographic, a two-point oblique Mercator or an axis order).
std::optional<EpsgForm> epsg_form(std::string_view proj, std::span<const RawParam> params);

// The EPSG form of a conversion's raw PROJ parameters, a UTM zone as the
// Transverse Mercator it is (with any other option the conversion has, so
// that a zone with its axes turned has none).
std::optional<EpsgForm> conversion_epsg_form(const Conversion& conversion);

// The zone of a UTM projection with these raw parameters: its "zone", or
// without one the zone its "lon_0" lies in, as the projection takes it.
// Nothing for a zone that does not read or lies outside 1 to 60.
std::optional<std::int64_t> utm_zone(std::span<const RawParam> params);

// Whether a UTM zone sets this raw parameter itself (so that one given with
// the zone changes nothing).
bool is_set_by_zone(std::string_view key) noexcept;

// A UTM conversion as the Transverse Mercator it is, written from raw
// parameters only: the zone's values and the conversion's other options.
// Nothing for other conversions, or a zone that does not read.
std::optional<Conversion> utm_as_tmerc(const Conversion& conversion);

// The order and directions of a projected CRS's horizontal axes that the
// raw "axis" parameter gives, as two of the letters e, w, n, s ("ne" for
// northing first); nothing when it gives none, the usual easting and
// northing, or no order of two horizontal axes with the height up.
std::optional<std::string> projected_axis_order(std::span<const RawParam> params);

// Whether two methods are written as the same PROJ projection from the same
// parameters (an azimuthal equidistant and its modified form).
bool same_form(const Method& a, const Method& b) noexcept;

// Whether two sets of values of the method's parameters may describe the
// same projection, which where they land then tells: angles within 1e-4
// degrees, lengths within a metre, scale factors within 1e-6 (a hair in a
// value the projection barely reads, or not at all, moves no point); values
// the projection fixes itself (no PROJ key) are not compared.
bool same_values(const Method& method, std::span<const double> a, std::span<const double> b) noexcept;

// The position among the method's parameters of a parameter read from WKT:
// by its EPSG code when it has one, else by its EPSG or WKT1 name (older
// EPSG names included).
std::optional<std::size_t> param_index(const Method& method, std::string_view name,
                                       std::optional<std::uint32_t> code) noexcept;

// The position of a parameter that other writers name their own way: a
// name of the method's longitude (central_meridian, longitude_of_center,
// longitude_of_origin) or of its latitude of origin or centre
// (latitude_of_origin, latitude_of_center) is that parameter when the
// method has exactly one of its kind. Nothing otherwise.
std::optional<std::size_t> param_index_by_role(const Method& method, std::string_view name) noexcept;

// Whether the method is undefined without the parameter (a cone without
// its standard parallels, a polar stereographic without its pole or
// parallel, an oblique Mercator without its azimuth): one that a text
// leaves out is no default of the method.
bool is_needed(const Method& method, std::size_t index) noexcept;

// The value that the method's projection fixes a parameter at, whatever a
// text states (the origin of the New Zealand Map Grid, the polynomial of
// the modified Krovak): nothing for a parameter the projection reads.
std::optional<double> fixed_value(const Method& method, std::size_t index) noexcept;

// Whether two values of a parameter of this unit are one: angles within
// 1e-8 degrees, lengths within a millimetre, numbers without unit within
// 1e-9 of their size.
bool same_value(ParamUnit unit, double a, double b) noexcept;

// The raw PROJ parameters of an EPSG method: its implied tokens, then one
// "key=value" per parameter in the method's order for each value given
// (values[i] for params[i]; absent values are left out), with what the PROJ
// projection needs besides (the first standard parallel of a tangent
// Lambert conic, the pole of a polar stereographic by its standard parallel).
std::vector<RawParam> proj_params_of(const Method& method, std::span<const std::optional<double>> values);

// The PROJ key of a parameter name that no method table gives: the EPSG
// names in their usual PROJ meaning, and names that are PROJ keys already
// ("lat_1", "h"), as written by the generic form of projections without an
// EPSG method.
// Read for a conversion of that PROJ projection, a name that the projection
// reads as its own key stays that key ("azimuth" of spilhaus, elsewhere the
// WKT1 name of "alpha").
std::optional<std::string_view> generic_param_key(std::string_view name, std::string_view projection = {}) noexcept;
// Whether a PROJ key takes an angle, a length or a number without unit.
ParamUnit proj_key_unit(std::string_view key) noexcept;
// Whether a raw PROJ parameter can stand as it is: true unless its key takes
// an angle and its value (none for a flag) is no angle as a whole, which no
// step takes, or a length and its value starts with no number, which a step
// would take as 0. A "lon_wrap" flag or blank value is the wrap around 0.
bool takes_raw_value(std::string_view key, std::optional<std::string_view> value);
// The value of a raw PROJ parameter: a number (for other keys than angles
// the number its text starts with, as a step reads it), or for an angle
// also a sexagesimal text, in degrees. Nothing for a flag, a text that does
// not read, or a number that is not finite.
std::optional<double> raw_value(const RawParam& p, ParamUnit unit);

// Names equal but for the case of ASCII letters, an underscore standing for
// a blank: "false_easting" and "False easting", as WKT1 texts of GIS tools
// write EPSG names.
bool same_name(std::string_view a, std::string_view b) noexcept;

// A name with its blanks, hyphens and underscores left out and its ASCII
// letters in lower case: the form in which names of methods and elements
// written by other tools are compared.
std::string loose_name(std::string_view name);

}  // namespace tervane_crs::wkt::methods
