#include "tervane_crs/wkt/formatter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "../proj_text.hpp"
#include "../projection_build.hpp"
#include "plane_methods.hpp"
#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_crs/operation.hpp"
#include "tervane_crs/wkt/mappings.hpp"
#include "tervane_crs/wkt/methods.hpp"
#include "tervane_grids/nadcon.hpp"

namespace tervane_crs::wkt::formatter {

using tervane_core::ProjResult;

namespace {

constexpr std::string_view kAngleUnitHead = R"w("degree",0.0174532925199433)w";
constexpr std::string_view kLengthUnitHead = R"w("metre",1)w";
constexpr std::string_view kScaleUnitHead = R"w("unity",1)w";

void indent(std::string& out, std::size_t depth) { out.append(depth * 4, ' '); }

std::string angleunit(std::size_t d) { return node(d, "ANGLEUNIT", kAngleUnitHead); }
std::string lengthunit(std::size_t d) { return node(d, "LENGTHUNIT", kLengthUnitHead); }
std::string scaleunit(std::size_t d) { return node(d, "SCALEUNIT", kScaleUnitHead); }
std::string order(std::size_t d, std::string_view n) { return node(d, "ORDER", n); }

bool has_key(std::span<const RawParam> params, std::string_view key) {
  for (const auto& p : params)
    if (p.key == key) return true;
  return false;
}

// The zone of a UTM conversion: its own, or without one the zone of its
// central meridian, as the projection takes it; a zone text that does not
// read counts as 0. Longitudes are computed in double so that an absurd zone
// cannot overflow.
std::int64_t utm_zone_number(std::span<const RawParam> params) {
  if (const auto zone = methods::utm_zone(params)) return *zone;
  return support::parse_i64(utm_zone_str(params)).value_or(0);
}

std::string utm_zone_text(std::span<const RawParam> params) {
  if (const auto zone = methods::utm_zone(params)) return std::to_string(*zone);
  return std::string(utm_zone_str(params));
}

double utm_central_meridian(std::span<const RawParam> params) {
  return static_cast<double>(utm_zone_number(params)) * 6.0 - 183.0;
}

std::string_view unit_kind_word(UnitKind k) {
  switch (k) {
    case UnitKind::Angular:
      return "angle";
    case UnitKind::Scale:
      return "scale";
    case UnitKind::Linear:
      break;
  }
  return "length";
}

// The area of use and ID of a CRS at `depth`, appended to its children:
// a USAGE in 2019, whose SCOPE, AREA and BBOX the 2015 grammar has directly
// in the CRS.
void usage_and_id(std::vector<std::string>& children, std::size_t depth, const std::optional<AreaOfUse>& area,
                  const std::optional<Identifier>& id, bool omit_id, bool wkt2019) {
  if (area) {
    if (wkt2019) {
      children.push_back(usage_block(depth, *area));
    } else {
      for (std::string& e : scope_extent_blocks(depth, *area)) children.push_back(std::move(e));
    }
  }
  if (id && !omit_id) children.push_back(id_block_wkt2(depth, *id));
}

std::string head_with_num(std::string_view quoted_name, double v) {
  std::string h = q(quoted_name);
  h.push_back(',');
  append_num(h, v);
  return h;
}

constexpr double kDegree = 0.017453292519943295;

// `value` expressed in a unit of `factor` base units. Of the quotient and its
// nearest neighbours, those that the reader's multiplication by `factor` turns
// back into `value` exactly are preferred, and among them the one with the
// shortest text (so 304.8006096012192 m in US feet is 1000, not
// 1000.0000000000001); written text then stays fixed through any number of
// read and write passes.
double in_unit(double value, double factor) {
  const double w = value / factor;
  if (!std::isfinite(w)) return w;
  double best = w;
  std::size_t best_len = w * factor == value ? fmt_num(w).size() : SIZE_MAX;
  double down = w;
  double up = w;
  for (int i = 0; i < 4; ++i) {
    down = std::nextafter(down, -HUGE_VAL);
    up = std::nextafter(up, HUGE_VAL);
    for (double c : {down, up}) {
      if (c * factor != value) continue;
      const std::size_t len = fmt_num(c).size();
      if (len < best_len) {
        best = c;
        best_len = len;
      }
    }
  }
  return best;
}

// The linear unit of a projected coordinate system when it is not the metre.
// Only a usable unit counts: a zero, negative or non-finite factor would turn
// every length into nonsense, so the metre text stands for it as before.
std::optional<UnitOfMeasure> non_metre_unit(const CoordinateSystem& cs) {
  if (cs.axes.empty()) return std::nullopt;
  const UnitOfMeasure& u = cs.axes.front().unit;
  if (u.kind != UnitKind::Linear || !std::isfinite(u.factor) || !(u.factor > 0.0)) return std::nullopt;
  if (std::fabs(u.factor - 1.0) < 1e-15) return std::nullopt;
  return u;
}

// Greenwich, and any meridian at longitude zero, keeps the fixed text; the
// threshold is the one below which PROJ strings write no +pm either.
bool is_greenwich(const PrimeMeridian& pm) noexcept { return std::fabs(pm.longitude) < 1e-15; }

// The meridian's name and longitude in a unit of `radians_per_unit`.
std::string primem_head(const PrimeMeridian& pm, double radians_per_unit = kDegree) {
  if (is_greenwich(pm)) return R"w("Greenwich",0)w";
  return head_with_num(pm.name, in_unit(pm.longitude, radians_per_unit));
}

// Whether a geographic coordinate system has the axes the writers draw by
// default: latitude, longitude (and height up), in degrees (and metres).
bool default_geographic_axes(const CoordinateSystem& cs) {
  static constexpr AxisDirection kOrder[] = {AxisDirection::North, AxisDirection::East, AxisDirection::Up};
  if (cs.axes.empty()) return true;
  if (cs.axes.size() > 3) return false;
  for (std::size_t i = 0; i < cs.axes.size(); ++i) {
    const Axis& a = cs.axes[i];
    if (a.direction != kOrder[i]) return false;
    const double expected = i < 2 ? kDegree : 1.0;
    if (!(std::fabs(a.unit.factor - expected) <= 1e-15 * expected)) return false;
  }
  return true;
}

// An axis as written: its name with the abbreviation in brackets.
std::string axis_text(const Axis& a) {
  if (a.abbreviation.empty()) return a.name;
  return a.name + " (" + a.abbreviation + ")";
}

std::string axis_unit_node(std::size_t d, const UnitOfMeasure& u) {
  if (u.kind == UnitKind::Angular) {
    if (std::fabs(u.factor - kDegree) <= 1e-15 * kDegree) return angleunit(d);
    return node(d, "ANGLEUNIT", head_with_num(u.name, u.factor));
  }
  if (u.kind == UnitKind::Scale) return node(d, "SCALEUNIT", head_with_num(u.name, u.factor));
  if (std::fabs(u.factor - 1.0) < 1e-15) return lengthunit(d);
  return node(d, "LENGTHUNIT", head_with_num(u.name, u.factor));
}

// The one axis of a vertical CRS as written: a height or a depth, in a
// length unit. A system without a usable axis writes metres up.
struct VerticalAxis {
  bool down = false;
  UnitOfMeasure unit = UnitOfMeasure::metre();
};

VerticalAxis vertical_axis(const CoordinateSystem& cs) {
  VerticalAxis out;
  if (cs.axes.empty()) return out;
  const Axis& a = cs.axes.front();
  out.down = a.direction == AxisDirection::Down;
  if (a.unit.kind == UnitKind::Linear && std::isfinite(a.unit.factor) && a.unit.factor > 0.0) out.unit = a.unit;
  return out;
}

void projected_tail(std::vector<std::string>& children, std::size_t d, const CoordinateSystem& cs,
                    std::string_view axis_order = "en") {
  children.push_back(node(d + 1, "CS", "Cartesian,2"));
  for (auto& axis : projected_axes_wkt2(d + 2, cs, axis_order)) children.push_back(std::move(axis));
}

// The direction word, abbreviation and WKT1 name of a projected axis by its
// letter in a PROJ axis option.
struct AxisWord {
  std::string_view direction;
  std::string_view abbreviation;
  std::string_view wkt1_name;
};

AxisWord axis_word(char letter) {
  switch (letter) {
    case 'w': return {"west", "W", "Westing"};
    case 'n': return {"north", "N", "Northing"};
    case 's': return {"south", "S", "Southing"};
    default: break;
  }
  return {"east", "E", "Easting"};
}

}  // namespace

// ---- Text primitives ---------------------------------------------------------

std::string node(std::size_t depth, std::string_view keyword, std::string_view head,
                 std::span<const std::string> children) {
  std::string out;
  indent(out, depth);
  out.append(keyword);
  out.push_back('[');
  out.append(head);
  if (!children.empty()) {
    out.append(",\n");
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (i > 0) out.append(",\n");
      out.append(children[i]);
    }
  }
  out.push_back(']');
  return out;
}

