#pragma once
// The geodetic formulas of IOGP's Guidance Note 7-2 that the oracle needs,
// written out from the note as plain functions: geographic and geocentric
// coordinates, the Helmert family, Molodensky-Badekas, and the radii and
// latitudes the map projections share. Angles are radians, lengths metres.

#include <array>

#include "dataset.hpp"

namespace oracle {

using Vec3 = std::array<double, 3>;

struct Shape {
  double a = 0.0;
  double f = 0.0;
  double e2 = 0.0;
  double e = 0.0;
  explicit Shape(const Ellipsoid& el);
  Shape(double a_, double f_) : Shape(Ellipsoid{a_, f_, {}, std::nullopt}) {}
  // Radii of curvature in the prime vertical and in the meridian.
  double nu(double lat) const;
  double rho(double lat) const;
};

// Method 9602, geographic 3D to geocentric.
Vec3 geographic_to_geocentric(const Shape& s, double lat, double lon, double h);
// The reverse, as the note writes it (Bowring), refined until the latitude
// no longer changes so that the oracle's round-off stays far below the
// tolerances. Returns {lat, lon, h}.
Vec3 geocentric_to_geographic(const Shape& s, const Vec3& xyz);

// Seven-parameter Helmert in the note's small-angle (Bursa-Wolf) form.
// `ppm` is the scale difference as a ratio (dS * 1e-6 already applied).
struct Helmert {
  double tx = 0, ty = 0, tz = 0;  // metres
  double rx = 0, ry = 0, rz = 0;  // radians
  double ds = 0;                  // ratio
};
Vec3 position_vector(const Helmert& p, const Vec3& x);
Vec3 coordinate_frame(const Helmert& p, const Vec3& x);
// The full-matrix coordinate frame rotation: the exact rotation matrix
// R3(rZ) R2(rY) R1(rX) of the frame.
Vec3 coordinate_frame_full_matrix(const Helmert& p, const Vec3& x);
// Molodensky-Badekas in the position vector convention, rotating about the
// evaluation point `pivot` given in the source frame.
Vec3 molodensky_badekas_pv(const Helmert& p, const Vec3& pivot, const Vec3& x);

// Meridian arc from the equator, by the note's series to the sixth power
// of the eccentricity (the definition Cassini-Soldner, Bonne, Guam and the
// polyconic use).
double meridian_arc_series(const Shape& s, double lat);
// The same arc integrated to full double precision.
double meridian_arc_exact(const Shape& s, double lat);
// The authalic q of the equal-area methods.
double authalic_q(const Shape& s, double lat);
// Latitude back from the isometric latitude psi, iterated.
double latitude_from_isometric(const Shape& s, double psi);

// The inverse geodesic problem on the ellipsoid: the distance from point 1
// to point 2 along the geodesic and its azimuth at point 1. Solved by
// integrating the geodesic's differential equations and shooting on the
// azimuth and length, which is exact to far below a micrometre.
struct Geodesic {
  double distance = 0.0;
  double azimuth = 0.0;
};
Geodesic geodesic_inverse(const Shape& s, double lat1, double lon1, double lat2, double lon2);

double deg(double radians);
double rad(double degrees);

}  // namespace oracle
