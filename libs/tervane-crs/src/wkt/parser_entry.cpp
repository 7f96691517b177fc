// The reader's entry, the root dispatch and the vertical, compound, bound,
// temporal and engineering CRS builders.

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "../projection_build.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_grids/nadcon.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;
using tokenizer::Token;

namespace {

enum class Root {
  Geodetic2,
  Projected2,
  DerivedProjected2,
  Vertical2,
  Compound,
  Bound,
  Temporal,
  Engineering,
  Geographic1,
  Geocentric1,
  Projected1,
  Vertical1,
};

struct RootEntry {
  std::string_view keyword;
  Root root;
};

constexpr std::array<RootEntry, 22> kRoots{{
    {"GEOGCRS", Root::Geodetic2},
    {"GEOGRAPHICCRS", Root::Geodetic2},
    {"GEODCRS", Root::Geodetic2},
    {"GEODETICCRS", Root::Geodetic2},
    {"BASEGEOGCRS", Root::Geodetic2},
    {"BASEGEODCRS", Root::Geodetic2},
    {"PROJCRS", Root::Projected2},
    {"PROJECTEDCRS", Root::Projected2},
    {"DERIVEDPROJCRS", Root::DerivedProjected2},
    {"VERTCRS", Root::Vertical2},
    {"VERTICALCRS", Root::Vertical2},
    {"COMPOUNDCRS", Root::Compound},
    {"COMPD_CS", Root::Compound},
    {"BOUNDCRS", Root::Bound},
    {"TIMECRS", Root::Temporal},
    {"ENGCRS", Root::Engineering},
    {"ENGINEERINGCRS", Root::Engineering},
    {"GEOGCS", Root::Geographic1},
    {"GEOCCS", Root::Geocentric1},
    {"PROJCS", Root::Projected1},
    {"VERT_CS", Root::Vertical1},
    {"VERTCS", Root::Vertical1},
}};

// Children of a compound CRS that are taken as components; anything else
// (ID, USAGE, REMARK, but also BASEGEOGCRS) is skipped.
constexpr std::array<std::string_view, 20> kComponentKeywords{
    "ENGCRS",      "GEOGCS",        "GEOCCS",         "PROJCS",         "VERTCS",       "GEOGCRS",
    "GEODCRS",     "PROJCRS",       "VERTCRS",        "TIMECRS",        "VERT_CS",      "BOUNDCRS",
    "COMPD_CS",    "GEODETICCRS",   "COMPOUNDCRS",    "GEOGRAPHICCRS",  "DERIVEDPROJCRS", "ENGINEERINGCRS",
    "PROJECTEDCRS", "VERTICALCRS"};

// Every keyword that opens a CRS: the roots above, and those of CRS kinds
// the reader refuses; then those of WKT2's coordinate operations, which are
// no CRS.
constexpr std::size_t kCrsKeywordCount = 25;
constexpr std::array<std::string_view, kCrsKeywordCount + 4> kWktRootKeywords{
    "GEOGCRS",     "GEOGRAPHICCRS",  "GEODCRS",        "GEODETICCRS",    "BASEGEOGCRS",    "BASEGEODCRS",
    "PROJCRS",     "PROJECTEDCRS",   "DERIVEDPROJCRS", "VERTCRS",        "VERTICALCRS",    "COMPOUNDCRS",
    "BOUNDCRS",    "TIMECRS",        "ENGCRS",         "ENGINEERINGCRS", "PARAMETRICCRS",  "GEOGCS",
    "GEOCCS",      "PROJCS",         "VERT_CS",        "VERTCS",         "COMPD_CS",       "LOCAL_CS",
    "FITTED_CS",   "COORDINATEOPERATION", "CONCATENATEDOPERATION", "POINTMOTIONOPERATION", "CONVERSION"};

ProjError unsupported_transformation(std::string_view what) {
  return ProjError::invalid_crs(std::nullopt, "the transformation of a bound CRS " + std::string(what) +
                                                  ": only translations, rotations and a scale difference "
                                                  "to WGS 84 are applied");
}

// A bound CRS's grids that cannot be applied as stated.
ProjError unsupported_grids(std::string_view what) {
  return ProjError::invalid_crs(std::nullopt, "the transformation of a bound CRS " + std::string(what) +
                                                  ": a datum's grids to WGS 84 are applied by the method NTv2 "
                                                  "(a latitude and longitude difference file) or NADCON (a "
                                                  "latitude difference file and a longitude difference file), "
                                                  "and a geoid by its height correction model file");
}

// The METHOD of a transformation as a refusal names it: "the method "NTv1"
// (EPSG:9614)", or "no method".
std::string method_named(const WktNode* method) {
  if (method == nullptr) return "no method";
  std::string out = "the method \"" + std::string(method->first_quoted().value_or("")) + "\"";
  if (const std::optional<std::uint32_t> code = epsg_code_of(*method)) out += " (EPSG:" + std::to_string(*code) + ")";
  return out;
}

// The elements whose grammar has numbers, and what each number is. The
// builders find a number by counting numbers only, so a word (nan, inf, a
// misspelt value) or a text in a number's place would be skipped, and the
// next number, or the element's default, taken in its place: a prime
// meridian "Paris" at Greenwich, a TOWGS84 shifted by one place, a false
// northing of 0. Such a value is refused wherever it stands.
struct NumberPlaces {
  std::string_view keyword;
  bool named;                              // a name in quotes may come first
  std::array<std::string_view, 7> places;  // the numbers after the name, in order
  bool required;                           // the first number has no default
  // What may stand in a number's place besides a number: the value of a
  // PARAMETER may be a text (a PROJ parameter such as an inner projection),
  // an identifier's code and version may be texts, a CS's type is a word
  // (whose absence the CS reader refuses).
  enum class Besides : unsigned char { Nothing, TextNotNumber, Text, TypeWord } besides = Besides::Nothing;
};

constexpr std::array<NumberPlaces, 9> kNumberPlaces{{
    {"PRIMEM", true, {"longitude"}, true},
    {"PRIMEMERIDIAN", true, {"longitude"}, true},
    {"TOWGS84",
     false,
     {"X-axis translation", "Y-axis translation", "Z-axis translation", "X-axis rotation", "Y-axis rotation",
      "Z-axis rotation", "scale difference"},
     false},
    {"PARAMETER", true, {"value"}, false, NumberPlaces::Besides::TextNotNumber},
    {"BBOX", false, {"south latitude", "west longitude", "north latitude", "east longitude"}, false},
    {"ENSEMBLEACCURACY", false, {"accuracy"}, false},
    {"ORDER", false, {"number"}, false},
    {"VERT_DATUM", true, {"datum type"}, false},
    {"CS", false, {"type", "dimension"}, false, NumberPlaces::Besides::TypeWord},
}};

std::string shown(const WktValue& v) {
  return v.kind == WktValue::Kind::Word ? "the word " + v.text : "the text \"" + v.text + "\"";
}

std::optional<ProjError> value_out_of_place(const WktNode& node) {
  using Besides = NumberPlaces::Besides;
  const bool identifier = keyword_equals(node.keyword, "ID") || keyword_equals(node.keyword, "AUTHORITY");
  static constexpr NumberPlaces kIdentifier{"ID", true, {"code", "version"}, false, Besides::Text};
  // Every unit element (UNIT, ANGLEUNIT, LENGTHUNIT, ...).
  static constexpr NumberPlaces kUnit{"UNIT", true, {"conversion factor"}, false};
  const NumberPlaces* row = identifier ? &kIdentifier : is_unit_keyword(node.keyword) ? &kUnit : nullptr;
  for (const auto& r : kNumberPlaces)
    if (row == nullptr && keyword_equals(node.keyword, r.keyword)) row = &r;
  if (row == nullptr) return std::nullopt;

  std::string head = node.keyword;
  std::size_t place = 0;
  bool named = false, number = false;
  for (const auto& v : node.values) {
    if (v.kind == WktValue::Kind::Node) continue;
    if (v.kind == WktValue::Kind::Quoted && row->named && !named && place == 0) {
      named = true;
      head += " \"" + v.text + "\"";
      continue;
    }
    const bool allowed = v.kind == WktValue::Kind::Number ||
                         (row->besides == Besides::Text && v.kind == WktValue::Kind::Quoted) ||
                         (row->besides == Besides::TypeWord && place == 0) ||
                         (row->besides == Besides::TextNotNumber && place == 0 && v.kind == WktValue::Kind::Quoted &&
                          !support::parse_f64(support::trim_white_space(v.text)));
    if (!allowed) {
      std::size_t last = 0;
      while (last + 1 < row->places.size() && !row->places[last + 1].empty()) ++last;
      return wkt_refusal(head + " has " + shown(v) +
                         (place <= last ? " where its " + std::string(row->places[place]) + " stands"
                                        : " after its " + std::string(row->places[last])));
    }
    number = number || v.kind == WktValue::Kind::Number;
    ++place;
  }
  if (row->required && !number) return wkt_refusal(head + " states no " + std::string(row->places[0]));
  return std::nullopt;
}

// Numbers no CRS can be built on are refused here, before any builder takes
// them as a size, an angle or a divisor: a word or a text in a number's
// place, a value too large for a float (read as infinity), and a unit whose
// factor is not a positive number.
std::optional<ProjError> unusable_number(const WktNode& node) {
  if (auto e = value_out_of_place(node)) return e;
  const bool unit = is_unit_keyword(node.keyword);
  bool first_number = true;
  for (const auto& v : node.values) {
    if (v.kind == WktValue::Kind::Node) {
      if (auto e = unusable_number(v.node)) return e;
      continue;
    }
    if (v.kind != WktValue::Kind::Number) continue;
    if (!std::isfinite(v.number))
      return ProjError::invalid_crs(std::nullopt, "a number in " + node.keyword + " is too large");
    if (unit && first_number && !(v.number > 0.0))
      return ProjError::invalid_crs(std::nullopt, "the unit \"" + std::string(node.first_quoted().value_or("")) +
                                                      "\" has no positive factor");
    first_number = false;
  }
  return std::nullopt;
}

// The axis of a vertical CRS: depth when its AXIS points down, else height;
// in the unit its AXIS gives, else the CRS's own unit (the one unit of a
// WKT1 VERT_CS), else metres. Factors were checked positive on reading.
ProjResult<CoordinateSystem> vertical_cs(const WktNode& crs) {
  constexpr std::string_view kVerticalCs = "a vertical coordinate system";
  const CsDeclaration decl = TRY(read_cs_declaration(crs));
  if (decl.node != nullptr && (decl.kind != "vertical" || decl.dimension != 1))
    return fail(wkt_refusal("a vertical CRS has a vertical coordinate system of 1 dimension"));
  const std::vector<StatedAxis> axes = TRY(read_axes(crs));
  if (axes.size() > 1) return fail(wkt_refusal("a vertical coordinate system has 1 axis"));
  const std::optional<UnitOfMeasure> cs_level = TRY(cs_unit(crs, decl, UnitKind::Linear, true));
  if (auto e = unit_of_no_axis(crs, decl, {UnitKind::Linear}, kVerticalCs)) return fail(std::move(*e));
  bool down = false;
  UnitOfMeasure u = cs_level.value_or(UnitOfMeasure::metre());
  if (!axes.empty()) {
    const StatedAxis& a = axes.front();
    if (a.direction != AxisDirection::Up && a.direction != AxisDirection::Down)
      return fail(axis_not_of_cs(a, kVerticalCs));
    down = a.direction == AxisDirection::Down;
    u = TRY(axis_unit(a, cs_level, UnitOfMeasure::metre()));
  }
  if (u.factor == 1.0) u = UnitOfMeasure::metre();
  return down ? CoordinateSystem::vertical_depth(std::move(u)) : CoordinateSystem::vertical_with_unit(std::move(u));
}

// ESRI's VERTCS states its axis direction and a shift of every height as
// parameters: Direction 1 is height, -1 depth; a shift other than 0 is a
// datum no vertical CRS here carries. Another parameter has no meaning in a
// vertical CRS. None of them may be left unread.
std::optional<ProjError> apply_esri_vertical_parameters(const WktNode& vert_cs, CoordinateSystem& cs) {
  std::optional<bool> down;
  for (const WktNode* p : vert_cs.child_nodes()) {
    if (!keyword_equals(p->keyword, "PARAMETER")) continue;
    const std::string name(p->first_quoted().value_or(""));
    const std::optional<double> value = p->nth_number(0);
    if (keyword_equals(name, "Direction")) {
      if (value != 1.0 && value != -1.0) return wkt_refusal("the Direction of a vertical CRS is 1 or -1");
      down = *value < 0.0;
    } else if (keyword_equals(name, "Vertical_Shift")) {
      if (value != 0.0) return wkt_refusal("a vertical CRS with a vertical shift is not supported");
    } else {
      return wkt_refusal("a vertical CRS has no parameter \"" + name + "\"");
    }
  }
  if (!down || cs.axes.empty()) return std::nullopt;
  const bool axis_down = cs.axes.front().direction == AxisDirection::Down;
  if (vert_cs.child_node("AXIS") != nullptr) {
    if (axis_down != *down) return wkt_refusal("the Direction of a vertical CRS contradicts its axis");
    return std::nullopt;
  }
  if (*down) cs = CoordinateSystem::vertical_depth(cs.axes.front().unit);
  return std::nullopt;
}

}  // namespace

