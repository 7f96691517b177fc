// Candidate builders: one registry record, hub record or pair of CRSs to
// one compiled candidate operation.

#include "tervane_crs/factory_builders.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "support/numeric.hpp"

namespace tervane_crs {

namespace {

// The time of a coordinate that has none.
constexpr double kNoTime = std::numeric_limits<double>::infinity();

// A bound CRS carries the coordinates of its source.
const Crs& innermost(const Crs& crs) {
  const Crs* c = &crs;
  while (const auto* bound = c->get_if<BoundCrs>()) c = &*bound->source_crs;
  return *c;
}

std::string projection_step(const Conversion& conversion, const GeodeticReferenceFrame& frame, bool inverse) {
  return join_step({"+proj=" + conversion.proj_method, raw_params_string(conversion.proj_params),
                    ellps_step_tokens(frame), pm_offset_token(frame), inverse ? "+inv" : ""});
}

// The deriving conversion of a derived projected CRS works on plane
// coordinates and takes no ellipsoid.
std::string deriving_step(const Conversion& conversion, bool inverse) {
  return join_step({"+proj=" + conversion.proj_method, raw_params_string(conversion.proj_params),
                    inverse ? "+inv" : ""});
}

std::string projection_steps(const Crs& crs, bool inverse) {
  const Crs& c = innermost(crs);
  if (const auto* p = c.get_if<ProjectedCrs>()) return projection_step(p->conversion, p->base_crs.datum, inverse);
  if (const auto* d = c.get_if<DerivedProjectedCrs>()) {
    const std::string base = projection_step(d->base_crs.conversion, d->base_crs.base_crs.datum, inverse);
    const std::string derived = deriving_step(d->conversion, inverse);
    return inverse ? derived + " +step " + base : base + " +step " + derived;
  }
  return {};
}

std::string pm_step(const Crs& crs, bool inverse) {
  if (const auto* g = innermost(crs).get_if<GeographicCrs>()) return pm_geographic_shift_step(g->datum, inverse);
  return {};
}

// Whether the CRS's own coordinate system has exactly two axes; compound,
// bound, temporal and engineering CRSs have none of their own.
bool has_two_axes(const Crs& crs) {
  return std::visit(
      [](const auto& c) {
        if constexpr (requires { c.cs.axes; }) return c.cs.axes.size() == 2;
        else return false;
      },
      crs.value);
}

bool nonzero_shift(const std::optional<DatumShift>& s) {
  return s && (s->tx != 0 || s->ty != 0 || s->tz != 0 || s->rx != 0 || s->ry != 0 || s->rz != 0 || s->ds != 0);
}

std::optional<Transformation> compile(const Crs& source, const Crs& target, std::string pipeline) {
  auto t = Transformation::from_pipeline(source, target, std::move(pipeline));
  if (!t) return std::nullopt;
  return std::move(*t);
}

CoordinateOperation candidate(Transformation t, std::string name, std::string method) {
  return CoordinateOperation{.accuracy = std::nullopt,
                             .transformation = std::move(t),
                             .name = std::move(name),
                             .steps = {},
                             .grids = {},
                             .method = std::move(method),
                             .extent_code = std::nullopt,
                             .area = std::nullopt,
                             .is_ballpark = false};
}

// Whether an operation from `from` to `to` (run backwards when
// `backwards`) agrees with the ballpark at a point (x, y) of `from` and a
// step h there: it takes the point no further from where the ballpark does
// than five times the image of the step, and its local linear map differs
// from the ballpark's by less than a tenth. A datum shift is small against
// both. A registry record whose values put the point in the wrong CRS,
// count its offsets twice or drop them is not: the dataset has such
// polynomials, which the method's formula would take kilometres away.
// Where the ballpark cannot be run there, nothing is decided against the
// operation.
bool agrees_with_ballpark(const Crs& from, const Crs& to, const Transformation& op, bool backwards,
                          const std::array<double, 3>& probe) {
  const std::optional<CoordinateOperation> ballpark = ballpark_op(from, to);
  if (!ballpark) return true;
  const double x = probe[0], y = probe[1], h = probe[2];
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(h) && h > 0.0)) return true;
  const Xyzt points[3] = {{x, y, 0.0, kNoTime}, {x + h, y, 0.0, kNoTime}, {x, y + h, 0.0, kNoTime}};
  double a[3][2], b[3][2];
  for (int i = 0; i < 3; ++i) {
    const ProjResult<Xyzt> r = backwards ? op.transform_inverse(points[i]) : op.transform(points[i]);
    if (!r || !std::isfinite((*r)[0]) || !std::isfinite((*r)[1])) return false;
    const ProjResult<Xyzt> q = ballpark->transformation.transform(points[i]);
    if (!q || !std::isfinite((*q)[0]) || !std::isfinite((*q)[1])) return true;
    for (int k = 0; k < 2; ++k) {
      a[i][k] = (*r)[k];
      b[i][k] = (*q)[k];
    }
  }
  double map_difference = 0.0, map_size = 0.0;
  for (int i = 1; i < 3; ++i) {
    for (int k = 0; k < 2; ++k) {
      const double da = (a[i][k] - a[0][k]) / h, db = (b[i][k] - b[0][k]) / h;
      map_difference += (da - db) * (da - db);
      map_size += db * db;
    }
  }
  const double offset = std::hypot(a[0][0] - b[0][0], a[0][1] - b[0][1]);
  return map_difference <= 0.01 * map_size && offset <= 5.0 * h * std::sqrt(map_size);
}

