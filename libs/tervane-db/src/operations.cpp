// Helmert, grid, "other" and concatenated transformations of the registry,
// between two EPSG CRSs and by code, with their parameters converted.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "lookup_support.hpp"
#include "support/numeric.hpp"
#include "tervane_core/units.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using detail::cat;
using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;
using sql_helpers::code_value;

using Rows = std::vector<calvet_core::Row>;

constexpr double kArcSecond = std::numbers::pi / 648000.0;  // radians
constexpr double kPartsPerMillion = 1e-06;
// The registry's year (its unit 1029), in seconds: rates are stored per
// second of it.
constexpr double kSecondsPerYear = 31556925.445;
constexpr double kSevenParameterThreshold = 1e-15;

constexpr std::string_view kHelmertColumns =
    "code, name, accuracy, method_code, tx, ty, tz, translation_uom_code, rx, ry, rz, rotation_uom_code, "
    "scale_difference, scale_difference_uom_code, rate_tx, rate_ty, rate_tz, rate_translation_uom_code, rate_rx, "
    "rate_ry, rate_rz, rate_rotation_uom_code, rate_scale_difference, rate_scale_difference_uom_code, epoch, "
    "epoch_uom_code, px, py, pz, pivot_uom_code, source_crs_code, target_crs_code";
constexpr std::string_view kOtherColumns =
    "code, name, accuracy, method_auth_name, method_code, method_name, param1_value, param1_uom_code, "
    "param2_value, param2_uom_code, param3_value, param3_uom_code, grid_name, param4_value, param4_uom_code, "
    "param5_value, param5_uom_code, param6_value, param6_uom_code";
constexpr std::string_view kGridColumns = "code, name, accuracy, grid_name, grid2_name, method_name";
constexpr std::string_view kConcatColumns = "code, name, accuracy";

// The rows of the table from the EPSG source CRS ($1) to the EPSG target CRS
// ($2): "WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND
// target_crs_auth_name='EPSG' AND target_crs_code=$2 AND deprecated=0<gate>".
ProjResult<Rows> between(const Database& db, std::string_view columns, std::string_view table,
                         std::string_view source, std::string_view target, std::string_view gate) {
  return db.query(cat({"SELECT ", columns, " FROM ", table,
                       " WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND target_crs_auth_name='EPSG' "
                       "AND target_crs_code=$2 AND deprecated=0",
                       gate}),
                  {code_value(source), code_value(target)});
}

// The non-deprecated rows of the table with the EPSG code.
ProjResult<Rows> by_code(const Database& db, std::string_view columns, std::string_view table,
                         std::string_view code) {
  return db.query(cat({"SELECT ", columns, " FROM ", table, " WHERE auth_name='EPSG' AND code=$1 AND deprecated=0"}),
                  {code_value(code)});
}

// An angle in the unit, in degrees. A sexagesimal DDD.MMSSsss value is read
// through its decimal digits: 46.55 is stored as 46.549999999999997, whose
// truncated minutes would be 54.
double evaluation_degrees(const Database& db, double value, const std::optional<std::string>& unit) {
  if (unit == std::optional<std::string>("9110")) {
    const double a = std::fabs(value);
    const double d = std::trunc(a);
    const double rest = std::round((a - d) * 1e10) / 1e6;  // MMSS.ssss
    const double m = std::trunc(rest / 100.0);
    const double deg = d + m / 60.0 + (rest - m * 100.0) / 3600.0;
    return value < 0 ? -deg : deg;
  }
  return db.angular_arcsec(unit ? std::optional<std::string_view>(*unit) : std::nullopt, value) / 3600.0;
}

bool seven_parameter(const HelmertOpRow& h) noexcept {
  return std::fabs(h.scale_difference) > kSevenParameterThreshold || std::fabs(h.rx) > kSevenParameterThreshold ||
         std::fabs(h.ry) > kSevenParameterThreshold || std::fabs(h.rz) > kSevenParameterThreshold;
}

}  // namespace

