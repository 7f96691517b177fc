/*
 * Computes positions on and around an ellipsoid of revolution: conversion to and from geocentric
 * X, Y, Z, datum shifts on those vectors, meridian arcs, auxiliary latitudes and the inverse
 * geodesic. The functions share no mutable state; a Shape carries the ellipsoid constants and
 * supplies the curvature radii nu and rho that the others build on. A datum shift chains three
 * calls: geographic to geocentric, one of the Helmert-type functions, then back to geographic with
 * the target's Shape. The geodesic solver works by repeatedly integrating trial paths and
 * correcting their start azimuth and length.
 */
#include "geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace oracle {

// e is computed from the member e2, so e2 must stay declared before e in the struct: members
// initialise in declaration order. A sphere (f = 0) gives e2 = e = 0.
Shape::Shape(const Ellipsoid& el) : a(el.a), f(el.f), e2(2 * el.f - el.f * el.f), e(std::sqrt(e2)) {}

double Shape::nu(double lat) const {
  const double s = std::sin(lat);
  return a / std::sqrt(1 - e2 * s * s);
}

double Shape::rho(double lat) const {
  const double s = std::sin(lat);
  return a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
}

double deg(double radians) { return radians * 180.0 / std::numbers::pi; }
double rad(double degrees) { return degrees * std::numbers::pi / 180.0; }

Vec3 geographic_to_geocentric(const Shape& s, double lat, double lon, double h) {
  const double nu = s.nu(lat);
  return {(nu + h) * std::cos(lat) * std::cos(lon), (nu + h) * std::cos(lat) * std::sin(lon),
          ((1 - s.e2) * nu + h) * std::sin(lat)};
}

Vec3 geocentric_to_geographic(const Shape& s, const Vec3& xyz) {
  const double x = xyz[0], y = xyz[1], z = xyz[2];
  const double b = s.a * (1 - s.f);
  const double eps = s.e2 / (1 - s.e2);
  const double p = std::hypot(x, y);
  // q approximates the parametric latitude. atan2 keeps this defined on the polar axis, where p =
  // 0 gives a latitude of plus or minus 90 degrees and no division takes place.
  const double q = std::atan2(z * s.a, p * b);
  double lat = std::atan2(z + eps * b * std::pow(std::sin(q), 3), p - s.e2 * s.a * std::pow(std::cos(q), 3));
  // Fixed-point passes on tan(lat) = (z + e2 nu sin(lat)) / p. Near the surface each pass shrinks
  // the remaining error by roughly a factor e2, so four suffice after the close start above.
  for (int i = 0; i < 4; ++i) {
    const double nu = s.nu(lat);
    lat = std::atan2(z + s.e2 * nu * std::sin(lat), p);
  }
  const double lon = std::atan2(y, x);
  const double nu = s.nu(lat);
  // Away from the poles the height follows from p; near them from z.
  const double h = std::fabs(lat) < std::numbers::pi / 4 ? p / std::cos(lat) - nu
                                                        : z / std::sin(lat) - (1 - s.e2) * nu;
  return {lat, lon, h};
}

Vec3 position_vector(const Helmert& p, const Vec3& x) {
  const double m = 1 + p.ds;
  return {m * (x[0] - p.rz * x[1] + p.ry * x[2]) + p.tx, m * (p.rz * x[0] + x[1] - p.rx * x[2]) + p.ty,
          m * (-p.ry * x[0] + p.rx * x[1] + x[2]) + p.tz};
}

// The same as position_vector with the signs of rx, ry and rz reversed; mixing up the two
// conventions turns the frame the wrong way. The translation is added after scaling, so it is not
// itself scaled.
Vec3 coordinate_frame(const Helmert& p, const Vec3& x) {
  const double m = 1 + p.ds;
  return {m * (x[0] + p.rz * x[1] - p.ry * x[2]) + p.tx, m * (-p.rz * x[0] + x[1] + p.rx * x[2]) + p.ty,
          m * (p.ry * x[0] - p.rx * x[1] + x[2]) + p.tz};
}