std::string q(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void append_num(std::string& out, double v) {
  if (std::isfinite(v) && std::fabs(v) < 1e15 && v == std::trunc(v)) {
    out.append(std::to_string(static_cast<std::int64_t>(v)));
  } else {
    support::append_f64_shortest(out, v);
  }
}

std::string fmt_num(double v) {
  std::string out;
  append_num(out, v);
  return out;
}

// ---- Datum and ellipsoid -----------------------------------------------------

namespace {

// A datum written under the WGS 84 names: WGS 84 itself (its PROJ
// identifier), or one with no name of its own, on the WGS 84 ellipsoid and
// meridian, that states zeros to WGS 84. A named datum on that ellipsoid
// (Hartebeesthoek94, VN-2000, ...) keeps its own name: it is another datum;
// so does a realization of WGS 84 ("World Geodetic System 1984 (G1762)").
// A datum without a name and without a shift is no datum the registry
// knows, and is written as "unknown", a name the registry gives no datum:
// read back it is again a datum the registry does not know.
bool named_wgs84(const GeodeticReferenceFrame& datum) noexcept {
  const bool unnamed = datum.name.empty() || datum.name == "Unknown" || datum.name == "unknown";
  if (datum.proj_datum && *datum.proj_datum == "WGS84") {
    static constexpr std::string_view kGeneric[] = {"WGS84", "WGS 84", "WGS_1984", "World Geodetic System 1984"};
    return unnamed || std::find(std::begin(kGeneric), std::end(kGeneric), datum.name) != std::end(kGeneric);
  }
  return unnamed && !datum.nadgrids && datum.towgs84 && is_zero_shift(*datum.towgs84) &&
         has_wgs84_shape(datum.ellipsoid) && datum.prime_meridian.longitude == 0.0;
}

}  // namespace

bool is_wgs84_datum(const GeodeticReferenceFrame& datum) noexcept {
  if (datum.proj_datum && *datum.proj_datum == "WGS84") return true;
  return std::fabs(datum.ellipsoid.a - 6378137.0) < 0.5 && std::fabs(datum.ellipsoid.rf - 298.257223563) < 0.000001;
}

std::string ellipsoid_rf_str(const GeodeticReferenceFrame& datum) {
  const auto& e = datum.ellipsoid;
  if (e.es == 0.0) return "0";
  if (e.literal_rf && std::isfinite(*e.literal_rf)) return fmt_num(*e.literal_rf);
  // Recomputed from es, so that an ellipsoid given by two axes writes the
  // inverse flattening those axes imply.
  const double denom = 1.0 - std::sqrt(1.0 - e.es);
  if (e.f != 0.0 && denom != 0.0 && std::isfinite(1.0 / denom)) return fmt_num(1.0 / denom);
  // A flattening too small for its inverse to be a number: a sphere, in
  // the convention WKT has for one (no grammar has an infinite number).
  return "0";
}

std::string ellipsoid_disp_name(const GeodeticReferenceFrame& datum) {
  if (datum.ellipsoid_name) return *datum.ellipsoid_name;
  if (is_wgs84_datum(datum)) return "WGS 84";
  if (datum.proj_ellps) return *datum.proj_ellps;
  return "unknown";
}

std::string datum_or_ensemble_block_wkt2(std::size_t d, const GeodeticReferenceFrame& datum, bool wkt2019) {
  if (datum.ensemble && wkt2019) {
    // The ensemble is written with the ellipsoid the datum is computed on,
    // which may differ from the ensemble's own (a sphere for a spherical
    // projection): it is the one that is read back.
    const auto& e = datum.ensemble->ellipsoid;
    const bool same = e && std::fabs(e->semi_major_axis - datum.ellipsoid.a) < 1e-3 &&
                      std::fabs((e->inverse_flattening == 0.0 ? 0.0 : 1.0 / e->inverse_flattening) -
                                datum.ellipsoid.f) < 1e-12;
    if (same) return ensemble_block_wkt2(d, *datum.ensemble);
    DatumEnsemble written = *datum.ensemble;
    written.ellipsoid = EnsembleEllipsoid{ellipsoid_disp_name(datum), datum.ellipsoid.a,
                                          datum.ellipsoid.es == 0.0 ? 0.0 : datum.ellipsoid.rf, datum.ellipsoid.b};
    return ensemble_block_wkt2(d, written);
  }
  // The 2015 grammar has no ensembles: the datum takes the ensemble's name,
  // and its ellipsoid that the datum is computed on; it has no place for the
  // ensemble's members and accuracy.
  std::string head = q(ellipsoid_disp_name(datum));
  head.push_back(',');
  append_num(head, datum.ellipsoid.a);
  head.push_back(',');
  head.append(ellipsoid_rf_str(datum));
  std::vector<std::string> children{node(d + 1, "ELLIPSOID", head, std::vector<std::string>{lengthunit(d + 2)})};
  const std::string name = datum.ensemble        ? datum.ensemble->name
                           : named_wgs84(datum)  ? std::string("World Geodetic System 1984")
                           : datum.name.empty()  ? std::string("unknown")
                                                 : datum.name;
  const std::optional<Identifier>& id = datum.ensemble ? datum.ensemble->identifier : datum.identifier;
  if (id) children.push_back(id_block_wkt2(d + 1, *id));
  return node(d, "DATUM", q(name), children);
}

std::string ensemble_block_wkt2(std::size_t d, const DatumEnsemble& ensemble) {
  std::vector<std::string> children;
  for (const auto& m : ensemble.members) children.push_back(node(d + 1, "MEMBER", q(m.name)));
  if (ensemble.ellipsoid) {
    const auto& e = *ensemble.ellipsoid;
    std::string head = head_with_num(e.name, e.semi_major_axis);
    head.push_back(',');
    if (e.inverse_flattening == 0.0 || !std::isfinite(e.inverse_flattening))
      head.push_back('0');
    else
      append_num(head, e.inverse_flattening);
    children.push_back(node(d + 1, "ELLIPSOID", head, std::vector<std::string>{lengthunit(d + 2)}));
  }
  std::string accuracy = fmt_num(ensemble.accuracy);
  if (std::isfinite(ensemble.accuracy) && ensemble.accuracy == std::trunc(ensemble.accuracy)) accuracy.append(".0");
  children.push_back(node(d + 1, "ENSEMBLEACCURACY", accuracy));
  if (ensemble.identifier) children.push_back(id_block_wkt2(d + 1, *ensemble.identifier));
  return node(d, "ENSEMBLE", q(ensemble.name), children);
}

std::string primem_block_wkt2(std::size_t d, const PrimeMeridian& pm) {
  // The longitude is written in degrees, the unit of the ANGLEUNIT child.
  return node(d, "PRIMEM", primem_head(pm), std::vector<std::string>{angleunit(d + 1)});
}

std::string basegeogcrs_block_wkt2(std::size_t d, const GeographicCrs& base, bool wkt2019) {
  std::vector<std::string> children{datum_or_ensemble_block_wkt2(d + 1, base.datum, wkt2019),
                                    primem_block_wkt2(d + 1, base.datum.prime_meridian)};
  // The 2015 base CRS holds its datum, meridian and unit only.
  if (base.identifier && wkt2019) children.push_back(id_block_wkt2(d + 1, *base.identifier));
  return node(d, wkt2019 ? "BASEGEOGCRS" : "BASEGEODCRS", q(base.name), children);
}

// ---- Conversion ----------------------------------------------------------------

std::string_view utm_zone_str(std::span<const RawParam> proj_params) noexcept {
  for (const auto& p : proj_params)
    if (p.key == "zone" && p.value) return *p.value;
  return "0";
}

std::string parameter_node_wkt2(std::size_t d, std::string_view name, std::string_view unit_kind, double value) {
  std::vector<std::string> children;
  if (unit_kind == "angle")
    children.push_back(angleunit(d + 1));
  else if (unit_kind == "scale")
    children.push_back(scaleunit(d + 1));
  else
    children.push_back(lengthunit(d + 1));
  if (auto code = mappings::param_name_to_epsg_code(name))
    children.push_back(node(d + 1, "ID", "\"EPSG\"," + std::to_string(*code)));
  return node(d, "PARAMETER", head_with_num(name, value), children);
}

namespace {

std::string unit_node_of(std::size_t d, methods::ParamUnit u) {
  switch (u) {
    case methods::ParamUnit::Angle: return angleunit(d);
    case methods::ParamUnit::Length: return lengthunit(d);
    case methods::ParamUnit::Scale: break;
  }
  return scaleunit(d);
}

// Raw keys that are not parameters of a projection: the unit of the
// coordinate system, the UTM form, PROJ's own flags.
bool is_non_projection_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"units", "to_meter", "south", "zone", "no_defs", "type", "wktext"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

// Raw keys that a conversion written from its raw parameters does not
// write as parameters: the coordinate system's unit, PROJ's own flags.
bool is_not_written_raw(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"units", "to_meter", "wktext"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  // Nor what the datum or the string itself says, as in a PROJ string.
  return detail::is_reserved_raw_key(key);
}

// Whether the named parameters say everything the raw ones do: each raw
// parameter with a value is one of them (the scale factor under either key),
// and there is no flag, which no named parameter holds.
bool parameters_cover_raw(const Conversion& c) {
  for (const auto& raw : c.proj_params) {
    if (is_not_written_raw(raw.key)) continue;
    if (!raw.value) return false;
    bool covered = false;
    for (const auto& p : c.parameters) {
      const auto key = methods::generic_param_key(p.name);
      if (!key) continue;
      const bool scale = (*key == "k" || *key == "k_0") && (raw.key == "k" || raw.key == "k_0");
      covered = covered || scale || *key == raw.key;
    }
    if (!covered) return false;
  }
  return true;
}

// The raw PROJ parameters are what a conversion runs with; only a
// conversion built with named parameters alone is written from those.
bool written_from_raw(const Conversion& c) { return !c.proj_params.empty() || c.parameters.empty(); }

// The EPSG form of a conversion that is written from its raw parameters.
std::optional<methods::EpsgForm> epsg_form_of(const Conversion& c) {
  if (c.proj_method == "utm" || !written_from_raw(c)) return std::nullopt;
  return methods::epsg_form(c.proj_method, c.proj_params);
}

// The method name of a conversion that no EPSG method expresses. One written
// from its raw parameters is named by its PROJ projection: a stored name
// could read back as an EPSG method that it is not (a PROJ "stere" away
// from the poles is named a polar stereographic).
std::string generic_method_name(const Conversion& c) {
  const bool named_by_projection = c.method_name.empty() || c.method_name == proj_method_name(c.proj_method);
  // Without parameters of either kind the projection's own name is the one
  // that reads back: an EPSG method's name would ask for the parameters it
  // cannot do without ("+proj=stere" alone is no polar stereographic).
  const bool no_parameters = c.proj_params.empty() && c.parameters.empty();
  if ((!c.proj_params.empty() || no_parameters) && !c.proj_method.empty() && named_by_projection)
    return c.proj_method;
  if (!c.method_name.empty()) return c.method_name;
  return c.proj_method;
}

// Whether the named parameters are the ones to write when no EPSG method
// expresses the conversion.
bool write_named(const Conversion& c) {
  return !c.parameters.empty() && (c.proj_params.empty() || parameters_cover_raw(c));
}

// Whether a value reads as a number that is not finite, by any of the ways
// the engine reads numbers and angles ("1e999", "-inf", "1e999m"). Such a
// value is no parameter a projection can have, and WKT cannot say it.
bool reads_non_finite(std::string_view value) {
  if (const auto whole = support::parse_f64(value)) return !std::isfinite(*whole);
  if (const auto lead = tervane_core::parse_leading_f64(value)) return !std::isfinite(lead->first);
  if (const auto angle = tervane_core::dmstor(value)) return !std::isfinite(*angle);
  return false;
}

// Whether a raw parameter of a conversion written from its raw parameters
// becomes a PARAMETER: not the unit, which the axes state, nor an axis
// order that they state; any other axis option (a height first, a depth,
// easting and northing as they are) is written as it stands.
bool written_as_parameter(const Conversion& c, const RawParam& p) {
  if (is_not_written_raw(p.key)) return false;
  if (p.value && reads_non_finite(*p.value)) return false;
  if (p.key == "axis") return !methods::projected_axis_order(c.proj_params);
  return true;
}

// A UTM zone with options of its own (an axis order, a longitude wrap),
// which the zone's five parameters cannot carry.
bool utm_with_options(const Conversion& c) {
  if (c.proj_method != "utm") return false;
  for (const auto& p : c.proj_params)
    if (!methods::is_set_by_zone(p.key) && !is_non_projection_key(p.key)) return true;
  return false;
}

// The conversion as it is written: such a UTM zone as the Transverse Mercator
// it is, any other as it stands.
const Conversion& written_conversion(const Conversion& c, std::optional<Conversion>& storage) {
  if (utm_with_options(c)) storage = methods::utm_as_tmerc(c);
  return storage ? *storage : c;
}

// The axis order the written axes must state: that of axes pointing south
// or west, which the CRS's values follow whatever its conversion gives;
// else that of a conversion written from its raw parameters, whose method
// cannot carry it ("en" otherwise).
std::string written_axis_order(const Conversion& written, const CoordinateSystem& cs) {
  if (auto letters = plane_axis_letters(cs); letters && letters->find_first_of("sw") != std::string::npos)
    return *letters;
  if (written.proj_method == "utm" || epsg_form_of(written)) return "en";
  return methods::projected_axis_order(written.proj_params).value_or("en");
}

}  // namespace

std::string conversion_block_wkt2_kw(std::size_t d, const Conversion& given, std::string_view keyword) {
  std::optional<Conversion> storage;
  const Conversion& c = written_conversion(given, storage);
  const bool utm = c.proj_method == "utm";
  const bool south = has_key(c.proj_params, "south");
  const std::optional<methods::EpsgForm> form = epsg_form_of(c);

  std::string display;
  if (utm) {
    display = "UTM zone ";
    display.append(utm_zone_text(c.proj_params));
    display.push_back(south ? 'S' : 'N');
  } else if (form) {
    const bool named_by_projection = c.method_name.empty() || c.method_name == proj_method_name(c.proj_method);
    display = named_by_projection ? std::string(form->method->name) : c.method_name;
  } else {
    display = c.method_name.empty() ? c.proj_method : c.method_name;
  }

  std::vector<std::string> children;
  if (form) {
    // The EPSG method and every one of its parameters, each with its unit
    // and code: the text reads back into the same projection.
    const methods::Method& m = *form->method;
    children.push_back(node(d + 1, "METHOD", q(m.name),
                            std::vector<std::string>{node(d + 2, "ID", "\"EPSG\"," + std::to_string(m.code))}));
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const methods::MethodParam& p = m.params[i];
      children.push_back(node(d + 1, "PARAMETER", head_with_num(p.name, form->values[i]),
                              std::vector<std::string>{unit_node_of(d + 2, p.unit),
                                                       node(d + 2, "ID", "\"EPSG\"," + std::to_string(p.code))}));
    }
    return node(d, keyword, q(display), children);
  }

  std::string method = utm ? c.method_name : generic_method_name(c);
  if (method.empty()) {
    auto m = mappings::proj_token_to_wkt2_method(c.proj_method);
    method = m ? std::string(*m) : c.proj_method;
  }

  {
    std::vector<std::string> method_children;
    if (auto code = mappings::method_name_to_epsg_code(method))
      method_children.push_back(node(d + 2, "ID", "\"EPSG\"," + std::to_string(*code)));
    children.push_back(node(d + 1, "METHOD", q(method), method_children));
  }

  if (utm) {
    children.push_back(parameter_node_wkt2(d + 1, "Latitude of natural origin", "angle", 0.0));
    children.push_back(
        parameter_node_wkt2(d + 1, "Longitude of natural origin", "angle", utm_central_meridian(c.proj_params)));
    children.push_back(parameter_node_wkt2(d + 1, "Scale factor at natural origin", "scale", 0.9996));
    children.push_back(parameter_node_wkt2(d + 1, "False easting", "length", 500000.0));
    children.push_back(parameter_node_wkt2(d + 1, "False northing", "length", south ? 10000000.0 : 0.0));
  } else if (write_named(c)) {
    for (const auto& p : c.parameters)
      children.push_back(parameter_node_wkt2(d + 1, p.name, unit_kind_word(p.unit.kind), p.value));
  } else {
    // No EPSG method: the raw parameters under their PROJ keys, which the
    // reader takes back as they are; a flag as a PARAMETER without value, a
    // text (an inner projection, a sweep axis) as one with a quoted value.
    for (const auto& p : c.proj_params) {
      if (!written_as_parameter(c, p)) continue;
      if (!p.value) {
        children.push_back(node(d + 1, "PARAMETER", q(p.key)));
        continue;
      }
      const methods::ParamUnit u = methods::proj_key_unit(p.key);
      const auto value = methods::raw_value(p, u);
      if (!value) {
        children.push_back(node(d + 1, "PARAMETER", q(p.key) + "," + q(*p.value)));
        continue;
      }
      if (auto w2 = mappings::proj_key_to_wkt2_param(p.key))
        children.push_back(parameter_node_wkt2(d + 1, w2->name, w2->unit_kind, *value));
      else
        children.push_back(node(d + 1, "PARAMETER", head_with_num(p.key, *value),
                                std::vector<std::string>{unit_node_of(d + 2, u)}));
    }
  }
  return node(d, keyword, q(display), children);
}

