// The authority preference and filter, grid file names, usage extents, the
// datums of CRSs and the Helmert transformations to WGS 84.

#include <utility>

#include "lookup_support.hpp"
#include "support/ascii.hpp"
#include "support/unicode.hpp"
#include "tervane_db/database.hpp"
#include "registry_memo.hpp"

namespace tervane_db {
namespace {

using detail::cat;
using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;
using sql_helpers::code_value;
using sql_helpers::text_value;

// An empty text is refused, so authority_gate_from never writes an empty quoted name. The ranges
// are compared directly and do not depend on the locale. Quotes, commas, spaces, underscores and
// non-ASCII bytes all fail, which lets the text stand between single quotes in a statement.
bool is_ascii_alnum_text(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// The first value of each row read as a code, rows without one passed over.
std::vector<std::string> first_codes(const std::vector<calvet_core::Row>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const calvet_core::Row& r : rows)
    if (std::optional<std::string> c = row_code(r, 0)) out.push_back(std::move(*c));
  return out;
}

}  // namespace

std::vector<std::string> Database::allowed_op_authorities(std::string_view source_authority,
                                                          std::string_view target_authority) const {
  // The flag is dropped here, so a caller of this overload cannot tell a default list after a
  // failed query from one after no match.
  bool failed = false;
  return allowed_op_authorities(source_authority, target_authority, failed);
}

// Asks for the preference of each pair in turn and returns the first list that has a name in it.
// The flag is only ever set to true, never cleared, so the caller must pass it in as false.
std::vector<std::string> Database::allowed_op_authorities(std::string_view source_authority,
                                                          std::string_view target_authority, bool& failed) const {
  // Names that is_safe_code refuses skip the registry and get the default list below, which does
  // not count as a failure.
  if (is_safe_code(source_authority) && is_safe_code(target_authority)) {
    // The order is the priority, from the exact pair to the fully general one. For EPSG to EPSG
    // the pairs are EPSG/EPSG, EPSG/any, any/EPSG and any/any. The views point at the arguments
    // and at literals, which outlive the loop.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {source_authority, target_authority},
        {source_authority, "any"},
        {"any", target_authority},
        {"any", "any"},
    };
    for (const auto& [source, target] : pairs) {
      const auto rows = query("SELECT allowed_authorities FROM authority_to_authority_preference WHERE "
                              "source_auth_name=$1 AND target_auth_name=$2",
                              {text_value(source), text_value(target)});
      // A failure does not end the search. A list from a more general pair may still be returned
      // with the flag set, and it may then not be the list the exact pair would have given.
      if (!rows) failed = true;
      if (!rows || rows->empty()) continue;
      const std::optional<std::string> list = row_str(rows->front(), 0);
      if (!list) continue;
      std::vector<std::string> out;
      std::string_view rest = *list;
      // Splits at commas and drops blank items: "PROJ, EPSG,,any" gives PROJ, EPSG and any. The
      // piece after the last comma is taken before the break, since substr with npos as its length
      // runs to the end.
      for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = support::trim_white_space(rest.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      // A stored list of nothing but commas and blanks counts as no preference, and the next pair
      // is tried.
      if (!out.empty()) return out;
    }
  }
  // Without a usable preference the two authorities themselves are allowed, named once when they
  // are equal.
  if (source_authority == target_authority) return {std::string(source_authority)};
  return {std::string(source_authority), std::string(target_authority)};
}

std::string Database::op_authority_gate() const {
  // The same for every lookup of the bundled registry: remembered once read
  // without failure.
  if (memos_) {
    // There is only one gate, so the memo holds it under the empty key. An empty gate, meaning no
    // filter, is a valid remembered value, which is why presence is told by the optional and not
    // by the text.
    if (std::optional<std::string> gate = memos_->authority_gate.find("")) return std::move(*gate);
  }
  bool failed = false;
  std::string gate = authority_gate_from(allowed_op_authorities("EPSG", "EPSG", failed));
  // A gate built after a failed query may rest on the default list. It serves this call but is not
  // kept, so the next call asks the registry again.
  if (memos_ && !failed) memos_->authority_gate.keep("", gate);
  return gate;
}

// Builds the end of a WHERE clause: PROJ and EPSG become " AND auth_name IN ('PROJ','EPSG')". The
// leading AND means the statement must already have a condition before it. An empty result means
// no restriction.
std::string Database::authority_gate_from(const std::vector<std::string>& allowed) {
  std::string list;
  // One "any" lifts the filter wherever it stands in the list, so the whole list is searched
  // before a name is written.
  for (const std::string& a : allowed)
    if (a == "any") return {};
  for (const std::string& a : allowed) {
    // Only plain names are written into the filter.
    if (!is_ascii_alnum_text(a)) continue;
    if (!list.empty()) list += ',';
    list += '\'';
    list += a;
    list += '\'';
  }
  // With no name left the clause is dropped altogether, so a list whose names were all passed over
  // restricts nothing.
  if (list.empty()) return {};
  return cat({" AND auth_name IN (", list, ")"});
}

// Matches the name as an original or as a former grid name and returns its current one. A failed
// query, no row, or a null or empty replacement all give the name back unchanged, so callers
// compare the result with the input to see whether it was renamed.
std::string Database::resolve_grid_name(std::string_view grid_name) const {
  // These names are returned in the caller's own spelling without a query.
  if (grid_name.empty() || support::ascii_iequals(grid_name, "null")) return std::string(grid_name);
  const auto rows = query("SELECT proj_grid_name FROM grid_alternatives WHERE original_grid_name=$1 OR "
                          "old_proj_grid_name=$1 LIMIT 1",
                          {text_value(grid_name)});
  if (rows && !rows->empty()) {
    std::optional<std::string> name = row_str(rows->front(), 0);
    if (name && !name->empty()) return std::move(*name);
  }
  return std::string(grid_name);
}

// Returns no, one or two names, the first grid before the second. An empty first name is left out,
// so a second grid given alone stands at index 0.
std::vector<std::string> Database::resolve_grid_pair(std::string_view method_name, std::string_view grid_name,
                                                     std::optional<std::string_view> second_grid_name) const {
  std::string lower(method_name);
  // Lowering the case lets the search below find the word anywhere in the method name, however it
  // is written.
  for (char& c : lower) c = support::ascii_lower(c);
  const bool nadcon = lower.find("nadcon") != std::string::npos;
  std::vector<std::string> out;
  if (!grid_name.empty()) {
    out.push_back(resolve_grid_name(grid_name));
    // NADCON grids come in latitude and longitude pairs that one renamed
    // file replaces.
    if (nadcon && out.back() != grid_name) return out;
  }
  // A NADCON pair gets here only when its first file kept its name, and then both files are still
  // needed. Other methods keep their second grid whether or not the first was renamed.
  if (second_grid_name && !second_grid_name->empty()) out.push_back(resolve_grid_name(*second_grid_name));
  return out;
}

ProjResult<std::optional<std::string>> Database::usage_extent_code(std::string_view table,
                                                                   std::string_view authority,
                                                                   std::string_view code) const {
  // The table name is held to the same rule as the codes.
  if (!is_safe_code(table) || !is_safe_code(authority) || !is_safe_code(code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows = TRY(query("SELECT extent_code FROM usage WHERE object_table_name=$1 AND object_auth_name=$2 "
                              "AND object_code=$3 LIMIT 1",
                              {text_value(table), text_value(authority), code_value(code)}));
  // An object without a usage is a normal empty answer, kept apart from the errors for a refused
  // code or a failed query.
  if (rows.empty()) return std::optional<std::string>();
  return row_code(rows.front(), 0);
}

ProjResult<std::optional<tervane_crs::GeoBox>> Database::extent_bbox_for_code(std::string_view authority,
                                                                              std::string_view code) const {
  if (!is_safe_code(authority) || !is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows = TRY(query("SELECT west_lon, south_lat, east_lon, north_lat FROM extent WHERE auth_name=$1 AND "
                              "code=$2",
                              {text_value(authority), code_value(code)}));
  if (rows.empty()) return std::optional<tervane_crs::GeoBox>();
  const calvet_core::Row& r = rows.front();
  // The columns are selected in the order of the GeoBox fields: west, south, east, north. A change
  // to the SELECT list must be carried into these indices.
  const std::optional<double> west = row_f64(r, 0), south = row_f64(r, 1), east = row_f64(r, 2),
                              north = row_f64(r, 3);
  // A box needs all four bounds; with one missing the answer is the same as for an unknown extent.
  if (!west || !south || !east || !north) return std::optional<tervane_crs::GeoBox>();
  return std::optional<tervane_crs::GeoBox>(tervane_crs::GeoBox{*west, *south, *east, *north});
}

// Tries the code as a geodetic CRS first and then as a projected one, going through its base CRS.
// Only a refused code is an error; failed queries end in an empty answer, unlike in the
// neighbouring lookups.
ProjResult<std::optional<std::string>> Database::datum_code_for_crs(std::string_view crs_code) const {
  if (!is_safe_code(crs_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // Serves both the code asked for and the base CRS found later, so the two are read by the same
  // rule.
  const auto datum_of = [this](std::string_view geodetic_code) {
    return query("SELECT datum_code FROM geodetic_crs WHERE auth_name='EPSG' AND code=$1", {code_value(geodetic_code)});
  };
  // A failed query, no row or a row without a datum code all fall through to the projected CRSs.
  if (const auto rows = datum_of(crs_code); rows && !rows->empty()) {
    if (std::optional<std::string> datum = row_code(rows->front(), 0)) return datum;
  }
  // A projected CRS has the datum of its base CRS.
  const auto bases =
      query("SELECT geodetic_crs_code FROM projected_crs WHERE auth_name='EPSG' AND code=$1", {code_value(crs_code)});
  if (!bases || bases->empty()) return std::optional<std::string>();
  const std::optional<std::string> base = row_code(bases->front(), 0);
  // The base code comes from a registry row and is held to the same check as a caller's code
  // before it is bound.
  if (!base || !is_safe_code(*base)) return std::optional<std::string>();
  const auto rows = datum_of(*base);
  if (!rows || rows->empty()) return std::optional<std::string>();
  return row_code(rows->front(), 0);
}

ProjResult<std::vector<std::string>> Database::geodetic_crs_for_datum(std::string_view datum_code) const {
  if (!is_safe_code(datum_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The registry's datums are all EPSG's; naming the datum's authority lets
  // the statement seek the datum index.
  const auto rows = TRY(query("SELECT code FROM geodetic_crs WHERE auth_name='EPSG' AND datum_auth_name='EPSG' AND "
                              "datum_code=$1 AND deprecated=0",
                              {code_value(datum_code)}));
  // Rows without a readable code are passed over, so the list can be shorter than the row count.
  // An unknown datum gives an empty list, not an error.
  return first_codes(rows);
}

ProjResult<std::vector<tervane_crs::DatumCrsRecord>> Database::geodetic_crs_kinds_for_datum(
    std::string_view datum_code) const {
  if (!is_safe_code(datum_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows = TRY(query("SELECT code, type FROM geodetic_crs WHERE auth_name='EPSG' AND datum_auth_name='EPSG' "
                              "AND datum_code=$1 AND deprecated=0",
                              {code_value(datum_code)}));
  std::vector<tervane_crs::DatumCrsRecord> out;
  out.reserve(rows.size());
  for (const calvet_core::Row& r : rows) {
    std::optional<std::string> code = row_code(r, 0);
    const std::optional<std::string> type = sql_helpers::row_str(r, 1);
    if (!code || !type) continue;
    // Left unset on purpose of the chain below: every branch either assigns it or moves on to the
    // next row, so it is never read without a value. A new branch must do the same.
    tervane_crs::GeodeticCrsType kind;
    if (*type == "geographic 2D") kind = tervane_crs::GeodeticCrsType::Geographic2D;
    else if (*type == "geographic 3D") kind = tervane_crs::GeodeticCrsType::Geographic3D;
    else if (*type == "geocentric") kind = tervane_crs::GeodeticCrsType::Geocentric;
    else continue;
    out.push_back({std::move(*code), kind});
  }
  return out;
}

ProjResult<std::optional<tervane_crs::VerticalDatumMembers>> Database::vertical_crs_of_same_datum(
    std::string_view vertical_crs_code) const {
  // A refused code is an error here, while vertical_crs_of_datum answers one with an empty list.
  if (!is_safe_code(vertical_crs_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The row v is the CRS asked for and m runs over the CRSs on its datum, itself included. Only m
  // must be current, so a deprecated CRS still leads to its current siblings. The inner join on
  // axis leaves out a CRS whose coordinate system has no first axis.
  const auto rows = TRY(query(
      "SELECT v.datum_code, m.code, a.orientation FROM vertical_crs v JOIN vertical_crs m ON "
      "m.datum_auth_name=v.datum_auth_name AND m.datum_code=v.datum_code JOIN axis a ON "
      "a.coordinate_system_auth_name=m.coordinate_system_auth_name AND "
      "a.coordinate_system_code=m.coordinate_system_code AND a.coordinate_system_order=1 WHERE v.auth_name='EPSG' "
      "AND v.code=$1 AND m.auth_name='EPSG' AND m.deprecated=0",
      {code_value(vertical_crs_code)}));
  if (rows.empty()) return std::optional<tervane_crs::VerticalDatumMembers>();
  tervane_crs::VerticalDatumMembers out;
  for (const calvet_core::Row& r : rows) {
    std::optional<std::string> datum = row_code(r, 0);
    std::optional<std::string> code = row_code(r, 1);
    if (!datum || !code) continue;
    // The join gives every m the datum code of v, so this rewrites the same value. It stands after
    // the check so that a datum is set only together with a member.
    out.datum = std::move(*datum);
    // The flag is true only for the exact text "down". A null or any other orientation gives
    // false.
    out.crs.push_back({std::move(*code), sql_helpers::row_str(r, 2) == std::optional<std::string>("down")});
  }
  // Rows that were all unreadable give the same answer as no rows, so a returned value has at
  // least one CRS.
  if (out.crs.empty()) return std::optional<tervane_crs::VerticalDatumMembers>();
  return std::optional<tervane_crs::VerticalDatumMembers>(std::move(out));
}

ProjResult<std::vector<std::string>> Database::helmert_to_wgs84(std::string_view crs_code) const {
  if (!is_safe_code(crs_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The gate goes last because it opens with its own AND. It holds literal names and no
  // placeholder, so $1 stays the only bound value. When the gate is empty the statement ends at
  // deprecated=0.
  const auto rows = TRY(query(cat({"SELECT code FROM helmert_transformation_table WHERE source_crs_auth_name='EPSG' "
                                   "AND source_crs_code=$1 AND target_crs_auth_name='EPSG' AND target_crs_code=4326 "
                                   "AND deprecated=0",
                                   op_authority_gate()}),
                              {code_value(crs_code)}));
  return first_codes(rows);
}

}  // namespace tervane_db