std::span<const std::string_view> crs_root_keywords() noexcept { return kWktRootKeywords; }

namespace {

std::string identifier_text(const Identifier& id) { return id.authority + ":" + id.code; }

// Each GEOIDMODEL with an identifier becomes one named by the file of the
// model the registry finds for that identifier, which the vertical CRS's
// builder takes as its geoid grid; one the registry does not resolve is
// refused, naming it.
ProjResult<void> resolve_geoid_models(WktNode& node, const GeoidModelLookup& registry) {
  for (WktValue& v : node.values) {
    if (v.kind != WktValue::Kind::Node) continue;
    WktNode& child = v.node;
    if (!keyword_equals(child.keyword, "GEOIDMODEL")) {
      TRY_VOID(resolve_geoid_models(child, registry));
      continue;
    }
    const std::optional<Identifier> id = parse_identifier(child);
    if (!id) continue;
    const std::optional<std::string> grid = TRY(registry(*id));
    if (!grid)
      return fail(wkt_refusal("the GEOIDMODEL \"" + std::string(child.first_quoted().value_or("")) + "\" (" +
                              identifier_text(*id) + ") is no geoid model of the registry"));
    std::vector<WktValue> values{WktValue{WktValue::Kind::Quoted, *grid, 0.0, {}}};
    child.values = std::move(values);
  }
  return {};
}

}  // namespace

