// Units and axes as WKT states them. A unit or axis the reader cannot apply
// is refused here, with the reason, rather than read as the metre, the
// degree or the usual axis: such a CRS would move every point by the
// difference without any sign of it.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "support/ascii.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

// Reads unit, axis and CS nodes of a WKT tree into values a CRS builder can apply, and answers
// what it cannot apply with a ProjError that quotes the offending name. Unit reading ends in
// read_unit, which takes the written factor or else looks the name up in a constant table;
// cs_unit, axis_unit and parameter_unit_factor first settle which node and which kind apply. The
// declaration from read_cs_declaration feeds cs_unit and unit_of_no_axis, and the axes from
// read_axes feed axis_unit together with the unit cs_unit found. Axes and declarations point into
// the node tree, so the tree must outlive them.
struct NamedUnit {
  std::string_view name;  // lower case, words apart by single blanks
  UnitKind kind;
  // Multiplier to the base of the kind: metre for Linear, radian for Angular, one for Scale.
  double factor;
};

constexpr double kDegree = std::numbers::pi / 180.0;
// About 0.3048006096, two parts per million longer than the 0.3048 foot. Mixing the two would
// shift a coordinate of 600 km by about 1.2 m, so they need separate entries.
constexpr double kUsFoot = 1200.0 / 3937.0;

// The units the system knows by name, in the spellings that WKT producers
// give them: a unit written without its factor is one of these or refused.
constexpr NamedUnit kNamedUnits[] = {
    {"metre", UnitKind::Linear, 1.0},
    {"meter", UnitKind::Linear, 1.0},
    {"metres", UnitKind::Linear, 1.0},
    {"meters", UnitKind::Linear, 1.0},
    {"m", UnitKind::Linear, 1.0},
    {"kilometre", UnitKind::Linear, 1000.0},
    {"kilometer", UnitKind::Linear, 1000.0},
    {"km", UnitKind::Linear, 1000.0},
    {"decimetre", UnitKind::Linear, 0.1},
    {"decimeter", UnitKind::Linear, 0.1},
    {"centimetre", UnitKind::Linear, 0.01},
    {"centimeter", UnitKind::Linear, 0.01},
    {"millimetre", UnitKind::Linear, 0.001},
    {"millimeter", UnitKind::Linear, 0.001},
    {"foot", UnitKind::Linear, 0.3048},
    {"feet", UnitKind::Linear, 0.3048},
    {"ft", UnitKind::Linear, 0.3048},
    {"international foot", UnitKind::Linear, 0.3048},
    {"us survey foot", UnitKind::Linear, kUsFoot},
    {"foot us", UnitKind::Linear, kUsFoot},
    {"us ft", UnitKind::Linear, kUsFoot},
    {"inch", UnitKind::Linear, 0.0254},
    {"us survey inch", UnitKind::Linear, 1.0 / 39.37},
    {"yard", UnitKind::Linear, 0.9144},
    {"us survey yard", UnitKind::Linear, 3.0 * kUsFoot},
    {"fathom", UnitKind::Linear, 1.8288},
    {"chain", UnitKind::Linear, 20.1168},
    {"us survey chain", UnitKind::Linear, 66.0 * kUsFoot},
    {"link", UnitKind::Linear, 0.201168},
    {"statute mile", UnitKind::Linear, 1609.344},
    {"mile", UnitKind::Linear, 1609.344},
    {"us survey mile", UnitKind::Linear, 5280.0 * kUsFoot},
    {"nautical mile", UnitKind::Linear, 1852.0},
    {"degree", UnitKind::Angular, kDegree},
    {"degrees", UnitKind::Angular, kDegree},
    {"deg", UnitKind::Angular, kDegree},
    {"grad", UnitKind::Angular, std::numbers::pi / 200.0},
    {"gon", UnitKind::Angular, std::numbers::pi / 200.0},
    {"radian", UnitKind::Angular, 1.0},
    {"radians", UnitKind::Angular, 1.0},
    {"rad", UnitKind::Angular, 1.0},
    {"milliradian", UnitKind::Angular, 1e-3},
    {"microradian", UnitKind::Angular, 1e-6},
    {"arc minute", UnitKind::Angular, std::numbers::pi / 10800.0},
    {"arc second", UnitKind::Angular, std::numbers::pi / 648000.0},
    {"unity", UnitKind::Scale, 1.0},
    {"parts per million", UnitKind::Scale, 1e-6},
    {"ppm", UnitKind::Scale, 1e-6},
    {"parts per billion", UnitKind::Scale, 1e-9},
};

