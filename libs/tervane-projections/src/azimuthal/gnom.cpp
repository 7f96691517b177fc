// Gnomonic projection: great circles (on the ellipsoid, geodesics through
// the centre, and very nearly all other geodesics) map to straight lines.
// Only the hemisphere around the centre has an image.

#include <cmath>
#include <numbers>
#include <string>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_geodesic/geodesic.hpp"
#include "tervane_geodesic/line.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::gnom {

namespace {

using tervane_geodesic::Geodesic;
using tervane_geodesic::GeodesicLine;
using tervane_geodesic::kDegree;

// The spherical form. A point at angular distance z from the centre lands at radius tan z, so fwd
// divides by cos z and refuses points where that is not clearly positive.
class Gnom final : public Projection<Gnom> {
 public:
  static constexpr const char* kName = "Gnom";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sinphi = std::sin(phi);
    const double cosphi = std::cos(phi);
    const double sinlam = std::sin(lam);
    const double coslam = std::cos(lam);
    switch (mode) {
      // Here cos z is sin phi. For phi = 45 degrees and lam = 0, k cosphi is 1 = tan 45 degrees,
      // and the image is (0, -1).
      case Mode::NPole: {
        if (sinphi <= kEps10) return fail(ProjError::OutsideProjectionDomain);
        const double k = 1 / sinphi;
        return Xy{k * cosphi * sinlam, -k * cosphi * coslam};
      }
      case Mode::SPole: {
        if (sinphi >= -kEps10) return fail(ProjError::OutsideProjectionDomain);
        const double k = -1 / sinphi;
        return Xy{k * cosphi * sinlam, k * cosphi * coslam};
      }
      case Mode::Equit: {
        const double cz = cosphi * coslam;
        if (cz <= kEps10) return fail(ProjError::OutsideProjectionDomain);
        return Xy{cosphi * sinlam / cz, sinphi / cz};
      }
      case Mode::Obliq: {
        const double cz = sinph0 * sinphi + cosph0 * cosphi * coslam;
        if (cz <= kEps10) return fail(ProjError::OutsideProjectionDomain);
        return Xy{cosphi * sinlam / cz, (cosph0 * sinphi - sinph0 * cosphi * coslam) / cz};
      }
    }
    // Each case above returns, so this is reached only by a mode value that has no case.
    return fail(ProjError::OutsideProjectionDomain);
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double rho = std::hypot(x, y);
    // The centre has no direction to divide by rho for, so it is answered directly.
    if (rho == 0) return Xy{0.0, phi0};
    // The arctangent stays within a quarter turn, so no finite radius has to be refused: rho = 1
    // gives 45 degrees.
    const double z = std::atan(rho);
    return point_at(std::sin(z), std::cos(z), x, y, rho, centre_of(mode, sinph0, cosph0));
  }

  std::string fields() const {
    return FieldList{}
        .raw("mode", mode_name(mode))
        .num("sinph0", sinph0)
        .num("cosph0", cosph0)
        .num("phi0", phi0)
        .str();
  }

  Mode mode = Mode::Equit;
  double sinph0 = 0;
  double cosph0 = 1;
  double phi0 = 0;

};

// The ellipsoidal form, on geodesics from the centre at longitude 0. The geodesic calls take
// degrees while fwd and inv use radians, so angles are converted at each call; distances are in
// semi-major axes because new_ builds the geodesic with radius 1.
class GnomEllipsoidal final : public Projection<GnomEllipsoidal> {
 public:
  static constexpr const char* kName = "GnomEllipsoidal";

  GnomEllipsoidal(const Geodesic& g_, double lat0) : g(g_), lat0_deg(lat0) {}

  // rho = m12 / M12 along the geodesic from the centre: the image of a
  // point where the geodesics through it and the centre meet the plane.
  ProjResult<Xy> fwd(double lam, double phi) const {
    // The centre goes in as the first point, which makes salp1 and calp1 the azimuth at the
    // centre, clockwise from north; hence sine for x and cosine for y.
    const auto r = g.gen_inverse_int(lat0_deg, 0, phi / kDegree, lam / kDegree);
    // On or beyond the geodesic horizon (M12 = 0) there is no image.
    if (r.M12 <= 0) return fail(ProjError::OutsideProjectionDomain);
    // On a sphere m12 = sin s and M12 = cos s, which gives back the tan z of the spherical form.
    const double rho = r.m12 / r.M12;
    return Xy{rho * r.salp1, rho * r.calp1};
  }

  // Newton's method on the distance along the geodesic in the direction of
  // (x, y), starting from the spherical value atan(rho).
  ProjResult<Xy> inv(double x, double y) const {
    constexpr double kTol = 1.4901161193847657e-10;  // 0.01 sqrt(epsilon)
    constexpr int kMaxUpdates = 9;
    // A line computes only the quantities asked for here: distance as input, the position as
    // output, and m12 and M12 for the Newton step.
    constexpr unsigned kCaps = tervane_geodesic::caps::kLatitude | tervane_geodesic::caps::kLongitude |
                               tervane_geodesic::caps::kDistanceIn | tervane_geodesic::caps::kReducedLength |
                               tervane_geodesic::caps::kGeodesicScale;
    const double azi0 = std::atan2(x, y) / kDegree;
    const double rho = std::hypot(x, y);
    double s = std::atan(rho);
    const GeodesicLine line = g.line(lat0_deg, 0, azi0, kCaps);
    auto pos = line.position(s);
    // The derivative of m/M along the line is 1/M^2, which gives the first form. For rho > 1 the
    // equation solved is M/m = 1/rho, whose derivative is -1/m^2, so that far images do not need a
    // huge ratio matched.
    const auto step = [rho](double m, double M) {
      if (rho <= 1) return (m - rho * M) * M;
      return (m / rho - M) * m;
    };
    double ds = step(pos.m12, pos.M12);
    for (int k = 0; k < kMaxUpdates; ++k) {
      // The step is applied before its size is tested, so the position returned already includes
      // the last correction.
      s -= ds;
      pos = line.position(s);
      if (std::fabs(ds) < kTol) return Xy{pos.lon2 * kDegree, pos.lat2 * kDegree};
      ds = step(pos.m12, pos.M12);
    }
    // The step left after the last update has not been applied; if it is negligible, the current
    // position is good enough. A NaN fails this test and is refused.
    if (std::fabs(ds) < kTol) return Xy{pos.lon2 * kDegree, pos.lat2 * kDegree};
    return fail(ProjError::OutsideProjectionDomain);
  }

  std::string fields() const { return FieldList{}.raw("g", g.debug()).num("lat0_deg", lat0_deg).str(); }

  Geodesic g;
  double lat0_deg;
};

}  // namespace

ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  const double phi0 = ctx.phi0;
  if (el.es == 0.0) {
    Gnom p;
    p.mode = mode_of(phi0);
    p.sinph0 = std::sin(phi0);
    p.cosph0 = std::cos(phi0);
    p.phi0 = phi0;
    return ProjBuild::make<Gnom>(std::move(p));
  }
  // The centre latitude is handed over in degrees, unlike in the spherical branch.
  return ProjBuild::make<GnomEllipsoidal>(Geodesic(1, el.f), phi0 / kDegree);
}

}  // namespace tervane_projections::azimuthal::gnom
