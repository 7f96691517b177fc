// make_registry: builds the bundled CRS registry image from the EPSG dataset.
//
//   make_registry <epsg.sqlite> <registry.db> <registry_image.cpp>
//
// The dataset is IOGP's EPSG Geodetic Parameter Dataset as a database file in
// IOGP's own schema (tables epsg_coordinatereferencesystem, epsg_datum, ...).
// It is opened with our SQL engine and read with plain SELECT statements;
// the tables the registry lookups read are then created in a new in-memory
// database, filled through prepared INSERT statements, indexed, analysed
// (so that the image carries sqlite_stat1) and checkpointed. The image is
// written to <registry.db>, and <registry_image.cpp> embeds it in the
// library with the assembler's .incbin directive, so the compiler never sees
// the bytes. Both files are rewritten only when their contents change.
//
// The mapping from IOGP's schema:
// - units: the factor to the base unit (metre, radian, unity, second) is
//   factor_b / factor_c, followed through target units that are not base
//   units; units without factors (the sexagesimal ones) keep none. The
//   dataset writes pi with 15 digits (factor_b 3.14159265358979 for the
//   degree): that is pi, not a unit a few parts in 10^15 smaller. Values
//   are converted as value * b / c rounded once, so that 984250 US survey
//   feet are 300000 m and 2.5969213 grads 2.33722917 degrees;
// - ellipsoids: axes converted to metres; the inverse flattening or the
//   semi-minor axis as the dataset gives it (spheres give a = b);
// - datums: geodetic (static and dynamic) and vertical datums; an ensemble
//   goes to the table of its members' kind, with its accuracy, its members
//   in sequence order and, for a geodetic ensemble, the ellipsoid and prime
//   meridian its members share; the names of the geodetic datums (their
//   own, the dataset's aliases) in the form they are looked up by;
// - CRSs by kind: geographic 2D and 3D and geocentric, projected, vertical
//   (a derived vertical CRS takes the datum of its base) and compound;
// - conversions with their parameters in the method's parameter order;
// - transformations split by method: Helmert methods (translations,
//   rotations, scale, rates, reference epoch, pivot point; each method's name
//   must state its rotation convention), grid shifts whose files are
//   horizontal or vertical offset grids, every other single transformation
//   with its first seven parameters, each in its method's position (plane
//   offsets of transformations between projected CRSs in the unit of the
//   target CRS), and whether its method runs backwards with the same values
//   (the dataset's reverse_op); all parameters of the current polynomial
//   transformations, as given; concatenated operations with their steps in
//   path order, each with the direction in which it continues the chain;
// - extents, scopes and usages (each usage filed under the table its object
//   went to), deprecation flags;
// - for identification, the projected CRSs by base CRS and the longitude of
//   their conversion's origin (table projected_crs_origin).
// Other authorities' rows and grid name alternatives have no source here;
// their tables stay empty.
//
// Anything unexpected in the dataset (a missing unit, a duplicate key, a
// failing statement) stops the build.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <numbers>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quern_core/connection.hpp"
#include "quern_core/database.hpp"
#include "quern_core/io/memory.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_core/storage/sqlite3_ondisk.hpp"
#include "quern_core/types.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/helmert_method.hpp"
#include "tervane_core/units.hpp"

