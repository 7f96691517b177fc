// Quadrilateralized spherical cube: an equal-area map of one cube face's
// curved square onto a plane square of half-width 1. The face is chosen from
// lon_0 and lat_0; on the ellipsoid the formulas work on the geocentric
// latitude.

#include <cmath>
#include <numbers>

#include "polyhedra/polyhedra.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::qsc {

namespace {

using polyhedra::CubeFace;
using polyhedra::GeocentricTerms;
// Projects the sphere onto one cube face, fixed at construction. Both directions use polar terms
// about the face centre: p is the angular distance, theta the direction, and area the quadrant
// that holds the point. The direction is first reduced to a single quadrant, so one set of
// equal-area formulas serves all four, and the quadrant's turn is added back afterwards. Latitude
// becomes geocentric before this work and geodetic again after it. The quadrant numbering and
// signs in fwd and inv must stay matched, face by face.
constexpr double kPi = std::numbers::pi;
constexpr double kEps10 = 1e-10;

const char* face_name(CubeFace f) {
  switch (f) {
    case CubeFace::Front: return "Front";
    case CubeFace::Right: return "Right";
    case CubeFace::Back: return "Back";
    case CubeFace::Left: return "Left";
    case CubeFace::Top: return "Top";
    case CubeFace::Bottom: return "Bottom";
  }
  return "Front";
}

// Brings a face-shifted longitude back into [-pi, pi] with one turn.
double wrap_once(double lam) noexcept {
  // One turn is enough for a longitude in [-pi, pi] shifted by at most pi: 3 pi / 4 + pi/2 = 5 pi
  // / 4 comes back as -3 pi / 4.
  if (lam < -kPi) return lam + 2 * kPi;
  if (lam > kPi) return lam - 2 * kPi;
  return lam;
}

class Qsc : public Projection<Qsc> {
 public:
  static constexpr const char* kName = "Qsc";

  Qsc(CubeFace face, GeocentricTerms g) : face_(face), g_(g) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double lat = g_.geocentric(phi);
    double p;
    double theta;
    int area;
    if (face_ == CubeFace::Top) {
      // On the polar faces the distance from the centre is the colatitude and the direction is the
      // longitude itself, less the middle of its quadrant: on Top, 100 degrees gives area 0 and
      // theta 10 degrees. Bottom gives -10, as longitude runs the other way round when seen from
      // below.
      p = kPi / 2 - lat;
      if (lam >= kPi / 4 && lam <= 3 * kPi / 4) {
        area = 0;
        theta = lam - kPi / 2;
      } else if (lam > 3 * kPi / 4 || lam <= -3 * kPi / 4) {
        area = 1;
        theta = lam > 0 ? lam - kPi : lam + kPi;
      } else if (lam > -3 * kPi / 4 && lam <= -kPi / 4) {
        area = 2;
        theta = lam + kPi / 2;
      } else {
        area = 3;
        theta = lam;
      }
    } else if (face_ == CubeFace::Bottom) {
      p = kPi / 2 + lat;
      if (lam >= kPi / 4 && lam <= 3 * kPi / 4) {
        area = 0;
        theta = kPi / 2 - lam;
      } else if (lam < kPi / 4 && lam >= -kPi / 4) {
        area = 1;
        theta = -lam;
      } else if (lam < -kPi / 4 && lam >= -3 * kPi / 4) {
        area = 2;
        theta = -kPi / 2 - lam;
      } else {
        area = 3;
        theta = lam > 0 ? kPi - lam : -kPi - lam;
      }
    } else {
      double l = lam;
      // Adds the face's own centre longitude, so that lam = 0 on the equator falls at the face
      // centre: on Right it becomes pi/2.
      if (face_ == CubeFace::Right) l = wrap_once(l + kPi / 2);
      else if (face_ == CubeFace::Back) l = wrap_once(l + kPi);
      else if (face_ == CubeFace::Left) l = wrap_once(l - kPi / 2);
      // Unit vector with q towards the Front centre, r towards the Right centre and s towards the
      // north pole.
      const double q = std::cos(lat) * std::cos(l);
      const double r = std::cos(lat) * std::sin(l);
      const double s = std::sin(lat);
      // p, the distance from the face's centre, from its sine and cosine: its
      // arccosine lost centimetres next to the centre.
      switch (face_) {
        case CubeFace::Right:
          p = std::atan2(std::hypot(s, q), r);
          theta = std::atan2(s, -q);
          break;
        case CubeFace::Back:
          p = std::atan2(std::hypot(s, r), -q);
          theta = std::atan2(s, -r);
          break;
        case CubeFace::Left:
          p = std::atan2(std::hypot(s, q), -r);
          theta = std::atan2(s, q);
          break;
        default:
          p = std::atan2(std::hypot(s, r), q);
          theta = std::atan2(s, r);
          break;
      }
      // Direction is undefined at the centre itself, so it is fixed at 0.
      if (p == 0) {
        theta = 0;
        area = 0;
      } else if (std::fabs(theta) <= kPi / 4) {
        area = 0;
      } else if (theta > kPi / 4 && theta <= 3 * kPi / 4) {
        area = 1;
        theta -= kPi / 2;
      } else if (theta > 3 * kPi / 4 || theta <= -3 * kPi / 4) {
        area = 2;
        theta = theta < 0 ? theta + kPi : theta - kPi;
      } else {
        area = 3;
        theta += kPi / 2;
      }
    }

