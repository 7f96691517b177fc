// The registry CRSs that may be a given CRS, for identification: found by
// narrowing queries (datum, kind, projection method, parameter values and
// first axis), so that only the few that can match are built.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "lookup_support.hpp"
#include "registry_memo.hpp"
#include "conic.hpp"
#include "support/ascii.hpp"
#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/units.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_db/database.hpp"
#include "tervane_db/parammappings.hpp"

namespace tervane_db {
namespace {

using detail::kBelgianConeTurn;
using detail::lcc_cone_constant;

using detail::cat;
using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;
namespace methods = tervane_crs::wkt::methods;

using tervane_crs::registry_code_before;

// The parameters that give a conversion's central longitude: longitude of
// natural origin, of false origin, of projection centre, of origin.
bool is_longitude_param(std::uint16_t code) { return code == 8802 || code == 8822 || code == 8812 || code == 8833; }

// The keys of the registry's projected_crs_origin table (1e-4 degrees,
// rounded) under which a conversion of this central longitude is filed: its
// own and, within 1e-7 degrees of the edge of its bin, the neighbour's.
std::vector<std::int64_t> longitude_keys(double longitude) {
  const double x = longitude * 1e4;
  const double k = std::round(x);
  std::vector<std::int64_t> out{static_cast<std::int64_t>(k)};
  if (x - k > 0.499) out.push_back(static_cast<std::int64_t>(k) + 1);
  if (k - x > 0.499) out.push_back(static_cast<std::int64_t>(k) - 1);
  return out;
}

// The axis direction a registry orientation names, for the first axis.
std::optional<tervane_crs::AxisDirection> direction_of(std::string_view orientation) {
  using D = tervane_crs::AxisDirection;
  static constexpr std::pair<std::string_view, D> kWords[] = {
      {"north", D::North}, {"south", D::South}, {"east", D::East},
      {"west", D::West},   {"up", D::Up},       {"geocentricX", D::GeocentricX}};
  for (const auto& [word, d] : kWords)
    if (word.size() == orientation.size() &&
        std::equal(word.begin(), word.end(), orientation.begin(), [](char a, char b) {
          auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
          return low(a) == low(b);
        }))
      return d;
  return std::nullopt;
}

// Whether the registry's first axis is the CRS's first axis; a registry
// row without one says nothing against it.
bool first_axis_fits(const std::optional<std::string>& orientation, const tervane_crs::CoordinateSystem& cs) {
  if (!orientation || cs.axes.empty()) return true;
  const auto d = direction_of(*orientation);
  return d && *d == cs.axes.front().direction;
}

// Units of measure read once per search.
class UnitCache {
 public:
  explicit UnitCache(const Database& db) : db_(db) {}
  const UnitRecord* get(const std::string& code) {
    auto it = units_.find(code);
    if (it == units_.end()) {
      std::optional<UnitRecord> unit;
      if (auto u = db_.get_unit("EPSG", code)) unit = std::move(*u);
      it = units_.emplace(code, std::move(unit)).first;
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const Database& db_;
  std::map<std::string, std::optional<UnitRecord>> units_;
};

// A conversion parameter in degrees, metres or as a plain number, as the
// method's table takes it; nothing when its unit is unusable.
std::optional<double> parameter_value(double value, const std::optional<std::string>& unit_code,
                                      methods::ParamUnit kind, UnitCache& units) {
  if (!unit_code) return value;
  if (kind == methods::ParamUnit::Angle)
    if (const auto form = tervane_core::sexagesimal_form_of_unit(*unit_code))
      return tervane_core::decode_sexagesimal(value, *form);
  const UnitRecord* u = units.get(*unit_code);
  if (u == nullptr) return std::nullopt;
  if (kind == methods::ParamUnit::Angle)
    return u->type == "angle" ? std::optional<double>(tervane_core::angle_in_degrees(value, u->conv_factor)) : std::nullopt;
  if (kind == methods::ParamUnit::Length)
    return u->type == "length" ? std::optional<double>(tervane_core::scale_by_factor(value, u->conv_factor)) : std::nullopt;
  return tervane_core::scale_by_factor(value, u->conv_factor);
}

}  // namespace

std::vector<tervane_crs::RegistryCrsCandidate> AuthorityFactory::identification_candidates(
    const tervane_crs::Crs& crs) const {
  using tervane_crs::CrsKind;
  std::vector<tervane_crs::RegistryCrsCandidate> out;
  const CrsKind kind = crs.kind();
  if (kind != CrsKind::Geographic && kind != CrsKind::Geocentric && kind != CrsKind::Projected) return out;
  const tervane_crs::GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (frame == nullptr) return out;
  const std::optional<std::string> datum = registry_datum(*frame, std::nullopt);
  if (!datum) return out;

  // The geodetic CRSs on that datum, with the orientation of their first
  // axis, in code order.
  struct GeodeticRow {
    std::string code;
    std::optional<std::string> type, orientation;
  };
  std::vector<GeodeticRow> geodetic;
  {
    const auto rows = db_.query("SELECT g.code, g.type, a.orientation FROM geodetic_crs g LEFT JOIN axis a ON "
                                "a.coordinate_system_auth_name=g.coordinate_system_auth_name AND "
                                "a.coordinate_system_code=g.coordinate_system_code AND "
                                "a.coordinate_system_order=1 WHERE g.datum_auth_name='EPSG' AND g.datum_code=$1 AND "
                                "g.auth_name='EPSG' AND g.deprecated=0",
                                {sql_helpers::code_value(*datum)});
    if (!rows) return out;
    for (const auto& r : *rows)
      if (auto code = row_code(r, 0); code && is_safe_code(*code))
        geodetic.push_back({std::move(*code), row_str(r, 1), row_str(r, 2)});
  }
  std::stable_sort(geodetic.begin(), geodetic.end(),
                   [](const GeodeticRow& a, const GeodeticRow& b) { return registry_code_before(a.code, b.code); });

  auto build = [&](const std::string& code) {
    if (auto built = build_crs("EPSG", code)) out.push_back({code, std::move(*built)});
  };

  if (kind != CrsKind::Projected) {
    std::string_view wanted = "geocentric";
    const tervane_crs::CoordinateSystem* cs = nullptr;
    if (const auto* g = crs.get_if<tervane_crs::GeographicCrs>()) {
      wanted = g->cs.kind == tervane_crs::CsKind::Ellipsoidal3D ? "geographic 3D" : "geographic 2D";
      cs = &g->cs;
    }
    for (const GeodeticRow& r : geodetic) {
      if (r.type != wanted) continue;
      if (cs != nullptr && !first_axis_fits(r.orientation, *cs)) continue;
      build(r.code);
    }
    return out;
  }

  // Projected: the conversion's method in EPSG terms narrows the search to
  // the methods of the same PROJ projection.
  const auto& projected = std::get<tervane_crs::ProjectedCrs>(crs.value);
  const auto form = methods::conversion_epsg_form(projected.conversion);
  if (!form) return out;
  std::vector<std::string> bases;
  for (const GeodeticRow& r : geodetic) bases.push_back(r.code);
  if (bases.empty()) return out;
  // Every method of the same PROJ projection: a registry conversion is
  // brought to the form the writer gives it before comparing (a tangent
  // cone given by two equal parallels is the one-parallel variant B).
  // The codes of the registry's methods that are written as the PROJ
  // projection `proj` but that the method table does not hold.
  auto other_method_codes = [&](std::string_view proj) {
    auto read = [&]() -> std::optional<std::vector<std::string>> {
      const std::vector<std::string_view> names = parammappings::epsg_methods_of_projection(proj);
      auto rows = db_.query("SELECT code, name FROM conversion_method WHERE auth_name='EPSG'");
      if (!rows) return std::nullopt;
      std::vector<std::string> codes;
      for (const auto& r : *rows) {
        const auto code = row_code(r, 0);
        const auto name = row_str(r, 1);
        if (!code || !name || !is_safe_code(*code) || methods::find_by_name(*name) != nullptr) continue;
        for (const std::string_view n : names)
          if (support::ascii_iequals(*name, n)) codes.push_back(*code);
      }
      return codes;
    };
    return memo::remembered(memos_ ? &memos_->other_methods_of_projection : nullptr, {proj}, read)
        .value_or(std::vector<std::string>());
  };
  std::string method_codes;
  for (const auto& m : methods::all_methods()) {
    if (m.proj != form->method->proj) continue;
    if (!method_codes.empty()) method_codes += ',';
    method_codes += std::to_string(m.code);
  }
  // So are the CRSs of registry methods that the table does not hold but
  // that are written as the same PROJ projection (the Lambert conic of
  // Belgium, the polar stereographic of variant C).
  for (const std::string& code : other_method_codes(form->method->proj)) method_codes += "," + code;
  std::string params;
  for (int n = 1; n <= 7; ++n) {
    const std::string p = "c.param" + std::to_string(n);
    params += ", " + p + "_code, " + p + "_value, " + p + "_uom_code";
  }
  // The projected CRSs on those bases: through the central longitude when the
  // method has one (a few index seeks), else every one of the bases.
  std::optional<double> longitude;
  for (std::size_t i = 0; i < form->method->params.size() && i < form->values.size(); ++i)
    if (is_longitude_param(form->method->params[i].code)) {
      longitude = form->values[i];
      break;
    }
  // A Lambert conic of Belgium is filed under the longitude it publishes,
  // which its projection moves by a turn of the cone.
  std::optional<double> belgian_longitude;
  if (longitude && form->method->code == 9802) {
    const double n = lcc_cone_constant(frame->ellipsoid.es, form->values[2], form->values[3]);
    if (std::isfinite(n) && n != 0.0) belgian_longitude = *longitude - kBelgianConeTurn / n;
  }
  std::vector<calvet_core::Row> rows;
  for (const std::string& base : bases) {
    if (longitude) {
      std::vector<std::int64_t> keys = longitude_keys(*longitude);
      if (belgian_longitude)
        for (const std::int64_t key : longitude_keys(*belgian_longitude)) keys.push_back(key);
      for (const std::int64_t key : keys) {
        auto found = db_.query(
            cat({"SELECT p.code, c.method_code", params,
                 " FROM projected_crs_origin o JOIN projected_crs p ON p.auth_name=o.auth_name AND p.code=o.code "
                 "JOIN conversion_table c ON c.auth_name=p.conversion_auth_name AND c.code=p.conversion_code WHERE "
                 "o.geodetic_crs_auth_name='EPSG' AND o.geodetic_crs_code=$1 AND o.longitude_key=$2 AND "
                 "o.auth_name='EPSG' AND p.deprecated=0 AND c.method_auth_name='EPSG' AND c.method_code IN (",
                 method_codes, ")"}),
            {sql_helpers::code_value(base), calvet_core::Value::i64(key)});
        if (!found) return out;
        for (auto& r : *found) rows.push_back(std::move(r));
      }
    } else {
      auto found = db_.query(cat({"SELECT p.code, c.method_code", params,
                                  " FROM projected_crs p JOIN conversion_table c ON c.auth_name=p.conversion_auth_name "
                                  "AND c.code=p.conversion_code WHERE p.auth_name='EPSG' AND p.deprecated=0 AND "
                                  "p.geodetic_crs_auth_name='EPSG' AND p.geodetic_crs_code=$1 AND "
                                  "c.method_auth_name='EPSG' AND c.method_code IN (",
                                  method_codes, ")"}),
                             {sql_helpers::code_value(base)});
      if (!found) return out;
      for (auto& r : *found) rows.push_back(std::move(r));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const calvet_core::Row& a, const calvet_core::Row& b) {
    return registry_code_before(row_code(a, 0).value_or(""), row_code(b, 0).value_or(""));
  });

  UnitCache units(db_);
  for (const auto& r : rows) {
    const auto code = row_code(r, 0);
    // The axes of a projected CRS are easting then northing in this
    // system, the registry's own CRSs included, whatever order the registry
    // gives them, unless one points south or west: the caller compares
    // them, with their unit, in full.
    if (!code || !is_safe_code(*code)) continue;
    const auto method_code = row_code(r, 1);
    const std::optional<double> mc = method_code ? support::parse_f64(*method_code) : std::nullopt;
    const methods::Method* method = mc ? methods::find_by_code(static_cast<std::uint16_t>(*mc)) : nullptr;
    if (method == nullptr) {
      // A method of the registry's own: built as it is written.
      build(*code);
      continue;
    }
    // The registry's values, in the method's order.
    std::vector<std::optional<double>> values(method->params.size());
    bool usable = true;
    for (std::size_t n = 0; n < 7 && usable; ++n) {
      const auto param_code = row_code(r, 2 + 3 * n);
      const auto value = row_f64(r, 3 + 3 * n);
      if (!param_code || !value) continue;
      const std::optional<double> pc = support::parse_f64(*param_code);
      if (!pc) continue;
      const auto i = methods::param_index(*method, "", static_cast<std::uint32_t>(*pc));
      if (!i) continue;
      values[*i] = parameter_value(*value, row_code(r, 4 + 3 * n), method->params[*i].unit, units);
      usable = values[*i].has_value();
    }
    if (!usable) continue;
    // As the PROJ projection it stands for, in the writer's form.
    const auto canonical = methods::epsg_form(method->proj, methods::proj_params_of(*method, values));
    if (canonical && methods::same_form(*canonical->method, *form->method) &&
        methods::same_values(*form->method, canonical->values, form->values))
      build(*code);
  }
  return out;
}

std::vector<std::string> AuthorityFactory::compound_crs_of(std::string_view horizontal_code,
                                                           std::string_view vertical_code) const {
  std::vector<std::string> out;
  if (!is_safe_code(horizontal_code) || !is_safe_code(vertical_code)) return out;
  const auto rows = db_.query(
      "SELECT code FROM compound_crs WHERE horiz_crs_auth_name='EPSG' AND horiz_crs_code=$1 AND "
      "vertical_crs_auth_name='EPSG' AND vertical_crs_code=$2 AND auth_name='EPSG' AND deprecated=0",
      {sql_helpers::code_value(horizontal_code), sql_helpers::code_value(vertical_code)});
  if (!rows) return out;
  for (const auto& r : *rows)
    if (auto code = row_code(r, 0); code && is_safe_code(*code)) out.push_back(std::move(*code));
  std::stable_sort(out.begin(), out.end(), registry_code_before);
  return out;
}

}  // namespace tervane_db