std::vector<std::string> projected_axes_wkt2(std::size_t d, const CoordinateSystem& cs, std::string_view axis_order) {
  // Easting and northing unless the conversion turns its axes; the unit
  // follows the coordinate system.
  const auto unit = non_metre_unit(cs);
  auto unit_node = [&] {
    return unit ? node(d + 1, "LENGTHUNIT", head_with_num(unit->name, unit->factor)) : lengthunit(d + 1);
  };
  std::vector<std::string> axes;
  for (std::size_t i = 0; i < 2; ++i) {
    const AxisWord w = axis_word(i < axis_order.size() ? axis_order[i] : (i == 0 ? 'e' : 'n'));
    axes.push_back(node(d, "AXIS", "\"(" + std::string(w.abbreviation) + ")\"," + std::string(w.direction),
                        std::vector<std::string>{order(d + 1, i == 0 ? "1" : "2"), unit_node()}));
  }
  return axes;
}

std::string id_block_wkt2(std::size_t d, const Identifier& id) {
  std::string out;
  indent(out, d);
  out.append("ID[");
  out.append(q(id.authority));
  out.push_back(',');
  // A code that reads as an integer is written bare, exactly as stored.
  if (support::parse_i64(id.code))
    out.append(id.code);
  else
    out.append(q(id.code));
  out.push_back(']');
  return out;
}

