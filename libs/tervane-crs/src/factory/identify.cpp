// Registry codes that fit a CRS, with a confidence score.

#include <algorithm>
#include <cmath>
#include <map>

#include "tervane_crs/factory.hpp"
#include "tervane_crs/wkt/methods.hpp"

namespace tervane_crs {

namespace {

constexpr std::size_t kMaxCandidates = 5;
constexpr std::string_view kWgs84Datum = "6326";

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

DatumShift shift_of(const HelmertOpRecord& r, double sign) {
  DatumShift s;
  s.form = DatumShift::SevenParams;
  s.tx = sign * r.tx;
  s.ty = sign * r.ty;
  s.tz = sign * r.tz;
  s.rx = sign * r.rx;
  s.ry = sign * r.ry;
  s.rz = sign * r.rz;
  s.ds = sign * r.scale_difference;
  return s;
}

// A record that a towgs84 list can state: seven constant numbers applied
// with small rotations.
bool plain_helmert(const HelmertOpRecord& r) {
  return !r.pivot && !r.full_matrix && r.rate_tx == 0 && r.rate_ty == 0 && r.rate_tz == 0 && r.rate_rx == 0 &&
         r.rate_ry == 0 && r.rate_rz == 0 && r.rate_scale_difference == 0;
}

// Whether the shift is one of the registry's Helmert transformations
// between a CRS of the datum and one of WGS 84 (a transformation from WGS
// 84 taken backwards, with its signs reversed, as the registry reverses
// them).
bool registry_shift_of_datum(const DatumShift& shift, std::string_view datum, const AuthorityDatabase& db) {
  const std::vector<DatumCrsRecord> own = db.datum_crs_records(datum);
  const std::vector<DatumCrsRecord> wgs84 = db.datum_crs_records(kWgs84Datum);
  const auto any_of = [&](const std::vector<HelmertOpRecord>& records, double sign) {
    return std::any_of(records.begin(), records.end(), [&](const HelmertOpRecord& r) {
      return plain_helmert(r) && same_shift(shift, shift_of(r, sign));
    });
  };
  for (const DatumCrsRecord& a : own)
    for (const DatumCrsRecord& w : wgs84)
      if (any_of(db.helmert_operations(a.code, w.code), 1.0) || any_of(db.helmert_operations(w.code, a.code), -1.0))
        return true;
  return false;
}

// Whether the datum's stated relation to WGS 84 is one the registry's datum
// has: none, a list of zeros that moves nothing (on WGS 84's ellipsoid) or
// that the datum's name implies, or one of the registry's transformations
// of that datum. Grids are never a registry CRS's.
bool registry_shift(const GeodeticReferenceFrame& frame, std::string_view datum, const AuthorityDatabase& db) {
  if (frame.nadgrids) return false;
  if (!frame.towgs84 || !frame.towgs84_moves()) return true;
  if (is_zero_shift(*frame.towgs84) && frame.name_implies_zero_shift()) return true;
  return registry_shift_of_datum(*frame.towgs84, datum, db);
}

// Whether `frame` is the registry's datum `datum`, whose frame in the
// registry is `theirs`: by the registry's name for it (that of a deprecated
// datum too), or a datum the registry takes for it; with a relation to WGS
// 84 that the registry's datum has.
bool of_registry_datum(const GeodeticReferenceFrame& frame, const GeodeticReferenceFrame& theirs,
                       std::string_view datum, const AuthorityDatabase& db) {
  bool same_datum = wkt::methods::same_name(frame.name, theirs.name);
  if (!same_datum) {
    const std::vector<std::string> datums = db.datum_codes_of(frame);
    same_datum = std::find(datums.begin(), datums.end(), datum) != datums.end();
  }
  return same_datum && registry_shift(frame, datum, db);
}

// Whether `crs` (with its stated shifts, see with_stated_shift) is the
// registry CRS `code` in full: the same definition, on the same datum with
// a shift the registry's datum has, component by component for a compound
// CRS.
bool is_registry_crs(const Crs& crs, std::string_view code, const AuthorityDatabase& db) {
  const std::optional<Crs> registry = db.crs_by_code(code);
  if (!registry || !same_definition(crs, *registry)) return false;
  switch (crs.kind()) {
    case CrsKind::Geographic:
    case CrsKind::Geocentric:
    case CrsKind::Projected: {
      const std::optional<std::string> datum = db.crs_datum_code(code);
      const GeodeticReferenceFrame* frame = crs.geodetic_frame();
      const GeodeticReferenceFrame* theirs = registry->geodetic_frame();
      return datum && frame != nullptr && theirs != nullptr && of_registry_datum(*frame, *theirs, *datum, db);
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

bool on_registry_datum(const Crs& crs, const GeodeticReferenceFrame& registry_frame, std::string_view datum,
                       const AuthorityDatabase& db) {
  std::optional<Crs> stated = with_stated_shift(crs);
  if (!stated) return false;
  const Crs* horizontal = &*stated;
  if (const auto* compound = stated->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return false;
    horizontal = &compound->components.front();
  }
  const GeodeticReferenceFrame* frame = horizontal->geodetic_frame();
  return frame != nullptr && of_registry_datum(*frame, registry_frame, datum, db);
}

std::vector<IdentifyCandidate> identify_crs(const Crs& crs, const AuthorityDatabase& database) {
  std::vector<IdentifyCandidate> list;
  std::optional<Crs> subject = with_stated_shift(crs);
  if (!subject) return list;
  if (std::optional<Crs> geographic = heights_together(*subject)) subject = std::move(geographic);
  const std::optional<std::string> own = own_epsg_code(crs);
  if (own && is_registry_crs(*subject, *own, database)) {
    list.push_back({*own, crs.name(), "EPSG", 100});
    if (std::optional<std::string> datum = database.crs_datum_code(*own))
      list.push_back({std::move(*datum), crs.name(), "EPSG", 95});
  } else {
    // The registry's CRSs that are this CRS in full, on its datum with a
    // shift to WGS 84 that datum has. Nothing is guessed from the ellipsoid
    // alone: a CRS the registry does not hold gets no code.
    std::map<std::string, bool> shift_fits;  // by datum code
    const GeodeticReferenceFrame* frame = subject->geodetic_frame();
    const Crs own_bare = without_shifts(*subject);
    for (const RegistryCrsCandidate& c : database.identification_candidates(*subject)) {
      const std::optional<Crs> theirs = without_wgs84_shift(c.crs);
      if (frame == nullptr || !theirs || !own_bare.is_equivalent(*theirs)) continue;
      const std::optional<std::string> datum = database.crs_datum_code(c.code);
      if (!datum) continue;
      auto fits = shift_fits.find(*datum);
      if (fits == shift_fits.end()) fits = shift_fits.emplace(*datum, registry_shift(*frame, *datum, database)).first;
      if (!fits->second) continue;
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
