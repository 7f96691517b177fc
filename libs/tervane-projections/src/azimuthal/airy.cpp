// Airy's minimum-error azimuthal projection (sphere, forward only).

#include <cmath>

#include "azimuthal/azimuthal.hpp"
#include "azimuthal/debug_fields.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::airy {

namespace {

class Airy final : public Projection<Airy> {
 public:
  static constexpr const char* kName = "Airy";

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double sinlam = std::sin(lam);
    const double coslam = std::cos(lam);
    switch (mode) {
      case Mode::Equit:
      case Mode::Obliq: {
        const double sinphi = std::sin(phi);
        const double cosphi = std::cos(phi);
        const double cz =
            mode == Mode::Equit ? cosphi * coslam : sinph0 * sinphi + cosph0 * cosphi * coslam;
        if (!no_cut && cz < -kEps10) return fail(ProjError::OutsideProjectionDomain);
        double krho;
        if (std::fabs(1 - cz) > kEps10) {
          const double s = (1 + cz) / 2;
          if (s == 0) return fail(ProjError::OutsideProjectionDomain);
          krho = -std::log(s) / (1 - cz) - cb / s;
        } else {
          krho = 0.5 - cb;
        }
        const double x = krho * cosphi * sinlam;
        const double y = mode == Mode::Equit ? krho * sinphi
                                             : krho * (cosph0 * sinphi - sinph0 * cosphi * coslam);
        return Xy{x, y};
      }
      case Mode::NPole:
      case Mode::SPole:
        break;
    }
    const double d = std::fabs(p_halfpi - phi);
    if (!no_cut && d - kEps10 > kHalfPi) return fail(ProjError::OutsideProjectionDomain);
    const double half = d / 2;
    if (half <= kEps10) return Xy{0.0, 0.0};
    const double t = std::tan(half);
    const double krho = -2 * (std::log(std::cos(half)) / t + t * cb);
    return Xy{krho * sinlam, mode == Mode::NPole ? -krho * coslam : krho * coslam};
  }

  std::string fields() const {
    return DebugFields{}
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
  if (std::fabs(beta) < kEps10) {
    a.cb = -0.5;
  } else {
    const double t = std::tan(beta);
    a.cb = std::log(std::cos(beta)) / (t * t);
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
