#include "tervane_projections/build.hpp"

#include "families.hpp"
#include "tervane_projections/latlong.hpp"

namespace tervane_projections {

ProjResult<ProjBuild> build(std::string_view key, const ProjBuildContext& ctx) {
  if (key == "latlong" || key == "longlat" || key == "latlon" || key == "lonlat") {
    ProjBuild b;
    b.x0 = 0.0;
    b.y0 = 0.0;
    b.op = std::make_unique<LatLong>();
    b.left = IoUnits::Radians;
    b.right = IoUnits::Radians;
    b.is_latlong = true;
    return b;
  }
  using Builder = FamilyResult (*)(std::string_view, const ProjBuildContext&);
  static constexpr Builder kFamilies[] = {
      cylindrical::build, conic::build,        azimuthal::build, pseudocyl::build,
      misc::build,        modstere::build,     ellipticconf::build, hardmisc::build,
      polyhedra::build,   interrupted::build,  satellite::build,
  };
  for (Builder family : kFamilies) {
    if (FamilyResult r = family(key, ctx)) return std::move(*r);
  }
  return fail(ProjError::InvalidOperation);
}

}  // namespace tervane_projections
