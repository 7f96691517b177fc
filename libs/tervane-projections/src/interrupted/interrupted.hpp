#pragma once
// Internals of the interrupted family: the constructors of its keys and the
// lobe mechanics shared by the maps composed of sinusoidal and Mollweide
// lobes (goode, igh, igh_o, imoll, imoll_o).

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <string_view>

#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::interrupted {

using Built = ProjResult<ProjBuild>;

namespace goode { Built make(const ProjBuildContext& ctx); }
namespace igh { Built make(const ProjBuildContext& ctx); }
namespace igh_o { Built make(const ProjBuildContext& ctx); }
namespace imoll { Built make(const ProjBuildContext& ctx); }
namespace imoll_o { Built make(const ProjBuildContext& ctx); }
namespace imw_p { Built make(const ProjBuildContext& ctx); }

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2;
inline constexpr double kDeg = std::numbers::pi / 180;
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Widening of the lobes' acceptance boxes, so that a point on a lobe edge is
// taken back by the lobe that produced it despite rounding.
inline constexpr double kBoxEps = 1e-10;

// A spherical sub-projection ("sinu" or "moll") on the unit sphere with
// central meridian 0 and no scaling, built through the dispatcher. Every
// failure is reported as ProjError::Other: it would be a fault of the
// library, not of the step being compiled.
ProjResult<std::unique_ptr<Operation>> build_sub(std::string_view key);

// One lobe: a sub-projection centred on `lam0` whose output is shifted by
// (x0, y0).
struct ZoneSpec {
  std::unique_ptr<Operation> op;
  double lam0 = 0;
  double x0 = 0;
  double y0 = 0;
};

// The closed region of the graticule a lobe answers for in the inverse.
// A coordinate that is not a number lies in no box.
struct Box {
  double phi_lo, phi_hi, lam_lo, lam_hi;
  constexpr bool contains(double lam, double phi) const {
    return phi >= phi_lo && phi <= phi_hi && lam >= lam_lo && lam <= lam_hi;
  }
};

// The box between two latitudes and two meridians, in radians, each bound
// widened by kBoxEps.
constexpr Box widened(double phi_lo, double phi_hi, double lam_lo, double lam_hi) {
  return Box{phi_lo - kBoxEps, phi_hi + kBoxEps, lam_lo - kBoxEps, lam_hi + kBoxEps};
}

// The forward through one lobe. The longitude difference is not reduced.
inline ProjResult<Xy> lobe_forward(const ZoneSpec& z, double lam, double phi) {
  auto r = z.op->forward_2d(lam - z.lam0, phi);
  if (!r) return r;
  return Xy{(*r)[0] + z.x0, (*r)[1] + z.y0};
}

// The inverse: the first lobe (in zone order) that maps the point back into
// its own box answers. Lobe errors only mean "not this lobe"; a point no lobe
// accepts (a gap between lobes, or beyond the map) is outside the domain.
ProjResult<Xy> lobe_inverse(std::span<const ZoneSpec> zones, std::span<const Box> boxes, double x, double y);

// One lobe of an interrupted Goode homolosine: its sub-projection, its
// central meridian in degrees, and the sign of the Mollweide shift of its y
// (0 for a sinusoidal lobe).
struct HomolosineLobe {
  bool mollweide;
  double central_deg;
  int shift_sign;
};

// The twelve lobes of an interrupted Goode homolosine. The Mollweide lobes
// are shifted in y so that they meet the sinusoidal ones at 40 deg 44'11.8".
ProjResult<std::array<ZoneSpec, 12>> homolosine_lobes(const std::array<HomolosineLobe, 12>& table);

// The latitude where the sinusoidal and Mollweide lobes of the interrupted
// Goode maps meet, 40 deg 44'11.8".
inline constexpr double kPhiB = 0.7109879899933945;

// One lobe of an interrupted Mollweide: its central meridian in degrees, its
// hemisphere, and the already fitted lobe (index from 0; none for the first)
// whose x it must equal on the equator at the meridian `meet_deg`.
struct MollweideLobe {
  double central_deg;
  bool north;
  std::size_t reference;
  double meet_deg;
};

// The six lobes of an interrupted Mollweide with their eastings fitted so
// that neighbouring lobes meet along the equator.
ProjResult<std::array<ZoneSpec, 6>> mollweide_lobes(const std::array<MollweideLobe, 6>& table);

// Beyond this |y| (the pole line plus a margin) no lobe of an interrupted
// Mollweide is tried.
inline constexpr double kMollweideYLimit = 1.414213572373095;

// The debug form of a projection's fields: "name: value, name: value".
class FieldList {
 public:
  FieldList& add(const char* name, double v);
  FieldList& add_text(const char* name, std::string_view text);
  std::string str() { return std::move(out_); }

 private:
  void sep(const char* name);
  std::string out_;
};

// A projection that prints as a fixed text in place of its fields.
template <class Derived>
class Opaque : public Projection<Derived> {
 public:
  std::string debug() const override { return Derived::kDebug; }
  std::string fields() const { return {}; }
};

}  // namespace tervane_projections::interrupted