std::vector<std::string> scope_extent_blocks(std::size_t d, const AreaOfUse& area) {
  std::string bbox;
  for (double v : {area.south, area.west, area.north, area.east}) {
    if (!bbox.empty()) bbox.push_back(',');
    append_num(bbox, v);
  }
  return {node(d, "SCOPE", q(area.scope ? *area.scope : std::string_view("Geodesy"))),
          node(d, "AREA", q(area.description ? *area.description : std::string_view("World"))),
          node(d, "BBOX", bbox)};
}

std::string usage_block(std::size_t d, const AreaOfUse& area) {
  std::string out;
  indent(out, d);
  out.append("USAGE[\n");
  const std::vector<std::string> blocks = scope_extent_blocks(d + 1, area);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out.append(",\n");
    out.append(blocks[i]);
  }
  out.push_back(']');
  return out;
}

namespace {

constexpr std::string_view kHorizontalGridFile = "Latitude and longitude difference file";
constexpr std::string_view kLatitudeGridFile = "Latitude difference file";
constexpr std::string_view kLongitudeGridFile = "Longitude difference file";
constexpr std::string_view kGeoidFile = "Geoid (height correction) model file";

}  // namespace

std::string abridged_transformation_block(std::size_t d, const std::optional<DatumShift>& shift,
                                          std::span<const TransformationFile> files) {
  std::vector<std::string> children;
  // Each value with its unit and identifier, so that any reader takes it in
  // the unit it is stored in: metres, arc-seconds, parts per million.
  auto param = [&](std::string_view name, double value, std::string unit) {
    std::vector<std::string> inner{std::move(unit)};
    if (auto code = mappings::param_name_to_epsg_code(name))
      inner.push_back(node(d + 2, "ID", "\"EPSG\"," + std::to_string(*code)));
    children.push_back(node(d + 1, "PARAMETER", head_with_num(name, value), inner));
  };
  const bool seven = shift && (shift->form == DatumShiftKind::SevenParameter || shift->rx != 0.0 ||
                               shift->ry != 0.0 || shift->rz != 0.0 || shift->ds != 0.0);
  std::string_view method = (!shift || seven) ? "Position Vector transformation (geog2D domain)"
                                              : "Geocentric translations (geog2D domain)";
  if (!shift && !files.empty())
    method = files.front().name == kHorizontalGridFile  ? "NTv2"
             : files.front().name == kLatitudeGridFile ? "NADCON"
                                                       : "GravityRelatedHeight to Geographic3D";
  std::vector<std::string> method_children;
  if (auto code = mappings::method_name_to_epsg_code(method))
    method_children.push_back(node(d + 2, "ID", "\"EPSG\"," + std::to_string(*code)));
  children.push_back(node(d + 1, "METHOD", q(method), method_children));
  if (shift) {
    param("X-axis translation", shift->tx, lengthunit(d + 2));
    param("Y-axis translation", shift->ty, lengthunit(d + 2));
    param("Z-axis translation", shift->tz, lengthunit(d + 2));
    if (seven) {
      const std::string arcsec = R"w("arc-second",4.84813681109536E-06)w";
      param("X-axis rotation", shift->rx, node(d + 2, "ANGLEUNIT", arcsec));
      param("Y-axis rotation", shift->ry, node(d + 2, "ANGLEUNIT", arcsec));
      param("Z-axis rotation", shift->rz, node(d + 2, "ANGLEUNIT", arcsec));
      param("Scale difference", shift->ds, node(d + 2, "SCALEUNIT", R"w("parts per million",1E-06)w"));
    }
  }
  for (const TransformationFile& f : files) children.push_back(node(d + 1, "PARAMETERFILE", q(f.name) + "," + q(f.file)));
  return node(d, "ABRIDGEDTRANSFORMATION", q("Transformation"), children);
}

// ---- WKT2 CRS ------------------------------------------------------------------

