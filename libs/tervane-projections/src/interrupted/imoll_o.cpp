// Interrupted Mollweide, ocean-oriented: three lobes on each side of the
// equator, meeting along it.

#include <cmath>

#include "interrupted.hpp"

namespace tervane_projections::interrupted::imoll_o {
namespace {

// The row number is the zone index used by zone_of and kBoxes. Each row after the first takes its
// easting from an earlier one, so the order matters: row 5 hangs on row 2, which hangs on row 1,
// which hangs on row 0.
constexpr std::array<MollweideLobe, 6> kLobes = {{
    {-140, true, 0, 0},
    {-10, true, 0, -90},
    {130, true, 1, 60},
    {-110, false, 0, -180},
    {20, false, 1, -60},
    {150, false, 2, 90},
}};

constexpr double kW90 = -90 * kDeg;
constexpr double kE60 = 60 * kDeg;
constexpr double kW60 = -60 * kDeg;
constexpr double kE90 = 90 * kDeg;

// Only the hemisphere is tested; the poles bound nothing.
constexpr std::array<Box, 6> kBoxes = {
    widened(0, kInf, -kPi, kW90),   widened(0, kInf, kW90, kE60),   widened(0, kInf, kE60, kPi),
    widened(-kInf, 0, -kPi, kW60),  widened(-kInf, 0, kW60, kE90),  widened(-kInf, 0, kE90, kPi),
};

constexpr std::size_t zone_of(double lam, double phi) {
  // The outer lobes own both dividing meridians and the middle lobe neither: at phi = 0, lam = 60
  // deg gives 2, while 59 deg gives 1.
  if (phi >= 0) {
    if (lam <= kW90) return 0;
    if (lam >= kE60) return 2;
    return 1;
  }
  if (lam <= kW60) return 3;
  if (lam >= kE90) return 5;
  return 4;
}

class ImollO final : public Opaque<ImollO> {
 public:
  static constexpr const char* kName = "ImollO";
  static constexpr const char* kDebug = "<ImollO>";

  explicit ImollO(std::array<ZoneSpec, 6> z) : zones(std::move(z)) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return lobe_forward(zones[zone_of(lam, phi)], lam, phi); }
  ProjResult<Xy> inv(double x, double y) const {
    // This limit stands in for the polar bound that kBoxes leaves infinite, so it has to come
    // before the search through the lobes.
    if (std::fabs(y) > kMollweideYLimit) return fail(ProjError::OutsideProjectionDomain);
    return lobe_inverse(zones, kBoxes, x, y);
  }

 private:
  std::array<ZoneSpec, 6> zones;
};

}  // namespace

Built make(const ProjBuildContext&) { return ProjBuild::make<ImollO>(TRY(mollweide_lobes(kLobes))); }

}  // namespace tervane_projections::interrupted::imoll_o
