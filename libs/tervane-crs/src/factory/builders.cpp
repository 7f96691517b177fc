// Candidate builders: one registry record, hub record or pair of CRSs to
// one compiled candidate operation.

#include "tervane_crs/factory_builders.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "support/ascii.hpp"
#include "support/numeric.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_grids/local.hpp"
#include "tervane_projections/build.hpp"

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
  if (const auto* g = c.get_if<GeocentricCrs>()) {
    // Geocentric coordinates in another unit or about another meridian
    // than the metre and Greenwich, which the operations take.
    const std::string own = geocentric_conversion_step(c, inverse);
    if (own.empty()) return {};
    const std::string plain = "+proj=cart " + ellps_step_tokens(g->datum);
    return inverse ? own + " +step " + plain : plain + " +inv +step " + own;
  }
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

// Whether the CRS's own coordinate system has exactly two axes, and no
// third coordinate comes with them: a projection with a height of its own
// gives one.
bool two_axes(const Crs& crs) {
  const bool two = std::visit(
      [](const auto& c) {
        if constexpr (requires { c.cs.axes; }) return c.cs.axes.size() == 2;
        else return false;
      },
      crs.value);
  return two && !has_projection_height(crs);
}

// The CRS whose coordinates a geodetic operation takes at an end: a
// compound CRS's horizontal component (its height the third coordinate),
// else the CRS itself.
const Crs& geodetic_end(const Crs& crs) {
  const Crs& c = innermost(crs);
  if (const auto* compound = c.get_if<CompoundCrs>(); compound && !compound->components.empty())
    return compound->components.front();
  return crs;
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

// The axis of the CRS's heights: that of a vertical CRS, or of a compound
// CRS's vertical component.
const Axis* height_axis(const Crs& crs) {
  const Crs* c = &innermost(crs);
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.size() < 2) return nullptr;
    c = &innermost(compound->components[1]);
  }
  const auto* v = c->get_if<VerticalCrs>();
  if (v == nullptr || v->cs.axes.empty()) return nullptr;
  return &v->cs.axes.front();
}

// Heights in the axis's unit to metres; empty for the metre (or a unit
// without a usable factor).
std::string height_unit_step(const Crs& crs) {
  const Axis* axis = height_axis(crs);
  if (axis == nullptr) return {};
  const double f = axis->unit.factor;
  if (axis->unit.kind != UnitKind::Linear || !(f > 0.0) || f == 1.0) return {};
  std::string out = "+proj=unitconvert +z_in=";
  support::append_f64_shortest(out, f);
  out += " +z_out=m";
  return out;
}

// "+inv" added to the step, or taken away from it; a step that runs in
// one direction only runs in the other one of the inverted pipeline.
std::string toggled_inverse(std::string_view step) {
  std::string out;
  bool had = false;
  std::size_t i = 0;
  while (i < step.size()) {
    while (i < step.size() && step[i] == ' ') ++i;
    std::size_t j = i;
    while (j < step.size() && step[j] != ' ') ++j;
    if (j == i) break;
    std::string_view token = step.substr(i, j - i);
    if (token == "+omit_fwd") token = "+omit_inv";
    else if (token == "+omit_inv") token = "+omit_fwd";
    if (token == "+inv") {
      had = true;
    } else {
      if (!out.empty()) out += ' ';
      out += token;
    }
    i = j;
  }
  return had ? out : (out.empty() ? out : "+inv " + out);
}

// The steps of a step or pipeline text, without the pipeline's head; none
// for a pipeline with options of its own.
std::optional<std::vector<std::string>> split_steps(std::string_view text) {
  constexpr std::string_view kHead = "+proj=pipeline";
  constexpr std::string_view kStep = " +step ";
  std::vector<std::string> steps;
  if (text.starts_with(kHead)) {
    text.remove_prefix(kHead.size());
    if (!text.starts_with(kStep)) return std::nullopt;
    text.remove_prefix(kStep.size());
  }
  while (true) {
    const std::size_t at = text.find(kStep);
    steps.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + kStep.size());
  }
  return steps;
}

std::string with_flag(std::string_view steps, std::string_view flag) {
  std::string out;
  const std::optional<std::vector<std::string>> list = split_steps(steps);
  if (!list) return out;
  for (const std::string& step : *list) {
    if (step.empty()) continue;
    if (!out.empty()) out += " +step ";
    out += step;
    out += ' ';
    out += flag;
  }
  return out;
}

}  // namespace

