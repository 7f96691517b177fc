// Projected and derived projected CRSs, WKT1 and WKT2, with UTM recognition.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../proj_text.hpp"
#include "../projection_build.hpp"
#include "plane_methods.hpp"
#include "support/ascii.hpp"
#include "support/numeric.hpp"
#include "tervane_core/units.hpp"
#include "tervane_crs/operation.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/mappings.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_crs/wkt/parser.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_engine/setup.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;
using formatter::fmt_num;

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

UnitOfMeasure unit_for_kind(std::string_view kind) {
  if (kind == "angle") return UnitOfMeasure::degree();
  if (kind == "scale") return UnitOfMeasure::scale_unity();
  return UnitOfMeasure::metre();
}

// The values a Transverse Mercator definition must have to be a UTM zone,
// each the first parameter mapping to that key.
struct TmercValues {
  std::optional<double> lat_0, lon_0, k_0, x_0, y_0;

  void offer(std::string_view key, double value) {
    std::optional<double>* slot = key == "lat_0"   ? &lat_0
                                  : key == "lon_0" ? &lon_0
                                  : key == "k_0"   ? &k_0
                                  : key == "x_0"   ? &x_0
                                  : key == "y_0"   ? &y_0
                                                   : nullptr;
    if (slot != nullptr && !*slot) *slot = value;
  }
};

struct UtmZone {
  std::int64_t zone;
  bool south;
};

// A Transverse Mercator is a UTM zone only when it puts no point more than
// this many metres from where the zone does.
constexpr double kUtmGap = 1e-4;

// The false easting and northing of a UTM zone within what writing them in
// another unit leaves (a micrometre): a zone moves every point by the
// difference, and a definition a tenth of a millimetre off (500000 m given
// as 1640416.667 US survey feet) must read back as it transforms.
constexpr double kUtmOffsetTolerance = 1e-6;  // metres

std::optional<UtmZone> detect_utm(const TmercValues& v) {
  if (!v.lat_0 || !v.lon_0 || !v.k_0 || !v.x_0 || !v.y_0) return std::nullopt;
  if (!(std::fabs(*v.x_0 - 500000.0) < kUtmOffsetTolerance)) return std::nullopt;
  bool south;
  if (std::fabs(*v.y_0) < kUtmOffsetTolerance)
    south = false;
  else if (std::fabs(*v.y_0 - 10000000.0) < kUtmOffsetTolerance)
    south = true;
  else
    return std::nullopt;
  const std::int64_t zone = support::saturating_cast<std::int64_t>(std::round((*v.lon_0 + 183.0) / 6.0));
  if (zone < 1 || zone > 60) return std::nullopt;
  // How far the other differences move a point at worst, in metres: a
  // degree of the origin's latitude or longitude moves points up to
  // 111.3 km (a degree of the equator), and a difference in the scale
  // factor moves them by itself times their distance from the origin, up
  // to 10000 km in a zone. Beyond a hair the parameters are the text's own.
  constexpr double kMetresPerDegree = 111320.0;
  constexpr double kFarthest = 1e7;
  const double off_meridian = std::fabs(6.0 * static_cast<double>(zone) - 183.0 - *v.lon_0);
  const double gap = kMetresPerDegree * (std::fabs(*v.lat_0) + off_meridian) + kFarthest * std::fabs(*v.k_0 - 0.9996);
  if (!(gap <= kUtmGap)) return std::nullopt;
  return UtmZone{zone, south};
}

// The coordinate system for a linear unit; a unit other than the metre is
// also recorded as a raw "units" (a unit of the built-in table) or
// "to_meter" so that PROJ strings keep it.
CoordinateSystem projected_cs(const LinearUnit& unit, Conversion& conversion) {
  if (std::fabs(unit.factor - 1.0) < 1e-15) return CoordinateSystem::cartesian_2d_en_metre();
  if (const auto id = detail::linear_unit_id(unit.factor))
    conversion.proj_params.push_back(RawParam{"units", std::string(*id)});
  else
    conversion.proj_params.push_back(RawParam{"to_meter", fmt_num(unit.factor)});
  return cartesian_cs_2d(unit.name, unit.factor);
}

// The directions of the horizontal axes that a projected CRS's AXIS
// elements state, as the letters of a PROJ axis option ("ne" for northing
// first); nothing without axes, or when the first two are not one
// easting and one northing.
std::optional<std::string> stated_plane_axes(const WktNode& crs) {
  std::string letters;
  for (const auto& v : crs.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "AXIS")) continue;
    char letter = 0;
    for (const auto& w : v.node.values) {
      if (w.kind != WktValue::Kind::Word) continue;
      if (keyword_equals(w.text, "east")) letter = 'e';
      if (keyword_equals(w.text, "west")) letter = 'w';
      if (keyword_equals(w.text, "north")) letter = 'n';
      if (keyword_equals(w.text, "south")) letter = 's';
      break;
    }
    if (letter == 0) return std::nullopt;
    letters.push_back(letter);
    if (letters.size() == 2) break;
  }
  if (letters.size() != 2) return std::nullopt;
  const auto northing = [](char c) { return c == 'n' || c == 's'; };
  if (northing(letters[0]) == northing(letters[1])) return std::nullopt;
  return letters;
}

// The direction both of a projected CRS's first two axes point to when they
// point north or both south, as a polar projection's axes do ('n' or 's');
// nothing otherwise.
std::optional<char> stated_polar_pair(const WktNode& crs) {
  std::string letters;
  for (const auto& v : crs.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "AXIS")) continue;
    for (const auto& w : v.node.values) {
      if (w.kind != WktValue::Kind::Word) continue;
      letters.push_back(keyword_equals(w.text, "north") ? 'n' : keyword_equals(w.text, "south") ? 's' : '?');
      break;
    }
    if (letters.size() == 2) break;
  }
  if (letters != "nn" && letters != "ss") return std::nullopt;
  return letters[0];
}

// The same, nothing for easting then northing.
std::optional<std::string> stated_axis_order(const WktNode& crs) {
  std::optional<std::string> letters = stated_plane_axes(crs);
  if (letters == "en") return std::nullopt;
  return letters;
}