std::optional<double> sum_if_any(const std::optional<double>& a, const std::optional<double>& b) {
  if (a && b) return *a + *b;
  return a ? a : b;
}

}  // namespace

std::string cart_step(const Crs& crs) {
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (frame == nullptr || innermost(crs).kind() == CrsKind::Geocentric) return {};
  return join_step({"+proj=cart", ellps_step_tokens(*frame)});
}

std::string cart_step_inv(const Crs& crs) {
  std::string step = cart_step(crs);
  if (!step.empty()) step += " +inv";
  return step;
}

std::string unproj_step(const Crs& crs) { return projection_steps(crs, true); }

std::string proj_step(const Crs& crs) { return projection_steps(crs, false); }

std::string source_pm_step(const Crs& crs) { return pm_step(crs, true); }

std::string target_pm_step(const Crs& crs) { return pm_step(crs, false); }

std::string make_pipeline(std::span<const std::string> texts) {
  std::string out = "+proj=pipeline +step ";
  bool first = true;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!first) out += " +step ";
    out += t;
    first = false;
  }
  if (first) out += "+proj=noop";
  return out;
}

GeocentricShift geocentric_helmert_steps(const GeodeticReferenceFrame& source, const GeodeticReferenceFrame& target) {
  GeocentricShift out;
  if (source.is_equivalent(target)) return out;
  const bool s = nonzero_shift(source.towgs84);
  const bool t = nonzero_shift(target.towgs84);
  if (!s && !t) return out;
  if (s) out.texts.push_back(helmert_tokens(*source.towgs84, false));
  if (t) out.texts.push_back(helmert_tokens(*target.towgs84, true));
  out.shifted = true;
  return out;
}

DatumShift record_shift(const HelmertOpRecord& r) {
  DatumShift shift;
  shift.form = r.seven_parameter ? DatumShiftKind::SevenParameter : DatumShiftKind::ThreeParameter;
  shift.tx = r.tx;
  shift.ty = r.ty;
  shift.tz = r.tz;
  shift.rx = r.rx;
  shift.ry = r.ry;
  shift.rz = r.rz;
  shift.ds = r.scale_difference;
  return shift;
}