// The steps of a candidate between two CRSs without heights whose way
// passes through geocentric coordinates, where there and back must be the
// identity. The height is kept aside, so that a call's third coordinate
// comes back as it was; but the shift changes the height, and the height
// taken on the way back (the caller's, not the one the shift gave) moves the
// point, by up to a few centimetres where the two ellipsoids differ much.
// One direction therefore first finds that height: it runs the way back,
// puts the caller's height in again, runs the way there, and starts from the
// horizontal position it had with the height so found. That direction is
// the forward one of the pipeline when `correct_forward` is set, its inverse
// otherwise, so that a candidate and the one built from the same operation
// the other way round run the same mappings.
std::string kept_height(std::span<const std::string> body, bool correct_forward) {
  std::string there;
  for (const std::string& t : body) {
    if (t.empty()) continue;
    if (!there.empty()) there += " +step ";
    there += t;
  }
  if (there.empty()) return there;
  const std::string back = inverted_text(there);
  // The correction as it runs, from the side it starts at.
  const std::string run = join_steps({"+proj=push +v_1 +v_2", correct_forward ? there : back,
                                      "+proj=pop +v_3 +step +proj=push +v_3", correct_forward ? back : there,
                                      "+proj=pop +v_1 +v_2"});
  const std::string correction =
      correct_forward ? with_flag(run, "+omit_inv") : with_flag(inverted_text(run), "+omit_fwd");
  return correct_forward ? join_steps({"+proj=push +v_3", correction, there, "+proj=pop +v_3"})
                         : join_steps({"+proj=push +v_3", there, correction, "+proj=pop +v_3"});
}

namespace {

// A record's text between two sides: the side steps around it, and a
// two-dimensional pair's height kept aside when the coordinates pass
// through another CRS of a datum.
std::optional<Transformation> compile_framed(const Crs& source, const Crs& target, std::string_view text,
                                             bool inverse, RecordEnd from, RecordEnd to) {
  const std::string into = record_end_steps(source, from, true);
  const std::string out = record_end_steps(target, to, false);
  std::string body;
  if (inverse) {
    body = inverted_text(text);
  } else {
    const std::optional<std::vector<std::string>> steps = split_steps(text);
    if (steps) {
      for (const std::string& step : *steps) body += (body.empty() ? "" : " +step ") + step;
    }
  }
  if (body.empty()) return std::nullopt;
  const bool guard = two_axes(source) && two_axes(target) && (from != RecordEnd::Own || to != RecordEnd::Own);
  const std::string texts[] = {guard ? "+proj=push +v_3" : "", into, body, out, guard ? "+proj=pop +v_3" : ""};
  return compile_candidate(source, target, make_pipeline(texts));
}

}  // namespace

bool has_two_axes(const Crs& crs) { return two_axes(crs); }

bool has_gravity_heights(const Crs& crs) {
  const auto* compound = innermost(crs).get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.size() != 2) return false;
  const auto* v = innermost(compound->components[1]).get_if<VerticalCrs>();
  if (v == nullptr || v->datum.geoidgrids) return false;
  // The unnamed datum of a PROJ string's vertical unit: heights above the
  // horizontal datum's ellipsoid.
  return v->datum.identifier.has_value() || !support::ascii_iequals(v->datum.name, "unknown");
}

bool has_projection_height(const Crs& crs) {
  const Crs* c = &innermost(crs);
  if (const auto* compound = c->get_if<CompoundCrs>()) {
    if (compound->components.empty()) return false;
    c = &innermost(compound->components.front());
  }
  if (const auto* p = c->get_if<ProjectedCrs>()) return tervane_projections::has_own_height(p->conversion.proj_method);
  if (const auto* d = c->get_if<DerivedProjectedCrs>())
    return tervane_projections::has_own_height(d->base_crs.conversion.proj_method);
  return false;
}

namespace {

bool is_null_grid(std::string_view name) {
  if (name.size() != 4) return false;
  constexpr std::string_view kNull = "null";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kNull[i]) return false;
  }
  return true;
}

}  // namespace

bool grids_available(const std::vector<std::string>& grids) {
  for (const std::string& g : grids) {
    if (g.empty() || is_null_grid(g)) continue;
    if (!tervane_grids::is_grid_available_locally(g)) return false;
  }
  return true;
}

namespace {

// The innermost scope of the thread.
thread_local DeferredCompilation* current_scope = nullptr;

}  // namespace

DeferredCompilation::DeferredCompilation(bool defer) : defer_(defer), previous_(current_scope) { current_scope = this; }

DeferredCompilation::~DeferredCompilation() { current_scope = previous_; }