namespace {

bool nonzero_shift(const std::optional<DatumShift>& t) noexcept {
  if (!t) return false;
  for (double v : {t->tx, t->ty, t->tz, t->rx, t->ry, t->rz, t->ds})
    if (!(v == 0.0)) return true;  // NaN counts as not zero
  return false;
}

// Whether the WKT states the datum's shift to WGS 84: any that the CRS
// states, zeros included (a CRS with a shift of its own meets other datums
// through WGS 84, heights with the point, where one of a registry datum
// without it takes the registry's roads), but the zeros the datum's name
// gives back, which a reader gives back by the name.
bool states_shift(const GeodeticReferenceFrame* frame) noexcept {
  return frame != nullptr && frame->towgs84 && (nonzero_shift(frame->towgs84) || !frame->shift_from_name);
}

// The WGS 84 geographic CRS that a datum shift leads to.
Crs wgs84_hub() {
  GeodeticReferenceFrame datum;
  datum.name = "World Geodetic System 1984";
  datum.ellipsoid = *tervane_core::Ellipsoid::named("WGS84");
  datum.prime_meridian = PrimeMeridian::greenwich();
  datum.proj_ellps = "WGS84";
  datum.proj_datum = "WGS84";
  datum.ellipsoid_name = "WGS 84";
  return Crs(GeographicCrs{"WGS 84", std::move(datum), CoordinateSystem::ellipsoidal_2d_lat_long_deg(),
                           Identifier{"EPSG", "4326"}, std::nullopt});
}

}  // namespace

std::optional<ProjResult<std::string>> grid_bound_wkt2(const Crs& crs, bool wkt2019) {
  Crs plain = crs;
  Crs* horizontal = &plain;
  std::vector<TransformationFile> files;
  std::optional<std::string> geoid;
  if (auto* c = plain.get_if<CompoundCrs>(); c != nullptr && c->components.size() == 2) {
    horizontal = &c->components.front();
    if (auto* v = c->components[1].get_if<VerticalCrs>(); v != nullptr && v->datum.geoidgrids) {
      geoid = std::move(v->datum.geoidgrids);
      v->datum.geoidgrids.reset();
    }
    // A horizontal CRS bound to WGS 84 is its source with that shift, which
    // the one bound CRS written around the whole carries with the grids.
    if (const auto* b = horizontal->get_if<BoundCrs>()) {
      if (const std::optional<DatumShift> shift = wgs84_shift_of(*b)) {
        Crs source = *b->source_crs;
        while (const auto* inner = source.get_if<BoundCrs>()) source = Crs(*inner->source_crs);
        if (GeodeticReferenceFrame* f = own_geodetic_frame(source)) {
          f->towgs84 = shift;
          f->shift_from_name = false;
          *horizontal = std::move(source);
        }
      }
    }
  }
  GeodeticReferenceFrame* frame = own_geodetic_frame(*horizontal);
  std::optional<DatumShift> shift;
  if (frame != nullptr && frame->nadgrids) {
    // A NADCON pair named by its latitude file, as the reader gives it, is
    // written as the pair; any other list as one file of grids.
    const std::optional<tervane_grids::NadconName> nadcon =
        frame->nadgrids->find(',') == std::string::npos ? tervane_grids::nadcon_name(*frame->nadgrids) : std::nullopt;
    if (nadcon && nadcon->latitude) {
      files.push_back({kLatitudeGridFile, std::move(*frame->nadgrids)});
      files.push_back({kLongitudeGridFile, nadcon->partner});
    } else {
      files.push_back({kHorizontalGridFile, std::move(*frame->nadgrids)});
    }
    frame->nadgrids.reset();
    // The grids take the place of any towgs84 shift.
    frame->towgs84.reset();
  }
  if (geoid) files.push_back({kGeoidFile, std::move(*geoid)});
  if (files.empty()) return std::nullopt;
  if (states_shift(frame)) shift = frame->towgs84;
  if (frame != nullptr) frame->towgs84.reset();
  const ProjResult<std::string> source = format_wkt2_inner(plain, 2, wkt2019, false);
  if (!source) return source;
  const ProjResult<std::string> target = format_wkt2_inner(wgs84_hub(), 2, wkt2019, false);
  if (!target) return target;
  std::string out = "BOUNDCRS[\n";
  indent(out, 1);
  out.append("SOURCECRS[\n");
  out.append(*source);
  out.append("],\n");
  indent(out, 1);
  out.append("TARGETCRS[\n");
  out.append(*target);
  out.append("],\n");
  out.append(abridged_transformation_block(1, shift, files));
  out.push_back(']');
  return out;
}

std::optional<Crs> bound_to_wgs84(const Crs& crs) {
  if (crs.kind() != CrsKind::Geographic && crs.kind() != CrsKind::Geocentric && crs.kind() != CrsKind::Projected)
    return std::nullopt;
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (!states_shift(frame)) return std::nullopt;
  BoundCrs bound;
  bound.name = crs.name();
  bound.source_crs = crs;
  bound.target_crs = wgs84_hub();
  bound.transformation = frame->towgs84;
  return Crs(std::move(bound));
}

std::optional<Crs> compound_bound_to_wgs84(const CompoundCrs& compound) {
  if (compound.components.empty()) return std::nullopt;
  const Crs& horizontal = compound.components.front();
  std::optional<DatumShift> shift;
  Crs plain = horizontal;
  if (const auto* b = horizontal.get_if<BoundCrs>()) {
    // Its own datum's shift, if any, is what the bound one replaces.
    shift = wgs84_shift_of(*b);
    if (!shift) return std::nullopt;
    while (const auto* inner = plain.get_if<BoundCrs>()) plain = Crs(*inner->source_crs);
  } else if (const GeodeticReferenceFrame* frame = horizontal.geodetic_frame();
             states_shift(frame)) {
    shift = frame->towgs84;
  } else {
    return std::nullopt;
  }
  if (GeodeticReferenceFrame* frame = own_geodetic_frame(plain)) frame->towgs84.reset();
  CompoundCrs source = compound;
  source.components.front() = std::move(plain);
  BoundCrs bound;
  bound.name = compound.name;
  bound.source_crs = Crs(std::move(source));
  bound.target_crs = wgs84_hub();
  bound.transformation = shift;
  return Crs(std::move(bound));
}