ProjResult<Crs> parse_wkt(std::string_view text, const GeoidModelLookup* registry) {
  // Text that is no WKT at all is refused as such, never as a PROJ string.
  ProjResult<std::vector<Token>> tokenized = tokenizer::tokenize(text);
  if (!tokenized)
    return fail(wkt_refusal("the text is no WKT: it has a character, number or quote that WKT does not allow"));
  const std::vector<Token>& tokens = *tokenized;
  if (tokens.empty() || tokens.front().kind != Token::Kind::Word)
    return fail(wkt_refusal("the text is no WKT: it does not begin with a keyword"));
  Cursor cursor{tokens};
  ProjResult<WktNode> parsed = parse_element(cursor);
  if (!parsed)
    return fail(wkt_refusal("the " + tokens.front().text +
                            " is no well-formed WKT: its brackets, commas or nesting are out of place"));
  WktNode root = std::move(*parsed);
  if (auto e = unusable_number(root)) return fail(std::move(*e));
  if (registry != nullptr) TRY_VOID(resolve_geoid_models(root, *registry));
  Crs crs = TRY(build_crs(root));
  // A geoid is read at a horizontal position, which a vertical CRS alone
  // does not have: its heights would be taken as heights above the
  // ellipsoid. Only a compound CRS gives it one (as a PROJ string's
  // "geoidgrids" is taken only beside a horizontal CRS).
  if (const auto* v = crs.get_if<VerticalCrs>(); v != nullptr && v->datum.geoidgrids)
    return fail(wkt_refusal("the vertical CRS \"" + v->name + "\" has heights above the geoid \"" +
                            *v->datum.geoidgrids + "\", which applies only in a compound CRS with a horizontal CRS"));
  return crs;
}

ProjResult<Crs> with_wkt1_extension(const WktNode& node, std::string_view keyword, Crs body);

namespace {

ProjResult<Crs> build_root(const WktNode& node, Root root);

// A CRS derived from a base of its own kind by a conversion (a rotated-pole
// GEOGCRS with its BASEGEOGCRS and DERIVINGCONVERSION, as climate data
// carry it; a derived vertical, engineering or temporal CRS): no builder
// reads one, and the base alone would transform as another CRS. A derived
// projected CRS has its own builder.
std::optional<ProjError> derived_kind_refusal(const WktNode& node) {
  if (keyword_equals(node.keyword, "DERIVEDPROJCRS")) return std::nullopt;
  const WktNode* deriving = node.child_node("DERIVINGCONVERSION");
  if (deriving == nullptr) return std::nullopt;
  std::string method(deriving->first_quoted().value_or(""));
  if (const WktNode* m = deriving->child_node_any({"METHOD", "PROJECTION"})) method = m->name_or_unknown();
  return wkt_refusal("the " + node.keyword + " \"" + node.name_or_unknown() +
                     "\" is derived from its base CRS by the conversion \"" + method +
                     "\": a derived CRS other than a DERIVEDPROJCRS is not supported");
}

}  // namespace

ProjResult<Crs> build_crs(const WktNode& node) {
  const RootEntry* entry = nullptr;
  for (const auto& e : kRoots)
    if (keyword_equals(node.keyword, e.keyword)) {
      entry = &e;
      break;
    }
  if (entry == nullptr) {
    // A CRS keyword of a kind no builder reads (parametric, local) is named
    // in the refusal, so that a valid text is not reported as a syntax error.
    for (std::size_t i = 0; i < kWktRootKeywords.size(); ++i) {
      const std::string_view k = kWktRootKeywords[i];
      if (!keyword_equals(node.keyword, k)) continue;
      if (i >= kCrsKeywordCount)
        return fail(wkt_refusal("the " + std::string(k) + " \"" + node.name_or_unknown() +
                                "\" is a coordinate operation, not a CRS"));
      return fail(wkt_refusal("a CRS of the kind " + std::string(k) + " is not supported"));
    }
    return fail(wkt_refusal("the element " + node.keyword + " is no CRS"));
  }
  if (auto e = derived_kind_refusal(node)) return fail(std::move(*e));
  ProjResult<Crs> built = build_root(node, entry->root);
  // An element a builder needs and does not find is named by the CRS it is
  // missing from: the text is WKT, whose reader names what it refuses.
  if (!built && built.error() == ProjError::InvalidSyntax)
    return fail(wkt_refusal("the " + node.keyword + " \"" + node.name_or_unknown() +
                            "\" lacks an element it needs, or has one that is empty"));
  return built;
}

namespace {

ProjResult<Crs> build_root(const WktNode& node, Root root) {
  switch (root) {
    case Root::Geodetic2:
      return build_geographic_wkt2(node);
    case Root::Projected2:
      return Crs(TRY(build_projected_crs_inner(node)));
    case Root::DerivedProjected2:
      return build_derived_projected_wkt2(node);
    case Root::Vertical2:
      return build_vertical_wkt2(node);
    case Root::Compound:
      return build_compound_wkt2(node);
    case Root::Bound:
      return build_bound_wkt2(node);
    case Root::Temporal:
      return build_temporal_wkt2(node);
    case Root::Engineering:
      return build_engineering_wkt2(node);
    case Root::Geographic1:
      return with_wkt1_extension(node, "GEOGCS", TRY(build_geographic_wkt1(node)));
    case Root::Geocentric1:
      return with_wkt1_extension(node, "GEOCCS", TRY(build_geocentric_wkt1(node)));
    case Root::Projected1:
      return with_wkt1_extension(node, "PROJCS", TRY(build_projected_wkt1(node)));
    case Root::Vertical1:
      return build_vertical_wkt1(node);
  }
  return fail(ProjError::InvalidSyntax);
}

// The value of a WKT1 EXTENSION of the given name among the node's children.
std::optional<std::string_view> wkt1_extension(const WktNode& node, std::string_view name) {
  for (const auto& v : node.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "EXTENSION")) continue;
    if (v.node.first_quoted() == name) return v.node.second_quoted();
  }
  return std::nullopt;
}

// The PROJ string of a WKT1 node's EXTENSION["PROJ4", ...]; none without
// one. An extension that says nothing (no text, an empty or blank one)
// would leave the body to stand for a CRS the writer could not put in
// words, and two that differ would leave one of them unread: both are
// refused.
ProjResult<std::optional<std::string_view>> proj4_extension(const WktNode& node, std::string_view keyword) {
  std::optional<std::string_view> out;
  for (const auto& v : node.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "EXTENSION")) continue;
    if (v.node.first_quoted() != "PROJ4") continue;
    const std::optional<std::string_view> text = v.node.second_quoted();
    if (!text || support::trim_white_space(*text).empty())
      return fail(wkt_refusal("the EXTENSION[\"PROJ4\"] of a " + std::string(keyword) + " has no PROJ string"));
    if (out && support::trim_white_space(*out) != support::trim_white_space(*text))
      return fail(
          wkt_refusal("a " + std::string(keyword) + " has two EXTENSION[\"PROJ4\"] with different PROJ strings"));
    if (!out) out = text;
  }
  return out;
}

// The horizontal grids of a PROJ string, put on the datum of a CRS read
// from the WKT1 body beside it: its "nadgrids", or those a datum of the
// table defined by grids implies. A string on such a datum makes the body
// that datum, with its own grids or the datum's (whose absent optional
// grids leave its ellipsoid alone, as in the string: "+datum=potsdam
// +nadgrids=@null" is Bessel's ellipsoid, no registry datum).
Crs with_grids_of(std::string_view proj_text, Crs crs) {
  const tervane_engine::ParamList list = tervane_engine::params::parse(proj_text);
  std::optional<std::string> grids;
  std::optional<std::string> grid_datum;
  const auto d = list.find("datum");
  if (d && d->value && tervane_core::datum_grid_list(*d->value)) grid_datum = std::string(*d->value);
  if (const auto p = list.find("nadgrids"); p && p->value && !p->value->empty()) {
    grids = std::string(*p->value);
  } else if (grid_datum && !list.exists("towgs84")) {
    grids = std::string(*tervane_core::datum_grid_list(*grid_datum));
  }
  if (!grids) return crs;
  if (GeodeticReferenceFrame* frame = own_geodetic_frame(crs)) {
    frame->nadgrids = std::move(grids);
    if (grid_datum) frame->proj_datum = std::move(grid_datum);
  }
  return crs;
}