Vec3 coordinate_frame_full_matrix(const Helmert& p, const Vec3& x) {
  const double m = 1 + p.ds;
  const double c1 = std::cos(p.rx), s1 = std::sin(p.rx);
  const double c2 = std::cos(p.ry), s2 = std::sin(p.ry);
  const double c3 = std::cos(p.rz), s3 = std::sin(p.rz);
  // For small angles (cosines near 1, sines near the angle, products dropped) this reduces to the
  // matrix in coordinate_frame, which fixes the signs here.
  const double r[3][3] = {{c2 * c3, c1 * s3 + s1 * s2 * c3, s1 * s3 - c1 * s2 * c3},
                          {-c2 * s3, c1 * c3 - s1 * s2 * s3, s1 * c3 + c1 * s2 * s3},
                          {s2, -s1 * c2, c1 * c2}};
  Vec3 out{};
  for (int i = 0; i < 3; ++i)
    out[static_cast<std::size_t>(i)] = m * (r[i][0] * x[0] + r[i][1] * x[1] + r[i][2] * x[2]);
  out[0] += p.tx;
  out[1] += p.ty;
  out[2] += p.tz;
  return out;
}

// Only the offset from the pivot is rotated and scaled, so the pivot itself moves by the
// translation alone. A pivot of zero gives position_vector.
Vec3 molodensky_badekas_pv(const Helmert& p, const Vec3& pivot, const Vec3& x) {
  const double m = 1 + p.ds;
  const double dx = x[0] - pivot[0], dy = x[1] - pivot[1], dz = x[2] - pivot[2];
  return {m * (dx - p.rz * dy + p.ry * dz) + pivot[0] + p.tx, m * (p.rz * dx + dy - p.rx * dz) + pivot[1] + p.ty,
          m * (-p.ry * dx + p.rx * dy + dz) + pivot[2] + p.tz};
}

double meridian_arc_series(const Shape& s, double lat) {
  const double e2 = s.e2, e4 = e2 * e2, e6 = e4 * e2;
  return s.a * ((1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256) * lat -
                (3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024) * std::sin(2 * lat) +
                (15 * e4 / 256 + 45 * e6 / 1024) * std::sin(4 * lat) - (35 * e6 / 3072) * std::sin(6 * lat));
}

