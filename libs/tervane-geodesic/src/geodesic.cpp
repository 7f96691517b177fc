#include "tervane_geodesic/geodesic.hpp"

#include <algorithm>
#include <cstddef>

#include "support/numeric.hpp"
#include "tervane_geodesic/line.hpp"
#include "tervane_geodesic/series.hpp"

namespace tervane_geodesic {

namespace {

// Coefficients of A3, C3 and C4 as polynomials in n: per entry the
// coefficients (highest power first) followed by the denominator. `degrees`
// gives each entry's degree in n.
constexpr double kA3[] = {
    -3, 128,
    -2, -3, 64,
    -1, -3, -1, 16,
    3, -1, -2, 8,
    1, -1, 2,
    1, 1,
};
constexpr int kA3Deg[] = {0, 1, 2, 2, 1, 0};

constexpr double kC3[] = {
    3, 128,                 // C3[1]: eps^5 .. eps^1
    2, 5, 128,
    -1, 3, 3, 64,
    -1, 0, 1, 8,
    -1, 1, 4,
    5, 256,                 // C3[2]: eps^5 .. eps^2
    1, 3, 128,
    -3, -2, 3, 64,
    1, -3, 2, 32,
    7, 512,                 // C3[3]: eps^5 .. eps^3
    -10, 9, 384,
    5, -9, 5, 192,
    7, 512,                 // C3[4]: eps^5, eps^4
    -14, 7, 512,
    21, 2560,               // C3[5]: eps^5
};
constexpr int kC3Deg[] = {0, 1, 2, 2, 1, 0, 1, 2, 2, 0, 1, 2, 0, 1, 0};

constexpr double kC4[] = {
    97, 15015,              // C4[0]: eps^5 .. eps^0
    1088, 156, 45045,
    -224, -4784, 1573, 45045,
    -10656, 14144, -4576, -858, 45045,
    64, 624, -4576, 6864, -3003, 15015,
    100, 208, 572, 3432, -12012, 30030, 45045,
    1, 9009,                // C4[1]: eps^5 .. eps^1
    -2944, 468, 135135,
    5792, 1040, -1287, 135135,
    5952, -11648, 9152, -2574, 135135,
    -64, -624, 4576, -6864, 3003, 135135,
    8, 10725,               // C4[2]: eps^5 .. eps^2
    1856, -936, 225225,
    -8448, 4992, -1144, 225225,
    -1440, 4160, -4576, 1716, 225225,
    -136, 63063,            // C4[3]: eps^5 .. eps^3
    1024, -208, 105105,
    3584, -3328, 1144, 315315,
    -128, 135135,           // C4[4]: eps^5, eps^4
    -2560, 832, 405405,
    128, 99099,             // C4[5]: eps^5
};
constexpr int kC4Deg[] = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 0, 1, 2, 3, 0, 1, 2, 0, 1, 0};

template <std::size_t N>
void eval_in_n(const double* coeff, const int (&deg)[N], double n, std::array<double, N>& out) {
  int o = 0;
  for (std::size_t k = 0; k < N; ++k) {
    out[k] = series::polyval(deg[k], coeff + o, n) / coeff[o + deg[k] + 1];
    o += deg[k] + 2;
  }
}

// atanh(x) as 0.5 log1p(2x / (1 - x)), accurate for small x.
double atanh_small(double x) { return 0.5 * std::log1p(2 * x / (1 - x)); }

template <std::size_t N>
void append_array(std::string& out, const char* name, const std::array<double, N>& v) {
  out += ", ";
  out += name;
  out += ": [";
  for (std::size_t k = 0; k < N; ++k) {
    if (k) out += ", ";
    support::append_f64_shortest(out, v[k]);
  }
  out += "]";
}

}  // namespace

Geodesic::Geodesic(double a, double f) noexcept
    : a_(a), f_(f), f1_(1 - f), e2_(f * (2 - f)), ep2_(e2_ / (f1_ * f1_)), n_(f / (2 - f)), b_(a * f1_) {
  double t = 1;
  if (e2_ > 0) t = atanh_small(std::sqrt(e2_)) / std::sqrt(e2_);
  else if (e2_ < 0) t = std::atan(std::sqrt(-e2_)) / std::sqrt(-e2_);
  c2_ = (a_ * a_ + b_ * b_ * t) / 2;
  // Below this value of the start estimate's sine of the arc, a short line is
  // solved without iteration; it scales with sqrt(|f|) so that the neglected
  // terms stay below round-off.
  etol2_ = 1.4901161193847657e-9 / std::sqrt(std::max(0.001, std::fabs(f)) * std::min(1.0, 1 - f / 2) / 2);
  eval_in_n(kA3, kA3Deg, n_, a3x_);
  eval_in_n(kC3, kC3Deg, n_, c3x_);
  eval_in_n(kC4, kC4Deg, n_, c4x_);
}

GeodesicLine Geodesic::line(double lat1, double lon1, double azi1, unsigned caps) const noexcept {
  return GeodesicLine(*this, lat1, lon1, azi1, caps);
}

DirectResult Geodesic::direct(double lat1, double lon1, double azi1, double s12) const noexcept {
  const GeodesicLine l(*this, lat1, lon1, azi1, caps::kAll);
  const Position p = l.gen_position(0, s12);
  return DirectResult{p.lat2, p.lon2, p.azi2};
}

std::string Geodesic::debug() const {
  std::string out = "Geodesic { a: ";
  support::append_f64_shortest(out, a_);
  const std::pair<const char*, double> scalars[] = {{"f", f_},   {"f1", f1_}, {"e2", e2_}, {"ep2", ep2_},
                                                    {"n", n_},   {"b", b_},   {"c2", c2_}, {"etol2", etol2_}};
  for (const auto& [name, v] : scalars) {
    out += ", ";
    out += name;
    out += ": ";
    support::append_f64_shortest(out, v);
  }
  append_array(out, "a3x", a3x_);
  append_array(out, "c3x", c3x_);
  append_array(out, "c4x", c4x_);
  out += " }";
  return out;
}

}  // namespace tervane_geodesic