// Whether the CRS's identifier is one of the registry's Krovak CRSs in
// easting and northing. GIS tools write their WKT1 under the Krovak's own
// name, often without axes: the code states the axes the text leaves out.
bool east_north_krovak_code(const WktNode& crs) {
  static constexpr std::string_view kCodes[] = {"5221", "5225", "5514", "5516", "8353"};
  const std::optional<Identifier> id = parse_identifier(crs);
  return id && support::ascii_iequals(id->authority, "EPSG") &&
         std::find(std::begin(kCodes), std::end(kCodes), id->code) != std::end(kCodes);
}

bool plane_direction(const StatedAxis& a) {
  return a.direction == AxisDirection::North || a.direction == AxisDirection::South ||
         a.direction == AxisDirection::East || a.direction == AxisDirection::West;
}

constexpr std::string_view kProjectedCs = "a projected coordinate system";

}  // namespace

Conversion build_utm_conversion(std::string_view method_name, std::int64_t zone, bool south) {
  Conversion c;
  c.method_name = method_name.empty() ? std::string("Transverse Mercator") : std::string(method_name);
  c.proj_method = "utm";
  c.proj_params.push_back(RawParam{"zone", std::to_string(zone)});
  if (south) c.proj_params.push_back(RawParam{"south", std::nullopt});
  c.parameters = {
      Parameter{"Latitude of natural origin", UnitOfMeasure::degree(), 0.0},
      Parameter{"Longitude of natural origin", UnitOfMeasure::degree(), 6.0 * static_cast<double>(zone) - 183.0},
      Parameter{"Scale factor at natural origin", UnitOfMeasure::scale_unity(), 0.9996},
      Parameter{"False easting", UnitOfMeasure::metre(), 500000.0},
      Parameter{"False northing", UnitOfMeasure::metre(), south ? 10000000.0 : 0.0},
  };
  return c;
}

ProjResult<LinearUnit> find_linear_cs_unit(const WktNode& node) {
  const CsDeclaration decl = TRY(read_cs_declaration(node));
  if (decl.node != nullptr && decl.kind != "cartesian")
    return fail(wkt_refusal("a projected CRS with a " + decl.kind + " coordinate system is not supported"));
  const std::vector<StatedAxis> axes = TRY(read_axes(node, true));
  const std::size_t dim = decl.dimension != 0 ? decl.dimension : (axes.empty() ? 2 : axes.size());
  if ((!axes.empty() && axes.size() != dim) || dim < 2 || dim > 3)
    return fail(wkt_refusal("a projected coordinate system of " + std::to_string(dim) + " dimensions with " +
                            std::to_string(axes.size()) + " axes is not supported"));
  const std::optional<UnitOfMeasure> cs_level = TRY(cs_unit(node, decl, UnitKind::Linear, true));
  if (auto e = unit_of_no_axis(node, decl, {UnitKind::Linear}, kProjectedCs)) return fail(std::move(*e));
  UnitOfMeasure plane = cs_level.value_or(UnitOfMeasure::metre());
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const StatedAxis& a = axes[i];
    const UnitOfMeasure u = TRY(axis_unit(a, cs_level, UnitOfMeasure::metre()));
    if (i == 2) {
      // Heights pass through a projection unchanged: as ellipsoidal heights
      // up, in metres.
      if (a.direction != AxisDirection::Up || u.factor != 1.0)
        return fail(wkt_refusal("the third axis \"" + a.name +
                                "\" of a projected CRS is supported only as a height up in metres"));
      continue;
    }
    if (!plane_direction(a)) return fail(axis_not_of_cs(a, kProjectedCs));
    if (i == 0) {
      plane = u;
    } else if (!same_unit_factor(plane.factor, u.factor)) {
      return fail(wkt_refusal("the axes of a projected CRS are in different units (\"" + plane.name + "\" and \"" +
                              u.name + "\"), which it does not keep apart"));
    }
  }
  return LinearUnit{plane.name, plane.factor};
}