std::shared_ptr<const Crs> DeferredCompilation::shared(const Crs& crs) {
  // A search builds its candidates between a few CRSs: its two sides, and
  // their components or bases.
  for (const std::shared_ptr<const Crs>& kept : crss_)
    if (*kept == crs) return kept;
  crss_.push_back(std::make_shared<const Crs>(crs));
  return crss_.back();
}

std::optional<Transformation> compile_candidate(const Crs& source, const Crs& target, std::string pipeline) {
  if (current_scope != nullptr && current_scope->defers())
    return Transformation::deferred(current_scope->shared(source), current_scope->shared(target), std::move(pipeline));
  auto t = Transformation::from_pipeline(source, target, std::move(pipeline));
  if (!t) return std::nullopt;
  return std::move(*t);
}

namespace {

struct Xyz3 {
  double x, y, z;
};

Xyz3 geocentric_of(const tervane_core::Ellipsoid& e, double lam, double phi, double h) {
  const double n = e.a / std::sqrt(1.0 - e.es * std::sin(phi) * std::sin(phi));
  return {(n + h) * std::cos(phi) * std::cos(lam), (n + h) * std::cos(phi) * std::sin(lam),
          (n * (1.0 - e.es) + h) * std::sin(phi)};
}

// Longitude and latitude in radians; two iterations bring the latitude of
// a point near the surface well below a micrometre, enough for an estimate.
std::pair<double, double> geographic_of(const tervane_core::Ellipsoid& e, const Xyz3& p) {
  const double r = std::hypot(p.x, p.y);
  double phi = std::atan2(p.z, r * (1.0 - e.es));
  for (int i = 0; i < 2; ++i) {
    const double n = e.a / std::sqrt(1.0 - e.es * std::sin(phi) * std::sin(phi));
    const double h = r / std::cos(phi) - n;
    phi = std::atan2(p.z, r * (1.0 - e.es * n / (n + h)));
  }
  return {std::atan2(p.y, p.x), phi};
}

// The record's shift in the small-angle position-vector form, or its
// inverse.
Xyz3 shifted(const HelmertOpRecord& r, bool inverse, const Xyz3& p) {
  constexpr double kArcSecond = 4.84813681109536e-06;
  const double rx = r.rx * kArcSecond, ry = r.ry * kArcSecond, rz = r.rz * kArcSecond;
  const double m = 1.0 + r.scale_difference * 1e-6;
  if (!inverse)
    return {r.tx + m * (p.x - rz * p.y + ry * p.z), r.ty + m * (rz * p.x + p.y - rx * p.z),
            r.tz + m * (-ry * p.x + rx * p.y + p.z)};
  const Xyz3 q{(p.x - r.tx) / m, (p.y - r.ty) / m, (p.z - r.tz) / m};
  return {q.x + rz * q.y - ry * q.z, -rz * q.x + q.y + rx * q.z, ry * q.x - rx * q.y + q.z};
}

}  // namespace

double dropped_height_drift(const Crs& source, const Crs& target, std::span<const HelmertLeg> legs, double lon,
                            double lat) {
  const GeodeticReferenceFrame* s = source.geodetic_frame();
  const GeodeticReferenceFrame* t = target.geodetic_frame();
  if (s == nullptr || t == nullptr) return 0.0;
  const tervane_core::Ellipsoid& es = s->ellipsoid;
  const tervane_core::Ellipsoid& et = t->ellipsoid;
  const double lam = lon * 0.017453292519943295, phi = lat * 0.017453292519943295;
  Xyz3 p = geocentric_of(es, lam, phi, 0.0);
  for (const HelmertLeg& leg : legs) p = shifted(*leg.record, leg.inverse, p);
  const auto [lam1, phi1] = geographic_of(et, p);
  Xyz3 q = geocentric_of(et, lam1, phi1, 0.0);
  for (auto it = legs.rbegin(); it != legs.rend(); ++it) q = shifted(*it->record, !it->inverse, q);
  const auto [lam2, phi2] = geographic_of(es, q);
  return es.a * std::hypot((lam2 - lam) * std::cos(phi), phi2 - phi);
}

std::string inverted_text(std::string_view text) {
  const std::optional<std::vector<std::string>> steps = split_steps(text);
  if (!steps) return {};
  std::string out;
  for (auto it = steps->rbegin(); it != steps->rend(); ++it) {
    const std::string step = toggled_inverse(*it);
    if (step.empty()) continue;
    if (!out.empty()) out += " +step ";
    out += step;
  }
  return out;
}