std::string helmert_step(const HelmertOpRecord& r, bool inverse) {
  const bool rates = r.rate_tx != 0 || r.rate_ty != 0 || r.rate_tz != 0 || r.rate_rx != 0 || r.rate_ry != 0 ||
                     r.rate_rz != 0 || r.rate_scale_difference != 0;
  // Each method applies its parameters as IOGP defines it: the small-angle
  // rotation matrix unless the method is a full-matrix one, and a
  // Molodensky-Badekas transformation about its pivot point. (The shifts of
  // CRS definitions, written by helmert_tokens, keep their exact matrix.)
  std::string out = r.pivot ? "+proj=molobadekas" : "+proj=helmert";
  const auto add = [&out](const char* key, double value) {
    out += key;
    support::append_f64_shortest(out, value);
  };
  add(" +x=", r.tx);
  add(" +y=", r.ty);
  add(" +z=", r.tz);
  // The rotation convention is named wherever a rotation may act: the
  // rotation rates need it even where the rotations themselves are zero.
  // The full-matrix methods are coordinate-frame ones, defined by the
  // product R3(rz) R2(ry) R1(rx) of the exact rotations: that is the
  // engine's exact coordinate-frame matrix with the method's own signs.
  // (The exact position-vector matrix with the signs reversed is its
  // transpose, the rotations composed in the other order.)
  const auto turned = [&r](double v) { return r.full_matrix && v != 0.0 ? -v : v; };
  if (r.seven_parameter || rates || r.pivot) {
    add(" +rx=", turned(r.rx));
    add(" +ry=", turned(r.ry));
    add(" +rz=", turned(r.rz));
    add(" +s=", r.scale_difference);
    out += r.full_matrix ? " +convention=coordinate_frame +exact" : " +convention=position_vector";
  }
  if (r.pivot) {
    add(" +px=", (*r.pivot)[0]);
    add(" +py=", (*r.pivot)[1]);
    add(" +pz=", (*r.pivot)[2]);
  } else if (rates) {
    const std::pair<const char*, double> tokens[] = {
        {" +dx=", r.rate_tx},  {" +dy=", r.rate_ty},  {" +dz=", r.rate_tz},
        {" +drx=", turned(r.rate_rx)}, {" +dry=", turned(r.rate_ry)}, {" +drz=", turned(r.rate_rz)},
        {" +ds=", r.rate_scale_difference}, {" +t_epoch=", r.epoch.value_or(0.0)},
    };
    for (const auto& [key, value] : tokens) add(key, value);
  }
  if (inverse) out += " +inv";
  return out;
}

std::optional<CoordinateOperation> build_helmert_op(const Crs& source, const Crs& target,
                                                    const HelmertOpRecord& record, bool inverse) {
  // A two-dimensional pair keeps its (absent) height out of the geocentric
  // round trip.
  const bool guard = has_two_axes(source) && has_two_axes(target);
  const std::string texts[] = {
      unproj_step(source),
      source_pm_step(source),
      guard ? "+proj=push +v_3" : "",
      cart_step(source),
      helmert_step(record, inverse),
      cart_step_inv(target),
      guard ? "+proj=pop +v_3" : "",
      target_pm_step(target),
      proj_step(target),
  };
  auto t = compile(source, target, make_pipeline(texts));
  if (!t) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, "Helmert");
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  return op;
}

std::optional<CoordinateOperation> build_grid_op(const Crs& source, const Crs& target, const GridOpRecord& record) {
  auto t = compile(source, target, record.proj_string);
  if (!t) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, "Grid-based shift");
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  op.grids = record.grids;
  return op;
}

std::optional<CoordinateOperation> build_other_op(const Crs& source, const Crs& target, const OtherOpRecord& record,
                                                  bool inverse) {
  if (record.proj_string.empty()) return std::nullopt;
  if (inverse && !record.reversible) return std::nullopt;
  // An operation of several steps runs backwards as a whole.
  const bool steps = record.proj_string.find(" +step ") != std::string::npos;
  std::string pipeline = !inverse ? "+proj=pipeline +step "
                         : steps  ? "+proj=pipeline +inv +step "
                                  : "+proj=pipeline +step +inv ";
  pipeline += record.proj_string;
  auto t = compile(source, target, std::move(pipeline));
  if (!t) return std::nullopt;
  // The probe is a point of the record's source CRS, which the operation
  // reaches backwards when it runs from the record's target.
  if (record.probe && !agrees_with_ballpark(inverse ? target : source, inverse ? source : target, *t, inverse,
                                            *record.probe))
    return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, record.method_name);
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  op.grids = record.grids;
  return op;
}