namespace {

using quern_core::Value;
using quern_core::ValueType;

constexpr std::uint32_t kPageSize = 4096;

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

template <class T>
T check(quern_core::QuernResult<T> r, const std::string& what) {
  if (!r) die(what + ": " + r.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(r).value();
}

// ---------------------------------------------------------------------------
// Statements on an engine connection.

class Sql {
 public:
  explicit Sql(quern_core::ConnectionRef c) : conn_(std::move(c)) {}

  quern_core::Statement prepare(std::string_view sql) const { return check(conn_->prepare(sql), std::string(sql)); }

  // Runs a statement to its end; its rows go to `row` when given.
  static void run(quern_core::Statement& st, std::string_view what,
                  const std::function<void(quern_core::Statement&)>& row = {}) {
    for (;;) {
      const auto r = check(st.step(), std::string(what));
      switch (r) {
        case quern_core::vdbe::StepResult::Done: return;
        case quern_core::vdbe::StepResult::IO: check(st.run_once(), std::string(what)); break;
        case quern_core::vdbe::StepResult::Row:
          if (row) row(st);
          break;
        default: die(std::string(what) + ": interrupted or busy");
      }
    }
  }

  void exec(std::string_view sql) const {
    quern_core::Statement st = prepare(sql);
    run(st, sql);
  }

  std::vector<std::vector<Value>> rows(std::string_view sql) const {
    std::vector<std::vector<Value>> out;
    quern_core::Statement st = prepare(sql);
    run(st, sql, [&](quern_core::Statement& s) {
      std::vector<Value> row;
      row.reserve(s.row_len());
      for (std::size_t i = 0; i < s.row_len(); ++i) row.push_back(s.row_value(i));
      out.push_back(std::move(row));
    });
    return out;
  }

  const quern_core::ConnectionRef& connection() const { return conn_; }

 private:
  quern_core::ConnectionRef conn_;
};

// ---------------------------------------------------------------------------
// Values of the dataset.

bool is_null(const Value& v) { return v.value_type() == ValueType::Null; }

std::int64_t int_of(const Value& v, const char* what) {
  if (v.value_type() == ValueType::Integer) return v.as_integer();
  if (v.value_type() == ValueType::Float && std::nearbyint(v.as_float()) == v.as_float())
    return static_cast<std::int64_t>(v.as_float());
  die(std::string("not an integer: ") + what);
}

std::optional<std::int64_t> opt_int(const Value& v, const char* what) {
  if (is_null(v)) return std::nullopt;
  return int_of(v, what);
}

std::optional<double> opt_real(const Value& v) {
  if (v.value_type() == ValueType::Float) return v.as_float();
  if (v.value_type() == ValueType::Integer) return static_cast<double>(v.as_integer());
  return std::nullopt;
}

std::string text_of(const Value& v) {
  if (v.value_type() == ValueType::Text) return v.as_text().value;
  if (v.value_type() == ValueType::Null) return {};
  if (v.value_type() == ValueType::Integer) return std::to_string(v.as_integer());
  die("not a text");
}

Value text(std::string_view s) { return Value::build_text(s); }
Value integer(std::int64_t i) { return Value::from_i64(i); }
Value real(std::optional<double> d) { return d ? Value::from_f64(*d) : Value::null(); }
Value opt_integer(std::optional<std::int64_t> i) { return i ? Value::from_i64(*i) : Value::null(); }
Value boolean(bool b) { return Value::from_i64(b ? 1 : 0); }
const Value kEpsg = Value::build_text("EPSG");

// ---------------------------------------------------------------------------
// The registry schema: every table the lookups read, keyed as they expect.
// Code columns are INTEGER_OR_TEXT: a code of digits is stored as an integer.

const char* const kSchema[] = {
    "CREATE TABLE unit_of_measure(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "type TEXT NOT NULL, conv_factor FLOAT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_unit_of_measure PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE ellipsoid(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "semi_major_axis FLOAT NOT NULL, uom_auth_name TEXT NOT NULL, uom_code INTEGER_OR_TEXT NOT NULL, "
    "inv_flattening FLOAT, semi_minor_axis FLOAT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_ellipsoid PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE prime_meridian(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "longitude FLOAT NOT NULL, uom_auth_name TEXT NOT NULL, uom_code INTEGER_OR_TEXT NOT NULL, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_prime_meridian PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE extent(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "description TEXT NOT NULL, south_lat FLOAT, north_lat FLOAT, west_lon FLOAT, east_lon FLOAT, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_extent PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE scope(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, scope TEXT NOT NULL, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_scope PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE usage(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, object_table_name TEXT NOT NULL, "
    "object_auth_name TEXT NOT NULL, object_code INTEGER_OR_TEXT NOT NULL, extent_auth_name TEXT NOT NULL, "
    "extent_code INTEGER_OR_TEXT NOT NULL, scope_auth_name TEXT NOT NULL, scope_code INTEGER_OR_TEXT NOT NULL, "
    "CONSTRAINT pk_usage PRIMARY KEY (auth_name, code))",

    "CREATE TABLE geodetic_datum(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "ellipsoid_auth_name TEXT NOT NULL, ellipsoid_code INTEGER_OR_TEXT NOT NULL, "
    "prime_meridian_auth_name TEXT NOT NULL, prime_meridian_code INTEGER_OR_TEXT NOT NULL, "
    "frame_reference_epoch FLOAT, ensemble_accuracy FLOAT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_geodetic_datum PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE geodetic_datum_ensemble_member(ensemble_auth_name TEXT NOT NULL, "
    "ensemble_code INTEGER_OR_TEXT NOT NULL, member_auth_name TEXT NOT NULL, member_code INTEGER_OR_TEXT NOT NULL, "
    "sequence INTEGER NOT NULL, "
    "CONSTRAINT pk_geodetic_datum_ensemble_member PRIMARY KEY (ensemble_auth_name, ensemble_code, sequence))",

    "CREATE TABLE vertical_datum(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "ensemble_accuracy FLOAT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_vertical_datum PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE vertical_datum_ensemble_member(ensemble_auth_name TEXT NOT NULL, "
    "ensemble_code INTEGER_OR_TEXT NOT NULL, member_auth_name TEXT NOT NULL, member_code INTEGER_OR_TEXT NOT NULL, "
    "sequence INTEGER NOT NULL, "
    "CONSTRAINT pk_vertical_datum_ensemble_member PRIMARY KEY (ensemble_auth_name, ensemble_code, sequence))",

    "CREATE TABLE axis(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "abbrev TEXT NOT NULL, orientation TEXT NOT NULL, coordinate_system_auth_name TEXT NOT NULL, "
    "coordinate_system_code INTEGER_OR_TEXT NOT NULL, coordinate_system_order SMALLINT NOT NULL, "
    "uom_auth_name TEXT, uom_code INTEGER_OR_TEXT, "
    "CONSTRAINT pk_axis PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE geodetic_crs(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "type TEXT NOT NULL, coordinate_system_auth_name TEXT NOT NULL, coordinate_system_code INTEGER_OR_TEXT NOT NULL, "
    "datum_auth_name TEXT NOT NULL, datum_code INTEGER_OR_TEXT NOT NULL, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_geodetic_crs PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE vertical_crs(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "coordinate_system_auth_name TEXT NOT NULL, coordinate_system_code INTEGER_OR_TEXT NOT NULL, "
    "datum_auth_name TEXT NOT NULL, datum_code INTEGER_OR_TEXT NOT NULL, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_vertical_crs PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE compound_crs(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "horiz_crs_auth_name TEXT NOT NULL, horiz_crs_code INTEGER_OR_TEXT NOT NULL, "
    "vertical_crs_auth_name TEXT NOT NULL, vertical_crs_code INTEGER_OR_TEXT NOT NULL, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_compound_crs PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE conversion_method(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_conversion_method PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE conversion_param(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_conversion_param PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE conversion_table(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "method_auth_name TEXT, method_code INTEGER_OR_TEXT, "
    "param1_auth_name TEXT, param1_code INTEGER_OR_TEXT, param1_value FLOAT, param1_uom_auth_name TEXT, "
    "param1_uom_code INTEGER_OR_TEXT, "
    "param2_auth_name TEXT, param2_code INTEGER_OR_TEXT, param2_value FLOAT, param2_uom_auth_name TEXT, "
    "param2_uom_code INTEGER_OR_TEXT, "
    "param3_auth_name TEXT, param3_code INTEGER_OR_TEXT, param3_value FLOAT, param3_uom_auth_name TEXT, "
    "param3_uom_code INTEGER_OR_TEXT, "
    "param4_auth_name TEXT, param4_code INTEGER_OR_TEXT, param4_value FLOAT, param4_uom_auth_name TEXT, "
    "param4_uom_code INTEGER_OR_TEXT, "
    "param5_auth_name TEXT, param5_code INTEGER_OR_TEXT, param5_value FLOAT, param5_uom_auth_name TEXT, "
    "param5_uom_code INTEGER_OR_TEXT, "
    "param6_auth_name TEXT, param6_code INTEGER_OR_TEXT, param6_value FLOAT, param6_uom_auth_name TEXT, "
    "param6_uom_code INTEGER_OR_TEXT, "
    "param7_auth_name TEXT, param7_code INTEGER_OR_TEXT, param7_value FLOAT, param7_uom_auth_name TEXT, "
    "param7_uom_code INTEGER_OR_TEXT, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_conversion_table PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE projected_crs(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "coordinate_system_auth_name TEXT, coordinate_system_code INTEGER_OR_TEXT, "
    "geodetic_crs_auth_name TEXT NOT NULL, geodetic_crs_code INTEGER_OR_TEXT NOT NULL, "
    "conversion_auth_name TEXT, conversion_code INTEGER_OR_TEXT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_projected_crs PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE helmert_transformation_table(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, "
    "name TEXT NOT NULL, method_auth_name TEXT NOT NULL, method_code INTEGER_OR_TEXT NOT NULL, "
    "method_name TEXT NOT NULL, source_crs_auth_name TEXT NOT NULL, source_crs_code INTEGER_OR_TEXT NOT NULL, "
    "target_crs_auth_name TEXT NOT NULL, target_crs_code INTEGER_OR_TEXT NOT NULL, accuracy FLOAT, "
    "tx FLOAT NOT NULL, ty FLOAT NOT NULL, tz FLOAT NOT NULL, translation_uom_auth_name TEXT NOT NULL, "
    "translation_uom_code INTEGER_OR_TEXT NOT NULL, rx FLOAT, ry FLOAT, rz FLOAT, rotation_uom_auth_name TEXT, "
    "rotation_uom_code INTEGER_OR_TEXT, scale_difference FLOAT, scale_difference_uom_auth_name TEXT, "
    "scale_difference_uom_code INTEGER_OR_TEXT, rate_tx FLOAT, rate_ty FLOAT, rate_tz FLOAT, "
    "rate_translation_uom_auth_name TEXT, rate_translation_uom_code INTEGER_OR_TEXT, rate_rx FLOAT, rate_ry FLOAT, "
    "rate_rz FLOAT, rate_rotation_uom_auth_name TEXT, rate_rotation_uom_code INTEGER_OR_TEXT, "
    "rate_scale_difference FLOAT, rate_scale_difference_uom_auth_name TEXT, "
    "rate_scale_difference_uom_code INTEGER_OR_TEXT, epoch FLOAT, epoch_uom_auth_name TEXT, "
    "epoch_uom_code INTEGER_OR_TEXT, px FLOAT, py FLOAT, pz FLOAT, pivot_uom_auth_name TEXT, "
    "pivot_uom_code INTEGER_OR_TEXT, deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_helmert_transformation PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE grid_transformation(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "method_auth_name TEXT NOT NULL, method_code INTEGER_OR_TEXT NOT NULL, method_name TEXT NOT NULL, "
    "source_crs_auth_name TEXT NOT NULL, source_crs_code INTEGER_OR_TEXT NOT NULL, "
    "target_crs_auth_name TEXT NOT NULL, target_crs_code INTEGER_OR_TEXT NOT NULL, accuracy FLOAT, "
    "grid_param_auth_name TEXT, grid_param_code INTEGER_OR_TEXT, grid_param_name TEXT, grid_name TEXT NOT NULL, "
    "grid2_param_auth_name TEXT, grid2_param_code INTEGER_OR_TEXT, grid2_param_name TEXT, grid2_name TEXT, "
    "deprecated BOOLEAN NOT NULL, CONSTRAINT pk_grid_transformation PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE grid_alternatives(original_grid_name TEXT NOT NULL PRIMARY KEY, proj_grid_name TEXT NOT NULL, "
    "old_proj_grid_name TEXT) WITHOUT ROWID",

    "CREATE TABLE other_transformation(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "method_auth_name TEXT NOT NULL, method_code INTEGER_OR_TEXT NOT NULL, method_name TEXT NOT NULL, "
    "source_crs_auth_name TEXT NOT NULL, source_crs_code INTEGER_OR_TEXT NOT NULL, "
    "target_crs_auth_name TEXT NOT NULL, target_crs_code INTEGER_OR_TEXT NOT NULL, accuracy FLOAT, "
    "param1_auth_name TEXT, param1_code INTEGER_OR_TEXT, param1_name TEXT, param1_value FLOAT, "
    "param1_uom_auth_name TEXT, param1_uom_code INTEGER_OR_TEXT, "
    "param2_auth_name TEXT, param2_code INTEGER_OR_TEXT, param2_name TEXT, param2_value FLOAT, "
    "param2_uom_auth_name TEXT, param2_uom_code INTEGER_OR_TEXT, "
    "param3_auth_name TEXT, param3_code INTEGER_OR_TEXT, param3_name TEXT, param3_value FLOAT, "
    "param3_uom_auth_name TEXT, param3_uom_code INTEGER_OR_TEXT, "
    "grid_name TEXT, deprecated BOOLEAN NOT NULL, "
    "param4_auth_name TEXT, param4_code INTEGER_OR_TEXT, param4_name TEXT, param4_value FLOAT, "
    "param4_uom_auth_name TEXT, param4_uom_code INTEGER_OR_TEXT, "
    "param5_auth_name TEXT, param5_code INTEGER_OR_TEXT, param5_name TEXT, param5_value FLOAT, "
    "param5_uom_auth_name TEXT, param5_uom_code INTEGER_OR_TEXT, "
    "param6_auth_name TEXT, param6_code INTEGER_OR_TEXT, param6_name TEXT, param6_value FLOAT, "
    "param6_uom_auth_name TEXT, param6_uom_code INTEGER_OR_TEXT, "
    "param7_auth_name TEXT, param7_code INTEGER_OR_TEXT, param7_name TEXT, param7_value FLOAT, "
    "param7_uom_auth_name TEXT, param7_uom_code INTEGER_OR_TEXT, "
    "CONSTRAINT pk_other_transformation PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    // Every parameter of the current polynomial transformations, which have
    // more than the seven slots hold, in their method's order.
    "CREATE TABLE other_transformation_param(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, "
    "param_order INTEGER NOT NULL, param_code INTEGER_OR_TEXT NOT NULL, param_value FLOAT, "
    "uom_code INTEGER_OR_TEXT, "
    "CONSTRAINT pk_other_transformation_param PRIMARY KEY (auth_name, code, param_order)) WITHOUT ROWID",

    "CREATE TABLE concatenated_operation(auth_name TEXT NOT NULL, code INTEGER_OR_TEXT NOT NULL, name TEXT NOT NULL, "
    "source_crs_auth_name TEXT NOT NULL, source_crs_code INTEGER_OR_TEXT NOT NULL, "
    "target_crs_auth_name TEXT NOT NULL, target_crs_code INTEGER_OR_TEXT NOT NULL, accuracy FLOAT, "
    "deprecated BOOLEAN NOT NULL, "
    "CONSTRAINT pk_concatenated_operation PRIMARY KEY (auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE concatenated_operation_step(operation_auth_name TEXT NOT NULL, "
    "operation_code INTEGER_OR_TEXT NOT NULL, step_number INTEGER NOT NULL, step_auth_name TEXT NOT NULL, "
    "step_code INTEGER_OR_TEXT NOT NULL, step_direction TEXT, "
    "CONSTRAINT pk_concatenated_operation_step PRIMARY KEY (operation_auth_name, operation_code, step_number)) "
    "WITHOUT ROWID",

    // Projected CRSs by base CRS and central longitude (the longitude of
    // their conversion's origin, false origin or centre, in 1e-4 degrees
    // from the prime meridian): the narrowing that identification needs,
    // which an index on the conversion's stored values (in their own units)
    // cannot give.
    "CREATE TABLE projected_crs_origin(geodetic_crs_auth_name TEXT NOT NULL, "
    "geodetic_crs_code INTEGER_OR_TEXT NOT NULL, longitude_key INTEGER NOT NULL, auth_name TEXT NOT NULL, "
    "code INTEGER_OR_TEXT NOT NULL, CONSTRAINT pk_projected_crs_origin PRIMARY KEY (geodetic_crs_auth_name, "
    "geodetic_crs_code, longitude_key, auth_name, code)) WITHOUT ROWID",

    // The names under which a geodetic datum is known (its name, the
    // dataset's aliases of it, former names among them), each in the form
    // it is looked up by (tervane_core::datum_name_key), with the rank of
    // the name (see datum_names).
    "CREATE TABLE geodetic_datum_name(name_key TEXT NOT NULL, auth_name TEXT NOT NULL, "
    "code INTEGER_OR_TEXT NOT NULL, rank INTEGER NOT NULL, "
    "CONSTRAINT pk_geodetic_datum_name PRIMARY KEY (name_key, auth_name, code)) WITHOUT ROWID",

    // The same for the vertical datums.
    "CREATE TABLE vertical_datum_name(name_key TEXT NOT NULL, auth_name TEXT NOT NULL, "
    "code INTEGER_OR_TEXT NOT NULL, rank INTEGER NOT NULL, "
    "CONSTRAINT pk_vertical_datum_name PRIMARY KEY (name_key, auth_name, code)) WITHOUT ROWID",

    "CREATE TABLE authority_to_authority_preference(source_auth_name TEXT NOT NULL, target_auth_name TEXT NOT NULL, "
    "allowed_authorities TEXT NOT NULL, "
    "CONSTRAINT unique_authority_to_authority_preference UNIQUE (source_auth_name, target_auth_name))",
};

// Made after the rows are in, which is quicker than keeping them in step.
const char* const kIndexes[] = {
    // The usages of an object in the order of their codes (the rows' order:
    // they go in by code), with their extents, so that a lookup of an
    // object's extent reads the index alone.
    "CREATE INDEX idx_usage ON usage(object_table_name, object_auth_name, object_code, auth_name, code, "
    "extent_auth_name, extent_code)",
    // The current CRSs of a datum first, in the order of their codes, with
    // their kinds: what the search of operations lists for a datum, read
    // from the index alone.
    "CREATE INDEX idx_geodetic_crs_datum ON geodetic_crs(datum_auth_name, datum_code, deprecated, auth_name, code, "
    "type)",
    "CREATE INDEX idx_grid_alternatives_proj_grid_name ON grid_alternatives(proj_grid_name)",
    "CREATE INDEX idx_grid_alternatives_old_proj_grid_name ON grid_alternatives(old_proj_grid_name)",
    // The transformations between two CRSs, in the order of their codes,
    // with every column the search of operations reads: it reads the
    // index alone.
    "CREATE INDEX idx_helmert_transformation ON helmert_transformation_table(source_crs_auth_name, source_crs_code, "
    "target_crs_auth_name, target_crs_code, auth_name, code, deprecated, name, accuracy, method_code, method_name, "
    "tx, ty, tz, translation_uom_code, rx, ry, rz, rotation_uom_code, scale_difference, scale_difference_uom_code, "
    "rate_tx, rate_ty, rate_tz, rate_translation_uom_code, rate_rx, rate_ry, rate_rz, rate_rotation_uom_code, "
    "rate_scale_difference, rate_scale_difference_uom_code, epoch, epoch_uom_code, px, py, pz, pivot_uom_code)",
    "CREATE INDEX idx_grid_transformation ON grid_transformation(source_crs_auth_name, source_crs_code, "
    "target_crs_auth_name, target_crs_code, auth_name, code, deprecated, name, accuracy, grid_name, grid2_name, "
    "method_name)",
    "CREATE INDEX idx_other_transformation ON other_transformation(source_crs_auth_name, source_crs_code, "
    "target_crs_auth_name, target_crs_code, auth_name, code, deprecated, name, accuracy, method_auth_name, "
    "method_code, method_name, param1_value, param1_uom_code, param2_value, param2_uom_code, param3_value, "
    "param3_uom_code, grid_name, param4_value, param4_uom_code, param5_value, param5_uom_code, param6_value, "
    "param6_uom_code, param7_value, param7_uom_code)",
    "CREATE INDEX idx_concatenated_operation ON concatenated_operation(source_crs_auth_name, source_crs_code, "
    "target_crs_auth_name, target_crs_code, auth_name, code, deprecated, name, accuracy)",
    // The compound CRSs of a horizontal and a vertical CRS, for
    // identifying a compound CRS by its components.
    "CREATE INDEX idx_compound_crs_components ON compound_crs(horiz_crs_auth_name, horiz_crs_code, "
    "vertical_crs_auth_name, vertical_crs_code, auth_name, code, deprecated)",
    // The axes of a coordinate system, in order, with what a CRS build
    // reads of them (every build reads them).
    "CREATE INDEX idx_axis_coordinate_system ON axis(coordinate_system_auth_name, coordinate_system_code, "
    "coordinate_system_order, name, abbrev, orientation, uom_auth_name, uom_code)",
};

// One prepared INSERT per table, reused for every row.
class Inserter {
 public:
  Inserter(const Sql& out, const std::string& table, std::size_t columns) : table_(table), columns_(columns) {
    std::string sql = "INSERT INTO " + table + " VALUES (";
    for (std::size_t i = 0; i < columns; ++i) sql += i ? ",?" : "?";
    sql += ")";
    st_.emplace(out.prepare(sql));
  }

  void add(std::vector<Value> row) {
    if (row.size() != columns_) die(table_ + ": " + std::to_string(row.size()) + " values for " +
                                    std::to_string(columns_) + " columns");
    check(st_->reset(), "reset INSERT INTO " + table_);
    for (std::size_t i = 0; i < row.size(); ++i) st_->bind_at(i + 1, std::move(row[i]));
    Sql::run(*st_, "INSERT INTO " + table_);
    ++count_;
  }

  std::size_t count() const { return count_; }

 private:
  std::string table_;
  std::size_t columns_;
  std::optional<quern_core::Statement> st_;
  std::size_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The dataset as read.

struct Unit {
  std::string name, type;
  std::int64_t target = 0;
  std::optional<double> b, c;
  bool deprecated = false;
};

struct Datum {
  std::string name, type;
  std::optional<std::int64_t> ellipsoid, prime_meridian;
  std::optional<double> frame_epoch;
  bool deprecated = false;
};

struct CrsRow {
  std::string name, kind;
  std::optional<std::int64_t> cs, datum, base, conversion, horizontal, vertical;
  bool deprecated = false;
};

struct ParamValue {
  std::int64_t param = 0;
  std::size_t slot = 0;  // position among the method's parameters
  std::optional<double> value;
  std::string file;
  std::optional<std::int64_t> uom;
};

struct Operation {
  std::string name, type;
  std::optional<std::int64_t> source, target, method;
  std::optional<double> accuracy;
  bool deprecated = false;
  std::vector<ParamValue> params;  // in the method's parameter order
};

class Dataset {
 public:
  explicit Dataset(const Sql& in) : in_(in) {}

  std::map<std::int64_t, Unit> units;
  std::map<std::int64_t, Datum> datums;
  std::map<std::int64_t, CrsRow> crss;
  std::map<std::int64_t, Operation> operations;
  std::map<std::int64_t, std::string> method_names;
  std::map<std::int64_t, std::string> param_names;
  std::map<std::int64_t, std::int64_t> first_axis_unit;  // by coordinate system

  void load() {
    for (const auto& r : in_.rows("SELECT uom_code, unit_of_meas_name, unit_of_meas_type, target_uom_code, factor_b, "
                                  "factor_c, deprecated FROM epsg_unitofmeasure")) {
      units[int_of(r[0], "uom_code")] =
          Unit{text_of(r[1]), text_of(r[2]), int_of(r[3], "target_uom_code"), opt_real(r[4]), opt_real(r[5]),
               int_of(r[6], "deprecated") != 0};
    }
    for (const auto& r : in_.rows("SELECT datum_code, datum_name, datum_type, ellipsoid_code, prime_meridian_code, "
                                  "frame_reference_epoch, deprecated FROM epsg_datum")) {
      datums[int_of(r[0], "datum_code")] = Datum{text_of(r[1]), text_of(r[2]), opt_int(r[3], "ellipsoid_code"),
                                                 opt_int(r[4], "prime_meridian_code"), opt_real(r[5]),
                                                 int_of(r[6], "deprecated") != 0};
    }
    for (const auto& r : in_.rows("SELECT coord_ref_sys_code, coord_ref_sys_name, coord_ref_sys_kind, coord_sys_code, "
                                  "datum_code, base_crs_code, projection_conv_code, cmpd_horizcrs_code, "
                                  "cmpd_vertcrs_code, deprecated FROM epsg_coordinatereferencesystem")) {
      crss[int_of(r[0], "crs code")] =
          CrsRow{text_of(r[1]),          text_of(r[2]),          opt_int(r[3], "coord_sys_code"),
                 opt_int(r[4], "datum"), opt_int(r[5], "base"),  opt_int(r[6], "conversion"),
                 opt_int(r[7], "horiz"), opt_int(r[8], "vert"), int_of(r[9], "deprecated") != 0};
    }
    for (const auto& r : in_.rows("SELECT coord_op_method_code, coord_op_method_name FROM epsg_coordoperationmethod"))
      method_names[int_of(r[0], "method code")] = text_of(r[1]);
    for (const auto& r : in_.rows("SELECT parameter_code, parameter_name FROM epsg_coordoperationparam"))
      param_names[int_of(r[0], "parameter code")] = text_of(r[1]);
    for (const auto& r : in_.rows("SELECT coord_op_code, coord_op_name, coord_op_type, source_crs_code, "
                                  "target_crs_code, coord_op_method_code, coord_op_accuracy, deprecated "
                                  "FROM epsg_coordoperation")) {
      operations[int_of(r[0], "op code")] =
          Operation{text_of(r[1]),         text_of(r[2]),          opt_int(r[3], "source"), opt_int(r[4], "target"),
                    opt_int(r[5], "method"), opt_real(r[6]), int_of(r[7], "deprecated") != 0, {}};
    }
    for (const auto& r : in_.rows("SELECT coord_sys_code, uom_code FROM epsg_coordinateaxis "
                                  "WHERE coord_axis_order = 1"))
      if (const auto uom = opt_int(r[1], "uom")) first_axis_unit[int_of(r[0], "cs")] = *uom;
    // Parameter values in the order the method lists its parameters.
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> sort_order;
    for (const auto& r : in_.rows("SELECT coord_op_method_code, parameter_code, sort_order "
                                  "FROM epsg_coordoperationparamusage"))
      sort_order[{int_of(r[0], "method"), int_of(r[1], "param")}] = int_of(r[2], "sort_order");
    // Each parameter's position in its method's list, gaps in the sort
    // orders closed.
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> slot_of;
    {
      std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> by_method;
      for (const auto& [key, order] : sort_order) by_method[key.first].push_back({order, key.second});
      for (auto& [method, list] : by_method) {
        std::sort(list.begin(), list.end());
        for (std::size_t i = 0; i < list.size(); ++i) slot_of[{method, list[i].second}] = i;
      }
    }
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, ParamValue>>> values;
    for (const auto& r : in_.rows("SELECT coord_op_code, coord_op_method_code, parameter_code, parameter_value, "
                                  "param_value_file_ref, uom_code FROM epsg_coordoperationparamvalue")) {
      const std::int64_t op = int_of(r[0], "op");
      const std::int64_t method = int_of(r[1], "method");
      const std::int64_t param = int_of(r[2], "param");
      const auto order = sort_order.find({method, param});
      if (order == sort_order.end())
        die("operation " + std::to_string(op) + ": parameter " + std::to_string(param) + " is not one of its method's");
      values[op].push_back({order->second, ParamValue{param, slot_of.at({method, param}), opt_real(r[3]),
                                                      text_of(r[4]), opt_int(r[5], "uom")}});
    }
    for (auto& [op, list] : values) {
      auto it = operations.find(op);
      if (it == operations.end()) die("parameter values of an unknown operation " + std::to_string(op));
      std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [order, v] : list) it->second.params.push_back(std::move(v));
    }
  }

  // The factor from a unit to its base unit as the dataset gives it: num /
  // den, times pi when pi_factor (the angles in fractions of a circle).
  struct Factor {
    double num = 1.0, den = 1.0;
    bool pi_factor = false;
    // 12 / 39.37 for the US survey foot is 1200 / 3937 rounded once.
    double value() const { return tervane_core::scale_exact(pi_factor ? std::numbers::pi : 1.0, num, den); }
  };

  // EPSG's 15-digit pi.
  static bool is_pi(double b) { return std::fabs(b - std::numbers::pi) < 1e-13; }

  // None when the dataset gives no factor (the sexagesimal and other
  // representation-only units).
  std::optional<Factor> factor_of(std::int64_t code) const {
    std::optional<Factor> f;
    for (int depth = 0; depth < 8; ++depth) {
      const Unit& u = unit(code);
      if (!u.b || !u.c || *u.c == 0.0) return std::nullopt;
      Factor step{is_pi(*u.b) ? 1.0 : *u.b, *u.c, is_pi(*u.b)};
      if (!f) {
        f = step;
      } else {
        // Chains are rare and short; their terms multiply.
        if (f->pi_factor && step.pi_factor) die("unit " + std::to_string(code) + " chains pi twice");
        f = Factor{f->num * step.num, f->den * step.den, f->pi_factor || step.pi_factor};
      }
      if (u.target == code) return f;
      code = u.target;
    }
    die("unit chain too long");
  }

  std::optional<double> factor(std::int64_t code) const {
    const auto f = factor_of(code);
    return f ? std::optional<double>(f->value()) : std::nullopt;
  }

  const Unit& unit(std::int64_t code) const {
    const auto it = units.find(code);
    if (it == units.end()) die("unknown unit " + std::to_string(code));
    return it->second;
  }

  // A length in the unit, in metres.
  double metres(double value, std::int64_t uom) const {
    if (unit(uom).type != "length") die("unit " + std::to_string(uom) + " is no length");
    const auto f = factor_of(uom);
    if (!f || f->pi_factor) die("length unit " + std::to_string(uom) + " has no factor");
    return tervane_core::scale_exact(value, f->num, f->den);
  }

  // An angle in the unit, in degrees; the packed sexagesimal units are
  // taken apart by their digits.
  double degrees(double value, std::int64_t uom) const {
    if (const auto form = tervane_core::sexagesimal_form_of_unit(std::to_string(uom)))
      return tervane_core::decode_sexagesimal(value, *form);
    if (unit(uom).type != "angle") die("unit " + std::to_string(uom) + " is no angle");
    const auto f = factor_of(uom);
    if (!f) die("angle unit " + std::to_string(uom) + " has no factor");
    // pi / 180 per degree: the degrees of a fraction of a circle are 180 num / den.
    if (f->pi_factor) return tervane_core::scale_exact(value, 180.0 * f->num, f->den);
    return tervane_core::angle_in_degrees(value, f->value());
  }

  // The datum of a CRS, through its base CRSs.
  std::optional<std::int64_t> crs_datum(std::int64_t code) const {
    for (int depth = 0; depth < 8; ++depth) {
      const auto it = crss.find(code);
      if (it == crss.end()) return std::nullopt;
      if (it->second.datum) return it->second.datum;
      if (!it->second.base) return std::nullopt;
      code = *it->second.base;
    }
    return std::nullopt;
  }

 private:
  const Sql& in_;
};

// ---------------------------------------------------------------------------
// Transformation methods.

// Helmert methods: geocentric translations, position vector, coordinate
// frame (also time-dependent, time-specific and full-matrix forms) and
// Molodensky-Badekas, in each of their domains.
const std::set<std::int64_t> kHelmertMethods = {
    9603, 1031, 1035,                    // geocentric translations
    9606, 1033, 1037,                    // position vector
    9607, 1032, 1038, 1149,              // coordinate frame
    1132, 1133, 1140,                    // coordinate frame, full matrix
    1053, 1054, 1055,                    // time-dependent position vector
    1056, 1057, 1058,                    // time-dependent coordinate frame
    1065, 1066,                          // time-specific position vector, coordinate frame
    1061, 1062, 1063, 9636, 1034, 1039,  // Molodensky-Badekas
};

// Whether a method reading offset grids from files is a horizontal or
// vertical grid shift, the two kinds of grid operation the registry lists.
// Methods whose files hold other quantities (geocentric or velocity grids,
// deformation models, triangulations, polynomial or depth models) are
// filed with the other transformations.
bool is_grid_shift_method(std::int64_t code, const std::string& name) {
  static const std::set<std::int64_t> kHorizontal = {9613, 9614, 9615};  // NADCON, NTv1, NTv2
  if (kHorizontal.count(code)) return true;
  auto has = [&](std::string_view s) { return name.find(s) != std::string::npos; };
  if (has("Depth") || has("velocity") || has("TIN")) return false;
  return has("GravityRelatedHeight") || has("Vertical Offset by Grid Interpolation");
}

// The polynomial methods: more parameters than the seven slots hold, all
// of them kept in other_transformation_param.
const std::set<std::int64_t> kPolynomialMethods = {
    9617,                    // Madrid to ED50 polynomial
    9645, 9646, 9647, 9648,  // general polynomials of degree 2, 3, 4 and 6
    9649, 9650, 9651, 9654,  // reversible polynomials of degree 2, 3, 4 and 13
    9652, 9653,              // complex polynomials of degree 3 and 4
};

// Helmert parameter codes.
enum : std::int64_t {
  kTx = 8605, kTy = 8606, kTz = 8607, kRx = 8608, kRy = 8609, kRz = 8610, kScale = 8611,
  kRateTx = 1040, kRateTy = 1041, kRateTz = 1042, kRateRx = 1043, kRateRy = 1044, kRateRz = 1045,
  kRateScale = 1046, kParamEpoch = 1047, kTfmEpoch = 1049, kPx = 8617, kPy = 8618, kPz = 8667,
};

// ---------------------------------------------------------------------------
// The mapping.

class Builder {
 public:
  Builder(const Dataset& d, const Sql& in, const Sql& out) : d_(d), in_(in), out_(out) {}

  void build() {
    units();
    ellipsoids();
    prime_meridians();
    extents_and_scopes();
    datums();
    axes();
    crss();
    methods_and_params();
    conversions();
    transformations();
    usages();
  }

 private:
  void units() {
    Inserter ins(out_, "unit_of_measure", 6);
    for (const auto& [code, u] : d_.units)
      ins.add({kEpsg, integer(code), text(u.name), text(u.type), real(d_.factor(code)), boolean(u.deprecated)});
  }

  void ellipsoids() {
    Inserter ins(out_, "ellipsoid", 9);
    for (const auto& r : in_.rows("SELECT ellipsoid_code, ellipsoid_name, semi_major_axis, uom_code, inv_flattening, "
                                  "semi_minor_axis, deprecated FROM epsg_ellipsoid")) {
      const std::int64_t uom = int_of(r[3], "uom");
      const auto a = opt_real(r[2]);
      if (!a) die("ellipsoid without semi-major axis");
      const auto rf = opt_real(r[4]);
      auto b = opt_real(r[5]);
      if (b) b = d_.metres(*b, uom);
      if (!rf && !b) die("ellipsoid " + text_of(r[0]) + " has neither inverse flattening nor semi-minor axis");
      ins.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])), real(d_.metres(*a, uom)), kEpsg,
               integer(9001), real(rf), real(b), boolean(int_of(r[6], "deprecated") != 0)});
    }
  }