std::optional<HelmertOpRow> Database::map_helmert_row(const calvet_core::Row& row) const {
  std::optional<std::string> code = row_code(row, 0);
  if (!code) return std::nullopt;
  HelmertOpRow out;
  out.code = std::move(*code);
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  out.method_code = row_code(row, 3).value_or(std::string());
  out.source_crs_code = row_code(row, 30);
  out.target_crs_code = row_code(row, 31);

  // A unit's factor, or the fallback when the unit is absent or unknown.
  const auto factor = [&](std::size_t position, std::optional<double> fallback) -> std::optional<double> {
    const std::optional<std::string> unit = row_code(row, position);
    if (!unit) return fallback;
    const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
    return u ? std::optional<double>(u->conv_factor) : fallback;
  };

  out.tx = row_f64(row, 4).value_or(0.0);
  out.ty = row_f64(row, 5).value_or(0.0);
  out.tz = row_f64(row, 6).value_or(0.0);
  // Unit conversions through the units' exact ratios: 1.04 arc-seconds or
  // 4.5 millimetres stay 1.04 and 0.0045, without a last-bit error.
  if (row_code(row, 7)) {
    const double f = *factor(7, 1.0);
    out.tx = tervane_core::scale_by_factor(out.tx, f);
    out.ty = tervane_core::scale_by_factor(out.ty, f);
    out.tz = tervane_core::scale_by_factor(out.tz, f);
  }

  const double rf = *factor(11, kArcSecond);
  const double sign = sql_helpers::is_coordinate_frame_method(out.method_code) ? -1.0 : 1.0;
  out.rx = sign * tervane_core::angle_in_arcseconds(row_f64(row, 8).value_or(0.0), rf);
  out.ry = sign * tervane_core::angle_in_arcseconds(row_f64(row, 9).value_or(0.0), rf);
  out.rz = sign * tervane_core::angle_in_arcseconds(row_f64(row, 10).value_or(0.0), rf);

  const double sf = *factor(13, kPartsPerMillion);
  out.scale_difference = tervane_core::scale_by_factor(row_f64(row, 12).value_or(0.0), sf / kPartsPerMillion);

  // A Molodensky-Badekas transformation rotates and scales about its pivot
  // point P: X' = T + P + m R (X - P). The record has no pivot, so the pivot
  // goes into the translations, which gives the same transformation about
  // the geocentre: T' = T + P - m R P (R the position-vector rotation of the
  // record's small angles). Left out, the rotations would turn about the
  // geocentre and move points by up to hundreds of metres.
  const std::optional<double> px = row_f64(row, 26), py = row_f64(row, 27), pz = row_f64(row, 28);
  if (px && py && pz && (*px != 0.0 || *py != 0.0 || *pz != 0.0)) {
    const double pf = row_code(row, 29) ? *factor(29, 1.0) : 1.0;
    const double p[3] = {*px * pf, *py * pf, *pz * pf};
    const double ox = out.rx * kArcSecond, oy = out.ry * kArcSecond, oz = out.rz * kArcSecond;
    const double m = 1.0 + out.scale_difference * 1e-6;
    const double rp[3] = {p[0] - oz * p[1] + oy * p[2], oz * p[0] + p[1] - ox * p[2], -oy * p[0] + ox * p[1] + p[2]};
    out.tx += p[0] - m * rp[0];
    out.ty += p[1] - m * rp[1];
    out.tz += p[2] - m * rp[2];
  }
  out.seven_parameter = seven_parameter(out);

  // Rates of a time-dependent transformation: the registry's rate units
  // are per second (metres, radians or unity); they are brought to metres,
  // arc-seconds and parts per million per year, rotations in the
  // position-vector convention. A rate without unit is taken as already in
  // those units.
  const auto per_year = [&](std::size_t unit_position, double per_year_base) {
    const std::optional<std::string> unit = row_code(row, unit_position);
    if (!unit) return 1.0;
    const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
    return u ? u->conv_factor * kSecondsPerYear / per_year_base : 1.0;
  };
  const std::optional<double> rtx = row_f64(row, 14), rty = row_f64(row, 15), rtz = row_f64(row, 16);
  if (rtx || rty || rtz) {
    const double f = per_year(17, 1.0);
    out.rate_tx = tervane_core::scale_by_factor(rtx.value_or(0.0), f);
    out.rate_ty = tervane_core::scale_by_factor(rty.value_or(0.0), f);
    out.rate_tz = tervane_core::scale_by_factor(rtz.value_or(0.0), f);
  }
  const std::optional<double> rrx = row_f64(row, 18), rry = row_f64(row, 19), rrz = row_f64(row, 20);
  if (rrx || rry || rrz) {
    const double f = per_year(21, kArcSecond);
    out.rate_rx = sign * tervane_core::scale_by_factor(rrx.value_or(0.0), f);
    out.rate_ry = sign * tervane_core::scale_by_factor(rry.value_or(0.0), f);
    out.rate_rz = sign * tervane_core::scale_by_factor(rrz.value_or(0.0), f);
  }
  if (const std::optional<double> rs = row_f64(row, 22))
    out.rate_scale_difference = tervane_core::scale_by_factor(*rs, per_year(23, kPartsPerMillion));
  if (const std::optional<double> epoch = row_f64(row, 24)) {
    // In years; an epoch in another time unit is converted through its factor.
    out.epoch = *epoch;
    if (const std::optional<std::string> unit = row_code(row, 25)) {
      const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
      if (u && u->type == "time" && u->conv_factor > 0.0 && u->conv_factor != kSecondsPerYear)
        out.epoch = *epoch * u->conv_factor / kSecondsPerYear;
    }
  }

  auto extent = usage_extent_code("helmert_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  return out;
}

std::optional<OtherOpRow> Database::map_other_row(const calvet_core::Row& row) const {
  std::optional<std::string> code = row_code(row, 0);
  if (!code) return std::nullopt;
  OtherOpRow out;
  out.code = std::move(*code);
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  const std::string method_auth = row_str(row, 3).value_or(std::string());
  out.method_code = row_code(row, 4).value_or(std::string());
  out.method_name = row_str(row, 5).value_or(std::string());
  const double p1 = row_f64(row, 6).value_or(0.0);
  const double p2 = row_f64(row, 8).value_or(0.0);
  const double p3 = row_f64(row, 10).value_or(0.0);
  const std::optional<std::string> u1 = row_code(row, 7), u2 = row_code(row, 9), u3 = row_code(row, 11);
  const auto unit = [](const std::optional<std::string>& u) -> std::optional<std::string_view> {
    if (!u) return std::nullopt;
    return std::string_view(*u);
  };

  if (const std::optional<std::string> grid = row_str(row, 12); grid && !grid->empty())
    out.grids.push_back(resolve_grid_name(*grid));

  if (method_auth == "EPSG" && out.method_code.size() == 4) {
    std::string& s = out.proj_string;
    if (out.method_code == "9601") {
      s = "+proj=geogoffset +dlat=0 +dlon=";
      support::append_f64_shortest(s, angular_arcsec(unit(u1), p1));
    } else if (out.method_code == "9619" || out.method_code == "9660") {
      s = "+proj=geogoffset +dlat=";
      support::append_f64_shortest(s, angular_arcsec(unit(u1), p1));
      s += " +dlon=";
      support::append_f64_shortest(s, angular_arcsec(unit(u2), p2));
      if (out.method_code == "9660") {
        s += " +dh=";
        support::append_f64_shortest(s, linear_metres(unit(u3), p3));
      }
    } else if (out.method_code == "9616") {
      // Vertical offset: the target height is the source height plus the
      // offset, both in metres along the same axis direction.
      s = "+proj=geogoffset +dh=";
      support::append_f64_shortest(s, linear_metres(unit(u1), p1));
    } else if (out.method_code == "1046") {
      s = vertical_offset_and_slope(row, p1, u1, p2, u2, p3, u3);
    }
  }

  auto extent = usage_extent_code("other_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  return out;
}

std::string Database::vertical_offset_and_slope(const calvet_core::Row& row, double lat0,
                                                const std::optional<std::string>& lat0_unit, double lon0,
                                                const std::optional<std::string>& lon0_unit, double offset,
                                                const std::optional<std::string>& offset_unit) const {
  const auto unit = [](const std::optional<std::string>& u) -> std::optional<std::string_view> {
    if (!u) return std::nullopt;
    return std::string_view(*u);
  };
  const std::optional<double> slope_lat = row_f64(row, 13), slope_lon = row_f64(row, 15);
  const std::optional<double> horizontal = row_f64(row, 17);
  if (!slope_lat || !slope_lon || !horizontal) return {};
  // The radii of curvature at the evaluation point are those of the
  // ellipsoid of the horizontal CRS the parameter names.
  const std::string crs_code = std::to_string(static_cast<long long>(*horizontal));
  const ProjResult<GeodeticCrsRow> crs = get_geodetic_crs_row("EPSG", crs_code);
  if (!crs) return {};
  const ProjResult<DatumRecord> datum = get_datum("EPSG", crs->datum_code);
  if (!datum) return {};
  const ProjResult<EllipsoidRecord> ellipsoid = get_ellipsoid("EPSG", datum->ellipsoid_code);
  if (!ellipsoid) return {};
  std::string s = "+proj=vertoffset +lat_0=";
  support::append_f64_shortest(s, evaluation_degrees(*this, lat0, lat0_unit));
  s += " +lon_0=";
  support::append_f64_shortest(s, evaluation_degrees(*this, lon0, lon0_unit));
  s += " +dh=";
  support::append_f64_shortest(s, linear_metres(unit(offset_unit), offset));
  s += " +slope_lat=";
  support::append_f64_shortest(s, angular_arcsec(unit(row_code(row, 14)), *slope_lat));
  s += " +slope_lon=";
  support::append_f64_shortest(s, angular_arcsec(unit(row_code(row, 16)), *slope_lon));
  s += " +a=";
  support::append_f64_shortest(s, ellipsoid->semi_major_axis);
  if (ellipsoid->inv_flattening && *ellipsoid->inv_flattening != 0.0) {
    s += " +rf=";
    support::append_f64_shortest(s, *ellipsoid->inv_flattening);
  } else {
    s += " +b=";
    support::append_f64_shortest(s, ellipsoid->semi_minor_axis.value_or(ellipsoid->semi_major_axis));
  }
  return s;
}

GridTransformRecord Database::map_grid_row(const calvet_core::Row& row) const {
  GridTransformRecord out;
  out.code = row_code(row, 0).value_or(std::string());
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  const std::string grid = row_str(row, 3).value_or(std::string());
  const std::optional<std::string> grid2 = row_str(row, 4);
  const std::string method = row_str(row, 5).value_or(std::string());
  // An empty code fails the code check, which leaves the extent absent.
  auto extent = usage_extent_code("grid_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  out.grids = resolve_grid_pair(method, grid,
                                grid2 ? std::optional<std::string_view>(*grid2) : std::optional<std::string_view>());
  out.proj_string = sql_helpers::grid_proj_string(method, out.grids);
  return out;
}

ConcatOpRecord Database::map_concat_row(const calvet_core::Row& row) const {
  ConcatOpRecord out;
  out.code = row_code(row, 0).value_or(std::string());
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  auto extent = usage_extent_code("concatenated_operation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  if (is_safe_code(out.code)) {
    const auto steps = query("SELECT step_code, step_direction FROM concatenated_operation_step WHERE "
                             "operation_auth_name='EPSG' AND operation_code=$1 ORDER BY step_number ASC",
                             {code_value(out.code)});
    if (steps) {
      out.step_codes.reserve(steps->size());
      for (const calvet_core::Row& r : *steps) {
        std::optional<std::string> c = row_code(r, 0);
        if (!c) continue;
        out.step_codes.push_back(std::move(*c));
        // The image records the direction each step continues the chain in.
        out.reversed.push_back(row_str(r, 1) == std::optional<std::string>("reverse"));
      }
      // All forwards is the common case; it needs no list.
      if (std::find(out.reversed.begin(), out.reversed.end(), true) == out.reversed.end()) out.reversed.clear();
    }
  }
  return out;
}

ProjResult<std::vector<HelmertOpRow>> Database::helmert_ops_between(std::string_view source_code,
                                                                    std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(
      between(*this, kHelmertColumns, "helmert_transformation_table", source_code, target_code, op_authority_gate()));
  std::vector<HelmertOpRow> out;
  out.reserve(rows.size());
  for (const calvet_core::Row& r : rows)
    if (std::optional<HelmertOpRow> h = map_helmert_row(r)) out.push_back(std::move(*h));
  return out;
}

ProjResult<HelmertOpRow> Database::helmert_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kHelmertColumns, "helmert_transformation_table", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  std::optional<HelmertOpRow> h = map_helmert_row(rows.front());
  if (!h) return tervane_core::fail(ProjError::Other);
  return std::move(*h);
}

ProjResult<std::vector<GridTransformRecord>> Database::grid_transform_ops_between(
    std::string_view source_code, std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kGridColumns, "grid_transformation", source_code, target_code, op_authority_gate());
  std::vector<GridTransformRecord> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows) out.push_back(map_grid_row(r));
  return out;
}

