// Gauss-Schreiber transverse Mercator: the ellipsoid mapped conformally onto
// a sphere (a Gauss latitude with exponent n1, fitted at lat_0), the sphere
// then projected by the spherical transverse Mercator.
//
// The forward's northing uses the one-argument arctangent, so a point with
// |n1 lam| beyond 90 degrees folds onto the near side: its inverse returns
// the mirrored longitude. Within 90 degrees the two directions agree.

#include <cmath>

#include "hardmisc.hpp"
#include "tervane_core/math/gauss.hpp"
#include "tervane_core/math/phi2.hpp"
#include "tervane_core/math/tsfn.hpp"

namespace tervane_projections::hardmisc::gstmerc {
namespace {

using tervane_core::pj_phi2;
using tervane_core::pj_tsfn;

class Gstmerc final : public Projection<Gstmerc> {
 public:
  static constexpr const char* kName = "Gstmerc";

  Gstmerc(double phi0, double k0, double e_, double es) : e(e_) {
    const double c0 = std::cos(phi0);
    const double s0 = std::sin(phi0);
    const double c02 = c0 * c0;
    n1 = std::sqrt(es * (c02 * c02) / (1 - es) + 1);
    const double phic = tervane_core::conformal_sphere_latitude(s0, c0, es, 1 - es);
    c = std::log(pj_tsfn(-phic, -s0 / n1, 0)) - std::log(pj_tsfn(-phi0, -s0, e)) * n1;
    n2 = (std::sqrt(1 - es) * k0) / (1 - es * (s0 * s0));
    xs = 0;
    ys = -(n2 * phic);
  }

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double l = n1 * lam;
    const double ls = c + n1 * std::log(pj_tsfn(-phi, -std::sin(phi), e));
    const double s = std::sin(l) / std::cosh(ls);
    const double ls1 = std::log(pj_tsfn(-std::asin(s), -s, 0));
    return Xy{xs + n2 * ls1, ys + n2 * std::atan(std::sinh(ls) / std::cos(l))};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double xx = (x - xs) / n2;
    const double yy = (y - ys) / n2;
    const double l = std::atan2(std::sinh(xx), std::cos(yy));
    const double s = std::sin(yy) / std::cosh(xx);
    const double lc = std::log(pj_tsfn(-std::asin(s), -s, 0));
    return Xy{l / n1, -pj_phi2(std::exp((lc - c) / n1), e)};
  }

  std::string fields() const {
    return FieldList().add("n1", n1).add("n2", n2).add("c", c).add("xs", xs).add("ys", ys).add("e", e).str();
  }

 private:
  double n1 = 1;
  double n2 = 1;
  double c = 0;
  double xs = 0;
  double ys = 0;
  double e;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  return ProjBuild::make<Gstmerc>(ctx.phi0, ctx.k0, ctx.ellipsoid.e, ctx.ellipsoid.es);
}

}  // namespace tervane_projections::hardmisc::gstmerc