ProjResult<std::string> format_wkt2_inner(const Crs& crs, std::size_t d, bool wkt2019, bool omit_id) {
  std::vector<std::string> ch;

  if (const auto* g = crs.get_if<GeographicCrs>()) {
    const bool three_d = g->cs.kind == CsKind::Ellipsoidal3D;
    ch.push_back(datum_or_ensemble_block_wkt2(d + 1, g->datum, wkt2019));
    ch.push_back(primem_block_wkt2(d + 1, g->datum.prime_meridian));
    ch.push_back(node(d + 1, "CS", three_d ? "ellipsoidal,3" : "ellipsoidal,2"));
    if (default_geographic_axes(g->cs)) {
      ch.push_back(node(d + 2, "AXIS", R"w("geodetic latitude (Lat)",north)w",
                        std::vector<std::string>{order(d + 3, "1"), angleunit(d + 3)}));
      ch.push_back(node(d + 2, "AXIS", R"w("geodetic longitude (Lon)",east)w",
                        std::vector<std::string>{order(d + 3, "2"), angleunit(d + 3)}));
      if (three_d)
        ch.push_back(node(d + 2, "AXIS", R"w("ellipsoidal height (h)",up)w",
                          std::vector<std::string>{order(d + 3, "3"), lengthunit(d + 3)}));
    } else {
      // Axes in another order or unit are written as they are: longitude
      // first stays longitude first.
      for (std::size_t i = 0; i < g->cs.axes.size(); ++i) {
        const Axis& a = g->cs.axes[i];
        ch.push_back(node(d + 2, "AXIS", q(axis_text(a)) + "," + std::string(to_string(a.direction)),
                          std::vector<std::string>{order(d + 3, std::to_string(i + 1)), axis_unit_node(d + 3, a.unit)}));
      }
    }
    usage_and_id(ch, d + 1, g->area_of_use, g->identifier, omit_id, wkt2019);
    return node(d, wkt2019 ? "GEOGCRS" : "GEODCRS", q(g->name), ch);
  }

  if (const auto* g = crs.get_if<GeocentricCrs>()) {
    ch.push_back(datum_or_ensemble_block_wkt2(d + 1, g->datum, wkt2019));
    ch.push_back(primem_block_wkt2(d + 1, g->datum.prime_meridian));
    ch.push_back(node(d + 1, "CS", "Cartesian,3"));
    // In the unit of the coordinates (a PROJ string's "units").
    const UnitOfMeasure unit = g->cs.axes.empty() ? UnitOfMeasure::metre() : g->cs.axes.front().unit;
    const auto unit_node = [&] { return unit.factor == 1.0 ? lengthunit(d + 3) : axis_unit_node(d + 3, unit); };
    ch.push_back(node(d + 2, "AXIS", R"w("(X)",geocentricX)w",
                      std::vector<std::string>{order(d + 3, "1"), unit_node()}));
    ch.push_back(node(d + 2, "AXIS", R"w("(Y)",geocentricY)w",
                      std::vector<std::string>{order(d + 3, "2"), unit_node()}));
    ch.push_back(node(d + 2, "AXIS", R"w("(Z)",geocentricZ)w",
                      std::vector<std::string>{order(d + 3, "3"), unit_node()}));
    usage_and_id(ch, d + 1, g->area_of_use, g->identifier, omit_id, wkt2019);
    return node(d, "GEODCRS", q(g->name), ch);
  }

  if (const auto* p = crs.get_if<ProjectedCrs>()) {
    // A key the projection leaves unread says nothing the reader could apply.
    const Conversion applied = detail::without_unread_keys(p->conversion, p->base_crs.datum);
    ch.push_back(basegeogcrs_block_wkt2(d + 1, p->base_crs, wkt2019));
    ch.push_back(conversion_block_wkt2_kw(d + 1, applied, "CONVERSION"));
    std::optional<Conversion> storage;
    projected_tail(ch, d, p->cs, written_axis_order(written_conversion(applied, storage), p->cs));
    usage_and_id(ch, d + 1, p->area_of_use, p->identifier, omit_id, wkt2019);
    return node(d, "PROJCRS", q(p->name), ch);
  }

  if (const auto* p = crs.get_if<DerivedProjectedCrs>()) {
    const std::vector<std::string> base{
        basegeogcrs_block_wkt2(d + 2, p->base_crs.base_crs, wkt2019),
        conversion_block_wkt2_kw(d + 2, detail::without_unread_keys(p->base_crs.conversion, p->base_crs.base_crs.datum),
                                 "CONVERSION")};
    ch.push_back(node(d + 1, "BASEPROJCRS", q(p->base_crs.name), base));
    // A plane transformation under its EPSG method, whatever form it was
    // built in, so that any reader applies it.
    if (const std::optional<plane::PlaneForm> form = plane::form_of(p->conversion))
      ch.push_back(plane::deriving_conversion_block(d + 1, *form));
    else
      ch.push_back(conversion_block_wkt2_kw(d + 1, p->conversion, "DERIVINGCONVERSION"));
    // The reader takes a derived projected CRS in metres whatever it says, so
    // its axes keep the metre text (a system without axes writes metres).
    projected_tail(ch, d, CoordinateSystem{});
    usage_and_id(ch, d + 1, p->area_of_use, p->identifier, omit_id, wkt2019);
    return node(d, "DERIVEDPROJCRS", q(p->name), ch);
  }

  if (const auto* v = crs.get_if<VerticalCrs>()) {
    if (v->datum.ensemble && wkt2019)
      ch.push_back(ensemble_block_wkt2(d + 1, *v->datum.ensemble));
    else if (v->datum.ensemble)
      ch.push_back(node(d + 1, "VDATUM", q(v->datum.ensemble->name)));
    else if (v->datum.identifier)
      ch.push_back(node(d + 1, "VDATUM", q(v->datum.name),
                        std::vector<std::string>{id_block_wkt2(d + 2, *v->datum.identifier)}));
    else
      ch.push_back(node(d + 1, "VDATUM", q(v->datum.name)));
    ch.push_back(node(d + 1, "CS", "vertical,1"));
    const VerticalAxis axis = vertical_axis(v->cs);
    ch.push_back(node(d + 2, "AXIS", axis.down ? R"w("depth (D)",down)w" : R"w("gravity-related height (H)",up)w",
                      std::vector<std::string>{axis_unit_node(d + 3, axis.unit)}));
    usage_and_id(ch, d + 1, v->area_of_use, v->identifier, omit_id, wkt2019);
    return node(d, "VERTCRS", q(v->name), ch);
  }

  if (const auto* c = crs.get_if<CompoundCrs>()) {
    // A shift to WGS 84 of the horizontal component is a bound CRS around
    // the whole compound CRS, whose components are single CRSs.
    if (const std::optional<Crs> bound = compound_bound_to_wgs84(*c))
      return format_wkt2_inner(*bound, d, wkt2019, omit_id);
    for (const auto& component : c->components)
      ch.push_back(TRY(format_wkt2_inner(component, d + 1, wkt2019, omit_id)));
    usage_and_id(ch, d + 1, c->area_of_use, c->identifier, omit_id, wkt2019);
    return node(d, "COMPOUNDCRS", q(c->name), ch);
  }

  if (const auto* b = crs.get_if<BoundCrs>()) {
    const std::string source = TRY(format_wkt2_inner(*b->source_crs, d + 2, wkt2019, omit_id));
    const std::string target = TRY(format_wkt2_inner(*b->target_crs, d + 2, wkt2019, omit_id));
    std::string out;
    indent(out, d);
    out.append("BOUNDCRS[\n");
    indent(out, d + 1);
    out.append("SOURCECRS[\n");
    out.append(source);
    out.append("],\n");
    indent(out, d + 1);
    out.append("TARGETCRS[\n");
    out.append(target);
    out.append("],\n");
    out.append(abridged_transformation_block(d + 1, b->transformation));
    out.push_back(']');
    return out;
  }

  if (const auto* t = crs.get_if<TemporalCrs>()) {
    ch.push_back(node(d + 1, "TDATUM", q(t->datum_name),
                      std::vector<std::string>{node(d + 2, "TIMEORIGIN", q(t->time_origin))}));
    const std::string cs_type = !t->cs_type.empty() ? t->cs_type : wkt2019 ? "TemporalDateTime" : "temporal";
    ch.push_back(node(d + 1, "CS", cs_type + ",1"));
    ch.push_back(node(d + 2, "AXIS", q(t->axis_name.empty() ? "time (T)" : t->axis_name) +
                                         (t->axis_past ? ",past" : ",future")));
    // The factor only where the text stated one: a calendar unit has none.
    if (!t->time_unit.empty())
      ch.push_back(node(d + 1, "TIMEUNIT",
                        t->time_unit_factor ? head_with_num(t->time_unit, *t->time_unit_factor) : q(t->time_unit)));
    if (t->identifier && !omit_id) ch.push_back(id_block_wkt2(d + 1, *t->identifier));
    return node(d, "TIMECRS", q(t->name), ch);
  }

  const auto& e = std::get<EngineeringCrs>(crs.value);
  ch.push_back(node(d + 1, "EDATUM", q(e.datum_name)));
  const CoordinateSystem cs = e.cs.axes.empty() ? CoordinateSystem::cartesian_2d_en_metre() : e.cs;
  ch.push_back(node(d + 1, "CS", "Cartesian," + std::to_string(cs.axes.size())));
  for (std::size_t i = 0; i < cs.axes.size(); ++i) {
    const Axis& a = cs.axes[i];
    ch.push_back(node(d + 2, "AXIS", q(axis_text(a)) + "," + std::string(to_string(a.direction)),
                      std::vector<std::string>{order(d + 3, std::to_string(i + 1)), axis_unit_node(d + 3, a.unit)}));
  }
  if (e.identifier && !omit_id) ch.push_back(id_block_wkt2(d + 1, *e.identifier));
  return node(d, "ENGCRS", q(e.name), ch);
}

// ---- WKT1 ----------------------------------------------------------------------

std::string authority_block_wkt1(std::size_t d, const Identifier& id) {
  std::string out;
  indent(out, d);
  out.append("AUTHORITY[");
  out.append(q(id.authority));
  out.push_back(',');
  out.append(q(id.code));
  out.push_back(']');
  return out;
}

