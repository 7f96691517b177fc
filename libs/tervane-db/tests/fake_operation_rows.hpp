/*
 * Builds the exact statement keys for transformation lookups, and rows to answer them with. Each
 * key goes through bound(), so an answer is found only when both the SQL wording and the bound
 * values agree with what the lookup sends; one differing space makes the statement fail as an
 * unknown table. A test starts from registry(), then scripts its own statements on the returned
 * handle, giving row values in the order of the selected columns.
 */
#pragma once
// The SQL texts and rows of the transformation lookups, for scripting a fake
// connection.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "fake_connection.hpp"
#include "tervane_db/sql_helpers.hpp"

namespace tervane_db::testing::operation_rows {

// Thirty-three columns. helmert_values() covers the first thirty, so a full row still needs
// source_crs_code, target_crs_code and method_name appended.
inline constexpr const char* kHelmertColumns =
    "code, name, accuracy, method_code, tx, ty, tz, translation_uom_code, rx, ry, rz, rotation_uom_code, "
    "scale_difference, scale_difference_uom_code, rate_tx, rate_ty, rate_tz, rate_translation_uom_code, rate_rx, "
    "rate_ry, rate_rz, rate_rotation_uom_code, rate_scale_difference, rate_scale_difference_uom_code, epoch, "
    "epoch_uom_code, px, py, pz, pivot_uom_code, source_crs_code, target_crs_code, method_name";
// grid_name sits at index 12, between the third and fourth parameter pairs, so the seven pairs are
// not contiguous in a row.
inline constexpr const char* kOtherColumns =
    "code, name, accuracy, method_auth_name, method_code, method_name, param1_value, param1_uom_code, "
    "param2_value, param2_uom_code, param3_value, param3_uom_code, grid_name, param4_value, param4_uom_code, "
    "param5_value, param5_uom_code, param6_value, param6_uom_code, param7_value, param7_uom_code, source_crs_code, "
    "target_crs_code";
// The leading space matters: between() glues this onto the end of its WHERE clause. by_code() does
// not add it.
inline constexpr const char* kGate = " AND auth_name IN ('PROJ','EPSG','NKG')";

// An EPSG code bound as the registry stores it.
inline Value code_of(std::string_view code) { return sql_helpers::code_value(code); }

inline std::string unit_sql(std::string_view code) {
  return bound("SELECT name, type, conv_factor FROM unit_of_measure WHERE auth_name=$1 AND code=$2",
               {T("EPSG"), code_of(code)});
}
// The table name is a bound value here, while between() and by_code() write it into the SQL text.
inline std::string usage_sql(std::string_view table, std::string_view code) {
  return bound("SELECT extent_code FROM usage WHERE object_table_name=$1 AND object_auth_name=$2 AND object_code=$3 "
               "LIMIT 1",
               {T(std::string(table)), T("EPSG"), code_of(code)});
}
inline std::string between(std::string_view columns, std::string_view table, std::string_view source,
                           std::string_view target) {
  return bound("SELECT " + std::string(columns) + " FROM " + std::string(table) +
                   " WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND target_crs_auth_name='EPSG' AND "
                   "target_crs_code=$2 AND deprecated=0" + kGate,
               {code_of(source), code_of(target)});
}
inline std::string by_code(std::string_view columns, std::string_view table, std::string_view code) {
  return bound("SELECT " + std::string(columns) + " FROM " + std::string(table) +
                   " WHERE auth_name='EPSG' AND code=$1 AND deprecated=0",
               {code_of(code)});
}
// $1 occurs twice in the text but is bound once, so the key carries a single value.
inline std::string alternatives_sql(std::string_view name) {
  return bound("SELECT proj_grid_name FROM grid_alternatives WHERE original_grid_name=$1 OR old_proj_grid_name=$1 "
               "LIMIT 1",
               {T(std::string(name))});
}
inline std::string preference_sql(std::string_view source, std::string_view target) {
  return bound("SELECT allowed_authorities FROM authority_to_authority_preference WHERE source_auth_name=$1 AND "
               "target_auth_name=$2",
               {T(std::string(source)), T(std::string(target))});
}

// A handle whose registry knows the EPSG units and authority preference
// these rows use.
inline FakeDb registry() {
  // The connection inside the handle shares its Script, so answers added by the caller after the
  // return still reach the lookups.
  FakeDb f;
  // Names the same three authorities as kGate, in the same order.
  f.answer_row(preference_sql("EPSG", "EPSG"), {T("PROJ,EPSG,NKG")});
  f.answer_row(unit_sql("9001"), {T("metre"), T("length"), F(1.0)});
  f.answer_row(unit_sql("9104"), {T("arc-second"), T("angle"), F(4.84813681109536e-06)});
  f.answer_row(unit_sql("9105"), {T("grad"), T("angle"), F(0.015707963267948967)});
  f.answer_row(unit_sql("9202"), {T("parts per million"), T("scale"), F(1e-06)});
  f.answer_row(unit_sql("9036"), {T("kilometre"), T("length"), F(1000.0)});
  return f;
}

// code, name, accuracy, method, translations and unit, rotations and unit,
// scale and unit, then the sixteen columns the record does not use.
inline std::vector<Value> helmert_values(Value code, Value method, std::array<Value, 4> t, std::array<Value, 4> r,
                                  std::array<Value, 2> s) {
  std::vector<Value> v = {std::move(code), T("DHDN to WGS 84 (1)"), F(3.0), std::move(method)};
  for (Value& x : t) v.push_back(std::move(x));
  for (Value& x : r) v.push_back(std::move(x));
  for (Value& x : s) v.push_back(std::move(x));
  // 4 + 4 + 4 + 2 = 14 values are set by now; the other 16 are default-constructed.
  v.resize(30);
  return v;
}

}  // namespace tervane_db::testing::operation_rows
