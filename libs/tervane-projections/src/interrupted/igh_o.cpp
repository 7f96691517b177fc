// Interrupted Goode homolosine, ocean-oriented: three northern and three
// southern lobes centred on the oceans, each split at 40 deg 44'11.8" into a
// sinusoidal and a Mollweide part.

#include "interrupted.hpp"

namespace tervane_projections::interrupted::igh_o {
namespace {

constexpr std::array<HomolosineLobe, 12> kLobes = {{
    {true, -140, 1},
    {true, -10, 1},
    {true, 130, 1},
    {false, -140, 0},
    {false, -10, 0},
    {false, 130, 0},
    {false, -110, 0},
    {false, 20, 0},
    {false, 150, 0},
    {true, -110, -1},
    {true, 20, -1},
    {true, 150, -1},
}};

constexpr double kW90 = -90 * kDeg;
constexpr double kE60 = 60 * kDeg;
constexpr double kW60 = -60 * kDeg;
constexpr double kE90 = 90 * kDeg;

// The three lobes of one latitude row, split at the two meridians.
constexpr std::array<Box, 3> row(double lo, double hi, double west, double east) {
  return {widened(lo, hi, -kPi, west), widened(lo, hi, west, east), widened(lo, hi, east, kPi)};
}

constexpr std::array<Box, 12> make_boxes() {
  const auto r1 = row(kPhiB, kHalfPi, kW90, kE60);
  const auto r2 = row(0, kPhiB, kW90, kE60);
  const auto r3 = row(-kPhiB, 0, kW60, kE90);
  const auto r4 = row(-kHalfPi, -kPhiB, kW60, kE90);
  return {r1[0], r1[1], r1[2], r2[0], r2[1], r2[2], r3[0], r3[1], r3[2], r4[0], r4[1], r4[2]};
}
constexpr std::array<Box, 12> kBoxes = make_boxes();

// Zone index (from 0) of the lobe that projects (lam, phi).
constexpr std::size_t zone_of(double lam, double phi) {
  if (phi >= 0) {
    const std::size_t base = phi >= kPhiB ? 0 : 3;
    if (lam <= kW90) return base;
    if (lam >= kE60) return base + 2;
    return base + 1;
  }
  const std::size_t base = phi >= -kPhiB ? 6 : 9;
  if (lam <= kW60) return base;
  if (lam >= kE90) return base + 2;
  return base + 1;
}

class IghO final : public Opaque<IghO> {
 public:
  static constexpr const char* kName = "IghO";
  static constexpr const char* kDebug = "<IghO>";

  explicit IghO(std::array<ZoneSpec, 12> z) : zones(std::move(z)) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return lobe_forward(zones[zone_of(lam, phi)], lam, phi); }
  ProjResult<Xy> inv(double x, double y) const { return lobe_inverse(zones, kBoxes, x, y); }

 private:
  std::array<ZoneSpec, 12> zones;
};

}  // namespace

Built make(const ProjBuildContext&) { return ProjBuild::make<IghO>(TRY(homolosine_lobes(kLobes))); }

}  // namespace tervane_projections::interrupted::igh_o
