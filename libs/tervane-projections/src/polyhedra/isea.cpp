// Icosahedral Snyder equal-area projection onto the unfolded net of an
// icosahedron (four rows of five triangles), as used by discrete global
// grids. The sphere is first turned into the chosen orientation; the earth
// is taken as a sphere of radius 1.
//
// The orientation longitude is the step's lon_0 (default pi/16), so the
// build result pins the engine's central meridian to 0: lon_0 turns the
// globe once, through the orientation, not a second time as a longitude
// shift.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "polyhedra/polyhedra.hpp"
#include "support/numeric.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::isea {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDblEps = std::numeric_limits<double>::epsilon();

constexpr double kStdLat = 1.0172219679233507;
constexpr double kStdLon = 0.19634954084936207;  // pi / 16

// Geometry of one face: g is the spherical distance from a face centre to
// its vertices, G = pi/5 the half angle at a vertex.
constexpr double kFaceLimit = 0.6523631397843682;  // g + 5e-6
constexpr double kCosFaceLimit = 0.7946514369718419;  // cos(kFaceLimit)
constexpr double kTanG = 0.7639320225002103;
constexpr double kG = 0.6283185307179586;
constexpr double kCot30 = 1.7320508075688774;
constexpr double kSinGCosg = 0.46708617948135783;
constexpr double kCosG = 0.8090169943749475;
constexpr double k120 = 2.0943951023931957;

// Net constants.
constexpr double kRprime = 0.9103832815095032;
constexpr double kRprime2x = 1.8207665630190064;
constexpr double kRprimeTang = 0.6954709414939331;
constexpr double kCenterToBase = 0.34773547074696654;
constexpr double kTriWidth = 1.204591005855254;
constexpr double kYOffsets[4] = {-0.6954709414939331, -1.3909418829878661, -1.7386773537348326,
                                 -2.434148295228766};
constexpr double kXo = 3.011477514638135;
constexpr double kYo = -0.5216032061204499;
constexpr double kSx = 0.8301572858665043;
constexpr double kSy = 0.9585830649295104;
constexpr double kSqrt3Half = 0.8660254037844386;

enum class IsaOutput : std::uint8_t { Plane = 0, Q2DI = 1, Q2DD = 2, Hex = 3 };

const char* output_name(IsaOutput o) {
  switch (o) {
    case IsaOutput::Plane: return "Plane";
    case IsaOutput::Q2DI: return "Q2DI";
    case IsaOutput::Q2DD: return "Q2DD";
    case IsaOutput::Hex: return "Hex";
  }
  return "Plane";
}

struct IseaOrientation {
  double lat;
  double lon;
  double cos_lat;
  double sin_lat;
};

// Face-centre longitudes: rows 0 and 1 at multiples of 2 pi / 5, rows 2 and
// 3 offset by pi / 5.
constexpr double face_lon(int face) noexcept {
  constexpr double kUpper[5] = {-4 * kPi / 5, -2 * kPi / 5, 0.0, 2 * kPi / 5, 4 * kPi / 5};
  constexpr double kLower[5] = {-3 * kPi / 5, -kPi / 5, kPi / 5, 3 * kPi / 5, kPi};
  return face < 10 ? kUpper[face % 5] : kLower[face % 5];
}

// The azimuth offset of a face in the net: 0 for faces pointing up, pi for
// faces pointing down.
constexpr double face_az_offset(int face) noexcept {
  if (face <= 4 || (face >= 10 && face <= 14)) return 0.0;
  if (face <= 16) return kPi;
  return -kPi;
}

// Brings an angle into [-pi, pi].
double normalise_lon(double a) noexcept {
  double r = std::fmod(a, kTwoPi);
  if (r < 0) r += kTwoPi;
  while (r > kPi) r -= kTwoPi;
  while (r < -kPi) r += kTwoPi;
  return r;
}

// asin with its arguments within 1e-15 of 0 and +-1 answered exactly.
double snapped_asin(double t) noexcept {
  if (std::fabs(t) < 1e-15) return 0.0;
  if (std::fabs(t - 1) < 1e-15) return kPi / 2;
  if (std::fabs(t + 1) < 1e-15) return -kPi / 2;
  return std::asin(t);
}

class Isea : public Projection<Isea> {
 public:
  static constexpr const char* kName = "Isea";

