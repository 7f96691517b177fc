// Geostationary satellite view: angles as scanned by a satellite at a given
// height above the equator, with the sweep axis chosen by `sweep`.

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::geos {

namespace {

// Works in units of the semi-major axis, from the globe's centre: x points to the satellite at
// (radius_g, 0, 0) and z to the north pole. Both directions rely on the constants that new_
// derives from the height and the ellipsoid.
class Geos final : public Projection<Geos> {
 public:
  static constexpr const char* kName = "Geos";

  ProjResult<Xy> fwd(double lam, double phi) const {
    double vx;
    double vy;
    double vz;
    if (spherical) {
      vx = std::cos(lam) * std::cos(phi);
      vy = std::sin(lam) * std::cos(phi);
      vz = std::sin(phi);
    } else {
      // The geocentric latitude, then the distance from the centre to the surface along it: 1 at
      // the equator and radius_p at the poles.
      const double phic = std::atan(radius_p2 * std::tan(phi));
      const double r = radius_p / std::hypot(radius_p * std::cos(phic), std::sin(phic));
      vx = r * std::cos(phic) * std::cos(lam);
      vy = r * std::cos(phic) * std::sin(lam);
      vz = r * std::sin(phic);
    }
    const double tmp = radius_g - vx;
    // The point must face the satellite; on the sphere (radius_p_inv2 = 1)
    // this is vx >= 1 / radius_g.
    if (tmp * vx - vy * vy < vz * vz * radius_p_inv2) return fail(ProjError::OutsideProjectionDomain);
    // The sweep axis decides which angle is measured in a coordinate plane and which is measured
    // out of it; inv has to undo them in the matching order.
    if (flip_axis) {
      return Xy{radius_g_1 * std::atan(vy / std::hypot(vz, tmp)), radius_g_1 * std::atan(vz / tmp)};
    }
    return Xy{radius_g_1 * std::atan(vy / tmp), radius_g_1 * std::atan(vz / std::hypot(vy, tmp))};
  }

  // Rebuilds the line of sight as (-1, vy, vz) and intersects it with the globe. The in-plane
  // angle is undone first, because the other tangent is scaled by its hypotenuse.
  ProjResult<Xy> inv(double x, double y) const {
    double vy;
    double vz;
    if (flip_axis) {
      vz = std::tan(y / radius_g_1);
      vy = std::tan(x / radius_g_1) * (spherical ? std::sqrt(1 + vz * vz) : std::hypot(1.0, vz));
    } else {
      vy = std::tan(x / radius_g_1);
      vz = std::tan(y / radius_g_1) * (spherical ? std::sqrt(1 + vy * vy) : std::hypot(1.0, vy));
    }
    // Putting (radius_g - k, k vy, k vz) into the surface equation gives a k^2 + b k + c = 0.
    double a;
    if (spherical) {
      a = 1 + vy * vy + vz * vz;
    } else {
      const double zp = vz / radius_p;
      a = 1 + vy * vy + zp * zp;
    }
    const double b = -2 * radius_g;
    const double det = b * b - 4 * a * c;
    // Without a real root the line of sight misses the globe.
    if (det < 0) return fail(ProjError::OutsideProjectionDomain);
    // The smaller root is the near side, the one the satellite sees. With radius_g = 3 and x = y =
    // 0: a = 1, b = -6, c = 8, det = 4, so k = 2 and vx = 1.
    const double k = (-b - std::sqrt(det)) / (2 * a);
    const double vx = radius_g - k;
    vy *= k;
    vz *= k;
    const double lam = std::atan2(vy, vx);
    const double phi = spherical ? std::atan(vz / std::hypot(vx, vy))
                                 : std::atan(radius_p_inv2 * vz / std::hypot(vx, vy));
    return Xy{lam, phi};
  }

  std::string fields() const {
    return DebugFields{}
        .flag("spherical", spherical)
        .flag("flip_axis", flip_axis)
        .num("radius_p", radius_p)
        .num("radius_p2", radius_p2)
        .num("radius_p_inv2", radius_p_inv2)
        .num("radius_g", radius_g)
        .num("radius_g_1", radius_g_1)
        .num("c", c)
        .str();
  }

  bool spherical = false;
  bool flip_axis = false;
  double radius_p = 1, radius_p2 = 1, radius_p_inv2 = 1;
  double radius_g = 0, radius_g_1 = 0, c = 0;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  Geos g;
  if (const auto sweep = ctx.params.get_str("sweep")) {
    if (*sweep == "x") g.flip_axis = true;
    else if (*sweep == "y") g.flip_axis = false;
    else return fail(ProjError::IllegalParameterValue);
  }
  // The height has no default, whereas a missing sweep acts like "y".
  const std::optional<double> height = ctx.params.get_f64("h");
  if (!height) return fail(ProjError::IllegalParameterValue);
  const Ellipsoid& el = ctx.ellipsoid;
  g.radius_g_1 = *height / el.a;
  // Written so that a NaN height is refused as well.
  if (!(g.radius_g_1 > 0 && g.radius_g_1 <= 1e10)) return fail(ProjError::IllegalParameterValue);
  g.spherical = el.es == 0.0;
  g.radius_p = std::sqrt(el.one_es);
  g.radius_p2 = el.one_es;
  g.radius_p_inv2 = el.rone_es;
  g.radius_g = 1 + g.radius_g_1;
  // The constant term of the quadratic in inv; it must change together with radius_g.
  g.c = g.radius_g * g.radius_g - 1;
  return ProjBuild::make<Geos>(std::move(g));
}

}  // namespace tervane_projections::azimuthal::geos
