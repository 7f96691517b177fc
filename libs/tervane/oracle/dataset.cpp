/*
 * Loads the EPSG dataset into memory and answers questions about it by code. The database file is
 * read whole into a buffer, opened read-only and queried table by table, and the rows end up in
 * maps keyed by EPSG code. The order of the queries matters, because later ones convert with, or
 * attach to, what earlier ones stored: units before ellipsoids and prime meridians, datums before
 * aliases and ensembles, extents before usages. After construction the const lookups follow codes
 * from map to map, from a CRS to its datum and on to the ellipsoid or prime meridian. Loading
 * failures throw std::runtime_error, whereas a lookup that finds nothing returns null, nullopt or
 * zero.
 */
#include "dataset.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "quern/quern.hpp"

namespace oracle {
namespace {

// The dataset writes pi to 15 significant digits in its angle factors; the
// exact value keeps a degree a degree.
constexpr double kDatasetPi = 3.14159265358979;

// Changes ASCII letters alone, so the result does not depend on the locale. Types and kinds are
// stored this way because the code compares them with lower-case words such as "compound" and
// "angle".
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Owns the file's bytes, the database opened over them and the connection to it. Members are
// destroyed in reverse order of declaration, so the connection goes first and the buffer last;
// keep bytes_ declared before db_, which is opened on a span of it.
class Reader {
 public:
  explicit Reader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open the EPSG dataset " + path);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto db = quern::Database::open_read_only(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()));
    if (!db) throw std::runtime_error("cannot read the EPSG dataset: " + db.error().message());
    db_.emplace(std::move(*db));
    auto conn = db_->connect();
    if (!conn) throw std::runtime_error(conn.error().message());
    conn_.emplace(std::move(*conn));
  }

  // Calls f(row) for every row of the query.
  template <class F>
  void each(std::string_view sql, F&& f) {
    // A failure to prepare, to run or to fetch a row throws with the SQL text in front, so the
    // message tells which table could not be read. Rows handled before a failing fetch have
    // already reached f.
    auto st = conn_->prepare(sql);
    if (!st) throw std::runtime_error(std::string(sql) + ": " + st.error().message());
    auto rows = st->query(quern::Params{});
    if (!rows) throw std::runtime_error(std::string(sql) + ": " + rows.error().message());
    for (;;) {
      auto row = rows->next();
      if (!row) throw std::runtime_error(std::string(sql) + ": " + row.error().message());
      // The result has two layers: the outer one reports an error, the inner one is empty when the
      // rows are used up.
      if (!*row) break;
      f(**row);
    }
  }

 private:
  std::vector<char> bytes_;
  std::optional<quern::Database> db_;
  std::optional<quern::Connection> conn_;
};

// Accepts integers too, since a column may hold 6378137 as well as 6378137.0. NULL and text give
// nullopt, which keeps a missing number distinct from zero.
std::optional<double> real(const quern::Row& r, std::size_t i) {
  const quern::Value v = r.get_value(i);
  if (const auto* d = std::get_if<double>(&v.repr)) return *d;
  if (const auto* n = std::get_if<std::int64_t>(&v.repr)) return static_cast<double>(*n);
  return std::nullopt;
}

// NULL and text become 0, which the loader reads as "no code" in tests such as the one on an
// operation's source. A floating-point value is cut towards zero.
int integer(const quern::Row& r, std::size_t i) {
  const quern::Value v = r.get_value(i);
  if (const auto* n = std::get_if<std::int64_t>(&v.repr)) return static_cast<int>(*n);
  if (const auto* d = std::get_if<double>(&v.repr)) return static_cast<int>(*d);
  return 0;
}

// Anything but text, NULL included, gives an empty string; numbers are not formatted.
std::string text(const quern::Row& r, std::size_t i) {
  const quern::Value v = r.get_value(i);
  if (const auto* s = std::get_if<std::string>(&v.repr)) return *s;
  return {};
}

}  // namespace

