/*
 * Answers where a registry object is used: its extent, description and scope. usage_for checks the
 * authority and code, reads the object's usage rows, resolves a row's extent through extent_area
 * and its scope through scope_text, and returns the candidate that ranks first. Codes are checked
 * before a query runs and are bound as parameters. Failed queries, refused codes and missing rows
 * alike come back as nothing, so a caller cannot tell them apart.
 */
#include "tervane_db/area_of_use.hpp"

#include <array>
#include <tuple>
#include <utility>

#include "lookup_support.hpp"
#include "support/ascii.hpp"

namespace tervane_db {
namespace {

using detail::cat;

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The bounds at positions first..first+3 of the row, or nothing when one is
// not a number.
std::optional<std::array<double, 4>> bounds(const calvet_core::Row& row, std::size_t first) {
  // All four must be numbers: one unreadable bound discards the box rather than leaving 0.0 in it.
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<double> v = sql_helpers::row_f64(row, first + i);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// Case is ignored for ASCII letters and the words may stand anywhere in the scope; an absent scope
// gives false.
bool speaks_of_large_scale(const std::optional<std::string>& scope) {
  if (!scope) return false;
  std::string lower(*scope);
  for (char& c : lower) c = support::ascii_lower(c);
  return lower.find("large scale") != std::string::npos;
}

}  // namespace

// Stricter than sql_helpers::is_safe_code, which also lets '_' through: a code such as
// EXTENT_UNKNOWN is refused here.
bool factory_is_safe_code(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// For a column named code, "4326" gives code=CAST('4326' AS INTEGER), while the empty code gives
// code=''. sql_code_cmp would take the empty code for digits, hence the separate branch. Nothing
// is escaped, so the code has to be checked beforehand.
std::string factory_code_cmp(std::string_view column, std::string_view code) {
  bool all_digits = !code.empty();
  for (char c : code) all_digits = all_digits && is_ascii_digit(c);
  // The empty code is compared as text; every other code as
  // sql_helpers::sql_code_cmp writes it.
  if (!all_digits) return cat({column, "='", code, "'"});
  return sql_helpers::sql_code_cmp(column, code);
}

std::optional<std::string> value_text(std::span<const calvet_core::Value> values, std::size_t i) {
  return sql_helpers::text_or_integer(i < values.size() ? &values[i] : nullptr);
}

std::optional<std::string> value_code(std::span<const calvet_core::Value> values) { return value_text(values, 1); }

std::optional<std::string> scope_text(const Database& db, std::string_view authority, std::string_view code) {
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return std::nullopt;
  const auto rows = db.query("SELECT scope FROM scope WHERE auth_name=$1 AND code=$2",
                             {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  if (!rows || rows->empty()) return std::nullopt;
  return value_text(rows->front().values(), 0);
}

std::optional<tervane_crs::AreaOfUse> extent_area(const Database& db, std::string_view authority,
                                                  std::string_view code) {
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return std::nullopt;
  const auto rows = db.query("SELECT description, south_lat, north_lat, west_lon, east_lon FROM extent WHERE "
                             "auth_name=$1 AND code=$2",
                             {sql_helpers::text_value(authority), sql_helpers::code_value(code)});
  if (!rows || rows->empty()) return std::nullopt;
  const calvet_core::Row& r = rows->front();
  const std::optional<std::array<double, 4>> b = bounds(r, 1);
  if (!b) return std::nullopt;
  const auto [south, north, west, east] = *b;
  // The row holds south, north, west, east, but AreaOfUse takes west, south, east, north. The
  // scope stays empty for usage_for to fill in.
  return tervane_crs::AreaOfUse{value_text(r.values(), 0), std::nullopt, west, south, east, north};
}

std::optional<tervane_crs::AreaOfUse> usage_for(const Database& db, std::string_view table,
                                                std::string_view authority, std::string_view code) {
  if (!factory_is_safe_code(authority) || !factory_is_safe_code(code)) return std::nullopt;
  // The table name is held to the rule of the codes.
  if (!sql_helpers::is_safe_code(table)) return std::nullopt;
  // This branch gives nothing when extent 1262 cannot be read; the usage rows are not tried in its
  // place.
  if (table == "geodetic_crs" && authority == "EPSG" && code == "4326") {
    // WGS 84 is used world-wide, whatever its own usage rows say.
    std::optional<tervane_crs::AreaOfUse> area = extent_area(db, "EPSG", "1262");
    if (area) area->scope = scope_text(db, "EPSG", "1183");
    return area;
  }
  const auto rows = db.query("SELECT extent_auth_name, extent_code, scope_auth_name, scope_code, auth_name, code FROM "
                             "usage WHERE object_table_name=$1 AND object_auth_name=$2 AND object_code=$3",
                             {sql_helpers::text_value(table), sql_helpers::text_value(authority),
                              sql_helpers::code_value(code)});
  if (!rows) return std::nullopt;

  struct Candidate {
    int rank;
    std::string usage_auth;
    std::string usage_code;
    tervane_crs::AreaOfUse area;
  };
  std::optional<Candidate> best;
  for (const calvet_core::Row& r : *rows) {
    const std::span<const calvet_core::Value> v = r.values();
    std::optional<std::string> extent_auth = value_text(v, 0), extent_code = value_text(v, 1),
                               scope_auth = value_text(v, 2), scope_code = value_text(v, 3);
    // A row lacking one of these four values ends the whole lookup, even with a candidate already
    // found; rows naming an unknown extent or scope are merely passed over.
    if (!extent_auth || !extent_code || !scope_auth || !scope_code) return std::nullopt;
    if ((*extent_auth == "PROJ" && *extent_code == "EXTENT_UNKNOWN") ||
        (*scope_auth == "PROJ" && *scope_code == "SCOPE_UNKNOWN"))
      continue;
    std::optional<tervane_crs::AreaOfUse> area = extent_area(db, *extent_auth, *extent_code);
    if (!area) continue;
    area->scope = scope_text(db, *scope_auth, *scope_code);
    // Braced initialisers are evaluated left to right, so the scope is read for the rank before
    // the area is moved away.
    Candidate c{speaks_of_large_scale(area->scope) ? 0 : 1, value_text(v, 4).value_or(std::string()),
                value_text(v, 5).value_or(std::string()), std::move(*area)};
    // The order is rank, then usage authority, then usage code compared as text, so "1000" comes
    // before "999". On a full tie the row met first stays.
    if (!best || std::tie(c.rank, c.usage_auth, c.usage_code) < std::tie(best->rank, best->usage_auth,
                                                                          best->usage_code))
      best = std::move(c);
  }
  if (!best) return std::nullopt;
  return std::move(best->area);
}

}  // namespace tervane_db
