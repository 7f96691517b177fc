#include "tervane_engine/create_emulated.hpp"

#include <cmath>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"

namespace tervane_engine::create {
namespace {

// Keys that describe the ellipsoid, the datum options, the inversion or
// the omission of the step in one direction; the projection step of the
// pipeline gets none of them (the flags belong to the whole step, which an
// outer pipeline reads: kept inside, they would skip the projection and
// keep its axis turn).
bool is_excluded_key(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"R",        "a",          "e",        "f",        "b",
                                               "rf",       "es",         "inv",      "axis",     "ellps",
                                               "datum",    "towgs84",    "nadgrids", "inverted", "geoidgrids",
                                               "omit_fwd", "omit_inv"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

void append_ellipsoid(std::string& out, const tervane_core::Ellipsoid& ellipsoid) {
  out += " +a=";
  support::append_f64_shortest(out, ellipsoid.a);
  out += " +es=";
  support::append_f64_shortest(out, ellipsoid.es);
}

bool is_zero_shift(std::string_view normalized) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = normalized.find(',', start);
    const std::string_view item = support::trim_white_space(
        normalized.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!(item.empty() || item == "0" || item == "-0" || item == "0.0" || item == "-0.0")) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

bool is_wgs84_shape(const tervane_core::Ellipsoid& ellipsoid) {
  return std::fabs(ellipsoid.a - 6378137.0) < 1e-8 && std::fabs(ellipsoid.es - 0.0066943799901413) < 1e-15;
}

}  // namespace

std::string build_projection_step(const ParamList& params, const tervane_core::Ellipsoid& ellipsoid) {
  std::string out;
  for (Param p : params) {
    if (is_excluded_key(p.key)) continue;
    if (!out.empty()) out += ' ';
    out += '+';
    out += p.key;
    if (p.value) {
      out += '=';
      params::append_value(out, *p.value);
    }
  }
  append_ellipsoid(out, ellipsoid);
  return out;
}

std::string emulated_pipeline_text(const ParamList& params, const tervane_core::Ellipsoid& ellipsoid,
                                   const EmulatedOptions& options) {
  std::string out = "+proj=pipeline";
  if (options.nadgrids) {
    // A grid shift takes the place of any towgs84 shift.
    out += " +step +proj=hgridshift +grids=";
    params::append_value(out, *options.nadgrids);
    out += " +inv";
  } else if (options.towgs84) {
    const std::string t = normalize_towgs84(*options.towgs84);
    if (!is_zero_shift(t)) {
      out += " +step +proj=cart +ellps=WGS84";
      out += " +step +proj=helmert +towgs84=";
      out += t;
      // IOGP's position-vector formula, small-angle rotations: the
      // registry's operations of the same numbers move a point alike.
      out += " +convention=position_vector +inv";
      out += " +step +proj=cart +inv";
      append_ellipsoid(out, ellipsoid);
    } else if (!is_wgs84_shape(ellipsoid)) {
      // No shift, but the ellipsoid still changes.
      out += " +step +proj=cart +ellps=WGS84";
      out += " +step +proj=cart +inv";
      append_ellipsoid(out, ellipsoid);
    }
  }
  if (options.geoidgrids) {
    out += " +step +proj=vgridshift +grids=";
    params::append_value(out, *options.geoidgrids);
  }
  out += " +step ";
  out += build_projection_step(params, ellipsoid);
  if (options.axis) {
    out += " +step +proj=axisswap +axis=";
    out += *options.axis;
  }
  return out;
}

}  // namespace tervane_engine::create