namespace {

// The EPSG code of an element's ID["EPSG",n] child.
std::optional<std::uint32_t> epsg_id(const WktNode& node) {
  const WktNode* id = node.child_node("ID");
  if (id == nullptr) return std::nullopt;
  auto authority = id->first_quoted();
  if (!authority || !keyword_equals(*authority, "EPSG")) return std::nullopt;
  std::optional<double> code = id->nth_number(0);
  if (!code) {
    if (auto text = id->second_quoted()) code = support::parse_f64(*text);
  }
  if (!code || !(*code >= 0 && *code < 100000)) return std::nullopt;
  return static_cast<std::uint32_t>(*code);
}

// The method of a conversion that states an EPSG method code: the code
// decides, when it is one of the table's. `named` is the method the name
// gives, `name_known` whether the name stands for any method, and
// `denotes` whether it can stand for the code's. A name that stands for
// another method than its identifier is refused, naming both.
ProjResult<const methods::Method*> identified_method(const methods::Method* named, bool name_known,
                                                     std::optional<std::uint32_t> code, std::string_view name,
                                                     const std::function<bool(const methods::Method&)>& denotes) {
  const methods::Method* by_code =
      code && *code <= 0xFFFF ? methods::find_by_code(static_cast<std::uint16_t>(*code)) : nullptr;
  if (by_code == nullptr) return named;
  if (name_known && named != by_code && !denotes(*by_code))
    return fail(wkt_refusal("the method \"" + std::string(name) + "\" of the conversion contradicts its identifier " +
                            "EPSG:" + std::to_string(*code) + " (" + std::string(by_code->name) + ")"));
  return by_code;
}

std::string_view kind_word(methods::ParamUnit u) {
  switch (u) {
    case methods::ParamUnit::Angle: return "angle";
    case methods::ParamUnit::Length: return "length";
    case methods::ParamUnit::Scale: break;
  }
  return "scale";
}

// One PARAMETER as read: its name, value in degrees, metres or as a plain
// number, the kind of its unit and its EPSG code.
struct ReadParam {
  std::string name;
  double value;
  std::string_view kind;
  std::optional<std::uint32_t> code;
  bool has_number = true;
};

// The parameters by which a desktop GIS turns a map's plane (a Krovak's to
// east and north): scales along the two axes, then a rotation counter-
// clockwise in degrees, on the coordinates the method gives. Absent, they
// change nothing.
struct PlaneTurn {
  double x_scale = 1, y_scale = 1, rotation = 0;
  bool stated = false;
};

constexpr std::string_view kPlaneTurnNames[] = {"X_Scale", "Y_Scale", "XY_Plane_Rotation"};

// Whether the name is one of the plane's turning parameters; the slot of
// its value when `turn` is given.
double* plane_turn_slot(std::string_view name, PlaneTurn& turn) {
  if (methods::same_name(name, kPlaneTurnNames[0])) return &turn.x_scale;
  if (methods::same_name(name, kPlaneTurnNames[1])) return &turn.y_scale;
  if (methods::same_name(name, kPlaneTurnNames[2])) return &turn.rotation;
  return nullptr;
}

// The axes a turn of the plane gives the coordinates that the conversion
// gives along `computed` (two of the letters e, w, n, s): a scale of -1
// reverses an axis, a rotation by quarter turns exchanges them. None for
// scales and rotations that no axes give.
ProjResult<std::string> turned_axes(const PlaneTurn& turn, std::string_view computed) {
  const auto opposite = [](char c) { return c == 'e' ? 'w' : c == 'w' ? 'e' : c == 'n' ? 's' : 'n'; };
  const auto sign_of = [](double scale) { return scale == 1 ? 1 : scale == -1 ? -1 : 0; };
  const int quarters = std::fmod(turn.rotation, 90.0) == 0.0
                           ? static_cast<int>(std::fmod(std::fmod(turn.rotation / 90.0, 4.0) + 4.0, 4.0))
                           : -1;
  if (sign_of(turn.x_scale) == 0 || sign_of(turn.y_scale) == 0 || quarters < 0)
    return fail(wkt_refusal("the parameters X_Scale " + fmt_num(turn.x_scale) + ", Y_Scale " +
                            fmt_num(turn.y_scale) + " and XY_Plane_Rotation " + fmt_num(turn.rotation) +
                            " of the conversion turn the map in a way no axes give: only scales of 1 or -1 and "
                            "quarter turns are supported"));
  // Each coordinate as a signed axis of the computed ones: (letter).
  std::string xy{computed[0], computed[1]};
  if (turn.x_scale < 0) xy[0] = opposite(xy[0]);
  if (turn.y_scale < 0) xy[1] = opposite(xy[1]);
  for (int q = 0; q < quarters; ++q) xy = std::string{opposite(xy[1]), xy[0]};  // (x, y) to (-y, x)
  return xy;
}

// A PARAMETER that is none of the method's is refused, naming it, unless
// it states what the method has anyway: a scale factor of 1, a latitude of
// origin of 0 on a projection whose origin is the equator, the plane
// neither scaled nor turned. A turn of the plane with other values is taken
// into `turn` where one is given (WKT1, as a desktop GIS writes it).
std::optional<ProjError> parameter_of_no_place(const methods::Method& m, const ReadParam& r, PlaneTurn* turn) {
  if (!r.has_number)
    return wkt_refusal("the parameter \"" + r.name + "\" is no parameter of the method \"" + std::string(m.name) +
                       "\" of the conversion");
  PlaneTurn scratch;
  if (double* slot = plane_turn_slot(r.name, turn != nullptr ? *turn : scratch)) {
    *slot = r.value;
    if (turn != nullptr) {
      turn->stated = true;
      return std::nullopt;
    }
    if (scratch.x_scale == 1 && scratch.y_scale == 1 && scratch.rotation == 0) return std::nullopt;
  } else {
    const std::optional<std::string_view> key = methods::generic_param_key(r.name);
    if (key && (*key == "k_0" || *key == "k") && r.value == 1.0) return std::nullopt;
    const bool equatorial = m.proj == "merc" || m.proj == "webmerc" || m.proj == "eqc" || m.proj == "cea" ||
                            m.proj == "eqearth";
    if (key && *key == "lat_0" && equatorial && r.value == 0.0) return std::nullopt;
  }
  return wkt_refusal("the parameter \"" + r.name + "\" is no parameter of the method \"" + std::string(m.name) +
                     "\" of the conversion: its value " + fmt_num(r.value) + " would be left unapplied");
}

// A conversion of a method of the table: the PROJ projection and parameters
// the method stands for, a Transverse Mercator that is a UTM zone in the
// UTM form. The named parameters are the method's, under its names and in
// its order, whatever the text called them and in whatever order it gave
// them. Every parameter read is the method's (by its code, its EPSG or WKT1
// name, or a name other writers give it) or is refused, and so is one given
// twice with different values, one that differs from the value the
// projection fixes, and the lack of one without which the method is
// undefined.
ProjResult<Conversion> conversion_of_method(const methods::Method& m, std::vector<ReadParam>& read,
                                            PlaneTurn* turn) {
  std::vector<std::optional<double>> values(m.params.size());
  std::vector<const ReadParam*> given_as(m.params.size());
  for (auto& r : read) {
    std::optional<std::size_t> i = methods::param_index(m, r.name, r.code);
    if (!i) i = methods::param_index_by_role(m, r.name);
    if (!i) {
      if (auto refused = parameter_of_no_place(m, r, turn)) return fail(std::move(*refused));
      continue;
    }
    const methods::MethodParam& p = m.params[*i];
    if (values[*i]) {
      if (methods::same_value(p.unit, *values[*i], r.value)) continue;
      return fail(wkt_refusal("the parameters \"" + given_as[*i]->name + "\" and \"" + r.name +
                              "\" of the conversion both state the " + std::string(p.name) + " of the method \"" +
                              std::string(m.name) + "\", as " + fmt_num(*values[*i]) + " and " + fmt_num(r.value)));
    }
    const std::optional<double> fixed = methods::fixed_value(m, *i);
    if (fixed && !methods::same_value(p.unit, *fixed, r.value))
      return fail(wkt_refusal("the parameter \"" + r.name + "\" of the conversion is " + fmt_num(r.value) +
                              ", where the method \"" + std::string(m.name) + "\" has " + fmt_num(*fixed)));
    values[*i] = r.value;
    given_as[*i] = &r;
  }
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (values[i] || !methods::is_needed(m, i)) continue;
    const methods::MethodParam& p = m.params[i];
    return fail(wkt_refusal("the conversion of the method \"" + std::string(m.name) + "\" lacks its parameter \"" +
                            std::string(p.name) + "\"" + (p.wkt1.empty() ? "" : " (" + std::string(p.wkt1) + ")") +
                            ", without which the method is undefined"));
  }
  if (m.proj == "tmerc" && m.flags.empty()) {
    TmercValues tv;
    for (std::size_t i = 0; i < m.params.size(); ++i)
      if (values[i]) tv.offer(m.params[i].key, *values[i]);
    if (auto utm = detect_utm(tv)) return build_utm_conversion(m.name, utm->zone, utm->south);
  }
  Conversion c;
  c.method_name = std::string(m.name);
  c.proj_method = std::string(m.proj);
  c.proj_params = methods::proj_params_of(m, values);
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (!values[i]) continue;
    c.parameters.push_back(
        Parameter{std::string(m.params[i].name), unit_for_kind(kind_word(m.params[i].unit)), *values[i]});
  }
  return c;
}

