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
      if (face_ == CubeFace::Right) l = wrap_once(l + kPi / 2);
      else if (face_ == CubeFace::Back) l = wrap_once(l + kPi);
      else if (face_ == CubeFace::Left) l = wrap_once(l - kPi / 2);
      const double q = std::cos(lat) * std::cos(l);
      const double r = std::cos(lat) * std::sin(l);
      const double s = std::sin(lat);
      switch (face_) {
        case CubeFace::Right:
          p = std::acos(r);
          theta = std::atan2(s, -q);
          break;
        case CubeFace::Back:
          p = std::acos(-q);
          theta = std::atan2(s, -r);
          break;
        case CubeFace::Left:
          p = std::acos(-r);
          theta = std::atan2(s, q);
          break;
        default:
          p = std::acos(q);
          theta = std::atan2(s, r);
          break;
      }
      if (p < kEps10) {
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
    double mu = std::atan((theta + std::acos(std::sin(theta) * 0.7071067811865476) - kPi / 2) *
                          3.819718634205488);
    const double cmu = std::cos(mu);
    if (std::fabs(cmu) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double g = std::cos(std::atan(1 / std::cos(theta)));
    if (std::fabs(1 - g) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double t2 = (1 - std::cos(p)) / (cmu * cmu) / (1 - g);
    if (t2 < 0) return fail(ProjError::OutsideProjectionDomain);
    const double t = std::sqrt(t2);
    if (area == 1) mu += kPi / 2;
    else if (area == 2) mu += kPi;
    else if (area == 3) mu += 4.71238898038469;
    return Xy{t * std::cos(mu), t * std::sin(mu)};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double nu = std::atan(std::sqrt(x * x + y * y));
    double mu = std::atan2(y, x);
    int area;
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

    const double t = std::tan(mu) * 0.2617993877991494;
    const double c = std::cos(t) - 0.7071067811865475;
    if (std::fabs(c) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double theta = std::atan(std::sin(t) / c);
    if (std::fabs(std::cos(theta)) < kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double tn = std::tan(nu);
    const double cmu = std::cos(mu);
    double cosp = 1 - tn * tn * (cmu * cmu) * (1 - std::cos(std::atan(1 / std::cos(theta))));
    if (cosp < -1) cosp = -1;
    else if (cosp > 1) cosp = 1;

    double lam;
    double lat;
    if (face_ == CubeFace::Top) {
      lat = kPi / 2 - std::acos(cosp);
      if (area == 0) lam = theta + kPi / 2;
      else if (area == 1) lam = theta < 0 ? theta + kPi : theta - kPi;
      else if (area == 2) lam = theta - kPi / 2;
      else lam = theta;
    } else if (face_ == CubeFace::Bottom) {
      lat = std::acos(cosp) - kPi / 2;
      if (area == 0) lam = kPi / 2 - theta;
      else if (area == 1) lam = -theta;
      else if (area == 2) lam = -kPi / 2 - theta;
      else lam = theta < 0 ? -theta - kPi : kPi - theta;
    } else {
      const double q = cosp;
      double s = q * q >= 1 ? 0.0 : std::sqrt(1 - q * q) * std::sin(theta);
      double r = q * q + s * s >= 1 ? 0.0 : std::sqrt(1 - q * q - s * s);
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
      switch (face_) {
        case CubeFace::Right: lam = wrap_once(std::atan2(q, -r) - kPi / 2); break;
        case CubeFace::Back: lam = wrap_once(std::atan2(-r, -q) - kPi); break;
        case CubeFace::Left: lam = wrap_once(std::atan2(-q, r) + kPi / 2); break;
        default: lam = std::atan2(r, q); break;
      }
      lat = std::acos(-s) - kPi / 2;
    }

    if (g_.has_ellipsoid) {
      const double tl = std::tan(lat);
      const double den = tl * tl + g_.one_minus_f_squared;
      if (std::fabs(den) < kEps10) return fail(ProjError::OutsideProjectionDomain);
      const double xa = g_.b / std::sqrt(den);
      const double den2 = g_.one_minus_f * xa;
      if (std::fabs(den2) < kEps10) return fail(ProjError::OutsideProjectionDomain);
      const double phi = std::atan(std::sqrt(g_.a_squared - xa * xa) / den2);
      lat = lat < 0 ? -phi : phi;
    }
    return Xy{lam, lat};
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
  const double lam0 = ctx.params.get_dms("lon_0").value_or(0.0);
  return ProjBuild::make<Qsc>(polyhedra::cube_face(lam0, ctx.phi0), GeocentricTerms::of(ctx.ellipsoid));
}

}  // namespace tervane_projections::qsc
