/*
 * Derives the full parameter set of an ellipsoid from a size and one shape value. Axis pairs,
 * flattening and inverse flattening are first reduced to the squared eccentricity es, and
 * calc_params then checks it and fills the fields. A named ellipsoid is looked up in a constant
 * table whose text values are parsed on each call and passed to the matching constructor. Errors
 * travel back through ProjResult, with TRY returning early. Nothing here keeps mutable state.
 */
#include "tervane_core/ellipsoid.hpp"

#include <cmath>
#include <limits>

#include "support/numeric.hpp"

namespace tervane_core {
namespace {

// Stands for the reciprocal of a zero flattening, so a sphere gets infinite rf, rf2 and rn instead
// of a division by zero.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The numbers stay as text with a key in front. The second column must start with "a=" and the
// third with "rf=" or "b=", because named() picks the constructor from these prefixes.
constexpr EllipsoidEntry kEllipsoids[] = {
    {"MERIT", "a=6378137.0", "rf=298.257", "MERIT 1983"},
    {"SGS85", "a=6378136.0", "rf=298.257", "Soviet Geodetic System 85"},
    {"GRS80", "a=6378137.0", "rf=298.257222101", "GRS 1980(IUGG, 1980)"},
    {"IAU76", "a=6378140.0", "rf=298.257", "IAU 1976"},
    {"airy", "a=6377563.396", "rf=299.3249646", "Airy 1830"},
    {"APL4.9", "a=6378137.0", "rf=298.25", "Appl. Physics. 1965"},
    {"NWL9D", "a=6378145.0", "rf=298.25", "Naval Weapons Lab., 1965"},
    {"mod_airy", "a=6377340.189", "b=6356034.446", "Modified Airy"},
    {"andrae", "a=6377104.43", "rf=300.0", "Andrae 1876 (Den., Iclnd.)"},
    {"danish", "a=6377019.2563", "rf=300.0", "Andrae 1876 (Denmark, Iceland)"},
    {"aust_SA", "a=6378160.0", "rf=298.25", "Australian Natl & S. Amer. 1969"},
    {"GRS67", "a=6378160.0", "rf=298.2471674270", "GRS 67(IUGG 1967)"},
    {"GSK2011", "a=6378136.5", "rf=298.2564151", "GSK-2011"},
    {"bessel", "a=6377397.155", "rf=299.1528128", "Bessel 1841"},
    {"bess_nam", "a=6377483.865", "rf=299.1528128", "Bessel 1841 (Namibia)"},
    {"clrk66", "a=6378206.4", "b=6356583.8", "Clarke 1866"},
    {"clrk80", "a=6378249.145", "rf=293.4663", "Clarke 1880 mod."},
    {"clrk80ign", "a=6378249.2", "rf=293.4660212936269", "Clarke 1880 (IGN)."},
    {"CPM", "a=6375738.7", "rf=334.29", "Comm. des Poids et Mesures 1799"},
    {"delmbr", "a=6376428.", "rf=311.5", "Delambre 1810 (Belgium)"},
    {"engelis", "a=6378136.05", "rf=298.2566", "Engelis 1985"},
    {"evrst30", "a=6377276.345", "rf=300.8017", "Everest 1830"},
    {"evrst48", "a=6377304.063", "rf=300.8017", "Everest 1948"},
    {"evrst56", "a=6377301.243", "rf=300.8017", "Everest 1956"},
    {"evrst69", "a=6377295.664", "rf=300.8017", "Everest 1969"},
    {"evrstSS", "a=6377298.556", "rf=300.8017", "Everest (Sabah & Sarawak)"},
    {"fschr60", "a=6378166.", "rf=298.3", "Fischer (Mercury Datum) 1960"},
    {"fschr60m", "a=6378155.", "rf=298.3", "Modified Fischer 1960"},
    {"fschr68", "a=6378150.", "rf=298.3", "Fischer 1968"},
    {"helmert", "a=6378200.", "rf=298.3", "Helmert 1906"},
    {"hough", "a=6378270.0", "rf=297.", "Hough"},
    {"intl", "a=6378388.0", "rf=297.", "International 1924 (Hayford 1909, 1910)"},
    {"krass", "a=6378245.0", "rf=298.3", "Krassovsky, 1942"},
    {"kaula", "a=6378163.", "rf=298.24", "Kaula 1961"},
    {"lerch", "a=6378139.", "rf=298.257", "Lerch 1979"},
    {"mprts", "a=6397300.", "rf=191.", "Maupertius 1738"},
    {"new_intl", "a=6378157.5", "b=6356772.2", "New International 1967"},
    {"plessis", "a=6376523.", "b=6355863.", "Plessis 1817 (France)"},
    {"PZ90", "a=6378136.0", "rf=298.25784", "PZ-90"},
    {"SEasia", "a=6378155.0", "b=6356773.3205", "Southeast Asia"},
    {"walbeck", "a=6376896.0", "b=6355834.8467", "Walbeck"},
    {"WGS60", "a=6378165.0", "rf=298.3", "WGS 60"},
    {"WGS66", "a=6378145.0", "rf=298.25", "WGS 66"},
    {"WGS72", "a=6378135.0", "rf=298.26", "WGS 72"},
    {"WGS84", "a=6378137.0", "rf=298.257223563", "WGS 84"},
    {"sphere", "a=6370997.0", "b=6370997.0", "Normal Sphere (r=6370997)"},
};
// Stops the build when a row is added or lost without the count being updated.
static_assert(std::size(kEllipsoids) == 46);

// NaN fails the first comparison, so it is rejected along with zero, negatives and infinity.
bool is_positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

}  // namespace

// Works through the angle alpha, whose sine is the eccentricity. With es = 0.75, alpha is 60
// degrees, cos(alpha) is 0.5, so f = 0.5, b = a / 2, f2 = 1 and n = tan(30 degrees) squared = 1/3.
// e2s then comes to 3 and e3s to 0.6.
ProjResult<Ellipsoid> Ellipsoid::calc_params(double a, double es) {
  // An es of 1 is excluded because it would make b and one_es zero, and both are divided into
  // below.
  if (!is_positive_finite(a) || !std::isfinite(es) || !(es >= 0.0 && es < 1.0))
    return fail(ProjError::IllegalParameterValue);
  const double alpha = std::asin(std::sqrt(es));
  const double e2 = std::tan(alpha);
  double e3 = 0.0;
  if (alpha != 0.0) {
    const double s = std::sin(alpha);
    e3 = s / std::sqrt(2.0 - s * s);
  }
  const double c = std::cos(alpha);
  const double f = 1.0 - c;
  // Keeps 1 - f above zero, the factor from which b is built.
  if (!(f >= 0.0 && f < 1.0)) return fail(ProjError::IllegalParameterValue);
  const double t = std::tan(alpha * 0.5);
  const double n = t * t;
  if (1.0 - es == 0.0) return fail(ProjError::IllegalParameterValue);

  Ellipsoid el{};
  el.a = a;
  el.alpha = alpha;
  el.e = std::sqrt(es);
  el.es = es;
  el.e2 = e2;
  el.e3 = e3;
  el.f = f;
  el.f2 = c == 0.0 ? 0.0 : 1.0 / c - 1.0;
  el.n = n;
  // An es too small to move cos(alpha) off 1, such as 1e-20, also ends up with f = 0 and an
  // infinite rf, although es itself stays nonzero.
  el.rf = f == 0.0 ? kInf : 1.0 / f;
  el.b = a * (1.0 - f);
  el.ra = 1.0 / a;
  el.rb = 1.0 / el.b;
  el.e2s = e2 * e2;
  el.e3s = e3 * e3;
  el.one_es = 1.0 - es;
  el.rone_es = 1.0 / (1.0 - es);
  el.rf2 = el.f2 == 0.0 ? kInf : 1.0 / el.f2;
  el.rn = n == 0.0 ? kInf : 1.0 / n;
  // Left empty for every route through here; from_a_rf fills it in afterwards.
  el.literal_rf = std::nullopt;
  return el;
}

// Checks b itself because calc_params sees only a and es. A b greater than a gives a negative es,
// which calc_params refuses, so prolate shapes are errors. For a = 2 and b = 1, f is 0.5 and es is
// 0.75.
ProjResult<Ellipsoid> Ellipsoid::from_a_b(double a, double b) {
  if (!is_positive_finite(b)) return fail(ProjError::IllegalParameterValue);
  if (a == b) return calc_params(a, 0.0);
  const double f = (a - b) / a;
  return calc_params(a, 2.0 * f - f * f);
}

// Uses es = 2f - f^2, so f = 0.5 gives 0.75. A flattening of 1 is refused because es would reach
// 1.
ProjResult<double> Ellipsoid::es_of_flattening(double f) {
  if (!(f >= 0.0 && f < 1.0)) return fail(ProjError::IllegalParameterValue);
  return f + f - f * f;
}

ProjResult<Ellipsoid> Ellipsoid::from_a_f(double a, double f) { return calc_params(a, TRY(es_of_flattening(f))); }

// An rf of 1 or less fails in es_of_flattening, since 1 / rf is then no longer below 1. An
// infinite rf is refused too, so a sphere has to come in through another constructor.
ProjResult<Ellipsoid> Ellipsoid::from_a_rf(double a, double rf) {
  if (!is_positive_finite(rf)) return fail(ProjError::IllegalParameterValue);
  const double es = TRY(es_of_flattening(1.0 / rf));
  Ellipsoid el = TRY(calc_params(a, es));
  // The rf field is recomputed by way of es and a cosine and can differ from the input in its last
  // digits, so the given value is kept beside it.
  el.literal_rf = rf;
  return el;
}

// "airy" carries "rf=" and goes through from_a_rf, which sets literal_rf. "clrk66" carries "b="
// and goes through from_a_b, which leaves it empty. An unknown id has its own error kind, while a
// malformed row reports an illegal parameter value.
ProjResult<Ellipsoid> Ellipsoid::named(std::string_view id) {
  const EllipsoidEntry* row = find_ellipsoid(id);
  if (!row) return fail(ProjError::UnknownEllipsoid);
  // Once the prefix has matched, substr(2) cannot start past the end of the text and throw.
  if (row->major.size() < 2 || row->major.substr(0, 2) != "a=")
    return fail(ProjError::IllegalParameterValue);
  auto a = support::parse_f64(row->major.substr(2));
  if (!a) return fail(ProjError::IllegalParameterValue);
  if (row->shape.size() >= 3 && row->shape.substr(0, 3) == "rf=") {
    auto rf = support::parse_f64(row->shape.substr(3));
    if (!rf) return fail(ProjError::IllegalParameterValue);
    return from_a_rf(*a, *rf);
  }
  if (row->shape.size() >= 2 && row->shape.substr(0, 2) == "b=") {
    auto b = support::parse_f64(row->shape.substr(2));
    if (!b) return fail(ProjError::IllegalParameterValue);
    return from_a_b(*a, *b);
  }
  return fail(ProjError::IllegalParameterValue);
}

// Fields appear in the order of the array below, and each is followed by a comma because
// literal_rf always comes last.
std::string Ellipsoid::debug() const {
  std::string out = "Ellipsoid { ";
  const std::pair<const char*, double> fields[] = {
      {"a", a},     {"b", b},     {"ra", ra},       {"rb", rb},           {"alpha", alpha},
      {"e", e},     {"es", es},   {"e2", e2},       {"e2s", e2s},         {"e3", e3},
      {"e3s", e3s}, {"one_es", one_es}, {"rone_es", rone_es}, {"f", f}, {"f2", f2},
      {"n", n},     {"rf", rf},   {"rf2", rf2},     {"rn", rn},
  };
  for (const auto& [name, v] : fields) {
    out += name;
    out += ": ";
    support::append_f64_shortest(out, v);
    out += ", ";
  }
  out += "literal_rf: ";
  if (literal_rf) {
    out += "Some(";
    support::append_f64_shortest(out, *literal_rf);
    out += ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

// The span views static storage, so it stays valid for the whole run.
std::span<const EllipsoidEntry> ellipsoid_table() noexcept { return kEllipsoids; }

// Scans linearly and compares exactly, so case matters: "airy" is found and "Airy" is not. The
// result points into the static table, or is null when no row matches.
const EllipsoidEntry* find_ellipsoid(std::string_view id) noexcept {
  for (const auto& row : kEllipsoids)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace tervane_core