// The kind of a parameter: that of the EPSG parameter of its code or name,
// else that of its PROJ key; none for a parameter known by neither. Keys
// outside the tables count as scales for a value without a unit, which says
// nothing of the unit a text gives them: they have no known kind.
std::optional<methods::ParamUnit> known_param_unit(std::string_view name, std::optional<std::uint32_t> code,
                                                   const std::optional<std::string>& key) {
  for (const methods::Method& m : methods::all_methods())
    if (const auto i = methods::param_index(m, name, code)) return m.params[*i].unit;
  if (!key) return std::nullopt;
  const methods::ParamUnit u = methods::proj_key_unit(*key);
  if (u != methods::ParamUnit::Scale || *key == "k" || *key == "k_0") return u;
  return std::nullopt;
}

// The kind of a parameter written without a unit: as above, and a key
// outside the tables is a scale (its value is kept); a parameter known by
// neither is a length.
methods::ParamUnit unit_without_element(std::string_view name, std::optional<std::uint32_t> code,
                                        const std::optional<std::string>& key) {
  for (const methods::Method& m : methods::all_methods())
    if (const auto i = methods::param_index(m, name, code)) return m.params[*i].unit;
  if (key) return methods::proj_key_unit(*key);
  return methods::ParamUnit::Length;
}

UnitKind unit_kind_of(methods::ParamUnit u) {
  switch (u) {
    case methods::ParamUnit::Angle: return UnitKind::Angular;
    case methods::ParamUnit::Length: return UnitKind::Linear;
    case methods::ParamUnit::Scale: break;
  }
  return UnitKind::Scale;
}

methods::ParamUnit param_unit_of(UnitKind k) {
  switch (k) {
    case UnitKind::Angular: return methods::ParamUnit::Angle;
    case UnitKind::Linear: return methods::ParamUnit::Length;
    case UnitKind::Scale: break;
  }
  return methods::ParamUnit::Scale;
}

ProjError unknown_parameter_refusal(std::string_view name, std::string_view method) {
  return wkt_refusal("the parameter \"" + std::string(name) + "\" of the conversion is known to no projection " +
                     "(method \"" + std::string(method) + "\"): it could not be applied");
}

// A parameter that a method reads, given without a number (none, a text or
// another element in its place), would stand as 0.
ProjError numberless_value_refusal(std::string_view name) {
  return wkt_refusal("the parameter \"" + std::string(name) + "\" of the conversion has no number");
}

// A PROJ parameter without a number: a flag, or a text. A flag or text
// where an angle belongs is no value a projection takes, nor one a PROJ
// string can hold; nor is a text that means nothing where it stands (a
// latitude beyond a pole, a unit of no table); nor a flag or a text where a
// length belongs (a false easting, a height), which would stand as 0.
ProjResult<RawParam> raw_without_number(std::string_view name, std::string_view key, std::optional<std::string> text) {
  const std::optional<std::string_view> value = text ? std::optional<std::string_view>(*text) : std::nullopt;
  if (!methods::takes_raw_value(key, value))
    return fail(methods::proj_key_unit(key) == methods::ParamUnit::Length ? numberless_value_refusal(name)
                                                                           : ProjError::illegal_parameter_value(std::string(key)));
  tervane_engine::ParamList as_read;
  as_read.push(key, value);
  TRY_VOID(tervane_engine::refuse_meaningless_values(as_read));
  return RawParam{std::string(key), std::move(text)};
}

// Whether the parameter is a latitude, by its PROJ key or its name.
bool is_latitude_param(std::string_view name, std::string_view key) {
  constexpr std::string_view kLatitude = "latitude";
  return tervane_engine::is_latitude_key(key) ||
         (name.size() >= kLatitude.size() && support::ascii_iequals(name.substr(0, kLatitude.size()), kLatitude));
}

// A latitude beyond a pole, or a scale factor of zero or below, describes
// no projection, though one would be built on it and answer with numbers:
// refused. `key` is the PROJ key the parameter stands for (empty for a value
// the projection fixes itself), `value` in degrees for an angle. A latitude
// let through is at most a pole: one beyond it by the rounding that a unit
// leaves (100 grad, the grad's factor written to 15 digits, is
// 90.00000000000001 degrees) is that pole, and is given as the pole to the
// projection, which would refuse it as beyond.
ProjResult<double> meaningful_value(std::string_view name, std::string_view key, methods::ParamUnit unit,
                                    double value) {
  constexpr double kDegToRad = 0.017453292519943295;
  const auto refused = [&](std::string_view why) {
    return fail(wkt_refusal("the parameter \"" + std::string(name) + "\" of the conversion is " + fmt_num(value) +
                            std::string(why)));
  };
  const bool latitude = unit == methods::ParamUnit::Angle && is_latitude_param(name, key);
  if (latitude && tervane_engine::is_beyond_pole(value * kDegToRad))
    return refused(" degrees, a latitude beyond a pole");
  if ((key == "k" || key == "k_0") && !tervane_engine::is_usable_scale(value))
    return refused(", a scale factor that does not scale");
  if (latitude && std::fabs(value) > 90) return std::copysign(90.0, value);
  return value;
}