// The edges belong to the box. West greater than east means that it crosses the antimeridian: with
// west 170 and east -170, longitudes 175 and -175 are inside and 0 is outside.
bool Box::contains(double lon, double lat) const {
  if (lat < south || lat > north) return false;
  if (west <= east) return lon >= west && lon <= east;
  return lon >= west || lon <= east;
}

double Box::centre_lon() const {
  if (west <= east) return (west + east) / 2.0;
  // Across the antimeridian east is taken a full turn further on before averaging, then the result
  // is brought back into range: west 170 and east -160 give 185, hence -175.
  double c = (west + east + 360.0) / 2.0;
  if (c > 180.0) c -= 360.0;
  return c;
}

// True as soon as one parameter refers to a file, even if the others are plain numbers.
bool Operation::uses_files() const {
  for (const auto& [parameter, value] : params)
    if (!value.file.empty()) return true;
  return false;
}

// Works on the digits of the number rather than by arithmetic, as multiplying out the fraction
// would bring in rounding errors that can tip a minute or second over. For 48.021847 the parts are
// 48, 02 and 18.47, which make 48.0384639 degrees.
double sexagesimal_dms_to_degrees(double value) {
  // The shortest text that reads back to the stored number holds the digits
  // the dataset was written with: 48.021847 is 48 deg 02 min 18.47 sec.
  char buf[64];
  // The fixed format rules out an exponent, which the split at the dot could not handle. The sign
  // is dropped here and put back at the end, so that it applies to minutes and seconds too: -0.3
  // is read as 0 degrees 30 minutes and gives -0.5.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  std::string s(buf, res.ptr);
  const std::size_t dot = s.find('.');
  std::string whole = dot == std::string::npos ? s : s.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  while (frac.size() < 4) frac += '0';
  // The fraction has at least four digits by now, so both substr calls below find their two
  // digits: 48.3 has become 48 and 3000, that is 30 minutes and 0 seconds.
  const double d = std::stod(whole);
  const double m = std::stod(frac.substr(0, 2));
  const std::string sec = frac.substr(2, 2) + "." + (frac.size() > 4 ? frac.substr(4) : std::string("0"));
  const double sx = std::stod(sec);
  const double deg = d + m / 60.0 + sx / 3600.0;
  return value < 0 ? -deg : deg;
}

