// Operations between two CRSs that need no database: the pipeline text is
// written from what the CRSs say about themselves and compiled by the engine.

#include "tervane_crs/operation.hpp"

#include <cmath>
#include <vector>

#include "proj_text.hpp"
#include "tervane_core/prime_meridian.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_crs {

namespace {

using detail::append_part;
using detail::num;

bool nonzero(const std::optional<DatumShift>& s) noexcept { return s && !is_zero_shift(*s); }

// Ellipsoids that put a geographic position at the same geocentric point.
bool same_shape(const Ellipsoid& x, const Ellipsoid& y) noexcept {
  return std::fabs(x.a - y.a) < 1e-9 && std::fabs(x.es - y.es) < 1e-16;
}

bool equals_ignoring_ascii_case(std::string_view x, std::string_view y) noexcept {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

// "+proj=<method> <raw parameters>" with the frame's ellipsoid and prime
// meridian, and "+inv" when inverse.
std::string projection_step(const Conversion& conversion, const GeodeticReferenceFrame& frame, bool inverse) {
  std::string step = "+proj=" + conversion.proj_method;
  detail::append_raw_params(step, conversion.proj_params);
  append_part(step, ellps_step_tokens(frame));
  append_part(step, pm_offset_token(frame));
  if (inverse) step += " +inv";
  return step;
}

// The conversion from a derived projected CRS's base to the CRS itself
// works on plane coordinates: it takes no ellipsoid or prime meridian.
std::string deriving_step(const Conversion& conversion, bool inverse) {
  std::string step = "+proj=" + conversion.proj_method;
  detail::append_raw_params(step, conversion.proj_params);
  if (inverse) step += " +inv";
  return step;
}

// What a side of the operation is, after a bound CRS has been replaced by
// its innermost source: a bound CRS's coordinates are its source's, and its
// transformation to WGS 84 takes the place of the source datum's own shift.
struct Side {
  const Crs* crs;
  GeodeticReferenceFrame frame;

  // Geocentric coordinates the datum shifts take as they are: in metres,
  // on Greenwich.
  bool is_geocentric() const { return crs->kind() == CrsKind::Geocentric && geocentric_conversion_step(*crs, false).empty(); }
};

ProjResult<Side> resolve(const Crs& crs) {
  const Crs* c = &crs;
  std::optional<DatumShift> bound_shift;
  while (const auto* bound = c->get_if<BoundCrs>()) {
    if (!bound_shift) bound_shift = wgs84_shift_of(*bound);
    c = &*bound->source_crs;
  }
  const GeodeticReferenceFrame* frame = c->geodetic_frame();
  if (frame == nullptr) return tervane_core::fail(ProjError::Other);
  Side side{c, *frame};
  if (bound_shift) side.frame.towgs84 = bound_shift;
  return side;
}

// The steps from the side's coordinates to geographic radians on
// Greenwich (or, for a target, back); geocentric sides in metres on
// Greenwich have none.
void push_side_steps(std::vector<std::string>& steps, const Side& side, bool is_source) {
  const bool inverse = is_source;
  auto push = [&](std::string step) {
    if (!step.empty()) steps.push_back(std::move(step));
  };
  switch (side.crs->kind()) {
    case CrsKind::Geographic: push(pm_geographic_shift_step(side.frame, inverse)); break;
    case CrsKind::Geocentric: push(geocentric_conversion_step(*side.crs, inverse)); break;
    case CrsKind::Projected:
      push(projection_step(std::get<ProjectedCrs>(side.crs->value).conversion, side.frame, inverse));
      break;
    case CrsKind::DerivedProjected: {
      const auto& d = std::get<DerivedProjectedCrs>(side.crs->value);
      if (is_source) {
        push(deriving_step(d.conversion, true));
        push(projection_step(d.base_crs.conversion, side.frame, true));
      } else {
        push(projection_step(d.base_crs.conversion, side.frame, false));
        push(deriving_step(d.conversion, false));
      }
      break;
    }
    default: break;
  }
}

}  // namespace

ProjResult<Transformation> Transformation::from_pipeline(Crs source, Crs target, std::string pipeline) {
  Transformation t = deferred(std::move(source), std::move(target), std::move(pipeline));
  TRY(t.compile());
  return t;
}

Transformation Transformation::deferred(Crs source, Crs target, std::string pipeline) {
  return deferred(std::make_shared<const Crs>(std::move(source)), std::make_shared<const Crs>(std::move(target)),
                  std::move(pipeline));
}

Transformation Transformation::deferred(std::shared_ptr<const Crs> source, std::shared_ptr<const Crs> target,
                                        std::string pipeline) {
  return Transformation(std::make_shared<Program>(), std::move(source), std::move(target), std::move(pipeline));
}

const Transformation::Program& Transformation::program() const {
  Program& p = *program_;
  if (p.ready.load(std::memory_order_acquire)) return p;
  const std::lock_guard guard(p.compiling);
  if (!p.ready.load(std::memory_order_relaxed)) {
    auto pj = tervane_engine::create::create(pipeline_);
    if (pj) {
      p.pj.emplace(std::move(*pj));
      p.sole = tervane_engine::sole_step(*p.pj);
    } else {
      p.error = pj.error();
    }
    p.ready.store(true, std::memory_order_release);
  }
  return p;
}

ProjResult<void> Transformation::compile() const {
  const Program& p = program();
  if (!p.pj) return tervane_core::fail(*p.error);
  return {};
}

ProjResult<Xyzt> Transformation::run(int direction, Xyzt c) const {
  const Program& p = program();
  if (p.sole) return tervane_engine::run_sole(*p.sole, direction, c);
  if (!p.pj) return tervane_core::fail(*p.error);
  return tervane_engine::create::trans(*p.pj, direction, c);
}

ProjResult<Xyzt> Transformation::transform(Xyzt c) const { return run(1, c); }

ProjResult<Xyzt> Transformation::transform_inverse(Xyzt c) const { return run(-1, c); }

ProjResult<Transformation> create_operation(const Crs& source, const Crs& target) {
  std::string pipeline = TRY(create_operation_pipeline(source, target));
  return Transformation::from_pipeline(source, target, std::move(pipeline));
}

ProjResult<std::string> create_operation_pipeline(const Crs& source, const Crs& target) {
  const Side s = TRY(resolve(source));
  const Side t = TRY(resolve(target));

  std::vector<std::string> steps;
  push_side_steps(steps, s, true);
  // Where the coordinates are: geocentric (metres on Greenwich) or
  // geographic, and on which ellipsoid.
  bool geocentric = s.is_geocentric();
  Ellipsoid on = s.frame.ellipsoid;
  std::string ellps = ellps_step_tokens(s.frame);
  const auto to_geographic = [&] {
    if (geocentric) steps.push_back(join_step({"+proj=cart", ellps, "+inv"}));
    geocentric = false;
  };
  const auto to_geocentric = [&] {
    if (!geocentric) steps.push_back(join_step({"+proj=cart", ellps}));
    geocentric = true;
  };
  // A datum without a shift to WGS 84 has WGS 84's latitude, longitude
  // and height: the coordinates pass to another ellipsoid unchanged as
  // geographic ones (geocentric ones, which would name another point, are
  // turned into geographic ones first).
  const auto carry_to = [&](const Ellipsoid& e, std::string tokens) {
    if (!same_shape(on, e)) to_geographic();
    on = e;
    ellps = std::move(tokens);
  };
  static const Ellipsoid kWgs84 = *Ellipsoid::named("WGS84");
  if (!s.frame.is_equivalent(t.frame)) {
    // Every datum relates to the other through WGS 84, as its step does: by
    // its grids (which take the place of any towgs84), by its Helmert shift
    // through geocentric coordinates (zeros on another ellipsoid than WGS
    // 84's included), or, without either, as WGS 84's latitude, longitude
    // and height.
    if (s.frame.nadgrids) {
      to_geographic();
      steps.push_back(grid_shift_step(*s.frame.nadgrids, false));
      on = kWgs84;
      ellps = "+ellps=WGS84";
    } else if (s.frame.towgs84_moves()) {
      to_geocentric();
      if (nonzero(s.frame.towgs84)) steps.push_back(helmert_tokens(*s.frame.towgs84, false));
      on = kWgs84;
      ellps = "+ellps=WGS84";
    }
    if (t.frame.nadgrids) {
      carry_to(kWgs84, "+ellps=WGS84");
      to_geographic();
      steps.push_back(grid_shift_step(*t.frame.nadgrids, true));
    } else if (t.frame.towgs84_moves()) {
      carry_to(kWgs84, "+ellps=WGS84");
      to_geocentric();
      if (nonzero(t.frame.towgs84)) steps.push_back(helmert_tokens(*t.frame.towgs84, true));
    } else {
      carry_to(t.frame.ellipsoid, ellps_step_tokens(t.frame));
    }
  }
  // Now on the target datum (the source's, when the two are equivalent).
  ellps = ellps_step_tokens(t.frame);
  // The kind of coordinates the target side takes.
  if (t.is_geocentric()) to_geocentric();
  else to_geographic();
  push_side_steps(steps, t, false);

  std::string pipeline = "+proj=pipeline +step ";
  if (steps.empty()) {
    pipeline += "+proj=noop";
  } else {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) pipeline += " +step ";
      pipeline += steps[i];
    }
  }
  return pipeline;
}