std::string record_end_steps(const Crs& crs, RecordEnd end, bool into) {
  const Crs& c = innermost(crs);
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  std::string steps;
  if (end == RecordEnd::Own) {
    steps = c.kind() == CrsKind::Geocentric ? unproj_step(crs) : height_unit_step(crs);
  } else if (end == RecordEnd::Height || end == RecordEnd::Depth) {
    // The side's heights in metres upwards, turned for a depth.
    steps = join_steps({height_up_steps(crs, true), end == RecordEnd::Depth ? "+proj=axisswap +order=1,2,-3" : ""});
  } else if (frame != nullptr) {
    const bool geocentric = c.kind() == CrsKind::Geocentric;
    const bool geographic = c.kind() == CrsKind::Geographic;
    if (end == RecordEnd::Geographic) {
      // Geographic coordinates on the datum's own meridian: a geographic
      // side of the same datum has them already.
      if (geocentric) {
        steps = join_steps({unproj_step(crs), "+proj=cart " + ellps_step_tokens(*frame) + " +inv",
                            pm_geographic_shift_step(*frame, false)});
      } else if (!geographic) {
        steps = join_steps({unproj_step(crs), pm_geographic_shift_step(*frame, false)});
      }
    } else {
      steps = join_steps({unproj_step(crs), source_pm_step(crs), cart_step(crs)});
    }
  }
  return into || steps.empty() ? steps : inverted_text(steps);
}

std::string height_up_steps(const Crs& crs, bool into) {
  const Axis* axis = height_axis(crs);
  if (axis == nullptr) return {};
  const std::string steps =
      join_steps({height_unit_step(crs), axis->direction == AxisDirection::Down ? "+proj=axisswap +order=1,2,-3" : ""});
  return into || steps.empty() ? steps : inverted_text(steps);
}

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

std::string join_steps(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out += " +step ";
    out += t;
  }
  return out;
}

std::string pipeline_of(std::initializer_list<std::string_view> texts) {
  constexpr std::string_view kPipeline = "+proj=pipeline";
  std::string out(kPipeline);
  for (std::string_view text : texts) {
    if (text.empty()) continue;
    if (text.starts_with(kPipeline)) out.append(text.substr(kPipeline.size()));
    else out.append(" +step ").append(text);
  }
  return out;
}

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
  // CRS definitions, written by helmert_tokens, take the same formula.)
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
                                                    const HelmertOpRecord& record, bool inverse, bool exact_inverse) {
  // A two-dimensional pair keeps its (absent) height out of the geocentric
  // round trip.
  const bool flat = two_axes(source) && two_axes(target);
  // A compound end (the registry's Helmert transformations to a CRS of
  // latitude, longitude and height) is geographic 3D on its horizontal
  // CRS's ellipsoid, its height in metres upwards the ellipsoidal height.
  const Crs& s = geodetic_end(source);
  const Crs& d = geodetic_end(target);
  if (s.geodetic_frame() == nullptr || d.geodetic_frame() == nullptr) return std::nullopt;
  const std::string into = &s == &source ? std::string() : height_up_steps(source, true);
  const std::string out_of = &d == &target ? std::string() : height_up_steps(target, false);
  std::optional<Transformation> t;
  if (flat && exact_inverse) {
    const std::string texts[] = {
        unproj_step(s), source_pm_step(s), cart_step(s), helmert_step(record, inverse),
        cart_step_inv(d), target_pm_step(d), proj_step(d),
    };
    const std::string kept[] = {kept_height(texts, inverse)};
    t = compile_candidate(source, target, make_pipeline(kept));
  } else {
    const std::string texts[] = {
        into,
        unproj_step(s),
        source_pm_step(s),
        flat ? "+proj=push +v_3" : "",
        cart_step(s),
        helmert_step(record, inverse),
        cart_step_inv(d),
        flat ? "+proj=pop +v_3" : "",
        target_pm_step(d),
        proj_step(d),
        out_of,
    };
    t = compile_candidate(source, target, make_pipeline(texts));
  }
  if (!t) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, "Helmert");
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  return op;
}

