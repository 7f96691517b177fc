// Airy's minimum-error azimuthal projection (sphere, forward only).

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "debug_fields.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::airy {

namespace {

class Airy final : public Projection<Airy> {
 public:
  static constexpr const char* kName = "Airy";

  // rho / sin c = -ln(cos^2 z) / (2 sin^2 z) - Cb / cos^2 z, z = c / 2, with
  // both squares taken from the sine and cosine of c without cancellation,
  // at the centre as well as near the far side.
  ProjResult<Xy> fwd(double lam, double phi) const {
    const Bearing<double> b =
        bearing(std::sin(lam), std::cos(lam), std::sin(phi), std::cos(phi), centre_of(mode, sinph0, cosph0));
    if (!no_cut && b.z < -kEps10) return fail(ProjError::OutsideProjectionDomain);
    const double h2 = b.x * b.x + b.y * b.y;
    const double sin2 = b.z >= 0 ? h2 / (2 * (1 + b.z)) : (1 - b.z) / 2;
    const double cos2 = b.z >= 0 ? (1 + b.z) / 2 : h2 / (2 * (1 - b.z));
    if (cos2 == 0) return fail(ProjError::OutsideProjectionDomain);
    const double krho = sin2 == 0 ? 0.5 - cb : -std::log1p(-sin2) / (2 * sin2) - cb / cos2;
    return Xy{krho * b.x, krho * b.y};
  }

  std::string fields() const {
    return FieldList{}
        .num("p_halfpi", p_halfpi)
        .num("sinph0", sinph0)
        .num("cosph0", cosph0)
        .num("cb", cb)
        .raw("mode", mode_name(mode))
        .flag("no_cut", no_cut)
        .str();
  }

  double p_halfpi = 0;
  double sinph0 = 0, cosph0 = 0;
  double cb = 0;
  Mode mode = Mode::Obliq;
  bool no_cut = false;
};

}  // namespace

// There is no inverse: the type has no `inv`, so it answers has_inverse false
// and NoInverse, and a pipeline refuses to run it backwards when it is built.
ProjResult<ProjBuild> new_(const ProjBuildContext& ctx) {
  Airy a;
  a.no_cut = ctx.params.get_bool("no_cut");
  double beta = std::numbers::pi / 4;
  if (const auto lat_b = ctx.params.get_dms("lat_b")) beta = (kHalfPi - *lat_b) / 2;
  // Cb = ln(cos beta) / tan^2 beta, which tends to -1/2 as lat_b nears the
  // north pole. There cos beta rounds to 1 and its logarithm to 0 (at
  // 89.999999 degrees every point came out about half as far from the
  // centre): for a small beta the logarithm is taken of 1 - 2 sin^2(beta/2),
  // whose digits stay.
  if (std::fabs(beta) < kEps10) {
    a.cb = -0.5;
  } else {
    const double t = std::tan(beta);
    double ln_cos;
    if (std::fabs(beta) < 0.1) {
      const double h = std::sin(beta / 2);
      ln_cos = std::log1p(-2 * h * h);
    } else {
      ln_cos = std::log(std::cos(beta));
    }
    a.cb = ln_cos / (t * t);
  }
  a.mode = mode_of(ctx.phi0);
  switch (a.mode) {
    case Mode::NPole: a.p_halfpi = kHalfPi; break;
    case Mode::SPole: a.p_halfpi = -kHalfPi; break;
    case Mode::Equit: break;
    case Mode::Obliq:
      a.sinph0 = std::sin(ctx.phi0);
      a.cosph0 = std::cos(ctx.phi0);
      break;
  }
  return ProjBuild::make<Airy>(std::move(a));
}

}  // namespace tervane_projections::azimuthal::airy
