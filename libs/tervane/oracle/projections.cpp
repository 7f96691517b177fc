/*
 * Turns a latitude and longitude in radians into plane coordinates by a map projection method
 * picked by its numeric code. project is the entry: its switch picks the method, reads parameters
 * through the ParamFn and either computes in place or hands over to a helper such as tm_offsets,
 * lcc2, polar or hotine. The helpers keep no state between calls; most return offsets, to which
 * the switch adds the false origin. Results come back with two flags that tell a westing from an
 * easting and a southing from a northing.
 */
#include "projections.hpp"

#include <cmath>
#include <numbers>

namespace oracle {
namespace {

constexpr double kPi = std::numbers::pi;

// Parameter codes as passed to the ParamFn. A case may ask just for the codes its method defines:
// in the examples test an absent code yields NaN, which then spreads into the coordinates.
enum Param : int {
  kLatNat = 8801,
  kLonNat = 8802,
  kScaleNat = 8805,
  kFE = 8806,
  kFN = 8807,
  kLatFalse = 8821,
  kLonFalse = 8822,
  // Also the single standard parallel of the methods that have one, such as 9805, 1028, 9834 and
  // 9835.
  kLat1 = 8823,
  kLat2 = 8824,
  kEFalse = 8826,
  kNFalse = 8827,
  kLatCentre = 8811,
  kLonCentre = 8812,
  kAzimuth = 8813,
  kRectToSkew = 8814,
  kScaleCentre = 8815,
  kECentre = 8816,
  kNCentre = 8817,
  kLatPseudo = 8818,
  kScalePseudo = 8819,
  kColatCone = 1036,
  kLatStd = 8832,
  // Distinct from kLonNat (8802) and kLonFalse (8822): the polar variants 9829 and 9830 and the
  // Krovak family take their central meridian from this code.
  kLonOrigin = 8833,
  kEllipsoidScale = 1038,
  kOriginHeight = 1039,
  kOrdinate1 = 8617,
  kOrdinate2 = 8618,
  // First of ten consecutive codes: krovak_corrections reaches 1026 to 1035 by adding an index to
  // it.
  kC1 = 1026,
};

// Zero counts as positive, so a factor built with this never wipes out a term when its argument is
// 0.
double sign(double v) { return v < 0 ? -1.0 : 1.0; }

// Longitude difference brought into [-pi, pi].
double dlon(double lon, double lon0) {
  // A point at 179 degrees seen from a meridian at -179 gives 358, which one turn brings to -2.
  // Without this a point just across the antimeridian would land on the far side of the map.
  double d = lon - lon0;
  while (d > kPi) d -= 2 * kPi;
  while (d < -kPi) d += 2 * kPi;
  return d;
}

// For results counted positive east and north. Methods that count west or south build the
// ProjectedPoint themselves and set the flags.
ProjectedPoint en(double e, double n) { return ProjectedPoint{e, n, false, false}; }

// ---- Transverse Mercator (JHS formulas) ----

struct TmSeries {
  // B is the radius of the circle with the same quadrant length as the meridian, so B times pi/2
  // is the arc from equator to pole. h[k] weighs the term in 2(k+1) times the angle.
  double B, h[4];
  explicit TmSeries(const Shape& s) {
    // The series run in n up to its fourth power. For an inverse flattening of 299.325, n is about
    // 0.001673 and n^5 about 1.3e-14, or some 0.1 micrometre on a radius of 6400 km before its
    // coefficient.
    const double n = s.f / (2 - s.f), n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    B = s.a / (1 + n) * (1 + n2 / 4 + n4 / 64);
    h[0] = n / 2 - 2.0 / 3 * n2 + 5.0 / 16 * n3 + 41.0 / 180 * n4;
    h[1] = 13.0 / 48 * n2 - 3.0 / 5 * n3 + 557.0 / 1440 * n4;
    h[2] = 61.0 / 240 * n3 - 103.0 / 140 * n4;
    h[3] = 49561.0 / 161280 * n4;
  }
};

// Meridian arc from the equator to lat0, before the scale factor. It is the computation of
// tm_offsets with the east-west part left at zero, so the two must use the same series.
double tm_m0(const Shape& s, const TmSeries& t, double lat0) {
  // At the equator and the poles the sine terms vanish, which leaves 0 or a full quadrant and
  // avoids the tangent of a right angle. The comparisons are exact: a latitude one rounding away
  // takes the general path.
  if (lat0 == 0) return 0;
  if (lat0 == kPi / 2) return t.B * kPi / 2;
  if (lat0 == -kPi / 2) return -t.B * kPi / 2;
  // q0 is the isometric latitude; atan(sinh(q0)) below turns it into the conformal latitude, from
  // which the series gives the rectifying one.
  const double q0 = std::asinh(std::tan(lat0)) - s.e * std::atanh(s.e * std::sin(lat0));
  const double xi0 = std::atan(std::sinh(q0));
  double xi = xi0;
  for (int k = 0; k < 4; ++k) xi += t.h[k] * std::sin(2 * (k + 1) * xi0);
  return t.B * xi;
}

// Easting and northing offsets from the false origin, unscaled by FE/FN.
std::pair<double, double> tm_offsets(const Shape& s, double k0, double lat0, double lon0, double lat, double lon) {
  // The returned pair has no false origin yet, so a caller can add it or subtract from it. In the
  // British National Grid example it is 177274.99 and 169740.50, and method 9807 adds 400000 and
  // -100000.
  const TmSeries t(s);
  const double m0 = tm_m0(s, t, lat0);
  const double q = std::asinh(std::tan(lat)) - s.e * std::atanh(s.e * std::sin(lat));
  const double beta = std::atan(std::sinh(q));
  // The argument reaches 1 on the equator 90 degrees from the central meridian, where eta0 is
  // infinite; the projection is meant for points well inside that.
  const double eta0 = std::atanh(std::cos(beta) * std::sin(dlon(lon, lon0)));
  const double xi0 = std::asin(std::sin(beta) * std::cosh(eta0));
  double xi = xi0, eta = eta0;
  // The terms are evaluated at the starting xi0 and eta0, not at the running sums, because the
  // coefficients belong to a direct series and not to an iteration.
  for (int k = 0; k < 4; ++k) {
    const double j = 2.0 * (k + 1);
    xi += t.h[k] * std::sin(j * xi0) * std::cosh(j * eta0);
    eta += t.h[k] * std::cos(j * xi0) * std::sinh(j * eta0);
  }
  // The scale factor multiplies m0 too, so a point at the natural origin gives exactly the false
  // northing whatever k0 is.
  return {k0 * t.B * eta, k0 * (t.B * xi - m0)};
}

// ---- Lambert conic conformal ----

double lcc_t(const Shape& s, double lat) {
  // The result is 1 at the equator, falls to 0 at the north pole and grows southwards. Raised to
  // the cone constant it gives the radius from the apex.
  const double es = s.e * std::sin(lat);
  return std::tan(kPi / 4 - lat / 2) / std::pow((1 - es) / (1 + es), s.e / 2);
}

// Radius of the parallel divided by the semi-major axis. Besides the conic methods, the Mercator,
// polar and cylindrical cases use it as the scale that makes a parallel true to length.
double lcc_m(const Shape& s, double lat) {
  const double sn = std::sin(lat);
  return std::cos(lat) / std::sqrt(1 - s.e2 * sn * sn);
}

// n is the cone constant, F the radius factor, and rF the radius at the false origin's latitude,
// already multiplied by a and k.
struct Lcc2 {
  double n, F, rF;
};

// The factor k is contained in rF but not in F, so the caller has to apply the same k to the
// radius of its point or the northing difference is wrong.
Lcc2 lcc2(const Shape& s, double latF, double lat1, double lat2, double k) {
  const double m1 = lcc_m(s, lat1), m2 = lcc_m(s, lat2);
  const double t1 = lcc_t(s, lat1), t2 = lcc_t(s, lat2), tF = lcc_t(s, latF);
  // Equal parallels would make this 0/0, and the limit is the sine of the parallel. In the south n
  // is negative (about -0.6 for Vicgrid66), and radius and angle then both change sign, so
  // eastings still grow eastwards. Parallels mirrored about the equator give n = 0 and no cone.
  const double n = lat1 == lat2 ? std::sin(lat1) : (std::log(m1) - std::log(m2)) / (std::log(t1) - std::log(t2));
  const double F = m1 / (n * std::pow(t1, n));
  // With latF at 90 degrees, as in the Belgian example, tF and so rF vanish: northings are then
  // counted from the cone's apex, hence the false northing of 5400088.44.
  return {n, F, s.a * k * F * std::pow(tF, n)};
}

// ---- Polar stereographic ----

double ps_t(const Shape& s, double lat, bool north) {
  const double es = s.e * std::sin(lat);
  const double f = std::pow((1 + es) / (1 - es), s.e / 2);
  // The southern form is the mirror image of the northern one: both are zero at their own pole and
  // grow away from it.
  return north ? std::tan(kPi / 4 - lat / 2) * f : std::tan(kPi / 4 + lat / 2) / f;
}

// Constant that makes k0 the scale at the pole itself; it is 1 on a sphere.
double ps_c(const Shape& s) { return std::sqrt(std::pow(1 + s.e, 1 + s.e) * std::pow(1 - s.e, 1 - s.e)); }

// The false origin is the pole. Method 9830, whose origin lies on the standard parallel, therefore
// does not come through here.
ProjectedPoint polar(const Shape& s, bool north, double k0, double lon0, double fe, double fn, double lat,
                     double lon) {
  const double rho = 2 * s.a * k0 * ps_t(s, lat, north) / ps_c(s);
  const double d = dlon(lon, lon0);
  // Seen from the north pole the meridian lon0 runs down the map, from the south pole up it. In
  // the UPS North example rho is about 1900.8 km and d 44 degrees, which gives 1320.4 km east and
  // 1367.3 km south of the pole.
  return en(fe + rho * std::sin(d), north ? fn - rho * std::cos(d) : fn + rho * std::cos(d));
}

// ---- Hotine oblique Mercator ----

ProjectedPoint hotine(const Shape& s, const ParamFn& p, bool variant_b, double lat, double lon) {
  // Variants A and B share everything up to the skew coordinates u and v. They differ in where u
  // starts and in which false origin codes are read.
  const double latc = p(kLatCentre), lonc = p(kLonCentre), alphac = p(kAzimuth), gammac = p(kRectToSkew),
               kc = p(kScaleCentre);
  const double e = s.e, e2 = s.e2;
  const double sc = std::sin(latc);
  const double B = std::sqrt(1 + e2 * std::pow(std::cos(latc), 4) / (1 - e2));
  const double A = s.a * B * kc * std::sqrt(1 - e2) / (1 - e2 * sc * sc);
  const double t0 = std::tan(kPi / 4 - latc / 2) / std::pow((1 - e * sc) / (1 + e * sc), e / 2);
  const double D = B * std::sqrt(1 - e2) / (std::cos(latc) * std::sqrt(1 - e2 * sc * sc));
  // With the centre on the equator D is 1 in theory, and rounding can leave its square just below
  // that. The clamp keeps the square roots of D2 - 1 real, here and in uc.
  const double D2 = D * D < 1 ? 1.0 : D * D;
  const double F = D + std::sqrt(D2 - 1) * sign(latc);
  const double H = F * std::pow(t0, B);
  const double G = (F - 1 / F) / 2;
  const double gamma0 = std::asin(std::sin(alphac) / D);
  // A line leaving the centre due east gets its own formulas for uc and u; the tolerance allows
  // for the azimuth's conversion to radians.
  const bool azimuth90 = std::fabs(alphac - kPi / 2) < 1e-12;
  // With the central line along a meridian G tan(gamma0) is 1: asin is
  // ill-conditioned there (a rounding of 2e-16 in its argument moves the
  // origin by 0.13 m), and its value is pi/2.
  const double lon0 = lonc - (azimuth90 ? kPi / 2 : std::asin(G * std::tan(gamma0))) / B;

  const double es = e * std::sin(lat);
  const double t = std::tan(kPi / 4 - lat / 2) / std::pow((1 - es) / (1 + es), e / 2);
  const double Q = H / std::pow(t, B);
  const double S = (Q - 1 / Q) / 2;
  const double T = (Q + 1 / Q) / 2;
  const double dl = dlon(lon, lon0);
  const double V = std::sin(B * dl);
  const double U = (-V * std::cos(gamma0) + S * std::sin(gamma0)) / T;
  // v is the distance across the central line and is zero on it; u below runs along the line.
  const double v = A * std::log((1 - U) / (1 + U)) / (2 * B);
  double u;
  if (!variant_b) {
    // Variant A counts u from the natural origin, where the line meets the aposphere's equator, so
    // no uc is taken off.
    u = A * std::atan2(S * std::cos(gamma0) + V * std::sin(gamma0), std::cos(B * dl)) / B;
  } else {
    // Distance along the line from the natural origin to the projection centre. Variant B
    // subtracts it so that u starts at the centre.
    const double uc = azimuth90 ? A * (lonc - lon0)
                                : A / B * std::atan2(std::sqrt(D2 - 1), std::cos(alphac)) * sign(latc);
    if (azimuth90) {
      // The cosine changes sign at lonc, so atan jumps between plus and minus a quarter turn
      // there. Taking uc off on one side and adding it on the other joins the branches at u = 0;
      // at lonc itself the sign of the ratio would be rounding noise, so zero is set directly.
      u = lon == lonc ? 0.0
                      : A * std::atan((S * std::cos(gamma0) + V * std::sin(gamma0)) / std::cos(B * dl)) / B -
                            std::fabs(uc) * sign(latc) * sign(lonc - lon);
    } else {
      u = A * std::atan2(S * std::cos(gamma0) + V * std::sin(gamma0), std::cos(B * dl)) / B -
          std::fabs(uc) * sign(latc);
    }
  }
  // Each variant asks just for its own pair. In the Timbalai examples A starts from 0, 0 and B
  // from 590476.87, 442857.65, and both reach 679245.73, 596562.78: the gap is uc, about 738096 m,
  // turned by gammac.
  const double fe = variant_b ? p(kECentre) : p(kFE);
  const double fn = variant_b ? p(kNCentre) : p(kFN);
  return en(v * std::cos(gammac) + u * std::sin(gammac) + fe, u * std::cos(gammac) - v * std::sin(gammac) + fn);
}

// ---- Krovak: southing Xp and westing Yp before the false origin ----

std::pair<double, double> krovak_xy(const Shape& s, const ParamFn& p, double lat, double lon) {
  // lon and lon0 enter only as a difference and must count from the same prime meridian; the
  // examples give both from Ferro.
  const double latc = p(kLatCentre), lon0 = p(kLonOrigin), alphac = p(kColatCone), latp = p(kLatPseudo),
               kp = p(kScalePseudo);
  const double e = s.e, e2 = s.e2, sc = std::sin(latc);
  // The point goes from the ellipsoid to a conformal sphere of radius A (latitude U, longitude V),
  // then to a sphere turned to the cone's axis (T, D), then to polar coordinates on the cone (r,
  // theta).
  const double A = s.a * std::sqrt(1 - e2) / (1 - e2 * sc * sc);
  const double B = std::sqrt(1 + e2 * std::pow(std::cos(latc), 4) / (1 - e2));
  const double gamma0 = std::asin(sc / B);
  const double t0 = std::tan(kPi / 4 + gamma0 / 2) * std::pow((1 + e * sc) / (1 - e * sc), e * B / 2) /
                    std::pow(std::tan(kPi / 4 + latc / 2), B);
  const double n = std::sin(latp);
  const double r0 = kp * A / std::tan(latp);
  const double es = e * std::sin(lat);
  const double U =
      2 * (std::atan(t0 * std::pow(std::tan(lat / 2 + kPi / 4), B) / std::pow((1 + es) / (1 - es), e * B / 2)) -
           kPi / 4);
  // Taken as lon0 minus lon so that it is positive to the west, which makes the second returned
  // value a westing.
  const double V = B * (lon0 - lon);
  const double T = std::asin(std::cos(alphac) * std::sin(U) + std::sin(alphac) * std::cos(U) * std::cos(V));
  const double D = std::asin(std::cos(U) * std::sin(V) / std::cos(T));
  const double theta = n * D;
  // At T equal to latp the powers cancel and r is r0, the radius of the pseudo standard parallel.
  const double r = r0 * std::pow(std::tan(kPi / 4 + latp / 2), n) / std::pow(std::tan(T / 2 + kPi / 4), n);
  return {r * std::cos(theta), r * std::sin(theta)};
}

// The modified Krovak's corrections dX, dY at the reduced coordinates.
std::pair<double, double> krovak_corrections(const ParamFn& p, double xr, double yr) {
  // Indexed from 1 to match the numbering of the coefficients; element 0 is neither set nor read.
  double c[11];
  for (int i = 1; i <= 10; ++i) c[i] = p(kC1 + i - 1);
  const double x2 = xr * xr, y2 = yr * yr;
  const double dx = c[1] + c[3] * xr - c[4] * yr - 2 * c[6] * xr * yr + c[5] * (x2 - y2) +
                    c[7] * xr * (x2 - 3 * y2) - c[8] * yr * (3 * x2 - y2) + 4 * c[9] * xr * yr * (x2 - y2) +
                    c[10] * (x2 * x2 + y2 * y2 - 6 * x2 * y2);
  const double dy = c[2] + c[3] * yr + c[4] * xr + 2 * c[5] * xr * yr + c[6] * (x2 - y2) +
                    c[8] * xr * (x2 - 3 * y2) + c[7] * yr * (3 * x2 - y2) - 4 * c[10] * xr * yr * (x2 - y2) +
                    c[9] * (x2 * x2 + y2 * y2 - 6 * x2 * y2);
  return {dx, dy};
}

// ---- Cassini-Soldner and its hyperbolic variant ----

std::pair<double, double> cassini(const Shape& s, const ParamFn& p, double lat, double lon, bool hyperbolic) {
  const double lat0 = p(kLatNat), lon0 = p(kLonNat);
  // The series runs in powers of A, the longitude difference shrunk by the cosine of the latitude,
  // so it suits a narrow band about the central meridian.
  const double A = dlon(lon, lon0) * std::cos(lat);
  const double T = std::pow(std::tan(lat), 2);
  const double C = s.e2 * std::pow(std::cos(lat), 2) / (1 - s.e2);
  const double nu = s.nu(lat);
  const double e = nu * (A - T * std::pow(A, 3) / 6 - (8 - T + 8 * C) * T * std::pow(A, 5) / 120);
  const double X = meridian_arc_series(s, lat) - meridian_arc_series(s, lat0) +
                   nu * std::tan(lat) * (A * A / 2 + (5 - T + 6 * C) * std::pow(A, 4) / 24);
  // The hyperbolic variant (9833) differs only by this cubic term, taken from the finished
  // northing offset and using the radii at the point's latitude.
  const double n = hyperbolic ? X - std::pow(X, 3) / (6 * s.rho(lat) * nu) : X;
  return {p(kFE) + e, p(kFN) + n};
}

// ---- complex arithmetic written out (Laborde, NZMG) ----

struct Cx {
  // Both users keep north in re and east in im, which is why they add im to the false easting and
  // re to the false northing.
  double re, im;
};
Cx mul(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
Cx add(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }

}  // namespace

// Lists the same codes as the switch in project, which does not consult it: a method added to one
// must be added to the other. The set is built on first use and the reference stays valid
// afterwards.
const std::set<int>& covered_projection_methods() {
  static const std::set<int> methods = {1024, 1027, 1125, 1028, 1041, 1042, 1043, 1051, 1052, 1078, 1102, 1111,
                                        1130, 9801, 9802, 9803, 9804, 9805, 9806, 9807, 9808, 9809, 9810,
                                        9811, 9812, 9813, 9815, 9817, 9818, 9819, 9820, 9822, 9826, 9828,
                                        9829, 9830, 9831, 9832, 9833, 9834, 9835};
  return methods;
}

// Lengths come out in the unit of the semi-major axis, so false eastings and northings must be in
// that unit too; the Trinidad example works wholly in links. An empty result means an unknown
// method and nothing else: a NaN parameter still gives a filled point. On success why is left
// untouched.
std::optional<ProjectedPoint> project(int method, const ParamFn& p, const Shape& s, double lat, double lon,
                                      std::string* why) {
  const double e = s.e, e2 = s.e2;
  switch (method) {
    // The 3D variant shares the plane formulas, since height has no part in them.
    case 9807:
    case 1111: {
      const auto [de, dn] = tm_offsets(s, p(kScaleNat), p(kLatNat), p(kLonNat), lat, lon);
      return en(p(kFE) + de, p(kFN) + dn);
    }
    case 9808: {
      const auto [de, dn] = tm_offsets(s, p(kScaleNat), p(kLatNat), p(kLonNat), lat, lon);
      // Offsets are subtracted because both axes are reversed: a point west and south of the
      // origin gets larger coordinates.
      return ProjectedPoint{p(kFE) - de, p(kFN) - dn, true, true};
    }
    case 9801:
    case 9826: {
      const double lat0 = p(kLatNat), k0 = p(kScaleNat);
      // The natural origin's latitude is the one standard parallel, so its sine is the cone
      // constant. It cannot be the equator, where n is 0 and F divides by it.
      const double n = std::sin(lat0);
      const double F = lcc_m(s, lat0) / (n * std::pow(lcc_t(s, lat0), n));
      const double r0 = s.a * F * std::pow(lcc_t(s, lat0), n) * k0;
      const double r = s.a * F * std::pow(lcc_t(s, lat), n) * k0;
      const double theta = n * dlon(lon, p(kLonNat));
      if (method == 9826)
        return ProjectedPoint{p(kFE) - r * std::sin(theta), p(kFN) + r0 - r * std::cos(theta), true, false};
      return en(p(kFE) + r * std::sin(theta), p(kFN) + r0 - r * std::cos(theta));
    }
    case 1102: {
      const double lat0 = p(kLatNat), k0 = p(kScaleNat);
      const double n = std::sin(lat0);
      const double F = lcc_m(s, lat0) / (n * std::pow(lcc_t(s, lat0), n));
      // The cone is fixed by lat0 and k0, but northings start at another latitude, kLatFalse. The
      // central meridian likewise comes from kLonFalse, not kLonNat.
      const double rf = s.a * F * std::pow(lcc_t(s, p(kLatFalse)), n) * k0;
      const double r = s.a * F * std::pow(lcc_t(s, lat), n) * k0;
      const double theta = n * dlon(lon, p(kLonFalse));
      return en(p(kEFalse) + r * std::sin(theta), p(kNFalse) + rf - r * std::cos(theta));
    }
    case 9802:
    case 9803:
    case 1051: {
      const double k = method == 1051 ? p(kEllipsoidScale) : 1.0;
      const Lcc2 c = lcc2(s, p(kLatFalse), p(kLat1), p(kLat2), k);
      // Repeats the factor k that lcc2 has put into rF.
      const double r = s.a * k * c.F * std::pow(lcc_t(s, lat), c.n);
      double theta = c.n * dlon(lon, p(kLonFalse));
      // Turns the grid about the cone's apex by 29.2985 arc-seconds. At the Belgian example's
      // radius of about 5248 km this moves the point some 745 m, so 9802 and 9803 are not
      // interchangeable.
      if (method == 9803) theta -= rad(29.2985 / 3600.0);
      return en(p(kEFalse) + r * std::sin(theta), p(kNFalse) + c.rF - r * std::cos(theta));
    }
    case 9822: {
      // Equal-area counterpart of the latitude. It divides by e, so the figure must be flattened
      // and not a sphere.
      const auto alpha = [&](double phi) {
        const double sn = std::sin(phi);
        return (1 - e2) * (sn / (1 - e2 * sn * sn) - 1 / (2 * e) * std::log((1 - e * sn) / (1 + e * sn)));
      };
      const double lat1 = p(kLat1), lat2 = p(kLat2);
      const double m1 = lcc_m(s, lat1), m2 = lcc_m(s, lat2);
      const double a1 = alpha(lat1), a2 = alpha(lat2);
      const double n = lat1 == lat2 ? std::sin(lat1) : (m1 * m1 - m2 * m2) / (a2 - a1);
      const double C = m1 * m1 + n * a1;
      // Dividing by n gives rho its sign. South of the equator rho and theta are both negative,
      // and the expressions for easting and northing hold unchanged.
      const double rho = s.a * std::sqrt(C - n * alpha(lat)) / n;
      const double rho0 = s.a * std::sqrt(C - n * alpha(p(kLatFalse))) / n;
      const double theta = n * dlon(lon, p(kLonFalse));
      return en(p(kEFalse) + rho * std::sin(theta), p(kNFalse) + rho0 - rho * std::cos(theta));
    }
    case 1052: {
      const double lat0 = p(kLatNat), h0 = p(kOriginHeight);
      const double nu0 = s.nu(lat0), rho0 = s.rho(lat0), nu = s.nu(lat);
      // Lifts the plane to the height of the origin: 2550 m for Bogota enlarges eastings by about
      // 1.0004. G does the same for northings with the meridian radius at the middle latitude.
      const double A = 1 + h0 / nu0;
      const double B = std::tan(lat0) / (2 * rho0 * nu0);
      const double G = 1 + h0 / s.rho((lat0 + lat) / 2);
      const double dl = dlon(lon, p(kLonNat));
      return en(p(kFE) + A * nu * std::cos(lat) * dl,
                p(kFN) + G * rho0 * ((lat - lat0) + B * dl * dl * nu * nu * std::pow(std::cos(lat), 2)));
    }
    case 9806:
    case 9833: {
      const auto [x, y] = cassini(s, p, lat, lon, method == 9833);
      return en(x, y);
    }
    case 9810: {
      const double lat0 = p(kLatNat);
      return polar(s, lat0 > 0, p(kScaleNat), p(kLonNat), p(kFE), p(kFN), lat, lon);
    }
    case 9829: {
      const double latF = p(kLatStd);
      const bool north = latF > 0;
      const double tF = ps_t(s, latF, north);
      // Chosen so that the radius polar computes at latF equals a times lcc_m there, which makes
      // the standard parallel true to length.
      const double k0 = lcc_m(s, latF) * ps_c(s) / (2 * tF);
      return polar(s, north, k0, p(kLonOrigin), p(kFE), p(kFN), lat, lon);
    }
    case 9830: {
      const double latF = p(kLatStd);
      const bool north = latF > 0;
      // The false origin is on the standard parallel, not at the pole, so rhoF enters the northing
      // with opposite signs in the two hemispheres.
      const double rhoF = s.a * lcc_m(s, latF);
      const double rho = rhoF * ps_t(s, lat, north) / ps_t(s, latF, north);
      const double d = dlon(lon, p(kLonOrigin));
      if (north) return en(p(kEFalse) + rho * std::sin(d), p(kNFalse) + rhoF - rho * std::cos(d));
      return en(p(kEFalse) + rho * std::sin(d), p(kNFalse) - rhoF + rho * std::cos(d));
    }
    case 9812:
    case 9815:
      return hotine(s, p, method == 9815, lat, lon);
    case 9820: {
      const double lat0 = p(kLatNat);
      const double qP = authalic_q(s, kPi / 2), q = authalic_q(s, lat);
      const double d = dlon(lon, p(kLonNat));
      // At a pole both lcc_m and cos(beta0) go to zero and D below would be 0/0, so the polar
      // aspects have their own radius formulas.
      if (std::fabs(std::fabs(lat0) - kPi / 2) < 1e-12) {
        if (lat0 > 0) {
          const double rho = s.a * std::sqrt(qP - q);
          return en(p(kFE) + rho * std::sin(d), p(kFN) - rho * std::cos(d));
        }
        // authalic_q is negative in the south, so the sum vanishes at the south pole as the
        // difference above does at the north pole.
        const double rho = s.a * std::sqrt(qP + q);
        return en(p(kFE) + rho * std::sin(d), p(kFN) + rho * std::cos(d));
      }
      const double Rq = s.a * std::sqrt(qP / 2);
      const double beta = std::asin(q / qP), beta0 = std::asin(authalic_q(s, lat0) / qP);
      // D evens out the scale along and across the meridian at the centre: it multiplies the
      // easting and divides the northing, which leaves areas unchanged.
      const double D = s.a * lcc_m(s, lat0) / (Rq * std::cos(beta0));
      const double B =
          Rq * std::sqrt(2 / (1 + std::sin(beta0) * std::sin(beta) + std::cos(beta0) * std::cos(beta) * std::cos(d)));
      return en(p(kFE) + B * D * std::cos(beta) * std::sin(d),
                p(kFN) + B / D *
                             (std::cos(beta0) * std::sin(beta) - std::sin(beta0) * std::cos(beta) * std::cos(d)));
    }
    case 1027: {
      // The spherical form on the authalic sphere of an ellipsoid (the
      // sphere itself when the datum has one).
      const double R = e == 0 ? s.a : s.a * std::sqrt(authalic_q(s, kPi / 2) / 2);
      const double lat0 = p(kLatNat);
      const double d = dlon(lon, p(kLonNat));
      if (std::fabs(std::fabs(lat0) - kPi / 2) < 1e-12) {
        if (lat0 > 0) {
          const double r = 2 * R * std::sin(kPi / 4 - lat / 2);
          return en(p(kFE) + r * std::sin(d), p(kFN) - r * std::cos(d));
        }
        const double r = 2 * R * std::cos(kPi / 4 - lat / 2);
        return en(p(kFE) + r * std::sin(d), p(kFN) + r * std::cos(d));
      }
      const double k =
          std::sqrt(2 / (1 + std::sin(lat0) * std::sin(lat) + std::cos(lat0) * std::cos(lat) * std::cos(d)));
      return en(p(kFE) + R * k * std::cos(lat) * std::sin(d),
                p(kFN) + R * k * (std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(d)));
    }
    case 9809: {
      const double lat0 = p(kLatNat), k0 = p(kScaleNat);
      const double s0 = std::sin(lat0);
      const double R = std::sqrt(s.rho(lat0) * s.nu(lat0));
      const double n = std::sqrt(1 + e2 * std::pow(std::cos(lat0), 4) / (1 - e2));
      const double S1 = (1 + s0) / (1 - s0), S2 = (1 - e * s0) / (1 + e * s0);
      const double w1 = std::pow(S1 * std::pow(S2, e), n);
      const double sinchi00 = (w1 - 1) / (w1 + 1);
      // The same c has to go into w2 and into w. The origin then gives chi equal to chi0 and v
      // equal to 0, and lands on the false origin.
      const double c = (n + s0) * (1 - sinchi00) / ((n - s0) * (1 + sinchi00));
      const double w2 = c * w1;
      const double chi0 = std::asin((w2 - 1) / (w2 + 1));
      const double sl = std::sin(lat);
      const double Sa = (1 + sl) / (1 - sl), Sb = (1 - e * sl) / (1 + e * sl);
      const double w = c * std::pow(Sa * std::pow(Sb, e), n);
      const double chi = std::asin((w - 1) / (w + 1));
      const double dL = n * dlon(lon, p(kLonNat));
      const double B = 1 + std::sin(chi) * std::sin(chi0) + std::cos(chi) * std::cos(chi0) * std::cos(dL);
      const double v = std::sin(chi) * std::cos(chi0) - std::cos(chi) * std::sin(chi0) * std::cos(dL);
      return en(p(kFE) + 2 * R * k0 * std::cos(chi) * std::sin(dL) / B, p(kFN) + 2 * R * k0 * v / B);
    }
    case 9804:
    case 9805: {
      // Variant B states a true parallel in place of a scale factor. For the Caspian example's 42
      // degrees k0 is about 0.74426, and 2 degrees of longitude become 165704.29 m.
      const double k0 = method == 9804 ? p(kScaleNat) : lcc_m(s, std::fabs(p(kLat1)));
      const double es = e * std::sin(lat);
      return en(p(kFE) + s.a * k0 * dlon(lon, p(kLonNat)),
                p(kFN) + s.a * k0 * std::log(std::tan(kPi / 4 + lat / 2) * std::pow((1 - es) / (1 + es), e / 2)));
    }
    case 1024:
      // Geodetic latitude goes into the spherical formula without an eccentricity term, so
      // northings differ from those of 9804. The latitude of natural origin is not read.
      return en(p(kFE) + s.a * dlon(lon, p(kLonNat)), p(kFN) + s.a * std::log(std::tan(kPi / 4 + lat / 2)));
    case 9818: {
      const double lat0 = p(kLatNat);
      const double d = dlon(lon, p(kLonNat));
      const double m0 = meridian_arc_series(s, lat0);
      // On the equator the cone's radius k is infinite; the limit is a straight line of length a
      // times d.
      if (lat == 0) return en(p(kFE) + s.a * d, p(kFN) - m0);
      const double L = d * std::sin(lat);
      const double k = s.nu(lat) / std::tan(lat);
      return en(p(kFE) + k * std::sin(L), p(kFN) + meridian_arc_series(s, lat) - m0 + k * (1 - std::cos(L)));
    }
    case 9819:
    case 1041: {
      const auto [xp, yp] = krovak_xy(s, p, lat, lon);
      // The false origin is added to southing and westing before the north-orientated variant
      // changes the signs, so there it enters negatively.
      const double southing = xp + p(kFN), westing = yp + p(kFE);
      if (method == 9819) return ProjectedPoint{westing, southing, true, true};
      return en(-westing, -southing);
    }
    case 1042:
    case 1043: {
      const auto [xp, yp] = krovak_xy(s, p, lat, lon);
      // The polynomial works on coordinates reduced to an evaluation point. In the example these
      // are about -38461 and -85009 m, and the corrections are about -0.08 and 0.09 m.
      const auto [dx, dy] = krovak_corrections(p, xp - p(kOrdinate1), yp - p(kOrdinate2));
      const double southing = p(kFN) + xp - dx, westing = p(kFE) + yp - dy;
      if (method == 1042) return ProjectedPoint{westing, southing, true, true};
      return en(-westing, -southing);
    }
    case 1078: {
      const double qP = authalic_q(s, kPi / 2);
      const double Rq = s.a * std::sqrt(qP / 2);
      const double beta = std::asin(authalic_q(s, lat) / qP);
      const double th = std::asin(std::sin(beta) * std::sqrt(3.0) / 2);
      const double t2 = th * th, t6 = t2 * t2 * t2;
      // The divisor in the easting is the derivative of the northing polynomial: 0.243318 is 3
      // times 0.081106, 0.006251 is 7 times 0.000893 and 0.034164 is 9 times 0.003796. That link
      // keeps areas true, so the coefficients must change together.
      return en(p(kFE) + Rq * 2 * dlon(lon, p(kLonNat)) * std::cos(th) /
                             (std::sqrt(3.0) * (1.340264 - 0.243318 * t2 + t6 * (0.006251 + 0.034164 * t2))),
                p(kFN) + Rq * th * (1.340264 - 0.081106 * t2 + t6 * (0.000893 + 0.003796 * t2)));
    }
    case 1130: {
      // The topocentric east and north of the point on the ellipsoid,
      // turned by the azimuth of the Y axis and scaled.
      const double latc = p(kLatCentre), lonc = p(kLonCentre), az = p(kAzimuth), k = p(kScaleCentre);
      const double nu = s.nu(lat), nuc = s.nu(latc);
      const double d = dlon(lon, lonc);
      const double U = nu * std::cos(lat) * std::sin(d);
      // The second term accounts for normals at different latitudes meeting the axis at different
      // points; it vanishes on a sphere and when lat equals latc.
      const double V = nu * (std::sin(lat) * std::cos(latc) - std::cos(lat) * std::sin(latc) * std::cos(d)) +
                       e2 * (nuc * std::sin(latc) - nu * std::sin(lat)) * std::cos(latc);
      return en(p(kECentre) + k * (U * std::cos(az) - V * std::sin(az)),
                p(kNCentre) + k * (U * std::sin(az) + V * std::cos(az)));
    }
    case 9813: {
      const double latc = p(kLatCentre), lonc = p(kLonCentre), alphac = p(kAzimuth), kc = p(kScaleCentre);
      const double sc = std::sin(latc);
      const double B = std::sqrt(1 + e2 * std::pow(std::cos(latc), 4) / (1 - e2));
      const double latS = std::asin(sc / B);
      const double R = s.a * kc * std::sqrt(1 - e2) / (1 - e2 * sc * sc);
      const double C = std::log(std::tan(kPi / 4 + latS / 2)) -
                       B * std::log(std::tan(kPi / 4 + latc / 2) * std::pow((1 - e * sc) / (1 + e * sc), e / 2));
      const double L = B * dlon(lon, lonc);
      const double sl = std::sin(lat);
      const double q = C + B * std::log(std::tan(kPi / 4 + lat / 2) * std::pow((1 - e * sl) / (1 + e * sl), e / 2));
      const double P = 2 * std::atan(std::exp(q)) - kPi / 2;
      // U, V and W are rectangular coordinates on the conformal sphere, turned so that the
      // projection centre lies on the U axis. V grows southwards, hence the minus sign on Lp in H.
      const double U = std::cos(P) * std::cos(L) * std::cos(latS) + std::sin(P) * std::sin(latS);
      const double V = std::cos(P) * std::cos(L) * std::sin(latS) - std::sin(P) * std::cos(latS);
      const double W = std::cos(P) * std::sin(L);
      const double d = std::hypot(U, V);
      double Lp, Pp;
      if (d != 0) {
        Lp = 2 * std::atan(V / (U + d));
        Pp = std::atan(W / d);
      } else {
        // On the W axis the turned longitude is undefined, so it is set to zero.
        Lp = 0;
        Pp = sign(W) * kPi / 2;
      }
      const Cx H{-Lp, std::log(std::tan(kPi / 4 + Pp / 2))};
      // The azimuth acts only through the cubic term in H. With alphac = 0 G is zero and z is
      // simply H.
      const Cx G{(1 - std::cos(2 * alphac)) / 12, std::sin(2 * alphac) / 12};
      const Cx z = add(H, mul(G, mul(H, mul(H, H))));
      return en(p(kFE) + R * z.im, p(kFN) + R * z.re);
    }
    case 9828: {
      const double lat0 = p(kLatNat);
      const double m0 = lcc_m(s, lat0);
      const double M0 = meridian_arc_series(s, lat0), M = meridian_arc_series(s, lat);
      // Radius of the point's parallel. At lat0 the arcs cancel and it equals a m0 / sin(lat0), so
      // the natural origin gets exactly FE, FN; lat0 cannot be the equator.
      const double rho = s.a * m0 / std::sin(lat0) + M0 - M;
      const double T = s.a * lcc_m(s, lat) * dlon(lon, p(kLonNat)) / rho;
      return ProjectedPoint{p(kFE) - rho * std::sin(T), p(kFN) - (s.a * m0 / std::sin(lat0) - rho * std::cos(T)),
                            true, true};
    }
    case 1028: {
      const double lat1 = p(kLat1);
      // Northings count from the equator, since no latitude of origin is read. The arc comes from
      // meridian_arc_exact, where the other cases call meridian_arc_series.
      return en(p(kFE) + s.nu(lat1) * std::cos(lat1) * dlon(lon, p(kLonNat)), p(kFN) + meridian_arc_exact(s, lat));
    }
    case 9817: {
      const double lat0 = p(kLatNat), k0 = p(kScaleNat);
      const double n = s.f / (2 - s.f), n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
      const double A = 1 / (6 * s.rho(lat0) * s.nu(lat0));
      // This coefficient is per degree, hence the factor pi/180 here and deg(phi) in arc; one
      // cannot change without the other.
      const double Ap = s.a * (1 - n + 5 * (n2 - n3) / 4 + 81 * (n4 - n5) / 64) * kPi / 180;
      const double Bp = 3 * s.a * (n - n2 + 7 * (n3 - n4) / 8 + 55 * n5 / 64) / 2;
      const double Cp = 15 * s.a * (n2 - n3 + 3 * (n4 - n5) / 4) / 16;
      const double Dp = 35 * s.a * (n3 - n4 + 11 * n5 / 16) / 48;
      const double Ep = 315 * s.a * (n4 - n5) / 512;
      const auto arc = [&](double phi) {
        return Ap * deg(phi) - Bp * std::sin(2 * phi) + Cp * std::sin(4 * phi) - Dp * std::sin(6 * phi) +
               Ep * std::sin(8 * phi);
      };
      const double r0 = k0 * s.nu(lat0) / std::tan(lat0);
      const double m = arc(lat) - arc(lat0);
      // The cubic stops the series early on purpose: it defines the method, and a rigorous
      // conformal radius would give different coordinates.
      const double M = k0 * (m + A * m * m * m);
      const double r = r0 - M;
      const double theta = dlon(lon, p(kLonNat)) * std::sin(lat0);
      // sin(theta) times tan(theta/2) is 1 - cos(theta), so this equals r0 - r cos(theta) without
      // subtracting two large radii.
      return en(p(kFE) + r * std::sin(theta), p(kFN) + M + r * std::sin(theta) * std::tan(theta / 2));
    }
    case 9831: {
      const double lat0 = p(kLatNat);
      const double w = std::sqrt(1 - e2 * std::pow(std::sin(lat), 2));
      const double x = s.a * dlon(lon, p(kLonNat)) * std::cos(lat) / w;
      // The last term is x squared times tan(lat) over twice nu, as nu is a / w: the parallel's
      // curvature to second order.
      return en(p(kFE) + x, p(kFN) + meridian_arc_series(s, lat) - meridian_arc_series(s, lat0) +
                                x * x * std::tan(lat) * w / (2 * s.a));
    }
    case 9832: {
      const double lat0 = p(kLatNat);
      const double nu0 = s.nu(lat0), nu = s.nu(lat);
      const double d = dlon(lon, p(kLonNat));
      const double psi =
          std::atan((1 - e2) * std::tan(lat) + e2 * nu0 * std::sin(lat0) / (nu * std::cos(lat)));
      const double alpha =
          std::atan2(std::sin(d), std::cos(lat0) * std::tan(psi) - std::sin(lat0) * std::cos(d));
      const double G = e * std::sin(lat0) / std::sqrt(1 - e2);
      const double H = e * std::cos(lat0) * std::cos(alpha) / std::sqrt(1 - e2);
      const double sg = std::sin(alpha) == 0
                            ? std::asin(std::cos(lat0) * std::sin(psi) - std::sin(lat0) * std::cos(psi)) *
                                  sign(std::cos(alpha))
                            : std::asin(std::sin(d) * std::cos(psi) / std::sin(alpha));
      const double H2 = H * H, G2 = G * G;
      // Series for the distance from the origin in the angle sg. G and H carry the eccentricity,
      // and on a sphere they vanish and leave nu0 times sg.
      const double c = nu0 * sg *
                       ((1 - sg * sg * H2 * (1 - H2) / 6) + (std::pow(sg, 3) / 8) * G * H * (1 - 2 * H2) +
                        (std::pow(sg, 4) / 120) * (H2 * (4 - 7 * H2) - 3 * G2 * (1 - 7 * H2)) -
                        (std::pow(sg, 5) / 48) * G * H);
      return en(p(kFE) + c * std::sin(alpha), p(kFN) + c * std::cos(alpha));
    }
    case 9834: {
      const double R = e == 0 ? s.a : s.a * std::sqrt(authalic_q(s, kPi / 2) / 2);
      const double lat1 = p(kLat1);
      // The easting is multiplied by cos(lat1) and the northing divided by it, so the standard
      // parallel is true and areas do not change. Method 9835 does the same on the ellipsoid with
      // k0.
      return en(p(kFE) + R * dlon(lon, p(kLonNat)) * std::cos(lat1), p(kFN) + R * std::sin(lat) / std::cos(lat1));
    }
    case 9835: {
      const double lat1 = p(kLat1);
      const double k0 = lcc_m(s, lat1);
      return en(p(kFE) + s.a * k0 * dlon(lon, p(kLonNat)), p(kFN) + s.a * authalic_q(s, lat) / (2 * k0));
    }
    case 1125: {
      // The note leaves the distance and azimuth to a rigorous solution of
      // the inverse geodesic problem.
      const Geodesic g = geodesic_inverse(s, p(kLatNat), p(kLonNat), lat, lon);
      // Distance and azimuth from the origin serve directly as polar coordinates, the azimuth
      // clockwise from north, which is why sine goes with the easting.
      return en(p(kFE) + g.distance * std::sin(g.azimuth), p(kFN) + g.distance * std::cos(g.azimuth));
    }
    case 9811: {
      static const double A[10] = {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879,
                                   -0.0055161,   0.0026906,     -0.001333,   0.00067,     -0.00034};
      static const Cx Bc[6] = {{0.7557853228, 0.0},         {0.249204646, 0.003371507}, {-0.001541739, 0.041058560},
                               {-0.10162907, 0.01727609},   {-0.26623489, -0.36249218}, {-0.6870983, -1.1651967}};
      // The latitude difference in units of 10^5 arc-seconds.
      const double dphi = deg(lat - p(kLatNat)) * 3600.0 * 1e-5;
      // pw holds the running power of dphi. The sum has no constant term, so the origin's latitude
      // gives exactly 0; one degree north is a dphi of 0.036.
      double dpsi = 0.0, pw = 1.0;
      for (int i = 0; i < 10; ++i) {
        pw *= dphi;
        dpsi += A[i] * pw;
      }
      const Cx zeta{dpsi, dlon(lon, p(kLonNat))};
      // zp starts at 1 and is multiplied before use, so Bc[0] goes with the first power of zeta
      // and the natural origin maps to FE, FN.
      Cx z{0, 0}, zp{1, 0};
      for (int i = 0; i < 6; ++i) {
        zp = mul(zp, zeta);
        z = add(z, mul(Bc[i], zp));
      }
      return en(p(kFE) + s.a * z.im, p(kFN) + s.a * z.re);
    }
    default:
      break;
  }
  // The caller may pass a null why when it needs no reason.
  if (why) *why = "method not covered by the oracle";
  return std::nullopt;
}

}  // namespace oracle