namespace {

// A geoid model's grid (from a geographic CRS's ellipsoidal heights) gives
// the height above the geoid, upwards, whatever its method's name says: a
// record whose own target CRS has a down axis (a depth) takes the height
// turned, D = N - h, as the record's CRSs are met on their own axes.
std::string geoid_along_target(const std::string& text, const Crs& source, const Crs& target, bool inverse,
                               RecordEnd from, RecordEnd to) {
  if (!text.starts_with("+proj=vgridshift ")) return text;
  const Crs& record_source = inverse ? target : source;
  const RecordEnd source_end = inverse ? to : from;
  if (source_end == RecordEnd::Height || source_end == RecordEnd::Depth ||
      innermost(record_source).kind() == CrsKind::Vertical)
    return text;
  const Crs& record_target = inverse ? source : target;
  const RecordEnd target_end = inverse ? from : to;
  bool down = target_end == RecordEnd::Depth;
  if (target_end == RecordEnd::Own) {
    const Axis* axis = height_axis(record_target);
    down = axis != nullptr && axis->direction == AxisDirection::Down;
  }
  return down ? text + " +step +proj=axisswap +order=1,2,-3" : text;
}

}  // namespace

std::optional<CoordinateOperation> build_grid_op(const Crs& source, const Crs& target, const GridOpRecord& record,
                                                 bool inverse, RecordEnd from, RecordEnd to) {
  std::optional<Transformation> t;
  const std::string text = geoid_along_target(record.proj_string, source, target, inverse, from, to);
  if (!inverse && from == RecordEnd::Own && to == RecordEnd::Own && record_end_steps(source, from, true).empty() &&
      record_end_steps(target, to, false).empty() && text == record.proj_string)
    t = compile_candidate(source, target, record.proj_string);
  else
    t = compile_framed(source, target, text, inverse, from, to);
  if (!t) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, "Grid-based shift");
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  op.grids = record.grids;
  return op;
}

std::optional<CoordinateOperation> build_other_op(const Crs& source, const Crs& target, const OtherOpRecord& record,
                                                  bool inverse, RecordEnd from, RecordEnd to) {
  if (record.proj_string.empty()) return std::nullopt;
  auto t = compile_framed(source, target, geoid_along_target(record.proj_string, source, target, inverse, from, to),
                          inverse, from, to);
  if (!t) return std::nullopt;
  // The probe is a point of the record's source CRS, which the operation
  // reaches backwards when it runs from the record's target; where the
  // sides are other CRSs of its datums, the database has checked it.
  if (record.probe && from == RecordEnd::Own && to == RecordEnd::Own &&
      !agrees_with_ballpark(inverse ? target : source, inverse ? source : target, *t, inverse, *record.probe))
    return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), record.name, record.method_name);
  op.accuracy = record.accuracy;
  op.extent_code = record.extent_code;
  op.grids = record.grids;
  return op;
}

bool other_record_agrees_with_ballpark(const Crs& source, const Crs& target, const OtherOpRecord& record) {
  if (!record.probe) return true;
  const std::string text[] = {record.proj_string};
  auto t = compile_candidate(source, target, make_pipeline(text));
  return t && agrees_with_ballpark(source, target, *t, false, *record.probe);
}

std::optional<CoordinateOperation> build_pivot_op(const Crs& source, const Crs& target, const PivotRecord& pivot,
                                                  const AuthorityDatabase& database,
                                                  std::optional<bool> correct_forward) {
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
  const std::string shift[] = {cart_step(source), helmert_step(*first, false), helmert_step(*second, true),
                               cart_step_inv(target)};
  std::string way = correct_forward && two_axes(source) && two_axes(target)
                        ? kept_height(shift, *correct_forward)
                        : make_pipeline(shift).substr(std::string_view("+proj=pipeline +step ").size());
  const std::string texts[] = {
      unproj_step(source), source_pm_step(source), way, target_pm_step(target), proj_step(target),
  };
  std::optional<Transformation> t = compile_candidate(source, target, make_pipeline(texts));
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), first->name + " + " + second->name + " (via hub " + pivot.hub + ")", "Helmert");
  op.accuracy = sum_if_any(first->accuracy, second->accuracy);
  if (area) op.area = AreaOfUse{std::nullopt, std::nullopt, area->west, area->south, area->east, area->north};
  op.via_hub = true;
  return op;
}

std::optional<CoordinateOperation> build_chained_op(const Crs& source, const Crs& target,
                                                    const CoordinateOperation& first,
                                                    const CoordinateOperation& second, bool registry_second) {
  const std::optional<std::vector<std::string>> a = split_steps(first.transformation.pipeline());
  const std::optional<std::vector<std::string>> b = split_steps(second.transformation.pipeline());
  if (!a || !b) return std::nullopt;
  std::vector<std::string> texts = *a;
  texts.insert(texts.end(), b->begin(), b->end());
  std::optional<Transformation> t = compile_candidate(source, target, make_pipeline(texts));
  if (!t) return std::nullopt;
  // The registry's candidate as it is (method, accuracy, area, grids and
  // rank), with the chain's operation and name.
  CoordinateOperation op = registry_second ? second : first;
  op.transformation = std::move(*t);
  op.name = registry_second ? "Shift of the source CRS to WGS 84 + " + second.name
                            : first.name + " + shift of the target CRS from WGS 84";
  op.steps.clear();
  return op;
}

