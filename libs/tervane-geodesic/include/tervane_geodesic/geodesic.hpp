#pragma once
// Geodesics on an ellipsoid of revolution (oblate or prolate).
//
// A `Geodesic` holds one ellipsoid's constants and the series coefficients
// that depend only on its third flattening; it is built once and then solves
// the direct problem (end point from start, azimuth and distance), the
// inverse problem (distance and azimuths between two points) and builds
// `GeodesicLine`s. The series are of sixth order in the third flattening n
// and in the expansion parameter eps, which keeps the solutions accurate to
// round-off for |f| up to about 1/50.
//
// Angles at the interface are in degrees, distances in the units of the
// semi-major axis. Nothing here fails or allocates: latitudes beyond 90
// degrees and non-finite inputs come back as NaN results.

#include <array>
#include <cmath>
#include <string>

namespace tervane_geodesic {

inline constexpr double kDegree = 0.017453292519943295;  // pi / 180
// The square root of the smallest normal double: a cosine floor that keeps
// poles away from divisions by zero without disturbing any other value.
inline constexpr double kTiny = 1.4916681462400413e-154;

// Capability bits: what a line prepares and which outputs `gen_position`
// computes. Each output is asked for together with the series it needs.
namespace caps {
inline constexpr unsigned kC1 = 0x1;
inline constexpr unsigned kC1p = 0x2;
inline constexpr unsigned kC2 = 0x4;
inline constexpr unsigned kC3 = 0x8;
inline constexpr unsigned kC4 = 0x10;
inline constexpr unsigned kLatitude = 0x80;
inline constexpr unsigned kLongitude = 0x100 | kC3;
inline constexpr unsigned kAzimuth = 0x200;
inline constexpr unsigned kDistance = 0x400 | kC1;
inline constexpr unsigned kDistanceIn = 0x800 | kC1 | kC1p;
inline constexpr unsigned kReducedLength = 0x1000 | kC1 | kC2;
inline constexpr unsigned kGeodesicScale = 0x2000 | kC1 | kC2;
inline constexpr unsigned kArea = 0x4000 | kC4;
inline constexpr unsigned kLongUnroll = 0x8000;
inline constexpr unsigned kAll = 0x7f9f;
}  // namespace caps

// ---- angles in degrees --------------------------------------------------

// x reduced to [-180, 180] by the IEEE remainder; +-180 keep the sign of x.
// Infinite or NaN input gives NaN.
inline double ang_normalize(double x) noexcept {
  const double y = std::remainder(x, 360.0);
  return std::fabs(y) == 180 ? std::copysign(180.0, x) : y;
}

// Angles below 1/16 degree rounded to multiples of 2^-57 degree, so that
// tiny angles do not produce results that are wrong in the last bits only
// because of where the input happened to round (and below about 3.5e-18 they
// become 0). Larger angles are unchanged.
inline double ang_round(double x) noexcept {
  constexpr double z = 1.0 / 16;
  double y = std::fabs(x);
  if (z - y > 0) y = z - (z - y);
  return std::copysign(y, x);
}

// Latitudes beyond the poles become NaN.
inline double lat_fix(double x) noexcept { return std::fabs(x) > 90 ? NAN : x; }

// Sine and cosine rotated by the quadrant count q (its low two bits).
inline void rotate_quadrant(double s, double c, int q, double& sinx, double& cosx) noexcept {
  switch (static_cast<unsigned>(q) & 3u) {
    case 0u: sinx = s; cosx = c; break;
    case 1u: sinx = c; cosx = -s; break;
    case 2u: sinx = -s; cosx = -c; break;
    default: sinx = -c; cosx = s; break;
  }
}

// Sine and cosine of x degrees, exact at multiples of 90 and symmetric:
// the argument is reduced to [-45, 45] before the conversion to radians.
// A zero sine keeps the sign of x; the cosine is never -0.
inline void sincosd(double x, double& sinx, double& cosx) noexcept {
  int q = 0;
  const double r = std::remquo(x, 90.0, &q);
  const double rad = r * kDegree;
  rotate_quadrant(std::sin(rad), std::cos(rad), q, sinx, cosx);
  cosx += 0.0;
  if (sinx == 0) sinx = std::copysign(sinx, x);
}

// Sine and cosine of x + t degrees, t a small correction to x: x is reduced
// first so that t is not lost against it. A zero sine keeps the sign of x.
inline void sincosde(double x, double t, double& sinx, double& cosx) noexcept {
  int q = 0;
  const double r = ang_round(std::remquo(x, 90.0, &q) + t);
  const double rad = r * kDegree;
  rotate_quadrant(std::sin(rad), std::cos(rad), q, sinx, cosx);
  cosx += 0.0;
  if (sinx == 0) sinx = std::copysign(sinx, x);
}

// atan2 in degrees, reduced to the first octant first so that the multiples
// of 45 degrees come out exactly.
inline double atan2d(double y, double x) noexcept {
  int q = 0;
  if (std::fabs(y) > std::fabs(x)) {
    const double t = x;
    x = y;
    y = t;
    q = 2;
  }
  if (std::signbit(x)) {
    x = -x;
    ++q;
  }
  double ang = std::atan2(y, x) / kDegree;
  switch (q) {
    case 1: ang = std::copysign(180.0, y) - ang; break;
    case 2: ang = 90 - ang; break;
    case 3: ang = -90 + ang; break;
    default: break;
  }
  return ang;
}

// ---- results --------------------------------------------------------------

struct DirectResult {
  double lat2;
  double lon2;
  double azi2;
};

struct InverseResult {
  double s12;
  double azi1;
  double azi2;
};

// The general inverse: arc length a12 (degrees), distance, azimuths, reduced
// length m12, geodesic scales M12 and M21, and the area S12 between the
// geodesic and the equator.
struct GenInverseResult {
  double a12;
  double s12;
  double azi1;
  double azi2;
  double m12;
  double M12;
  double M21;
  double S12;
};

// As GenInverseResult with the azimuths as (sine, cosine) pairs.
struct GenInverseIntResult {
  double a12;
  double s12;
  double salp1;
  double calp1;
  double salp2;
  double calp2;
  double m12;
  double M12;
  double M21;
  double S12;
};

class GeodesicLine;

// ---- the ellipsoid --------------------------------------------------------

class Geodesic {
 public:
  // Semi-major axis a > 0 and flattening f < 1 (negative for a prolate
  // ellipsoid, 0 for a sphere).
  Geodesic(double a, double f) noexcept;

