#pragma once
// CRS PROJ strings written from registry rows: the datum and ellipsoid
// tokens of a geodetic datum, the unit token of a projected CRS and the
// whole string of a projected CRS from its conversion.
//
// Numbers are written as the shortest positional decimal text that reads
// back to the same double ("6378137", "0.9996", "40.166666666666664").
// Apart from the method's own extra tokens the strings carry no axis order,
// no datum shift and no prime meridian.

#include <string>
#include <string_view>

#include "tervane_db/records.hpp"

namespace tervane_db {

// The linear unit of a projected CRS.
struct ProjectedUnit {
  std::string token;  // " +units=..." or " +to_meter=...", with its leading blank
  std::string name;
  double factor = 1.0;  // metres per unit

  // (" +units=m", "metre", 1.0)
  static ProjectedUnit metre();

  friend bool operator==(const ProjectedUnit&, const ProjectedUnit&) = default;
};

// The unit token of a linear unit: " +units=<name>" for a known unit code or,
// failing that, for a factor within 1e-10 (relative, for factors above 1) of
// a known unit's; " +to_meter=<factor>" otherwise.
std::string linear_unit_token(double factor, std::string_view unit_code);

// The datum and ellipsoid tokens of the EPSG geodetic datum with this code:
// "+datum=...", "+ellps=...", "+a=... +rf=..." or "+a=... +b=...". A few
// common datums and ellipsoids are known without a lookup; otherwise the
// datum row and then the ellipsoid row are read through `rows`, and their
// errors are returned.
ProjResult<std::string> geodetic_proj_tokens(const RegistryRows& rows, std::string_view datum_code);

// The CRS PROJ string of a projected CRS: its conversion's method and
// parameters, then the datum tokens and the unit token. Parameters without a
// PROJ key are left out; linear and angular values are brought to metres and
// degrees through their EPSG units, read through `rows` (a unit that cannot
// be read leaves the value as stored). A transverse Mercator that fits a UTM
// zone is written in the short UTM form, the pseudo Mercator as a fixed
// spherical Mercator. Keys that a projection reads under another name are
// written under its own (a cylindrical standard parallel as lat_ts, the
// Laborde and local orthographic centre meridian as lon_0, the Laborde
// azimuth as azi). The Belgian Lambert conic's turn of the cone is written
// into its central meridian, which needs the ellipsoid of the datum with
// `datum_code`. ProjError::Other when the method has no PROJ keyword.
ProjResult<std::string> projected_proj_string(const RegistryRows& rows, const ConversionRecord& conversion,
                                              std::string_view datum_tokens, const ProjectedUnit& unit,
                                              std::string_view datum_code = {});

}  // namespace tervane_db
