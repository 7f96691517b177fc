#include "tervane_engine/setup.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "tervane_core/datum.hpp"

namespace tervane_engine {

using tervane_core::Ellipsoid;
using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr double kDefaultA = 6378137.0;

support::Unexpected<ProjError> refuse(std::string_view key) {
  return fail(ProjError::illegal_parameter_value(std::string(key)));
}

// The squared eccentricity of a flattening, an error naming `key` where
// the flattening makes no ellipsoid.
ProjResult<double> es_of_flattening(double f, std::string_view key) {
  auto es = Ellipsoid::es_of_flattening(f);
  if (!es) return refuse(key);
  return *es;
}

struct Shape {
  double a;
  double es;
};

// The radius of the first sphere option present, or none when there is none.
ProjResult<std::optional<double>> sphere_radius(const ParamList& params, double a, double es, double b) {
  using Radius = std::optional<double>;
  if (params.exists("R_A"))
    return Radius(a * (1.0 - es * (0.16666666666666666 + es * (0.04722222222222222 + es * 0.022156084656084655))));
  if (params.exists("R_V"))
    return Radius(a * (1.0 - es * (0.16666666666666666 + es * (0.06944444444444445 + es * 0.04243827160493827))));
  if (params.exists("R_a")) return Radius((a + b) / 2.0);
  if (params.exists("R_g")) return Radius(std::sqrt(a * b));
  if (params.exists("R_h")) {
    if (a + b == 0.0) return fail(ProjError::IllegalParameterValue);
    return Radius(2.0 * a * b / (a + b));
  }
  for (const std::string_view key : {"R_lat_a", "R_lat_g"}) {
    if (!params.exists(key)) continue;
    const auto phi = TRY(params.read_angle(key));
    if (!phi || is_beyond_pole(*phi))
      return fail(ProjError::illegal_parameter_value(std::string(key)));
    const double s = std::sin(*phi);
    if (key == "R_lat_a") {
      const double x = 1.0 - es * s * s;
      if (x == 0.0) return fail(ProjError::IllegalParameterValue);
      return Radius(a * (1.0 - es + x) / (2.0 * x * std::sqrt(x)));
    }
    const double x = es * s * s;
    if (1.0 - x == 0.0) return fail(ProjError::IllegalParameterValue);
    return Radius(b / (1.0 - x));
  }
  // The conformal-sphere option reads no latitude: it is evaluated at 0.
  if (params.exists("R_C")) {
    const double s = std::sin(0.0);
    return Radius(b / (1.0 - es * s * s));
  }
  return Radius();
}

// The semi-major axis and squared eccentricity of steps 2 to 4: base,
// axis override and shape parameter.
ProjResult<Shape> ellipsoid_shape(const ParamList& params) {
  std::optional<Ellipsoid> base;
  if (const auto ellps = params.find("ellps")) {
    base = TRY(Ellipsoid::named(ellps->value.value_or(std::string_view())));
  } else if (const auto datum = params.find("datum")) {
    // A datum missing from the table is ignored on purpose.
    if (const auto* row = tervane_core::find_datum(datum->value.value_or(std::string_view())))
      base = TRY(Ellipsoid::named(row->ellipsoid));
  }

  std::optional<double> a;
  if (base) a = base->a;
  if (const auto given = TRY(params.read_number("a"))) {
    if (!(*given > 0.0)) return refuse("a");
    a = given;
  }

  double es = 0.0;
  double f = 0.0;
  // A flattening, given or from rf or b, is checked as every ellipsoid built
  // from one is (the WKT reader's from a and rf among them). The first shape
  // parameter present decides: one that reads no number is refused, not
  // passed over for the next.
  if (const auto rf = TRY(params.read_number("rf"))) {
    if (!(*rf > 0.0)) return refuse("rf");
    f = 1.0 / *rf;
    es = TRY(es_of_flattening(f, "rf"));
  } else if (const auto given_f = TRY(params.read_number("f"))) {
    f = *given_f;
    es = TRY(es_of_flattening(f, "f"));
  } else if (const auto given_es = TRY(params.read_number("es"))) {
    if (!(*given_es >= 0.0 && *given_es < 1.0)) return refuse("es");
    es = *given_es;
    f = 1.0 - std::sqrt(1.0 - es);
  } else if (const auto e = TRY(params.read_number("e"))) {
    if (!(*e >= 0.0 && *e < 1.0)) return refuse("e");
    es = *e * *e;
    f = 1.0 - std::sqrt(1.0 - es);
  } else if (const auto b = TRY(params.read_number("b"))) {
    if (!(*b > 0.0) || !a) return refuse("b");
    f = (*a - *b) / *a;
    es = TRY(es_of_flattening(f, "b"));
  } else if (base) {
    es = base->es;
    f = base->f;
  } else if (!a) {
    const Ellipsoid grs80 = TRY(Ellipsoid::named("GRS80"));
    a = grs80.a;
    es = grs80.es;
    f = grs80.f;
  }
  if (!(f >= 0.0 && f < 1.0)) return fail(ProjError::IllegalParameterValue);
  return Shape{a.value_or(kDefaultA), es};
}

}  // namespace

ProjResult<Ellipsoid> setup_ellipsoid(const ParamList& params) {
  if (const auto r = TRY(params.read_number("R"))) {
    if (!(*r > 0.0)) return refuse("R");
    return Ellipsoid::calc_params(*r, 0.0);
  }
  const Shape shape = TRY(ellipsoid_shape(params));
  // The figure is checked before a sphere is derived from it: a sphere
  // option turned a negative axis into a positive radius.
  Ellipsoid figure = TRY(Ellipsoid::calc_params(shape.a, shape.es));
  const double b = shape.a * std::sqrt(1.0 - shape.es);
  const std::optional<double> radius = TRY(sphere_radius(params, shape.a, shape.es, b));
  if (radius) {
    if (!(*radius > 0.0)) return fail(ProjError::IllegalParameterValue);
    return Ellipsoid::calc_params(*radius, 0.0);
  }
  return figure;
}

namespace {
constexpr std::string_view kEllipsoidKeys[] = {"R", "a", "ellps", "datum", "rf", "f", "es", "e", "b"};
}  // namespace

bool has_ellipsoid_def(const ParamList& params) noexcept {
  for (const std::string_view key : kEllipsoidKeys)
    if (params.exists(key)) return true;
  return false;
}

bool is_ellipsoid_key(std::string_view key) noexcept {
  for (const std::string_view k : kEllipsoidKeys)
    if (k == key) return true;
  return false;
}

}  // namespace tervane_engine
