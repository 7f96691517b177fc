/*
 * Applies one step to a coordinate in either direction, wrapping the raw operation in the handling
 * of units, offsets, central meridian and longitude range. The inverted flag swaps which operation
 * direction a call uses, so left and right always describe the operation's own input and output
 * sides. With bypass_prepare_finalize set, the operation sees the coordinate untouched, and only
 * longitude wrapping and the pole check follow. The forward and inverse implementations mirror
 * each other, so a change to the order of scaling and offsets in one needs the reverse change in
 * the other.
 */
#include "tervane_engine/pj.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "support/numeric.hpp"
#include "tervane_core/projection_generic.hpp"

namespace tervane_engine {
namespace {

constexpr double kHalfPi = 1.5707963267948966;
// Latitudes this close to a pole are left alone by the geocentric conversion.
constexpr double kGeocLimit = 1.5707963257948965;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only positive infinity in the position counts as the marker. An infinite time passes, since it
// stands for "no time".
bool has_error_marker(const Xyzt& c) noexcept { return c[0] == kInf || c[1] == kInf || c[2] == kInf; }

// Unlike the marker test, this one includes time.
bool has_nan(const Xyzt& c) noexcept {
  return std::isnan(c[0]) || std::isnan(c[1]) || std::isnan(c[2]) || std::isnan(c[3]);
}

// A latitude beyond a pole by more than rounding: no point on the globe has
// it. (NaN and infinities are told apart by the callers' own rules.)
bool beyond_pole(double lat) noexcept { return std::fabs(lat) > kHalfPi + 1e-10 && std::fabs(lat) != kInf; }

// A run whose result on a side the step makes geographic lies beyond a pole
// fails: a step's formula pushed past its reach, never a position.
ProjResult<Xyzt> on_the_globe(ProjResult<Xyzt> r, bool geographic) {
  // An existing error passes through untouched, and a NaN latitude compares false and is left to
  // the callers.
  if (geographic && r && beyond_pole((*r)[1])) return tervane_core::fail(ProjError::InvalidCoordinate);
  return r;
}

// A step that turns numbers into NaN (degenerate parameters, a scale factor
// of 0 say) has no result for the point: NaN is no success.
bool made_nan(const Xyzt& out, bool nan_in) noexcept { return !nan_in && has_nan(out); }

}  // namespace

ProjResult<Xyzt> Pj::forward(Xyzt c) const {
  if (bypass_prepare_finalize) {
    // An inverted step run forward ends on the operation's left side, hence the left flag. The
    // longitude wrap belongs to the right side and is not applied here.
    if (inverted) return on_the_globe(operation->inverse_4d(c), geographic_left);
    auto r = operation->forward_4d(c);
    // Puts the longitude in the turn around the centre. With centre 3.14159 and longitude -1, the
    // difference -4.14159 wraps to 2.14159 and the result is 5.28319. Infinite or NaN longitudes
    // are kept as they are.
    if (r && lon_wrap_center && right == IoUnits::Radians && std::isfinite((*r)[0]))
      (*r)[0] = *lon_wrap_center + adjlon((*r)[0] - *lon_wrap_center);
    return on_the_globe(std::move(r), geographic_right);
  }
  return inverted ? inverse_impl(c) : forward_impl(c);
}

ProjResult<Xyzt> Pj::inverse(Xyzt c) const {
  if (bypass_prepare_finalize) {
    if (!inverted) return on_the_globe(operation->inverse_4d(c), geographic_left);
    auto r = operation->forward_4d(c);
    if (r && lon_wrap_center && right == IoUnits::Radians && std::isfinite((*r)[0]))
      (*r)[0] = *lon_wrap_center + adjlon((*r)[0] - *lon_wrap_center);
    return on_the_globe(std::move(r), geographic_right);
  }
  return inverted ? forward_impl(c) : inverse_impl(c);
}

ProjResult<Xyzt> Pj::forward_impl(Xyzt c) const {
  // A point already marked as failed stays a marked success instead of becoming a range error
  // below.
  if (has_error_marker(c)) return Xyzt{kInf, kInf, kInf, kInf};
  const bool nan_in = has_nan(c);

  if (left == IoUnits::Radians) {
    double& x = c[0];
    double& y = c[1];
    // Written so that NaN fails as well: it is no coordinate, and several
    // projections would otherwise turn a NaN latitude into a finite pole.
    if (!(std::fabs(y) - kHalfPi <= 1e-12) || !(std::fabs(x) <= 10.0))
      return tervane_core::fail(ProjError::InvalidCoordinate);
    // Removes the tiny excess the tolerance let in, so the operation never gets a latitude past
    // the pole.
    if (y > kHalfPi) y = kHalfPi;
    else if (y < -kHalfPi) y = -kHalfPi;
    // Multiplies the tangent by rone_es; inverse_impl multiplies by one_es on the way out. Near a
    // pole the tangent grows without bound, so those latitudes skip it.
    if (geoc && ellipsoid.es != 0.0 && std::fabs(y) < kGeocLimit) y = std::atan(ellipsoid.rone_es * std::tan(y));
    // With over set, the longitude keeps its full turns, so a value past half a turn is not folded
    // back.
    if (over) {
      x = x - from_greenwich - lam0;
    } else {
      x = adjlon(x);
      // Subtracting the meridians can leave the range again, so a second wrap is needed.
      x = adjlon(x - from_greenwich - lam0);
    }
  }

  auto r = operation->forward_4d(c);
  if (!r) return r;
  Xyzt& o = *r;

  switch (right) {
    case IoUnits::Whatever:
    case IoUnits::Degrees:
      break;
    case IoUnits::Classic:
      // Classic results are in units of the semi-major axis and must become metres before the
      // offsets are added. With a = 6378137, x0 = 500000 and fr_meter = 0.001, an output of 0.1
      // becomes 637813.7, then 1137813.7, then 1137.8137.
      o[0] *= ellipsoid.a;
      o[1] *= ellipsoid.a;
      [[fallthrough]];
    case IoUnits::Projected:
      o[0] = (o[0] + x0) * fr_meter;
      o[1] = (o[1] + y0) * fr_meter;
      o[2] = vfr_meter * (o[2] + z0);
      break;
    case IoUnits::Cartesian:
      o[0] *= fr_meter;
      o[1] *= fr_meter;
      o[2] *= fr_meter;
      break;
    case IoUnits::Radians:
      // Angles take no linear unit or false origin; only the height does.
      o[2] = vfr_meter * (o[2] + z0);
      // An explicit centre takes precedence over the over flag.
      if (lon_wrap_center) o[0] = *lon_wrap_center + adjlon(o[0] - *lon_wrap_center);
      else if (!over) o[0] = adjlon(o[0]);
      break;
  }
  // NaN that came in, in a height or time for example, may go out again; only NaN produced by the
  // step is an error.
  if (made_nan(*r, nan_in)) return tervane_core::fail(ProjError::GenericTransformError);
  return on_the_globe(std::move(r), geographic_right);
}

ProjResult<Xyzt> Pj::inverse_impl(Xyzt c) const {
  if (has_error_marker(c)) return Xyzt{kInf, kInf, kInf, kInf};
  const bool nan_in = has_nan(c);

  switch (right) {
    case IoUnits::Classic:
    case IoUnits::Projected:
      // Undoes the forward order: unit first, then offset, then the axis. 1137.8137 with to_meter
      // = 1000 and x0 = 500000 gives 637813.7, and multiplying by ra brings back 0.1.
      c[0] = c[0] * to_meter - x0;
      c[1] = c[1] * to_meter - y0;
      c[2] = c[2] * vto_meter - z0;
      if (right == IoUnits::Classic) {
        c[0] *= ellipsoid.ra;
        c[1] *= ellipsoid.ra;
      }
      break;
    case IoUnits::Cartesian:
      c[0] *= to_meter;
      c[1] *= to_meter;
      c[2] *= to_meter;
      break;
    case IoUnits::Radians:
      c[2] = c[2] * vto_meter - z0;
      break;
    case IoUnits::Whatever:
    case IoUnits::Degrees:
      break;
  }

  auto r = operation->inverse_4d(c);
  if (!r) return r;

  if (left == IoUnits::Radians) {
    Xyzt& o = *r;
    // Restores what forward_impl subtracted. The wrap must come after the sum, which can itself
    // leave the range.
    o[0] = o[0] + from_greenwich + lam0;
    if (!over) o[0] = adjlon(o[0]);
    if (geoc && ellipsoid.es != 0.0 && std::fabs(o[1]) < kGeocLimit)
      o[1] = std::atan(ellipsoid.one_es * std::tan(o[1]));
  }
  if (made_nan(*r, nan_in)) return tervane_core::fail(ProjError::GenericTransformError);
  return on_the_globe(std::move(r), geographic_left);
}

namespace {

// Each overload ends with a separator, so debug() must finish with something written by hand.
void field(std::string& out, const char* name, double v) {
  out += name;
  out += ": ";
  support::append_f64_shortest(out, v);
  out += ", ";
}
void field(std::string& out, const char* name, bool v) {
  out += name;
  out += v ? ": true, " : ": false, ";
}
void field(std::string& out, const char* name, IoUnits v) {
  out += name;
  out += ": ";
  out += tervane_core::debug_name(v);
  out += ", ";
}

}  // namespace

std::string Pj::debug() const {
  std::string out = "Pj { operation: ";
  // A missing operation can be printed, but forward and inverse dereference it without a test.
  out += operation ? operation->debug() : std::string("None");
  out += ", ellipsoid: ";
  out += ellipsoid.debug();
  out += ", ";
  field(out, "factors_es", factors_es);
  field(out, "lam0", lam0);
  field(out, "phi0", phi0);
  field(out, "x0", x0);
  field(out, "y0", y0);
  field(out, "z0", z0);
  field(out, "k0", k0);
  field(out, "to_meter", to_meter);
  field(out, "fr_meter", fr_meter);
  field(out, "vto_meter", vto_meter);
  field(out, "vfr_meter", vfr_meter);
  field(out, "from_greenwich", from_greenwich);
  field(out, "over", over);
  field(out, "geoc", geoc);
  out += "lon_wrap_center: ";
  if (lon_wrap_center) {
    out += "Some(";
    support::append_f64_shortest(out, *lon_wrap_center);
    out += "), ";
  } else {
    out += "None, ";
  }
  field(out, "is_latlong", is_latlong);
  field(out, "left", left);
  field(out, "right", right);
  field(out, "inverted", inverted);
  field(out, "bypass_prepare_finalize", bypass_prepare_finalize);
  field(out, "omit_fwd", omit_fwd);
  field(out, "omit_inv", omit_inv);
  if (ad_proj) {
    out += "ad_proj: Some(";
    out += ad_proj->debug();
    out += "), ";
  } else {
    out += "ad_proj: None, ";
  }
  out += "op_name: \"";
  out += op_name;
  out += "\", axisswap_order: ";
  if (axisswap_order) {
    out += "Some([";
    for (std::size_t i = 0; i < 4; ++i) {
      if (i) out += ", ";
      // to_string promotes the 8-bit entry to int; appending it directly would add a character,
      // not digits.
      out += std::to_string((*axisswap_order)[i]);
    }
    out += "])";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

}  // namespace tervane_engine