std::string_view kind_name(CrsKind kind) {
  switch (kind) {
    case CrsKind::Geographic: return "geographic";
    case CrsKind::Geocentric: return "geocentric";
    case CrsKind::Projected: return "projected";
    case CrsKind::Vertical: return "vertical";
    case CrsKind::Compound: return "compound";
    default: return "other";
  }
}

// The same ellipsoid and prime meridian, whatever the shifts to WGS 84.
bool same_figure(const GeodeticReferenceFrame& a, const GeodeticReferenceFrame& b) {
  GeodeticReferenceFrame unshifted_a = a, unshifted_b = b;
  unshifted_a.towgs84.reset();
  unshifted_a.nadgrids.reset();
  unshifted_b.towgs84.reset();
  unshifted_b.nadgrids.reset();
  return unshifted_a.is_equivalent(unshifted_b);
}

// The CRS a PROJ string defines, under the names of the WKT1 body beside it.
// Parts that are the body's in effect are taken from it, with their names
// and identifiers: the datum, the base CRS on it, the conversion with the
// plane axes. A datum of the body's ellipsoid and meridian keeps its names
// and identifier with the string's shift, as a TOWGS84 would give it one.
// The CRS's own identifier, and its base's on another datum, are left out:
// the transformer would take the registry's operations of that code for it,
// applied to what the string defines (a projection on a sphere, the
// string's ellipsoid), instead of the string's own way to WGS 84.
Crs named_as_stated(Crs defined, const Crs& stated) {
  defined.set_name(stated.name());
  GeodeticReferenceFrame* frame = own_geodetic_frame(defined);
  const GeodeticReferenceFrame* stated_frame = stated.geodetic_frame();
  const bool same_datum = frame->is_equivalent(*stated_frame);
  if (same_datum) {
    // The string's shift, which may be zeros where the body states none.
    GeodeticReferenceFrame named = *stated_frame;
    named.towgs84 = std::move(frame->towgs84);
    named.nadgrids = std::move(frame->nadgrids);
    named.shift_from_name = frame->shift_from_name;
    *frame = std::move(named);
  } else if (same_figure(*frame, *stated_frame)) {
    frame->name = stated_frame->name;
    frame->ellipsoid_name = stated_frame->ellipsoid_name;
    frame->identifier = stated_frame->identifier;
    frame->prime_meridian.name = stated_frame->prime_meridian.name;
  }
  if (auto* p = defined.get_if<ProjectedCrs>()) {
    const auto& q = *stated.get_if<ProjectedCrs>();
    p->base_crs.name = q.base_crs.name;
    if (same_datum) p->base_crs.identifier = q.base_crs.identifier;
    ProjectedCrs as_stated = *p;
    as_stated.conversion = q.conversion;
    as_stated.cs = q.cs;
    // The body's form must build on the string's datum too: a UTM zone is
    // a Transverse Mercator on a sphere only in its values, and its step
    // refuses a sphere.
    if (Crs(as_stated).is_equivalent(defined) &&
        detail::build_projection_once(as_stated.conversion, as_stated.base_crs.datum))
      *p = std::move(as_stated);
  }
  return defined;
}

}  // namespace

// A WKT1 GEOGCS, GEOCCS or PROJCS with an EXTENSION["PROJ4", ...] is the
// CRS its PROJ string makes: WKT1 writers put there what the grammar cannot
// say (a projection on a sphere over a datum on an ellipsoid, a shift to
// WGS 84 of another datum, grids), and a body read without it would
// transform otherwise. A string that makes no CRS refuses the text with
// its error, and one of another kind than the keyword says is refused.
// The axes of a geographic CRS, which a PROJ string does not state, are
// the body's. Where the string defines what the body does (as this system
// writes a datum with grids), the body is the CRS, with the string's grids.
ProjResult<Crs> with_wkt1_extension(const WktNode& node, std::string_view keyword, Crs body) {
  const std::optional<std::string_view> text = TRY(proj4_extension(node, keyword));
  if (!text) return body;
  Crs defined = TRY(Crs::from_proj_string(*text));
  if (defined.kind() != body.kind())
    return fail(wkt_refusal("the EXTENSION[\"PROJ4\"] of a " + std::string(keyword) + " defines a " +
                            std::string(kind_name(defined.kind())) + " CRS, not a " +
                            std::string(kind_name(body.kind())) + " one"));
  // Grids its DATUM names (EXTENSION["PROJ4_GRIDS", ...]) are the string's
  // too, as this system writes them: grids the string does not have would
  // be left unread.
  if (const GeodeticReferenceFrame* body_frame = body.geodetic_frame(); body_frame && body_frame->nadgrids) {
    const std::optional<std::string>& string_grids = defined.geodetic_frame()->nadgrids;
    if (!string_grids ||
        support::trim_white_space(*string_grids) != support::trim_white_space(*body_frame->nadgrids))
      return fail(wkt_refusal("the DATUM of a " + std::string(keyword) + " names the grids \"" +
                              *body_frame->nadgrids + "\" in EXTENSION[\"PROJ4_GRIDS\"], which its " +
                              "EXTENSION[\"PROJ4\"] does not apply"));
  }
  Crs stated = with_grids_of(*text, std::move(body));
  if (auto* g = defined.get_if<GeographicCrs>()) g->cs = stated.get_if<GeographicCrs>()->cs;
  // The string's meridian is the body's where the two differ by no more
  // than the rounding of their tables (the PROJ table's Paris is 3.3e-9
  // degrees off EPSG's): one meridian, not a datum of its own.
  GeodeticReferenceFrame* frame = own_geodetic_frame(defined);
  const GeodeticReferenceFrame* stated_frame = stated.geodetic_frame();
  constexpr double kSameMeridian = 1e-7 * 0.017453292519943295;  // radians
  if (std::fabs(frame->prime_meridian.longitude - stated_frame->prime_meridian.longitude) < kSameMeridian)
    frame->prime_meridian = stated_frame->prime_meridian;
  // Equivalent, the body is the CRS, unless only the string states a shift
  // to WGS 84: zeros on WGS 84's ellipsoid move no point, yet make a datum
  // the registry does not know WGS 84.
  const bool only_the_string_shifts = frame->towgs84 && !stated_frame->towgs84;
  if (defined.is_equivalent(stated) && !only_the_string_shifts) return stated;
  return named_as_stated(std::move(defined), stated);
}

namespace {

// The grid of a vertical CRS's GEOIDMODEL: the heights are above the geoid
// it gives, and are applied as those of a PROJ string's "geoidgrids" (the
// model's name is the file looked for). One identified by a registry code
// is the registry's (see parse_wkt); the name of one left with its
// identifier, which nothing looked up, is not taken for its file. None
// without a GEOIDMODEL.
ProjResult<std::optional<std::string>> geoid_model_grid(const WktNode& vertcrs) {
  std::optional<std::string> out;
  for (const WktNode* model : vertcrs.child_nodes()) {
    if (!keyword_equals(model->keyword, "GEOIDMODEL")) continue;
    const std::string name(model->first_quoted().value_or(""));
    if (out) return fail(wkt_refusal("a vertical CRS with more than one GEOIDMODEL is not supported"));
    if (const std::optional<Identifier> id = parse_identifier(*model))
      return fail(wkt_refusal("the GEOIDMODEL \"" + name + "\" (" + identifier_text(*id) +
                              ") is known by its identifier only in the registry"));
    if (support::trim_white_space(name).empty()) return fail(wkt_refusal("a GEOIDMODEL names no geoid"));
    out = name;
  }
  return out;
}

}  // namespace

