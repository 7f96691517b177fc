// CRSs built from registry rows: a PROJ string for geodetic and projected
// CRSs, read by the CRS model and then given what a PROJ string cannot
// carry (names, identifiers, the registry's ellipsoid, units, ensembles);
// vertical and compound CRSs directly.

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "tervane_crs/cs.hpp"
#include "tervane_db/area_of_use.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/factory.hpp"
#include "tervane_db/sql_helpers.hpp"
#include "registry_memo.hpp"

namespace tervane_db {

namespace {

using tervane_crs::Crs;
using Fail = support::Unexpected<ProjError>;

// Folds only the letters A to Z, so the result does not depend on the locale and any other byte
// must match exactly. "Depth" equals "depth", while strings of different length fail before any
// byte is read.
bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Multiplying degrees by this gives radians. It stands in as the conversion factor for angle units
// whose registry row has none.
constexpr double kDegree = std::numbers::pi / 180.0;  // radians

// Matching is exact and case-sensitive, and an unknown type is not an error: it falls through to
// Linear.
tervane_crs::UnitKind unit_kind(std::string_view type) noexcept {
  if (type == "angle") return tervane_crs::UnitKind::Angular;
  if (type == "scale") return tervane_crs::UnitKind::Scale;
  // Lengths, and the time and other units the CRS model has no kind for.
  return tervane_crs::UnitKind::Linear;
}

// The registry table of a built CRS's kind; none for the kinds without
// usages.
std::optional<std::string_view> usage_table(const Crs& crs) noexcept {
  switch (crs.kind()) {
    case tervane_crs::CrsKind::Geographic:
    case tervane_crs::CrsKind::Geocentric: return "geodetic_crs";
    case tervane_crs::CrsKind::Projected:
    case tervane_crs::CrsKind::DerivedProjected: return "projected_crs";
    case tervane_crs::CrsKind::Vertical: return "vertical_crs";
    case tervane_crs::CrsKind::Compound: return "compound_crs";
    default: return std::nullopt;
  }
}

// The direction of a registry axis orientation; none for the orientations
// geodetic coordinate systems do not use.
std::optional<tervane_crs::AxisDirection> axis_direction(std::string_view orientation) noexcept {
  using tervane_crs::AxisDirection;
  static constexpr std::pair<std::string_view, AxisDirection> kDirections[] = {
      {"north", AxisDirection::North},
      {"south", AxisDirection::South},
      {"east", AxisDirection::East},
      {"west", AxisDirection::West},
      {"up", AxisDirection::Up},
      {"down", AxisDirection::Down},
      {"geocentricx", AxisDirection::GeocentricX},
      {"geocentricy", AxisDirection::GeocentricY},
      {"geocentricz", AxisDirection::GeocentricZ},
  };
  for (const auto& [text, direction] : kDirections)
    if (equals_ascii_nocase(orientation, text)) return direction;
  return std::nullopt;
}

// The pointer leads into crs itself, so it is good only while crs lives and keeps its kind. A
// projected CRS gives null, because its datum sits in the base CRS; callers must reach that one
// themselves.
tervane_crs::GeodeticReferenceFrame* geodetic_datum_of(Crs& crs) noexcept {
  if (auto* g = crs.get_if<tervane_crs::GeographicCrs>()) return &g->datum;
  if (auto* g = crs.get_if<tervane_crs::GeocentricCrs>()) return &g->datum;
  return nullptr;
}

}  // namespace

namespace factory {

// Must run after the parse, since it replaces whatever name the parsed CRS had. The name is taken
// by value and moved in; authority and code are copied.
void stamp(Crs& crs, std::string name, std::string_view authority, std::string_view code) {
  crs.set_name(std::move(name));
  crs.set_identifier(tervane_crs::Identifier{std::string(authority), std::string(code)});
}

}  // namespace factory

// Members keep the order of the record. The ellipsoid stays unset when the record has none, which
// is different from a sphere.
tervane_crs::DatumEnsemble datum_ensemble_from_record(const DatumEnsembleRecord& record) {
  tervane_crs::DatumEnsemble out;
  out.name = record.name;
  out.members.reserve(record.members.size());
  for (const DatumEnsembleMemberRecord& m : record.members)
    out.members.push_back({m.name, tervane_crs::Identifier{m.member_auth_name, m.member_code}});
  if (record.ellipsoid) {
    const EllipsoidRecord& e = *record.ellipsoid;
    const double a = e.semi_major_axis;
    const double rf = e.inv_flattening.value_or(0.0);
    // A stored semi-minor axis wins; otherwise b comes from the inverse flattening, and with
    // neither the figure is a sphere with b equal to a. For a = 6378137 and rf = 298.257223563, a
    // / rf is about 21384.686, so b is about 6356752.314. The test on rf also keeps 0 from being a
    // divisor.
    const double b = e.semi_minor_axis ? *e.semi_minor_axis : rf != 0.0 ? a - a / rf : a;
    out.ellipsoid = tervane_crs::EnsembleEllipsoid{e.name, a, rf, b};
  }
  out.identifier = tervane_crs::Identifier{record.auth_name, record.code};
  out.accuracy = record.accuracy;
  return out;
}

ProjResult<std::unique_ptr<AuthorityFactory>> AuthorityFactory::open() {
  Database db = TRY(Database::open_bundled());
  auto factory = std::make_unique<AuthorityFactory>(std::move(db));
  // The memo keys hold only authority and code, not the database they came from. A factory over a
  // different database must therefore not use these tables, or it would be handed CRSs built from
  // other rows.
  factory->memos_ = &RegistryMemos::bundled();
  return factory;
}

ProjResult<Crs> AuthorityFactory::from_epsg(std::uint32_t code) const {
  return create_crs("EPSG", std::to_string(code));
}

// Opens a factory for this one call and drops it on return; the CRS is returned by value. A caller
// with many codes does better to keep one factory open.
ProjResult<Crs> from_epsg(std::uint32_t code) {
  const std::unique_ptr<AuthorityFactory> f = TRY(AuthorityFactory::open());
  return f->from_epsg(code);
}

namespace {

// The CRS kept under (authority, code), or the one `make` gives, kept when
// it was made.
template <class Make>
ProjResult<Crs> remembered_crs(memo::Memo<std::shared_ptr<const Crs>>* memo, std::string_view authority,
                               std::string_view code, Make&& make) {
  // Without a memo every call builds afresh, so results must not depend on whether one is present.
  if (!memo) return make();
  const std::string key = memo::key_of({authority, code});
  // The first star opens the lookup result and the second the shared pointer, so the caller gets a
  // copy. Changing that copy cannot alter the kept CRS, which is const.
  if (auto hit = memo->find(key)) return **hit;
  ProjResult<Crs> crs = make();
  // Only successes are kept. A failed build is returned as it is and tried again on the next call.
  if (crs) memo->keep(key, std::make_shared<const Crs>(*crs));
  return crs;
}

}  // namespace

// Adds the area of use to what build_crs_uncached gives. The result goes into the `created` memo
// and never into `built`: both use the same keys, but their values differ by that area, so mixing
// them would make the outcome depend on which method ran first.
ProjResult<Crs> AuthorityFactory::create_crs(std::string_view authority, std::string_view code) const {
  return remembered_crs(memos_ ? &memos_->created : nullptr, authority, code, [&]() -> ProjResult<Crs> {
    Crs crs = TRY(build_crs_uncached(authority, code));
    // The area is optional: a kind without a usage table, or a lookup that yields nothing, leaves
    // the CRS without one and is no failure.
    if (const auto table = usage_table(crs))
      if (auto area = usage_for(db_, *table, authority, code)) crs.set_area_of_use(std::move(*area));
    return crs;
  });
}

// Gives the EPSG CRS without its area of use, or null when it cannot be built. On a hit the kept
// object itself is shared rather than copied; on a miss build_crs fills the memo and this call
// wraps its own copy, so two calls may return different pointers to equal CRSs.
std::shared_ptr<const Crs> AuthorityFactory::shared_crs_by_code(std::string_view code) const {
  if (memos_ != nullptr) {
    if (auto hit = memos_->built.find(memo::key_of({"EPSG", code}))) return *hit;
  }
  ProjResult<Crs> crs = build_crs("EPSG", code);
  return crs ? std::make_shared<const Crs>(std::move(*crs)) : nullptr;
}

// Compares with the full result of create_crs, area of use included, not with that of build_crs. A
// hit is compared in place without copying the CRS, and a code that cannot be created gives false.
bool AuthorityFactory::is_created_crs(const Crs& crs, std::string_view authority, std::string_view code) const {
  if (memos_ != nullptr) {
    if (auto hit = memos_->created.find(memo::key_of({authority, code}))) return **hit == crs;
  }
  const ProjResult<Crs> created = create_crs(authority, code);
  return created && *created == crs;
}

// The variant without area of use, also used for the parts of a compound CRS.
ProjResult<Crs> AuthorityFactory::build_crs(std::string_view authority, std::string_view code) const {
  return remembered_crs(memos_ ? &memos_->built : nullptr, authority, code,
                        [&] { return build_crs_uncached(authority, code); });
}

// Tries the registry tables in a fixed order: geodetic, projected, vertical, compound. The first
// usable row decides, and a failure after that point is returned instead of trying the next table.
// A lookup that yields no row, or a geodetic row of another type, moves on.
ProjResult<Crs> AuthorityFactory::build_crs_uncached(std::string_view authority, std::string_view code) const {
  // Geodetic: geographic and geocentric rows only. The datum is always an
  // EPSG datum.
  if (auto row = db_.get_geodetic_crs_row(authority, code); row && row->type.size() >= 10) {
    // The prefix test accepts types such as "geographic 2D" and "geographic 3D", while
    // "geocentric" must match as a whole. Both words have ten letters, hence the length test
    // above.
    const bool geographic = row->type.starts_with("geographic");
    if (geographic || row->type == "geocentric") {
      const std::string tokens = TRY(geodetic_proj_tokens(db_, row->datum_code));
      const std::string text = geographic ? "+proj=longlat " + tokens + " +no_defs +type=crs"
                                          : "+proj=geocent " + tokens + " +units=m +no_defs +type=crs";
      Crs crs = TRY(Crs::from_proj_string(text));
      factory::stamp(crs, row->name, authority, code);
      if (auto* datum = geodetic_datum_of(crs)) patch_frame_names(*datum, row->datum_code);
      // The registry's axes replace the parsed ones only when they could be read in full.
      // Otherwise the coordinate system from the PROJ string stays, and the build goes on.
      if (auto cs = geodetic_axes(authority, code, !geographic)) {
        if (auto* g = crs.get_if<tervane_crs::GeographicCrs>()) g->cs = std::move(*cs);
        else if (auto* c = crs.get_if<tervane_crs::GeocentricCrs>()) c->cs = std::move(*cs);
      }
      // Unlike the axes and names, a failed ensemble lookup fails the whole CRS; a datum that
      // simply has no ensemble passes.
      TRY_VOID(attach_geodetic_ensemble(crs, row->datum_code));
      return crs;
    }
  }

  // Projected: conversion and base CRS are EPSG objects.
  if (auto row = db_.get_projected_crs_row(authority, code)) {
    // These lookups use "EPSG" whatever authority was asked for, and a missing conversion or base
    // row ends the build with its error.
    const ConversionRecord conversion = TRY(db_.get_conversion("EPSG", row->conversion_code));
    const GeodeticCrsRow base = TRY(db_.get_geodetic_crs_row("EPSG", row->geodetic_crs_code));
    const std::string tokens = TRY(geodetic_proj_tokens(db_, base.datum_code));
    // This one unit feeds both the PROJ string and the axes set below. Reading it twice or
    // changing one use would let the numbers of the projection and the units of its axes disagree.
    const ProjectedUnit unit = TRY(projected_axis_unit(authority, code));
    const std::string text = TRY(projected_proj_string(db_, conversion, tokens, unit, base.datum_code));
    Crs crs = TRY(Crs::from_proj_string(text));
    factory::stamp(crs, row->name, authority, code);
    // Names and identifiers of the base CRS have to be filled in here, since stamp reaches only
    // the outer CRS. If the string was read as some other kind, this block is skipped and the CRS
    // keeps its parsed axes.
    if (auto* projected = crs.get_if<tervane_crs::ProjectedCrs>()) {
      projected->base_crs.name = base.name;
      projected->base_crs.identifier = tervane_crs::Identifier{"EPSG", row->geodetic_crs_code};
      patch_frame_names(projected->base_crs.datum, base.datum_code);
      auto turned = projected_turned_axes(authority, code, unit);
      // Axes read from the registry are used only when one of them points south or west; all other
      // CRSs get the standard plane axes in the same unit.
      projected->cs = turned ? std::move(*turned) : tervane_crs::cartesian_cs_2d(unit.name, unit.factor);
    }
    TRY_VOID(attach_geodetic_ensemble(crs, base.datum_code));
    return crs;
  }

  // Vertical: made directly.
  if (auto row = db_.vertical_crs_row(authority, code)) {
    const UnitRecord unit_row = TRY(db_.get_unit(row->uom_auth_name, row->uom_code));
    const tervane_crs::UnitOfMeasure unit{unit_row.name, unit_row.conv_factor, unit_kind(unit_row.type)};
    // Decides the sign of the axis: "Depth" or "down" in any case gives a depth system, and every
    // other orientation, "up" included, gives a height system.
    const bool down = equals_ascii_nocase(row->orientation, "depth") || equals_ascii_nocase(row->orientation, "down");
    const std::optional<DatumEnsembleRecord> ensemble = TRY(db_.get_vertical_datum_ensemble("EPSG", row->datum_code));
    tervane_crs::VerticalCrs v;
    v.name = row->name;
    v.datum.name = row->datum_name;
    v.datum.identifier = tervane_crs::Identifier{"EPSG", row->datum_code};
    if (ensemble) v.datum.ensemble = datum_ensemble_from_record(*ensemble);
    v.cs = down ? tervane_crs::CoordinateSystem::vertical_depth(unit)
                : tervane_crs::CoordinateSystem::vertical_with_unit(unit);
    // Set by hand because stamp needs a Crs, and v is wrapped in one only on return.
    v.identifier = tervane_crs::Identifier{std::string(authority), std::string(code)};
    return Crs(std::move(v));
  }

  // Compound: its components with their own authorities.
  if (auto row = db_.compound_crs_components(authority, code)) {
    // The parts come from build_crs, so they carry no area of use of their own; create_crs puts
    // one on the compound CRS as a whole. If either part fails, the compound fails with that
    // error.
    Crs horizontal = TRY(build_crs(row->horiz_crs_auth_name, row->horiz_crs_code));
    Crs vertical = TRY(build_crs(row->vertical_crs_auth_name, row->vertical_crs_code));
    Crs crs = Crs::compound(row->name, std::move(horizontal), std::move(vertical));
    factory::stamp(crs, row->name, authority, code);
    return crs;
  }

  // Reached when no table gave a usable row, so an unknown code ends here too.
  return Fail(ProjError::FileNotFoundOrInvalid);
}

// Finds the unit by going from the CRS row to its coordinate system and on to the first axis.
// Failed queries for the CRS or its axes are errors, but gaps in the data (no row, no coordinate
// system, no axes, no unit code) mean metres.
ProjResult<ProjectedUnit> AuthorityFactory::projected_axis_unit(std::string_view authority,
                                                                std::string_view code) const {
  // A malformed argument is an error, whereas the same test on codes read from the row below only
  // falls back to metres.
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return Fail(ProjError::IllegalParameterValue);
  const auto crs_rows = db_.query(
      "SELECT coordinate_system_auth_name, coordinate_system_code FROM projected_crs WHERE auth_name=$1 AND code=$2",
      {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  if (!crs_rows) return Fail(ProjError::Other);
  if (crs_rows->empty()) return ProjectedUnit::metre();
  const auto& crs_values = crs_rows->front().values();
  const std::optional<std::string> cs_auth = value_text(crs_values, 0);
  const std::optional<std::string> cs_code = value_text(crs_values, 1);
  if (!cs_auth || !cs_code || !factory_is_safe_code(*cs_auth) || !factory_is_safe_code(*cs_code))
    return ProjectedUnit::metre();

  const auto axes = TRY(db_.query_raw("SELECT uom_auth_name, uom_code FROM axis WHERE coordinate_system_auth_name=$1 "
                                      "AND coordinate_system_code=$2 ORDER BY coordinate_system_order ASC",
                                      {sql_helpers::text_value(*cs_auth), sql_helpers::code_value(*cs_code)}));
  if (axes.empty()) return ProjectedUnit::metre();
  // The first axis in coordinate system order stands for both; the units of later axes are not
  // looked at.
  const auto& axis = axes.front().values();
  const std::optional<std::string> unit_code = value_code(axis);
  if (!unit_code) return ProjectedUnit::metre();
  const std::string unit_auth = value_text(axis, 0).value_or("EPSG");

  // The name "metre" and factor 1.0 remain when the unit row cannot be read.
  ProjectedUnit out{"", "metre", 1.0};
  if (factory_is_safe_code(unit_auth) && factory_is_safe_code(*unit_code)) {
    if (auto unit = db_.get_unit(unit_auth, *unit_code)) {
      out.name = unit->name;
      out.factor = unit->conv_factor;
    }
  }
  // Must follow the lookup, because the token is derived from the final factor as well as the unit
  // code.
  out.token = linear_unit_token(out.factor, *unit_code);
  return out;
}

// Gives the registry's axes for a projected CRS that counts towards the south or west, and none
// otherwise. Every failure is also none, so the caller cannot tell an ordinary CRS from an
// unreadable one and uses the standard axes for both.
std::optional<tervane_crs::CoordinateSystem> AuthorityFactory::projected_turned_axes(std::string_view authority,
                                                                                     std::string_view code,
                                                                                     const ProjectedUnit& unit) const {
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return std::nullopt;
  const auto crs_rows = db_.query(
      "SELECT coordinate_system_auth_name, coordinate_system_code FROM projected_crs WHERE auth_name=$1 AND code=$2",
      {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  if (!crs_rows || crs_rows->empty()) return std::nullopt;
  const std::optional<std::string> cs_auth = value_text(crs_rows->front().values(), 0);
  const std::optional<std::string> cs_code = value_text(crs_rows->front().values(), 1);
  if (!cs_auth || !cs_code || !factory_is_safe_code(*cs_auth) || !factory_is_safe_code(*cs_code)) return std::nullopt;
  const auto axes = db_.query("SELECT name, abbrev, orientation FROM axis WHERE coordinate_system_auth_name=$1 AND "
                              "coordinate_system_code=$2 ORDER BY coordinate_system_order ASC",
                              {sql_helpers::text_value(*cs_auth), sql_helpers::code_value(*cs_code)});
  // A plane needs exactly two axes; any other count is refused.
  if (!axes || axes->size() != 2) return std::nullopt;
  tervane_crs::CoordinateSystem cs;
  cs.kind = tervane_crs::CsKind::Cartesian2D;
  for (const calvet_core::Row& row : *axes) {
    const auto& v = row.values();
    const std::optional<std::string> name = value_text(v, 0), abbrev = value_text(v, 1), orientation = value_text(v, 2);
    const auto direction = orientation ? axis_direction(*orientation) : std::nullopt;
    // One unreadable axis discards the whole system, so that registry axes are never mixed with
    // guessed ones. A missing abbreviation alone is tolerated and becomes empty text.
    if (!name || !direction) return std::nullopt;
    cs.axes.push_back({*name, abbrev.value_or(""), *direction,
                       tervane_crs::UnitOfMeasure{unit.name, unit.factor, tervane_crs::UnitKind::Linear}});
  }
  const auto letters = tervane_crs::plane_axis_letters(cs);
  // Looks for either letter, not the pair. Axes south and west pass, and so does one of them
  // beside north or east; east and north in either order give none.
  if (!letters || letters->find_first_of("sw") == std::string::npos) return std::nullopt;
  return cs;
}

// Reads the axes of a geographic or geocentric CRS, each with its own unit, in registry order. It
// gives either the complete system or none, and with none the caller keeps the parsed axes.
std::optional<tervane_crs::CoordinateSystem> AuthorityFactory::geodetic_axes(std::string_view authority,
                                                                             std::string_view code,
                                                                             bool geocentric) const {
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return std::nullopt;
  const auto crs_rows = db_.query(
      "SELECT coordinate_system_auth_name, coordinate_system_code FROM geodetic_crs WHERE auth_name=$1 AND code=$2",
      {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  if (!crs_rows || crs_rows->empty()) return std::nullopt;
  const std::optional<std::string> cs_auth = value_text(crs_rows->front().values(), 0);
  const std::optional<std::string> cs_code = value_text(crs_rows->front().values(), 1);
  if (!cs_auth || !cs_code || !factory_is_safe_code(*cs_auth) || !factory_is_safe_code(*cs_code)) return std::nullopt;

  const auto axes = db_.query("SELECT name, abbrev, orientation, uom_auth_name, uom_code FROM axis WHERE "
                              "coordinate_system_auth_name=$1 AND coordinate_system_code=$2 ORDER BY "
                              "coordinate_system_order ASC",
                              {sql_helpers::text_value(*cs_auth), sql_helpers::code_value(*cs_code)});
  if (!axes || axes->empty() || axes->size() > 3) return std::nullopt;
  tervane_crs::CoordinateSystem cs;
  cs.kind = geocentric ? tervane_crs::CsKind::Geocentric
                       : axes->size() == 3 ? tervane_crs::CsKind::Ellipsoidal3D : tervane_crs::CsKind::Ellipsoidal2D;
  // Geocentric coordinates need all of X, Y and Z, while a geographic CRS may have fewer than
  // three axes.
  if (geocentric && axes->size() != 3) return std::nullopt;
  for (const calvet_core::Row& row : *axes) {
    const auto& v = row.values();
    const std::optional<std::string> name = value_text(v, 0), abbrev = value_text(v, 1), orientation = value_text(v, 2);
    const std::optional<std::string> uom_auth = value_text(v, 3), uom_code = value_text(v, 4);
    if (!name || !orientation || !uom_auth || !uom_code) return std::nullopt;
    const auto direction = axis_direction(*orientation);
    if (!direction) return std::nullopt;
    // EPSG 9122 is the degree whose written form the data supplier picks,
    // and the angle units without a factor name only a written form of
    // degrees (degree minute second hemisphere, ...): as a number each is
    // the degree, and it is named so.
    ProjResult<UnitRecord> unit = db_.get_unit(*uom_auth, *uom_code);
    // Only a unit that exists as an angle without a factor is replaced by the degree, whose factor
    // is about 0.0174533. A unit that fails for another reason stays failed, and the next line
    // gives up the axes.
    if (!unit && angle_without_factor(*uom_auth, *uom_code)) unit = UnitRecord{"degree", "angle", kDegree};
    if (!unit) return std::nullopt;
    // Changes the name alone; the factor is the one already found.
    if (*uom_code == "9122") unit->name = "degree";
    cs.axes.push_back({*name, abbrev.value_or(""), *direction,
                       tervane_crs::UnitOfMeasure{unit->name, unit->conv_factor, unit_kind(unit->type)}});
  }
  return cs;
}

// Asks the table directly whether the factor is NULL, which separates such a unit from one that
// does not exist. The type test keeps a length without a factor from being taken for degrees, and
// a failed query counts as no.
bool AuthorityFactory::angle_without_factor(std::string_view authority, std::string_view code) const {
  const auto rows = db_.query(
      "SELECT type FROM unit_of_measure WHERE auth_name=$1 AND code=$2 AND conv_factor IS NULL",
      {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  return rows && !rows->empty() && value_text(rows->front().values(), 0) == "angle";
}

// Fills in what the registry knows and reports nothing: where a lookup fails, the parsed value
// stays. Without a datum row nothing changes, and without an ellipsoid row the names and
// identifier set before it still hold.
void AuthorityFactory::patch_frame_names(tervane_crs::GeodeticReferenceFrame& datum,
                                         std::string_view datum_code) const {
  const auto row = db_.get_datum("EPSG", datum_code);
  if (!row) return;
  datum.name = row->name;
  datum.identifier = tervane_crs::Identifier{"EPSG", std::string(datum_code)};
  // The zeros of a datum the PROJ datum table names (WGS 84, NAD83) are
  // the datum's own, no shift of the CRS's.
  if (datum.towgs84) datum.shift_from_name = true;
  // Only the name is replaced; the meridian's longitude remains as parsed.
  if (row->prime_meridian_code != "8901")
    if (const auto pm = db_.get_prime_meridian("EPSG", row->prime_meridian_code)) datum.prime_meridian.name = pm->name;
  const auto e = db_.get_ellipsoid("EPSG", row->ellipsoid_code);
  if (!e) return;
  const double a = e->semi_major_axis;
  // Here the inverse flattening is preferred over the semi-minor axis, and with neither the two
  // equal axes make a sphere.
  const ProjResult<tervane_core::Ellipsoid> made = e->inv_flattening    ? tervane_core::Ellipsoid::from_a_rf(a, *e->inv_flattening)
                                                   : e->semi_minor_axis ? tervane_core::Ellipsoid::from_a_b(a, *e->semi_minor_axis)
                                                                        : tervane_core::Ellipsoid::from_a_b(a, a);
  // A sphere that the PROJ string fixed stays a sphere.
  if (made && (std::fabs(made->es) < 1e-12 || std::fabs(datum.ellipsoid.es) >= 1e-12)) datum.ellipsoid = *made;
  // The name changes even where the parsed shape was kept. With a parsed es of 0 and a registry es
  // near 0.0067, both tests above fail, so the figure stays a sphere but bears the registry's
  // name.
  datum.ellipsoid_name = e->name;
}

// Having no ensemble is success; only a failed lookup is an error. The ensemble goes to the CRS's
// own datum or, for a projected CRS, to that of its base.
ProjResult<void> AuthorityFactory::attach_geodetic_ensemble(Crs& crs, std::string_view datum_code) const {
  const std::optional<DatumEnsembleRecord> record = TRY(db_.get_geodetic_datum_ensemble("EPSG", datum_code));
  if (!record) return {};
  tervane_crs::DatumEnsemble ensemble = datum_ensemble_from_record(*record);
  if (auto* datum = geodetic_datum_of(crs)) datum->ensemble = std::move(ensemble);
  else if (auto* projected = crs.get_if<tervane_crs::ProjectedCrs>()) projected->base_crs.datum.ensemble = std::move(ensemble);
  return {};
}

}  // namespace tervane_db
