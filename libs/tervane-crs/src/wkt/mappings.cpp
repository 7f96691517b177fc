/*
 * Translates projection method and parameter names between WKT1, WKT2 and PROJ spellings, and
 * finds EPSG codes for the WKT2 names. Everything rests on constexpr tables scanned from the top,
 * so the first matching row wins and row order is part of the behaviour. Each public function
 * picks a table and a direction and hands the scan to a small helper. A miss comes back as nullopt
 * or a null pointer. There is no mutable state, so calls may come in any order.
 */
#include "tervane_crs/wkt/mappings.hpp"

#include <array>
#include "support/ascii.hpp"

namespace tervane_crs::wkt::mappings {

namespace {

// Row order matters where a column repeats a value. Mercator_1SP stands in both the variant A and
// the Pseudo Mercator row, and merc and lcc each stand in two rows; a lookup by such a value stops
// at the upper one. Moving rows therefore changes results.
constexpr std::array<MethodMapping, 12> kMethods{{
    {"Transverse Mercator", "Transverse_Mercator", "tmerc"},
    {"Mercator (variant A)", "Mercator_1SP", "merc"},
    {"Mercator (variant B)", "Mercator_2SP", "merc"},
    {"Popular Visualisation Pseudo Mercator", "Mercator_1SP", "webmerc"},
    {"Lambert Conic Conformal (1SP)", "Lambert_Conformal_Conic_1SP", "lcc"},
    {"Lambert Conic Conformal (2SP)", "Lambert_Conformal_Conic_2SP", "lcc"},
    {"Albers Equal Area", "Albers_Conic_Equal_Area", "aea"},
    {"Oblique Stereographic", "Oblique_Stereographic", "sterea"},
    {"Polar Stereographic (variant A)", "Polar_Stereographic", "stere"},
    {"Lambert Azimuthal Equal Area", "Lambert_Azimuthal_Equal_Area", "laea"},
    {"Equidistant Cylindrical", "Equirectangular", "eqc"},
    {"Hotine Oblique Mercator (variant A)", "Hotine_Oblique_Mercator", "omerc"},
}};

// Gauss-Krueger is the Transverse Mercator under its German name; the
// single Lambert conic name takes one or two standard parallels, a latitude
// of origin and a scale factor, which are the PROJ lcc's.
constexpr std::array<Wkt1Alias, 2> kWkt1Aliases{{
    {"Gauss_Kruger", "tmerc", 9807},
    {"Lambert_Conformal_Conic", "lcc", std::nullopt},
}};

template <class V>
struct Entry {
  // Holds the match key; the value is handed out by pointer into the static table.
  std::string_view key;  // all lower case
  V value;
};

// Many names fold into one key, WKT1 spellings with underscores beside WKT2 spellings with spaces,
// so this table cannot simply be read backwards; kProjKeys chooses the name for that direction.
// The declared size must equal the number of rows: an extra row fails to compile, but a missing
// one leaves an entry with an empty key.
constexpr std::array<Entry<std::string_view>, 30> kParamToProj{{
    {"azimuth", "alpha"},
    {"azimuth of initial line", "alpha"},
    {"rectified_grid_angle", "gamma"},
    {"angle from rectified to skew grid", "gamma"},
    {"scale_factor", "k_0"},
    {"scale factor at natural origin", "k_0"},
    {"scale factor on initial line", "k_0"},
    {"latitude_of_origin", "lat_0"},
    {"latitude_of_center", "lat_0"},
    {"latitude of center", "lat_0"},
    {"latitude of natural origin", "lat_0"},
    {"latitude of false origin", "lat_0"},
    {"standard_parallel_1", "lat_1"},
    {"latitude of 1st standard parallel", "lat_1"},
    {"standard_parallel_2", "lat_2"},
    {"latitude of 2nd standard parallel", "lat_2"},
    {"central_meridian", "lon_0"},
    {"longitude_of_center", "lon_0"},
    {"longitude of center", "lon_0"},
    {"longitude of origin", "lon_0"},
    {"longitude of natural origin", "lon_0"},
    {"longitude of false origin", "lon_0"},
    {"false_easting", "x_0"},
    {"false easting", "x_0"},
    {"easting at false origin", "x_0"},
    {"easting at projection centre", "x_0"},
    {"false_northing", "y_0"},
    {"false northing", "y_0"},
    {"northing at false origin", "y_0"},
    {"northing at projection centre", "y_0"},
}};

struct ProjKeyNames {
  std::string_view wkt1;
  Wkt2Param wkt2;
};

// One row per PROJ key, giving the names to write. The trip is lossy: "latitude of false origin"
// becomes lat_0, which comes back as "Latitude of natural origin". The second string of the WKT2
// pair is the kind of quantity: angle, scale or length.
constexpr std::array<Entry<ProjKeyNames>, 9> kProjKeys{{
    {"lat_0", {"latitude_of_origin", {"Latitude of natural origin", "angle"}}},
    {"lon_0", {"central_meridian", {"Longitude of natural origin", "angle"}}},
    {"lat_1", {"standard_parallel_1", {"Latitude of 1st standard parallel", "angle"}}},
    {"lat_2", {"standard_parallel_2", {"Latitude of 2nd standard parallel", "angle"}}},
    {"k_0", {"scale_factor", {"Scale factor at natural origin", "scale"}}},
    {"x_0", {"false_easting", {"False easting", "length"}}},
    {"y_0", {"false_northing", {"False northing", "length"}}},
    {"alpha", {"azimuth", {"Azimuth of initial line", "angle"}}},
    {"gamma", {"rectified_grid_angle", {"Angle from Rectified to Skew Grid", "angle"}}},
}};

// Keyed by WKT2 names only. A WKT1 name gets here through its PROJ key: false_easting gives x_0,
// then "False easting", then 8806. The offset, translation and rotation names have codes but no
// PROJ key in kParamToProj.
constexpr std::array<Entry<std::uint32_t>, 28> kParamCodes{{
    {"latitude of natural origin", 8801},
    {"longitude of natural origin", 8802},
    {"scale factor at natural origin", 8805},
    {"false easting", 8806},
    {"false northing", 8807},
    {"latitude of projection centre", 8811},
    {"longitude of projection centre", 8812},
    {"azimuth of initial line", 8813},
    {"angle from rectified to skew grid", 8814},
    {"scale factor on initial line", 8815},
    {"easting at projection centre", 8816},
    {"northing at projection centre", 8817},
    {"latitude of false origin", 8821},
    {"longitude of false origin", 8822},
    {"latitude of 1st standard parallel", 8823},
    {"latitude of 2nd standard parallel", 8824},
    {"easting at false origin", 8826},
    {"northing at false origin", 8827},
    {"latitude offset", 8601},
    {"longitude offset", 8602},
    {"vertical offset", 8603},
    {"x-axis translation", 8605},
    {"y-axis translation", 8606},
    {"z-axis translation", 8607},
    {"x-axis rotation", 8608},
    {"y-axis rotation", 8609},
    {"z-axis rotation", 8610},
    {"scale difference", 8611},
}};

// The first twelve keys are the WKT2 names of kMethods in lower case, so a method added or renamed
// there needs the same change here, or its code lookup yields nullopt. The remaining rows are
// transformations that have no projection row.
constexpr std::array<Entry<std::uint32_t>, 22> kMethodCodes{{
    {"transverse mercator", 9807},
    {"mercator (variant a)", 9804},
    {"mercator (variant b)", 9805},
    {"popular visualisation pseudo mercator", 1024},
    {"lambert conic conformal (1sp)", 9801},
    {"lambert conic conformal (2sp)", 9802},
    {"albers equal area", 9822},
    {"oblique stereographic", 9809},
    {"polar stereographic (variant a)", 9810},
    {"lambert azimuthal equal area", 9820},
    {"equidistant cylindrical", 1028},
    {"hotine oblique mercator (variant a)", 9812},
    {"geocentric translations (geog2d domain)", 9603},
    {"position vector transformation (geog2d domain)", 9606},
    {"coordinate frame rotation (geog2d domain)", 9607},
    {"geocentric translations (geocentric domain)", 1031},
    {"coordinate frame rotation (geocentric domain)", 1032},
    {"position vector transformation (geocentric domain)", 1033},
    {"vertical offset", 9616},
    {"geographic2d offsets", 9619},
    {"geographic3d offsets", 9660},
    {"nadcon", 9613},
}};

// The member pointers select the column to search and the column to return, so one scan serves all
// directions. The returned view refers to a string literal and outlives the call.
template <std::string_view MethodMapping::*From, std::string_view MethodMapping::*To>
std::optional<std::string_view> method_lookup(std::string_view key) noexcept {
  for (const auto& row : kMethods)
    if (support::ascii_iequals(row.*From, key)) return row.*To;
  return std::nullopt;
}

// The keyed tables store lower-case keys, so comparing case-insensitively
// against them is the same as comparing a lower-cased copy exactly; no copy
// is needed.
template <class V, std::size_t N>
const V* keyed_lookup(const std::array<Entry<V>, N>& table, std::string_view key) noexcept {
  // An unfilled array entry would have an empty key, and an empty name would match it.
  if (key.empty()) return nullptr;
  for (const auto& e : table)
    if (support::ascii_iequals(e.key, key)) return &e.value;
  return nullptr;
}

}  // namespace

std::span<const MethodMapping> method_mappings() noexcept { return kMethods; }

std::optional<std::string_view> wkt1_to_wkt2_method(std::string_view k) noexcept {
  return method_lookup<&MethodMapping::wkt1_name, &MethodMapping::wkt2_name>(k);
}
// Not always reversible: Pseudo Mercator gives Mercator_1SP, which wkt1_to_wkt2_method turns into
// variant A.
std::optional<std::string_view> wkt2_method_to_wkt1_name(std::string_view k) noexcept {
  return method_lookup<&MethodMapping::wkt2_name, &MethodMapping::wkt1_name>(k);
}
// Mercator_1SP yields merc, never webmerc, because the variant A row comes first. The names in
// kWkt1Aliases are not searched here; wkt1_alias finds those.
std::optional<std::string_view> wkt1_proj_name_to_proj_token(std::string_view k) noexcept {
  return method_lookup<&MethodMapping::wkt1_name, &MethodMapping::proj_token>(k);
}
std::optional<std::string_view> wkt2_method_to_proj_token(std::string_view k) noexcept {
  return method_lookup<&MethodMapping::wkt2_name, &MethodMapping::proj_token>(k);
}
// A token shared by two methods gives the upper row: merc gives variant A and lcc gives the 1SP
// form. Variant B and the 2SP form cannot be reached from the token alone.
std::optional<std::string_view> proj_token_to_wkt2_method(std::string_view k) noexcept {
  return method_lookup<&MethodMapping::proj_token, &MethodMapping::wkt2_name>(k);
}

// The pointer refers to a static table, so the caller must not free it. The third field of a row
// may be nullopt, as for Lambert_Conformal_Conic, so test it before use.
const Wkt1Alias* wkt1_alias(std::string_view wkt1_name) noexcept {
  for (const Wkt1Alias& a : kWkt1Aliases)
    if (support::ascii_iequals(a.wkt1_name, wkt1_name)) return &a;
  return nullptr;
}

std::optional<std::string_view> wkt_param_to_proj_key(std::string_view name) noexcept {
  if (const auto* v = keyed_lookup(kParamToProj, name)) return *v;
  return std::nullopt;
}

namespace {

// A PROJ key is matched as the steps read it, byte for byte: Lat_0 is no
// lat_0 to a step, and written as the latitude of origin it would read
// back as another CRS.
const ProjKeyNames* proj_key_lookup(std::string_view key) noexcept {
  for (const auto& e : kProjKeys)
    if (e.key == key) return &e.value;
  return nullptr;
}

}  // namespace

std::optional<std::string_view> proj_key_to_wkt1_param(std::string_view key) noexcept {
  if (const auto* v = proj_key_lookup(key)) return v->wkt1;
  return std::nullopt;
}

std::optional<Wkt2Param> proj_key_to_wkt2_param(std::string_view key) noexcept {
  if (const auto* v = proj_key_lookup(key)) return v->wkt2;
  return std::nullopt;
}

std::optional<std::uint32_t> param_name_to_epsg_code(std::string_view name) noexcept {
  if (const auto* v = keyed_lookup(kParamCodes, name)) return *v;
  return std::nullopt;
}

// Expects the WKT2 name in any letter case. Mercator_2SP finds nothing here, but passed through
// wkt1_to_wkt2_method first it becomes "Mercator (variant B)" and gives 9805.
std::optional<std::uint32_t> method_name_to_epsg_code(std::string_view name) noexcept {
  if (const auto* v = keyed_lookup(kMethodCodes, name)) return *v;
  return std::nullopt;
}

}  // namespace tervane_crs::wkt::mappings