std::optional<CoordinateOperation> build_pivot_op(const Crs& source, const Crs& target, const PivotRecord& pivot,
                                                  const AuthorityDatabase& database) {
  const std::optional<HelmertOpRecord> first =
      pivot.source_leg ? pivot.source_leg : database.helmert_op_by_code(pivot.source_helmert_code);
  if (!first) return std::nullopt;
  const std::optional<HelmertOpRecord> second =
      pivot.target_leg ? pivot.target_leg : database.helmert_op_by_code(pivot.target_helmert_code);
  if (!second) return std::nullopt;
  // Where the route holds: where both legs do.
  std::optional<GeoBox> area = pivot.area;
  if (!area) {
    const std::optional<GeoBox> a = first->extent_code ? database.extent_bbox(*first->extent_code) : std::nullopt;
    const std::optional<GeoBox> b = second->extent_code ? database.extent_bbox(*second->extent_code) : std::nullopt;
    if (a && b) {
      area = intersect_boxes(*a, *b);
      if (!area) return std::nullopt;
    } else {
      area = a ? a : b;
    }
  }
  const std::string texts[] = {
      unproj_step(source),
      source_pm_step(source),
      cart_step(source),
      helmert_step(*first, false),
      helmert_step(*second, true),
      cart_step_inv(target),
      target_pm_step(target),
      proj_step(target),
  };
  auto t = compile(source, target, make_pipeline(texts));
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), first->name + " + " + second->name + " (via hub " + pivot.hub + ")", "Helmert");
  op.accuracy = sum_if_any(first->accuracy, second->accuracy);
  if (area) op.area = AreaOfUse{std::nullopt, std::nullopt, area->west, area->south, area->east, area->north};
  return op;
}

std::optional<CoordinateOperation> create_geographic_to_geocentric_op(const Crs& source, const Crs& target) {
  const GeodeticReferenceFrame* s = source.geodetic_frame();
  const GeodeticReferenceFrame* t = target.geodetic_frame();
  if (s == nullptr || t == nullptr) return std::nullopt;
  std::string cart = cart_step(source);
  if (cart.empty()) return std::nullopt;
  GeocentricShift shift = geocentric_helmert_steps(*s, *t);
  std::vector<std::string> texts{unproj_step(source), source_pm_step(source), std::move(cart)};
  for (std::string& h : shift.texts) texts.push_back(std::move(h));
  auto compiled = compile(source, target, make_pipeline(texts));
  if (!compiled) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*compiled), "Geographic to geocentric conversion", "Geographic to geocentric");
  if (!shift.shifted) op.accuracy = 0.0;
  return op;
}

std::optional<CoordinateOperation> create_geocentric_to_geographic_op(const Crs& source, const Crs& target) {
  const GeodeticReferenceFrame* s = source.geodetic_frame();
  const GeodeticReferenceFrame* t = target.geodetic_frame();
  if (s == nullptr || t == nullptr) return std::nullopt;
  GeocentricShift shift = geocentric_helmert_steps(*s, *t);
  // After a shift the coordinates are on the target datum; without one
  // they are still on the source's.
  std::vector<std::string> texts = std::move(shift.texts);
  texts.push_back("+proj=cart " + ellps_step_tokens(shift.shifted ? *t : *s) + " +inv");
  texts.push_back(target_pm_step(target));
  texts.push_back(proj_step(target));
  auto compiled = compile(source, target, make_pipeline(texts));
  if (!compiled) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*compiled), "Geocentric to geographic conversion", "Geocentric to geographic");
  if (!shift.shifted) op.accuracy = 0.0;
  return op;
}

std::optional<CoordinateOperation> ballpark_op(const Crs& source, const Crs& target) {
  auto t = create_operation(source, target);
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), "Ballpark geographic offset via WGS 84 geocentric hub", "Ballpark geocentric hub");
  op.is_ballpark = true;
  return op;
}

std::optional<CoordinateOperation> wrap_horizontal_for_compound(const Crs& full_source, const Crs& full_target,
                                                                const CoordinateOperation& inner,
                                                                bool ballpark_vertical) {
  constexpr std::string_view kPipeline = "+proj=pipeline";
  const std::string& text = inner.transformation.pipeline();
  std::string pipeline = "+proj=pipeline +step +proj=push +v_3";
  if (std::string_view(text).starts_with(kPipeline)) {
    pipeline.append(text, kPipeline.size());
  } else {
    pipeline += " +step ";
    pipeline += text;
  }
  pipeline += " +step +proj=pop +v_3";
  auto t = compile(full_source, full_target, std::move(pipeline));
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), ballpark_vertical ? inner.name + " + ballpark vertical transformation" : inner.name,
                "Compound (horizontal + ballpark vertical)");
  op.accuracy = inner.accuracy;
  op.extent_code = inner.extent_code;
  op.area = inner.area;
  op.grids = inner.grids;
  op.is_ballpark = ballpark_vertical || inner.is_ballpark;
  return op;
}

ProjResult<Transformation> CoordinateOperation::recompiled_transformation() const {
  return Transformation::from_pipeline(transformation.source_crs(), transformation.target_crs(),
                                       transformation.pipeline());
}

}  // namespace tervane_crs
