// Spherical cross-track coordinates: along-track and cross-track arc
// lengths and height on a sphere that osculates the ellipsoid at a peg
// point in the direction of a heading. A true three-dimensional operation:
// the height takes part in the formulas.

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "../debug_fields.hpp"
#include "satellite.hpp"
#include "support/numeric.hpp"

namespace tervane_projections::satellite {
namespace {

using tervane_core::fail;
using tervane_core::Xy;
using tervane_core::Xyz;
using tervane_core::Xyzt;

constexpr double kHalfPi = std::numbers::pi / 2;
constexpr double kTiny = 1e-15;
constexpr int kLatitudePasses = 10;

// "[v, v, ...]"
template <std::size_t N>
std::string array_text(const std::array<double, N>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    support::append_f64_shortest(out, v[i]);
  }
  out += ']';
  return out;
}

class Sch final : public Operation {
 public:
  double a;       // semi-major axis, metres
  double rcurv;   // radius of the local sphere, in units of a
  std::array<double, 9> trans_mat;  // local sphere -> geocentric, row-major
  std::array<double, 3> xyzoff;     // geocentric offset of the sphere's centre, units of a
  double es;
  double one_es;

  std::string debug() const override {
    return "Sch { " +
           FieldList()
               .num("a", a)
               .num("rcurv", rcurv)
               .raw("trans_mat", array_text(trans_mat))
               .raw("xyzoff", array_text(xyzoff))
               .num("es", es)
               .num("one_es", one_es)
               .str() +
           " }";
  }

  // (lam, phi, height in metres) -> (along, across in units of a, height above the sphere in metres)
  ProjResult<Xyz> forward_3d(Xyz c) const override {
    const double lam = c[0];
    const double phi = c[1];
    const double s = std::sin(phi);
    const double wd = std::sqrt(1 - es * s * s);
    if (wd < kTiny) return fail(ProjError::InvalidCoordinate);
    const double zn = c[2] / a;
    const double cp = std::cos(phi);
    const double gx = (1 / wd + zn) * cp * std::cos(lam) - xyzoff[0];
    const double gy = (1 / wd + zn) * cp * std::sin(lam) - xyzoff[1];
    const double gz = (one_es / wd + zn) * s - xyzoff[2];
    const auto& m = trans_mat;
    const double px = m[0] * gx + m[3] * gy + m[6] * gz;
    const double py = m[1] * gx + m[4] * gy + m[7] * gz;
    const double pz = m[2] * gx + m[5] * gy + m[8] * gz;
    const double r = std::sqrt(px * px + py * py + pz * pz);
    if (r < kTiny) return fail(ProjError::InvalidCoordinate);
    double v = pz / r;
    v = v > 1 ? 1.0 : (v < -1 ? -1.0 : v);
    return Xyz{rcurv * std::atan2(py, px), rcurv * std::asin(v), a * (r - rcurv)};
  }

  ProjResult<Xyz> inverse_3d(Xyz c) const override {
    const double ls = c[0] / rcurv;
    const double ps = c[1] / rcurv;
    const double rr = rcurv + c[2] / a;
    const double xs = rr * std::cos(ps) * std::cos(ls);
    const double ys = rr * std::cos(ps) * std::sin(ls);
    const double zs = rr * std::sin(ps);
    const auto& m = trans_mat;
    const double gx = m[0] * xs + m[1] * ys + m[2] * zs + xyzoff[0];
    const double gy = m[3] * xs + m[4] * ys + m[5] * zs + xyzoff[1];
    const double gz = m[6] * xs + m[7] * ys + m[8] * zs + xyzoff[2];
    const double lam = std::atan2(gy, gx);
    const double p = std::hypot(gx, gy);
    double phi;
    double h;
    if (p < kTiny) {
      phi = gz >= 0 ? kHalfPi : -kHalfPi;
      h = std::fabs(gz) - one_es / std::sqrt(1 - es);
    } else {
      phi = std::atan(gz / (p * one_es));
      // a fixed number of passes: converged far below rounding for any
      // terrestrial eccentricity
      for (int i = 0; i < kLatitudePasses; ++i) {
        const double sp = std::sin(phi);
        phi = std::atan((gz + es * sp / std::sqrt(1 - es * sp * sp)) / p);
      }
      const double sp = std::sin(phi);
      const double n = 1 / std::sqrt(1 - es * sp * sp);
      const double cp = std::cos(phi);
      h = std::fabs(cp) > 1e-10 ? p / cp - n : std::fabs(gz / sp) - one_es * n;
    }
    return Xyz{lam, phi, a * h};
  }

  ProjResult<Xy> forward_2d(double x, double y) const override {
    auto r = TRY(forward_3d(Xyz{x, y, 0.0}));
    return Xy{r[0], r[1]};
  }
  ProjResult<Xy> inverse_2d(double x, double y) const override {
    auto r = TRY(inverse_3d(Xyz{x, y, 0.0}));
    return Xy{r[0], r[1]};
  }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    auto r = TRY(forward_3d(Xyz{c[0], c[1], c[2]}));
    return Xyzt{r[0], r[1], r[2], c[3]};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    auto r = TRY(inverse_3d(Xyz{c[0], c[1], c[2]}));
    return Xyzt{r[0], r[1], r[2], c[3]};
  }
  bool has_inverse() const override { return true; }
};

}  // namespace

namespace sch {

Built make(const ProjBuildContext& ctx) {
  const Ellipsoid& el = ctx.ellipsoid;
  auto plat = ctx.params.get_dms("plat_0");
  auto plon = ctx.params.get_dms("plon_0");
  auto phdg = ctx.params.get_dms("phdg_0");
  if (!plat || !plon || !phdg) return fail(ProjError::MissingParameter);
  const double hn = ctx.params.get_f64("h_0").value_or(0.0) / el.a;

  const double slt = std::sin(*plat);
  const double wd = std::sqrt(1 - el.es * slt * slt);
  if (!(wd >= kTiny)) return fail(ProjError::IllegalParameterValue);
  const double reast = 1 / wd;
  const double rnorth = el.one_es / (wd * wd * wd);
  const double chdg = std::cos(*phdg);
  const double shdg = std::sin(*phdg);
  const double clt = std::cos(*plat);
  const double clo = std::cos(*plon);
  const double slo = std::sin(*plon);

  auto p = std::make_unique<Sch>();
  p->a = el.a;
  p->es = el.es;
  p->one_es = el.one_es;
  p->rcurv = hn + reast * rnorth / (reast * chdg * chdg + rnorth * shdg * shdg);
  // A sphere of no radius puts every point at the peg; one of a negative
  // radius turns the map over.
  if (!(p->rcurv > 0)) return fail(ProjError::illegal_parameter_value("h_0"));
  p->trans_mat = {clt * clo,
                  -shdg * slo - slt * clo * chdg,
                  slo * chdg - slt * clo * shdg,
                  clt * slo,
                  clo * shdg - slt * slo * chdg,
                  -clo * chdg - slt * slo * shdg,
                  slt,
                  clt * chdg,
                  clt * shdg};
  // the peg point at height h_0, less the point at distance rcurv from the
  // sphere's centre in the same direction
  const double rc = p->rcurv;
  p->xyzoff = {(reast + hn) * clt * clo - rc * clt * clo, (reast + hn) * clt * slo - rc * clt * slo,
               (el.one_es * reast + hn) * slt - rc * slt};
  return ProjBuild::projection(std::move(p));
}

}  // namespace sch

}  // namespace tervane_projections::satellite
