#pragma once
// Reference ellipsoids: the two defining quantities and every derived
// quantity the formulas use, computed once when the record is built.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_core {

// A plain copyable value. Invariants of every record a constructor returns:
// a is positive and finite, 0 <= es < 1, 0 <= f < 1. All derived fields come
// from the angular eccentricity alpha, so a record built from (a, es) is
// reproducible bit for bit from the same two numbers.
struct Ellipsoid {
  double a;        // semi-major axis
  double b;        // semi-minor axis
  double ra;       // 1 / a
  double rb;       // 1 / b
  double alpha;    // angular eccentricity
  double e;        // first eccentricity
  double es;       // first eccentricity squared
  double e2;       // second eccentricity
  double e2s;      // second eccentricity squared
  double e3;       // third eccentricity
  double e3s;      // third eccentricity squared
  double one_es;   // 1 - es
  double rone_es;  // 1 / (1 - es)
  double f;        // flattening
  double f2;       // second flattening
  double n;        // third flattening
  double rf;       // inverse flattening (+inf for a sphere)
  double rf2;      // inverse second flattening
  double rn;       // inverse third flattening
  // The inverse flattening exactly as given, when built from a and rf.
  std::optional<double> literal_rf;

  // From the semi-major axis and the squared eccentricity.
  static ProjResult<Ellipsoid> calc_params(double a, double es);
  static ProjResult<Ellipsoid> try_new(double a, double es) { return calc_params(a, es); }
  static ProjResult<Ellipsoid> from_a_es(double a, double es) { return calc_params(a, es); }
  static ProjResult<Ellipsoid> sphere(double r) { return calc_params(r, 0.0); }
  static ProjResult<Ellipsoid> from_a_b(double a, double b);
  static ProjResult<Ellipsoid> from_a_f(double a, double f);
  static ProjResult<Ellipsoid> from_a_rf(double a, double rf);
  // The squared eccentricity 2f - f^2 of a flattening f, which must satisfy
  // 0 <= f < 1. Beyond 1 the formula folds back onto a flatter figure (the
  // f = 1.955 of an inverse flattening of 0.5115 gives the es of f = 0.045),
  // so every reader that derives es from f or rf goes through here.
  static ProjResult<double> es_of_flattening(double f);
  // A row of the built-in table by its exact, case-sensitive id.
  static ProjResult<Ellipsoid> named(std::string_view id);

  bool is_sphere() const noexcept { return es == 0.0; }

  // "Ellipsoid { a: 6378137, b: ..., literal_rf: Some(298.257223563) }"
  std::string debug() const;
};

// One row of the built-in ellipsoid table; the definitions are texts
// ("a=6378137.0", "rf=298.257223563" or "b=...") parsed when a row is used.
struct EllipsoidEntry {
  std::string_view id;
  std::string_view major;
  std::string_view shape;
  std::string_view name;
};

// The 46 built-in ellipsoids, in search order.
std::span<const EllipsoidEntry> ellipsoid_table() noexcept;
const EllipsoidEntry* find_ellipsoid(std::string_view id) noexcept;

}  // namespace tervane_core
