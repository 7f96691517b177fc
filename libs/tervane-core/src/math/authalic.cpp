/*
 * Prepares and applies the conversion from authalic to geographic latitude.
 * pj_authalic_lat_compute_coeffs runs first and stores series coefficients, ellipsoid values and a
 * flag in an Apa. The inverse evaluates the series and, when the flag says the flattening is too
 * large for it, refines the result by iteration.
 */
#include "tervane_core/math/authalic.hpp"

#include <span>

#include "support/numeric.hpp"

namespace tervane_core {

ProjResult<Apa> pj_authalic_lat_compute_coeffs(double n, double e, double es, double one_es) {
  constexpr double kSeriesLimit = 0.01;
  Apa apa{};
  // Filled whatever the size of n, because the inverse also needs it as the starting value for
  // Newton's method.
  auto inv = pj_auxlat_coeffs(AuxAuthalic, AuxGeographic, apa.inv, n);
  if (!inv) return fail(std::move(inv).error());
  apa.series_valid = std::fabs(n) < kSeriesLimit;
  // Otherwise fwd stays all zeros and must not be used as a series.
  if (apa.series_valid) {
    auto fwd = pj_auxlat_coeffs(AuxGeographic, AuxAuthalic, apa.fwd, n);
    if (!fwd) return fail(std::move(fwd).error());
  }
  apa.n = n;
  apa.e = e;
  apa.es = es;
  apa.one_es = one_es;
  return apa;
}

double pj_authalic_lat_inverse(double beta, const Apa& apa, double qp) noexcept {
  constexpr int kMaxPasses = 10;
  constexpr double kTol = 1e-15;
  double phi = pj_auxlat_convert(beta, apa.inv, 6);
  if (apa.series_valid) return phi;
  // Newton's method on q(phi) = sin(beta) qp.
  const double q = std::sin(beta) * qp;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const double s = std::sin(phi);
    const double c = std::cos(phi);
    const double w = 1 - apa.es * s * s;
    // The residual is divided by the derivative 2 one_es cos(phi) / w^2. Dividing by e works
    // because this path needs |n| of at least 0.01, which rules out a sphere.
    const double dphi = w * w / (2 * c) * (q / apa.one_es - s / w - std::atanh(apa.e * s) / apa.e);
    if (std::fabs(dphi) < kTol) break;
    phi += dphi;
  }
  return phi;
}

namespace {
void append_array(std::string& out, const std::array<double, 6>& v) {
  out += '[';
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (k) out += ", ";
    support::append_f64_shortest(out, v[k]);
  }
  out += ']';
}
}  // namespace

std::string Apa::debug() const {
  std::string out = "Apa { inv: ";
  append_array(out, inv);
  out += ", fwd: ";
  append_array(out, fwd);
  out += ", series_valid: ";
  out += series_valid ? "true" : "false";
  const std::pair<const char*, double> fields[] = {{"n", n}, {"e", e}, {"es", es}, {"one_es", one_es}};
  for (const auto& [name, v] : fields) {
    out += ", ";
    out += name;
    out += ": ";
    support::append_f64_shortest(out, v);
  }
  out += " }";
  return out;
}

}  // namespace tervane_core