ProjResult<Crs> build_vertical_wkt2(const WktNode& vertcrs) {
  VerticalCrs out;
  out.name = vertcrs.name_or_unknown();
  out.datum.geoidgrids = TRY(geoid_model_grid(vertcrs));
  if (const WktNode* ens = vertcrs.child_node("ENSEMBLE")) {
    DatumEnsemble ensemble = TRY(parse_ensemble_node(*ens));
    out.datum.name = ensemble.name;
    out.datum.ensemble = std::move(ensemble);
  } else {
    std::optional<std::string_view> dname;
    if (const WktNode* d = vertcrs.child_node_any({"VDATUM", "VERTICALDATUM", "VRF"})) {
      dname = d->first_quoted();
      // The datum's identifier names the registry's datum (see
      // AuthorityDatabase::registry_vertical_datum).
      out.datum.identifier = parse_identifier(*d);
    }
    out.datum.name = dname ? std::string(*dname) : out.name;
  }
  out.identifier = parse_identifier(vertcrs);
  out.cs = TRY(vertical_cs(vertcrs));
  out.area_of_use = parse_usage_area(vertcrs);
  return Crs(std::move(out));
}

ProjResult<Crs> build_vertical_wkt1(const WktNode& vert_cs) {
  VerticalCrs out;
  out.name = vert_cs.name_or_unknown();
  std::optional<std::string_view> dname;
  if (const WktNode* d = vert_cs.child_node_any({"VDATUM", "VERTICALDATUM", "VERT_DATUM"})) {
    dname = d->first_quoted();
    out.datum.identifier = parse_identifier(*d);
  }
  out.datum.name = dname ? std::string(*dname) : out.name;
  out.identifier = parse_identifier(vert_cs);
  // The geoid grids of WKT1's EXTENSION["PROJ4_GRIDS", ...].
  if (const WktNode* d = vert_cs.child_node("VERT_DATUM")) {
    if (const auto grids = wkt1_extension(*d, "PROJ4_GRIDS"); grids && !grids->empty())
      out.datum.geoidgrids = std::string(*grids);
    // A datum of the type 2002 holds ellipsoidal heights, whatever its
    // name: those of the unnamed vertical datum, which the horizontal
    // datum's shift carries, not gravity-related ones.
    constexpr double kEllipsoidal = 2002;
    if (d->nth_number(0) == kEllipsoidal && !out.datum.identifier && !out.datum.geoidgrids) out.datum.name = "unknown";
  }
  out.cs = TRY(vertical_cs(vert_cs));
  if (auto e = apply_esri_vertical_parameters(vert_cs, out.cs)) return fail(std::move(*e));
  return Crs(std::move(out));
}

ProjResult<Crs> build_compound_wkt2(const WktNode& compound) {
  CompoundCrs out;
  out.name = compound.name_or_unknown();
  for (const auto& v : compound.values) {
    if (v.kind != WktValue::Kind::Node) continue;
    bool is_component = false;
    for (auto kw : kComponentKeywords)
      if (keyword_equals(v.node.keyword, kw)) {
        is_component = true;
        break;
      }
    if (!is_component) continue;
    out.components.push_back(TRY(build_crs(v.node)));
  }
  // A vertical CRS gives the third coordinate to a CRS of two: beside a
  // geocentric CRS, or a geographic one with a height of its own, the third
  // coordinate would be two things at once.
  if (out.components.size() > 1) {
    const Crs* first = &out.components.front();
    while (const auto* b = first->get_if<BoundCrs>()) first = &*b->source_crs;
    const auto* g = first->get_if<GeographicCrs>();
    if (first->kind() == CrsKind::Geocentric || (g != nullptr && g->cs.axes.size() == 3))
      return fail(wkt_refusal("the compound CRS \"" + out.name + "\" joins a vertical CRS to the " +
                              std::string(kind_name(first->kind())) + " CRS \"" + first->name() +
                              "\", which has a third coordinate of its own"));
  }
  out.identifier = parse_identifier(compound);
  out.area_of_use = parse_usage_area(compound);
  return Crs(std::move(out));
}

namespace {

// The file a transformation's PARAMETERFILE of that (stripped, lower-case)
// name gives.
std::optional<std::string> transformation_file(const WktNode& transformation, std::string_view name) {
  for (const auto& v : transformation.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "PARAMETERFILE")) continue;
    if (methods::loose_name(v.node.first_quoted().value_or(std::string_view())) != name) continue;
    if (const auto file = v.node.second_quoted(); file && !file->empty()) return std::string(*file);
  }
  return std::nullopt;
}

// The grids to WGS 84 of the datum of a bound CRS's source, as "nadgrids"
// names them: NTv2's latitude and longitude difference file (or the list
// of files this system writes in its place), or the latitude difference
// file of a NADCON pair, which names the pair as its longitude difference
// file must then be named (".las" and ".los"). The method decides, by its
// EPSG identifier, else by its name, else by the files; another method of
// grids is refused naming it, as are files its method does not take.
ProjResult<std::optional<std::string>> datum_grids(const WktNode& transformation) {
  const std::optional<std::string> both = transformation_file(transformation, "latitudeandlongitudedifferencefile");
  const std::optional<std::string> lat = transformation_file(transformation, "latitudedifferencefile");
  const std::optional<std::string> lon = transformation_file(transformation, "longitudedifferencefile");
  if (!both && !lat && !lon) return std::optional<std::string>();
  enum class Method { NTv2, Nadcon };
  const WktNode* method = transformation.child_node("METHOD");
  Method m = both ? Method::NTv2 : Method::Nadcon;
  if (method != nullptr) {
    const std::string name = methods::loose_name(method->first_quoted().value_or(std::string_view()));
    const std::optional<Method> named = name == "ntv2"     ? std::optional<Method>(Method::NTv2)
                                        : name == "nadcon" ? std::optional<Method>(Method::Nadcon)
                                                           : std::nullopt;
    const std::optional<std::uint32_t> code = epsg_code_of(*method);
    const std::optional<Method> identified = code == 9615u   ? std::optional<Method>(Method::NTv2)
                                             : code == 9613u ? std::optional<Method>(Method::Nadcon)
                                                             : std::nullopt;
    if ((code && !identified) || (!code && !named) || (named && identified && *named != *identified))
      return fail(unsupported_grids("uses " + method_named(method)));
    m = identified ? *identified : *named;
  }
  const std::string stated = std::string(both ? "a latitude and longitude difference file" : "") +
                             (both && (lat || lon) ? " and " : "") +
                             (lat && lon ? "a latitude and a longitude difference file"
                              : lat      ? "a latitude difference file"
                              : lon      ? "a longitude difference file"
                                         : "");
  if (m == Method::NTv2) {
    if (!both || lat || lon)
      return fail(unsupported_grids("has " + stated + " for the method NTv2, which takes one latitude and "
                                    "longitude difference file"));
    return both;
  }
  if (both || !lat || !lon)
    return fail(unsupported_grids("has " + stated + " for the method NADCON, which takes a latitude difference "
                                  "file and a longitude difference file"));
  const std::optional<tervane_grids::NadconName> pair = tervane_grids::nadcon_name(*lat);
  if (!pair || !pair->latitude || pair->partner != *lon)
    return fail(unsupported_grids("has the NADCON files \"" + *lat + "\" and \"" + *lon +
                                  "\", which are no pair: a latitude difference file is named \".las\" and its "
                                  "longitude difference file as it with \".los\""));
  return lat;
}