// Runs the queries in dependency order; moving one ahead of the table it relies on would lose
// links or unit factors without an error, since most handlers skip codes they cannot find.
Dataset::Dataset(const std::string& path) {
  Reader r(path);
  r.each("SELECT uom_code, unit_of_meas_name, unit_of_meas_type, target_uom_code, factor_b, factor_c "
         "FROM epsg_unitofmeasure",
         [&](const quern::Row& row) {
           Unit u{text(row, 1), lower(text(row, 2)), integer(row, 3), real(row, 4), real(row, 5)};
           units[integer(row, 0)] = std::move(u);
         });
  r.each("SELECT ellipsoid_code, semi_major_axis, uom_code, inv_flattening, semi_minor_axis, ellipsoid_name "
         "FROM epsg_ellipsoid",
         [&](const quern::Row& row) {
           const int unit = integer(row, 2);
           // Both axes are in this unit; one without a factor is taken as metres.
           const double k = unit_factor(unit).value_or(1.0);
           Ellipsoid e;
           e.a = *real(row, 1) * k;
           const auto invf = real(row, 3);
           const auto b = real(row, 4);
           // The inverse flattening takes precedence, and zero counts as not given, which avoids
           // dividing by it. Otherwise the axes decide: 6378137 and 6356752.3142 give (a - b) / a
           // = 0.00335281, about 1/298.257.
           if (invf && *invf != 0.0) e.f = 1.0 / *invf;
           else if (b) e.f = (e.a - *b * k) / e.a;
           e.name = text(row, 5);
           e.inv_flattening = invf;
           ellipsoids[integer(row, 0)] = e;
         });
  r.each("SELECT prime_meridian_code, greenwich_longitude, uom_code, prime_meridian_name FROM epsg_primemeridian",
         [&](const quern::Row& row) {
           // Goes through radians so that any angle unit, sexagesimal included, ends as degrees:
           // 2.5969213 grads become 2.33722917. A unit that cannot be converted gives 0, the
           // Greenwich meridian.
           const auto rad = to_si(*real(row, 1), integer(row, 2));
           prime_meridians[integer(row, 0)] = rad ? *rad * 180.0 / std::numbers::pi : 0.0;
           // The value and unit are also kept as the dataset states them, beside the converted
           // degrees.
           prime_meridian_definitions[integer(row, 0)] = PrimeMeridian{text(row, 3), *real(row, 1), integer(row, 2)};
         });
  r.each("SELECT datum_code, datum_type, ellipsoid_code, prime_meridian_code, datum_name, deprecated FROM epsg_datum",
         [&](const quern::Row& row) {
           Datum& d = datums[integer(row, 0)];
           d.type = lower(text(row, 1));
           d.ellipsoid = integer(row, 2);
           d.prime_meridian = integer(row, 3);
           d.name = text(row, 4);
           d.deprecated = integer(row, 5) != 0;
         });
  r.each("SELECT object_code, alias, naming_system_code, remarks FROM epsg_alias "
         "WHERE object_table_name = 'epsg_datum' ORDER BY alias_code",
         [&](const quern::Row& row) {
           auto it = datums.find(integer(row, 0));
           if (it != datums.end()) it->second.aliases.push_back(Alias{text(row, 1), integer(row, 2), text(row, 3)});
         });
  r.each("SELECT datum_ensemble_code, ensemble_accuracy FROM epsg_datumensemble", [&](const quern::Row& row) {
    auto it = datums.find(integer(row, 0));
    if (it != datums.end()) it->second.ensemble_accuracy = real(row, 1);
  });
  // A datum ensemble has the ellipsoid and prime meridian of its members.
  r.each("SELECT datum_ensemble_code, datum_code FROM epsg_datumensemblemember "
         "ORDER BY datum_ensemble_code, datum_sequence",
         [&](const quern::Row& row) {
           auto e = datums.find(integer(row, 0));
           auto m = datums.find(integer(row, 1));
           if (e == datums.end() || m == datums.end()) return;
           e->second.members.push_back(m->first);
           // The first member with an ellipsoid settles it. While the ensemble's code is still 0
           // the next member is tried, and later members are merely added to the list.
           if (e->second.ellipsoid) return;
           e->second.ellipsoid = m->second.ellipsoid;
           e->second.prime_meridian = m->second.prime_meridian;
         });
  r.each("SELECT coord_sys_code, coord_sys_type FROM epsg_coordinatesystem", [&](const quern::Row& row) {
    coordinate_systems[integer(row, 0)].type = lower(text(row, 1));
  });
  // Needed during loading alone: the axis rows carry a name code, so the names must be read first.
  std::map<int, std::string> axis_names;
  r.each("SELECT coord_axis_name_code, coord_axis_name FROM epsg_coordinateaxisname",
         [&](const quern::Row& row) { axis_names[integer(row, 0)] = text(row, 1); });
  r.each("SELECT coord_sys_code, coord_axis_orientation, coord_axis_abbreviation, uom_code, coord_axis_name_code "
         "FROM epsg_coordinateaxis ORDER BY coord_sys_code, coord_axis_order",
         [&](const quern::Row& row) {
           Axis a;
           a.name = axis_names[integer(row, 4)];
           a.orientation = lower(text(row, 1));
           a.abbreviation = text(row, 2);
           a.unit = integer(row, 3);
           // Rows arrive in axis order, so an axis's index in the vector is its position in a
           // coordinate tuple.
           coordinate_systems[integer(row, 0)].axes.push_back(std::move(a));
         });
  // These three maps last as long as the constructor; the usage query at the end copies what it
  // needs from them. Extents without a bounding box are left out, and usages that refer to them
  // are then dropped.
  std::map<int, Box> extents;
  std::map<int, std::string> extent_names, scopes;
  r.each("SELECT extent_code, bbox_south_bound_lat, bbox_west_bound_lon, bbox_north_bound_lat, bbox_east_bound_lon, "
         "extent_name FROM epsg_extent WHERE bbox_south_bound_lat IS NOT NULL",
         [&](const quern::Row& row) {
           extents[integer(row, 0)] = Box{*real(row, 1), *real(row, 2), *real(row, 3), *real(row, 4)};
           extent_names[integer(row, 0)] = text(row, 5);
         });
  r.each("SELECT scope_code, scope FROM epsg_scope",
         [&](const quern::Row& row) { scopes[integer(row, 0)] = text(row, 1); });
  r.each("SELECT coord_ref_sys_code, coord_ref_sys_name, coord_ref_sys_kind, coord_sys_code, datum_code, "
         "base_crs_code, projection_conv_code, cmpd_horizcrs_code, cmpd_vertcrs_code, deprecated "
         "FROM epsg_coordinatereferencesystem",
         [&](const quern::Row& row) {
           Crs c;
           c.code = integer(row, 0);
           c.name = text(row, 1);
           c.kind = lower(text(row, 2));
           c.cs = integer(row, 3);
           c.datum = integer(row, 4);
           c.base = integer(row, 5);
           c.conversion = integer(row, 6);
           c.horizontal = integer(row, 7);
           c.vertical = integer(row, 8);
           c.deprecated = integer(row, 9) != 0;
           crss[c.code] = std::move(c);
         });
  r.each("SELECT coord_op_method_code, coord_op_method_name, reverse_op, example FROM epsg_coordoperationmethod",
         [&](const quern::Row& row) {
           Method& m = methods[integer(row, 0)];
           m.name = text(row, 1);
           m.reversible = integer(row, 2) != 0;
           m.example = text(row, 3);
         });
  r.each("SELECT coord_op_method_code, parameter_code FROM epsg_coordoperationparamusage "
         "ORDER BY coord_op_method_code, sort_order",
         [&](const quern::Row& row) {
           auto it = methods.find(integer(row, 0));
           if (it != methods.end()) it->second.parameters.push_back(integer(row, 1));
         });
  r.each("SELECT parameter_code, parameter_name FROM epsg_coordoperationparam",
         [&](const quern::Row& row) { parameter_names[integer(row, 0)] = text(row, 1); });
  r.each("SELECT coord_op_code, coord_op_name, coord_op_type, source_crs_code, target_crs_code, "
         "coord_op_method_code, coord_op_accuracy, deprecated, uom_code_source_coord_diff, uom_code_target_coord_diff "
         "FROM epsg_coordoperation",
         [&](const quern::Row& row) {
           Operation o;
           o.code = integer(row, 0);
           o.name = text(row, 1);
           o.type = lower(text(row, 2));
           o.source = integer(row, 3);
           o.target = integer(row, 4);
           o.method = integer(row, 5);
           o.accuracy = real(row, 6);
           o.deprecated = integer(row, 7) != 0;
           o.source_diff_unit = integer(row, 8);
           o.target_diff_unit = integer(row, 9);
           // The index lists an operation under both of its ends, so it can be found from either
           // CRS. A code of 0 means no CRS, and an operation from a CRS to itself is listed once.
           if (o.source) operations_by_crs[o.source].push_back(o.code);
           if (o.target && o.target != o.source) operations_by_crs[o.target].push_back(o.code);
           operations[o.code] = std::move(o);
         });
  r.each("SELECT coord_op_code, parameter_code, parameter_value, param_value_file_ref, uom_code "
         "FROM epsg_coordoperationparamvalue",
         [&](const quern::Row& row) {
           auto it = operations.find(integer(row, 0));
           if (it == operations.end()) return;
           // A parameter given by a file has its reference here and may have no value, which is
           // why the value stays optional. Should a parameter occur twice for an operation, the
           // later row replaces the earlier.
           it->second.params[integer(row, 1)] = ParamValue{real(row, 2), integer(row, 4), text(row, 3)};
         });
  r.each("SELECT concat_operation_code, single_operation_code FROM epsg_coordoperationpath "
         "ORDER BY concat_operation_code, op_path_step",
         [&](const quern::Row& row) {
           auto it = operations.find(integer(row, 0));
           if (it != operations.end()) it->second.steps.push_back(integer(row, 1));
         });
  // The sort by usage code fixes the order of the extents, so extents.front() belongs to the
  // lowest usage code that has a bounding box.
  r.each("SELECT object_table_name, object_code, extent_code, scope_code FROM epsg_usage ORDER BY usage_code",
         [&](const quern::Row& row) {
           const auto e = extents.find(integer(row, 2));
           if (e == extents.end()) return;
           const std::string table = text(row, 0);
           if (table == "epsg_coordoperation") {
             if (auto it = operations.find(integer(row, 1)); it != operations.end())
               it->second.extents.push_back(e->second);
           } else if (table == "epsg_coordinatereferencesystem") {
             // A CRS also keeps scope and extent name with the box, while an operation keeps the
             // box alone.
             if (auto it = crss.find(integer(row, 1)); it != crss.end()) {
               it->second.extents.push_back(e->second);
               it->second.usages.push_back(Usage{scopes[integer(row, 3)], extent_names[e->first], e->second});
             }
           }
         });
}