namespace {

// A conversion between geographic (or projected) and geocentric
// coordinates, which the CRSs' own descriptions give whole: where the
// datums differ, each relates to WGS 84 as its step does.
std::optional<CoordinateOperation> described_conversion(const Crs& source, const Crs& target, std::string name,
                                                        std::string method) {
  const GeodeticReferenceFrame* s = source.geodetic_frame();
  const GeodeticReferenceFrame* t = target.geodetic_frame();
  if (s == nullptr || t == nullptr) return std::nullopt;
  ProjResult<std::string> text = create_operation_pipeline(source, target);
  if (!text) return std::nullopt;
  auto compiled = compile_candidate(source, target, std::move(*text));
  if (!compiled) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*compiled), std::move(name), std::move(method));
  if (s->is_equivalent(*t) || (!shifts(*s) && !shifts(*t))) op.accuracy = 0.0;
  return op;
}

}  // namespace

std::optional<CoordinateOperation> create_geographic_to_geocentric_op(const Crs& source, const Crs& target) {
  // Geocentric to geocentric is no such conversion.
  if (cart_step(source).empty()) return std::nullopt;
  return described_conversion(source, target, "Geographic to geocentric conversion", "Geographic to geocentric");
}

std::optional<CoordinateOperation> create_geocentric_to_geographic_op(const Crs& source, const Crs& target) {
  return described_conversion(source, target, "Geocentric to geographic conversion", "Geocentric to geographic");
}

std::optional<CoordinateOperation> ballpark_op(const Crs& source, const Crs& target) {
  if (source.coordinate_kind() == CrsKind::Vertical || target.coordinate_kind() == CrsKind::Vertical) {
    // A vertical CRS has no datum shift to WGS 84 to go by: its heights are
    // taken over unchanged, in metres upwards.
    const std::string texts[] = {height_up_steps(source, true), height_up_steps(target, false)};
    auto t = compile_candidate(source, target, make_pipeline(texts));
    if (!t) return std::nullopt;
    CoordinateOperation op = candidate(std::move(*t), "Ballpark vertical transformation", "Ballpark vertical");
    op.is_ballpark = true;
    return op;
  }
  ProjResult<std::string> text = create_operation_pipeline(source, target);
  if (!text) return std::nullopt;
  auto t = compile_candidate(source, target, std::move(*text));
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), "Ballpark geographic offset via WGS 84 geocentric hub", "Ballpark geocentric hub");
  op.is_ballpark = true;
  return op;
}

