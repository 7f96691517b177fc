// Larrivee: a forward-only world map on the sphere.

#include <cmath>
#include <numbers>

#include "debug_fields.hpp"
#include "near_pole.hpp"
#include "misc/misc.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::larr {

namespace {

class Larr : public Projection<Larr> {
 public:
  static constexpr const char* kName = "Larr";
  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{0.5 * lam * (1 + std::sqrt(near_pole::cos_lat(phi))),
              phi / (std::cos(0.5 * phi) * std::cos(lam * 0.16666666666666666))};
  }
  // No fields: the debug form is the name alone.
  std::string debug() const override { return kName; }
  std::string fields() const { return {}; }
};

}  // namespace

ProjBuild new_(const ProjBuildContext&) { return ProjBuild::make<Larr>(); }

}  // namespace tervane_projections::larr