// Returns a pointer into the map, or null for an unknown code; geodetic_datum relies on that null
// to end its walk.
const Crs* Dataset::crs(int code) const {
  auto it = crss.find(code);
  return it == crss.end() ? nullptr : &it->second;
}

const Operation* Dataset::operation(int code) const {
  auto it = operations.find(code);
  return it == operations.end() ? nullptr : &it->second;
}

std::optional<double> Dataset::unit_factor(int unit) const {
  auto it = units.find(unit);
  if (it == units.end() || !it->second.b || !it->second.c || *it->second.c == 0.0) return std::nullopt;
  double b = *it->second.b;
  if (it->second.type == "angle" && b == kDatasetPi) b = std::numbers::pi;
  return b / *it->second.c;
}

// Angles come out in radians and lengths in metres. The sexagesimal unit must be caught before
// unit_factor, as no single factor can convert it.
std::optional<double> Dataset::to_si(double value, int unit) const {
  // Sexagesimal DMS is the only factorless unit parameters use.
  if (unit == 9110) return sexagesimal_dms_to_degrees(value) * std::numbers::pi / 180.0;
  const auto k = unit_factor(unit);
  if (!k) return std::nullopt;
  return value * *k;
}

// Gives nullopt alike for a parameter the operation lacks, one with no number and one whose unit
// has no factor.
std::optional<double> Dataset::si(const Operation& op, int parameter) const {
  auto it = op.params.find(parameter);
  if (it == op.params.end() || !it->second.value) return std::nullopt;
  return to_si(*it->second.value, it->second.unit);
}

