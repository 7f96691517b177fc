// The S2 cube face: a central projection of the sphere onto one face plane
// of the circumscribed cube (face coordinates u, v in [-1, 1]), followed by
// the cell-space warping UVtoST into [0, 1]. Faces are absolute: longitudes
// count from the prime meridian, lon_0 and lat_0 only choose the face.

#include <cmath>
#include <numbers>

#include "polyhedra/polyhedra.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::s2 {

namespace {

using polyhedra::CubeFace;
using polyhedra::GeocentricTerms;
constexpr double kPi = std::numbers::pi;

// Face coordinates beyond +-1 by no more than this still count as on the
// face, so that points on a face edge are not refused for a rounding error.
constexpr double kEdgeTolerance = 1e-12;

enum class S2Face : std::uint8_t { Front = 0, Right = 1, Top = 2, Back = 3, Left = 4, Bottom = 5 };
enum class UvToStMode : std::uint8_t { Linear = 0, Quadratic = 1, Tangent = 2, NoConversion = 3 };

S2Face s2_face(CubeFace f) noexcept {
  switch (f) {
    case CubeFace::Right: return S2Face::Right;
    case CubeFace::Back: return S2Face::Back;
    case CubeFace::Left: return S2Face::Left;
    case CubeFace::Top: return S2Face::Top;
    case CubeFace::Bottom: return S2Face::Bottom;
    case CubeFace::Front: break;
  }
  return S2Face::Front;
}

const char* face_name(S2Face f) {
  switch (f) {
    case S2Face::Front: return "Front";
    case S2Face::Right: return "Right";
    case S2Face::Top: return "Top";
    case S2Face::Back: return "Back";
    case S2Face::Left: return "Left";
    case S2Face::Bottom: return "Bottom";
  }
  return "Front";
}

const char* mode_name(UvToStMode m) {
  switch (m) {
    case UvToStMode::Linear: return "Linear";
    case UvToStMode::Quadratic: return "Quadratic";
    case UvToStMode::Tangent: return "Tangent";
    case UvToStMode::NoConversion: return "NoConversion";
  }
  return "Quadratic";
}

class S2 : public Projection<S2> {
 public:
  static constexpr const char* kName = "S2";

  S2(S2Face face, UvToStMode mode, GeocentricTerms g) : face_(face), uv_to_st_(mode), g_(g) {}

  // A point is projected only from the face it lies on: its component along
  // the face axis must be positive and both face coordinates within [-1, 1].
  // Elsewhere the central projection would mirror far points onto the face
  // or divide by zero.
  ProjResult<Xy> fwd(double lam, double phi) const {
    const double lat = g_.geocentric(phi);
    const double px = std::cos(lat) * std::cos(lam);
    const double py = std::cos(lat) * std::sin(lam);
    const double pz = std::sin(lat);
    double axis;
    double u;
    double v;
    switch (face_) {
      case S2Face::Front:
        axis = px;
        u = py / px;
        v = pz / px;
        break;
      case S2Face::Right:
        axis = py;
        u = -px / py;
        v = pz / py;
        break;
      case S2Face::Top:
        axis = pz;
        u = -px / pz;
        v = -py / pz;
        break;
      case S2Face::Back:
        axis = -px;
        u = pz / px;
        v = py / px;
        break;
      case S2Face::Left:
        axis = -py;
        u = pz / py;
        v = -px / py;
        break;
      default:
        axis = -pz;
        u = -py / pz;
        v = -px / pz;
        break;
    }
    constexpr double kLimit = 1 + kEdgeTolerance;
    if (!(axis > 0 && std::fabs(u) <= kLimit && std::fabs(v) <= kLimit)) {
      return fail(ProjError::OutsideProjectionDomain);
    }
    return Xy{to_st(u), to_st(v)};
  }

  ProjResult<Xy> inv(double s, double t) const {
    const double u = to_uv(s);
    const double v = to_uv(t);
    const double r = 1 / std::sqrt(u * u + 1 + v * v);
    double x;
    double y;
    double z;
    switch (face_) {
      case S2Face::Front:
        x = 1;
        y = u;
        z = v;
        break;
      case S2Face::Right:
        x = -u;
        y = 1;
        z = v;
        break;
      case S2Face::Top:
        x = -u;
        y = -v;
        z = 1;
        break;
      case S2Face::Back:
        x = -1;
        y = -v;
        z = -u;
        break;
      case S2Face::Left:
        x = v;
        y = -1;
        z = -u;
        break;
      default:
        x = v;
        y = u;
        z = -1;
        break;
    }
    x *= r;
    y *= r;
    z *= r;
    const double lat = std::atan2(z, std::hypot(x, y));
    // A negative zero y would put the longitude at -pi instead of pi.
    const double lam = (x == 0 && y == 0) ? 0.0 : std::atan2(y == 0 ? 0.0 : y, x);
    return Xy{lam, g_.geodetic(lat)};
  }

  std::string fields() const {
    FieldList f;
    f.raw("face", face_name(face_)).raw("uv_to_st", mode_name(uv_to_st_));
    g_.add_fields(f);
    return f.str();
  }

 private:
  double to_st(double u) const noexcept {
    switch (uv_to_st_) {
      case UvToStMode::Linear: return 0.5 * (u + 1);
      case UvToStMode::Quadratic:
        return u >= 0 ? 0.5 * std::sqrt(1 + 3 * u) : 1 - 0.5 * std::sqrt(1 - 3 * u);
      case UvToStMode::Tangent: return (std::atan(u) + kPi / 4) * 0.6366197723675814;
      case UvToStMode::NoConversion: break;
    }
    return u;
  }
  double to_uv(double s) const noexcept {
    switch (uv_to_st_) {
      case UvToStMode::Linear: return 2 * s - 1;
      case UvToStMode::Quadratic:
        if (s >= 0.5) return 0.3333333333333333 * (4 * s * s - 1);
        return 0.3333333333333333 * (1 - 4 * (1 - s) * (1 - s));
      case UvToStMode::Tangent: return std::tan(s * (kPi / 2) - kPi / 4);
      case UvToStMode::NoConversion: break;
    }
    return s;
  }

  S2Face face_;
  UvToStMode uv_to_st_;
  GeocentricTerms g_;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  UvToStMode mode = UvToStMode::Quadratic;
  if (auto text = ctx.params.get_str("UVtoST")) {
    if (*text == "linear") mode = UvToStMode::Linear;
    else if (*text == "quadratic") mode = UvToStMode::Quadratic;
    else if (*text == "tangent") mode = UvToStMode::Tangent;
    else if (*text == "none") mode = UvToStMode::NoConversion;
    else return fail(ProjError::IllegalParameterValue);
  }
  const double lam0 = ctx.params.get_dms("lon_0").value_or(0.0);
  const S2Face face = s2_face(polyhedra::cube_face(lam0, ctx.phi0));
  ProjBuild b = ProjBuild::make<S2>(face, mode, GeocentricTerms::of(ctx.ellipsoid));
  b.lam0 = 0.0;
  b.right = IoUnits::Projected;
  return b;
}

}  // namespace tervane_projections::s2