  // End point and azimuth there, from (lat1, lon1), azimuth azi1 and
  // distance s12. The longitude is reduced to [-180, 180].
  DirectResult direct(double lat1, double lon1, double azi1, double s12) const noexcept;

  // A line from (lat1, lon1) with azimuth azi1, preparing what `caps` asks
  // for (0: latitude, longitude, azimuth and positions by distance).
  GeodesicLine line(double lat1, double lon1, double azi1, unsigned caps) const noexcept;

  // Shortest geodesic between two points.
  InverseResult inverse(double lat1, double lon1, double lat2, double lon2) const noexcept;
  GenInverseResult gen_inverse(double lat1, double lon1, double lat2, double lon2) const noexcept;
  GenInverseIntResult gen_inverse_int(double lat1, double lon1, double lat2, double lon2) const noexcept;

  double a() const noexcept { return a_; }
  double f() const noexcept { return f_; }
  double f1() const noexcept { return f1_; }
  double e2() const noexcept { return e2_; }
  double ep2() const noexcept { return ep2_; }
  double n() const noexcept { return n_; }
  double b() const noexcept { return b_; }
  double c2() const noexcept { return c2_; }
  double etol2() const noexcept { return etol2_; }

  // The series coefficients as polynomials in n evaluated for this
  // ellipsoid: A3 (eps^5 first), C3 and C4 (see series.hpp).
  const std::array<double, 6>& a3x() const noexcept { return a3x_; }
  const std::array<double, 15>& c3x() const noexcept { return c3x_; }
  const std::array<double, 21>& c4x() const noexcept { return c4x_; }

  // "Geodesic { a: ..., f: ..., ..., a3x: [...], c3x: [...], c4x: [...] }"
  std::string debug() const;

 private:
  friend class GeodesicLine;

  double a_;
  double f_;
  double f1_;
  double e2_;
  double ep2_;
  double n_;
  double b_;
  double c2_;
  double etol2_;
  std::array<double, 6> a3x_;
  std::array<double, 15> c3x_;
  std::array<double, 21> c4x_;
};

}  // namespace tervane_geodesic
