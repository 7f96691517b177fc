/*
 * Opens the bundled database as a registry and finds the area of use of a CRS in it. The lookup
 * takes two steps: the usage table links the CRS to an extent's authority and code, and the extent
 * table then gives the name and bounds.
 */
#include "tervane_db/query.hpp"

#include "lookup_support.hpp"

namespace tervane_db {

using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;

namespace query {

std::string code_cmp(std::string_view column, std::string_view code) {
  return sql_helpers::sql_code_cmp(column, code);
}

}  // namespace query

ProjResult<std::unique_ptr<EpsgRegistry>> EpsgRegistry::open() {
  Database db = TRY(Database::open_bundled());
  return std::make_unique<EpsgRegistry>(std::move(db));
}

// Malformed input is an error, whereas a CRS without a usable extent is a success holding an empty
// optional, so callers must test both levels.
ProjResult<std::optional<ExtentRecord>> EpsgRegistry::area_of_use(std::string_view authority,
                                                                  std::string_view code) const {
  using Found = std::optional<ExtentRecord>;
  if (!is_safe_code(authority) || !is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  std::optional<std::pair<std::string, std::string>> extent;
  // The caller does not say which kind of CRS the code names, so each table is tried in turn. A
  // code present in two of them resolves to the earlier one.
  for (std::string_view table : {"geodetic_crs", "projected_crs", "vertical_crs", "compound_crs"}) {
    const auto rows = db_.query("SELECT extent_auth_name, extent_code FROM usage WHERE object_table_name=$1 AND "
                                "object_auth_name=$2 AND object_code=$3 LIMIT 1",
                                {sql_helpers::text_value(table), sql_helpers::text_value(authority),
                                 sql_helpers::code_value(code)});
    // A failed query counts as no row here and the search moves on, unlike the extent query below,
    // whose failure is returned.
    if (!rows || rows->empty()) continue;
    std::optional<std::string> extent_auth = row_str(rows->front(), 0);
    std::optional<std::string> extent_code = row_code(rows->front(), 1);
    if (!extent_auth || !extent_code) continue;
    extent.emplace(std::move(*extent_auth), std::move(*extent_code));
    break;
  }
  if (!extent || !is_safe_code(extent->first) || !is_safe_code(extent->second)) return Found();

  const auto rows = TRY(db_.query_raw("SELECT code, name, south_lat, north_lat, west_lon, east_lon FROM extent "
                                      "WHERE auth_name=$1 AND code=$2",
                                      {sql_helpers::text_value(extent->first), sql_helpers::code_value(extent->second)}));
  if (rows.empty()) return Found();
  const calvet_core::Row& r = rows.front();
  std::optional<std::string> extent_code = row_code(r, 0);
  const std::optional<double> south = row_f64(r, 2), north = row_f64(r, 3), west = row_f64(r, 4),
                              east = row_f64(r, 5);
  // A box needs its code and all four bounds; only the name may be missing, and it then becomes
  // empty.
  if (!extent_code || !south || !north || !west || !east) return Found();
  return Found(ExtentRecord{std::move(*extent_code), row_str(r, 1).value_or(std::string()), *south, *north, *west,
                            *east});
}

}  // namespace tervane_db