  Isea(double o_lat, double o_lon, double o_az, int aperture, int resolution, IsaOutput output)
      : o_lat_(o_lat),
        o_lon_(o_lon),
        o_az_(o_az),
        aperture_(aperture),
        resolution_(resolution),
        output_(output),
        sin_o_lat_(std::sin(o_lat)),
        cos_o_lat_(std::cos(o_lat)) {
    for (int i = 0; i < 20; ++i) {
      const int row = i / 5;
      vertex_lat_sin_[i] = row == 0   ? 0.7946544722917661
                           : row == 1 ? 0.1875924740850799
                           : row == 2 ? -0.1875924740850799
                                      : -0.7946544722917661;
      vertex_lat_cos_[i] = (row == 0 || row == 3) ? 0.6070619982066862 : 0.9822469463768461;
    }
    const bool standard = std::fabs(o_lat - kStdLat) < 1e-10 && std::fabs(o_lon - kStdLon) < 1e-10;
    const bool polar = std::fabs(o_lat - kPi / 2) < 1e-10 && std::fabs(o_lon) < 1e-10;
    has_inverse_op_ = output == IsaOutput::Plane && std::fabs(o_az) < 1e-10 && aperture == 3 &&
                      resolution == 4 && (standard || polar);
    if (has_inverse_op_) {
      const double lat = standard ? 0.5535743588970453 : 0.0;
      const double lon = standard ? -kStdLon : 0.0;
      orientation_ = IseaOrientation{lat, lon, std::cos(lat), std::sin(lat)};
    }
  }

  bool has_inverse() const override { return has_inverse_op_; }

