// Winkel II: the mean of the equirectangular projection on lat_1 and the
// Mollweide projection. The inverse has no closed
// form and solves the forward by Newton's method with a finite-difference
// Jacobian.

#include <array>
#include <cmath>
#include <optional>

#include "near_pole.hpp"
#include "polish.hpp"
#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::wink2 {
namespace {

constexpr int kMaxRefinements = 14;
constexpr double kConverged = 1e-10;
constexpr double kRefresh = 1e-6;  // refresh the Jacobian while a residual exceeds this
constexpr double kStep = 1e-6;     // finite-difference step
constexpr double kMaxMove = 0.3;   // largest correction per coordinate and pass

inline double clamp_abs(double v, double limit) { return v > limit ? limit : v < -limit ? -limit : v; }

class Wink2 final : public Projection<Wink2> {
 public:
  static constexpr const char* kName = "Wink2";

  explicit Wink2(double c) : cosphi1(c) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return forward(lam, phi); }

  ProjResult<Xy> inv(double x, double y) const {
    double lam = x;
    double phi = y;
    Xy f = forward(lam, phi);
    double rx = f[0] - x;
    double ry = f[1] - y;
    if (converged(rx, ry)) return refined(x, y, lam, phi);
    Inverse j{};
    jacobian(lam, phi, f, j);
    step(j, rx, ry, lam, phi);
    for (int i = 0; i < kMaxRefinements; ++i) {
      f = forward(lam, phi);
      rx = f[0] - x;
      ry = f[1] - y;
      if (converged(rx, ry)) return refined(x, y, lam, phi);
      if (std::fabs(rx) > kRefresh || std::fabs(ry) > kRefresh) jacobian(lam, phi, f, j);
      step(j, rx, ry, lam, phi);
    }
    return fail(ProjError::OutsideProjectionDomain);
  }

  std::string fields() const { return FieldList().add("cosphi1", cosphi1).str(); }

  double cosphi1;

 private:
  using Inverse = std::array<double, 4>;  // row-major inverse Jacobian

  // The Mollweide auxiliary angle, solved to the last digit at the poles
  // too (Newton's method from 1.8 phi stopped short there, or found a
  // spurious root beyond +-pi).
  Xy forward(double lam, double phi) const {
    const double delta = near_pole::mollweide_delta(kPi, phi);
    const double cos_t = std::sin(delta / 2);
    const double sin_t = phi < 0 ? -std::cos(delta / 2) : std::cos(delta / 2);
    return Xy{0.5 * lam * (cos_t + cosphi1), (0.6366197723675814 * phi + sin_t) * 0.7853981633974483};
  }

  // The residual test (1e-10, 0.6 mm on the Earth) leaves more than a
  // millimetre of latitude near the poles, where the parallels crowd.
  Xy refined(double x, double y, double lam, double phi) const {
    Xy g{lam, phi};
    if (std::fabs(phi) > 1.3)
      polish_inverse([this](double l, double p) { return std::optional<Xy>(forward(l, p)); }, x, y, g, 3, 1e-12);
    return g;
  }

  static bool converged(double rx, double ry) { return std::fabs(rx) < kConverged && std::fabs(ry) < kConverged; }

  // Replaces j by the inverse of the Jacobian at (lam, phi), f being the
  // forward image there; steps point toward 0. A singular Jacobian keeps
  // the previous j (all zeros on the first pass: no step).
  void jacobian(double lam, double phi, const Xy& f, Inverse& j) const {
    const double hl = lam > 0 ? -kStep : kStep;
    const double hp = phi > 0 ? -kStep : kStep;
    const Xy fl = forward(lam + hl, phi);
    const Xy fp = forward(lam, phi + hp);
    const double j11 = (fl[0] - f[0]) / hl;
    const double j12 = (fp[0] - f[0]) / hp;
    const double j21 = (fl[1] - f[1]) / hl;
    const double j22 = (fp[1] - f[1]) / hp;
    const double det = j11 * j22 - j12 * j21;
    if (det == 0) return;
    j = {j22 / det, -j12 / det, -j21 / det, j11 / det};
  }

  static void step(const Inverse& j, double rx, double ry, double& lam, double& phi) {
    const double dl = clamp_abs(j[0] * rx + j[1] * ry, kMaxMove);
    const double dp = clamp_abs(j[2] * rx + j[3] * ry, kMaxMove);
    lam = clamp_abs(lam - dl, kPi);
    phi = clamp_abs(phi - dp, kHalfPi);
  }
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto lat1 = ctx.params.get_dms("lat_1");
  return ProjBuild::make<Wink2>(lat1 ? std::cos(*lat1) : 1.0);
}

}  // namespace tervane_projections::pseudocyl::wink2
