/*
 * Turns the failure to build a CRS from an EPSG code into an error that says why. The code is
 * looked up first in the bundled registry's CRS tables, and a hit is explained by following its
 * kind, its conversion or its components. Failing that, the tables of other objects are searched,
 * so that the code of a datum or a unit is named as such. If the registry cannot be opened, the
 * caller's error comes back unchanged.
 */
#include "tervane/registry_refusal.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "tervane_db/area_of_use.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/parammappings.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane::crs {
namespace {

using tervane_core::ProjError;
using tervane_db::Database;

struct Row {
  std::string name;
  std::string detail;  // the column asked for besides the name
};

// The row of an EPSG code in one of the registry's tables, or none.
std::optional<Row> row_of(const Database& db, std::string_view table, std::string_view code,
                          std::string_view detail_column = "name") {
  // Table and column names are spliced into the SQL, so callers must pass fixed names; only the
  // code is bound as a parameter.
  std::string sql = "SELECT name, ";
  sql += detail_column;
  sql += " FROM ";
  sql += table;
  sql += " WHERE auth_name='EPSG' AND code=$1";
  const auto rows = db.query(sql, {tervane_db::sql_helpers::code_value(code)});
  // A failed query is treated like a missing row, so callers cannot tell the two apart.
  if (!rows || rows->empty()) return std::nullopt;
  const auto& values = rows->front().values();
  return Row{tervane_db::value_text(values, 0).value_or(""), tervane_db::value_text(values, 1).value_or("")};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// The name of the CRS of an EPSG code in the registry's CRS tables, or none.
std::optional<std::string> crs_name(const Database& db, std::string_view code) {
  for (std::string_view table : {"geodetic_crs", "projected_crs", "vertical_crs", "compound_crs"})
    if (auto row = row_of(db, table, code)) return row->name;
  return std::nullopt;
}

// Why the CRS of a code that the registry's CRS tables hold is not built;
// `error` is the failure of building it.
std::string why_not_built(const Database& db, std::string_view code, const ProjError& error, int depth = 0) {
  if (auto g = row_of(db, "geodetic_crs", code, "type")) {
    // The prefix test admits kinds such as "geographic 2D" and "geographic 3D" alike.
    if (!g->detail.starts_with("geographic") && g->detail != "geocentric")
      return "its kind, " + g->detail + ", is not built";
    return error.message();
  }
  if (auto p = row_of(db, "projected_crs", code, "conversion_code")) {
    auto conversion = db.get_conversion("EPSG", p->detail);
    if (!conversion) return "its conversion EPSG:" + p->detail + " cannot be read: " + conversion.error().message();
    if (!tervane_db::parammappings::epsg_method_to_proj(conversion->method_name))
      return "the method of its conversion, " + quoted(conversion->method_name) + ", is not implemented";
    return error.message();
  }
  const auto compound = db.compound_crs_components("EPSG", code);
  // A vertical CRS has no components and leaves here with its own error. The limit bounds nested
  // compounds: depths 0 to 2 look into components, depth 3 returns the plain message.
  if (!compound || depth > 2) return error.message();
  const std::pair<const char*, std::pair<const std::string*, const std::string*>> parts[] = {
      {"horizontal", {&compound->horiz_crs_auth_name, &compound->horiz_crs_code}},
      {"vertical", {&compound->vertical_crs_auth_name, &compound->vertical_crs_code}}};
  for (const auto& [part, id] : parts) {
    const std::string& authority = *id.first;
    const std::string& part_code = *id.second;
    const std::string which = std::string("its ") + part + " component " + authority + ":" + part_code;
    if (authority != "EPSG") return which + " is not in the registry";
    if (!crs_name(db, part_code)) return which + " is no geodetic, projected or vertical CRS of the registry";
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(part_code.data(), part_code.data() + part_code.size(), n);
    // A code that is not wholly a 32-bit decimal number cannot be given to the builder, so the
    // next component is tried.
    if (ec != std::errc() || end != part_code.data() + part_code.size()) continue;
    const auto built = tervane_db::from_epsg(n);
    // Building the component alone yields its own error, which the recursion explains; the
    // horizontal part is reported before the vertical one.
    if (!built) return which + " is not built: " + why_not_built(db, part_code, built.error(), depth + 1);
  }
  return error.message();
}

// Registry objects other than CRSs, by table: what a code of each names.
struct ObjectTable {
  std::string_view table;
  std::string_view what;
};
// Order matters: a number may occur in several tables, and the first one listed that holds it
// names the object.
constexpr ObjectTable kObjectTables[] = {
    {"geodetic_datum", "the datum"},
    {"vertical_datum", "the vertical datum"},
    {"ellipsoid", "the ellipsoid"},
    {"prime_meridian", "the prime meridian"},
    {"unit_of_measure", "the unit"},
    {"conversion_table", "the conversion"},
    {"helmert_transformation_table", "the transformation"},
    {"grid_transformation", "the transformation"},
    {"other_transformation", "the transformation"},
    {"concatenated_operation", "the concatenated operation"},
};

}  // namespace

// `error` must be the failure of building `code`, since it is the fallback wherever the registry
// gives no better reason.
ProjError registry_refusal(std::uint32_t code, const ProjError& error) {
  const auto db = Database::open_bundled();
  if (!db) return error;
  const std::string text = std::to_string(code);
  const std::string epsg = "EPSG:" + text;
  if (const auto name = crs_name(*db, text))
    return ProjError::invalid_crs(std::nullopt, epsg + " " + quoted(*name) + " is not supported: " +
                                                    why_not_built(*db, text, error));
  for (const ObjectTable& t : kObjectTables) {
    if (auto row = row_of(*db, t.table, text))
      return ProjError::invalid_crs(std::nullopt, epsg + " is not the code of a CRS in the registry: it is that of " +
                                                      std::string(t.what) + " " + quoted(row->name));
  }
  return ProjError::invalid_crs(std::nullopt, epsg + " is not a code of the registry");
}

}  // namespace tervane::crs