    if (std::fabs(std::cos(theta)) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    // Keeps quadrant borders on the plane's diagonals: theta = pi/4 gives acos(0.5) = pi/3, the
    // bracket is pi/12, its product with the factor is 1, and mu = pi/4. At theta = 0, mu is 0.
    double mu = std::atan((theta + std::acos(std::sin(theta) * 0.7071067811865476) - kPi / 2) *
                          3.819718634205488);
    const double cmu = std::cos(mu);
    if (std::fabs(cmu) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    // Cosine of p at the face's edge in direction theta. For a point on that edge t becomes 1 /
    // cos(mu), so its x is 1 before the quadrant's turn.
    const double g = std::cos(std::atan(1 / std::cos(theta)));
    if (std::fabs(1 - g) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double sh = std::sin(p / 2);
    const double t2 = 2 * sh * sh / (cmu * cmu) / (1 - g);  // 1 - cos p without cancellation
    if (t2 < 0) return fail(ProjError::OutsideProjectionDomain);
    const double t = std::sqrt(t2);
    // Turns the result from quadrant 0 into its own quadrant.
    if (area == 1) mu += kPi / 2;
    else if (area == 2) mu += kPi;
    else if (area == 3) mu += 4.71238898038469;
    return Xy{t * std::cos(mu), t * std::sin(mu)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double nu = std::atan(std::sqrt(x * x + y * y));
    double mu = std::atan2(y, x);
    int area;
    // The comparisons split the square along its diagonals. The origin satisfies the first test,
    // with mu = 0.
    if (x >= 0 && x >= std::fabs(y)) {
      area = 0;
    } else if (y >= 0 && y >= std::fabs(x)) {
      area = 1;
      mu -= kPi / 2;
    } else if (x < 0 && -x >= std::fabs(y)) {
      area = 2;
      mu = mu < 0 ? mu + kPi : mu - kPi;
    } else {
      area = 3;
      mu += kPi / 2;
    }

    // The factor is the reciprocal of the one in fwd. For mu = pi/4, t is pi/12 and the quotient
    // below is 1, so theta returns to pi/4.
    const double t = std::tan(mu) * 0.2617993877991494;
    const double c = std::cos(t) - 0.7071067811865475;
    if (std::fabs(c) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double theta = std::atan(std::sin(t) / c);
    if (std::fabs(std::cos(theta)) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double tn = std::tan(nu);
    const double cmu = std::cos(mu);
    // 1 - cos p, and from it the sine and cosine of p without an arccosine
    // near 1 (which lost centimetres next to the face's centre).
    double omc = tn * tn * (cmu * cmu) * (1 - std::cos(std::atan(1 / std::cos(theta))));
    // Far outside the square 1 - cos p can pass 2, which would put a negative number under the
    // root; it is held at p = pi.
    if (omc > 2) omc = 2;
    const double cosp = 1 - omc;
    const double sinp = std::sqrt(omc * (2 - omc));
    const double p = std::atan2(sinp, cosp);

    double lam;
    double lat;
    if (face_ == CubeFace::Top) {
      lat = kPi / 2 - p;
      if (area == 0) lam = theta + kPi / 2;
      else if (area == 1) lam = theta < 0 ? theta + kPi : theta - kPi;
      else if (area == 2) lam = theta - kPi / 2;
      else lam = theta;
    } else if (face_ == CubeFace::Bottom) {
      lat = p - kPi / 2;
      if (area == 0) lam = kPi / 2 - theta;
      else if (area == 1) lam = -theta;
      else if (area == 2) lam = -kPi / 2 - theta;
      else lam = theta < 0 ? -theta - kPi : kPi - theta;
    } else {
      // Here q points to the centre of the current face, with r and s across it. The swaps below
      // turn (r, s) by area quarter turns, undoing the reduction in fwd.
      const double q = cosp;
      double s = sinp * std::sin(theta);
      double r = sinp * std::cos(theta);
      if (area == 1) {
        const double r0 = r;
        r = -s;
        s = r0;
      } else if (area == 2) {
        r = -r;
        s = -s;
      } else if (area == 3) {
        const double r0 = r;
        r = s;
        s = -r0;
      }
      // Renames the face axes as the global ones, then takes off the longitude shift that fwd
      // added. On Right the global pair is (-r, q), hence atan2(q, -r) - pi/2.
      switch (face_) {
        case CubeFace::Right: lam = wrap_once(std::atan2(q, -r) - kPi / 2); break;
        case CubeFace::Back: lam = wrap_once(std::atan2(-r, -q) - kPi); break;
        case CubeFace::Left: lam = wrap_once(std::atan2(-q, r) + kPi / 2); break;
        default: lam = std::atan2(r, q); break;
      }
      lat = std::atan2(s, std::hypot(q, r));
    }
    return Xy{lam, g_.geodetic(lat)};
  }

  std::string fields() const {
    FieldList f;
    f.raw("face", face_name(face_));
    g_.add_fields(f);
    return f.str();
  }

 private:
  CubeFace face_;
  GeocentricTerms g_;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  // lon_0 serves here only to choose the face; fwd and inv work with longitudes relative to the
  // centre.
  const double lam0 = ctx.params.get_dms("lon_0").value_or(0.0);
  return ProjBuild::make<Qsc>(polyhedra::cube_face(lam0, ctx.phi0), GeocentricTerms::of(ctx.ellipsoid));
}

}  // namespace tervane_projections::qsc