namespace {

// The vertical component of a compound CRS whose heights are above geoid
// grids, and its horizontal component.
struct GeoidPart {
  const Crs* horizontal = nullptr;
  const VerticalCrs* vertical = nullptr;
};

GeoidPart geoid_part(const Crs& crs) {
  const auto* c = innermost(crs).get_if<CompoundCrs>();
  if (c == nullptr || c->components.size() != 2) return {};
  const auto* v = c->components[1].get_if<VerticalCrs>();
  if (v == nullptr || !v->datum.geoidgrids) return {};
  return {&c->components.front(), v};
}

// The steps of a step or pipeline text appended to `out`; nothing for an
// empty text.
void append_steps(std::vector<std::string>& out, const std::string& text) {
  if (text.empty()) return;
  if (const auto steps = split_steps(text)) out.insert(out.end(), steps->begin(), steps->end());
}

// Heights above the geoid to heights above the ellipsoid of the horizontal
// datum (into), or back: the grid is read at the horizontal CRS's
// geographic coordinates on Greenwich, which the steps around it reach and
// leave.
std::vector<std::string> geoid_steps(const GeoidPart& part, bool into) {
  std::string grid = "+proj=vgridshift +grids=";
  tervane_engine::params::append_value(grid, *part.vertical->datum.geoidgrids);
  if (into) grid += " +inv";
  std::vector<std::string> out;
  for (const std::string& step : {unproj_step(*part.horizontal), source_pm_step(*part.horizontal), grid,
                                  target_pm_step(*part.horizontal), proj_step(*part.horizontal)})
    append_steps(out, step);
  return out;
}

// The false height ("z_0") of the projection of a compound CRS's
// horizontal part, which its step adds to the heights in metres: set aside
// around a horizontal operation, the heights take it apart from it, added
// on the way out of the projection (`into` false) or taken off on the way
// in. Nothing without one.
std::string false_height_step(const Crs& crs, bool into) {
  const auto* compound = innermost(crs).get_if<CompoundCrs>();
  if (compound == nullptr || compound->components.empty()) return {};
  const Crs& horizontal = innermost(compound->components.front());
  const Conversion* conversion = nullptr;
  if (const auto* p = horizontal.get_if<ProjectedCrs>()) conversion = &p->conversion;
  else if (const auto* d = horizontal.get_if<DerivedProjectedCrs>()) conversion = &d->base_crs.conversion;
  if (conversion == nullptr) return {};
  // The first occurrence is the one the step reads.
  const auto p = std::find_if(conversion->proj_params.begin(), conversion->proj_params.end(),
                              [](const RawParam& r) { return r.key == "z_0"; });
  if (p == conversion->proj_params.end() || !p->value) return {};
  const std::optional<double> z_0 = tervane_engine::number_of(*p->value);
  if (!z_0 || *z_0 == 0.0) return {};
  return "+proj=affine +zoff=" + support::format_f64_shortest(into ? -*z_0 : *z_0);
}

// Whether step b undoes step a: the same step, "+inv" on one of them only.
bool undoes(const std::string& a, const std::string& b) { return toggled_inverse(a) == toggled_inverse(toggled_inverse(b)); }

// The steps without a step run forwards and at once backwards (a
// projection left and entered again).
std::vector<std::string> without_undone(std::vector<std::string> steps) {
  std::vector<std::string> kept;
  for (std::string& step : steps) {
    if (!kept.empty() && undoes(kept.back(), step)) kept.pop_back();
    else kept.push_back(std::move(step));
  }
  return kept;
}

}  // namespace

namespace {

// Whether a candidate's horizontal result depends on the height it is
// given: a way through geocentric coordinates (or Molodensky's formulas),
// unless it keeps the height aside and finds it itself (see kept_height).
bool depends_on_height(std::string_view text) {
  if (text.find("+omit_") != std::string_view::npos) return false;
  // One that sets the height aside itself gives back the one it is given.
  if (text.starts_with("+proj=pipeline +step +proj=push +v_3 ") && text.ends_with(" +step +proj=pop +v_3"))
    return false;
  return text.find("+proj=cart") != std::string_view::npos || text.find("+proj=molodensky") != std::string_view::npos;
}

}  // namespace

std::optional<CoordinateOperation> wrap_horizontal_for_compound(const Crs& full_source, const Crs& full_target,
                                                                const CoordinateOperation& inner,
                                                                bool ballpark_vertical, bool height_through,
                                                                bool geoids) {
  const std::string& text = inner.transformation.pipeline();
  const GeoidPart source_geoid = geoids ? geoid_part(full_source) : GeoidPart{};
  const GeoidPart target_geoid = geoids ? geoid_part(full_target) : GeoidPart{};
  if (source_geoid.vertical != nullptr || target_geoid.vertical != nullptr) {
    // Heights above a geoid are ellipsoidal heights once the grid is
    // added: the datum shift carries them, as the step of the same options
    // does, and the target's geoid is taken off again.
    std::vector<std::string> steps;
    append_steps(steps, height_up_steps(full_source, true));
    if (source_geoid.vertical != nullptr)
      for (std::string& step : geoid_steps(source_geoid, true)) steps.push_back(std::move(step));
    if (!text.starts_with("+proj=pipeline +step +proj=noop")) append_steps(steps, text);
    if (target_geoid.vertical != nullptr)
      for (std::string& step : geoid_steps(target_geoid, false)) steps.push_back(std::move(step));
    append_steps(steps, height_up_steps(full_target, false));
    auto t = compile_candidate(full_source, full_target, make_pipeline(without_undone(std::move(steps))));
    if (!t) return std::nullopt;
    CoordinateOperation op = candidate(std::move(*t), inner.name, "Compound (horizontal + geoid)");
    op.accuracy = inner.accuracy;
    op.extent_code = inner.extent_code;
    op.area = inner.area;
    op.grids = inner.grids;
    op.is_ballpark = inner.is_ballpark;
    op.via_hub = inner.via_hub;
    return op;
  }
  // The heights set aside are taken over as heights in metres upwards: a
  // depth or a height in feet on either side is turned on the way. Carried
  // through, they are the ellipsoidal heights the operation takes and gives.
  const std::string into_up = height_up_steps(full_source, true);
  const std::string out_of_up = height_up_steps(full_target, false);
  const std::string false_height_in = height_through ? std::string() : false_height_step(full_source, true);
  const std::string false_height_out = height_through ? std::string() : false_height_step(full_target, false);
  std::string way = height_through ? text : pipeline_of({"+proj=push +v_3", text, "+proj=pop +v_3"});
  if (!height_through && depends_on_height(text)) {
    // The candidate takes the height set aside as the height at its
    // source, as it runs forwards; run backwards it first finds the height
    // it gave, so that there and back is the identity far from the
    // candidate's area too, where the shift moves heights most.
    if (const std::optional<std::vector<std::string>> steps = split_steps(text)) way = kept_height(*steps, false);
  }
  auto t = compile_candidate(full_source, full_target,
                             pipeline_of({into_up, false_height_in, way, false_height_out, out_of_up}));
  if (!t) return std::nullopt;
  CoordinateOperation op =
      candidate(std::move(*t), ballpark_vertical ? inner.name + " + ballpark vertical transformation" : inner.name,
                "Compound (horizontal + ballpark vertical)");
  op.accuracy = inner.accuracy;
  op.extent_code = inner.extent_code;
  op.area = inner.area;
  op.grids = inner.grids;
  op.is_ballpark = ballpark_vertical || inner.is_ballpark;
  op.ballpark_heights_only = op.is_ballpark && !inner.is_ballpark;
  op.via_hub = inner.via_hub;
  return op;
}