// A key that says what the ellipsoid is (a, rf, e, ellps, ...) is the
// datum's, as the PROJ-string reader takes it. As a projection's parameter
// it would restate the ellipsoid in the CRS's PROJ string and in the steps
// built on it, or make them unreadable.
std::optional<ProjError> ellipsoid_key_refusal(std::string_view name, std::string_view key) {
  if (!tervane_engine::is_ellipsoid_key(key)) return std::nullopt;
  return wkt_refusal("the parameter \"" + std::string(name) + "\" of the conversion is the PROJ key " +
                     std::string(key) + " of the ellipsoid, which the datum states");
}

// The name of the conversion's parameter that stands for the PROJ key: the
// method's own for a method of the table, else that of the PARAMETER read as
// that key; none when no number was given for it.
std::optional<std::string> parameter_name_of_key(const Conversion& c, std::string_view key) {
  if (const methods::Method* m = methods::find_by_name(c.method_name)) {
    for (const methods::MethodParam& p : m->params)
      if (p.key == key) return std::string(p.name);
  }
  for (const Parameter& p : c.parameters)
    if (methods::generic_param_key(p.name, c.proj_method) == key) return p.name;
  return std::nullopt;
}

// UTM is defined on an ellipsoid: on a sphere, a Transverse Mercator with
// the values of a zone is read as the Transverse Mercator it states, which
// the steps build, rather than as the zone, which they refuse.
void keep_tmerc_on_sphere(Conversion& c, const GeodeticReferenceFrame& frame) {
  if (methods::find_by_name(c.method_name) == nullptr) return;
  detail::utm_as_tmerc_on_sphere(c, frame);
}

ProjError unread_parameter_refusal(const Conversion& c, const std::string& key) {
  const std::string name = parameter_name_of_key(c, key).value_or(key);
  return wkt_refusal("the parameter \"" + name + "\" of the conversion is no parameter of the projection \"" +
                     c.proj_method + "\": it would be left unapplied");
}

// The projection is built once as a step compiled from the CRS would build
// it, so that a value only the step refuses (an integer parameter given a
// fraction, a geometry that leaves no map) is refused when the text is read,
// under the parameter's name, rather than when the CRS is first used.
ProjResult<void> refuse_unbuildable_projection(const Conversion& c, const GeodeticReferenceFrame& frame) {
  // A method no projection here stands for would make a CRS no transformer
  // can use.
  if (!tervane_projections::is_projection_key(c.proj_method))
    return fail(wkt_refusal("the method \"" + c.method_name + "\" of the conversion names no projection"));
  auto built = detail::build_projection_once(c, frame);
  if (built) return {};
  ProjError e = std::move(built).error();
  // A cone that fails without naming a value lacks the parallel it is
  // built on, where the text gives none.
  const bool cone = c.proj_method == "lcc" || c.proj_method == "aea" || c.proj_method == "eqdc";
  if (cone && e.text().empty() &&
      std::none_of(c.proj_params.begin(), c.proj_params.end(), [](const RawParam& p) { return p.key == "lat_1"; })) {
    // A parallel under a name the cone does not read is that name's fault.
    if (methods::find_by_name(c.method_name) == nullptr)
      if (const std::vector<std::string> unread = detail::keys_left_unread(c, frame, true); !unread.empty())
        return fail(unread_parameter_refusal(c, unread.front()));
    return fail(wkt_refusal("the conversion of the method \"" + c.method_name +
                            "\" lacks its parameter \"standard_parallel_1\" (lat_1), without which the cone is "
                            "undefined"));
  }
  if (e.kind() != ProjError::IllegalParameterValue || e.text().empty()) return fail(std::move(e));
  const std::string key(e.text());
  const std::optional<std::string> name = parameter_name_of_key(c, key);
  std::string what = "the parameter \"" + name.value_or(key) + "\" of the conversion";
  if (name && *name != key) what += " (" + key + ")";
  return fail(wkt_refusal(what + " has a value that describes no projection"));
}

// Axes pointing north and east are easting and northing, in that order.
std::string easting_first(std::string letters) { return letters == "ne" ? std::string("en") : letters; }

bool has_south_or_west(std::string_view letters) { return letters.find_first_of("sw") != std::string_view::npos; }

// The conversion of a PROJ projection and its raw parameters: under the
// EPSG method that expresses them, with its parameters, else under the
// projection's own name.
Conversion conversion_of_raw(const std::string& proj, std::vector<RawParam> raw) {
  Conversion c;
  c.proj_method = proj;
  if (const std::optional<methods::EpsgForm> form = methods::epsg_form(proj, raw)) {
    const methods::Method& m = *form->method;
    const std::vector<std::optional<double>> values(form->values.begin(), form->values.end());
    c.method_name = std::string(m.name);
    c.proj_params = methods::proj_params_of(m, values);
    for (std::size_t i = 0; i < m.params.size(); ++i)
      c.parameters.push_back(
          Parameter{std::string(m.params[i].name), unit_for_kind(kind_word(m.params[i].unit)), form->values[i]});
    return c;
  }
  c.method_name = proj_method_name(proj);
  for (const RawParam& p : raw) {
    if (!p.value) continue;
    const auto w2 = mappings::proj_key_to_wkt2_param(p.key);
    const auto value = methods::raw_value(p, methods::proj_key_unit(p.key));
    if (w2 && value) c.parameters.push_back(Parameter{std::string(w2->name), unit_for_kind(w2->unit_kind), *value});
  }
  c.proj_params = std::move(raw);
  return c;
}