  void prime_meridians() {
    Inserter ins(out_, "prime_meridian", 7);
    for (const auto& r : in_.rows("SELECT prime_meridian_code, prime_meridian_name, greenwich_longitude, uom_code, "
                                  "deprecated FROM epsg_primemeridian")) {
      const auto lon = opt_real(r[2]);
      if (!lon) die("prime meridian without longitude");
      ins.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])),
               Value::from_f64(d_.degrees(*lon, int_of(r[3], "uom"))), kEpsg, integer(9102),
               boolean(int_of(r[4], "deprecated") != 0)});
    }
  }

  void extents_and_scopes() {
    Inserter ext(out_, "extent", 9);
    for (const auto& r : in_.rows("SELECT extent_code, extent_name, extent_description, bbox_south_bound_lat, "
                                  "bbox_north_bound_lat, bbox_west_bound_lon, bbox_east_bound_lon, deprecated "
                                  "FROM epsg_extent")) {
      ext.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])), text(text_of(r[2])), real(opt_real(r[3])),
               real(opt_real(r[4])), real(opt_real(r[5])), real(opt_real(r[6])),
               boolean(int_of(r[7], "deprecated") != 0)});
    }
    Inserter sc(out_, "scope", 4);
    for (const auto& r : in_.rows("SELECT scope_code, scope, deprecated FROM epsg_scope"))
      sc.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])), boolean(int_of(r[2], "deprecated") != 0)});
  }

  void datums() {
    // Ensembles: accuracy and members in sequence order.
    std::map<std::int64_t, std::optional<double>> accuracy;
    for (const auto& r : in_.rows("SELECT datum_ensemble_code, ensemble_accuracy FROM epsg_datumensemble"))
      accuracy[int_of(r[0], "ensemble")] = opt_real(r[1]);
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> members;  // sequence, member
    for (const auto& r : in_.rows("SELECT datum_ensemble_code, datum_code, datum_sequence FROM epsg_datumensemblemember"))
      members[int_of(r[0], "ensemble")].push_back({int_of(r[2], "sequence"), int_of(r[1], "member")});
    for (auto& [code, list] : members) std::sort(list.begin(), list.end());

    Inserter geo(out_, "geodetic_datum", 10);
    Inserter vert(out_, "vertical_datum", 5);
    Inserter geo_members(out_, "geodetic_datum_ensemble_member", 5);
    Inserter vert_members(out_, "vertical_datum_ensemble_member", 5);
    for (const auto& [code, dt] : d_.datums) {
      std::string kind = dt.type;
      std::optional<std::int64_t> ellipsoid = dt.ellipsoid, pm = dt.prime_meridian;
      std::optional<double> ens_accuracy;
      const bool ensemble = kind == "ensemble";
      if (ensemble) {
        const auto m = members.find(code);
        if (m == members.end() || m->second.empty()) die("ensemble " + std::to_string(code) + " without members");
        const auto acc = accuracy.find(code);
        if (acc == accuracy.end() || !acc->second) die("ensemble " + std::to_string(code) + " without accuracy");
        ens_accuracy = acc->second;
        // The kind, ellipsoid and prime meridian its members share.
        const Datum& first = d_.datums.at(m->second.front().second);
        kind = first.type;
        if (!ellipsoid) ellipsoid = first.ellipsoid;
        if (!pm) pm = first.prime_meridian;
        for (const auto& [seq, member] : m->second) {
          const Datum& md = d_.datums.at(member);
          const bool same_kind = (md.type == "vertical") == (kind == "vertical");
          if (!same_kind || md.ellipsoid != first.ellipsoid || md.prime_meridian != first.prime_meridian)
            die("ensemble " + std::to_string(code) + ": members of different kinds or figures");
        }
      }
      if (kind == "geodetic" || kind == "dynamic geodetic") {
        table_of_datum_[code] = "geodetic_datum";
        if (!ellipsoid || !pm) die("geodetic datum " + std::to_string(code) + " without ellipsoid or prime meridian");
        geo.add({kEpsg, integer(code), text(dt.name), kEpsg, integer(*ellipsoid), kEpsg, integer(*pm),
                 real(dt.frame_epoch), real(ens_accuracy), boolean(dt.deprecated)});
        if (ensemble)
          for (const auto& [seq, member] : members.at(code))
            geo_members.add({kEpsg, integer(code), kEpsg, integer(member), integer(seq)});
      } else if (kind == "vertical") {
        table_of_datum_[code] = "vertical_datum";
        vert.add({kEpsg, integer(code), text(dt.name), real(ens_accuracy), boolean(dt.deprecated)});
        if (ensemble)
          for (const auto& [seq, member] : members.at(code))
            vert_members.add({kEpsg, integer(code), kEpsg, integer(member), integer(seq)});
      }
      // Engineering datums have no table here.
    }
    datum_names();
  }

  // The names of the geodetic and the vertical datums by their lookup form, each with its
  // rank for the datum (a name that several datums share is looked up as
  // the datum for which it ranks first): 0 the datum's own name, 1 an
  // abbreviation of EPSG's ("ETRS89", "OSGB36", "NAD83"), 2 an alias of
  // EPSG's (former names among them), 3 an alternative spelling of EPSG's
  // (with the accents of the language), 4 a name of another naming system
  // (a national one); each 10 further down for a deprecated datum, and
  // kPlusSpelt further down for a name's spelling without its "+".
  // A name is filed under its lookup form and, where it has letters beyond
  // ASCII, under that of its WKT1 spelling too, which writes an underscore
  // for each of them ("Réseau" as "R_seau"). The WGS datums are also known
  // by the fixed forms GIS tools write for them.
  static constexpr std::int64_t kPlusSpelt = 20;

  void datum_names() {
    // (key, datum) -> best rank, for the geodetic and the vertical datums.
    using Ranks = std::map<std::pair<std::string, std::int64_t>, std::int64_t>;
    Ranks rank, vertical_rank;
    const auto file = [&](Ranks& ranks, std::string key, std::int64_t datum, std::int64_t r) {
      if (key.empty()) return;
      const auto [at, fresh] = ranks.try_emplace({std::move(key), datum}, r);
      if (!fresh && r < at->second) at->second = r;
    };
    const auto add = [&](const std::string& name, std::int64_t datum, std::int64_t r) {
      const auto it = table_of_datum_.find(datum);
      if (it == table_of_datum_.end()) return;
      Ranks* ranks = it->second == "geodetic_datum" ? &rank : it->second == "vertical_datum" ? &vertical_rank : nullptr;
      if (ranks == nullptr) return;
      if (d_.datums.at(datum).deprecated) r += 10;
      const auto file_spellings = [&](std::string spelt, std::int64_t at_rank) {
        file(*ranks, tervane_core::datum_name_key(spelt), datum, at_rank);
        for (char& c : spelt)
          if (static_cast<unsigned char>(c) >= 0x80) c = '_';
        file(*ranks, tervane_core::datum_name_key(spelt), datum, at_rank);
      };
      file_spellings(name, r);
      // A "+" spelt as an underscore, as WKT1 writers spell it (so one at
      // the end is as good as left out): ranked after every name as
      // written, so that a name this leaves ("CH1903" of "CH1903+") stays
      // the datum whose name it is.
      if (name.find('+') != std::string::npos) {
        std::string plain = name;
        for (char& c : plain)
          if (c == '+') c = ' ';
        file_spellings(std::move(plain), r + kPlusSpelt);
      }
    };
    for (const auto& [code, dt] : d_.datums) add(dt.name, code, 0);
    for (const auto& r : in_.rows("SELECT object_code, naming_system_code, alias FROM epsg_alias "
                                  "WHERE object_table_name='epsg_datum' ORDER BY alias_code")) {
      const std::int64_t system = int_of(r[1], "naming system");
      const std::int64_t level = system == 7302 || system == 7317 ? 1 : system == 7301 ? 2 : system == 7300 ? 3 : 4;
      add(text_of(r[2]), int_of(r[0], "datum"), level);
    }
    add("WGS_1984", 6326, 4);
    add("WGS_1972", 6322, 4);
    Inserter ins(out_, "geodetic_datum_name", 4);
    for (const auto& [key, r] : rank) ins.add({text(key.first), kEpsg, integer(key.second), integer(r)});
    Inserter vertical(out_, "vertical_datum_name", 4);
    for (const auto& [key, r] : vertical_rank) vertical.add({text(key.first), kEpsg, integer(key.second), integer(r)});
  }

  void axes() {
    Inserter ins(out_, "axis", 10);
    for (const auto& r : in_.rows("SELECT a.coord_axis_code, n.coord_axis_name, a.coord_axis_abbreviation, "
                                  "a.coord_axis_orientation, a.coord_sys_code, a.coord_axis_order, a.uom_code "
                                  "FROM epsg_coordinateaxis a JOIN epsg_coordinateaxisname n "
                                  "ON n.coord_axis_name_code = a.coord_axis_name_code")) {
      const auto uom = opt_int(r[6], "uom");
      ins.add({kEpsg, integer(int_of(r[0], "axis code")), text(text_of(r[1])), text(text_of(r[2])),
               text(text_of(r[3])), kEpsg, integer(int_of(r[4], "cs")), integer(int_of(r[5], "order")),
               uom ? kEpsg : Value::null(), opt_integer(uom)});
    }
  }

  // The longitude key of a conversion: its longitude of natural origin,
  // false origin, projection centre or origin in 1e-4 degrees, rounded;
  // none for a conversion without one.
  std::optional<std::int64_t> longitude_key(std::int64_t conversion) const {
    static const std::set<std::int64_t> kLongitudes = {8802, 8822, 8812, 8833};
    const auto op = d_.operations.find(conversion);
    if (op == d_.operations.end()) return std::nullopt;
    for (const ParamValue& p : op->second.params) {
      if (!kLongitudes.count(p.param) || !p.value || !p.uom) continue;
      return std::llround(d_.degrees(*p.value, *p.uom) * 1e4);
    }
    return std::nullopt;
  }

  void crss() {
    Inserter geo(out_, "geodetic_crs", 9);
    Inserter proj(out_, "projected_crs", 10);
    Inserter origin(out_, "projected_crs_origin", 5);
    Inserter vert(out_, "vertical_crs", 8);
    Inserter comp(out_, "compound_crs", 8);
    for (const auto& [code, c] : d_.crss) {
      const Value dep = boolean(c.deprecated);
      const Value cs = opt_integer(c.cs);
      const Value cs_auth = c.cs ? kEpsg : Value::null();
      if (c.kind == "geographic 2D" || c.kind == "geographic 3D" || c.kind == "geocentric") {
        const auto datum = d_.crs_datum(code);
        if (!datum || !c.cs) die("geodetic CRS " + std::to_string(code) + " without datum or coordinate system");
        geo.add({kEpsg, integer(code), text(c.name), text(c.kind), kEpsg, cs, kEpsg, integer(*datum), dep});
        table_of_crs_[code] = "geodetic_crs";
      } else if (c.kind == "projected") {
        if (!c.base) die("projected CRS " + std::to_string(code) + " without base");
        proj.add({kEpsg, integer(code), text(c.name), cs_auth, cs, kEpsg, integer(*c.base),
                  c.conversion ? kEpsg : Value::null(), opt_integer(c.conversion), dep});
        if (const auto key = c.conversion ? longitude_key(*c.conversion) : std::nullopt)
          origin.add({kEpsg, integer(*c.base), integer(*key), kEpsg, integer(code)});
        table_of_crs_[code] = "projected_crs";
      } else if (c.kind == "vertical") {
        const auto datum = d_.crs_datum(code);
        if (!datum || !c.cs) die("vertical CRS " + std::to_string(code) + " without datum or coordinate system");
        vert.add({kEpsg, integer(code), text(c.name), kEpsg, cs, kEpsg, integer(*datum), dep});
        table_of_crs_[code] = "vertical_crs";
      } else if (c.kind == "compound") {
        if (!c.horizontal || !c.vertical) die("compound CRS " + std::to_string(code) + " without components");
        comp.add({kEpsg, integer(code), text(c.name), kEpsg, integer(*c.horizontal), kEpsg, integer(*c.vertical),
                  dep});
        table_of_crs_[code] = "compound_crs";
      }
      // Engineering and derived projected CRSs have no table here.
    }
  }

  void methods_and_params() {
    Inserter m(out_, "conversion_method", 4);
    for (const auto& r : in_.rows("SELECT coord_op_method_code, coord_op_method_name, deprecated "
                                  "FROM epsg_coordoperationmethod"))
      m.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])), boolean(int_of(r[2], "deprecated") != 0)});
    Inserter p(out_, "conversion_param", 4);
    for (const auto& r : in_.rows("SELECT parameter_code, parameter_name, deprecated FROM epsg_coordoperationparam"))
      p.add({kEpsg, integer(int_of(r[0], "code")), text(text_of(r[1])), boolean(int_of(r[2], "deprecated") != 0)});
  }

  void conversions() {
    Inserter ins(out_, "conversion_table", 41);
    for (const auto& [code, op] : d_.operations) {
      if (op.type != "conversion") continue;
      std::vector<Value> row{kEpsg, integer(code), text(op.name), op.method ? kEpsg : Value::null(),
                             opt_integer(op.method)};
      // Seven slots: the methods the registry projects with need at most
      // seven; later parameters (polynomial coefficients) stay out.
      for (std::size_t i = 0; i < 7; ++i) {
        if (i < op.params.size()) {
          const ParamValue& p = op.params[i];
          row.insert(row.end(), {kEpsg, integer(p.param), real(p.value), p.uom ? kEpsg : Value::null(),
                                 opt_integer(p.uom)});
        } else {
          row.insert(row.end(), 5, Value::null());
        }
      }
      row.push_back(boolean(op.deprecated));
      ins.add(std::move(row));
      table_of_op_[code] = "conversion";
    }
  }

  // Every Helmert method that rotates names its rotation convention; one
  // that named neither would be applied with a guessed sign.
  void check_helmert_methods() const {
    for (const std::int64_t method : kHelmertMethods) {
      const auto it = d_.method_names.find(method);
      if (it == d_.method_names.end() || it->second.starts_with("Geocentric translations")) continue;
      const auto convention = tervane_core::rotation_convention_of_method(it->second);
      if (convention == tervane_core::RotationConvention::Unstated)
        die("Helmert method " + std::to_string(method) + " (" + it->second +
            ") names neither the position-vector nor the coordinate-frame convention");
      // Transformations keep their rotations in the position-vector sense;
      // the full matrix is applied as the coordinate-frame one it is.
      if (tervane_core::is_full_matrix_method(it->second) &&
          convention != tervane_core::RotationConvention::CoordinateFrame)
        die("Helmert method " + std::to_string(method) + " (" + it->second +
            ") has a full matrix in a convention other than the coordinate-frame one");
    }
  }

  // The offsets of the methods between plane CRSs are applied to the target
  // CRS's coordinates: they are stored in the unit of its axes. Other values
  // stay as they are.
  std::pair<std::optional<double>, std::optional<std::int64_t>> in_target_unit(const Operation& op,
                                                                                const ParamValue& p) const {
    static const std::set<std::int64_t> kTargetOffsets = {8621, 8622, 8623, 8639, 8728, 8729};
    const std::optional<std::int64_t> to = target_unit(op);
    if (!p.value || !p.uom || !to || *to == *p.uom || !kTargetOffsets.count(p.param)) return {p.value, p.uom};
    if (d_.unit(*p.uom).type != "length" || d_.unit(*to).type != "length") return {p.value, p.uom};
    const auto f = d_.factor_of(*p.uom), g = d_.factor_of(*to);
    if (!f || !g) die("transformation offset in a length unit without factor");
    return {tervane_core::scale_exact(*p.value, f->num * g->den, f->den * g->num), to};
  }

  void transformations() {
    check_helmert_methods();
    Inserter helmert(out_, "helmert_transformation_table", 46);
    Inserter grid(out_, "grid_transformation", 20);
    Inserter other(out_, "other_transformation", 55);
    Inserter other_params(out_, "other_transformation_param", 6);
    Inserter concat(out_, "concatenated_operation", 9);
    for (const auto& [code, op] : d_.operations) {
      if (op.type != "transformation" && op.type != "concatenated operation") continue;
      if (!op.source || !op.target) die("operation " + std::to_string(code) + " without source or target");
      const std::vector<Value> ends{kEpsg, integer(*op.source), kEpsg, integer(*op.target), real(op.accuracy)};
      if (op.type == "concatenated operation") {
        std::vector<Value> row{kEpsg, integer(code), text(op.name)};
        row.insert(row.end(), ends.begin(), ends.end());
        row.push_back(boolean(op.deprecated));
        concat.add(std::move(row));
        table_of_op_[code] = "concatenated_operation";
        continue;
      }
      if (!op.method) die("transformation " + std::to_string(code) + " without method");
      const std::int64_t method = *op.method;
      const std::string& method_name = d_.method_names.at(method);
      std::vector<Value> row{kEpsg, integer(code), text(op.name), kEpsg, integer(method), text(method_name)};
      row.insert(row.end(), ends.begin(), ends.end());

      std::vector<const ParamValue*> files;
      for (const ParamValue& p : op.params)
        if (!p.file.empty()) files.push_back(&p);

      if (kHelmertMethods.count(method)) {
        if (!has_value(op, kTx) || !has_value(op, kTy) || !has_value(op, kTz)) {
          // A deprecated record whose values were withdrawn has nothing to run.
          if (op.deprecated) continue;
          die("Helmert transformation " + std::to_string(code) + " without translations");
        }
        helmert_row(code, op, row);
        row.push_back(boolean(op.deprecated));
        helmert.add(std::move(row));
        table_of_op_[code] = "helmert_transformation";
      } else if (!files.empty() && files.size() <= 2 && is_grid_shift_method(method, method_name)) {
        for (std::size_t i = 0; i < 2; ++i) {
          if (i < files.size()) {
            row.insert(row.end(), {kEpsg, integer(files[i]->param), text(d_.param_names.at(files[i]->param)),
                                   text(files[i]->file)});
          } else {
            row.insert(row.end(), 4, Value::null());
          }
        }
        row.push_back(boolean(op.deprecated));
        grid.add(std::move(row));
        table_of_op_[code] = "grid_transformation";
      } else {
        // Seven slots, each parameter in its method's position (a value the
        // operation lacks leaves its slot empty); the polynomials, which
        // have more, are applied from other_transformation_param.
        std::vector<Value> slots[7];
        for (const ParamValue& p : op.params) {
          if (p.slot >= 7 || !p.file.empty()) continue;
          const auto [value, uom] = in_target_unit(op, p);
          slots[p.slot] = {kEpsg,      integer(p.param),           text(d_.param_names.at(p.param)),
                           real(value), uom ? kEpsg : Value::null(), opt_integer(uom)};
        }
        for (std::size_t i = 0; i < 3; ++i) {
          if (slots[i].empty()) slots[i].assign(6, Value::null());
          row.insert(row.end(), slots[i].begin(), slots[i].end());
        }
        row.push_back(files.empty() ? Value::null() : text(files.front()->file));
        row.push_back(boolean(op.deprecated));
        for (std::size_t i = 3; i < 7; ++i) {
          if (slots[i].empty()) slots[i].assign(6, Value::null());
          row.insert(row.end(), slots[i].begin(), slots[i].end());
        }
        other.add(std::move(row));
        table_of_op_[code] = "other_transformation";
        // The values as the dataset gives them, each in its own unit.
        if (kPolynomialMethods.count(method) && !op.deprecated) {
          for (std::size_t i = 0; i < op.params.size(); ++i) {
            const ParamValue& p = op.params[i];
            other_params.add({kEpsg, integer(code), integer(static_cast<std::int64_t>(i)), integer(p.param),
                              real(p.value), opt_integer(p.uom)});
          }
        }
      }
    }

    Inserter steps(out_, "concatenated_operation_step", 6);
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> paths;
    for (const auto& r : in_.rows("SELECT concat_operation_code, single_operation_code, op_path_step "
                                  "FROM epsg_coordoperationpath"))
      paths[int_of(r[0], "concat")].push_back({int_of(r[2], "step"), int_of(r[1], "single")});
    for (auto& [code, list] : paths) {
      std::sort(list.begin(), list.end());
      // The dataset lists the steps without directions: a step runs forward
      // when it starts where the chain stands, in reverse when it ends there
      // (the chain then stands at its source), and is left undecided when
      // it does neither. Where stands means the same CRS or, failing that,
      // another CRS of the same datum: chains pass from a geographic CRS
      // to a step given between the geocentric CRSs of its datum.
      const auto chain = d_.operations.find(code);
      const bool placed = chain != d_.operations.end() && chain->second.source.has_value();
      std::int64_t at = placed ? *chain->second.source : 0;
      const auto same_datum = [&](std::int64_t a, std::int64_t b) {
        const auto da = d_.crs_datum(a), db = d_.crs_datum(b);
        return da && db && *da == *db;
      };
      for (const auto& [step, single] : list) {
        Value direction = Value::null();
        const auto op = d_.operations.find(single);
        if (placed && op != d_.operations.end() && op->second.source && op->second.target) {
          const std::int64_t from = *op->second.source, to = *op->second.target;
          if (from == at || (to != at && same_datum(from, at))) {
            direction = text("forward");
            at = to;
          } else if (to == at || same_datum(to, at)) {
            direction = text("reverse");
            at = from;
          } else {
            at = to;
          }
        }
        steps.add({kEpsg, integer(code), integer(step), kEpsg, integer(single), std::move(direction)});
      }
    }
  }

  // The unit of the first axis of the operation's target CRS.
  std::optional<std::int64_t> target_unit(const Operation& op) const {
    if (!op.target) return std::nullopt;
    const auto crs = d_.crss.find(*op.target);
    if (crs == d_.crss.end() || !crs->second.cs) return std::nullopt;
    const auto u = d_.first_axis_unit.find(*crs->second.cs);
    return u == d_.first_axis_unit.end() ? std::nullopt : std::optional<std::int64_t>(u->second);
  }

  static bool has_value(const Operation& op, std::int64_t param) {
    for (const ParamValue& p : op.params)
      if (p.param == param) return p.value.has_value();
    return false;
  }

  // The Helmert columns from the parameter values, each group in one unit:
  // the unit of its first value, into which the others are converted.
  void helmert_row(std::int64_t code, const Operation& op, std::vector<Value>& row) {
    std::map<std::int64_t, const ParamValue*> by;
    for (const ParamValue& p : op.params) by[p.param] = &p;
    auto group = [&](std::initializer_list<std::int64_t> params) {
      std::optional<std::int64_t> uom;
      bool any = false;
      for (std::int64_t p : params) {
        const auto it = by.find(p);
        if (it == by.end() || !it->second->value) continue;
        if (!any) uom = it->second->uom;
        any = true;
      }
      for (std::int64_t p : params) {
        const auto it = by.find(p);
        if (it == by.end() || !it->second->value) {
          row.push_back(Value::null());
          continue;
        }
        double v = *it->second->value;
        if (it->second->uom != uom) {
          const auto from = it->second->uom ? d_.factor_of(*it->second->uom) : std::nullopt;
          const auto to = uom ? d_.factor_of(*uom) : std::nullopt;
          if (!from || !to || from->pi_factor != to->pi_factor ||
              d_.unit(*it->second->uom).type != d_.unit(*uom).type)
            die("transformation " + std::to_string(code) + ": parameters of one group in units that do not convert");
          v = tervane_core::scale_exact(v, from->num * to->den, from->den * to->num);
        }
        row.push_back(Value::from_f64(v));
      }
      row.push_back(any && uom ? kEpsg : Value::null());
      row.push_back(any ? opt_integer(uom) : Value::null());
    };
    group({kTx, kTy, kTz});
    group({kRx, kRy, kRz});
    group({kScale});
    group({kRateTx, kRateTy, kRateTz});
    group({kRateRx, kRateRy, kRateRz});
    group({kRateScale});
    if (by.count(kParamEpoch) && by.count(kTfmEpoch)) die("transformation " + std::to_string(code) + ": two epochs");
    group({by.count(kTfmEpoch) ? kTfmEpoch : kParamEpoch});
    group({kPx, kPy, kPz});
  }

  void usages() {
    Inserter ins(out_, "usage", 9);
    for (const auto& r : in_.rows("SELECT usage_code, object_table_name, object_code, extent_code, scope_code "
                                  "FROM epsg_usage ORDER BY usage_code")) {
      const std::string table = text_of(r[1]);
      const std::int64_t object = int_of(r[2], "object");
      const std::string* mapped = nullptr;
      if (table == "epsg_coordinatereferencesystem") {
        if (auto it = table_of_crs_.find(object); it != table_of_crs_.end()) mapped = &it->second;
      } else if (table == "epsg_coordoperation") {
        if (auto it = table_of_op_.find(object); it != table_of_op_.end()) mapped = &it->second;
      } else if (table == "epsg_datum") {
        if (auto it = table_of_datum_.find(object); it != table_of_datum_.end()) mapped = &it->second;
      }
      if (!mapped) continue;
      ins.add({kEpsg, integer(int_of(r[0], "usage")), text(*mapped), kEpsg, integer(object), kEpsg,
               integer(int_of(r[3], "extent")), kEpsg, integer(int_of(r[4], "scope"))});
    }
  }

  const Dataset& d_;
  const Sql& in_;
  const Sql& out_;
  std::map<std::int64_t, std::string> table_of_datum_;
  std::map<std::int64_t, std::string> table_of_crs_;
  std::map<std::int64_t, std::string> table_of_op_;
};

