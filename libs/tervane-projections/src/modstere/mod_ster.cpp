// Modified stereographic projections: an oblique stereographic projection
// from a fixed centre followed by a complex polynomial f(z) = z (c0 + c1 z +
// ... + cn z^n) that spreads the low-distortion region over a chosen area.
// Each variant fixes its centre (overriding lon_0 and lat_0) and its
// coefficients; alsk and gs50 have an ellipsoidal form with a fixed
// eccentricity.

#include "modstere/mod_ster.hpp"

#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "debug_fields.hpp"
#include "tervane_core/math/complex.hpp"
#include "tervane_core/math/trig.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::mod_ster {

namespace {

using tervane_core::Complex;
constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = kPi / 2;
constexpr double kDeg = kPi / 180;
// Bounds three things: the last Newton step in the plane, the distance from the centre that counts
// as zero, and the last latitude step in radians.
constexpr double kTol = 1e-12;
// Shared by both loops of inv; running out of passes is reported as a failure, not returned as a
// rough answer.
constexpr int kMaxIter = 20;
// The eccentricity of the ellipsoidal alsk and gs50 forms (Clarke 1866),
// whatever the step's ellipsoid.
constexpr double kClarkeE = 0.08227186639429059;

// schio_ and cchio_ are the sine and cosine of the centre's conformal latitude, while phi0_ is its
// geodetic latitude. On the sphere, where e_ is 0, the two latitudes coincide.
class ModSter : public Projection<ModSter> {
 public:
  static constexpr const char* kName = "ModSter";

  // coeffs must hold at least one entry: n_ is the index of the last one, and poly starts by
  // reading zcoeff_[n_].
  ModSter(std::initializer_list<Complex> coeffs, double e, double schio, double cchio, double phi0)
      : zcoeff_(coeffs), e_(e), schio_(schio), cchio_(cchio), n_(static_cast<int>(coeffs.size()) - 1), phi0_(phi0) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double chi = e_ != 0.0 ? conformal(phi) : phi;
    const double schi = std::sin(chi);
    const double cchi = std::cos(chi);
    const double clam = std::cos(lam);
    // d is 1 plus the cosine of the angular distance from the centre. At the centre it is 2, so s
    // is 1 and z is 0; at the antipode it is 0 and the point has no image.
    const double d = 1 + schio_ * schi + cchio_ * cchi * clam;
    if (d == 0) return fail(ProjError::OutsideProjectionDomain);
    const double s = 2 / d;
    const Complex z{s * cchi * std::sin(lam), s * (cchio_ * schi - schio_ * cchi * clam)};
    const Complex w = poly(z);
    return Xy{w.r, w.i};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const Complex w{x, y};
    // The leading coefficients below lie between 0.72 and 1, so near the centre f is little more
    // than a scaling and w is a close start.
    Complex p = w;
    bool settled = false;
    for (int i = 0; i < kMaxIter; ++i) {
      Complex fp;
      const Complex f = poly(p, &fp);
      if (tervane_core::norm_sqr(fp) == 0) return fail(ProjError::OutsideProjectionDomain);
      const Complex dp = -((f - w) / fp);
      p = p + dp;
      // Tested after p has moved, so the last correction is kept. A NaN input fails this test on
      // every pass and ends as a failure below.
      if (std::fabs(dp.r) + std::fabs(dp.i) <= kTol) {
        settled = true;
        break;
      }
    }
    if (!settled) return fail(ProjError::OutsideProjectionDomain);

    const double rh = std::hypot(p.r, p.i);
    // The formulas below divide by rh. The answer here is the geodetic phi0_, not the conformal
    // latitude behind schio_.
    if (rh <= kTol) return Xy{0.0, phi0_};
    // The radius in the plane is 2 tan(z / 2), with z the angular distance from the centre: rh = 2
    // gives 90 degrees.
    const double z = 2 * std::atan(0.5 * rh);
    const double sinz = std::sin(z);
    const double cosz = std::cos(z);
    const double chi = tervane_core::aasin(schio_ * cosz + p.i * sinz * cchio_ / rh);
    // The geodetic latitude of chi by fixed-point iteration.
    const double t = std::tan(0.5 * (kHalfPi + chi));
    const double half_e = 0.5 * e_;
    double phi = chi;
    bool converged = false;
    for (int i = 0; i < kMaxIter; ++i) {
      const double esinphi = e_ * std::sin(phi);
      // Solves conformal(phi) = chi with the eccentricity factor moved to the other side. With e_
      // = 0 that factor is 1, so the first pass gives chi back and settles.
      const double next = 2 * std::atan(t * std::pow((1 + esinphi) / (1 - esinphi), half_e)) - kHalfPi;
      const bool done = std::fabs(next - phi) <= kTol;
      phi = next;
      if (done) {
        converged = true;
        break;
      }
    }
    if (!converged) return fail(ProjError::OutsideProjectionDomain);
    return Xy{std::atan2(p.r * sinz, rh * cchio_ * cosz - p.i * schio_ * sinz), phi};
  }

  std::string fields() const {
    std::string coeffs = "[";
    for (std::size_t i = 0; i < zcoeff_.size(); ++i) {
      if (i != 0) coeffs += ", ";
      coeffs += zcoeff_[i].debug();
    }
    coeffs += "]";
    FieldList f;
    f.raw("zcoeff", coeffs).num("e", e_).num("schio", schio_).num("cchio", cchio_);
    f.integer("n", n_).num("phi0", phi0_);
    return f.str();
  }