// Letter case, and blanks, hyphens and underscores between words, do not
// tell units apart ("US_survey_foot", "Arc-second").
bool same_unit_name(std::string_view written, std::string_view known) {
  // Both names are walked in step, one written character for each known one. "US_survey_foot"
  // therefore matches "us survey foot", but a doubled blank does not.
  std::size_t i = 0;
  for (const char k : known) {
    if (i >= written.size()) return false;
    const char w = written[i++];
    const bool gap = w == ' ' || w == '_' || w == '-';
    if (k == ' ' ? !gap : support::ascii_lower(w) != k) return false;
  }
  // Leftover characters mean a longer name: "metres" does not match "metre" and needs its own
  // table entry.
  return i == written.size();
}

// The phrase brings its own article and callers append " unit". Linear leaves the switch by break
// so that the function returns a value on every path.
std::string_view kind_text(UnitKind kind) {
  switch (kind) {
    case UnitKind::Angular: return "an angular";
    case UnitKind::Scale: return "a scale";
    case UnitKind::Linear: break;
  }
  return "a length";
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The ISO 19162 axis directions; those that a coordinate system of this
// system can hold map to their AxisDirection.
struct DirectionWord {
  std::string_view word;
  // Empty for a direction that is known but has no AxisDirection. read_axes accepts such a word
  // and passes the empty value on, so callers must test it before use.
  std::optional<AxisDirection> direction;
};

constexpr DirectionWord kDirections[] = {
    {"north", AxisDirection::North},
    {"northNorthEast", std::nullopt},
    {"northEast", std::nullopt},
    {"eastNorthEast", std::nullopt},
    {"east", AxisDirection::East},
    {"eastSouthEast", std::nullopt},
    {"southEast", std::nullopt},
    {"southSouthEast", std::nullopt},
    {"south", AxisDirection::South},
    {"southSouthWest", std::nullopt},
    {"southWest", std::nullopt},
    {"westSouthWest", std::nullopt},
    {"west", AxisDirection::West},
    {"westNorthWest", std::nullopt},
    {"northWest", std::nullopt},
    {"northNorthWest", std::nullopt},
    {"up", AxisDirection::Up},
    {"down", AxisDirection::Down},
    {"geocentricX", AxisDirection::GeocentricX},
    {"geocentricY", AxisDirection::GeocentricY},
    {"geocentricZ", AxisDirection::GeocentricZ},
    {"columnPositive", AxisDirection::ColumnPositive},
    {"columnNegative", AxisDirection::ColumnNegative},
    {"rowPositive", AxisDirection::RowPositive},
    {"rowNegative", AxisDirection::RowNegative},
    {"displayRight", std::nullopt},
    {"displayLeft", std::nullopt},
    {"displayUp", std::nullopt},
    {"displayDown", std::nullopt},
    {"forward", std::nullopt},
    {"aft", std::nullopt},
    {"port", std::nullopt},
    {"starboard", std::nullopt},
    {"clockwise", std::nullopt},
    {"counterClockwise", std::nullopt},
    {"towards", AxisDirection::Towards},
    {"awayFrom", AxisDirection::AwayFrom},
    {"future", AxisDirection::Future},
    {"past", AxisDirection::Past},
    {"unspecified", AxisDirection::Unspecified},
    {"other", std::nullopt},  // WKT1
};

}  // namespace

// The tolerance is relative to the larger factor and presumes positive factors. A degree written
// as 0.0174532925199433 equals pi/180 here, while the two feet, 6.1e-7 apart, stay different.
bool same_unit_factor(double x, double y) noexcept { return std::fabs(x - y) <= 1e-12 * std::max(x, y); }

