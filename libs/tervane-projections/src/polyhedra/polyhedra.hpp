#pragma once
// Constructors of the polyhedral and global-grid projections. The dispatcher
// matches their keys itself (polyhedra::build).

#include <cmath>
#include <cstdint>

#include "debug_fields.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections {

namespace healpix {
ProjResult<ProjBuild> new_(const ProjBuildContext& ctx);
ProjResult<ProjBuild> new_rhealpix(const ProjBuildContext& ctx);
}  // namespace healpix
namespace qsc { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace s2 { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace isea { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }
namespace airocean { ProjResult<ProjBuild> new_(const ProjBuildContext& ctx); }

namespace polyhedra {

// The cube face that a projection centred on (lon_0, lat_0) maps onto.
enum class CubeFace : std::uint8_t { Front, Right, Back, Left, Top, Bottom };
CubeFace cube_face(double lam0, double phi0) noexcept;

// The ellipsoid terms of the cube projections, which work on the geocentric
// latitude.
struct GeocentricTerms {
  double a_squared;            // always 1: the semi-major axis is the unit
  double b;                    // b / a
  double one_minus_f;          // also b / a
  double one_minus_f_squared;  // 1 - es
  bool has_ellipsoid;          // es != 0

  static GeocentricTerms of(const Ellipsoid& el) noexcept;
  void add_fields(FieldList& f) const;

  // The geocentric latitude of a geodetic one (unchanged on the sphere).
  double geocentric(double phi) const noexcept {
    return has_ellipsoid ? std::atan(one_minus_f_squared * std::tan(phi)) : phi;
  }

  // The geodetic latitude of a geocentric one, tan phi = tan lat / (1 - es):
  // the published detour through sqrt(1 - xa^2) cancelled near the equator
  // (3 cm).
  double geodetic(double lat) const noexcept {
    return has_ellipsoid ? std::atan2(std::sin(lat), one_minus_f_squared * std::cos(lat)) : lat;
  }
};

}  // namespace polyhedra
}  // namespace tervane_projections
