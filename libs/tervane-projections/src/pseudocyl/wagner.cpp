// Wagner II and III.

#include <cmath>

#include "../near_pole.hpp"
#include "pseudocyl.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::pseudocyl::wagner {
namespace {

using tervane_core::aasin;

class Wag2 final : public Fieldless<Wag2> {
 public:
  static constexpr const char* kName = "Wag2";

  ProjResult<Xy> fwd(double lam, double phi) const {
    // At the pole the sine's argument is about 1.391 and theta about pi/3, so the pole is a line
    // half as long as the equator.
    const double theta = aasin(0.88022 * std::sin(0.8855 * phi));
    return Xy{0.92483 * lam * std::cos(theta), 1.38725 * theta};
  }
  ProjResult<Xy> inv(double x, double y) const {
    const double theta = y / 1.38725;
    // Undoes the forward's steps in reverse order: theta from y, then the arcsine, then the
    // division by 0.8855.
    return Xy{x / (0.92483 * std::cos(theta)), aasin(std::sin(theta) / 0.88022) / 0.8855};
  }
};

class Wag3 final : public Projection<Wag3> {
 public:
  static constexpr const char* kName = "Wag3";

  explicit Wag3(double cx) : c_x(cx) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    return Xy{c_x * lam * std::cos(0.6666666666666666 * phi), phi};
  }
  ProjResult<Xy> inv(double x, double y) const {
    return Xy{x / (c_x * std::cos(0.6666666666666666 * y)), y};
  }
  std::string fields() const { return FieldList().add("c_x", c_x).str(); }

  double c_x;
};

}  // namespace

Built make_wag2(const ProjBuildContext&) { return ProjBuild::make<Wag2>(); }

Built make_wag3(const ProjBuildContext& ctx) {
  const double ts = ctx.params.get_dms("lat_ts").value_or(0.0);
  // At a pole cos(ts) vanishes, which would flatten x to 0 and leave the inverse dividing by it.
  if (near_pole::at_pole(ts)) return fail(ProjError::illegal_parameter_value("lat_ts"));
  // Chosen so that x = lam cos(ts) on the parallel ts, its true length. Without lat_ts the factor
  // is 1; for 60 degrees it is 0.5 / cos 40, about 0.653.
  return ProjBuild::make<Wag3>(std::cos(ts) / std::cos(2 * ts / 3));
}

}  // namespace tervane_projections::pseudocyl::wagner
