// Interrupted Goode homolosine, land-oriented: two northern and four
// southern lobes, each split at 40 deg 44'11.8" into a sinusoidal part
// towards the equator and a Mollweide part towards the pole.

#include "interrupted.hpp"

namespace tervane_projections::interrupted::igh {
namespace {

// The row number is the zone index: zone_of returns it and lobe_inverse pairs zones[i] with
// kBoxes[i], so a change of order here must be made in both as well. Rows 0 to 3 lie north of the
// equator with the Mollweide pair first, rows 4 to 11 south of it with the sinusoidal four first.
constexpr std::array<HomolosineLobe, 12> kLobes = {{
    {true, -100, 1},
    {true, 30, 1},
    {false, -100, 0},
    {false, 30, 0},
    {false, -160, 0},
    {false, -60, 0},
    {false, 20, 0},
    {false, 140, 0},
    {true, -160, -1},
    {true, -60, -1},
    {true, 20, -1},
    {true, 140, -1},
}};

constexpr double kW40 = -40 * kDeg;
constexpr double kW100 = -100 * kDeg;
constexpr double kW20 = -20 * kDeg;
constexpr double kE80 = 80 * kDeg;

constexpr Box kNorthWest(double lo, double hi) { return widened(lo, hi, -kPi, kW40); }
constexpr Box kNorthEast(double lo, double hi) { return widened(lo, hi, kW40, kPi); }
constexpr std::array<Box, 4> south(double lo, double hi) {
  return {widened(lo, hi, -kPi, kW100), widened(lo, hi, kW100, kW20), widened(lo, hi, kW20, kE80),
          widened(lo, hi, kE80, kPi)};
}

constexpr std::array<Box, 12> make_boxes() {
  const auto s1 = south(-kPhiB, 0);
  const auto s2 = south(-kHalfPi, -kPhiB);
  return {kNorthWest(kPhiB, kHalfPi), kNorthEast(kPhiB, kHalfPi), kNorthWest(0, kPhiB), kNorthEast(0, kPhiB),
          s1[0], s1[1], s1[2], s1[3], s2[0], s2[1], s2[2], s2[3]};
}
constexpr std::array<Box, 12> kBoxes = make_boxes();

// Zone index (from 0) of the lobe that projects (lam, phi).
constexpr std::size_t zone_of(double lam, double phi) {
  // A meridian shared by two lobes belongs to the western one, and the equator to the north. For
  // example, lam = -100 deg, phi = -50 deg gives base 8 and returns 8, the lobe centred on -160
  // deg.
  if (phi >= kPhiB) return lam <= kW40 ? 0 : 1;
  if (phi >= 0) return lam <= kW40 ? 2 : 3;
  const std::size_t base = phi >= -kPhiB ? 4 : 8;
  if (lam <= kW100) return base;
  if (lam <= kW20) return base + 1;
  if (lam <= kE80) return base + 2;
  return base + 3;
}

class Igh final : public Opaque<Igh> {
 public:
  static constexpr const char* kName = "Igh";
  static constexpr const char* kDebug = "<Igh>";

  explicit Igh(std::array<ZoneSpec, 12> z) : zones(std::move(z)) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return lobe_forward(zones[zone_of(lam, phi)], lam, phi); }
  // Neighbouring boxes overlap by twice kBoxEps, so a point on a shared edge can satisfy two of
  // them; the lower zone index then answers.
  ProjResult<Xy> inv(double x, double y) const { return lobe_inverse(zones, kBoxes, x, y); }

 private:
  std::array<ZoneSpec, 12> zones;
};

}  // namespace

Built make(const ProjBuildContext&) { return ProjBuild::make<Igh>(TRY(homolosine_lobes(kLobes))); }

}  // namespace tervane_projections::interrupted::igh
