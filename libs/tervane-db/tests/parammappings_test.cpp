// Registry method and parameter names to PROJ keywords and keys.

#include "tervane_db/parammappings.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tervane_db::parammappings {
namespace {

using Method = std::optional<std::pair<std::string_view, std::string_view>>;

// Checks the two lookups that turn a registry name into PROJ terms: epsg_method_to_proj gives a
// keyword with extra parameters, epsg_param_to_proj_key a single key. Each test walks a table of
// names and compares the whole optional, so an entry with an empty extra stays distinct from
// nullopt, which means no entry. The string_views point at literals, which outlive the tables.
Method method(std::string_view keyword, std::string_view extra = "") { return std::pair{keyword, extra}; }

TEST(ParamMappingsMethod, NamesInAnyLetterCase) {
  // Variants can share a keyword and differ just in the extra: Krovak carries axis=swu while its
  // North Orientated form carries nothing, and Hotine variant A adds no_uoff where B does not.
  // Comparing keywords alone would miss a swap between them.
  const std::pair<std::string, Method> cases[] = {
      {"Transverse Mercator", method("tmerc")},
      {"TRANSVERSE MERCATOR", method("tmerc")},
      {"tRaNsVeRsE mErCaToR", method("tmerc")},
      {"Krovak", method("krovak", "axis=swu")},
      {"Krovak (North Orientated)", method("krovak")},
      {"Krovak Modified", method("mod_krovak", "axis=swu")},
      {"Hotine Oblique Mercator (variant A)", method("omerc", "no_uoff")},
      {"Hotine Oblique Mercator (variant B)", method("omerc")},
      {"Transverse Mercator (South Orientated)", method("tmerc", "axis=wsu")},
      {"Gauss-Schreiber Transverse Mercator", method("gstmerc")},
      {"Geostationary Satellite (Sweep X)", method("geos", "sweep=x")},
      {"Lambert Conic Conformal (2SP Belgium)", method("lcc")},
      {"Lambert Cylindrical Equal Area (Spherical)", method("cea", "R_A")},  // longest name
      {"Bonne", method("bonne")},                                            // shortest name
      {"Popular Visualisation Pseudo Mercator", method("webmerc")},
      {"Polar Stereographic (variant B)", method("stere")},
      {"Polar Stereographic (variant C)", method("stere")},
      {"Lambert Conic Conformal (West Orientated)", method("lcc", "axis=wnu")},
      {"Bonne (South Orientated)", method("bonne", "axis=wsu")},
      {"Lambert Conic Near-Conformal", method("lcca")},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(epsg_method_to_proj(name), expected) << name;
}

TEST(ParamMappingsMethod, NamesWithoutEntry) {
  // std::string rather than const char* keeps the embedded NUL: that name is six characters long,
  // and cut at the NUL it would be the five-letter Bonne, which has an entry. The names with a
  // stray or doubled space show that spaces are neither trimmed nor collapsed.
  const std::string cases[] = {
      "",
      " Transverse Mercator",
      "Transverse Mercator ",
      "Transverse  Mercator",
      "Gauss Schreiber Transverse Mercator",
      "Transverse Mercator Zoned Grid System",
      "Tunisia Mining Grid",
      "Mercator (1SP) (Spherical)",
      "tmerc",
      std::string("Bonne\0", 6),
      // Only A to Z fold: a Latin-1 capital in UTF-8 does not match.
      "Gauss-Kr\xC3\xBCger",
  };
  for (const std::string& name : cases) EXPECT_EQ(epsg_method_to_proj(name), std::nullopt) << name;
}

TEST(ParamMappingsParam, Keys) {
  // Keys are case-sensitive although names are not: False Easting gives x_0, Geocentric X
  // topocentric origin gives X_0. A key is not accepted as a name, so x_0 itself finds nothing.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"longitude of 1st point", "lon_1"},
      {"Scale factor at natural origin", "k_0"},
      {"scale factor on initial line", "k"},
      {"Latitude of natural origin", "lat_0"},
      {"Longitude of projection centre", "lonc"},
      {"Latitude of pseudo standard parallel", "lat_ts"},
      {"Co-latitude of cone axis", "alpha"},
      {"False Easting", "x_0"},
      {"Northing at false origin", "y_0"},
      {"Geocentric X topocentric origin", "X_0"},
      {"Peg point heading", "phdg_0"},
      {"Scale factor on pseudo standard parallel", "k"},  // longest name
      {"false easting", "x_0"},
      {"", std::nullopt},
      {"Zone width", std::nullopt},
      {"Initial longitude", std::nullopt},
      {"Ellipsoidal height of topocentric origin", std::nullopt},
      {"Geocentric X of topocentric origin", std::nullopt},
      {"False easting ", std::nullopt},
      {"x_0", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(epsg_param_to_proj_key(name), expected) << name;
}

}  // namespace
}  // namespace tervane_db::parammappings