// Whether a bound CRS's hub lies on WGS 84.
bool leads_to_wgs84(const Crs& hub_crs) {
  const GeodeticReferenceFrame* hub = hub_crs.geodetic_frame();
  if (hub == nullptr) return false;
  return (hub->proj_datum && *hub->proj_datum == "WGS84") ||
         (std::fabs(hub->ellipsoid.a - 6378137.0) < 0.5 && std::fabs(hub->ellipsoid.rf - 298.257223563) < 1e-6);
}

}  // namespace

ProjResult<Crs> build_bound_wkt2(const WktNode& boundcrs) {
  const WktNode* source = boundcrs.child_node("SOURCECRS");
  const WktNode* target = boundcrs.child_node("TARGETCRS");
  const auto source_children = source != nullptr ? source->child_nodes() : std::vector<const WktNode*>();
  const auto target_children = target != nullptr ? target->child_nodes() : std::vector<const WktNode*>();
  if (source_children.empty() || target_children.empty())
    return fail(wkt_refusal("a BOUNDCRS has a SOURCECRS and a TARGETCRS, each holding a CRS"));

  Crs source_crs = TRY(build_crs(*source_children.front()));
  Crs target_crs = TRY(build_crs(*target_children.front()));
  BoundCrs out;
  out.name = source_crs.name();
  out.source_crs = std::move(source_crs);
  out.target_crs = std::move(target_crs);
  out.identifier = parse_identifier(boundcrs);
  std::optional<std::string> nadgrids, geoidgrids;
  if (const WktNode* t = boundcrs.child_node("ABRIDGEDTRANSFORMATION")) {
    out.transformation = TRY(parse_abridged_transformation(*t));
    // The shift is applied as one to WGS 84; to another target it would be
    // applied to the wrong datum, or not at all.
    if (out.transformation && !wgs84_shift_of(out))
      return fail(unsupported_transformation("leads to a CRS other than WGS 84"));
    nadgrids = TRY(datum_grids(*t));
    geoidgrids = transformation_file(*t, "geoid(heightcorrection)modelfile");
  }
  if (nadgrids || geoidgrids) {
    // Grids to WGS 84 (as a PROJ string's datum carries them): those of
    // the horizontal datum, and the geoid of a compound CRS's heights.
    if (!leads_to_wgs84(*out.target_crs))
      return fail(unsupported_transformation("leads to a CRS other than WGS 84"));
    auto* compound = out.source_crs->get_if<CompoundCrs>();
    Crs* horizontal = compound != nullptr && !compound->components.empty() ? &compound->components.front()
                                                                            : &*out.source_crs;
    if (nadgrids) {
      GeodeticReferenceFrame* frame = own_geodetic_frame(*horizontal);
      if (frame == nullptr) return fail(unsupported_transformation("shifts by a grid a CRS without a datum"));
      frame->nadgrids = std::move(nadgrids);
    }
    if (geoidgrids) {
      // The geoid of a compound CRS's heights, or of a vertical CRS bound
      // on its own, as other writers put it inside a compound CRS: either
      // way the heights are above that geoid.
      VerticalCrs* vertical = compound != nullptr && compound->components.size() == 2
                                  ? compound->components[1].get_if<VerticalCrs>()
                                  : out.source_crs->get_if<VerticalCrs>();
      if (vertical == nullptr) return fail(unsupported_transformation("has a geoid for a CRS without heights"));
      if (compound == nullptr && out.transformation)
        return fail(unsupported_transformation("has a Helmert shift for the vertical CRS \"" + vertical->name + "\""));
      if (vertical->datum.geoidgrids && *vertical->datum.geoidgrids != *geoidgrids)
        return fail(unsupported_transformation("has a geoid other than the GEOIDMODEL of its vertical CRS"));
      vertical->datum.geoidgrids = std::move(geoidgrids);
    }
    // Without a Helmert shift besides, the grids are all there is.
    if (!out.transformation) return std::move(*out.source_crs);
  }
  // A compound CRS's shift is that of its horizontal component, which
  // becomes the bound CRS: the compound CRS keeps the kind it has.
  if (auto* compound = out.source_crs->get_if<CompoundCrs>(); compound && !compound->components.empty()) {
    Crs whole = std::move(*out.source_crs);
    auto& components = whole.get_if<CompoundCrs>()->components;
    out.name = components.front().name();
    out.source_crs = std::move(components.front());
    components.front() = Crs(std::move(out));
    return whole;
  }
  return Crs(std::move(out));
}

