// Registry codes that fit a CRS, with a confidence score.

#include <algorithm>
#include <cmath>

#include "tervane_crs/factory.hpp"
#include "tervane_crs/wkt/methods.hpp"

namespace tervane_crs {

namespace {

constexpr std::size_t kMaxCandidates = 5;

// The CRS whose coordinates a bound CRS has.
const Crs& innermost(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
  return *c;
}

bool same_frame(const GeodeticReferenceFrame& a, const GeodeticReferenceFrame& b) {
  return std::fabs(a.ellipsoid.a - b.ellipsoid.a) < 0.001 && std::fabs(a.ellipsoid.es - b.ellipsoid.es) < 1e-11 &&
         std::fabs(a.prime_meridian.longitude - b.prime_meridian.longitude) < 1e-12;
}

// The same axes in the same order, directions and units.
bool same_axes(const CoordinateSystem& a, const CoordinateSystem& b) {
  if (a.kind != b.kind || a.axes.size() != b.axes.size()) return false;
  for (std::size_t i = 0; i < a.axes.size(); ++i) {
    const Axis& x = a.axes[i];
    const Axis& y = b.axes[i];
    if (x.direction != y.direction || x.unit.kind != y.unit.kind) return false;
    if (!(std::fabs(x.unit.factor - y.unit.factor) <= 1e-12 * std::fabs(x.unit.factor))) return false;
  }
  return true;
}

bool same_conversion(const Conversion& a, const Conversion& b) {
  const auto fa = wkt::methods::conversion_epsg_form(a);
  const auto fb = wkt::methods::conversion_epsg_form(b);
  if (!fa || !fb || !wkt::methods::same_form(*fa->method, *fb->method)) return false;
  return wkt::methods::same_values(*fa->method, fa->values, fb->values);
}

}  // namespace

bool same_definition(const Crs& a_in, const Crs& b_in) {
  const Crs& a = innermost(a_in);
  const Crs& b = innermost(b_in);
  if (a.kind() != b.kind()) return false;
  const GeodeticReferenceFrame* fa = a.geodetic_frame();
  const GeodeticReferenceFrame* fb = b.geodetic_frame();
  if (fa == nullptr || fb == nullptr || !same_frame(*fa, *fb)) return false;
  switch (a.kind()) {
    case CrsKind::Geographic:
      return same_axes(std::get<GeographicCrs>(a.value).cs, std::get<GeographicCrs>(b.value).cs);
    case CrsKind::Geocentric: return true;
    case CrsKind::Projected: {
      const auto& pa = std::get<ProjectedCrs>(a.value);
      const auto& pb = std::get<ProjectedCrs>(b.value);
      return same_axes(pa.cs, pb.cs) && same_conversion(pa.conversion, pb.conversion);
    }
    default: return false;
  }
}

std::vector<IdentifyCandidate> identify_crs(const Crs& crs, const AuthorityDatabase& database) {
  std::vector<IdentifyCandidate> list;
  const std::optional<Identifier>& id = crs.identifier();
  if (id && id->authority == "EPSG") {
    list.push_back({id->code, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(id->code))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
  } else {
    // The registry's CRSs that are this CRS in full. Nothing is guessed from
    // the ellipsoid alone: a CRS the registry does not hold gets no code.
    const Crs& own = innermost(crs);
    for (const RegistryCrsCandidate& c : database.identification_candidates(own)) {
      if (!same_definition(own, c.crs)) continue;
      const bool first = std::none_of(list.begin(), list.end(), [](const auto& x) { return x.score == 90; });
      list.push_back({c.code, c.crs.name(), "EPSG", first ? 90 : 85});
    }
  }

  std::stable_sort(list.begin(), list.end(),
                   [](const IdentifyCandidate& x, const IdentifyCandidate& y) { return x.score > y.score; });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const IdentifyCandidate& x, const IdentifyCandidate& y) { return x.code == y.code; }),
             list.end());
  if (list.size() > kMaxCandidates) list.resize(kMaxCandidates);
  return list;
}

}  // namespace tervane_crs