ProjError wkt_refusal(std::string text) { return ProjError::invalid_crs(std::nullopt, std::move(text)); }

// nullopt covers two cases: plain UNIT, whose kind depends on its place, and keywords such as
// TIMEUNIT that have no kind here. Callers that must tell them apart compare with "UNIT"
// themselves.
std::optional<UnitKind> unit_keyword_kind(std::string_view keyword) noexcept {
  if (keyword_equals(keyword, "ANGLEUNIT")) return UnitKind::Angular;
  if (keyword_equals(keyword, "LENGTHUNIT")) return UnitKind::Linear;
  if (keyword_equals(keyword, "SCALEUNIT")) return UnitKind::Scale;
  return std::nullopt;
}

bool is_unit_keyword(std::string_view keyword) noexcept {
  for (std::string_view k : {"UNIT", "ANGLEUNIT", "LENGTHUNIT", "SCALEUNIT", "TIMEUNIT", "PARAMETRICUNIT"})
    if (keyword_equals(keyword, k)) return true;
  return false;
}

// Returns the first unit child of whatever sort, TIMEUNIT included, so the caller still has to
// check its kind. The pointer refers into the given node.
const WktNode* unit_child(const WktNode& node) noexcept {
  for (const auto& v : node.values)
    if (v.kind == WktValue::Kind::Node && is_unit_keyword(v.node.keyword)) return &v.node;
  return nullptr;
}

// The kind is part of the match: "degree" asked for as Linear gives nullopt. An empty name matches
// no entry.
std::optional<double> known_unit_factor(std::string_view name, UnitKind kind) noexcept {
  for (const NamedUnit& u : kNamedUnits)
    if (u.kind == kind && same_unit_name(name, u.name)) return u.factor;
  return std::nullopt;
}

ProjResult<UnitOfMeasure> read_unit(const WktNode& unit, UnitKind kind) {
  const std::string_view name = unit.first_quoted().value_or("");
  const std::optional<UnitKind> stated = unit_keyword_kind(unit.keyword);
  // Refuses a typed keyword of the wrong kind, such as ANGLEUNIT for a length, and also a keyword
  // with no kind that is not plain UNIT, such as TIMEUNIT.
  if ((stated && *stated != kind) || (!stated && !keyword_equals(unit.keyword, "UNIT")))
    return fail(wkt_refusal("the unit " + quoted(name) + " of " + unit.keyword + " stands where " +
                            std::string(kind_text(kind)) + " unit is needed"));
  // A plain UNIT takes the kind of its place, unless its name says another.
  if (!stated)
    for (const UnitKind other : {UnitKind::Linear, UnitKind::Angular, UnitKind::Scale})
      if (other != kind && known_unit_factor(name, other) && !known_unit_factor(name, kind))
        return fail(wkt_refusal("the unit " + quoted(name) + " is " + std::string(kind_text(other)) + " unit where " +
                                std::string(kind_text(kind)) + " unit is needed"));
  // A written factor wins over the table, so an unknown name is accepted if it has one. The name
  // check has already run by then: UNIT["degree",0.0174] in the place of a length is refused
  // despite its factor.
  std::optional<double> factor = unit.nth_number(0);
  // UNIT["US_survey_foot"] without a number gets 1200/3937 here.
  if (!factor) factor = known_unit_factor(name, kind);
  if (!factor)
    return fail(wkt_refusal("the unit " + quoted(name) + " has no conversion factor and is not " +
                            std::string(kind_text(kind)) + " unit known by name"));
  // Factors that are not positive were refused when the text was read.
  return UnitOfMeasure{name.empty() ? std::string("unknown") : std::string(name), *factor, kind};
}