// The coordinate system of a projected CRS, with the axes the text states:
// by its AXIS elements, or by a turn of the plane (which must agree with
// them). Axes pointing north and east are easting and northing: a method
// that turns its axes itself (the Krovak's south and west) is turned back,
// so that a Krovak stated in east and north is the north-orientated Krovak.
// Stated axes pointing south or west are the CRS's whatever the conversion
// gives, and the transformer gives each coordinate along its axis. A
// conversion without an EPSG method takes stated axes as its axis option,
// unless it has one, which they must then be.
ProjResult<CoordinateSystem> stated_axes_cs(const WktNode& crs, Conversion& conversion, const PlaneTurn& turn,
                                            CoordinateSystem en) {
  std::optional<std::string> stated = stated_plane_axes(crs);
  const std::string computed = conversion_axis_letters(conversion);
  // Axes that both point south are those of a map centred on the north
  // pole, along two meridians; both north, on the south pole. Its easting
  // and northing are what they name.
  if (const std::optional<char> pair = stated_polar_pair(crs)) {
    const RawParam* lat_0 = nullptr;
    for (const RawParam& p : conversion.proj_params)
      if (p.key == "lat_0" && lat_0 == nullptr) lat_0 = &p;
    const std::optional<double> pole = lat_0 != nullptr ? methods::raw_value(*lat_0, methods::ParamUnit::Angle)
                                                         : std::nullopt;
    const double wanted = *pair == 's' ? 90.0 : -90.0;
    const bool ups = conversion.proj_method == "ups" &&
                     std::any_of(conversion.proj_params.begin(), conversion.proj_params.end(),
                                 [](const RawParam& p) { return p.key == "south"; }) == (*pair == 'n');
    if (!ups && !(pole && std::fabs(*pole - wanted) < 1e-9))
      return fail(wkt_refusal(std::string("the axes of the CRS both point ") + (*pair == 's' ? "south" : "north") +
                              ", which only a map centred on the " + (*pair == 's' ? "north" : "south") +
                              " pole has"));
  }
  if (turn.stated) {
    const std::string turned = TRY(turned_axes(turn, computed));
    if (stated && easting_first(*stated) != easting_first(turned))
      return fail(wkt_refusal("the AXIS elements of the CRS (" + *stated + ") and its parameters X_Scale, Y_Scale "
                              "and XY_Plane_Rotation (" + turned + ") state different axes"));
    stated = turned;
  }
  const auto oriented = [&](const std::string& letters) -> CoordinateSystem {
    if (en.axes.empty()) return en;
    const UnitOfMeasure& unit = en.axes.front().unit;
    if (auto cs = cartesian_cs_2d_oriented(letters, unit.name, unit.factor)) return std::move(*cs);
    return en;
  };
  const methods::Method* m = methods::find_by_name(conversion.method_name);
  if (m == nullptr && conversion.proj_method != "utm") {
    const bool has_option = std::any_of(conversion.proj_params.begin(), conversion.proj_params.end(),
                                        [](const RawParam& p) { return p.key == "axis"; });
    if (stated && !has_option && *stated != "en") conversion.proj_params.push_back(RawParam{"axis", *stated + "u"});
    if (stated && has_option && easting_first(*stated) != easting_first(computed))
      return fail(wkt_refusal("the AXIS elements of the CRS (" + *stated +
                              ") state other axes than the conversion's axis parameter (" + computed + ")"));
    return cs_following_axis_option(conversion, std::move(en));
  }
  if (!stated && m != nullptr && (m->proj == "krovak" || m->proj == "mod_krovak") && east_north_krovak_code(crs))
    stated = "en";
  if (!stated) return cs_following_axis_option(conversion, std::move(en));
  const std::string want = easting_first(*stated);
  if (want == "en" && m != nullptr && m->flags.find("axis=") != std::string_view::npos) {
    std::vector<RawParam> raw, unit;
    for (const RawParam& p : conversion.proj_params) {
      if (p.key == "axis") continue;
      raw.push_back(p);
      if (p.key == "units" || p.key == "to_meter") unit.push_back(p);
    }
    conversion = conversion_of_raw(conversion.proj_method, std::move(raw));
    // The unit is the coordinate system's, which the method's parameters
    // leave out: turned back, the conversion still computes in it.
    for (RawParam& p : unit)
      if (std::none_of(conversion.proj_params.begin(), conversion.proj_params.end(),
                       [&](const RawParam& q) { return q.key == p.key; }))
        conversion.proj_params.push_back(std::move(p));
  }
  if (has_south_or_west(want)) return oriented(want);
  return cs_following_axis_option(conversion, std::move(en));
}

// A conversion without an EPSG method is written in the PROJ keys of its
// projection: a key that the step compiled from it would not read (a
// misspelt name, a parameter of another projection) would be left
// unapplied, and is refused under the parameter's name.
ProjResult<void> refuse_unread_parameters(const Conversion& c, const GeodeticReferenceFrame& frame) {
  if (methods::find_by_name(c.method_name) != nullptr) return {};
  const std::vector<std::string> unread = detail::keys_left_unread(c, frame);
  if (unread.empty()) return {};
  return fail(unread_parameter_refusal(c, unread.front()));
}

}  // namespace