std::string datum_block_wkt1(std::size_t d, const GeodeticReferenceFrame& datum) {
  std::vector<std::string> children;
  std::string head = head_with_num(ellipsoid_disp_name(datum), datum.ellipsoid.a);
  head.push_back(',');
  head.append(ellipsoid_rf_str(datum));
  children.push_back(node(d + 1, "SPHEROID", head));
  if (states_shift(&datum)) {
    const DatumShift& t = *datum.towgs84;
    std::string h;
    for (double v : {t.tx, t.ty, t.tz, t.rx, t.ry, t.rz, t.ds}) {
      if (!h.empty()) h.push_back(',');
      append_num(h, v);
    }
    children.push_back(node(d + 1, "TOWGS84", h));
  }
  // Its grids to WGS 84, as WKT1 writers name a datum's grids.
  if (datum.nadgrids) children.push_back(node(d + 1, "EXTENSION", "\"PROJ4_GRIDS\"," + q(*datum.nadgrids)));
  const std::string name = named_wgs84(datum) ? std::string("WGS_1984")
                           : datum.name.empty()  ? std::string("unknown")
                                                 : datum.name;
  const std::optional<Identifier>& id = datum.ensemble ? datum.ensemble->identifier : datum.identifier;
  if (id) children.push_back(authority_block_wkt1(d + 1, *id));
  return node(d, "DATUM", q(name), children);
}

std::string utm_params_wkt1(std::size_t d, std::string_view name, double value) {
  return node(d, "PARAMETER", head_with_num(name, value));
}

// The grids of a datum to WGS 84 as WKT1 carries them: an
// EXTENSION["PROJ4", ...] with the CRS's PROJ string; empty without.
std::string grids_extension_wkt1(std::size_t d, const Crs& crs) {
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (frame == nullptr || !frame->nadgrids) return {};
  // A geographic CRS's axes are the body's: the string is that of its
  // datum, with latitude and longitude in degrees.
  Crs horizontal = crs;
  if (auto* g = horizontal.get_if<GeographicCrs>()) g->cs = CoordinateSystem::ellipsoidal_2d_lat_long_deg();
  const ProjResult<std::string> text = horizontal.to_proj_string();
  if (!text) return {};
  return node(d, "EXTENSION", "\"PROJ4\"," + q(*text));
}

// A GEOGCS; with `grids_extension`, the EXTENSION["PROJ4", ...] of its
// datum's grids (a PROJCS states them for its base).
ProjResult<std::string> geogcs_wkt1(const Crs& crs, const GeographicCrs& g, std::size_t d, bool grids_extension) {
  std::vector<std::string> ch;
  // WKT1 has one unit for a GEOGCS, the angles': a height is read in
  // metres, and one in any other unit cannot be written.
  if (const std::optional<UnitOfMeasure> h = ellipsoidal_height_unit(g.cs);
      h && !(std::fabs(h->factor - 1.0) < 1e-15))
    return tervane_core::fail(tervane_core::ProjError::invalid_crs(
        std::nullopt, "WKT1 cannot state the unit \"" + h->name + "\" of the ellipsoidal height of \"" + g.name +
                          "\": a GEOGCS takes heights in metres"));
  ch.push_back(datum_block_wkt1(d + 1, g.datum));
  // WKT1 gives the unit of the coordinates, and of the meridian, once for
  // the GEOGCS: that of the axes (the grad of a few CRSs), else the degree.
  std::optional<UnitOfMeasure> unit;
  if (!g.cs.axes.empty()) {
    const UnitOfMeasure& u = g.cs.axes.front().unit;
    if (u.kind == UnitKind::Angular && std::isfinite(u.factor) && u.factor > 0.0 &&
        !(std::fabs(u.factor - kDegree) <= 1e-15 * kDegree))
      unit = u;
  }
  // Its reader takes a meridian in the GEOGCS unit, unless only degrees
  // make the number a longitude: one more than 180 degrees from Greenwich
  // whose number in the unit is within 180 would read as another meridian.
  const PrimeMeridian& pm = g.datum.prime_meridian;
  if (unit && std::fabs(pm.longitude / kDegree) > 180.0 && std::fabs(in_unit(pm.longitude, unit->factor)) <= 180.0)
    return tervane_core::fail(tervane_core::ProjError::invalid_crs(
        std::nullopt, "WKT1 cannot state the prime meridian \"" + pm.name + "\" of \"" + g.name + "\" at " +
                          fmt_num(pm.longitude / kDegree) + " degrees in the unit \"" + unit->name +
                          "\" of its GEOGCS: its reader takes the number as degrees"));
  ch.push_back(node(d + 1, "PRIMEM", primem_head(pm, unit ? unit->factor : kDegree)));
  ch.push_back(unit ? node(d + 1, "UNIT", head_with_num(unit->name, unit->factor))
                    : node(d + 1, "UNIT", kAngleUnitHead));
  // Only an order other than latitude, longitude, or a height, needs its
  // AXIS elements.
  if (!default_geographic_axes(g.cs) || g.cs.kind == CsKind::Ellipsoidal3D) {
    for (const Axis& a : g.cs.axes) {
      std::string word(to_string(a.direction));
      for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      ch.push_back(node(d + 1, "AXIS", q(a.name) + "," + word));
    }
  }
  if (grids_extension)
    if (std::string e = grids_extension_wkt1(d + 1, crs); !e.empty()) ch.push_back(std::move(e));
  if (g.identifier) ch.push_back(authority_block_wkt1(d + 1, *g.identifier));
  return node(d, "GEOGCS", q(g.name), ch);
}