 private:
  // Conformal latitude of a geodetic one. The iteration in inv and the chio formula in ellipsoidal
  // use the same relation, so the three must change together.
  double conformal(double phi) const noexcept {
    const double esinphi = e_ * std::sin(phi);
    return 2 * std::atan(std::tan(0.5 * (phi + kHalfPi)) * std::pow((1 - esinphi) / (1 + esinphi), 0.5 * e_)) -
           kHalfPi;
  }

  // f(z) by Horner's rule, and f'(z) alongside when asked.
  Complex poly(Complex z, Complex* derivative = nullptr) const noexcept {
    Complex a = zcoeff_[n_];
    // As f(z) is the sum of c_j z^(j+1), its derivative has coefficients (j + 1) c_j. For n_ = 2,
    // b goes from 3 c2 to 3 c2 z + 2 c1 to 3 c2 z^2 + 2 c1 z + c0.
    Complex b = (n_ + 1) * a;
    for (int j = n_ - 1; j >= 0; --j) {
      a = a * z + zcoeff_[j];
      b = b * z + (j + 1) * zcoeff_[j];
    }
    if (derivative != nullptr) *derivative = b;
    // The factor z left out of the loop sends the centre to the origin whatever the coefficients.
    return a * z;
  }

  std::vector<Complex> zcoeff_;
  double e_;
  double schio_;
  double cchio_;
  int n_;
  double phi0_;
};

// The build result of a variant centred at (lon0, lat0) in degrees.
ProjBuild finish(double lon0_deg, double lat0_deg, ProjBuild b) {
  b.lam0 = lon0_deg * kDeg;
  b.phi0 = lat0_deg * kDeg;
  return b;
}

// A spherical variant: chio is the centre latitude itself.
ProjBuild spherical(double lon0_deg, double lat0_deg, std::initializer_list<Complex> coeffs) {
  const double phi0 = lat0_deg * kDeg;
  return finish(lon0_deg, lat0_deg,
                ProjBuild::make<ModSter>(coeffs, 0.0, std::sin(phi0), std::cos(phi0), phi0));
}

// An ellipsoidal variant: chio from the stored sine and tangent terms of
// the centre latitude.
ProjBuild ellipsoidal(double lon0_deg, double lat0_deg, double sinphi0, double tan_half,
                      std::initializer_list<Complex> coeffs) {
  const double esphi = kClarkeE * sinphi0;
  // The conformal latitude of the centre. tan_half is tan(pi/4 + phi0/2): for 45 degrees it is tan
  // 67.5 degrees, 2.4142.
  const double chio =
      2 * std::atan(tan_half * std::pow((1 - esphi) / (1 + esphi), kClarkeE / 2)) - kHalfPi;
  return finish(lon0_deg, lat0_deg,
                ProjBuild::make<ModSter>(coeffs, kClarkeE, std::sin(chio), std::cos(chio), lat0_deg * kDeg));
}

}  // namespace

// f(z) = 0.9245 z + 0.01943 z^3. Real coefficients keep the map symmetric about its central
// meridian.
ProjBuild new_mil_os(const ProjBuildContext&) {
  return spherical(20, 18, {{0.9245, 0}, {0, 0}, {0.01943, 0}});
}

// The complex cubic coefficient gives up that mirror symmetry.
ProjBuild new_lee_os(const ProjBuildContext&) {
  return spherical(-165, -10, {{0.721316, 0}, {0, 0}, {-0.0088162, -0.00617325}});
}

ProjBuild new_gs48(const ProjBuildContext&) {
  return spherical(-96, 39, {{0.98879, 0}, {0, 0}, {-0.050909, 0}, {0, 0}, {0.075528, 0}});
}

ProjBuild new_alsk(const ProjBuildContext& ctx) {
  // es only selects the branch; its size is not used. Each branch has its own coefficients, so
  // they cannot be swapped.
  if (ctx.ellipsoid.es != 0.0) {
    return ellipsoidal(-152, 64, 0.898794046299167, 4.331475874284153,
                       {{0.9945303, 0},
                        {0.0052083, -0.0027404},
                        {0.0072721, 0.0048181},
                        {-0.0151089, -0.1932526},
                        {0.0642675, -0.1381226},
                        {0.3582802, -0.2884586}});
  }
  return spherical(-152, 64,
                   {{0.9972523, 0},
                    {0.0052513, -0.0041175},
                    {0.0074606, 0.0048125},
                    {-0.0153783, -0.1968253},
                    {0.0636871, -0.1408027},
                    {0.3660976, -0.2937382}});
}

ProjBuild new_gs50(const ProjBuildContext& ctx) {
  if (ctx.ellipsoid.es != 0.0) {
    return ellipsoidal(-120, 45, 0.7071067811865475, 2.414213562373095,
                       {{0.9827497, 0},
                        {0.0210669, 0.0053804},
                        {-0.1031415, -0.0571664},
                        {-0.0323337, -0.0322847},
                        {0.0502303, 0.1211983},
                        {0.0251805, 0.0895678},
                        {-0.0012315, -0.1416121},
                        {0.0072202, -0.1317091},
                        {-0.0194029, 0.0759677},
                        {-0.0210072, 0.0834037}});
  }
  return spherical(-120, 45,
                   {{0.984299, 0},
                    {0.0211642, 0.0037608},
                    {-0.1036018, -0.0575102},
                    {-0.0329095, -0.0320119},
                    {0.0499471, 0.1223335},
                    {0.026046, 0.0899805},
                    {0.0007388, -0.1435792},
                    {0.0075848, -0.1334108},
                    {-0.0216473, 0.0776645},
                    {-0.0225161, 0.0853673}});
}

}  // namespace tervane_projections::mod_ster