// ---------------------------------------------------------------------------
// Files.

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rewritten only when it changed, so an unchanged registry rebuilds nothing.
void write_if_changed(const std::string& path, std::string_view bytes) {
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::string prev((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (prev == bytes) return;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) die("cannot write " + path);
}

// An empty database of 4096-byte pages: one page holding the header and the
// empty schema table.
std::vector<std::uint8_t> empty_database() {
  std::vector<std::uint8_t> page(kPageSize, 0);
  page[100] = 13;  // table leaf
  page[105] = static_cast<std::uint8_t>(kPageSize >> 8);
  page[106] = static_cast<std::uint8_t>(kPageSize & 0xff);
  quern_core::DatabaseHeader header;
  header.page_size = static_cast<std::uint16_t>(kPageSize);
  header.database_size = 1;
  header.write_version = 1;
  header.read_version = 1;
  header.schema_format = 4;
  header.text_encoding = 1;
  quern_core::encode_database_header(header, page);
  return page;
}

// The bytes of the database file behind an engine database.
std::vector<std::uint8_t> file_bytes(quern_core::Database& db) {
  auto* storage = dynamic_cast<quern_core::DatabaseFile*>(db.storage.get());
  if (!storage) die("the output database has no file");
  const quern_core::FileRef& file = storage->file();
  const std::uint64_t size = check(file->size(), "file size");
  std::vector<std::uint8_t> out(size);
  for (std::uint64_t pos = 0; pos < size; pos += kPageSize) {
    auto buf = quern_core::Buffer::allocate(kPageSize, {});
    bool done = false;
    auto c = quern_core::Completion::read(buf, [&](const quern_core::BufferRef& b) {
      std::copy(b->as_slice().begin(), b->as_slice().end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
      done = true;
    });
    check(file->pread(pos, c), "read");
    while (!done) check(db.io->run_once(), "read");
  }
  return out;
}

std::string hex64(std::uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// FNV-1a over the image: carried in the embedding source, so that a new
// image is a new source for the compiler and for compiler caches, which do
// not look into .incbin files.
std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

std::string embedding_source(const std::string& image_path, const std::vector<std::uint8_t>& image) {
  std::string quoted;
  for (char c : image_path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::ostringstream out;
  out << "// Generated by make_registry; do not edit.\n"
         "// Image: "
      << image.size() << " bytes, fingerprint " << hex64(fingerprint(image))
      << ".\n"
         "#include \"tervane_db/registry_image.hpp\"\n\n"
         "// The bytes come from the image file through the assembler, so the\n"
         "// compiler never holds them.\n"
         "__asm__(\".pushsection .rodata.tervane_registry,\\\"a\\\",@progbits\\n\"\n"
         "        \".balign 4096\\n\"\n"
         "        \"tervane_registry_image_begin:\\n\"\n"
         "        \".incbin \\\""
      << quoted
      << "\\\"\\n\"\n"
         "        \"tervane_registry_image_end:\\n\"\n"
         "        \".popsection\\n\");\n\n"
         "extern \"C\" const std::uint8_t tervane_registry_image_begin[];\n"
         "extern \"C\" const std::uint8_t tervane_registry_image_end[];\n\n"
         "namespace tervane_db {\n\n"
         "std::span<const std::uint8_t> registry_image() noexcept {\n"
         "  return {tervane_registry_image_begin, tervane_registry_image_end};\n"
         "}\n\n"
         "}  // namespace tervane_db\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_registry <epsg.sqlite> <registry.db> <registry_image.cpp>\n";
    return 2;
  }
  try {
    const std::vector<std::uint8_t> dataset = read_file(argv[1]);
    auto in_db = check(quern_core::Database::open_from_bytes(dataset, false), "open the dataset");
    const Sql in(check(in_db->connect(), "connect to the dataset"));

    auto out_db = check(quern_core::Database::open_from_bytes(empty_database(), false), "open the image");
    std::vector<std::uint8_t> image;
    {
      const Sql out(check(out_db->connect(), "connect to the image"));
      Dataset data(in);
      data.load();
      out.exec("BEGIN");
      for (const char* sql : kSchema) out.exec(sql);
      Builder(data, in, out).build();
      out.exec("COMMIT");
      for (const char* sql : kIndexes) out.exec(sql);
      out.exec("ANALYZE");
      out.exec("PRAGMA wal_checkpoint");
      out.connection()->close();
    }
    image = file_bytes(*out_db);
    if (image.size() % kPageSize != 0 || image.size() < kPageSize) die("the image is not made of whole pages");

    write_if_changed(argv[2], std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    write_if_changed(argv[3], embedding_source(argv[2], image));
  } catch (const std::exception& e) {
    std::cerr << "make_registry: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