double meridian_arc_exact(const Shape& s, double lat) {
  // Composite Gauss-Legendre (8 nodes) over 16 panels: the integrand is
  // smooth, so this is exact to the last few bits.
  static const double x[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
  static const double w[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
  const int panels = 16;
  // Half a panel's width, signed like lat, so southern latitudes give negative arcs. For lat = 0.8
  // the panels are 0.05 wide, hw is 0.025 and the first midpoint is 0.025.
  const double hw = lat / panels / 2;
  double sum = 0.0;
  for (int k = 0; k < panels; ++k) {
    const double mid = lat * (k + 0.5) / panels;
    for (int i = 0; i < 4; ++i)
      for (int sign = -1; sign <= 1; sign += 2) sum += w[i] * s.rho(mid + sign * hw * x[i]);
  }
  return sum * hw;
}

double authalic_q(const Shape& s, double lat) {
  const double e = s.e, sn = std::sin(lat);
  // The general formula divides by e; 2 sin(lat) is its limit as e goes to 0.
  if (e == 0.0) return 2 * sn;
  return (1 - s.e2) * (sn / (1 - s.e2 * sn * sn) - 1 / (2 * e) * std::log((1 - e * sn) / (1 + e * sn)));
}

double latitude_from_isometric(const Shape& s, double psi) {
  // Starts from the latitude a sphere would have. The loop stops once a pass changes nothing, and
  // the cap of 30 ends it if the last bits keep alternating.
  double lat = 2 * std::atan(std::exp(psi)) - std::numbers::pi / 2;
  for (int i = 0; i < 30; ++i) {
    const double es = s.e * std::sin(lat);
    const double next =
        2 * std::atan(std::exp(psi) * std::pow((1 + es) / (1 - es), s.e / 2)) - std::numbers::pi / 2;
    if (next == lat) break;
    lat = next;
  }
  return lat;
}

namespace {

// The end of the geodesic from (lat, lon) at azimuth az over the length s:
// d(lat)/ds = cos(az) / rho, d(lon)/ds = sin(az) / (nu cos(lat)),
// d(az)/ds = sin(az) tan(lat) / nu, integrated by the classical Runge-Kutta
// rule in short steps.
Vec3 geodesic_end(const Shape& sh, double lat, double lon, double az, double s) {
  const auto f = [&](const Vec3& y) -> Vec3 {
    const double nu = sh.nu(y[0]);
    return {std::cos(y[2]) / sh.rho(y[0]), std::sin(y[2]) / (nu * std::cos(y[0])),
            std::sin(y[2]) * std::tan(y[0]) / nu};
  };
  // Steps stay near 2 km on long lines, with at least 64 on short ones: 1000 km takes 500 steps of
  // 2000 m, 100 km takes 64 of 1562.5 m.
  const int steps = std::max(64, static_cast<int>(std::fabs(s) / 2000.0));
  const double h = s / steps;
  Vec3 y{lat, lon, az};
  for (int i = 0; i < steps; ++i) {
    const Vec3 k1 = f(y);
    const Vec3 k2 = f({y[0] + h / 2 * k1[0], y[1] + h / 2 * k1[1], y[2] + h / 2 * k1[2]});
    const Vec3 k3 = f({y[0] + h / 2 * k2[0], y[1] + h / 2 * k2[1], y[2] + h / 2 * k2[2]});
    const Vec3 k4 = f({y[0] + h * k3[0], y[1] + h * k3[1], y[2] + h * k3[2]});
    for (std::size_t j = 0; j < 3; ++j) y[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
  }
  return y;
}

}  // namespace

Geodesic geodesic_inverse(const Shape& s, double lat1, double lon1, double lat2, double lon2) {
  // The longitude difference is wrapped to the short way round: from 170 to -170 degrees, -340
  // becomes 20.
  double dl = lon2 - lon1;
  while (dl > std::numbers::pi) dl -= 2 * std::numbers::pi;
  while (dl < -std::numbers::pi) dl += 2 * std::numbers::pi;
  if (lat1 == lat2 && dl == 0) return {0.0, 0.0};
  // A start on the sphere of the mean radius.
  const double c = std::sin(lat1) * std::sin(lat2) + std::cos(lat1) * std::cos(lat2) * std::cos(dl);
  // Round-off can push c just past 1 for close points, where acos would return NaN; hence the
  // clamp.
  double dist = std::acos(std::clamp(c, -1.0, 1.0)) * s.a;
  double az = std::atan2(std::sin(dl) * std::cos(lat2),
                         std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dl));
  // Newton on the end point's northing and easting offsets (metres).
  const auto miss = [&](double a, double d) {
    const Vec3 e = geodesic_end(s, lat1, lon1, a, d);
    double de = e[1] - lon1 - dl;
    while (de > std::numbers::pi) de -= 2 * std::numbers::pi;
    while (de < -std::numbers::pi) de += 2 * std::numbers::pi;
    // Scaling both angular misses by the local radii puts them in metres, so one tolerance serves
    // both.
    return std::pair{(e[0] - lat2) * s.rho(lat2), de * s.nu(lat2) * std::cos(lat2)};
  };
  for (int i = 0; i < 20; ++i) {
    const auto [n0, e0] = miss(az, dist);
    if (std::hypot(n0, e0) < 1e-7) break;
    const double ha = 1e-8, hd = 1.0;
    const auto [na, ea] = miss(az + ha, dist);
    const auto [nd, ed] = miss(az, dist + hd);
    // Forward differences give the change of each miss per radian of azimuth and per metre of
    // length; the 2 by 2 system is then solved by Cramer's rule.
    const double j11 = (na - n0) / ha, j12 = (nd - n0) / hd, j21 = (ea - e0) / ha, j22 = (ed - e0) / hd;
    const double det = j11 * j22 - j12 * j21;
    az -= (j22 * n0 - j12 * e0) / det;
    dist -= (j11 * e0 - j21 * n0) / det;
  }
  return {dist, az};
}

}  // namespace oracle
