// A CRS in the registry's terms: its geodetic datum is the registry's datum
// it names, when it is one, with that datum's relation to WGS 84.

#include <algorithm>
#include <cmath>
#include <memory>

#include "support/ascii.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_crs/factory.hpp"
#include "tervane_grids/local.hpp"

namespace tervane_crs {

namespace {

constexpr std::string_view kWgs84Datum = "6326";

std::optional<std::string> epsg_code(const std::optional<Identifier>& id) {
  if (id && id->authority == "EPSG") return id->code;
  return std::nullopt;
}

GeodeticReferenceFrame* frame_of(Crs& crs) noexcept {
  if (auto* d = crs.get_if<DerivedProjectedCrs>()) return &d->base_crs.base_crs.datum;
  return own_geodetic_frame(crs);
}

// The EPSG identifier of a geodetic CRS's base: a projected CRS's base CRS,
// a derived projected CRS's projected base.
std::optional<Identifier>* base_identifier(Crs& crs) noexcept {
  if (auto* p = crs.get_if<ProjectedCrs>()) return &p->base_crs.identifier;
  if (auto* d = crs.get_if<DerivedProjectedCrs>()) return &d->base_crs.identifier;
  return nullptr;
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

// Whether every grid of a list is optional ("@name") and none of them is on
// the disk: such grids shift nothing.
bool only_absent_grids(std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    if (name.front() != '@') return false;
    name.remove_prefix(1);
    if (!name.empty() && tervane_grids::is_grid_available_locally(name)) return false;
  }
  return true;
}

// Whether a datum is one the PROJ datum table defines by grids (NAD27,
// potsdam): by its PROJ identifier, or by a name that is that identifier in
// any letter case (as the registry's lookup reads such a name).
bool is_table_grid_datum(const GeodeticReferenceFrame& frame) {
  if (frame.proj_datum && tervane_core::datum_grid_list(*frame.proj_datum)) return true;
  for (const tervane_core::DatumEntry& entry : tervane_core::datums())
    if (tervane_core::datum_grid_list(entry.id) && support::ascii_iequals(frame.name, entry.id)) return true;
  return false;
}

// Whether the ellipsoid's axes both lie within a millimetre of WGS 84's
// together.
bool near_wgs84_figure(const tervane_core::Ellipsoid& e) noexcept {
  constexpr double kWgs84A = 6378137.0;
  constexpr double kWgs84B = 6356752.314245179;
  return std::fabs(e.a - kWgs84A) + std::fabs(e.b - kWgs84B) < 1e-3;
}

// The datum of a geodetic CRS (geographic, geocentric, projected, derived
// projected), whose shift to WGS 84 is `shift` (a bound CRS's in place of
// its datum's own), in the registry's terms, in place. Whether it changed.
bool resolve_geodetic(Crs& crs, const std::optional<DatumShift>& shift, const AuthorityDatabase& db) {
  GeodeticReferenceFrame* frame = frame_of(crs);
  if (frame == nullptr) return false;
  std::optional<Identifier>* base_id = base_identifier(crs);
  std::optional<std::string> code = epsg_code(crs.identifier());
  if (!code && base_id != nullptr) code = epsg_code(*base_id);
  const std::optional<std::string_view> code_view = code ? std::optional<std::string_view>(*code) : std::nullopt;
  std::optional<std::string> datum = db.registry_datum(*frame, code_view);
  // A datum the registry knows with only optional grids that are absent (a
  // GIS text's "+nadgrids=@null") is that datum: the grids, which take the
  // place of any other shift, shift nothing. A datum the PROJ table defines
  // by grids is another matter: without them it is its ellipsoid alone,
  // whether the text names it by its PROJ identifier or as its name.
  bool dropped_grids = false;
  if (!datum && frame->nadgrids && only_absent_grids(*frame->nadgrids) && !is_table_grid_datum(*frame)) {
    GeodeticReferenceFrame unshifted = *frame;
    unshifted.nadgrids.reset();
    unshifted.towgs84.reset();
    unshifted.shift_from_name = false;
    datum = db.registry_datum(unshifted, code_view);
    if (datum) {
      *frame = std::move(unshifted);
      dropped_grids = true;
    }
  }
  // A datum the registry does not know, on WGS 84's ellipsoid and meridian
  // and shifted to it by zeros, is WGS 84.
  if (!datum && shift && is_zero_shift(*shift) && has_wgs84_shape(frame->ellipsoid) &&
      frame->prime_meridian.longitude == 0.0 && !frame->nadgrids)
    datum = std::string(kWgs84Datum);
  // So is one on an ellipsoid within a millimetre of WGS 84's figure
  // (GRS 80's, 0.1 mm off at the poles), which moves no point by more; in
  // the registry's terms its ellipsoid is WGS 84's.
  if (!datum && shift && is_zero_shift(*shift) && !has_wgs84_shape(frame->ellipsoid) &&
      near_wgs84_figure(frame->ellipsoid) && frame->prime_meridian.longitude == 0.0 && !frame->nadgrids) {
    if (ProjResult<tervane_core::Ellipsoid> wgs84 = tervane_core::Ellipsoid::named("WGS84")) {
      frame->ellipsoid = std::move(*wgs84);
      frame->proj_ellps = "WGS84";
      frame->ellipsoid_name.reset();
      datum = std::string(kWgs84Datum);
    }
  }

  bool changed = dropped_grids;
  // The zeros that a registry datum's name gives back are the datum's own
  // relation to WGS 84: the CRS states no shift. So is a shift that is one
  // of the registry's transformations of the datum to WGS 84: the text
  // names the registry's relation, and takes its roads (the registry's
  // operation chosen at each point, as for the registry's CRSs).
  if (datum && frame->towgs84 && !frame->nadgrids &&
      ((frame->shift_from_name && is_zero_shift(*frame->towgs84)) ||
       is_registry_relation(*frame->towgs84, *frame, *datum, db))) {
    frame->towgs84.reset();
    frame->shift_from_name = false;
    changed = true;
  }
  // The datum's identifier is the registry's datum, or none.
  const std::optional<Identifier> id =
      datum ? std::optional<Identifier>(Identifier{"EPSG", *datum}) : std::optional<Identifier>();
  if (frame->identifier != id) {
    frame->identifier = id;
    changed = true;
  }
  // Codes of registry CRSs count on their own datum only.
  const auto keeps_code = [&](const std::optional<Identifier>& own) {
    const std::optional<std::string> c = epsg_code(own);
    if (!c) return true;
    const std::optional<std::string> of_code = db.crs_datum_code(*c);
    return !of_code || of_code == datum;
  };
  // And a CRS's own code only where the CRS is that registry CRS (shifts
  // aside, which the datum's resolution answers for): one in other units
  // or another axis order is not, and takes no roads of that code.
  const auto is_that_crs = [&]() {
    const std::optional<std::string> c = epsg_code(crs.identifier());
    if (!c) return true;
    const std::shared_ptr<const Crs> registry = db.shared_crs_by_code(*c);
    return !registry || crs.is_equivalent(*registry) || same_definition(crs, *registry);
  };
  if (!keeps_code(crs.identifier()) || !is_that_crs()) {
    std::visit(
        [](auto& c) {
          if constexpr (requires { c.identifier; }) c.identifier.reset();
        },
        crs.value);
    changed = true;
  }
  if (base_id != nullptr && !keeps_code(*base_id)) {
    base_id->reset();
    changed = true;
  }
  return changed;
}

// A vertical CRS on a vertical datum the registry knows (by its identifier
// or name, in any spelling): that datum's identifier, and, without a
// registry code of its own, the code of the registry's vertical CRS on it
// that has its axis (direction and unit), whose roads it then takes. A
// code of its own counts only where the CRS is that registry CRS: a depth
// or another unit carrying a height's code takes none of its roads.
// Whether it changed.
bool resolve_vertical(Crs& crs, const AuthorityDatabase& db) {
  auto* v = crs.get_if<VerticalCrs>();
  if (v == nullptr) return false;
  const std::optional<std::string> datum = db.registry_vertical_datum(v->datum);
  bool changed = false;
  if (datum) {
    const Identifier datum_id{"EPSG", *datum};
    changed = v->datum.identifier != datum_id;
    v->datum.identifier = datum_id;
  }
  if (const std::optional<std::string> own = epsg_code(v->identifier)) {
    const std::shared_ptr<const Crs> registry = db.shared_crs_by_code(*own);
    if (!registry || crs.is_equivalent(*registry)) return changed;
    v->identifier.reset();
    changed = true;
  }
  if (!datum) return changed;
  for (const VerticalCrsRecord& r : db.vertical_datum_crs(*datum)) {
    const std::shared_ptr<const Crs> registry = db.shared_crs_by_code(r.code);
    if (registry && crs.is_equivalent(*registry)) {
      v->identifier = Identifier{"EPSG", r.code};
      return true;
    }
  }
  return changed;
}

}  // namespace

bool is_registry_relation(const DatumShift& shift, const GeodeticReferenceFrame& frame, std::string_view datum,
                          const AuthorityDatabase& db) {
  // Zeros on WGS 84's ellipsoid move nothing: they say nothing of a datum.
  if (is_zero_shift(shift) && has_wgs84_shape(frame.ellipsoid)) return true;
  if (datum == kWgs84Datum) return is_zero_shift(shift);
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

std::optional<Crs> in_registry_terms(const Crs& crs, const AuthorityDatabase& db) {
  switch (crs.kind()) {
    case CrsKind::Geographic:
    case CrsKind::Geocentric:
    case CrsKind::Projected:
    case CrsKind::DerivedProjected: {
      Crs out = crs;
      const GeodeticReferenceFrame* frame = frame_of(out);
      const std::optional<DatumShift> shift = frame != nullptr ? frame->towgs84 : std::nullopt;
      if (!resolve_geodetic(out, shift, db)) return std::nullopt;
      return out;
    }
    case CrsKind::Vertical: {
      Crs out = crs;
      if (!resolve_vertical(out, db)) return std::nullopt;
      return out;
    }
    case CrsKind::Compound: {
      const auto& components = crs.get_if<CompoundCrs>()->components;
      if (components.empty()) return std::nullopt;
      std::optional<Crs> first = in_registry_terms(components.front(), db);
      Crs out = crs;
      auto& own = out.get_if<CompoundCrs>()->components;
      const bool vertical = own.size() == 2 && resolve_vertical(own[1], db);
      if (!first && !vertical) return std::nullopt;
      if (first) own.front() = std::move(*first);
      return out;
    }
    case CrsKind::Bound: {
      const auto& bound = *crs.get_if<BoundCrs>();
      // Without a transformation it is its source.
      if (!bound.transformation) {
        std::optional<Crs> source = in_registry_terms(*bound.source_crs, db);
        return source ? std::move(source) : std::optional<Crs>(*bound.source_crs);
      }
      const std::optional<DatumShift> shift = wgs84_shift_of(bound);
      if (!shift) return std::nullopt;
      Crs out = crs;
      Crs* horizontal = &*out.get_if<BoundCrs>()->source_crs;
      if (auto* compound = horizontal->get_if<CompoundCrs>()) {
        if (compound->components.empty()) return std::nullopt;
        horizontal = &compound->components.front();
      }
      if (horizontal->kind() == CrsKind::Bound || horizontal->kind() == CrsKind::Compound) return std::nullopt;
      const bool changed = resolve_geodetic(*horizontal, shift, db);
      // A transformation that is the registry's relation of the source's
      // registry datum to WGS 84 names that relation: the CRS is its source.
      const GeodeticReferenceFrame* frame = frame_of(*horizontal);
      const std::optional<std::string> datum = registry_datum_of(*horizontal);
      if (frame != nullptr && datum && !frame->nadgrids && is_registry_relation(*shift, *frame, *datum, db))
        return std::move(*out.get_if<BoundCrs>()->source_crs);
      if (!changed) return std::nullopt;
      return out;
    }
    default: return std::nullopt;
  }
}

std::optional<Crs> heights_together(const Crs& crs) {
  const auto* compound = crs.get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.size() != 2) return std::nullopt;
  const auto* g = compound->components[0].get_if<GeographicCrs>();
  const auto* v = compound->components[1].get_if<VerticalCrs>();
  if (g == nullptr || v == nullptr || g->cs.kind != CsKind::Ellipsoidal2D || v->cs.axes.size() != 1) return std::nullopt;
  const UnitOfMeasure& unit = v->cs.axes[0].unit;
  // Whatever its name: the CRS is equivalent to the geographic one.
  if (!compound->components[1].is_equivalent(Crs(unnamed_vertical_crs(unit, false, std::nullopt)))) return std::nullopt;
  GeographicCrs out = *g;
  out.name = compound->name;
  out.identifier.reset();  // a code of the latitude and longitude alone
  out.cs.axes.push_back(CoordinateSystem::ellipsoidal_3d().axes[2]);
  out.cs.axes.back().unit = unit;
  out.cs.kind = CsKind::Ellipsoidal3D;
  return Crs(std::move(out));
}

std::optional<std::string> registry_datum_of(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return std::nullopt;
    c = &compound->components.front();
  }
  const GeodeticReferenceFrame* frame = c->geodetic_frame();
  return frame != nullptr ? epsg_code(frame->identifier) : std::nullopt;
}

}  // namespace tervane_crs
