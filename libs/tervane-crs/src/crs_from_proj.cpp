// A CRS from a PROJ CRS string.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "proj_text.hpp"
#include "projection_build.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_core/units.hpp"
#include "tervane_engine/context.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/registry.hpp"
#include "tervane_engine/setup.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_projections/utm_zone.hpp"

namespace tervane_crs {

namespace {

using tervane_core::fail;
using tervane_engine::ParamList;

constexpr double kRadToDeg = 57.29577951308232;

// The value of the first parameter with the key; the empty text for a flag.
std::optional<std::string_view> value_of(const ParamList& list, std::string_view key) {
  const auto p = list.find(key);
  if (!p) return std::nullopt;
  return p->value.value_or(std::string_view());
}

// A value that is no finite number (inf, nan, or digits beyond the range of
// a double) describes no CRS: it could neither be used nor written in a
// form that reads back. Such values are refused wherever the CRS keeps one.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// Every parameter is checked, not only those the CRS keeps as numbers: the
// string is compiled as written when the CRS is used, and a step refuses a
// value that reads as no finite number.
ProjResult<void> refuse_non_finite(const ParamList& list) {
  for (const auto& p : list) {
    // Its pieces are read and checked one by one.
    if (p.key == "towgs84" || !p.value) continue;
    if (tervane_engine::reads_as_non_finite(*p.value))
      return fail(ProjError::illegal_parameter_value(std::string(p.key)));
  }
  return {};
}

// An angle whose value is no angle as a whole, or a length that starts
// with no number, is refused, as the engine refuses it when the string is
// compiled: the CRS would otherwise keep, and write back, a value that no
// step takes.
ProjResult<void> refuse_malformed_values(const ParamList& list) {
  for (const auto& p : list) {
    // The false height is read as a number of every step; a geocentric CRS,
    // which ignores it, compiles none when it is read.
    const bool height = p.key == "z_0" && !(p.value && tervane_engine::number_of(*p.value));
    if (height || !wkt::methods::takes_raw_value(p.key, p.value))
      return fail(ProjError::illegal_parameter_value(std::string(p.key)));
  }
  return {};
}

// A key holding a comma is two parameters run together ("+p, +a=1" reads
// as the key "p,+a"): written back, it would swallow whatever parameter
// follows it, and the CRS would read back as another.
ProjResult<void> refuse_joined_keys(const ParamList& list) {
  for (const auto& p : list)
    if (p.key.find(',') != std::string_view::npos) return fail(ProjError::illegal_parameter_value(std::string(p.key)));
  return {};
}

// Three or seven comma-separated numbers, as a step reads the list: no
// piece may be empty, fewer than three are padded with zeros to three,
// four to six to seven, and past seven the rest is left out; every piece
// kept must read whole. The scale, in parts per million, must leave a
// factor above zero.
ProjResult<DatumShift> parse_towgs84(std::string_view text) {
  const auto refused = [] { return fail(ProjError::illegal_parameter_value("towgs84")); };
  double v[7] = {};
  std::size_t count = 0;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = support::trim_white_space(text.substr(0, comma));
    if (piece.empty()) return refused();
    if (count < 7) {
      const auto number = support::parse_f64(piece);
      if (!number || !std::isfinite(*number)) return refused();
      v[count] = *number;
    }
    ++count;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (count > 3) {
    if (!tervane_core::scales_positively(v[6])) return refused();
    return DatumShift{DatumShiftKind::SevenParameter, v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  }
  const bool zero = v[0] == 0 && v[1] == 0 && v[2] == 0;
  return DatumShift{zero ? DatumShiftKind::Wgs84 : DatumShiftKind::ThreeParameter, v[0], v[1], v[2], 0, 0, 0, 0};
}

// A shape parameter that reads no number is refused by name, as a step
// refuses it, rather than passed over for the next.
ProjResult<Ellipsoid> stated_ellipsoid(const ParamList& list) {
  if (const auto r = TRY(list.read_number("R"))) return Ellipsoid::sphere(*r);
  if (const auto ellps = value_of(list, "ellps")) return Ellipsoid::named(*ellps);
  if (const auto datum = value_of(list, "datum")) {
    const auto* entry = tervane_core::find_datum(*datum);
    if (entry == nullptr) return fail(ProjError::illegal_parameter_value("datum"));
    return Ellipsoid::named(entry->ellipsoid);
  }
  const auto a = TRY(list.read_number("a"));
  if (!a) return Ellipsoid::named("WGS84");
  if (const auto rf = TRY(list.read_number("rf"))) return Ellipsoid::from_a_rf(*a, *rf);
  if (const auto f = TRY(list.read_number("f"))) return Ellipsoid::from_a_f(*a, *f);
  if (const auto es = TRY(list.read_number("es"))) return Ellipsoid::calc_params(*a, *es);
  if (const auto e = TRY(list.read_number("e"))) return Ellipsoid::calc_params(*a, *e * *e);
  if (const auto b = TRY(list.read_number("b"))) return Ellipsoid::from_a_b(*a, *b);
  return Ellipsoid::calc_params(*a, 0.0);
}

// The ellipsoid a step compiled from the same string uses: an axis or a
// shape next to a named ellipsoid or datum changes it. Where it is the
// stated one, that one is kept, with the inverse flattening it was given.
// A sphere option is the projection's, which computes on that sphere from
// the latitudes of the ellipsoid: it stays among the projection's
// parameters. Without a radius, a named ellipsoid, a datum or an axis, a
// shape applies to the axis of WGS 84.
ProjResult<Ellipsoid> select_ellipsoid(const ParamList& list) {
  Ellipsoid stated = TRY(stated_ellipsoid(list));
  static constexpr std::string_view kSphereOptions[] = {"R_A", "R_V", "R_a", "R_g", "R_h", "R_lat_a", "R_lat_g", "R_C"};
  ParamList effective;
  if (!list.get_f64("R") && !list.exists("ellps") && !list.exists("datum") && !list.get_f64("a"))
    effective.push("ellps", std::string_view("WGS84"));
  for (const auto& p : list)
    if (std::find(std::begin(kSphereOptions), std::end(kSphereOptions), p.key) == std::end(kSphereOptions))
      effective.push(p);
  const Ellipsoid used = TRY(tervane_engine::setup_ellipsoid(effective));
  if (used.a == stated.a && std::fabs(used.es - stated.es) <= 1e-15) return stated;
  // The inverse flattening as written, or as the base had it, where it
  // gives this shape: the CRS writes it back digit for digit.
  for (const std::optional<double> rf : {list.get_f64("rf"), stated.literal_rf}) {
    if (!rf) continue;
    if (auto exact = Ellipsoid::from_a_rf(used.a, *rf); exact && std::fabs(exact->es - used.es) <= 1e-15)
      return std::move(*exact);
  }
  return used;
}

ProjResult<PrimeMeridian> select_prime_meridian(const ParamList& list) {
  const auto pm = value_of(list, "pm");
  if (!pm) return PrimeMeridian::greenwich();
  if (auto known = PrimeMeridian::from_name(*pm)) return std::move(*known);
  if (const auto lon = tervane_core::dmstor(*pm)) return PrimeMeridian{std::string(*pm), *lon};
  // A misspelt meridian must not quietly become Greenwich.
  return fail(ProjError::illegal_parameter_value("pm"));
}

// The raw parameters of the projection: everything but what describes the
// datum (its shift to WGS 84 and its grids included) or the string itself.
std::vector<RawParam> build_conversion(const ParamList& list) {
  static constexpr std::string_view kDropped[] = {"proj", "towgs84", "pm", "no_defs", "type", "nadgrids", "geoidgrids"};
  std::vector<RawParam> out;
  for (const auto& p : list) {
    bool dropped = tervane_engine::is_ellipsoid_key(p.key);
    for (std::string_view d : kDropped) dropped = dropped || p.key == d;
    if (dropped) continue;
    out.push_back({std::string(p.key), p.value ? std::optional<std::string>(*p.value) : std::nullopt});
  }
  return out;
}

// An angle in degrees: a plain number as it is written, so that a WKT text
// repeats it exactly, anything else (degrees and minutes, radians) through
// its value in radians.
std::optional<double> degrees_of(const ParamList& list, std::string_view key) {
  const auto p = list.find(key);
  if (p && p->value)
    if (const auto whole = support::parse_f64(support::trim_white_space(*p->value))) return whole;
  const auto radians = list.get_dms(key);
  if (!radians) return std::nullopt;
  return *radians * kRadToDeg;
}

ProjResult<std::vector<Parameter>> named_parameters(const ParamList& list) {
  const auto lat_0 = degrees_of(list, "lat_0");
  const auto lon_0 = degrees_of(list, "lon_0");
  auto k = list.get_f64("k_0");
  if (!k) k = list.get_f64("k");
  const auto x_0 = list.get_f64("x_0");
  const auto y_0 = list.get_f64("y_0");
  if (!finite(lat_0) || !finite(lon_0) || !finite(k) || !finite(x_0) || !finite(y_0))
    return fail(ProjError::IllegalParameterValue);
  std::vector<Parameter> out;
  if (lat_0) out.push_back({"Latitude of natural origin", UnitOfMeasure::degree(), *lat_0});
  if (lon_0) out.push_back({"Longitude of natural origin", UnitOfMeasure::degree(), *lon_0});
  if (k) out.push_back({"Scale factor at natural origin", UnitOfMeasure::scale_unity(), *k});
  if (x_0) out.push_back({"False easting", UnitOfMeasure::metre(), *x_0});
  if (y_0) out.push_back({"False northing", UnitOfMeasure::metre(), *y_0});
  return out;
}

// The metres per unit that "to_meter" or "vto_meter" gives, read as the
// step reads it (a number or a quotient, text behind the number ignored:
// "1000m" is 1000), else those of the unit "units" or "vunits" names;
// none when neither key is there. Values the step refuses were refused
// when the string was read.
std::optional<double> stated_unit_factor(const ParamList& list, std::string_view factor_key,
                                         std::string_view name_key) {
  if (const auto t = value_of(list, factor_key)) {
    const auto factor = tervane_engine::registry::parse_unit_factor(support::trim_white_space(*t), factor_key);
    if (factor) return *factor;
    return std::nullopt;
  }
  if (const auto u = value_of(list, name_key))
    if (const auto* entry = tervane_core::find_linear_unit(*u)) return entry->factor;
  return std::nullopt;
}

// A linear unit of that many metres: one of the unit table by its name,
// else "unknown".
UnitOfMeasure linear_unit_of(double factor) {
  const auto id = detail::linear_unit_id(factor);
  return UnitOfMeasure{id ? detail::linear_unit_name(*id) : std::string("unknown"), factor, UnitKind::Linear};
}

// The coordinate system of a projected CRS: easting and northing in the
// unit that "to_meter" (a number or a quotient) or else "units" gives, as
// the engine reads them; metres when neither says otherwise.
CoordinateSystem projected_cs(const ParamList& list) {
  const std::optional<double> factor = stated_unit_factor(list, "to_meter", "units");
  if (!factor || *factor == 1.0) return CoordinateSystem::cartesian_2d_en_metre();
  UnitOfMeasure unit = linear_unit_of(*factor);
  return cartesian_cs_2d(std::move(unit.name), unit.factor);
}

// The grid list a key gives, when it gives one: the value of its first
// occurrence, unless empty (a step takes no grid from an empty value).
std::optional<std::string> grid_list(const ParamList& list, std::string_view key) {
  const auto value = value_of(list, key);
  if (!value || value->empty()) return std::nullopt;
  return std::string(*value);
}

// The linear unit of a geocentric CRS's coordinates: that of "to_meter" (a
// number or a quotient), else of "units"; none for the metre.
std::optional<UnitOfMeasure> geocentric_unit(const ParamList& list) {
  const std::optional<double> factor = stated_unit_factor(list, "to_meter", "units");
  if (!factor || *factor == 1.0) return std::nullopt;
  return linear_unit_of(*factor);
}

// The vertical CRS of a string's vertical unit ("vto_meter", a number or a
// quotient, else "vunits") or geoid grids ("geoidgrids", whose heights are
// above the geoid, in metres without a unit); none when it gives none. A
// third letter "d" of the axis option makes it a depth.
std::optional<VerticalCrs> vertical_of(const ParamList& list) {
  std::optional<UnitOfMeasure> unit;
  if (const std::optional<double> factor = stated_unit_factor(list, "vto_meter", "vunits"))
    unit = *factor == 1.0 ? UnitOfMeasure::metre() : linear_unit_of(*factor);
  std::optional<std::string> geoid = grid_list(list, "geoidgrids");
  if (!unit && !geoid) return std::nullopt;
  if (!unit) unit = UnitOfMeasure::metre();
  const auto axis = value_of(list, "axis");
  const bool depth = axis && axis->size() == 3 && (*axis)[2] == 'd';
  return unnamed_vertical_crs(std::move(*unit), depth, std::move(geoid));
}

// The list without its vertical unit and geoid grids, and with a depth's
// axis letter put back to up: what the horizontal part of a compound CRS
// reads.
ParamList horizontal_part(const ParamList& list) {
  ParamList out;
  for (const auto& p : list) {
    if (p.key == "vunits" || p.key == "vto_meter" || p.key == "geoidgrids") continue;
    if (p.key == "axis" && p.value && p.value->size() == 3 && (*p.value)[2] == 'd') {
      const std::string up = std::string(p.value->substr(0, 2)) + "u";
      out.push(p.key, std::string_view(up));
      continue;
    }
    out.push(p.key, p.value);
  }
  return out;
}

ProjResult<Crs> horizontal_from(const ParamList& list, std::string_view proj);

// "cart" is the geocentric conversion under its other name.
bool is_geocentric_name(std::string_view proj) { return proj == "geocent" || proj == "cart"; }

// A UTM zone is an integer from 1 to 60; none takes the zone of "lon_0".
ProjResult<void> check_utm_zone(const ParamList& list) {
  if (!list.exists("zone")) return {};
  const std::optional<std::int64_t> zone = list.get_int("zone");
  if (!zone || !tervane_projections::is_utm_zone(*zone)) return fail(ProjError::illegal_parameter_value("zone"));
  return {};
}

bool is_latlong_name(std::string_view proj) {
  return proj == "longlat" || proj == "latlong" || proj == "lonlat" || proj == "latlon";
}

// A CRS from a string is what the step built from the same string does
// (around WGS 84 coordinates), so a string that builds no step makes no
// CRS: an unknown operation, a value the step refuses, each with the
// step's error. The grids are looked for only when a transformation is
// built from the CRS, where a missing one is named: here an optional name
// that is never found stands for them. What builds but is no CRS (a
// pipeline, a transformation, a conversion other than a projection or the
// geocentric one) is refused naming the operation.
ProjResult<void> refuse_what_makes_no_step(const ParamList& list, std::string_view proj) {
  if (proj == "pipeline")
    return fail(ProjError::invalid_crs(std::nullopt, "+proj=pipeline makes a pipeline of operations, not a CRS"));
  ParamList step;
  for (const auto& p : list) {
    if ((p.key == "nadgrids" || p.key == "geoidgrids") && p.value && !p.value->empty())
      step.push(p.key, std::string_view("@null"));
    else
      step.push(p);
  }
  TRY(tervane_engine::create::create_single(step, tervane_engine::Context()));
  if (!is_latlong_name(proj) && !is_geocentric_name(proj) && !tervane_projections::is_projection_key(proj))
    return fail(ProjError::invalid_crs(std::nullopt, "+proj=" + std::string(proj) +
                                                         " is an operation between CRSs, not a CRS"));
  return {};
}

// Options that change what a geographic or geocentric step gives and
// that such a CRS has no place for: refused by name rather than dropped. A
// geographic CRS takes latitude and longitude north and east (in either
// order: the order of its axes, or longitude first with always_xy).
ProjResult<void> refuse_unkept_options(const ParamList& list, std::string_view proj) {
  const auto refuse = [&](std::string_view key) {
    return fail(ProjError::invalid_crs(std::nullopt, "+" + std::string(key) + " has no place in a " +
                                                         (is_latlong_name(proj) ? "geographic" : "geocentric") +
                                                         " CRS"));
  };
  const auto nonzero = [&](std::string_view key) {
    const auto p = list.find(key);
    if (!p) return false;
    const auto v = key == "z_0" ? list.get_f64(key) : list.get_dms(key);
    return !v || *v != 0.0;
  };
  if (nonzero("lon_0")) return refuse("lon_0");
  if (list.exists("geoc")) return refuse("geoc");
  if (!is_latlong_name(proj)) return {};
  for (std::string_view key : {"lon_wrap", "over"})
    if (list.exists(key)) return refuse(key);
  if (nonzero("z_0")) return refuse("z_0");
  if (const auto axis = value_of(list, "axis")) {
    const std::string_view letters = support::trim_white_space(*axis);
    if (!letters.starts_with("en") && !letters.starts_with("ne")) return refuse("axis=" + std::string(letters));
  }
  return {};
}

}  // namespace

ProjResult<Crs> Crs::from_proj_string(std::string_view text) {
  const ParamList full = tervane_engine::params::parse(text);
  if (const auto proj = value_of(full, "proj"); proj && !proj->empty())
    TRY_VOID(refuse_what_makes_no_step(full, *proj));
  else if (!full.exists("vunits") && !full.exists("vto_meter"))
    return fail(ProjError::MissingParameter);
  TRY_VOID(refuse_malformed_values(full));
  // Before the refusal of what is not finite, so that a scale factor of
  // nan is refused as one of zero is.
  TRY_VOID(tervane_engine::refuse_meaningless_values(full));
  TRY_VOID(refuse_non_finite(full));
  TRY_VOID(refuse_joined_keys(full));
  // A vertical unit makes the string a vertical CRS, or with a projection
  // or geographic coordinates a compound one.
  std::optional<VerticalCrs> vertical = vertical_of(full);
  const auto proj = value_of(full, "proj");
  if (!proj || proj->empty()) {
    // Heights above a geoid need the horizontal position the grid is read at.
    if (vertical && !vertical->datum.geoidgrids) return Crs(std::move(*vertical));
    return fail(ProjError::MissingParameter);
  }
  // A geocentric CRS has its heights in its own coordinates: no compound
  // CRS joins it to a vertical one.
  if (is_geocentric_name(*proj)) {
    for (std::string_view key : {"vunits", "vto_meter", "geoidgrids"})
      if (full.exists(key))
        return fail(ProjError::invalid_crs(std::nullopt, "a geocentric CRS takes no vertical CRS (+" +
                                                             std::string(key) + ")"));
  }
  if (!vertical) return horizontal_from(full, *proj);
  const ParamList list = horizontal_part(full);
  Crs horizontal = TRY(horizontal_from(list, *value_of(list, "proj")));
  std::string name = horizontal.name() + " + " + vertical->name;
  return Crs::compound(std::move(name), std::move(horizontal), Crs(std::move(*vertical)));
}

namespace {

ProjResult<Crs> horizontal_from(const ParamList& list, std::string_view proj_name) {
  const std::optional<std::string_view> proj = proj_name;

  GeodeticReferenceFrame datum;
  datum.ellipsoid = TRY(select_ellipsoid(list));
  // An ellipsoid identifier names the ellipsoid only while nothing else in
  // the string changed it.
  const auto named = [&](std::string_view id) -> std::optional<std::string> {
    if (!detail::is_table_ellipsoid(datum.ellipsoid, id)) return std::nullopt;
    return std::string(id);
  };
  if (const auto ellps = value_of(list, "ellps")) datum.proj_ellps = named(*ellps);
  if (const auto name = value_of(list, "datum")) {
    datum.proj_datum = std::string(*name);
    if (!value_of(list, "ellps")) {
      if (const auto* entry = tervane_core::find_datum(*name)) datum.proj_ellps = named(entry->ellipsoid);
    }
  }
  bool shape_given = false;
  for (std::string_view key : {"a", "b", "R", "rf", "f", "es", "e"}) shape_given = shape_given || list.exists(key);
  if (!shape_given && !datum.proj_ellps && !datum.proj_datum) datum.proj_ellps = named("WGS84");

  std::optional<std::string> nadgrids = grid_list(list, "nadgrids");
  if (nadgrids) {
    // A string's own grids replace any towgs84 shift (a step built from
    // the string applies only its grids) and the datum's grids.
    datum.nadgrids = std::move(nadgrids);
  } else if (const auto towgs84 = value_of(list, "towgs84")) {
    datum.towgs84 = TRY(parse_towgs84(*towgs84));
  } else if (datum.proj_datum) {
    // Only a datum of the table has a shift of its own: a towgs84 list, or
    // a grid list (NAD27, potsdam), which is applied as the same nadgrids
    // written out would be.
    auto shift = tervane_core::datum_params(*datum.proj_datum);
    if (!shift) return fail(ProjError::illegal_parameter_value("datum"));
    datum.towgs84 = std::move(*shift);
    if (!datum.towgs84) {
      if (const auto grids = tervane_core::datum_grid_list(*datum.proj_datum)) datum.nadgrids = std::string(*grids);
    }
  }
  datum.prime_meridian = TRY(select_prime_meridian(list));
  datum.name = datum.proj_datum.value_or("Unknown");
  // The zeros of WGS 84 and NAD83, on their own ellipsoids, are what the
  // datum's name says, not a shift the string states of its own.
  datum.shift_from_name = !value_of(list, "towgs84") && datum.towgs84 && datum.name_implies_zero_shift();

  if (is_latlong_name(*proj) || is_geocentric_name(*proj)) TRY_VOID(refuse_unkept_options(list, *proj));
  if (is_latlong_name(*proj))
    return Crs(GeographicCrs{"unknown", std::move(datum), CoordinateSystem::ellipsoidal_2d_lat_long_deg(), {}, {}});
  if (is_geocentric_name(*proj)) {
    std::string name = datum.name;
    CoordinateSystem cs = CoordinateSystem::cartesian_3d_geocentric_metre();
    // The coordinates in the unit of "to_meter" or "units", as the step
    // gives them.
    if (const std::optional<UnitOfMeasure> unit = geocentric_unit(list))
      for (Axis& axis : cs.axes) axis.unit = *unit;
    return Crs(GeocentricCrs{std::move(name), std::move(datum), std::move(cs), {}, {}});
  }

  if (*proj == "utm") TRY_VOID(check_utm_zone(list));
  ProjectedCrs p;
  p.name = std::string(*proj);
  p.base_crs = GeographicCrs{"unknown", std::move(datum), CoordinateSystem::ellipsoidal_2d_lat_long_deg(), {}, {}};
  p.conversion.method_name = proj_method_name(*proj);
  p.conversion.proj_method = std::string(*proj);
  p.conversion.proj_params = build_conversion(list);
  // The step built from the string, checked when it was read, built the
  // projection; built on the ellipsoid the CRS writes (which may round to
  // another, a sphere), it must build as well.
  if (!detail::steps_see_the_ellipsoid(p.base_crs.datum, TRY(tervane_engine::setup_ellipsoid(list))))
    TRY_VOID(detail::build_projection_once(p.conversion, p.base_crs.datum));
  p.conversion.parameters = TRY(named_parameters(list));
  p.cs = cs_following_axis_option(p.conversion, projected_cs(list));
  return Crs(std::move(p));
}

}  // namespace

}  // namespace tervane_crs