  ProjResult<Xy> fwd(double lam, double phi) const {
    // Turn the sphere into the icosahedron's orientation.
    const double beta = o_lon_ + kPi;
    const double dlam = lam - beta;
    const double sphi = std::sin(phi);
    const double cphi = std::cos(phi);
    const double cdl = std::cos(dlam);
    const double lam1 = normalise_lon(
        beta + std::atan2(cphi * std::sin(dlam), sphi * cos_o_lat_ + cphi * sin_o_lat_ * cdl));
    const double phi1 = snapped_asin(sphi * sin_o_lat_ - cphi * cos_o_lat_ * cdl);
    const double lam2 = normalise_lon(lam1 - (o_lon_ - o_az_));

    const double sphi1 = std::sin(phi1);
    const double cphi1 = std::cos(phi1);
    // The face that holds the point; only a point that rounding leaves just
    // outside every face goes, in a second pass, to the first face within
    // 5e-6 of it. (Taking the first face within 5e-6 in one pass put points
    // up to 32 m into a neighbouring face on that face's projection, which is
    // not the neighbour's: the inverse, which reads the face from the net,
    // came back 2.6% of their distance from the edge off.)
    for (int pass = 0; pass < 2; ++pass) {
    const double face_tol = pass == 0 ? 1e-14 : 5e-6;
    for (int i = 0; i < 20; ++i) {
      const double di = lam2 - face_lon(i);
      const double cdi = std::cos(di);
      const double cz = sphi1 * vertex_lat_sin_[i] + vertex_lat_cos_[i] * (cphi1 * cdi);
      // Faces well beyond the membership limit are passed over before any
      // inverse trigonometry (acos is decreasing, and the margin keeps the
      // shortcut clear of rounding at the limit).
      if (cz < kCosFaceLimit - 1e-9) continue;
      if (std::fabs(cz) < 1e-15 || std::fabs(cz + 1) < 1e-15) continue;
      double z = 0.0;
      if (std::fabs(cz - 1) >= 1e-15) {
        z = std::acos(cz);
        if (z > kFaceLimit) continue;
      }
      double az = std::atan2(cphi1 * std::sin(di),
                             vertex_lat_cos_[i] * sphi1 - vertex_lat_sin_[i] * cphi1 * cdi) -
                  face_az_offset(i);
      if (az < 0) az += kTwoPi;
      int m = 0;
      while (az < 0) {
        az += k120;
        --m;
      }
      while (az > 2.094395102393218) {
        az -= k120;
        ++m;
      }
      const double q = std::atan2(kTanG, std::cos(az) + std::sin(az) * kCot30);
      if (z > q + face_tol) continue;

      const double h = std::acos(std::sin(az) * kSinGCosg - std::cos(az) * kCosG);
      const double ag = az + kG + h - kPi;
      const double azp = std::atan2(2 * ag, 2 * ag * (-kCot30) + 0.4836798304624577);
      if (output_ != IsaOutput::Plane) return fail(ProjError::OutsideProjectionDomain);
      const double dp = kRprimeTang / (std::cos(azp) + std::sin(azp) * kCot30);
      const double f = dp / (std::sin(q / 2) * kRprime2x);
      const double rho = std::sin(z / 2) * (f * kRprime2x);
      const double a = azp + m * k120;

      constexpr double kK = 0.6615845382496075;
      constexpr double kYr[4] = {0.8693386768674164, 0.17386773537348327, -0.17386773537348327,
                                 -0.8693386768674164};
      const int row = i / 5;
      const int col = i % 5;
      const double s = (row == 0 || row == 2) ? 1.0 : -1.0;
      const double xk = 2 * (col - 2) * kK + (i >= 10 ? kK : 0.0);
      return Xy{kRprime * xk + s * rho * std::sin(a), s * rho * std::cos(a) + kYr[row]};
    }
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  ProjResult<Xy> inv(double x_in, double y_in) const {
    if (!has_inverse_op_ || !orientation_) return fail(ProjError::NoInverse);
    double x = x_in + kXo;
    const double y = y_in + kYo;
    if (x < 0 || (y < 0 && x < kTriWidth / 2 && y / 2 < -kSqrt3Half * x)) x += 5 * kTriWidth;

    // Coordinates on the triangle grid of the net.
    const double f = y / 2 - kSqrt3Half * x;
    double g = kSx * ((kSqrt3Half * y + x / 2) + f / (-1.7320508075688772));
    double h = -f * kSy;
    if (g < 0 || (h > g && g < 4.99999999999)) g += 1e-11;
    else if (g > 5 || (h < g && g > 1e-11)) g -= 1e-11;
    if (h < 0 || (h < 5.99999999999 && g > h)) h += 1e-11;
    else if (h > 6 || (h > 1e-11 && g < h)) h -= 1e-11;
    if (!(g >= 0 && g <= 5 && h >= 0 && h <= 6)) return fail(ProjError::OutsideProjectionDomain);
    const int a = std::min(std::max(support::saturating_cast<int>(g), 0), 4);
    const int bp = std::max(support::saturating_cast<int>(h), 0);
    const int b = std::min(bp, 5);
    if (!(bp == a || b == a + 1)) return fail(ProjError::OutsideProjectionDomain);
    constexpr int kUp[10] = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14};
    constexpr int kDown[10] = {5, 15, 6, 16, 7, 17, 8, 18, 9, 19};
    const int t = (g - a > h - b) ? kUp[a + b] : kDown[a + b];

    const double xl = x - kTriWidth * (t / 10 + 2 * (t % 5) + 1) * 0.5;
    const double yl = y - (kYOffsets[std::min(t / 5, 3)] + 3 * kCenterToBase);
    auto ll = face_to_sphere(t, xl, yl);
    if (!ll) return ll;
    double lam = (*ll)[0];
    const double phi = (*ll)[1];

    // Undo the orientation, turning the point's unit vector: the latitude
    // from all of it rather than an arcsine, and the longitude kept next to
    // the pole of the turned frame (setting it to 0 within 1e-5 of that pole
    // moved points up to 130 m).
    const IseaOrientation& o = *orientation_;
    if (o.lat == 0 && o.lon == 0) return Xy{std::fabs(phi) >= std::numbers::pi / 2 ? 0.0 : lam, phi};
    const double sphi = std::sin(phi);
    const double cphi = std::cos(phi);
    const double x1 = cphi * std::cos(lam);
    const double y1 = cphi * std::sin(lam);
    const double zz = o.cos_lat * sphi - o.sin_lat * x1;
    const double xx = o.sin_lat * sphi + o.cos_lat * x1;
    return Xy{std::atan2(y1, xx) - o.lon, std::atan2(zz, std::hypot(y1, xx))};
  }

  std::string fields() const {
    FieldList f;
    f.num("o_lat", o_lat_).num("o_lon", o_lon_).num("o_az", o_az_);
    f.integer("aperture", aperture_).integer("resolution", resolution_);
    f.raw("output", output_name(output_));
    f.flag("has_inverse_op", has_inverse_op_);
    if (orientation_) {
      FieldList o;
      o.num("lat", orientation_->lat).num("lon", orientation_->lon);
      o.num("cos_lat", orientation_->cos_lat).num("sin_lat", orientation_->sin_lat);
      f.raw("orientation", "Some(IseaOrientation { " + o.str() + " })");
    } else {
      f.raw("orientation", "None");
    }
    return f.str();
  }

 private:
  // (lambda, phi) in the oriented frame of a point (xl, yl) relative to the
  // centre of net face t.
  ProjResult<Xy> face_to_sphere(int t, double xl, double yl) const {
    const double rho = std::sqrt(xl * xl + yl * yl);
    const double az = std::atan2(xl, yl);
    double c0 = (t <= 4 || (t >= 10 && t <= 14)) ? 0.0 : kPi;
    double azp = az + c0;
    while (azp < 0) {
      azp += k120;
      c0 += k120;
    }
    while (azp > k120) {
      azp -= k120;
      c0 -= k120;
    }
    const double tg = kRprime * kRprime * kTanG * kTanG /
                          (2 * (std::cos(azp) / std::max(std::sin(azp), kDblEps) + kCot30)) +
                      2.5132741228718345;

    // Newton's method for the spherical azimuth whose triangle area matches.
    double a = azp;
    for (int iter = 0; iter < 100; ++iter) {
      const double e = std::clamp(std::sin(a) * kSinGCosg - std::cos(a) * kCosG, -1.0, 1.0);
      const double hh = std::acos(e);
      const double sh = std::sin(hh);
      if (std::fabs(sh) < kDblEps) return fail(ProjError::OutsideProjectionDomain);
      const double d = (std::cos(a) * kSinGCosg + std::sin(a) * kCosG) / sh - 1;
      if (std::fabs(d) < kDblEps) return fail(ProjError::OutsideProjectionDomain);
      const double step = -(tg - hh - a) / d;
      a += step;
      if (std::fabs(step) <= 1.7453292519943293e-13) break;
    }

    const double q = std::atan2(kTanG, std::cos(a) + std::sin(a) * kCot30);
    const double dp = kRprimeTang / (std::cos(azp) + std::sin(azp) * kCot30);
    const double f = dp / (kRprime2x * std::sin(q / 2));
    const double z = 2 * std::asin(std::clamp(rho / (kRprime2x * f), -1.0, 1.0));
    const double az1 = a - c0;
    const double sz = std::sin(z);
    const double cz = std::cos(z);
    const double sphi = std::clamp(vertex_lat_sin_[t] * cz + vertex_lat_cos_[t] * sz * std::cos(az1), -1.0, 1.0);
    const double phi = snapped_asin(sphi);
    const double lam =
        face_lon(t) + std::atan2(std::sin(az1) * vertex_lat_cos_[t] * sz, cz - vertex_lat_sin_[t] * std::sin(phi));
    return Xy{lam, phi};
  }

  double o_lat_;
  double o_lon_;
  double o_az_;
  int aperture_;
  int resolution_;
  IsaOutput output_;
  std::array<double, 20> vertex_lat_sin_{};
  std::array<double, 20> vertex_lat_cos_{};
  bool has_inverse_op_ = false;
  std::optional<IseaOrientation> orientation_;
  double sin_o_lat_;  // cached terms of o_lat
  double cos_o_lat_;
};

// Grid parameters are 32-bit in the grid definitions; larger magnitudes are
// held at the ends of that range rather than cut to their low bits (which
// could turn an out-of-range value into a valid one).
int grid_int(const ProjParamLookup& params, std::string_view name, int fallback) {
  const auto v = params.get_int(name);
  if (!v) return fallback;
  return static_cast<int>(std::clamp<std::int64_t>(*v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const auto& p = ctx.params;
  double o_lat = kStdLat;
  double o_lon = kStdLon;
  if (p.get_str("orient").value_or("isea") == "pole") {
    o_lat = kPi / 2;
    o_lon = 0.0;
  }
  const double o_az = p.get_dms("azi").value_or(0.0);
  if (auto v = p.get_dms("lon_0")) o_lon = *v;
  if (auto v = p.get_dms("lat_0")) o_lat = *v;
  IsaOutput output = IsaOutput::Plane;
  if (auto m = p.get_str("mode")) {
    if (*m == "di") output = IsaOutput::Q2DI;
    else if (*m == "dd") output = IsaOutput::Q2DD;
    else if (*m == "hex") output = IsaOutput::Hex;
  }
  const int resolution = grid_int(p, "resolution", 4);
  const int aperture = grid_int(p, "aperture", 3);
  ProjBuild b = ProjBuild::make<Isea>(o_lat, o_lon, o_az, aperture, resolution, output);
  b.lam0 = 0.0;
  return b;
}

}  // namespace tervane_projections::isea