std::string grid_shift_step(std::string_view grids, bool inverse) {
  std::string step = "+proj=hgridshift +grids=";
  tervane_engine::params::append_value(step, grids);
  if (inverse) step += " +inv";
  return step;
}

bool shifts(const GeodeticReferenceFrame& frame) noexcept { return frame.nadgrids || frame.towgs84_moves(); }

std::string geocentric_conversion_step(const Crs& crs, bool inverse) {
  const auto* g = crs.get_if<GeocentricCrs>();
  if (g == nullptr) return {};
  const std::string pm = pm_offset_token(g->datum);
  const double factor = g->cs.axes.empty() ? 1.0 : g->cs.axes.front().unit.factor;
  if (pm.empty() && factor == 1.0) return {};
  std::string unit;
  if (factor != 1.0) {
    const auto id = detail::linear_unit_id(factor);
    unit = id ? "+units=" + std::string(*id) : "+to_meter=" + num(factor);
  }
  return join_step({"+proj=cart", ellps_step_tokens(g->datum), pm, unit, inverse ? "+inv" : ""});
}

std::string helmert_tokens(const DatumShift& shift, bool inverse) {
  std::string out = "+proj=helmert +x=" + num(shift.tx) + " +y=" + num(shift.ty) + " +z=" + num(shift.tz);
  // The rotations act as IOGP's position-vector formula has them, by the
  // small-angle matrix: a CRS's shift moves a point exactly as the
  // registry's operation of the same numbers does (the exact matrix would
  // put it centimetres away where the rotations are large).
  if (shift.form == DatumShiftKind::SevenParameter || shift.rx != 0 || shift.ry != 0 || shift.rz != 0 ||
      shift.ds != 0) {
    out += " +rx=" + num(shift.rx) + " +ry=" + num(shift.ry) + " +rz=" + num(shift.rz) + " +s=" + num(shift.ds) +
           " +convention=position_vector";
  }
  if (inverse) out += " +inv";
  return out;
}

