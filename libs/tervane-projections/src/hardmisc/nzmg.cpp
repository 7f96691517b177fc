// New Zealand map grid: a conformal complex polynomial in a scaled isometric
// latitude and the longitude, on a fixed origin (173 E, 41 S) and a fixed
// false origin, in metres of a 6378388 m semi-major axis whatever ellipsoid
// the step names.

#include <array>
#include <cmath>

#include "hardmisc.hpp"
#include "tervane_core/math/complex.hpp"

namespace tervane_projections::hardmisc::nzmg {
namespace {

using tervane_core::Complex;

constexpr double kPhi0 = -0.7155849933176751;    // -41 deg
constexpr double kLam0 = 3.01941960595019;       // 173 deg
constexpr double kRadTo1e5Sec = 2.0626480624709638;  // radians to units of 100000"
constexpr double k1e5SecToRad = 0.484813681109536;
constexpr double kA = 6378388;

constexpr std::array<Complex, 6> kB = {{
    {0.7557853228, 0},
    {0.249204646, 0.003371507},
    {-0.001541739, 0.04105856},
    {-0.10162907, 0.01727609},
    {-0.26623489, -0.36249218},
    {-0.6870983, -1.1651967},
}};

// The coefficients of the polynomial's derivative, k B_k.
constexpr std::array<Complex, 6> kDB = {{
    1 * kB[0], 2 * kB[1], 3 * kB[2], 4 * kB[3], 5 * kB[4], 6 * kB[5],
}};

// Latitude difference to isometric-latitude-like psi, degree 1 upwards.
constexpr std::array<double, 10> kTpsi = {0.6399175073, -0.1358797613, 0.063294409, -0.02526853, 0.0117879,
                                          -0.0055161,   0.0026906,     -0.001333,   0.00067,     -0.00034};
// psi back to the latitude difference, degree 1 upwards.
constexpr std::array<double, 9> kTphi = {1.5627014243, 0.5185406398, -0.03333098, -0.1052906, -0.0368594,
                                         0.007317,     0.0122,       0.00394,     -0.0013};

constexpr int kMaxIter = 20;
constexpr double kTol = 1e-10;

template <std::size_t N>
double horner(const std::array<double, N>& c, double x) {
  double s = c[N - 1];
  for (std::size_t i = N - 1; i-- > 0;) s = c[i] + x * s;
  return s;
}

// b1 + z (b2 + ... + z b6): with kB and a factor z the polynomial, with kDB
// its derivative.
Complex poly(const std::array<Complex, 6>& b, Complex z) {
  Complex s = b[5];
  for (std::size_t i = 5; i-- > 0;) s = b[i] + z * s;
  return s;
}

class Nzmg final : public Projection<Nzmg> {
 public:
  static constexpr const char* kName = "Nzmg";

  explicit Nzmg(double a_scale_) : a_scale(a_scale_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double d = (phi - phi0) * kRadTo1e5Sec;
    const Complex z{d * horner(kTpsi, d), lam};
    const Complex w = z * poly(kB, z);
    return Xy{a_scale * w.i, a_scale * w.r};
  }

  // Newton's method on the polynomial from z = target.
  ProjResult<Xy> inv(double x, double y) const {
    const Complex target{y / a_scale, x / a_scale};
    Complex z = target;
    int i = 0;
    for (; i < kMaxIter; ++i) {
      const Complex f = z * poly(kB, z) - target;
      const Complex fp = poly(kDB, z);
      const double den = tervane_core::norm_sqr(fp);
      if (den == 0) return fail(ProjError::NoConvergence);
      const Complex num = -(f * tervane_core::conj(fp));
      const Complex dz{num.r / den, num.i / den};
      z = z + dz;
      if (std::fabs(dz.r) + std::fabs(dz.i) <= kTol) break;
    }
    if (i == kMaxIter) return fail(ProjError::NoConvergence);
    const double r = z.r;
    return Xy{z.i, phi0 + (r * horner(kTphi, r)) * k1e5SecToRad};
  }

  std::string fields() const { return FieldList().add("phi0", phi0).add("a_scale", a_scale).str(); }

 private:
  double phi0 = kPhi0;
  double a_scale;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  ProjBuild b = ProjBuild::make<Nzmg>(kA / ctx.ellipsoid.a);
  b.lam0 = kLam0;
  b.phi0 = kPhi0;
  b.x0 = 2510000;
  b.y0 = 6023150;
  return b;
}

}  // namespace tervane_projections::hardmisc::nzmg