// Follows a compound CRS to its horizontal part and other CRSs to their base until one names a
// datum. A compound CRS over a projected one over a geographic one takes three rounds; the limit
// of four also ends a circular chain. A compound CRS's vertical part is not consulted, but a
// vertical CRS passed in directly yields its own datum.
const Datum* Dataset::geodetic_datum(const Crs& c) const {
  const Crs* p = &c;
  for (int guard = 0; p && guard < 4; ++guard) {
    if (p->datum) {
      auto it = datums.find(p->datum);
      // A datum code without an entry ends the search; the base CRS is not tried instead.
      return it == datums.end() ? nullptr : &it->second;
    }
    if (p->kind == "compound") p = crs(p->horizontal);
    else p = crs(p->base);
  }
  return nullptr;
}

// Returns a copy, with the semi-major axis already in metres where its unit was known.
std::optional<Ellipsoid> Dataset::ellipsoid_of(const Crs& c) const {
  const Datum* d = geodetic_datum(c);
  if (!d) return std::nullopt;
  auto it = ellipsoids.find(d->ellipsoid);
  if (it == ellipsoids.end()) return std::nullopt;
  return it->second;
}

// Degrees from Greenwich. A missing datum or meridian also gives 0, so the result cannot tell
// Greenwich from unknown.
double Dataset::prime_meridian_of(const Crs& c) const {
  const Datum* d = geodetic_datum(c);
  if (!d) return 0.0;
  auto it = prime_meridians.find(d->prime_meridian);
  return it == prime_meridians.end() ? 0.0 : it->second;
}

}  // namespace oracle