// Axes keep the order of the text, and a CRS without any gives an empty list rather than an error.
// polar_pairs lets both axes point north or both south, as polar grids have them.
ProjResult<std::vector<StatedAxis>> read_axes(const WktNode& crs, bool polar_pairs) {
  std::vector<StatedAxis> out;
  for (const auto& v : crs.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "AXIS")) continue;
    const WktNode& a = v.node;
    StatedAxis axis{&a, std::string(a.first_quoted().value_or("")), {}, std::nullopt,
                    a.child_node("MERIDIAN") != nullptr};
    // The direction is the first bare word of the axis; the quoted name and nested nodes are
    // values of other kinds.
    const WktValue* word = nullptr;
    for (const auto& w : a.values)
      if (w.kind == WktValue::Kind::Word) {
        word = &w;
        break;
      }
    if (word == nullptr) return fail(wkt_refusal("the axis " + quoted(axis.name) + " states no direction"));
    // The search need not stop at a hit, as the words in the table differ from one another even
    // without regard to letter case.
    const DirectionWord* known = nullptr;
    for (const DirectionWord& d : kDirections)
      if (keyword_equals(word->text, d.word)) known = &d;
    if (known == nullptr)
      return fail(wkt_refusal("the axis " + quoted(axis.name) + " has the unknown direction " + quoted(word->text)));
    // Storing the table's spelling instead of the written one lets the duplicate check below
    // compare plain text.
    axis.word = known->word;
    axis.direction = known->direction;
    // Comparing words rather than directions also catches two "northEast" axes, which have no
    // AxisDirection. A repeated word passes only if both axes have a MERIDIAN, or if polar_pairs
    // is set and the word is north or south; two "east" axes fail even then. The new axis is added
    // afterwards, so it never meets itself.
    for (const StatedAxis& before : out)
      if (before.word == axis.word && !(before.meridian && axis.meridian) &&
          !(polar_pairs && (axis.direction == AxisDirection::North || axis.direction == AxisDirection::South)))
        return fail(wkt_refusal("two axes point " + std::string(axis.word)));
    out.push_back(std::move(axis));
  }
  return out;
}

// Meant for an axis that read_axes accepted but the caller's coordinate system cannot hold; it
// needs the word that read_axes filled in.
ProjError axis_not_of_cs(const StatedAxis& axis, std::string_view cs) {
  return wkt_refusal("the axis " + quoted(axis.name) + " points " + std::string(axis.word) +
                     ", which is no direction of " + std::string(cs));
}

ProjResult<CsDeclaration> read_cs_declaration(const WktNode& crs) {
  const WktNode* cs = crs.child_node("CS");
  // WKT1 has no CS node, so its absence yields a default declaration and is no error.
  if (cs == nullptr) return CsDeclaration{};
  const WktValue* word = nullptr;
  for (const auto& v : cs->values)
    if (v.kind == WktValue::Kind::Word) {
      word = &v;
      break;
    }
  const std::optional<double> n = cs->nth_number(0);
  // The bounds make the cast below give 1, 2 or 3, and the negated test refuses NaN as well.
  if (word == nullptr || !n || !(*n >= 1.0 && *n < 4.0))
    return fail(wkt_refusal("the coordinate system of " + quoted(crs.name_or_unknown()) +
                            " states no type and dimension"));
  // Lower case lets callers compare the type with fixed text however it was written.
  std::string kind(word->text);
  for (char& c : kind) c = support::ascii_lower(c);
  return CsDeclaration{std::move(kind), static_cast<std::size_t>(*n), cs};
}

// Finds the unit stated for a whole coordinate system, for one kind per call. generic_is_this_kind
// tells whether a plain UNIT belongs to this kind, which its keyword cannot say. The first match
// wins, with the CRS node searched before the CS node.
ProjResult<std::optional<UnitOfMeasure>> cs_unit(const WktNode& crs, const CsDeclaration& decl, UnitKind kind,
                                                 bool generic_is_this_kind) {
  // The unit after the axes; some writers put it inside CS instead.
  for (const WktNode* holder : {&crs, decl.node}) {
    if (holder == nullptr) continue;
    for (const auto& v : holder->values) {
      if (v.kind != WktValue::Kind::Node || !is_unit_keyword(v.node.keyword)) continue;
      const std::optional<UnitKind> stated = unit_keyword_kind(v.node.keyword);
      const bool generic = keyword_equals(v.node.keyword, "UNIT");
      // A unit of another kind is passed over, not refused, so a CRS with both ANGLEUNIT and
      // LENGTHUNIT can be read in two calls.
      if ((stated && *stated == kind) || (generic && generic_is_this_kind))
        return std::optional<UnitOfMeasure>(TRY(read_unit(v.node, kind)));
    }
  }
  // An empty optional is a success and means that no such unit was stated; axis_unit then turns to
  // its fallback.
  return std::optional<UnitOfMeasure>();
}

