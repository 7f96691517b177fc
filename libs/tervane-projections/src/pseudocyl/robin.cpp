// Robinson: parallel lengths and distances interpolated from a table of 19
// nodes, one per 5 degrees of latitude, by a cubic in the offset from the
// node (in degrees).

#include <algorithm>
#include <array>
#include <cmath>

#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::robin {
namespace {

using Row = std::array<float, 4>;

// The coefficients are kept in single precision, as published, and widened
// to double where they are used.
constexpr std::array<Row, 19> kX = {{
    {1.f, 2.2199e-17f, -7.15515e-05f, 3.1103e-06f},
    {0.9986f, -0.000482243f, -2.4897e-05f, -1.3309e-06f},
    {0.9954f, -0.00083103f, -4.48605e-05f, -9.86701e-07f},
    {0.99f, -0.00135364f, -5.9661e-05f, 3.6777e-06f},
    {0.9822f, -0.00167442f, -4.49547e-06f, -5.72411e-06f},
    {0.973f, -0.00214868f, -9.03571e-05f, 1.8736e-08f},
    {0.96f, -0.00305085f, -9.00761e-05f, 1.64917e-06f},
    {0.9427f, -0.00382792f, -6.53386e-05f, -2.6154e-06f},
    {0.9216f, -0.00467746f, -0.00010457f, 4.81243e-06f},
    {0.8962f, -0.00536223f, -3.23831e-05f, -5.43432e-06f},
    {0.8679f, -0.00609363f, -0.000113898f, 3.32484e-06f},
    {0.835f, -0.00698325f, -6.40253e-05f, 9.34959e-07f},
    {0.7986f, -0.00755338f, -5.00009e-05f, 9.35324e-07f},
    {0.7597f, -0.00798324f, -3.5971e-05f, -2.27626e-06f},
    {0.7186f, -0.00851367f, -7.01149e-05f, -8.6303e-06f},
    {0.6732f, -0.00986209f, -0.000199569f, 1.91974e-05f},
    {0.6213f, -0.010418f, 8.83923e-05f, 6.24051e-06f},
    {0.5722f, -0.00906601f, 0.000182f, 6.24051e-06f},
    {0.5322f, -0.00677797f, 0.000275608f, 6.24051e-06f},
}};

constexpr std::array<Row, 19> kY = {{
    {-5.20417e-18f, 0.0124f, 1.21431e-18f, -8.45284e-11f},
    {0.062f, 0.0124f, -1.26793e-09f, 4.22642e-10f},
    {0.124f, 0.0124f, 5.07171e-09f, -1.60604e-09f},
    {0.186f, 0.0123999f, -1.90189e-08f, 6.00152e-09f},
    {0.248f, 0.0124002f, 7.10039e-08f, -2.24e-08f},
    {0.31f, 0.0123992f, -2.64997e-07f, 8.35986e-08f},
    {0.372f, 0.0124029f, 9.88983e-07f, -3.11994e-07f},
    {0.434f, 0.0123893f, -3.69093e-06f, -4.35621e-07f},
    {0.4958f, 0.0123198f, -1.02252e-05f, -3.45523e-07f},
    {0.5571f, 0.0121916f, -1.54081e-05f, -5.82288e-07f},
    {0.6176f, 0.0119938f, -2.41424e-05f, -5.25327e-07f},
    {0.6769f, 0.011713f, -3.20223e-05f, -5.16405e-07f},
    {0.7346f, 0.0113541f, -3.97684e-05f, -6.09052e-07f},
    {0.7903f, 0.0109107f, -4.89042e-05f, -1.04739e-06f},
    {0.8435f, 0.0103431f, -6.4615e-05f, -1.40374e-09f},
    {0.8936f, 0.00969686f, -6.4636e-05f, -8.547e-06f},
    {0.9394f, 0.00840947f, -0.000192841f, -4.2106e-06f},
    {0.9761f, 0.00616527f, -0.000256f, -4.2106e-06f},
    {1.f, 0.00328947f, -0.000319159f, -4.2106e-06f},
}};

constexpr double kFx = 0.8487;
constexpr double kFy = 1.3523;
constexpr double kRowsPerRadian = 11.459155902616464;  // 36/pi
constexpr double kNodeStep = 0.08726646259971647;      // 5 degrees in radians
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
constexpr int kLastRow = 18;

inline double poly(const Row& c, double u) {
  const double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3];
  return c0 + u * (c1 + u * (c2 + u * c3));
}

inline double slope(const Row& c, double u) {
  const double c1 = c[1], c2 = c[2], c3 = c[3];
  return c1 + 2 * u * c2 + 3 * u * u * c3;
}

class Robin final : public Fieldless<Robin> {
 public:
  static constexpr const char* kName = "Robin";

  ProjResult<Xy> fwd(double lam, double phi) const {
    if (std::isnan(phi)) return fail(ProjError::OutsideProjectionDomain);
    const double dphi = std::fabs(phi);
    // Latitudes beyond 90 degrees (and infinite ones) extrapolate the last
    // row; the index never leaves the table.
    const int i = std::min(support::saturating_cast<int>(std::floor(dphi * kRowsPerRadian + 1e-15)), kLastRow);
    const double u = (dphi - i * kNodeStep) * kDegrees;
    const double x = lam * poly(kX[i], u) * kFx;
    const double y = poly(kY[i], u) * kFy;
    return Xy{x, phi < 0 ? -y : y};
  }

  ProjResult<Xy> inv(double x, double y) const {
    const double c = y / kFy;
    const double e = std::fabs(c);
    const double a = x / kFx;
    if (e >= 1) {
      if (e > 1.000001) return fail(ProjError::OutsideProjectionDomain);
      return Xy{a / static_cast<double>(kX[kLastRow][0]), y < 0 ? -kHalfPi : kHalfPi};
    }
    if (std::isnan(c)) return fail(ProjError::OutsideProjectionDomain);
    // The row whose node distance brackets e: n in 0..17 with
    // Y0[n] <= e < Y0[n + 1].
    int n = std::clamp(support::saturating_cast<int>(std::floor(18 * e)), 0, kLastRow - 1);
    while (n > 0 && e < kY[n][0]) --n;
    while (n < kLastRow - 1 && e >= kY[n + 1][0]) ++n;
    const Row& row = kY[n];
    const double y0 = row[0];
    double u = 5 * (e - y0) / (static_cast<double>(kY[n + 1][0]) - y0);
    for (int i = 0; i < 100; ++i) {
      const double v = (poly(row, u) - e) / slope(row, u);
      u -= v;
      if (std::fabs(v) < 1e-10) break;
    }
    // A row's cubic does not quite reach the next node's Y0: a y between
    // the two (the node's own y, divided and multiplied by 1.3523, among
    // them) has the node as its nearest latitude, as the forward draws it
    // with the next row. Extrapolating the cubic instead put the node 2 m
    // off.
    if (u > 5) {
      ++n;
      u = 0;
    }
    const double lam = a / poly(kX[n], u);
    if (std::fabs(lam) > kPi) return fail(ProjError::OutsideProjectionDomain);
    const double phi = (5 * n + u) * kRadians;
    return Xy{lam, y < 0 ? -phi : phi};
  }
};

}  // namespace

Built make(const ProjBuildContext&) { return ProjBuild::make<Robin>(); }

}  // namespace tervane_projections::pseudocyl::robin
