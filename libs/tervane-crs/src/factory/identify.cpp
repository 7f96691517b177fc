// Registry codes that fit a CRS, with a confidence score.

#include <algorithm>
#include <memory>

#include "support/numeric.hpp"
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
    frame->shift_from_name = false;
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

// Whether the CRS, in the registry's terms, states a shift to WGS 84 of
// its own: grids, a bound CRS's transformation to elsewhere, a shift on a
// datum the registry does not know, or one that is not the registry's
// relation of its registry datum (see is_registry_relation). No registry
// CRS does.
bool states_shift_of_its_own(const Crs& crs, const AuthorityDatabase& db) {
  const Crs* c = &crs;
  std::optional<DatumShift> shift;
  const auto unbind = [&]() {
    while (const auto* bound = c->get_if<BoundCrs>()) {
      if (bound->transformation && !shift) {
        shift = wgs84_shift_of(*bound);
        if (!shift) return false;
      }
      c = &*bound->source_crs;
    }
    return true;
  };
  if (!unbind()) return true;
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return false;
    c = &compound->components.front();
    if (!unbind()) return true;
  }
  const GeodeticReferenceFrame* frame = c->geodetic_frame();
  if (frame == nullptr) return false;
  if (frame->nadgrids) return true;
  if (!shift) shift = frame->towgs84;
  if (!shift) return false;
  const std::optional<std::string> datum = registry_datum_of(*c);
  return !datum || !is_registry_relation(*shift, *frame, *datum, db);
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

// Whether a geographic, geocentric or projected CRS that carries its own
// EPSG code is that code's CRS as the registry builds it (equivalent to
// it, shifts included), on that code's datum, without a shift of its own:
// the question most CRSs that carry a code are asked, answered without
// copying them.
bool is_own_registry_crs(const Crs& crs, const std::string& code, const AuthorityDatabase& db) {
  const CrsKind kind = crs.kind();
  if (kind != CrsKind::Geographic && kind != CrsKind::Geocentric && kind != CrsKind::Projected) return false;
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (frame == nullptr || frame->nadgrids) return false;
  const std::shared_ptr<const Crs> registry = db.shared_crs_by_code(code);
  if (!registry || !crs.is_equivalent(*registry)) return false;
  const std::optional<std::string> datum = db.crs_datum_code(code);
  if (!datum || db.registry_datum(*frame, code) != datum) return false;
  const std::optional<DatumShift>& shift = frame->towgs84;
  return !shift || frame->shift_from_name || is_registry_relation(*shift, *frame, *datum, db);
}

// The codes of the registry CRSs that a CRS is in full (its candidates but
// the datum's code).
std::vector<std::string> registry_crs_codes(const Crs& crs, const AuthorityDatabase& db) {
  std::vector<std::string> out;
  for (IdentifyCandidate& c : identify_crs(crs, db))
    if (c.score != 95) out.push_back(std::move(c.code));
  return out;
}

// The registry's compound CRSs that a compound CRS (in the registry's
// terms, its shifts in its components) is in full: those made of the
// registry CRSs its horizontal and its vertical CRS are, each compared
// with it component by component; in the registry's order.
std::vector<std::string> registry_compounds(const Crs& subject, const AuthorityDatabase& db) {
  std::vector<std::string> out;
  const auto& components = std::get<CompoundCrs>(subject.value).components;
  if (components.size() != 2) return out;
  const std::vector<std::string> horizontal = registry_crs_codes(components[0], db);
  if (horizontal.empty()) return out;
  const std::vector<std::string> vertical = registry_crs_codes(components[1], db);
  for (const std::string& h : horizontal)
    for (const std::string& v : vertical)
      for (std::string& code : db.compound_crs_of(h, v))
        if (std::find(out.begin(), out.end(), code) == out.end() && is_registry_crs(subject, code, db))
          out.push_back(std::move(code));
  std::sort(out.begin(), out.end(), registry_code_before);
  return out;
}

}  // namespace

bool registry_code_before(std::string_view a, std::string_view b) {
  const auto na = support::parse_f64(a), nb = support::parse_f64(b);
  if (na && nb) return *na < *nb;
  if (na.has_value() != nb.has_value()) return na.has_value();
  return a < b;
}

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
  if (const std::optional<Identifier>& id = crs.identifier();
      id && id->authority == "EPSG" && is_own_registry_crs(crs, id->code, database)) {
    list.push_back({id->code, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(id->code))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
    return list;
  }
  // The CRS on the registry datum it names. A shift of its own takes it
  // through WGS 84, which no registry CRS does; a datum the registry does
  // not know is no registry CRS's.
  const std::optional<Crs> resolved = in_registry_terms(crs, database);
  const Crs& own_form = resolved ? *resolved : crs;
  if (states_shift_of_its_own(own_form, database)) return list;
  std::optional<Crs> subject = with_stated_shift(own_form);
  if (!subject) return list;
  if (std::optional<Crs> geographic = heights_together(*subject)) subject = std::move(geographic);
  const std::optional<std::string> own = own_epsg_code(own_form);
  if (own && is_registry_crs(*subject, *own, database)) {
    list.push_back({*own, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(*own))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
  } else if (subject->kind() == CrsKind::Compound) {
    for (const std::string& code : registry_compounds(*subject, database)) {
      const std::shared_ptr<const Crs> registry = database.shared_crs_by_code(code);
      list.push_back({code, registry ? registry->name() : crs.name(), "EPSG", list.empty() ? 90 : 85});
    }
  } else if (const std::optional<std::string> datum = registry_datum_of(*subject)) {
    // The registry's CRSs of that datum that are this CRS in full. Nothing
    // is guessed from the ellipsoid alone: a CRS the registry does not hold
    // gets no code.
    const Crs own_bare = without_shifts(*subject);
    for (const RegistryCrsCandidate& c : database.identification_candidates(*subject)) {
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
