// Interrupted Mollweide, land-oriented: two lobes north of the equator and
// four south of it, meeting along the equator.

#include <cmath>

#include "interrupted.hpp"

namespace tervane_projections::interrupted::imoll {
namespace {

// The row number is the zone index used by zone_of and kBoxes. A reference must name an earlier
// row, and its meeting meridian must lie in both lobes: row 4 (-20 to 80 deg) is fitted to row 1
// (-40 to 180 deg) at -20 deg.
constexpr std::array<MollweideLobe, 6> kLobes = {{
    {-100, true, 0, 0},
    {30, true, 0, -40},
    {-160, false, 0, -160},
    {-60, false, 0, -100},
    {20, false, 1, -20},
    {140, false, 1, 80},
}};

constexpr double kW40 = -40 * kDeg;
constexpr double kW100 = -100 * kDeg;
constexpr double kW20 = -20 * kDeg;
constexpr double kE80 = 80 * kDeg;

// Only the hemisphere is tested; the poles bound nothing.
constexpr std::array<Box, 6> kBoxes = {
    widened(0, kInf, -kPi, kW40),    widened(0, kInf, kW40, kPi),     widened(-kInf, 0, -kPi, kW100),
    widened(-kInf, 0, kW100, kW20),  widened(-kInf, 0, kW20, kE80),   widened(-kInf, 0, kE80, kPi),
};

// The equator counts as north and a shared meridian goes to the western lobe: lam = -20 deg, phi =
// -10 deg gives 3.
constexpr std::size_t zone_of(double lam, double phi) {
  if (phi >= 0) return lam <= kW40 ? 0 : 1;
  if (lam <= kW100) return 2;
  if (lam <= kW20) return 3;
  if (lam <= kE80) return 4;
  return 5;
}

class Imoll final : public Opaque<Imoll> {
 public:
  static constexpr const char* kName = "Imoll";
  static constexpr const char* kDebug = "<Imoll>";

  explicit Imoll(std::array<ZoneSpec, 6> z) : zones(std::move(z)) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return lobe_forward(zones[zone_of(lam, phi)], lam, phi); }
  ProjResult<Xy> inv(double x, double y) const {
    // The boxes have no bound at the poles and cannot reject a y beyond the pole line, so it is
    // refused here before a lobe is tried.
    if (std::fabs(y) > kMollweideYLimit) return fail(ProjError::OutsideProjectionDomain);
    return lobe_inverse(zones, kBoxes, x, y);
  }

 private:
  std::array<ZoneSpec, 6> zones;
};

}  // namespace

Built make(const ProjBuildContext&) { return ProjBuild::make<Imoll>(TRY(mollweide_lobes(kLobes))); }

}  // namespace tervane_projections::interrupted::imoll