ProjResult<std::string> projected_wkt1(const ProjectedCrs& p, std::size_t d) {
  std::vector<std::string> ch;
  // The base is written in degrees, the unit the projection's angles are
  // written in, whatever unit its own axes have.
  // (Its grids are in its DATUM, and in the PROJ string of the projected
  // CRS, written with it.)
  const Crs base(GeographicCrs{p.base_crs.name, p.base_crs.datum, CoordinateSystem::ellipsoidal_2d_lat_long_deg(),
                               p.base_crs.identifier, p.base_crs.area_of_use});
  ch.push_back(TRY(geogcs_wkt1(base, *base.get_if<GeographicCrs>(), d + 1, false)));

  std::optional<Conversion> storage;
  const Conversion applied = detail::without_unread_keys(p.conversion, p.base_crs.datum);
  const Conversion& c = written_conversion(applied, storage);
  const bool utm = c.proj_method == "utm";
  const std::optional<methods::EpsgForm> form = epsg_form_of(c);
  auto underscored = [](std::string_view text) {
    std::string out(text);
    for (char& ch_ : out)
      if (ch_ == ' ') ch_ = '_';
    return out;
  };
  std::string projection;
  if (utm) {
    projection = "Transverse_Mercator";
  } else if (form) {
    projection = form->method->wkt1.empty() ? underscored(form->method->name) : std::string(form->method->wkt1);
  } else {
    const std::string method = generic_method_name(c);
    if (auto w1 = mappings::wkt2_method_to_wkt1_name(method))
      projection = std::string(*w1);
    else
      projection = underscored(method);
  }
  ch.push_back(node(d + 1, "PROJECTION", q(projection)));

  // WKT1 gives lengths such as false easting in the PROJCS UNIT, where the
  // conversion stores metres: with any other unit they are converted on the
  // way out, exactly as the reader converts them on the way in (by the kind
  // its table gives the PROJ key).
  const auto unit = non_metre_unit(p.cs);
  auto length = [&](double metres) { return unit ? in_unit(metres, unit->factor) : metres; };
  auto is_length_key = [](std::string_view key) { return methods::proj_key_unit(key) == methods::ParamUnit::Length; };

  if (utm) {
    const bool south = has_key(c.proj_params, "south");
    ch.push_back(utm_params_wkt1(d + 1, "latitude_of_origin", 0.0));
    ch.push_back(utm_params_wkt1(d + 1, "central_meridian", utm_central_meridian(c.proj_params)));
    ch.push_back(utm_params_wkt1(d + 1, "scale_factor", 0.9996));
    ch.push_back(utm_params_wkt1(d + 1, "false_easting", length(500000.0)));
    ch.push_back(utm_params_wkt1(d + 1, "false_northing", length(south ? 10000000.0 : 0.0)));
  } else if (form) {
    const methods::Method& m = *form->method;
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const methods::MethodParam& mp = m.params[i];
      const std::string name = mp.wkt1.empty() ? underscored(mp.name) : std::string(mp.wkt1);
      const double value = mp.unit == methods::ParamUnit::Length ? length(form->values[i]) : form->values[i];
      ch.push_back(node(d + 1, "PARAMETER", head_with_num(name, value)));
    }
  } else if (write_named(c)) {
    for (const auto& param : c.parameters) {
      auto key = mappings::wkt_param_to_proj_key(param.name);
      if (!key) continue;
      auto w1 = mappings::proj_key_to_wkt1_param(*key);
      const double value = is_length_key(*key) ? length(param.value) : param.value;
      ch.push_back(node(d + 1, "PARAMETER", head_with_num(w1 ? *w1 : *key, value)));
    }
  } else {
    for (const auto& raw : c.proj_params) {
      if (!written_as_parameter(c, raw)) continue;
      auto w1 = mappings::proj_key_to_wkt1_param(raw.key);
      if (!raw.value) {
        ch.push_back(node(d + 1, "PARAMETER", q(w1 ? *w1 : raw.key)));
        continue;
      }
      // The stored text as it stands, not reparsed and not quoted, unless a
      // length must change unit or an angle is a sexagesimal text (written
      // in degrees).
      const std::optional<double> number = support::parse_f64(*raw.value);
      // (One that is no finite number is no parameter; WKT cannot say it.)
      if (number && !std::isfinite(*number)) continue;
      const std::optional<double> angle =
          number ? std::nullopt : methods::raw_value(raw, methods::proj_key_unit(raw.key));
      const std::string name = q(w1 ? *w1 : raw.key);
      if (number && unit && is_length_key(raw.key))
        ch.push_back(node(d + 1, "PARAMETER", name + "," + fmt_num(length(*number))));
      else if (angle)
        ch.push_back(node(d + 1, "PARAMETER", name + "," + fmt_num(*angle)));
      else if (number)
        ch.push_back(node(d + 1, "PARAMETER", name + "," + *raw.value));
      else
        ch.push_back(node(d + 1, "PARAMETER", name + "," + q(*raw.value)));
    }
  }
  ch.push_back(unit ? node(d + 1, "UNIT", head_with_num(unit->name, unit->factor))
                    : node(d + 1, "UNIT", kLengthUnitHead));
  // Axes are written only when a conversion written from its raw
  // parameters turns them.
  if (const std::string axis_order = written_axis_order(c, p.cs); axis_order != "en") {
    for (char letter : axis_order) {
      const AxisWord w = axis_word(letter);
      std::string word(w.direction);
      for (char& ch_ : word) ch_ = static_cast<char>(ch_ - 'a' + 'A');
      ch.push_back(node(d + 1, "AXIS", q(w.wkt1_name) + "," + word));
    }
  }
  if (std::string e = grids_extension_wkt1(d + 1, Crs(p)); !e.empty()) ch.push_back(std::move(e));
  if (p.identifier) ch.push_back(authority_block_wkt1(d + 1, *p.identifier));
  return node(d, "PROJCS", q(p.name), ch);
}

ProjResult<std::string> format_wkt1(const Crs& crs_in, std::size_t d) {
  // Only the source of a bound CRS is written, its transformation to WGS 84
  // as the TOWGS84 of its datum.
  const Crs* crs = &crs_in;
  std::optional<DatumShift> bound_shift;
  while (const auto* b = crs->get_if<BoundCrs>()) {
    if (!bound_shift) bound_shift = wgs84_shift_of(*b);
    crs = &*b->source_crs;
  }
  if (bound_shift) {
    Crs source = *crs;
    if (GeodeticReferenceFrame* frame = own_geodetic_frame(source)) {
      frame->towgs84 = bound_shift;
      frame->shift_from_name = false;
      return format_wkt1(source, d);
    }
  }

  std::vector<std::string> ch;
  if (const auto* g = crs->get_if<GeographicCrs>()) return geogcs_wkt1(*crs, *g, d, true);
  if (const auto* g = crs->get_if<GeocentricCrs>()) {
    ch.push_back(datum_block_wkt1(d + 1, g->datum));
    // A GEOCCS meridian is read in degrees whatever its linear UNIT.
    ch.push_back(node(d + 1, "PRIMEM", primem_head(g->datum.prime_meridian)));
    const UnitOfMeasure unit = g->cs.axes.empty() ? UnitOfMeasure::metre() : g->cs.axes.front().unit;
    ch.push_back(unit.factor == 1.0 ? node(d + 1, "UNIT", kLengthUnitHead)
                                    : node(d + 1, "UNIT", head_with_num(unit.name, unit.factor)));
    if (std::string e = grids_extension_wkt1(d + 1, *crs); !e.empty()) ch.push_back(std::move(e));
    if (g->identifier) ch.push_back(authority_block_wkt1(d + 1, *g->identifier));
    return node(d, "GEOCCS", q(g->name), ch);
  }
  if (const auto* p = crs->get_if<ProjectedCrs>()) return projected_wkt1(*p, d);
  if (const auto* v = crs->get_if<VerticalCrs>()) {
    // The geoid grids as WKT1 carries them, and the datum's identifier.
    std::vector<std::string> datum_children;
    if (v->datum.geoidgrids)
      datum_children.push_back(node(d + 2, "EXTENSION", "\"PROJ4_GRIDS\"," + q(*v->datum.geoidgrids)));
    if (v->datum.identifier && !v->datum.ensemble)
      datum_children.push_back(authority_block_wkt1(d + 2, *v->datum.identifier));
    ch.push_back(node(d + 1, "VERT_DATUM", q(v->datum.name) + ",2005", datum_children));
    const VerticalAxis axis = vertical_axis(v->cs);
    ch.push_back(std::fabs(axis.unit.factor - 1.0) < 1e-15 ? node(d + 1, "UNIT", kLengthUnitHead)
                                                          : node(d + 1, "UNIT", head_with_num(axis.unit.name, axis.unit.factor)));
    ch.push_back(node(d + 1, "AXIS", axis.down ? R"w("Depth",DOWN)w" : R"w("Gravity-related height",UP)w"));
    if (v->identifier) ch.push_back(authority_block_wkt1(d + 1, *v->identifier));
    return node(d, "VERT_CS", q(v->name), ch);
  }
  if (const auto* c = crs->get_if<CompoundCrs>()) {
    for (const auto& component : c->components) ch.push_back(TRY(format_wkt1(component, d + 1)));
    if (c->identifier) ch.push_back(authority_block_wkt1(d + 1, *c->identifier));
    return node(d, "COMPD_CS", q(c->name), ch);
  }
  // Derived projected, temporal and engineering CRSs have no WKT1 form.
  return format_wkt2_inner(*crs, d, true, false);
}

}  // namespace tervane_crs::wkt::formatter

namespace tervane_crs {

ProjResult<std::string> Crs::to_wkt(std::uint8_t version) const {
  if (version > 1) return wkt::formatter::format_wkt1(*this, 0);
  const bool wkt2019 = version == 0;
  if (auto gridded = wkt::formatter::grid_bound_wkt2(*this, wkt2019)) return std::move(*gridded);
  // WKT2 has no TOWGS84: a datum's shift to WGS 84 is written as the
  // transformation of a bound CRS around it.
  if (const std::optional<Crs> bound = wkt::formatter::bound_to_wgs84(*this))
    return wkt::formatter::format_wkt2_inner(*bound, 0, wkt2019, false);
  return wkt::formatter::format_wkt2_inner(*this, 0, wkt2019, false);
}

}  // namespace tervane_crs