std::string pm_offset_token(const GeodeticReferenceFrame& frame) {
  const PrimeMeridian& pm = frame.prime_meridian;
  if (std::fabs(pm.longitude) < 1e-15) return {};
  if (!equals_ignoring_ascii_case(pm.name, "greenwich") && tervane_core::find_prime_meridian(pm.name) != nullptr)
    return "+pm=" + pm.name;
  return "+pm=" + num(pm.longitude * detail::kRadToDeg);
}

std::string pm_geographic_shift_step(const GeodeticReferenceFrame& frame, bool inverse) {
  const std::string pm = pm_offset_token(frame);
  if (pm.empty()) return {};
  return join_step({inverse ? "+inv" : "", "+proj=longlat", ellps_step_tokens(frame), pm});
}

std::string ellps_step_tokens(const GeodeticReferenceFrame& frame) {
  // Only identifiers that the ellipsoid table knows are usable in a step,
  // and only for the ellipsoid they name: a descriptive name left by a WKT
  // text is not, nor a datum's ellipsoid that an axis or shape replaced.
  if (frame.proj_ellps && detail::is_table_ellipsoid(frame.ellipsoid, *frame.proj_ellps))
    return "+ellps=" + *frame.proj_ellps;
  if (frame.proj_datum) {
    if (const auto* datum = tervane_core::find_datum(*frame.proj_datum);
        datum != nullptr && detail::is_table_ellipsoid(frame.ellipsoid, datum->ellipsoid))
      return "+ellps=" + std::string(datum->ellipsoid);
  }
  return detail::ellipsoid_numbers(frame.ellipsoid);
}

std::string raw_params_string(std::span<const RawParam> params) {
  std::string out;
  detail::append_raw_params(out, params);
  return out;
}

std::string join_step(std::span<const std::string> parts) {
  std::string out;
  for (const auto& p : parts) append_part(out, p);
  return out;
}

std::string join_step(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) append_part(out, p);
  return out;
}

std::string proj_method_name(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"utm", "Transverse Mercator"},
      {"tmerc", "Transverse Mercator"},
      {"etmerc", "Transverse Mercator"},
      {"merc", "Mercator (variant A)"},
      {"lcc", "Lambert Conic Conformal"},
      {"aea", "Albers Equal Area"},
      {"eqc", "Equidistant Cylindrical"},
      {"cea", "Lambert Cylindrical Equal Area"},
      {"laea", "Lambert Azimuthal Equal Area"},
      {"stere", "Polar Stereographic (variant A)"},
      {"sterea", "Oblique Stereographic"},
      {"longlat", "Geographic"},
      {"latlong", "Geographic"},
      {"lonlat", "Geographic"},
      {"latlon", "Geographic"},
      {"geocent", "Geocentric"},
  };
  for (const auto& [key, method] : kNames)
    if (key == name) return std::string(method);
  return std::string(name);
}

}  // namespace tervane_crs