ProjResult<Conversion> build_conversion_wkt2(const WktNode& node, const ParameterUnits& implied) {
  struct Entry {
    std::string name;
    double value;
    std::string_view kind;
    std::optional<std::string> key;
    std::optional<std::uint32_t> code;
    bool has_number;
    std::optional<std::string> text;  // the quoted value of a PARAMETER without a number
  };

  const std::string conversion_name = node.name_or_unknown();
  std::string method_name = conversion_name;
  std::optional<std::uint32_t> method_code;
  if (const WktNode* m = node.child_node_any({"METHOD", "PROJECTION"})) {
    if (auto t = m->first_quoted()) method_name = std::string(*t);
    method_code = epsg_code_of(*m);
  }

  const methods::Method* named = methods::find_by_name(method_name);
  const methods::Method* method = TRY(identified_method(named, named != nullptr, method_code, method_name,
                                                        [](const methods::Method&) { return false; }));

  std::vector<Entry> entries;
  for (const auto& v : node.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "PARAMETER")) continue;
    const WktNode& p = v.node;
    auto pname = p.first_quoted();
    const std::optional<double> number = p.nth_number(0);
    std::optional<std::string> text;
    if (!number)
      if (auto t = p.second_quoted()) text = std::string(*t);
    Entry e{pname ? std::string(*pname) : std::string(), number.value_or(0.0), "length", std::nullopt,
            epsg_id(p), number.has_value(), std::move(text)};
    if (auto key = methods::generic_param_key(e.name)) e.key = std::string(*key);
    // Outside the table's methods a parameter whose name gives a PROJ key
    // is that key, and is written back under that name and the name's code:
    // the code of another parameter beside it (False easting with the code
    // of a scale factor) does not make it of that parameter's kind.
    const std::optional<std::uint32_t> code = method == nullptr && e.key ? std::nullopt : e.code;
    const std::optional<methods::ParamUnit> known = known_param_unit(e.name, code, e.key);
    std::optional<UnitKind> kind;
    if (known) kind = unit_kind_of(*known);
    if (const std::optional<double> factor = TRY(parameter_unit_factor(p, kind))) {
      // A plain UNIT takes the kind of its parameter.
      e.kind = kind_word(param_unit_of(*kind));
      if (*kind == UnitKind::Angular) e.value = angle_to_degrees(e.value, *factor);
      if (*kind == UnitKind::Linear) e.value *= *factor;
      if (*kind == UnitKind::Scale) e.value = tervane_core::scale_by_factor(e.value, *factor);
    } else {
      // Without a unit a value is in the unit its kind takes in the CRS: an
      // angle in the base CRS's, a length in the coordinate system's.
      const methods::ParamUnit implied_unit = unit_without_element(e.name, code, e.key);
      e.kind = kind_word(implied_unit);
      if (implied_unit == methods::ParamUnit::Angle) e.value = angle_to_degrees(e.value, implied.radians_per_angle);
      if (implied_unit == methods::ParamUnit::Length) e.value *= implied.metres_per_length;
    }
    std::optional<std::size_t> read_by_method;
    if (method != nullptr) {
      read_by_method = methods::param_index(*method, e.name, code);
      if (!read_by_method) read_by_method = methods::param_index_by_role(*method, e.name);
    }
    if (e.has_number) {
      const std::string_view key = read_by_method ? method->params[*read_by_method].key
                                   : e.key           ? std::string_view(*e.key)
                                                     : std::string_view();
      const methods::ParamUnit unit = e.kind == "angle" ? methods::ParamUnit::Angle : methods::ParamUnit::Scale;
      e.value = TRY(meaningful_value(e.name, key, unit, e.value));
    } else if (read_by_method) {
      return fail(numberless_value_refusal(e.name));
    }
    entries.push_back(std::move(e));
  }

  if (method != nullptr) {
    std::vector<ReadParam> read;
    read.reserve(entries.size());
    for (auto& e : entries) read.push_back(ReadParam{std::move(e.name), e.value, e.kind, e.code, e.has_number});
    return conversion_of_method(*method, read, nullptr);
  }

  auto token = mappings::wkt2_method_to_proj_token(method_name);
  std::string proj_method = token ? std::string(*token) : ascii_lower(method_name);

  Conversion c;
  c.method_name = std::move(method_name);
  c.proj_method = std::move(proj_method);
  for (auto& e : entries) {
    if (e.key)
      if (auto own = methods::generic_param_key(e.name, c.proj_method)) e.key = std::string(*own);
    // A name that stands for no PROJ key could not be applied.
    if (!e.key) return fail(unknown_parameter_refusal(e.name, c.method_name));
    if (e.key)
      if (auto refused = ellipsoid_key_refusal(e.name, *e.key)) return fail(std::move(*refused));
    // A PROJ parameter without a number is a flag, or a text when it has
    // one (as the writer gives them); it has no named, numeric form.
    if (e.key && !e.has_number) {
      c.proj_params.push_back(TRY(raw_without_number(e.name, *e.key, std::move(e.text))));
      continue;
    }
    if (e.key) c.proj_params.push_back(RawParam{*e.key, fmt_num(e.value)});
    c.parameters.push_back(Parameter{std::move(e.name), unit_for_kind(e.kind), e.value});
  }
  return c;
}

ProjResult<ProjectedCrs> build_projected_crs_inner(const WktNode& projcrs) {
  ProjectedCrs out;
  out.name = projcrs.name_or_unknown();
  const WktNode* base = projcrs.child_node_any({"BASEGEOGRAPHICCRS", "BASEGEOGCRS", "BASEGEODCRS"});
  if (base == nullptr) return fail(ProjError::InvalidSyntax);
  // The base's own angular unit is that of the parameters (and the prime
  // meridian) given without one.
  const double base_angle = TRY(find_angle_unit_factor(*base));
  out.base_crs.datum = TRY(build_geodetic_frame_wkt2(*base, base_angle));
  out.base_crs.name = base->name_or_unknown();
  out.base_crs.cs = CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  out.base_crs.identifier = parse_identifier(*base);

  const WktNode* conversion = projcrs.child_node("CONVERSION");
  if (conversion == nullptr) return fail(ProjError::InvalidSyntax);
  const LinearUnit unit = TRY(find_linear_cs_unit(projcrs));
  out.conversion = TRY(build_conversion_wkt2(*conversion, ParameterUnits{base_angle, unit.factor}));
  keep_tmerc_on_sphere(out.conversion, out.base_crs.datum);
  TRY_VOID(refuse_unbuildable_projection(out.conversion, out.base_crs.datum));
  TRY_VOID(refuse_unread_parameters(out.conversion, out.base_crs.datum));
  out.cs = TRY(stated_axes_cs(projcrs, out.conversion, PlaneTurn{}, projected_cs(unit, out.conversion)));
  out.identifier = parse_identifier(projcrs);
  out.area_of_use = parse_usage_area(projcrs);
  return out;
}

ProjResult<Crs> build_derived_projected_wkt2(const WktNode& node) {
  DerivedProjectedCrs out;
  out.name = node.name_or_unknown();
  const WktNode* base = node.child_node("BASEPROJCRS");
  if (base == nullptr) return fail(ProjError::InvalidSyntax);
  out.base_crs = TRY(build_projected_crs_inner(*base));
  const WktNode* deriving = node.child_node("DERIVINGCONVERSION");
  if (deriving == nullptr) return fail(ProjError::InvalidSyntax);
  out.conversion = TRY(plane::read_deriving_conversion(*deriving));
  out.identifier = parse_identifier(node);
  out.area_of_use = parse_usage_area(node);
  // Its coordinates are taken as easting and northing in metres: other
  // units or axes are refused rather than read as those.
  const LinearUnit unit = TRY(find_linear_cs_unit(node));
  if (unit.factor != 1.0 || stated_axis_order(node))
    return fail(wkt_refusal("a derived projected CRS is supported with easting and northing in metres only"));
  out.cs = CoordinateSystem::cartesian_2d_en_metre();
  return Crs(std::move(out));
}

