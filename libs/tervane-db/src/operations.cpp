// Helmert, grid, "other" and concatenated transformations of the registry,
// between two EPSG CRSs and by code, with their parameters converted.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "lookup_support.hpp"
#include "support/numeric.hpp"
#include "tervane_core/helmert_method.hpp"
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
    "epoch_uom_code, px, py, pz, pivot_uom_code, source_crs_code, target_crs_code, method_name";
constexpr std::string_view kOtherColumns =
    "code, name, accuracy, method_auth_name, method_code, method_name, param1_value, param1_uom_code, "
    "param2_value, param2_uom_code, param3_value, param3_uom_code, grid_name, param4_value, param4_uom_code, "
    "param5_value, param5_uom_code, param6_value, param6_uom_code, param7_value, param7_uom_code, source_crs_code, "
    "target_crs_code";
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

  // The method's name says how it rotates; a row without one falls back on
  // the codes of the coordinate-frame methods.
  const std::string method_name = row_str(row, 32).value_or(std::string());
  const tervane_core::RotationConvention convention = tervane_core::rotation_convention_of_method(method_name);
  const bool coordinate_frame = convention == tervane_core::RotationConvention::Unstated
                                    ? sql_helpers::is_coordinate_frame_method(out.method_code)
                                    : convention == tervane_core::RotationConvention::CoordinateFrame;
  out.full_matrix = tervane_core::is_full_matrix_method(method_name);

  const double rf = *factor(11, kArcSecond);
  const double sign = coordinate_frame ? -1.0 : 1.0;
  out.rx = sign * tervane_core::angle_in_arcseconds(row_f64(row, 8).value_or(0.0), rf);
  out.ry = sign * tervane_core::angle_in_arcseconds(row_f64(row, 9).value_or(0.0), rf);
  out.rz = sign * tervane_core::angle_in_arcseconds(row_f64(row, 10).value_or(0.0), rf);

  const double sf = *factor(13, kPartsPerMillion);
  out.scale_difference = tervane_core::scale_by_factor(row_f64(row, 12).value_or(0.0), sf / kPartsPerMillion);

  // A Molodensky-Badekas transformation rotates and scales about its pivot
  // point: X' = T + P + m R (X - P).
  const std::optional<double> px = row_f64(row, 26), py = row_f64(row, 27), pz = row_f64(row, 28);
  if (px && py && pz && (*px != 0.0 || *py != 0.0 || *pz != 0.0)) {
    const double pf = row_code(row, 29) ? *factor(29, 1.0) : 1.0;
    out.pivot = std::array<double, 3>{tervane_core::scale_by_factor(*px, pf), tervane_core::scale_by_factor(*py, pf),
                                      tervane_core::scale_by_factor(*pz, pf)};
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
  // The parameters in their method's order: value and unit code.
  constexpr std::size_t kValuePositions[] = {6, 8, 10, 13, 15, 17, 19};
  std::optional<double> values[7];
  std::optional<std::string> units[7];
  for (std::size_t i = 0; i < 7; ++i) {
    values[i] = row_f64(row, kValuePositions[i]);
    units[i] = row_code(row, kValuePositions[i] + 1);
  }
  const auto unit = [&](std::size_t i) -> std::optional<std::string_view> {
    if (!units[i]) return std::nullopt;
    return std::string_view(*units[i]);
  };
  const auto value = [&](std::size_t i) { return values[i].value_or(0.0); };
  const auto arcsec = [&](std::size_t i) { return angular_arcsec(unit(i), value(i)); };
  const auto metres = [&](std::size_t i) { return linear_metres(unit(i), value(i)); };
  // A plain factor: a scale unit (unity, coefficient, parts per million)
  // converts; a value without one is taken as it is.
  const auto factor = [&](std::size_t i) {
    if (!units[i]) return value(i);
    const ProjResult<UnitRecord> u = get_unit("EPSG", *units[i]);
    return u && u->type == "scale" && u->conv_factor > 0.0 ? tervane_core::scale_by_factor(value(i), u->conv_factor)
                                                            : value(i);
  };
  const auto all_given = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!values[i]) return false;
    return true;
  };

  if (const std::optional<std::string> grid = row_str(row, 12); grid && !grid->empty())
    out.grids.push_back(resolve_grid_name(*grid));
  out.source_crs_code = row_code(row, 21);
  out.target_crs_code = row_code(row, 22);

  if (method_auth == "EPSG" && out.method_code.size() == 4) {
    std::string& s = out.proj_string;
    const auto add = [&s](std::string_view key, double v) {
      s += key;
      support::append_f64_shortest(s, v);
    };
    const std::string_view m = out.method_code;
    if (m == "9601") {
      // Longitude rotation.
      out.longitude_rotation = arcsec(0);
      s = "+proj=geogoffset +dlat=0";
      add(" +dlon=", *out.longitude_rotation);
    } else if (m == "9619" || m == "9660" || m == "9618") {
      // Geographic offsets; the 3D ones add an ellipsoidal height offset,
      // the height offsets one from the gravity-related height of a
      // compound CRS to the ellipsoidal height.
      s = "+proj=geogoffset";
      add(" +dlat=", arcsec(0));
      add(" +dlon=", arcsec(1));
      if (m != "9619") add(" +dh=", metres(2));
    } else if (m == "9656" && all_given(2)) {
      // Cartesian grid offsets, in the target CRS's unit.
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +yoff=", value(1));
    } else if (m == "9621" && all_given(4)) {
      // Similarity: XT = XT0 + M (XS cos q + YS sin q),
      //             YT = YT0 + M (-XS sin q + YS cos q).
      const double scale = factor(2);
      const double q = arcsec(3) * kArcSecond;
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +yoff=", value(1));
      add(" +s11=", scale * std::cos(q));
      add(" +s12=", scale * std::sin(q));
      add(" +s21=", -scale * std::sin(q));
      add(" +s22=", scale * std::cos(q));
    } else if (m == "9624" && all_given(6)) {
      // Affine parametric: XT = A0 + A1 XS + A2 YS, YT = B0 + B1 XS + B2 YS.
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +s11=", factor(1));
      add(" +s12=", factor(2));
      add(" +yoff=", value(3));
      add(" +s21=", factor(4));
      add(" +s22=", factor(5));
    }
  }

  auto extent = usage_extent_code("other_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  return out;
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