namespace {

constexpr double kArcSecond = 4.84813681109536e-06;

// A scale within this of 1 is a scale factor (1 + difference): the largest
// scale difference of a published transformation is a few hundred parts
// per million, and a difference of one whole unit is no transformation.
constexpr double kScaleFactorTolerance = 1e-3;

// A scale difference in parts per million from a value in a unit of
// `ratio_per_unit` (parts per million when none is given), or, without a
// unit or in unity, from the scale factor 1 + difference that some writers
// give instead.
double scale_difference_ppm(double value, std::optional<double> ratio_per_unit) {
  const bool ratio_or_factor = !ratio_per_unit || *ratio_per_unit == 1.0;
  if (ratio_or_factor && std::fabs(value - 1.0) < kScaleFactorTolerance) return (value - 1.0) * 1000000.0;
  const double per_unit = ratio_per_unit.value_or(1e-6);
  if (std::fabs(per_unit - 1e-6) <= 1e-18) return value;  // parts per million as written
  return value * per_unit * 1000000.0;
}

// The value of a PARAMETER in the unit a datum shift stores: metres,
// arc-seconds or parts per million. A value with a unit element is
// converted from that unit; one without is in the unit the method's
// parameters usually take, which is the stored one: metres, arc-seconds,
// parts per million (or, for the scale, the scale factor some writers give).
ProjResult<double> shift_value(const WktNode& parameter, std::string_view key) {
  // A text in the number's place would apply as 0 (words and numbers in
  // quotes were refused when the text was read).
  const std::optional<double> number = parameter.nth_number(0);
  if (!number)
    return fail(wkt_refusal("the parameter \"" + std::string(parameter.first_quoted().value_or("")) +
                            "\" of the bound CRS's transformation has no number"));
  const double value = *number;
  std::optional<UnitKind> kind = key == "scaledifference"     ? UnitKind::Scale
                                 : key.ends_with("rotation") ? UnitKind::Angular
                                                              : UnitKind::Linear;
  const std::optional<double> f = TRY(parameter_unit_factor(parameter, kind));
  if (key == "scaledifference") return scale_difference_ppm(value, f);
  if (key.ends_with("rotation")) {
    if (f) {
      if (std::fabs(*f / kArcSecond - 1.0) < 1e-9) return value;
      return value * *f / kArcSecond;
    }
    return value;
  }
  if (f) return value * *f;
  return value;
}

// How a Helmert method of the registry applies its parameters.
enum class HelmertForm { Translations, PositionVector, CoordinateFrame };

struct HelmertMethod {
  std::uint32_t code;
  std::string_view name;
  HelmertForm form;
};

// The methods a shift to WGS 84 can state: the geocentric translations and
// the seven-parameter transformations in each domain, each applied by
// IOGP's formula of its convention.
constexpr HelmertMethod kHelmertMethods[] = {
    {9603, "Geocentric translations (geog2D domain)", HelmertForm::Translations},
    {1031, "Geocentric translations (geocentric domain)", HelmertForm::Translations},
    {1035, "Geocentric translations (geog3D domain)", HelmertForm::Translations},
    {9606, "Position Vector transformation (geog2D domain)", HelmertForm::PositionVector},
    {1033, "Position Vector transformation (geocentric domain)", HelmertForm::PositionVector},
    {1037, "Position Vector transformation (geog3D domain)", HelmertForm::PositionVector},
    {9607, "Coordinate Frame rotation (geog2D domain)", HelmertForm::CoordinateFrame},
    {1032, "Coordinate Frame rotation (geocentric domain)", HelmertForm::CoordinateFrame},
    {1038, "Coordinate Frame rotation (geog3D domain)", HelmertForm::CoordinateFrame},
};

// What a method's name says of it: one of the forms, another kind of
// method that a shift of seven numbers cannot state (a full rotation
// matrix, rates, a pivot point), or nothing ("Helmert", "Transformation").
struct NamedForm {
  std::optional<HelmertForm> form;
  bool other = false;
};

NamedForm form_by_name(std::string_view name) {
  const std::string n = methods::loose_name(name);
  const auto has = [&n](std::string_view part) { return n.find(part) != std::string::npos; };
  if (has("fullmatrix") || has("molodensky") || has("timedependent") || has("timespecific") || has("velocit"))
    return {std::nullopt, true};
  if (has("coordinateframe")) return {HelmertForm::CoordinateFrame};
  if (has("positionvector")) return {HelmertForm::PositionVector};
  if (has("geocentrictranslation")) return {HelmertForm::Translations};
  return {};
}

// The form of the METHOD of a bound CRS's transformation that has Helmert
// parameters: its EPSG identifier decides; its name, where it has none,
// and the position vector where neither tells. A name that says another
// form than its identifier, and a method that is no such Helmert
// transformation, are refused.
ProjResult<HelmertForm> helmert_form(const WktNode* method) {
  if (method == nullptr) return HelmertForm::PositionVector;
  const std::string name(method->first_quoted().value_or(std::string_view()));
  const NamedForm named = form_by_name(name);
  if (const std::optional<std::uint32_t> code = epsg_code_of(*method)) {
    const auto* known = std::find_if(std::begin(kHelmertMethods), std::end(kHelmertMethods),
                                     [&](const HelmertMethod& m) { return m.code == *code; });
    const std::string id = "EPSG:" + std::to_string(*code);
    if (known == std::end(kHelmertMethods))
      return fail(unsupported_transformation("uses the method \"" + name + "\" (" + id + ")"));
    if (named.other || (named.form && *named.form != known->form))
      return fail(wkt_refusal("the method \"" + name + "\" of the bound CRS's transformation contradicts its "
                              "identifier " + id + " (" + std::string(known->name) + ")"));
    return known->form;
  }
  if (named.other) return fail(unsupported_transformation("uses the method \"" + name + "\""));
  return named.form.value_or(HelmertForm::PositionVector);
}

// The Helmert parameters by their EPSG codes, under their names' keys.
constexpr std::pair<std::uint32_t, std::string_view> kHelmertParams[] = {
    {8605, "xaxistranslation"}, {8606, "yaxistranslation"}, {8607, "zaxistranslation"}, {8608, "xaxisrotation"},
    {8609, "yaxisrotation"},    {8610, "zaxisrotation"},    {8611, "scaledifference"},
};

// The key of a PARAMETER of a bound CRS's transformation: its name
// lower-cased without blanks, hyphens and underscores, or the name its
// EPSG identifier gives. A name of one Helmert parameter with the
// identifier of another, or of none, is refused.
ProjResult<std::string> helmert_param_key(const WktNode& parameter) {
  const std::string name(parameter.first_quoted().value_or(std::string_view()));
  std::string key = methods::loose_name(name);
  const std::optional<std::uint32_t> code = epsg_code_of(parameter);
  if (!code) return key;
  const auto* by_code = std::find_if(std::begin(kHelmertParams), std::end(kHelmertParams),
                                     [&](const auto& p) { return p.first == *code; });
  const bool named = std::any_of(std::begin(kHelmertParams), std::end(kHelmertParams),
                                 [&](const auto& p) { return p.second == key; });
  if (by_code == std::end(kHelmertParams)) {
    if (!named) return key;
  } else if (!named || key == by_code->second) {
    return std::string(by_code->second);
  }
  return fail(wkt_refusal("the parameter \"" + name + "\" of the bound CRS's transformation contradicts its "
                          "identifier EPSG:" + std::to_string(*code)));
}

}  // namespace

ProjResult<std::optional<DatumShift>> parse_abridged_transformation(const WktNode& transformation) {
  const WktNode* method = transformation.child_node("METHOD");
  DatumShift s;
  bool any = false, rotation_or_scale = false;
  std::string scale_name;
  for (const auto& v : transformation.values) {
    if (v.kind != WktValue::Kind::Node) continue;
    // A grid, an evaluation point, rates or any other parameter would be
    // lost: the shift is refused rather than applied without it. The grids
    // to WGS 84 of a datum (NTv2's file, NADCON's two), and a geoid, are
    // read by the caller.
    if (keyword_equals(v.node.keyword, "PARAMETERFILE")) {
      const std::string name = methods::loose_name(v.node.first_quoted().value_or(std::string_view()));
      if ((name == "latitudeandlongitudedifferencefile" || name == "latitudedifferencefile" ||
           name == "longitudedifferencefile" || name == "geoid(heightcorrection)modelfile") &&
          v.node.second_quoted() && !v.node.second_quoted()->empty())
        continue;
      return fail(unsupported_grids("uses the grid file \"" + std::string(v.node.first_quoted().value_or("")) +
                                    "\" of " + method_named(method)));
    }
    if (!keyword_equals(v.node.keyword, "PARAMETER")) continue;
    auto pname = v.node.first_quoted();
    const std::string key = TRY(helmert_param_key(v.node));
    // Parameters this reader does not know are refused below, whatever
    // their unit.
    const bool known = key.ends_with("translation") || key.ends_with("rotation") || key == "scaledifference";
    const double value = known ? TRY(shift_value(v.node, key)) : 0.0;
    if (key == "xaxistranslation") {
      s.tx = value;
    } else if (key == "yaxistranslation") {
      s.ty = value;
    } else if (key == "zaxistranslation") {
      s.tz = value;
    } else if (key == "xaxisrotation") {
      s.rx = value, rotation_or_scale = true;
    } else if (key == "yaxisrotation") {
      s.ry = value, rotation_or_scale = true;
    } else if (key == "zaxisrotation") {
      s.rz = value, rotation_or_scale = true;
    } else if (key == "scaledifference") {
      s.ds = value, rotation_or_scale = true;
      scale_name = std::string(pname.value_or(""));
    } else {
      return fail(unsupported_transformation("has the parameter \"" + std::string(pname.value_or("")) + "\""));
    }
    any = true;
  }
  if (!any) return std::optional<DatumShift>();
  // Shifts are stored in the position-vector convention: a coordinate-frame
  // method's rotations take the other sign, which with the small-angle
  // matrix is the same transformation.
  const HelmertForm form = TRY(helmert_form(method));
  if (form == HelmertForm::CoordinateFrame) s.rx = -s.rx, s.ry = -s.ry, s.rz = -s.rz;
  if (form == HelmertForm::Translations && (s.rx != 0.0 || s.ry != 0.0 || s.rz != 0.0 || s.ds != 0.0))
    return fail(wkt_refusal("the method \"" + std::string(method->first_quoted().value_or("")) +
                            "\" of the bound CRS's transformation has no rotation or scale difference, "
                            "which its parameters state"));
  if (!tervane_core::scales_positively(s.ds))
    return fail(wkt_refusal("the parameter \"" + scale_name + "\" of the bound CRS's transformation is " +
                            formatter::fmt_num(s.ds) + " ppm, which leaves a scale factor of zero or below"));
  if (rotation_or_scale)
    s.form = DatumShiftKind::SevenParameter;
  else if (s.tx == 0.0 && s.ty == 0.0 && s.tz == 0.0)
    s.form = DatumShiftKind::Wgs84;
  else
    s.form = DatumShiftKind::ThreeParameter;
  return std::optional<DatumShift>(s);
}

