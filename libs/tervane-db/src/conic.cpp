/*
 * Computes the cone constant of a two-parallel Lambert conic, turning the parallels from degrees
 * to radians first.
 */
#include "conic.hpp"

#include <cmath>
#include <numbers>

namespace tervane_db::detail {

double lcc_cone_constant(double e2, double lat_1, double lat_2) {
  const double e = std::sqrt(e2);
  const auto m = [&](double phi) {
    const double s = std::sin(phi);
    return std::cos(phi) / std::sqrt(1.0 - e2 * s * s);
  };
  const auto t = [&](double phi) {
    const double s = std::sin(phi);
    return std::tan(std::numbers::pi / 4.0 - phi / 2.0) / std::pow((1.0 - e * s) / (1.0 + e * s), e / 2.0);
  };
  constexpr double kRadToDeg = 57.29577951308232;
  const double p1 = lat_1 / kRadToDeg, p2 = lat_2 / kRadToDeg;
  // Equal parallels would give 0 / 0 below, so the limit, the sine of the latitude, is used: 45
  // and 45 give about 0.7071.
  if (std::fabs(p1 - p2) < 1e-12) return std::sin(p1);
  return (std::log(m(p1)) - std::log(m(p2))) / (std::log(t(p1)) - std::log(t(p2)));
}

}  // namespace tervane_db::detail
