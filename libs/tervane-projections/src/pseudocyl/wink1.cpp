// Winkel I: the mean of the equirectangular projection on lat_ts and the
// sinusoidal projection.

#include <cmath>

#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl::wink1 {
namespace {

class Wink1 final : public Projection<Wink1> {
 public:
  static constexpr const char* kName = "Wink1";

  explicit Wink1(double c) : cosphi1(c) {}

  ProjResult<Xy> fwd(double lam, double phi) const { return Xy{0.5 * lam * (std::cos(phi) + cosphi1), phi}; }
  ProjResult<Xy> inv(double x, double y) const { return Xy{2 * x / (std::cos(y) + cosphi1), y}; }
  std::string fields() const { return FieldList().add("cosphi1", cosphi1).str(); }

  double cosphi1;
};

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto ts = ctx.params.get_dms("lat_ts");
  return ProjBuild::make<Wink1>(ts ? std::cos(*ts) : 1.0);
}

}  // namespace tervane_projections::pseudocyl::wink1