namespace {

// A time unit element: its name and, when stated, its factor in seconds;
// a unit of another kind is refused.
struct TimeUnit {
  std::string name;
  std::optional<double> factor;
};

ProjResult<std::optional<TimeUnit>> time_unit_of(const WktNode& holder, const std::string& crs_name) {
  const WktNode* unit = unit_child(holder);
  if (unit == nullptr) return std::optional<TimeUnit>();
  if (!keyword_equals(unit->keyword, "TIMEUNIT") && !keyword_equals(unit->keyword, "UNIT"))
    return fail(wkt_refusal("the TIMECRS \"" + crs_name + "\" has the unit " + unit->keyword + "[\"" +
                            std::string(unit->first_quoted().value_or("")) + "\"], where a time unit is needed"));
  return std::optional<TimeUnit>(TimeUnit{unit->name_or_unknown(), unit->nth_number(0)});
}

// The canonical spelling of a temporal coordinate system's type; empty for
// WKT2:2015's "temporal", which says no more.
std::optional<std::string> temporal_cs_type(std::string_view lower) {
  if (lower == "temporal") return std::string();
  if (lower == "temporaldatetime") return std::string("TemporalDateTime");
  if (lower == "temporalcount") return std::string("TemporalCount");
  if (lower == "temporalmeasure") return std::string("TemporalMeasure");
  return std::nullopt;
}

}  // namespace

ProjResult<Crs> build_temporal_wkt2(const WktNode& timecrs) {
  TemporalCrs out;
  out.name = timecrs.name_or_unknown();
  out.datum_name = "unknown";
  out.time_origin = "2000-01-01T00:00:00Z";
  if (const WktNode* d = timecrs.child_node_any({"TEMPORALDATUM", "TIMEDATUM", "TDATUM"})) {
    out.datum_name = d->name_or_unknown();
    if (const WktNode* o = d->child_node_any({"TIMEEPOCH", "TIMEORIGIN"})) {
      if (auto t = o->first_quoted()) out.time_origin = std::string(*t);
      else if (auto n = o->nth_number(0)) out.time_origin = formatter::fmt_num(*n);
    }
  }
  const CsDeclaration decl = TRY(read_cs_declaration(timecrs));
  if (decl.node != nullptr) {
    const std::optional<std::string> type = temporal_cs_type(decl.kind);
    if (!type || decl.dimension != 1)
      return fail(wkt_refusal("the TIMECRS \"" + out.name + "\" has a coordinate system " + decl.kind + " of " +
                              std::to_string(decl.dimension) + " dimensions, where a temporal one of 1 is needed"));
    out.cs_type = *type;
  }
  const std::vector<StatedAxis> axes = TRY(read_axes(timecrs));
  if (axes.size() > 1) return fail(wkt_refusal("the TIMECRS \"" + out.name + "\" has more than one axis"));
  std::optional<TimeUnit> unit;
  if (!axes.empty()) {
    const StatedAxis& a = axes.front();
    if (a.direction != AxisDirection::Future && a.direction != AxisDirection::Past)
      return fail(axis_not_of_cs(a, "a temporal coordinate system"));
    out.axis_name = a.name;
    out.axis_past = a.direction == AxisDirection::Past;
    unit = TRY(time_unit_of(*a.node, out.name));
  }
  if (!unit) unit = TRY(time_unit_of(timecrs, out.name));
  // A date-time axis counts in no unit; other temporal axes without one
  // count in years.
  if (unit) out.time_unit = unit->name;
  else if (out.cs_type != "TemporalDateTime") out.time_unit = "year";
  if (unit) out.time_unit_factor = unit->factor;
  out.identifier = parse_identifier(timecrs);
  return Crs(std::move(out));
}

ProjResult<Crs> build_engineering_wkt2(const WktNode& engcrs) {
  EngineeringCrs out;
  out.name = engcrs.name_or_unknown();
  const WktNode* d = engcrs.child_node_any({"ENGINEERINGDATUM", "EDATUM"});
  out.datum_name = d != nullptr ? d->name_or_unknown() : std::string("unknown");
  out.identifier = parse_identifier(engcrs);

  constexpr std::string_view kEngineeringCs = "an engineering coordinate system";
  const CsDeclaration decl = TRY(read_cs_declaration(engcrs));
  if (decl.node != nullptr && decl.kind != "cartesian")
    return fail(wkt_refusal("the ENGCRS \"" + out.name + "\" has a coordinate system " + decl.kind + " of " +
                            std::to_string(decl.dimension) + " dimensions: only a Cartesian one is supported"));
  const std::vector<StatedAxis> axes = TRY(read_axes(engcrs));
  const std::size_t dimension = decl.node != nullptr ? decl.dimension : axes.empty() ? 2 : axes.size();
  if (dimension < 2 || dimension > 3)
    return fail(wkt_refusal("the ENGCRS \"" + out.name + "\" has " + std::to_string(dimension) +
                            " axes: only a Cartesian coordinate system of 2 or 3 dimensions is supported"));
  if (!axes.empty() && axes.size() != dimension)
    return fail(wkt_refusal("the ENGCRS \"" + out.name + "\" has " + std::to_string(axes.size()) +
                            " axes in a coordinate system of " + std::to_string(dimension) + " dimensions"));
  const std::optional<UnitOfMeasure> cs_level = TRY(cs_unit(engcrs, decl, UnitKind::Linear, true));
  if (auto e = unit_of_no_axis(engcrs, decl, {UnitKind::Linear}, kEngineeringCs)) return fail(std::move(*e));
  if (axes.empty()) {
    if (dimension != 2)
      return fail(wkt_refusal("the ENGCRS \"" + out.name + "\" states no axes for its " +
                              std::to_string(dimension) + " dimensions"));
    // Easting and northing, as the writers gave an ENGCRS that states none.
    const UnitOfMeasure u = cs_level.value_or(UnitOfMeasure::metre());
    out.cs = u.factor == 1.0 ? CoordinateSystem::cartesian_2d_en_metre() : cartesian_cs_2d(u.name, u.factor);
    return Crs(std::move(out));
  }
  out.cs.kind = dimension == 2 ? CsKind::Cartesian2D : CsKind::Geocentric;
  for (const StatedAxis& a : axes) {
    if (!a.direction) return fail(axis_not_of_cs(a, kEngineeringCs));
    UnitOfMeasure u = TRY(axis_unit(a, cs_level, UnitOfMeasure::metre()));
    if (u.factor == 1.0) u = UnitOfMeasure::metre();
    out.cs.axes.push_back(Axis{a.name, "", *a.direction, std::move(u)});
  }
  return Crs(std::move(out));
}

}  // namespace tervane_crs::wkt::parser

namespace tervane_crs {

ProjResult<Crs> Crs::from_wkt(std::string_view text) { return wkt::parser::parse_wkt(text); }

}  // namespace tervane_crs