ProjResult<Crs> build_projected_wkt1(const WktNode& projcs) {
  ProjectedCrs out;
  out.name = projcs.name_or_unknown();
  const WktNode* geogcs = projcs.child_node("GEOGCS");
  if (geogcs == nullptr) return fail(ProjError::InvalidSyntax);
  out.base_crs.datum = TRY(build_geodetic_frame_wkt1(*geogcs));
  out.base_crs.name = geogcs->name_or_unknown();
  out.base_crs.cs = CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  out.base_crs.identifier = parse_identifier(*geogcs);

  std::optional<std::string_view> projection;
  std::optional<std::uint32_t> projection_code;
  if (const WktNode* p = projcs.child_node("PROJECTION")) {
    projection = p->first_quoted();
    projection_code = epsg_code_of(*p);
  }
  if (!projection) return fail(ProjError::InvalidSyntax);

  const double angle_factor = TRY(find_angle_unit_factor(*geogcs));
  const LinearUnit unit = TRY(find_linear_cs_unit(projcs));

  // Each PARAMETER with its value in degrees (angles in the GEOGCS unit) or
  // metres (lengths in the PROJCS unit), by the unit its parameter takes.
  auto converted = [&](double value, methods::ParamUnit u) {
    if (u == methods::ParamUnit::Angle) return angle_to_degrees(value, angle_factor);
    if (u == methods::ParamUnit::Length) return value * unit.factor;
    return value;
  };
  struct Raw {
    std::string_view name;
    double value;
    bool has_number;
    std::optional<std::string_view> text;  // the quoted value of one without a number
  };
  std::vector<Raw> raws;
  for (const auto& v : projcs.values) {
    if (v.kind != WktValue::Kind::Node || !keyword_equals(v.node.keyword, "PARAMETER")) continue;
    auto pname = v.node.first_quoted();
    const std::optional<double> number = v.node.nth_number(0);
    raws.push_back(Raw{pname ? *pname : std::string_view(), number.value_or(0.0), number.has_value(),
                       number ? std::nullopt : v.node.second_quoted()});
  }

  const methods::Method* method = methods::find_by_wkt1(*projection);
  if (method == nullptr) method = methods::find_by_name(*projection);
  const mappings::Wkt1Alias* alias = method ? nullptr : mappings::wkt1_alias(*projection);
  if (alias != nullptr && alias->method_code) method = methods::find_by_code(*alias->method_code);
  // An AUTHORITY on the projection decides which method it is; its name
  // may stand for several (both polar stereographic variants, the Lambert
  // conics of one or two parallels).
  method = TRY(identified_method(method, method != nullptr || alias != nullptr, projection_code, *projection,
                                 [&](const methods::Method& m) {
    return (!m.wkt1.empty() && methods::same_name(m.wkt1, *projection)) || methods::same_name(m.name, *projection) ||
           (alias != nullptr && (alias->method_code ? *alias->method_code == m.code : alias->proj_token == m.proj));
  }));
  // One WKT1 name serves both polar stereographic variants: a latitude of
  // origin off the pole is the standard parallel of variant B.
  if (method != nullptr && method->code == 9810 && !projection_code) {
    for (const auto& r : raws) {
      if (methods::param_index(*method, r.name, std::nullopt) != std::size_t{0}) continue;
      if (std::fabs(std::fabs(converted(r.value, methods::ParamUnit::Angle)) - 90.0) > 1e-9)
        method = methods::find_by_code(9829);
      break;
    }
  }

  PlaneTurn turn;
  if (method != nullptr) {
    std::vector<ReadParam> read;
    for (const auto& r : raws) {
      std::optional<std::size_t> i = methods::param_index(*method, r.name, std::nullopt);
      if (!i) i = methods::param_index_by_role(*method, r.name);
      if (!i) {
        // None of the method's: refused below unless it changes nothing.
        read.push_back(ReadParam{std::string(r.name), r.value, "scale", std::nullopt, r.has_number});
        continue;
      }
      const methods::MethodParam& mp = method->params[*i];
      if (!r.has_number) return fail(numberless_value_refusal(r.name));
      const double value = TRY(meaningful_value(r.name, mp.key, mp.unit, converted(r.value, mp.unit)));
      read.push_back(ReadParam{std::string(r.name), value, kind_word(mp.unit), mp.code});
    }
    out.conversion = TRY(conversion_of_method(*method, read, &turn));
  } else {
    auto wkt2 = mappings::wkt1_to_wkt2_method(*projection);
    auto token = mappings::wkt1_proj_name_to_proj_token(*projection);
    if (alias != nullptr) token = alias->proj_token;
    out.conversion.proj_method = token ? std::string(*token) : ascii_lower(*projection);
    // Under another software's name the conversion is named by its projection.
    out.conversion.method_name = wkt2               ? std::string(*wkt2)
                                 : alias != nullptr ? proj_method_name(out.conversion.proj_method)
                                                    : std::string(*projection);
    for (const auto& r : raws) {
      auto key = methods::generic_param_key(r.name, out.conversion.proj_method);
      if (!key) return fail(unknown_parameter_refusal(r.name, out.conversion.method_name));
      if (auto refused = ellipsoid_key_refusal(r.name, *key)) return fail(std::move(*refused));
      if (!r.has_number) {
        // A flag, or a text value.
        out.conversion.proj_params.push_back(
            TRY(raw_without_number(r.name, *key, r.text ? std::optional<std::string>(*r.text) : std::nullopt)));
        continue;
      }
      const methods::ParamUnit u = methods::proj_key_unit(*key);
      const double value = TRY(meaningful_value(r.name, *key, u, converted(r.value, u)));
      out.conversion.proj_params.push_back(RawParam{std::string(*key), fmt_num(value)});
      if (auto w2 = mappings::proj_key_to_wkt2_param(*key))
        out.conversion.parameters.push_back(Parameter{std::string(w2->name), unit_for_kind(w2->unit_kind), value});
    }
  }
  keep_tmerc_on_sphere(out.conversion, out.base_crs.datum);
  TRY_VOID(refuse_unbuildable_projection(out.conversion, out.base_crs.datum));
  TRY_VOID(refuse_unread_parameters(out.conversion, out.base_crs.datum));
  out.cs = TRY(stated_axes_cs(projcs, out.conversion, turn, projected_cs(unit, out.conversion)));
  out.identifier = parse_identifier(projcs);
  return Crs(std::move(out));
}

}  // namespace tervane_crs::wkt::parser
