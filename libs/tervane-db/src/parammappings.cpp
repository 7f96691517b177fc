/*
 * Translates names of coordinate operation methods and parameters into PROJ's vocabulary by
 * scanning two constant tables. A method name yields a projection keyword plus an optional extra
 * setting, a parameter name yields the key its value goes under, and a reverse query lists the
 * method names that share a keyword. The texts handed out are views into string literals, so they
 * stay valid for the whole run. The two tables do not refer to each other.
 */
#include "tervane_db/parammappings.hpp"

#include <array>

#include "support/ascii.hpp"

namespace tervane_db::parammappings {
namespace {

using support::ascii_iequals;

// Several rows may share a keyword, some of them differing only in extra, so name is the one
// column that identifies a row.
struct MethodEntry {
  std::string_view name;  // lower-cased
  std::string_view keyword;
  // One PROJ setting without a leading plus sign, either key=value such as axis=wsu or a bare flag
  // such as no_uoff; empty when the row adds none.
  std::string_view extra;
};

// Many names may lead to one key, so the mapping cannot be inverted: lat_0 alone stands for four
// names.
struct ParamEntry {
  std::string_view name;  // lower-cased
  // Case matters here: x_0 takes eastings, while X_0 takes a geocentric coordinate.
  std::string_view key;
};

// Whole names are compared, so row order has no effect on a lookup by name, but it is the order in
// which epsg_methods_of_projection lists them. Variants that differ by a setting need their own
// rows: krovak carries axis=swu, krovak (north orientated) carries nothing. Spelling variants such
// as gauss-kruger and gauss kruger do too, because punctuation is not normalised.
constexpr std::array kMethods = {
    MethodEntry{"albers equal area", "aea", ""},
    MethodEntry{"azimuthal equidistant", "aeqd", ""},
    MethodEntry{"modified azimuthal equidistant", "aeqd", ""},
    MethodEntry{"guam projection", "aeqd", "guam"},
    MethodEntry{"aitoff", "aitoff", ""},
    MethodEntry{"bonne", "bonne", ""},
    MethodEntry{"bonne (south orientated)", "bonne", "axis=wsu"},
    MethodEntry{"cassini-soldner", "cass", ""},
    MethodEntry{"hyperbolic cassini-soldner", "cass", "hyperbolic"},
    MethodEntry{"lambert cylindrical equal area", "cea", ""},
    MethodEntry{"lambert cylindrical equal area (spherical)", "cea", "R_A"},
    MethodEntry{"colombia urban", "col_urban", ""},
    MethodEntry{"compact miller", "comill", ""},
    MethodEntry{"craster parabolic", "crast", ""},
    MethodEntry{"eckert i", "eck1", ""},
    MethodEntry{"eckert ii", "eck2", ""},
    MethodEntry{"eckert iii", "eck3", ""},
    MethodEntry{"eckert iv", "eck4", ""},
    MethodEntry{"eckert v", "eck5", ""},
    MethodEntry{"eckert vi", "eck6", ""},
    MethodEntry{"equidistant cylindrical", "eqc", ""},
    MethodEntry{"equidistant cylindrical (spherical)", "eqc", ""},
    MethodEntry{"equidistant conic", "eqdc", ""},
    MethodEntry{"equal earth", "eqearth", ""},
    MethodEntry{"gall stereographic", "gall", ""},
    MethodEntry{"geostationary satellite (sweep y)", "geos", ""},
    MethodEntry{"geostationary satellite (sweep x)", "geos", "sweep=x"},
    MethodEntry{"gnomonic", "gnom", ""},
    MethodEntry{"goode homolosine", "goode", ""},
    MethodEntry{"gauss-schreiber transverse mercator", "gstmerc", ""},
    MethodEntry{"interrupted goode homolosine", "igh", ""},
    MethodEntry{"krovak (north orientated)", "krovak", ""},
    MethodEntry{"krovak", "krovak", "axis=swu"},
    MethodEntry{"laborde oblique mercator", "labrd", ""},
    MethodEntry{"lambert azimuthal equal area", "laea", ""},
    MethodEntry{"lambert azimuthal equal area (spherical)", "laea", "R_A"},
    MethodEntry{"lambert conic conformal (1sp)", "lcc", ""},
    MethodEntry{"lambert conic conformal (2sp)", "lcc", ""},
    MethodEntry{"lambert conic conformal (2sp belgium)", "lcc", ""},
    MethodEntry{"lambert conic conformal (2sp michigan)", "lcc", ""},
    MethodEntry{"lambert conic conformal (1sp variant b)", "lcc", ""},
    MethodEntry{"lambert conic conformal (west orientated)", "lcc", "axis=wnu"},
    MethodEntry{"lambert conic near-conformal", "lcca", ""},
    MethodEntry{"loximuthal", "loxim", ""},
    MethodEntry{"flat polar quartic", "mbtfpq", ""},
    MethodEntry{"mercator (1sp)", "merc", ""},
    MethodEntry{"mercator (2sp)", "merc", ""},
    MethodEntry{"mercator (variant a)", "merc", ""},
    MethodEntry{"mercator (variant b)", "merc", ""},
    MethodEntry{"mercator (spherical)", "merc", "R_C"},
    MethodEntry{"miller cylindrical", "mill", "R_A"},
    MethodEntry{"krovak modified (north orientated)", "mod_krovak", ""},
    MethodEntry{"krovak modified", "mod_krovak", "axis=swu"},
    MethodEntry{"mollweide", "moll", ""},
    MethodEntry{"natural earth", "natearth", ""},
    MethodEntry{"natural earth ii", "natearth2", ""},
    MethodEntry{"vertical perspective", "nsper", ""},
    MethodEntry{"new zealand map grid", "nzmg", ""},
    MethodEntry{"hotine oblique mercator (variant b)", "omerc", ""},
    MethodEntry{"hotine oblique mercator (variant a)", "omerc", "no_uoff"},
    MethodEntry{"orthographic", "ortho", ""},
    MethodEntry{"local orthographic", "ortho", ""},
    MethodEntry{"patterson", "patterson", ""},
    MethodEntry{"american polyconic", "poly", ""},
    MethodEntry{"quadrilateralized spherical cube", "qsc", ""},
    MethodEntry{"quartic authalic", "qua_aut", ""},
    MethodEntry{"robinson", "robin", ""},
    MethodEntry{"spherical cross-track height", "sch", ""},
    MethodEntry{"sinusoidal", "sinu", ""},
    MethodEntry{"stereographic", "stere", ""},
    MethodEntry{"polar stereographic (variant a)", "stere", ""},
    MethodEntry{"polar stereographic (variant b)", "stere", ""},
    MethodEntry{"polar stereographic (variant c)", "stere", ""},
    MethodEntry{"oblique stereographic", "sterea", ""},
    MethodEntry{"transverse cylindrical equal area", "tcea", ""},
    MethodEntry{"gauss-kruger", "tmerc", ""},
    MethodEntry{"gauss kruger", "tmerc", ""},
    MethodEntry{"transverse mercator", "tmerc", ""},
    MethodEntry{"transverse mercator (3d)", "tmerc", ""},
    // The dataset's own name of the three-dimensional form.
    MethodEntry{"transverse mercator 3d", "tmerc", ""},
    MethodEntry{"transverse mercator (3-degree gauss-kruger)", "tmerc", ""},
    MethodEntry{"transverse mercator (south orientated)", "tmerc", "axis=wsu"},
    MethodEntry{"two point equidistant", "tpeqd", ""},
    MethodEntry{"van der grinten", "vandg", "R_A"},
    MethodEntry{"wagner i", "wag1", ""},
    MethodEntry{"wagner ii", "wag2", ""},
    MethodEntry{"wagner iii", "wag3", ""},
    MethodEntry{"wagner iv", "wag4", ""},
    MethodEntry{"wagner v", "wag5", ""},
    MethodEntry{"wagner vi", "wag6", ""},
    MethodEntry{"wagner vii", "wag7", ""},
    MethodEntry{"popular visualisation pseudo mercator", "webmerc", ""},
    MethodEntry{"winkel i", "wink1", ""},
    MethodEntry{"winkel ii", "wink2", ""},
    MethodEntry{"winkel tripel", "wintri", ""},
};

// The key follows from the parameter name alone, whatever the method. Similar names can therefore
// part ways: longitude of natural origin gives lon_0 but longitude of projection centre gives
// lonc, and scale factor at natural origin gives k_0 but scale factor at projection centre gives
// k. A rule that depends on the projection has to be applied by the caller.
constexpr std::array kParams = {
    ParamEntry{"latitude of false origin", "lat_0"},
    ParamEntry{"latitude of natural origin", "lat_0"},
    ParamEntry{"latitude of projection centre", "lat_0"},
    ParamEntry{"latitude of topocentric origin", "lat_0"},
    ParamEntry{"longitude of origin", "lon_0"},
    ParamEntry{"longitude of false origin", "lon_0"},
    ParamEntry{"longitude of natural origin", "lon_0"},
    ParamEntry{"longitude of topocentric origin", "lon_0"},
    ParamEntry{"longitude of projection centre", "lonc"},
    ParamEntry{"latitude of true scale", "lat_ts"},
    ParamEntry{"latitude of standard parallel", "lat_ts"},
    ParamEntry{"latitude of pseudo standard parallel", "lat_ts"},
    ParamEntry{"latitude of 1st point", "lat_1"},
    ParamEntry{"latitude of 1st standard parallel", "lat_1"},
    ParamEntry{"latitude of 2nd point", "lat_2"},
    ParamEntry{"latitude of 2nd standard parallel", "lat_2"},
    ParamEntry{"longitude of 1st point", "lon_1"},
    ParamEntry{"longitude of 2nd point", "lon_2"},
    ParamEntry{"azimuth of initial line", "alpha"},
    ParamEntry{"co-latitude of cone axis", "alpha"},
    ParamEntry{"azimuth at projection centre", "alpha"},
    ParamEntry{"angle from rectified to skew grid", "gamma"},
    ParamEntry{"ellipsoid scaling factor", "k_0"},
    ParamEntry{"scale factor at natural origin", "k_0"},
    ParamEntry{"scale factor on initial line", "k"},
    ParamEntry{"scale factor at projection centre", "k"},
    ParamEntry{"scale factor on pseudo standard parallel", "k"},
    ParamEntry{"false easting", "x_0"},
    ParamEntry{"easting at false origin", "x_0"},
    ParamEntry{"easting at projection centre", "x_0"},
    ParamEntry{"false northing", "y_0"},
    ParamEntry{"northing at false origin", "y_0"},
    ParamEntry{"northing at projection centre", "y_0"},
    ParamEntry{"satellite height", "h"},
    ParamEntry{"viewpoint height", "h"},
    ParamEntry{"peg point height", "h_0"},
    ParamEntry{"projection plane origin height", "h_0"},
    ParamEntry{"geocentric x topocentric origin", "X_0"},
    ParamEntry{"geocentric y topocentric origin", "Y_0"},
    ParamEntry{"geocentric z topocentric origin", "Z_0"},
    ParamEntry{"peg point latitude", "plat_0"},
    ParamEntry{"peg point longitude", "plon_0"},
    ParamEntry{"peg point heading", "phdg_0"},
};

// The array sizes are deduced from the rows, so without these counts a row lost or added by
// accident would compile unnoticed. Adding a method on purpose means raising 95 to 96.
static_assert(kMethods.size() == 95);
static_assert(kParams.size() == 43);

}  // namespace

// Scans kMethods for a name that is equal but for ASCII case, without allocating. Mercator
// (Spherical) gives merc with R_C, while Mercator (1SP) gives merc with an empty extra. An empty
// extra is still a hit; only nullopt means that the name is unknown.
std::optional<std::pair<std::string_view, std::string_view>> epsg_method_to_proj(
    std::string_view method_name) noexcept {
  // No row has an empty name, so this only spares the scan.
  if (method_name.empty()) return std::nullopt;
  for (const MethodEntry& e : kMethods) {
    if (ascii_iequals(method_name, e.name)) return std::pair{e.keyword, e.extra};
  }
  return std::nullopt;
}

// Goes from keyword to names. The keyword must match exactly, case included, unlike the names in
// the forward lookup. Settings are ignored, so cass returns both cassini-soldner and hyperbolic
// cassini-soldner; epsg_method_to_proj on each name tells them apart. Names come back lower-cased
// as stored, and an unknown keyword gives an empty vector.
std::vector<std::string_view> epsg_methods_of_projection(std::string_view keyword) {
  std::vector<std::string_view> out;
  for (const MethodEntry& e : kMethods)
    if (e.keyword == keyword) out.push_back(e.name);
  return out;
}

// Works like epsg_method_to_proj with the key as the whole answer: False Easting gives x_0. Values
// and units play no part, so any conversion is left to the caller.
std::optional<std::string_view> epsg_param_to_proj_key(std::string_view param_name) noexcept {
  if (param_name.empty()) return std::nullopt;
  for (const ParamEntry& e : kParams) {
    if (ascii_iequals(param_name, e.name)) return e.key;
  }
  return std::nullopt;
}

}  // namespace tervane_db::parammappings
