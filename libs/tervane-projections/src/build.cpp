#include "tervane_projections/build.hpp"

#include <mutex>
#include <set>
#include <string>

#include "families.hpp"
#include "tervane_projections/empty_params.hpp"
#include "tervane_projections/latlong.hpp"

namespace tervane_projections {

namespace {

bool is_latlong_key(std::string_view key) {
  return key == "latlong" || key == "longlat" || key == "latlon" || key == "lonlat";
}

using Builder = FamilyResult (*)(std::string_view, const ProjBuildContext&);
constexpr Builder kFamilies[] = {
    cylindrical::build, conic::build,        azimuthal::build, pseudocyl::build,
    misc::build,        modstere::build,     ellipticconf::build, hardmisc::build,
    polyhedra::build,   interrupted::build,  satellite::build,
};

}  // namespace

ProjResult<ProjBuild> build(std::string_view key, const ProjBuildContext& ctx) {
  if (is_latlong_key(key)) {
    ProjBuild b;
    b.x0 = 0.0;
    b.y0 = 0.0;
    b.op = std::make_unique<LatLong>();
    b.left = IoUnits::Radians;
    b.right = IoUnits::Radians;
    b.is_latlong = true;
    return b;
  }
  for (Builder family : kFamilies) {
    if (FamilyResult r = family(key, ctx)) return std::move(*r);
  }
  return fail(ProjError::InvalidOperation);
}

bool is_projection_key(std::string_view key) {
  if (is_latlong_key(key)) return true;
  // A family answers, with a projection or an error, exactly the keys it
  // knows; without parameters most answer an error, some build. The keys
  // found are kept, so that each is built so at most once; another text
  // is told by comparisons alone.
  static std::mutex lock;
  static std::set<std::string, std::less<>> known;
  {
    const std::scoped_lock guard(lock);
    if (known.contains(key)) return true;
  }
  static const Ellipsoid sphere = *Ellipsoid::sphere(1.0);
  const EmptyParams none;
  const ProjBuildContext ctx{sphere, none, 0.0, 1.0};
  for (Builder family : kFamilies) {
    if (family(key, ctx)) {
      const std::scoped_lock guard(lock);
      known.emplace(key);
      return true;
    }
  }
  return false;
}

bool has_own_height(std::string_view key) { return satellite::has_own_height(key); }

}  // namespace tervane_projections