// Reports a typed unit that cs_unit would pass over in silence. nullopt means there is none;
// otherwise the refusal for the first one is returned for the caller to pass on. With only Linear
// in taken, an ANGLEUNIT is refused.
std::optional<ProjError> unit_of_no_axis(const WktNode& crs, const CsDeclaration& decl,
                                         std::initializer_list<UnitKind> taken, std::string_view cs) {
  for (const WktNode* holder : {&crs, decl.node}) {
    if (holder == nullptr) continue;
    for (const auto& v : holder->values) {
      if (v.kind != WktValue::Kind::Node || !is_unit_keyword(v.node.keyword)) continue;
      const std::optional<UnitKind> kind = unit_keyword_kind(v.node.keyword);
      // A keyword without a kind, such as TIMEUNIT, never fits, so it is refused whatever taken
      // holds.
      const bool fits = kind && std::find(taken.begin(), taken.end(), *kind) != taken.end();
      if (fits || keyword_equals(v.node.keyword, "UNIT")) continue;
      return wkt_refusal("the unit " + quoted(v.node.first_quoted().value_or("")) + " of " + v.node.keyword +
                         " is no unit of " + std::string(cs));
    }
  }
  return std::nullopt;
}

// The axis's own unit comes first, then the one of the coordinate system, then the fallback. The
// kind of the fallback is also the kind an own unit must have, so it matters even when its factor
// goes unused. cs_level is returned without a check and must already be of that kind.
ProjResult<UnitOfMeasure> axis_unit(const StatedAxis& axis, const std::optional<UnitOfMeasure>& cs_level,
                                    UnitOfMeasure fallback) {
  if (const WktNode* own = unit_child(*axis.node)) {
    const std::optional<UnitKind> stated = unit_keyword_kind(own->keyword);
    // read_unit would refuse this keyword too, but its message would not name the axis.
    if (!stated && !keyword_equals(own->keyword, "UNIT"))
      return fail(wkt_refusal("the axis " + quoted(axis.name) + " has a unit of " + own->keyword));
    if (stated && *stated != fallback.kind)
      return fail(wkt_refusal("the axis " + quoted(axis.name) + " points " + std::string(axis.word) + " but has " +
                              std::string(kind_text(*stated)) + " unit"));
    // A plain UNIT gets this far without a known kind; read_unit still refuses it if its name,
    // such as "degree" on a length axis, belongs to another.
    return read_unit(*own, fallback.kind);
  }
  if (cs_level) return *cs_level;
  return fallback;
}

// kind goes in and out: a set kind is what the parameter's unit must have, an empty one is filled
// in from the unit found. Without a unit the result is an empty optional and kind stays as it was.
ProjResult<std::optional<double>> parameter_unit_factor(const WktNode& parameter, std::optional<UnitKind>& kind) {
  const WktNode* u = unit_child(parameter);
  if (u == nullptr) return std::optional<double>();
  const std::optional<UnitKind> stated = unit_keyword_kind(u->keyword);
  if (stated && kind && *stated != *kind)
    return fail(wkt_refusal("the parameter " + quoted(parameter.first_quoted().value_or("")) + " is given in " +
                            std::string(kind_text(*stated)) + " unit where " + std::string(kind_text(*kind)) +
                            " unit is needed"));
  // A plain UNIT on a parameter of unknown kind is taken as a length, so UNIT["degree"] is then
  // refused by read_unit. kind must be set before the next line dereferences it.
  if (!kind) kind = stated.value_or(UnitKind::Linear);
  return std::optional<double>(TRY(read_unit(*u, *kind)).factor);
}

}  // namespace tervane_crs::wkt::parser
