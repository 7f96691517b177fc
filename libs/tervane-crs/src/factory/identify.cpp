// Registry codes that fit a CRS, with a confidence score.

#include <algorithm>

#include "tervane_crs/factory.hpp"

namespace tervane_crs {

namespace {

constexpr std::size_t kMaxCandidates = 5;

// The CRS as its coordinates and its relation to WGS 84 make it: a bound
// CRS becomes its innermost source with the bound transformation as its
// datum's shift (as the operations take it), in each component of a
// compound CRS too. None for a bound CRS whose transformation leads
// elsewhere than WGS 84, or that states a shift for a CRS without a
// geodetic datum: no registry CRS is such a CRS.
std::optional<Crs> with_stated_shift(const Crs& crs) {
  if (const auto* bound = crs.get_if<BoundCrs>()) {
    std::optional<Crs> source = with_stated_shift(*bound->source_crs);
    if (!source || !bound->transformation) return source;
    const std::optional<DatumShift> shift = wgs84_shift_of(*bound);
    GeodeticReferenceFrame* frame = own_geodetic_frame(*source);
    if (!shift || frame == nullptr) return std::nullopt;
    frame->towgs84 = shift;
    return source;
  }
  if (crs.kind() == CrsKind::Compound) {
    Crs out = crs;
    for (Crs& component : out.get_if<CompoundCrs>()->components) {
      std::optional<Crs> c = with_stated_shift(component);
      if (!c) return std::nullopt;
      component = std::move(*c);
    }
    return out;
  }
  return crs;
}

// The CRS without any shift to WGS 84 (towgs84, grids) on its geodetic
// datums, for comparing what it is apart from how it meets WGS 84.
Crs without_shifts(Crs crs) {
  if (auto* compound = crs.get_if<CompoundCrs>()) {
    for (Crs& component : compound->components) component = without_shifts(std::move(component));
  } else if (GeodeticReferenceFrame* frame = own_geodetic_frame(crs)) {
    frame->towgs84.reset();
    frame->nadgrids.reset();
  }
  return crs;
}

// A compound CRS of geographic coordinates and the unnamed vertical CRS of
// heights up, as a PROJ string's vertical unit makes it, as the geographic
// CRS of those ellipsoidal heights: the registry holds such CRSs as
// geographic 3D ones. None for other CRSs.
std::optional<Crs> heights_together(const Crs& crs) {
  const auto* compound = crs.get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.size() != 2) return std::nullopt;
  const auto* g = compound->components[0].get_if<GeographicCrs>();
  const auto* v = compound->components[1].get_if<VerticalCrs>();
  if (g == nullptr || v == nullptr || g->cs.kind != CsKind::Ellipsoidal2D || v->cs.axes.size() != 1) return std::nullopt;
  const UnitOfMeasure& unit = v->cs.axes[0].unit;
  if (!(*v == unnamed_vertical_crs(unit, false, std::nullopt))) return std::nullopt;
  GeographicCrs out = *g;
  out.name = compound->name;
  out.cs.axes.push_back(CoordinateSystem::ellipsoidal_3d().axes[2]);
  out.cs.axes.back().unit = unit;
  out.cs.kind = CsKind::Ellipsoidal3D;
  return Crs(std::move(out));
}

// The EPSG code of the CRS itself, or of the source of a bound CRS that
// has none of its own.
std::optional<std::string> own_epsg_code(const Crs& crs) {
  const Crs* c = &crs;
  while (true) {
    const std::optional<Identifier>& id = c->identifier();
    if (id) return id->authority == "EPSG" ? std::optional<std::string>(id->code) : std::nullopt;
    const auto* bound = c->get_if<BoundCrs>();
    if (bound == nullptr) return std::nullopt;
    c = &*bound->source_crs;
  }
}

// Whether the CRS, in the registry's terms, still states a shift to WGS
// 84: one of its own, which the registry's CRSs of its datum do not take.
bool keeps_own_shift(const Crs& crs) {
  const Crs* c = &crs;
  if (c->kind() == CrsKind::Bound) return true;
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return false;
    c = &compound->components.front();
    if (c->kind() == CrsKind::Bound) return true;
  }
  const GeodeticReferenceFrame* frame = c->geodetic_frame();
  return frame != nullptr && (frame->towgs84 || frame->nadgrids);
}

// Whether `crs` (in the registry's terms) is the registry CRS `code` in
// full: the same definition, on the same registry datum, component by
// component for a compound CRS.
bool is_registry_crs(const Crs& crs, std::string_view code, const AuthorityDatabase& db) {
  const std::optional<Crs> registry = db.crs_by_code(code);
  if (!registry || !same_definition(crs, *registry)) return false;
  switch (crs.kind()) {
    case CrsKind::Geographic:
    case CrsKind::Geocentric:
    case CrsKind::Projected: {
      const std::optional<std::string> datum = registry_datum_of(crs);
      return datum && db.crs_datum_code(code) == datum;
    }
    // The vertical datum is compared with the definition.
    case CrsKind::Vertical: return true;
    case CrsKind::Compound: {
      const auto& own = std::get<CompoundCrs>(crs.value).components;
      const auto& theirs = std::get<CompoundCrs>(registry->value).components;
      for (std::size_t i = 0; i < own.size(); ++i) {
        const std::optional<Identifier>& id = theirs[i].identifier();
        if (!id || id->authority != "EPSG" || !is_registry_crs(own[i], id->code, db)) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

std::optional<Crs> without_wgs84_shift(const Crs& crs) {
  std::optional<Crs> stated = with_stated_shift(crs);
  if (!stated) return std::nullopt;
  return without_shifts(std::move(*stated));
}

bool same_definition(const Crs& a, const Crs& b) {
  const std::optional<Crs> x = without_wgs84_shift(a);
  const std::optional<Crs> y = x ? without_wgs84_shift(b) : std::nullopt;
  return y && x->is_equivalent(*y);
}

std::vector<IdentifyCandidate> identify_crs(const Crs& crs, const AuthorityDatabase& database) {
  std::vector<IdentifyCandidate> list;
  // The CRS on the registry datum it names, with that datum's relation to
  // WGS 84. A shift of its own takes it through WGS 84, which no registry
  // CRS does; a datum the registry does not know is no registry CRS's.
  const std::optional<Crs> resolved = in_registry_terms(crs, database);
  const Crs& own_form = resolved ? *resolved : crs;
  if (keeps_own_shift(own_form)) return list;
  std::optional<Crs> geographic = heights_together(own_form);
  const Crs& subject = geographic ? *geographic : own_form;
  const std::optional<std::string> own = own_epsg_code(own_form);
  if (own && is_registry_crs(subject, *own, database)) {
    list.push_back({*own, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(*own))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
  } else if (const std::optional<std::string> datum = registry_datum_of(subject)) {
    // The registry's CRSs of that datum that are this CRS in full. Nothing
    // is guessed from the ellipsoid alone: a CRS the registry does not hold
    // gets no code.
    const Crs own_bare = without_shifts(subject);
    for (const RegistryCrsCandidate& c : database.identification_candidates(subject)) {
      const std::optional<Crs> theirs = without_wgs84_shift(c.crs);
      if (!theirs || !own_bare.is_equivalent(*theirs) || database.crs_datum_code(c.code) != datum) continue;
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
