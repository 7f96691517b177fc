// Identifier, usage and datum ensemble readers shared by every CRS builder.

#include <cmath>
#include <cstdint>
#include <string>

#include "support/numeric.hpp"
#include "tervane_core/units.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

// Picks quoted texts, numbers and child nodes out of an already parsed WKT tree and builds
// identifiers, areas of use and datum ensembles from them. An identifier or area that is absent or
// incomplete comes back as nullopt and is no error. The ensemble reader alone can fail: on an
// ellipsoid without a semi-major axis, or when read_unit refuses the ellipsoid's unit. It calls
// parse_identifier for each member and again for the ensemble node itself.
std::optional<Identifier> parse_identifier(const WktNode& node) {
  const WktNode* id = node.child_node_any({"ID", "AUTHORITY"});
  if (id == nullptr) return std::nullopt;
  auto authority = id->first_quoted();
  if (!authority) return std::nullopt;
  // WKT2 writes the code as a number, WKT1 as a second text; a number wins.
  std::string code;
  if (auto n = id->nth_number(0)) {
    // A whole code must print without a decimal point, so 4326.0 becomes "4326", while 1.5 keeps
    // its fraction.
    if (*n == std::trunc(*n))
      code = std::to_string(support::saturating_cast<std::int64_t>(*n));
    else
      code = support::format_f64_shortest(*n);
  } else if (auto c = id->second_quoted()) {
    code = std::string(*c);
  } else {
    return std::nullopt;
  }
  return Identifier{std::string(*authority), std::move(code)};
}

std::optional<std::uint32_t> epsg_code_of(const WktNode& node) {
  for (const WktValue& v : node.values) {
    if (v.kind != WktValue::Kind::Node) continue;
    if (!keyword_equals(v.node.keyword, "ID") && !keyword_equals(v.node.keyword, "AUTHORITY")) continue;
    const std::optional<std::string_view> authority = v.node.first_quoted();
    // Entries of other authorities are skipped, so one standing before the EPSG entry does not
    // hide it.
    if (!authority || !keyword_equals(*authority, "EPSG")) continue;
    std::optional<double> code = v.node.nth_number(0);
    if (!code)
      if (auto text = v.node.second_quoted()) code = support::parse_f64(*text);
    // The range is tested before the cast because converting an out-of-range double is undefined;
    // the negated form rejects NaN too. 4294967295 is the largest code accepted. A bad code ends
    // the search, even if another EPSG entry follows.
    if (!code || !(*code >= 0 && *code < 4294967296.0) || *code != std::trunc(*code)) return std::nullopt;
    return static_cast<std::uint32_t>(*code);
  }
  return std::nullopt;
}

std::optional<AreaOfUse> parse_usage_area(const WktNode& node) {
  // WKT2:2015 has the scope and extents in the CRS itself.
  const WktNode* usage = node.child_node("USAGE");
  if (usage == nullptr) usage = &node;
  const WktNode* bbox = usage->child_node("BBOX");
  // Without a box the AREA and SCOPE texts are dropped as well.
  if (bbox == nullptr) return std::nullopt;
  // WKT2 order: south, west, north, east.
  auto s = bbox->nth_number(0), w = bbox->nth_number(1), n = bbox->nth_number(2), e = bbox->nth_number(3);
  // Testing the fourth number alone relies on nth_number counting in order: if it exists, so do
  // the three dereferenced below.
  if (!e) return std::nullopt;
  AreaOfUse area;
  area.west = *w;
  area.south = *s;
  area.east = *e;
  area.north = *n;
  if (const WktNode* a = usage->child_node("AREA"))
    if (auto t = a->first_quoted()) area.description = std::string(*t);
  if (const WktNode* sc = usage->child_node("SCOPE"))
    if (auto t = sc->first_quoted()) area.scope = std::string(*t);
  return area;
}

ProjResult<DatumEnsemble> parse_ensemble_node(const WktNode& ensemble) {
  DatumEnsemble out;
  out.name = ensemble.name_or_unknown();
  for (const auto& v : ensemble.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "MEMBER")) continue;
    out.members.push_back(DatumEnsembleMember{v.node.name_or_unknown(), parse_identifier(v.node)});
  }
  if (const WktNode* ell = ensemble.child_node_any({"ELLIPSOID", "SPHEROID"})) {
    auto a = ell->nth_number(0);
    if (!a) return fail(ProjError::InvalidSyntax);
    // Kept as written: an ensemble's ellipsoid is descriptive only.
    EnsembleEllipsoid e;
    e.name = ell->name_or_unknown();
    e.semi_major_axis = *a;
    if (const WktNode* unit = unit_child(*ell))
      e.semi_major_axis = tervane_core::scale_by_factor(*a, TRY(read_unit(*unit, UnitKind::Linear)).factor);
    e.inverse_flattening = ell->nth_number(1).value_or(0.0);
    // Zero stands for a sphere and must be caught before the division. Otherwise b = a - a/rf:
    // 6378137 with 298.257223563 gives about 6356752.314.
    e.semi_minor_axis = e.inverse_flattening == 0.0 ? e.semi_major_axis
                                                    : e.semi_major_axis - e.semi_major_axis / e.inverse_flattening;
    out.ellipsoid = std::move(e);
  }
  if (const WktNode* acc = ensemble.child_node("ENSEMBLEACCURACY")) out.accuracy = acc->nth_number(0).value_or(0.0);
  out.identifier = parse_identifier(ensemble);
  return out;
}

}  // namespace tervane_crs::wkt::parser