ProjResult<GridTransformRecord> Database::grid_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kGridColumns, "grid_transformation", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  if (!row_code(rows.front(), 0)) return tervane_core::fail(ProjError::Other);
  return map_grid_row(rows.front());
}

ProjResult<std::vector<OtherOpRow>> Database::other_ops_between(std::string_view source_code,
                                                                std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kOtherColumns, "other_transformation", source_code, target_code, op_authority_gate());
  std::vector<OtherOpRow> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows)
    if (std::optional<OtherOpRow> o = map_other_row(r)) out.push_back(std::move(*o));
  return out;
}

ProjResult<OtherOpRow> Database::other_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The code is compared in the statement and again as the text it reads as.
  const Rows rows = TRY(query(cat({"SELECT ", kOtherColumns,
                                   " FROM other_transformation WHERE source_crs_auth_name='EPSG' AND deprecated=0 "
                                   "AND code=$1"}),
                              {code_value(code)}));
  for (const calvet_core::Row& r : rows) {
    if (row_code(r, 0) != code) continue;
    std::optional<OtherOpRow> o = map_other_row(r);
    if (!o) return tervane_core::fail(ProjError::Other);
    return std::move(*o);
  }
  return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
}

ProjResult<std::vector<ConcatOpRecord>> Database::concat_ops_between(std::string_view source_code,
                                                                     std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kConcatColumns, "concatenated_operation", source_code, target_code, op_authority_gate());
  std::vector<ConcatOpRecord> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows) out.push_back(map_concat_row(r));
  return out;
}

ProjResult<ConcatOpRecord> Database::concat_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kConcatColumns, "concatenated_operation", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  if (!row_code(rows.front(), 0)) return tervane_core::fail(ProjError::Other);
  return map_concat_row(rows.front());
}

}  // namespace tervane_db
