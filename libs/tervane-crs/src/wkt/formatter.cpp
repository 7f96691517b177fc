#include "tervane_crs/wkt/formatter.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "support/numeric.hpp"
#include "tervane_crs/wkt/mappings.hpp"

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

// The zone of a UTM conversion; a zone text that does not read counts as 0.
// Longitudes are computed in double so that an absurd zone cannot overflow.
double utm_central_meridian(std::span<const RawParam> params) {
  const auto zone = support::parse_i64(utm_zone_str(params)).value_or(0);
  return static_cast<double>(zone) * 6.0 - 183.0;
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

// USAGE and ID of a CRS at `depth`, appended to its children.
void usage_and_id(std::vector<std::string>& children, std::size_t depth, const std::optional<AreaOfUse>& area,
                  const std::optional<Identifier>& id, bool omit_id) {
  if (area) children.push_back(usage_block(depth, *area));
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

std::string primem_head(const PrimeMeridian& pm) {
  if (is_greenwich(pm)) return R"w("Greenwich",0)w";
  return head_with_num(pm.name, in_unit(pm.longitude, kDegree));
}

void projected_tail(std::vector<std::string>& children, std::size_t d, const CoordinateSystem& cs) {
  children.push_back(node(d + 1, "CS", "Cartesian,2"));
  for (auto& axis : projected_axes_wkt2(d + 2, cs)) children.push_back(std::move(axis));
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

bool is_wgs84_datum(const GeodeticReferenceFrame& datum) noexcept {
  if (datum.proj_datum && *datum.proj_datum == "WGS84") return true;
  return std::fabs(datum.ellipsoid.a - 6378137.0) < 0.5 && std::fabs(datum.ellipsoid.rf - 298.257223563) < 0.000001;
}

std::string ellipsoid_rf_str(const GeodeticReferenceFrame& datum) {
  const auto& e = datum.ellipsoid;
  if (e.es == 0.0) return "0";
  if (e.literal_rf) return fmt_num(*e.literal_rf);
  // Recomputed from es, so that an ellipsoid given by two axes writes the
  // inverse flattening those axes imply.
  const double denom = 1.0 - std::sqrt(1.0 - e.es);
  if (e.f != 0.0 && denom != 0.0) return fmt_num(1.0 / denom);
  return fmt_num(HUGE_VAL);
}

std::string ellipsoid_disp_name(const GeodeticReferenceFrame& datum) {
  if (datum.ellipsoid_name) return *datum.ellipsoid_name;
  if (is_wgs84_datum(datum)) return "WGS 84";
  if (datum.proj_ellps) return *datum.proj_ellps;
  return "unknown";
}

std::string datum_or_ensemble_block_wkt2(std::size_t d, const GeodeticReferenceFrame& datum) {
  if (datum.ensemble) return ensemble_block_wkt2(d, *datum.ensemble);
  std::string head = q(ellipsoid_disp_name(datum));
  head.push_back(',');
  append_num(head, datum.ellipsoid.a);
  head.push_back(',');
  head.append(ellipsoid_rf_str(datum));
  const std::string ellipsoid[] = {node(d + 1, "ELLIPSOID", head, std::vector<std::string>{lengthunit(d + 2)})};
  const std::string name = is_wgs84_datum(datum) ? std::string("World Geodetic System 1984")
                           : datum.name.empty()  ? std::string("unknown")
                                                 : datum.name;
  return node(d, "DATUM", q(name), ellipsoid);
}

std::string ensemble_block_wkt2(std::size_t d, const DatumEnsemble& ensemble) {
  std::vector<std::string> children;
  for (const auto& m : ensemble.members) children.push_back(node(d + 1, "MEMBER", q(m.name)));
  if (ensemble.ellipsoid) {
    const auto& e = *ensemble.ellipsoid;
    std::string head = head_with_num(e.name, e.semi_major_axis);
    head.push_back(',');
    if (e.inverse_flattening == 0.0)
      head.push_back('0');
    else
      append_num(head, e.inverse_flattening);
    children.push_back(node(d + 1, "ELLIPSOID", head, std::vector<std::string>{lengthunit(d + 2)}));
  }
  std::string accuracy = fmt_num(ensemble.accuracy);
  if (std::isfinite(ensemble.accuracy) && ensemble.accuracy == std::trunc(ensemble.accuracy)) accuracy.append(".0");
  children.push_back(node(d + 1, "ENSEMBLEACCURACY", accuracy));
  return node(d, "ENSEMBLE", q(ensemble.name), children);
}

std::string primem_block_wkt2(std::size_t d, const PrimeMeridian& pm) {
  // The longitude is written in degrees, the unit of the ANGLEUNIT child.
  return node(d, "PRIMEM", primem_head(pm), std::vector<std::string>{angleunit(d + 1)});
}

std::string basegeogcrs_block_wkt2(std::size_t d, const GeographicCrs& base, bool wkt2019) {
  std::vector<std::string> children{datum_or_ensemble_block_wkt2(d + 1, base.datum),
                                    primem_block_wkt2(d + 1, base.datum.prime_meridian)};
  if (base.identifier) children.push_back(id_block_wkt2(d + 1, *base.identifier));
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

std::string conversion_block_wkt2_kw(std::size_t d, const Conversion& c, std::string_view keyword) {
  const bool utm = c.proj_method == "utm";
  const bool south = has_key(c.proj_params, "south");

  std::string display;
  if (utm) {
    display = "UTM zone ";
    display.append(utm_zone_str(c.proj_params));
    display.push_back(south ? 'S' : 'N');
  } else {
    display = c.method_name.empty() ? c.proj_method : c.method_name;
  }

  std::string method = c.method_name;
  if (method.empty()) {
    auto m = mappings::proj_token_to_wkt2_method(c.proj_method);
    method = m ? std::string(*m) : c.proj_method;
  }

  std::vector<std::string> children;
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
  } else if (!c.parameters.empty()) {
    for (const auto& p : c.parameters)
      children.push_back(parameter_node_wkt2(d + 1, p.name, unit_kind_word(p.unit.kind), p.value));
  } else {
    for (const auto& p : c.proj_params) {
      if (p.key == "south" || p.key == "zone" || !p.value) continue;
      auto w2 = mappings::proj_key_to_wkt2_param(p.key);
      if (!w2) continue;
      children.push_back(parameter_node_wkt2(d + 1, w2->name, w2->unit_kind, support::parse_f64(*p.value).value_or(0.0)));
    }
  }
  return node(d, keyword, q(display), children);
}

std::vector<std::string> projected_axes_wkt2(std::size_t d, const CoordinateSystem& cs) {
  // Easting and northing always; only the unit follows the coordinate system.
  const auto unit = non_metre_unit(cs);
  auto unit_node = [&] {
    return unit ? node(d + 1, "LENGTHUNIT", head_with_num(unit->name, unit->factor)) : lengthunit(d + 1);
  };
  return {node(d, "AXIS", R"w("(E)",east)w", std::vector<std::string>{order(d + 1, "1"), unit_node()}),
          node(d, "AXIS", R"w("(N)",north)w", std::vector<std::string>{order(d + 1, "2"), unit_node()})};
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

std::string usage_block(std::size_t d, const AreaOfUse& area) {
  std::string out;
  indent(out, d);
  out.append("USAGE[\n");
  out.append(node(d + 1, "SCOPE", q(area.scope ? *area.scope : std::string_view("Geodesy"))));
  out.append(",\n");
  out.append(node(d + 1, "AREA", q(area.description ? *area.description : std::string_view("World"))));
  out.append(",\n");
  std::string bbox;
  for (double v : {area.south, area.west, area.north, area.east}) {
    if (!bbox.empty()) bbox.push_back(',');
    append_num(bbox, v);
  }
  out.append(node(d + 1, "BBOX", bbox));
  out.push_back(']');
  return out;
}

std::string abridged_transformation_block(std::size_t d, const std::optional<DatumShift>& shift) {
  std::vector<std::string> children;
  auto param = [&](std::string_view name, double value) {
    children.push_back(node(d + 1, "PARAMETER", head_with_num(name, value)));
  };
  const bool seven = shift && (shift->form == DatumShiftKind::SevenParameter || shift->rx != 0.0 ||
                               shift->ry != 0.0 || shift->rz != 0.0 || shift->ds != 0.0);
  const std::string_view method = (!shift || seven) ? "Position Vector transformation (geog2D domain)"
                                                    : "Geocentric translations (geog2D domain)";
  children.push_back(node(d + 1, "METHOD", q(method)));
  if (shift) {
    param("X-axis translation", shift->tx);
    param("Y-axis translation", shift->ty);
    param("Z-axis translation", shift->tz);
    if (seven) {
      param("X-axis rotation", shift->rx);
      param("Y-axis rotation", shift->ry);
      param("Z-axis rotation", shift->rz);
      // A scale factor, where the shift stores parts per million.
      param("Scale difference", 1.0 + shift->ds * 0.000001);
    }
  }
  return node(d, "ABRIDGEDTRANSFORMATION", q("Transformation"), children);
}

// ---- WKT2 CRS ------------------------------------------------------------------

ProjResult<std::string> format_wkt2_inner(const Crs& crs, std::size_t d, bool wkt2019, bool omit_id) {
  std::vector<std::string> ch;

  if (const auto* g = crs.get_if<GeographicCrs>()) {
    const bool three_d = g->cs.kind == CsKind::Ellipsoidal3D;
    ch.push_back(datum_or_ensemble_block_wkt2(d + 1, g->datum));
    ch.push_back(primem_block_wkt2(d + 1, g->datum.prime_meridian));
    ch.push_back(node(d + 1, "CS", three_d ? "ellipsoidal,3" : "ellipsoidal,2"));
    ch.push_back(node(d + 2, "AXIS", R"w("geodetic latitude (Lat)",north)w",
                      std::vector<std::string>{order(d + 3, "1"), angleunit(d + 3)}));
    ch.push_back(node(d + 2, "AXIS", R"w("geodetic longitude (Lon)",east)w",
                      std::vector<std::string>{order(d + 3, "2"), angleunit(d + 3)}));
    if (three_d)
      ch.push_back(node(d + 2, "AXIS", R"w("ellipsoidal height (h)",up)w",
                        std::vector<std::string>{order(d + 3, "3"), lengthunit(d + 3)}));
    usage_and_id(ch, d + 1, g->area_of_use, g->identifier, omit_id);
    return node(d, wkt2019 ? "GEOGCRS" : "GEODCRS", q(g->name), ch);
  }

  if (const auto* g = crs.get_if<GeocentricCrs>()) {
    ch.push_back(datum_or_ensemble_block_wkt2(d + 1, g->datum));
    ch.push_back(primem_block_wkt2(d + 1, g->datum.prime_meridian));
    ch.push_back(node(d + 1, "CS", "Cartesian,3"));
    ch.push_back(node(d + 2, "AXIS", R"w("(X)",geocentricX)w",
                      std::vector<std::string>{order(d + 3, "1"), lengthunit(d + 3)}));
    ch.push_back(node(d + 2, "AXIS", R"w("(Y)",geocentricY)w",
                      std::vector<std::string>{order(d + 3, "2"), lengthunit(d + 3)}));
    ch.push_back(node(d + 2, "AXIS", R"w("(Z)",geocentricZ)w",
                      std::vector<std::string>{order(d + 3, "3"), lengthunit(d + 3)}));
    usage_and_id(ch, d + 1, g->area_of_use, g->identifier, omit_id);
    return node(d, "GEODCRS", q(g->name), ch);
  }

  if (const auto* p = crs.get_if<ProjectedCrs>()) {
    ch.push_back(basegeogcrs_block_wkt2(d + 1, p->base_crs, wkt2019));
    ch.push_back(conversion_block_wkt2_kw(d + 1, p->conversion, "CONVERSION"));
    projected_tail(ch, d, p->cs);
    usage_and_id(ch, d + 1, p->area_of_use, p->identifier, omit_id);
    return node(d, "PROJCRS", q(p->name), ch);
  }

  if (const auto* p = crs.get_if<DerivedProjectedCrs>()) {
    const std::vector<std::string> base{basegeogcrs_block_wkt2(d + 2, p->base_crs.base_crs, wkt2019),
                                        conversion_block_wkt2_kw(d + 2, p->base_crs.conversion, "CONVERSION")};
    ch.push_back(node(d + 1, "BASEPROJCRS", q(p->base_crs.name), base));
    ch.push_back(conversion_block_wkt2_kw(d + 1, p->conversion, "DERIVINGCONVERSION"));
    // The reader takes a derived projected CRS in metres whatever it says, so
    // its axes keep the metre text (a system without axes writes metres).
    projected_tail(ch, d, CoordinateSystem{});
    usage_and_id(ch, d + 1, p->area_of_use, p->identifier, omit_id);
    return node(d, "DERIVEDPROJCRS", q(p->name), ch);
  }

  if (const auto* v = crs.get_if<VerticalCrs>()) {
    if (v->datum.ensemble)
      ch.push_back(ensemble_block_wkt2(d + 1, *v->datum.ensemble));
    else
      ch.push_back(node(d + 1, "VDATUM", q(v->datum.name)));
    ch.push_back(node(d + 1, "CS", "vertical,1"));
    ch.push_back(node(d + 2, "AXIS", R"w("gravity-related height (H)",up)w", std::vector<std::string>{lengthunit(d + 3)}));
    usage_and_id(ch, d + 1, v->area_of_use, v->identifier, omit_id);
    return node(d, "VERTCRS", q(v->name), ch);
  }

  if (const auto* c = crs.get_if<CompoundCrs>()) {
    const bool component_omit = c->identifier.has_value() || omit_id;
    for (const auto& component : c->components)
      ch.push_back(TRY(format_wkt2_inner(component, d + 1, wkt2019, component_omit)));
    usage_and_id(ch, d + 1, c->area_of_use, c->identifier, omit_id);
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
    ch.push_back(node(d + 1, "CS", "TemporalDateTime,1"));
    ch.push_back(node(d + 2, "AXIS", R"w("time (T)",future)w"));
    ch.push_back(node(d + 1, "TIMEUNIT", q(t->time_unit) + ",1"));
    if (t->identifier && !omit_id) ch.push_back(id_block_wkt2(d + 1, *t->identifier));
    return node(d, "TIMECRS", q(t->name), ch);
  }

  const auto& e = std::get<EngineeringCrs>(crs.value);
  ch.push_back(node(d + 1, "EDATUM", q(e.datum_name)));
  ch.push_back(node(d + 1, "CS", "Cartesian,2"));
  ch.push_back(node(d + 2, "AXIS", R"w("E",east)w"));
  ch.push_back(node(d + 2, "AXIS", R"w("N",north)w"));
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
  if (const auto& t = datum.towgs84) {
    const double values[] = {t->tx, t->ty, t->tz, t->rx, t->ry, t->rz, t->ds};
    bool nonzero = false;
    for (double v : values) nonzero = nonzero || !(v == 0.0);  // NaN counts as not zero
    if (nonzero) {
      std::string h;
      for (double v : values) {
        if (!h.empty()) h.push_back(',');
        append_num(h, v);
      }
      children.push_back(node(d + 1, "TOWGS84", h));
    }
  }
  const std::string name = is_wgs84_datum(datum) ? std::string("WGS_1984")
                           : datum.name.empty()  ? std::string("unknown")
                                                 : datum.name;
  return node(d, "DATUM", q(name), children);
}

std::string utm_params_wkt1(std::size_t d, std::string_view name, double value) {
  return node(d, "PARAMETER", head_with_num(name, value));
}

ProjResult<std::string> projected_wkt1(const ProjectedCrs& p, std::size_t d) {
  std::vector<std::string> ch;
  const Crs base(GeographicCrs{p.base_crs.name, p.base_crs.datum, p.base_crs.cs, p.base_crs.identifier,
                               p.base_crs.area_of_use});
  ch.push_back(TRY(format_wkt1(base, d + 1)));

  const Conversion& c = p.conversion;
  std::string projection;
  if (c.proj_method == "utm") {
    projection = "Transverse_Mercator";
  } else if (auto w1 = mappings::wkt2_method_to_wkt1_name(c.method_name)) {
    projection = std::string(*w1);
  } else {
    projection = c.method_name;
    for (char& ch_ : projection)
      if (ch_ == ' ') ch_ = '_';
  }
  ch.push_back(node(d + 1, "PROJECTION", q(projection)));

  // WKT1 gives lengths such as false easting in the PROJCS UNIT, where the
  // conversion stores metres: with any other unit they are converted on the
  // way out, exactly as the reader converts them on the way in (by the kind
  // its table gives the PROJ key).
  const auto unit = non_metre_unit(p.cs);
  auto length = [&](double metres) { return unit ? in_unit(metres, unit->factor) : metres; };
  auto is_length_key = [](std::string_view key) {
    auto w2 = mappings::proj_key_to_wkt2_param(key);
    return w2 && w2->unit_kind == "length";
  };

  if (c.proj_method == "utm") {
    const bool south = has_key(c.proj_params, "south");
    ch.push_back(utm_params_wkt1(d + 1, "latitude_of_origin", 0.0));
    ch.push_back(utm_params_wkt1(d + 1, "central_meridian", utm_central_meridian(c.proj_params)));
    ch.push_back(utm_params_wkt1(d + 1, "scale_factor", 0.9996));
    ch.push_back(utm_params_wkt1(d + 1, "false_easting", length(500000.0)));
    ch.push_back(utm_params_wkt1(d + 1, "false_northing", length(south ? 10000000.0 : 0.0)));
  } else if (!c.parameters.empty()) {
    for (const auto& param : c.parameters) {
      auto key = mappings::wkt_param_to_proj_key(param.name);
      if (!key) continue;
      auto w1 = mappings::proj_key_to_wkt1_param(*key);
      if (!w1) continue;
      const double value = is_length_key(*key) ? length(param.value) : param.value;
      ch.push_back(node(d + 1, "PARAMETER", head_with_num(*w1, value)));
    }
  } else {
    for (const auto& raw : c.proj_params) {
      if (raw.key == "south" || raw.key == "zone" || !raw.value) continue;
      auto w1 = mappings::proj_key_to_wkt1_param(raw.key);
      if (!w1) continue;
      // The stored text as it stands, not reparsed and not quoted, unless a
      // length must change unit; a text that does not read stays as it is.
      std::optional<double> metres;
      if (unit && is_length_key(raw.key)) metres = support::parse_f64(*raw.value);
      ch.push_back(node(d + 1, "PARAMETER", q(*w1) + "," + (metres ? fmt_num(length(*metres)) : *raw.value)));
    }
  }
  ch.push_back(unit ? node(d + 1, "UNIT", head_with_num(unit->name, unit->factor))
                    : node(d + 1, "UNIT", kLengthUnitHead));
  if (p.identifier) ch.push_back(authority_block_wkt1(d + 1, *p.identifier));
  return node(d, "PROJCS", q(p.name), ch);
}

ProjResult<std::string> format_wkt1(const Crs& crs_in, std::size_t d) {
  // Only the source of a bound CRS is written; its datum's own TOWGS84 is
  // all that remains of the shift.
  const Crs* crs = &crs_in;
  while (const auto* b = crs->get_if<BoundCrs>()) crs = &*b->source_crs;

  std::vector<std::string> ch;
  if (const auto* g = crs->get_if<GeographicCrs>()) {
    ch.push_back(datum_block_wkt1(d + 1, g->datum));
    // The GEOGCS unit is the degree, so the meridian is written in degrees.
    ch.push_back(node(d + 1, "PRIMEM", primem_head(g->datum.prime_meridian)));
    ch.push_back(node(d + 1, "UNIT", kAngleUnitHead));
    if (g->identifier) ch.push_back(authority_block_wkt1(d + 1, *g->identifier));
    return node(d, "GEOGCS", q(g->name), ch);
  }
  if (const auto* g = crs->get_if<GeocentricCrs>()) {
    ch.push_back(datum_block_wkt1(d + 1, g->datum));
    // A GEOCCS meridian is read in degrees whatever its linear UNIT.
    ch.push_back(node(d + 1, "PRIMEM", primem_head(g->datum.prime_meridian)));
    ch.push_back(node(d + 1, "UNIT", kLengthUnitHead));
    if (g->identifier) ch.push_back(authority_block_wkt1(d + 1, *g->identifier));
    return node(d, "GEOCCS", q(g->name), ch);
  }
  if (const auto* p = crs->get_if<ProjectedCrs>()) return projected_wkt1(*p, d);
  if (const auto* v = crs->get_if<VerticalCrs>()) {
    ch.push_back(node(d + 1, "VERT_DATUM", q(v->datum.name) + ",2005"));
    ch.push_back(node(d + 1, "UNIT", kLengthUnitHead));
    ch.push_back(node(d + 1, "AXIS", R"w("Gravity-related height",UP)w"));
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
  if (version == 0) return wkt::formatter::format_wkt2_inner(*this, 0, true, false);
  if (version == 1) return wkt::formatter::format_wkt2_inner(*this, 0, false, false);
  return wkt::formatter::format_wkt1(*this, 0);
}

}  // namespace tervane_crs