std::optional<CoordinateOperation> build_height_op(const Crs& full_source, const Crs& full_target, const Crs& place,
                                                   bool place_is_target, const Crs& vertical_source,
                                                   const Crs& vertical_target, const CoordinateOperation& vertical,
                                                   const CoordinateOperation* horizontal, std::optional<GeoBox> area) {
  std::vector<std::string> steps;
  append_steps(steps, height_up_steps(full_source, true));
  append_steps(steps, false_height_step(full_source, true));
  append_steps(steps, height_up_steps(vertical_source, false));
  const auto horizontal_steps = [&] {
    if (horizontal == nullptr) return;
    steps.emplace_back("+proj=push +v_3");
    if (!horizontal->transformation.pipeline().starts_with("+proj=pipeline +step +proj=noop"))
      append_steps(steps, horizontal->transformation.pipeline());
    steps.emplace_back("+proj=pop +v_3");
  };
  if (place_is_target) horizontal_steps();
  // The height operation reads longitude and latitude on Greenwich, and
  // the position goes back to where it was. Its offsets do not depend on
  // the height, which a projection's false height may shift meanwhile.
  const std::string to_place = join_steps({unproj_step(place), source_pm_step(place)});
  append_steps(steps, to_place);
  const std::size_t before = steps.size();
  append_steps(steps, vertical.transformation.pipeline());
  if (steps.size() == before) return std::nullopt;
  if (!to_place.empty()) append_steps(steps, inverted_text(to_place));
  append_steps(steps, height_up_steps(vertical_target, true));
  if (!place_is_target) horizontal_steps();
  append_steps(steps, false_height_step(full_target, false));
  append_steps(steps, height_up_steps(full_target, false));
  auto t = compile_candidate(full_source, full_target, make_pipeline(without_undone(std::move(steps))));
  if (!t) return std::nullopt;
  CoordinateOperation op = candidate(std::move(*t), horizontal != nullptr ? horizontal->name + " + " + vertical.name
                                                                          : vertical.name,
                                     "Compound (horizontal + vertical)");
  op.accuracy = horizontal != nullptr ? sum_if_any(horizontal->accuracy, vertical.accuracy) : vertical.accuracy;
  if (area) op.area = AreaOfUse{std::nullopt, std::nullopt, area->west, area->south, area->east, area->north};
  else op.extent_code = vertical.extent_code;
  op.grids = vertical.grids;
  if (horizontal != nullptr) {
    op.grids.insert(op.grids.end(), horizontal->grids.begin(), horizontal->grids.end());
    op.is_ballpark = horizontal->is_ballpark;
    op.via_hub = horizontal->via_hub;
  }
  return op;
}

ProjResult<Transformation> CoordinateOperation::recompiled_transformation() const {
  return Transformation::from_pipeline(transformation.source_crs(), transformation.target_crs(),
                                       transformation.pipeline());
}

}  // namespace tervane_crs
