// Helmert, grid, "other" and concatenated transformations of the registry,
// between two EPSG CRSs and by code, with their parameters converted.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "lookup_support.hpp"
#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/helmert_method.hpp"
#include "tervane_core/units.hpp"
#include "tervane_db/database.hpp"

namespace tervane_db {
namespace {

using detail::cat;
using sql_helpers::is_safe_code;
using sql_helpers::row_code;
using sql_helpers::row_f64;
using sql_helpers::row_str;
using sql_helpers::code_value;

using Rows = std::vector<calvet_core::Row>;

constexpr double kArcSecond = std::numbers::pi / 648000.0;  // radians
constexpr double kPartsPerMillion = 1e-06;
// The registry's year (its unit 1029), in seconds: rates are stored per
// second of it.
constexpr double kSecondsPerYear = 31556925.445;
constexpr double kSevenParameterThreshold = 1e-15;

constexpr std::string_view kHelmertColumns =
    "code, name, accuracy, method_code, tx, ty, tz, translation_uom_code, rx, ry, rz, rotation_uom_code, "
    "scale_difference, scale_difference_uom_code, rate_tx, rate_ty, rate_tz, rate_translation_uom_code, rate_rx, "
    "rate_ry, rate_rz, rate_rotation_uom_code, rate_scale_difference, rate_scale_difference_uom_code, epoch, "
    "epoch_uom_code, px, py, pz, pivot_uom_code, source_crs_code, target_crs_code, method_name";
constexpr std::string_view kOtherColumns =
    "code, name, accuracy, method_auth_name, method_code, method_name, param1_value, param1_uom_code, "
    "param2_value, param2_uom_code, param3_value, param3_uom_code, grid_name, param4_value, param4_uom_code, "
    "param5_value, param5_uom_code, param6_value, param6_uom_code, param7_value, param7_uom_code, source_crs_code, "
    "target_crs_code";
constexpr std::string_view kGridColumns = "code, name, accuracy, grid_name, grid2_name, method_name";
constexpr std::string_view kConcatColumns = "code, name, accuracy";

// The rows of the table from the EPSG source CRS ($1) to the EPSG target CRS
// ($2): "WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND
// target_crs_auth_name='EPSG' AND target_crs_code=$2 AND deprecated=0<gate>".
ProjResult<Rows> between(const Database& db, std::string_view columns, std::string_view table,
                         std::string_view source, std::string_view target, std::string_view gate) {
  return db.query(cat({"SELECT ", columns, " FROM ", table,
                       " WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND target_crs_auth_name='EPSG' "
                       "AND target_crs_code=$2 AND deprecated=0",
                       gate}),
                  {code_value(source), code_value(target)});
}

// The non-deprecated rows of the table with the EPSG code.
ProjResult<Rows> by_code(const Database& db, std::string_view columns, std::string_view table,
                         std::string_view code) {
  return db.query(cat({"SELECT ", columns, " FROM ", table, " WHERE auth_name='EPSG' AND code=$1 AND deprecated=0"}),
                  {code_value(code)});
}

// The rows in the order of the number in `column`: sorted here, a
// statement needs no sorter.
void sort_by_number(Rows& rows, std::size_t column) {
  std::stable_sort(rows.begin(), rows.end(), [column](const calvet_core::Row& a, const calvet_core::Row& b) {
    return row_f64(a, column).value_or(0.0) < row_f64(b, column).value_or(0.0);
  });
}

// The steps of a concatenated operation, in their order.
ProjResult<Rows> concat_steps(const Database& db, std::string_view code) {
  Rows rows = TRY(db.query("SELECT step_code, step_direction, step_number FROM concatenated_operation_step WHERE "
                           "operation_auth_name='EPSG' AND operation_code=$1",
                           {code_value(code)}));
  sort_by_number(rows, 2);
  return rows;
}

// --- Polynomials ------------------------------------------------------------
//
// A polynomial transformation works on the two CRSs' ordinates in the order
// their registry axes are listed, each reduced by an evaluation point and
// scaled:
//   U = mS (XS - XS0), V = mS (YS - YS0),
//   XT = XT0 + (XS - XS0) + dX, YT = YT0 + (YS - YS0) + dY,
// where mT dX and mT dY are polynomials in U and V. The differences are in
// the unit of the evaluation points. The engine's coordinates are
// longitude and latitude in radians for a geographic CRS and easting first
// for a projected one, so the steps take them to the ordinates and their
// unit, reduce and scale them, evaluate the polynomial by Horner's scheme
// (the added offsets folded into its linear terms: mT dX + (mT / mS) U),
// and go back the same way on the target's side.

constexpr double kDegree = std::numbers::pi / 180.0;  // radians

// What a polynomial needs to know of one of its CRSs.
struct PlaneAxes {
  bool geographic = false;   // else projected
  bool north_first = false;  // the first axis points north or south
  double axis_unit = 1.0;    // radians or metres per unit of its axes
  double engine_unit = 1.0;  // of the coordinates the engine gives it: radians, or its axes' unit
};

std::optional<PlaneAxes> plane_axes(const Database& db, const std::optional<std::string>& code) {
  if (!code || !is_safe_code(*code)) return std::nullopt;
  const auto rows = db.query(
      "SELECT c.type, a.orientation, a.uom_code FROM geodetic_crs c JOIN axis a ON "
      "a.coordinate_system_auth_name=c.coordinate_system_auth_name AND "
      "a.coordinate_system_code=c.coordinate_system_code WHERE c.auth_name='EPSG' AND c.code=$1 AND "
      "a.coordinate_system_order=1 UNION ALL "
      "SELECT 'projected', a.orientation, a.uom_code FROM projected_crs c JOIN axis a ON "
      "a.coordinate_system_auth_name=c.coordinate_system_auth_name AND "
      "a.coordinate_system_code=c.coordinate_system_code WHERE c.auth_name='EPSG' AND c.code=$1 AND "
      "a.coordinate_system_order=1",
      {code_value(*code)});
  if (!rows || rows->size() != 1) return std::nullopt;
  const calvet_core::Row& r = rows->front();
  const std::string type = row_str(r, 0).value_or(std::string());
  const std::string orientation = row_str(r, 1).value_or(std::string());
  const std::optional<std::string> uom = row_code(r, 2);
  PlaneAxes out;
  out.geographic = type.starts_with("geographic");
  if (!out.geographic && type != "projected") return std::nullopt;
  if (!uom) return std::nullopt;
  const ProjResult<UnitRecord> unit = db.get_unit("EPSG", *uom);
  if (!unit || !(unit->conv_factor > 0.0) || unit->type != (out.geographic ? "angle" : "length"))
    return std::nullopt;
  out.north_first = orientation == "north" || orientation == "south";
  out.axis_unit = unit->conv_factor;
  out.engine_unit = out.geographic ? 1.0 : unit->conv_factor;
  return out;
}

struct PolyParam {
  std::string code;
  std::string name;
  std::optional<double> value;
  std::optional<std::string> uom;
};

// All parameters of the operation, in its method's order.
std::optional<std::vector<PolyParam>> polynomial_params(const Database& db, std::string_view code) {
  if (!is_safe_code(code)) return std::nullopt;
  auto rows = db.query(
      "SELECT p.param_code, n.name, p.param_value, p.uom_code, p.param_order FROM other_transformation_param p "
      "JOIN conversion_param n ON n.auth_name='EPSG' AND n.code=p.param_code WHERE p.auth_name='EPSG' AND "
      "p.code=$1",
      {code_value(code)});
  if (!rows || rows->empty()) return std::nullopt;
  sort_by_number(*rows, 4);
  std::vector<PolyParam> out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows) {
    std::optional<std::string> c = row_code(r, 0);
    std::optional<std::string> n = row_str(r, 1);
    if (!c || !n) return std::nullopt;
    out.push_back({std::move(*c), std::move(*n), row_f64(r, 2), row_code(r, 3)});
  }
  return out;
}

// A coefficient or scaling factor: a value in a scale unit (unity,
// coefficient), converted; none in any other unit.
std::optional<double> scale_value(const Database& db, const PolyParam& p) {
  if (!p.value || !std::isfinite(*p.value)) return std::nullopt;
  if (!p.uom) return p.value;
  const ProjResult<UnitRecord> u = db.get_unit("EPSG", *p.uom);
  if (!u || u->type != "scale" || !(u->conv_factor > 0.0)) return std::nullopt;
  return tervane_core::scale_by_factor(*p.value, u->conv_factor);
}

// An evaluation point and the unit (radians or metres per unit) in which
// differences from it are taken: its own, the degree for a packed
// sexagesimal one, the CRS's axis unit when it names none.
struct EvaluationPoint {
  double x = 0.0, y = 0.0;
  double unit = 1.0;
};

std::optional<EvaluationPoint> evaluation_point(const Database& db, const PolyParam* first, const PolyParam* second,
                                                const PlaneAxes& axes) {
  if (first == nullptr || second == nullptr) return std::nullopt;
  double values[2];
  double units[2];
  const PolyParam* ps[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const PolyParam& p = *ps[i];
    if (!p.value || !std::isfinite(*p.value)) return std::nullopt;
    values[i] = *p.value;
    units[i] = axes.axis_unit;
    if (!p.uom) continue;
    if (const auto form = tervane_core::sexagesimal_form_of_unit(*p.uom)) {
      if (!axes.geographic) return std::nullopt;
      values[i] = tervane_core::decode_sexagesimal(*p.value, *form);
      units[i] = kDegree;
      continue;
    }
    const ProjResult<UnitRecord> u = db.get_unit("EPSG", *p.uom);
    if (!u || !(u->conv_factor > 0.0) || u->type != (axes.geographic ? "angle" : "length")) return std::nullopt;
    units[i] = u->conv_factor;
  }
  if (units[0] != units[1]) return std::nullopt;
  return EvaluationPoint{values[0], values[1], units[0]};
}

// "A0", "Au2v1", "B0", "Bu0v3": the coefficient of U^m V^n in dX (A) or
// dY (B).
struct Term {
  bool b = false;
  int m = 0, n = 0;
};

std::optional<Term> general_term(std::string_view name) {
  if (name.size() < 2 || (name[0] != 'A' && name[0] != 'B')) return std::nullopt;
  Term t{name[0] == 'B', 0, 0};
  if (name.substr(1) == "0") return t;
  // u<digits>v<digits>
  std::size_t i = 1;
  const auto digits = [&](char tag, int& out) {
    if (i >= name.size() || name[i] != tag) return false;
    ++i;
    const std::size_t start = i;
    out = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - start < 3) out = out * 10 + (name[i++] - '0');
    return i > start;
  };
  if (!digits('u', t.m) || !digits('v', t.n) || i != name.size()) return std::nullopt;
  return t;
}

void append_list(std::string& s, std::string_view key, const std::vector<double>& values) {
  s += key;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) s += ',';
    support::append_f64_shortest(s, values[i]);
  }
}

std::string number_text(double v) {
  std::string s;
  support::append_f64_shortest(s, v);
  return s;
}

// From the engine's coordinates of a CRS to its ordinates in the unit of
// the differences (or back, when `to_engine`).
void ordinate_steps(std::vector<std::string>& steps, const PlaneAxes& axes, double unit, bool to_engine) {
  std::string convert;
  if (axes.geographic) {
    const std::string u = unit == kDegree ? std::string("deg") : number_text(unit);
    convert = to_engine ? "+proj=unitconvert +xy_in=" + u + " +xy_out=rad"
                        : "+proj=unitconvert +xy_in=rad +xy_out=" + u;
  } else if (unit != axes.engine_unit) {
    const std::string a = number_text(axes.engine_unit), b = number_text(unit);
    convert = "+proj=unitconvert +xy_in=" + (to_engine ? b : a) + " +xy_out=" + (to_engine ? a : b);
  }
  const bool swap = axes.north_first;
  if (!to_engine && !convert.empty()) steps.push_back(convert);
  if (swap) steps.push_back("+proj=axisswap +order=2,1");
  if (to_engine && !convert.empty()) steps.push_back(convert);
}

std::string join_steps(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) {
    if (!out.empty()) out += " +step ";
    out += s;
  }
  return out;
}

// Madrid to ED50: latitude and longitude (from the Madrid meridian) in
// degrees and the gravity-related height in metres give the offsets in
// arc-seconds,
//   dLat = A0 + A1 lat + A2 lon + A3 H, dLon = B00 + B0 + B1 lat + B2 lon + B3 H,
// added to the latitude and longitude; B00, the longitude of the Madrid
// meridian, brings the longitude to Greenwich. One affine step gives the
// new latitude and longitude in arc-seconds.
std::string madrid_steps(const Database& db, const OtherOpRow& op, const std::vector<PolyParam>& params) {
  const auto src = plane_axes(db, op.source_crs_code), tgt = plane_axes(db, op.target_crs_code);
  if (!src || !tgt || !src->geographic || !tgt->geographic) return {};
  std::optional<double> a[4], b[4], b00;
  for (const PolyParam& p : params) {
    const std::string& n = p.name;
    if (n == "B00") {
      if (!p.value || !std::isfinite(*p.value)) return {};
      b00 = db.angular_arcsec(p.uom ? std::optional<std::string_view>(*p.uom) : std::nullopt, *p.value);
    } else if (n.size() == 2 && (n[0] == 'A' || n[0] == 'B') && n[1] >= '0' && n[1] <= '3') {
      (n[0] == 'A' ? a : b)[n[1] - '0'] = scale_value(db, p);
    } else {
      return {};
    }
  }
  for (int i = 0; i < 4; ++i)
    if (!a[i] || !b[i]) return {};
  if (!b00) return {};
  std::string affine = "+proj=affine";
  const auto add = [&affine](std::string_view key, double v) {
    affine += key;
    support::append_f64_shortest(affine, v);
  };
  add(" +xoff=", *b00 + *b[0]);
  add(" +s11=", 3600.0 + *b[2]);
  add(" +s12=", *b[1]);
  add(" +s13=", *b[3]);
  add(" +yoff=", *a[0]);
  add(" +s21=", *a[2]);
  add(" +s22=", 3600.0 + *a[1]);
  add(" +s23=", *a[3]);
  const std::vector<std::string> steps = {"+proj=unitconvert +xy_in=rad +xy_out=deg", affine,
                                          "+proj=unitconvert +xy_in=" + number_text(kArcSecond) + " +xy_out=rad"};
  return join_steps(steps);
}

// The general (degree 2, 3, 4, 6), reversible (2, 3, 4, 13) and complex (3,
// 4) polynomials; the reversible ones run backwards with their
// coefficients' signs changed, as the method defines.
enum class PolynomialForm { General, Reversible, Complex };

struct PolynomialMethod {
  std::string_view code;
  PolynomialForm form;
  std::size_t degree;
};

const PolynomialMethod* polynomial_method(std::string_view code) {
  using enum PolynomialForm;
  static constexpr PolynomialMethod kMethods[] = {
      {"9645", General, 2},    {"9646", General, 3},    {"9647", General, 4},     {"9648", General, 6},
      {"9649", Reversible, 2}, {"9650", Reversible, 3}, {"9651", Reversible, 4},  {"9654", Reversible, 13},
      {"9652", Complex, 3},    {"9653", Complex, 4},
  };
  for (const PolynomialMethod& m : kMethods)
    if (m.code == code) return &m;
  return nullptr;
}

std::string polynomial_steps(const Database& db, const OtherOpRow& op, const PolynomialMethod& method,
                             const std::vector<PolyParam>& params, std::optional<std::array<double, 3>>& probe) {
  using Form = PolynomialForm;
  const Form form = method.form;
  const std::size_t d = method.degree;

  const auto src = plane_axes(db, op.source_crs_code), tgt = plane_axes(db, op.target_crs_code);
  if (!src || !tgt) return {};
  const auto find = [&](std::string_view code) -> const PolyParam* {
    for (const PolyParam& p : params)
      if (p.code == code) return &p;
    return nullptr;
  };
  std::optional<EvaluationPoint> s0, t0;
  std::optional<double> ms, mt;
  if (form == Form::Reversible) {
    // One evaluation point and one scaling factor for both CRSs.
    s0 = evaluation_point(db, find("8617"), find("8618"), *src);
    t0 = evaluation_point(db, find("8617"), find("8618"), *tgt);
    if (const PolyParam* m = find("8696")) ms = mt = scale_value(db, *m);
  } else {
    s0 = evaluation_point(db, find("8619"), find("8620"), *src);
    t0 = evaluation_point(db, find("8621"), find("8622"), *tgt);
    if (const PolyParam* m = find("8694")) ms = scale_value(db, *m);
    if (const PolyParam* m = find("8695")) mt = scale_value(db, *m);
  }
  if (!s0 || !t0 || !ms || !mt || *ms == 0.0 || *mt == 0.0) return {};
  static const std::string_view kFrame[] = {"8617", "8618", "8619", "8620", "8621", "8622", "8694", "8695", "8696"};
  const auto is_frame = [](const std::string& code) {
    return std::find(std::begin(kFrame), std::end(kFrame), code) != std::end(kFrame);
  };

  // Each target ordinate continues the source ordinate along the same axis
  // direction: the one of the same rank when both CRSs list their axes in
  // the same order, as the formula is written, the other one when they do
  // not (north-east grids to east-north ones, whose coefficients the
  // dataset writes for that).
  const bool crossed = src->north_first != tgt->north_first;
  const double k = *mt / *ms;

  std::string horner;
  const auto block = [d](std::size_t i) { return i * (d + 1) - i * (i - 1) / 2; };
  if (form == Form::Complex) {
    // mT (dX + i dY) = sum over k of (A(2k-1) + i A(2k)) (U + i V)^k, with
    // z = y + i x and the ordinates coming out as (Im, Re): the ordinates go
    // in and come out swapped. The polynomial of one complex variable is
    // written out as the two real polynomials it stands for, so that run
    // backwards the step solves them by iteration as for the general form.
    if (crossed) return {};
    std::vector<double> a(d + 1, 0.0), b(d + 1, 0.0);  // real and imaginary parts of order k
    for (const PolyParam& p : params) {
      if (is_frame(p.code)) continue;
      const std::string& n = p.name;
      if (n.size() < 2 || n[0] != 'A' || n.find_first_not_of("0123456789", 1) != std::string::npos) return {};
      const std::size_t i = static_cast<std::size_t>(std::stoul(n.substr(1, 3)));
      if (i < 1 || i > 2 * d) return {};
      const std::optional<double> v = scale_value(db, p);
      if (!v) return {};
      ((i % 2 == 1) ? a : b)[(i + 1) / 2] = *v;  // A(2k-1) is the real part of order k, A(2k) the imaginary
    }
    a[1] += k;
    // (a + i b)(y + i x)^k = sum over m of C(k, m) y^(k-m) x^m (a + i b) i^m:
    // the imaginary parts go to the first list (powers of y, then of x),
    // the real parts to the second (powers of x, then of y).
    const std::size_t count = (d + 1) * (d + 2) / 2;
    std::vector<double> u(count, 0.0), v(count, 0.0);
    for (std::size_t order = 1; order <= d; ++order) {
      double binomial = 1.0;
      for (std::size_t m = 0; m <= order; ++m) {
        if (m > 0) binomial = binomial * static_cast<double>(order - m + 1) / static_cast<double>(m);
        const double re[4] = {a[order], -b[order], -a[order], b[order]};
        const double im[4] = {b[order], a[order], -b[order], -a[order]};
        const std::size_t p = order - m;
        u[block(p) + m] += binomial * im[m % 4];
        v[block(m) + p] += binomial * re[m % 4];
      }
    }
    horner = "+proj=axisswap +order=2,1 +step +proj=horner +deg=" + std::to_string(d);
    append_list(horner, " +fwd_u=", u);
    append_list(horner, " +fwd_v=", v);
    horner += " +inv_tolerance=1e-11 +step +proj=axisswap +order=2,1";
  } else {
    // The step's first list gives x' with x (U) the inner and y (V) the
    // outer variable, its second y' with the roles exchanged; block i of
    // each holds the coefficients of the outer variable's i-th power.
    const std::size_t count = (d + 1) * (d + 2) / 2;
    std::vector<double> u(count, 0.0), v(count, 0.0);
    for (const PolyParam& p : params) {
      if (is_frame(p.code)) continue;
      const std::optional<Term> t = general_term(p.name);
      if (!t || static_cast<std::size_t>(t->m + t->n) > d) return {};
      const std::optional<double> value = scale_value(db, p);
      if (!value) return {};
      const std::size_t m = static_cast<std::size_t>(t->m), n = static_cast<std::size_t>(t->n);
      if (t->b) v[block(m) + n] = *value;
      else u[block(n) + m] = *value;
    }
    // The added offsets: U for x' and V for y', or V and U when crossed.
    const std::size_t ux = crossed ? block(1) : 1, vy = crossed ? block(1) : 1;
    const auto with_offsets = [&](std::vector<double> list, std::size_t at, double sign) {
      for (double& x : list)
        if (x != 0.0) x = sign * x;
      list[at] += k;
      return list;
    };
    horner = "+proj=horner +deg=" + std::to_string(d);
    append_list(horner, " +fwd_u=", with_offsets(u, ux, 1.0));
    append_list(horner, " +fwd_v=", with_offsets(v, vy, 1.0));
    if (form == Form::Reversible) {
      append_list(horner, " +inv_u=", with_offsets(u, ux, -1.0));
      append_list(horner, " +inv_v=", with_offsets(v, vy, -1.0));
    } else {
      // Run backwards (a transformer's inverse), the step solves the
      // polynomial by iteration; its variables are of the order of one.
      horner += " +inv_tolerance=1e-11";
    }
  }

  std::vector<std::string> steps;
  ordinate_steps(steps, *src, s0->unit, false);
  const auto affine = [](std::string_view a, double x, std::string_view b, double y) {
    std::string s = "+proj=affine";
    s += a;
    support::append_f64_shortest(s, x);
    s += b;
    support::append_f64_shortest(s, y);
    return s;
  };
  if (s0->x != 0.0 || s0->y != 0.0) steps.push_back(affine(" +xoff=", 0.0 - s0->x, " +yoff=", 0.0 - s0->y));
  if (*ms != 1.0) steps.push_back(affine(" +s11=", *ms, " +s22=", *ms));
  steps.push_back(std::move(horner));
  if (*mt != 1.0) steps.push_back(affine(" +s11=", 1.0 / *mt, " +s22=", 1.0 / *mt));
  if (t0->x != 0.0 || t0->y != 0.0) steps.push_back(affine(" +xoff=", t0->x, " +yoff=", t0->y));
  ordinate_steps(steps, *tgt, t0->unit, true);

  // The source evaluation point in the engine's coordinates, and a step
  // that changes U or V by 0.01.
  const double f = s0->unit / src->engine_unit;
  const double px = s0->x * f, py = s0->y * f;
  probe = std::array<double, 3>{src->north_first ? py : px, src->north_first ? px : py, 0.01 / *ms * f};
  return join_steps(steps);
}

// An angle in the unit, in degrees; a packed sexagesimal value is read
// through its decimal digits.
double evaluation_degrees(const Database& db, double value, const std::optional<std::string>& unit) {
  if (unit) {
    if (const auto form = tervane_core::sexagesimal_form_of_unit(*unit))
      return tervane_core::decode_sexagesimal(value, *form);
  }
  return db.angular_arcsec(unit ? std::optional<std::string_view>(*unit) : std::nullopt, value) / 3600.0;
}

bool seven_parameter(const HelmertOpRow& h) noexcept {
  return std::fabs(h.scale_difference) > kSevenParameterThreshold || std::fabs(h.rx) > kSevenParameterThreshold ||
         std::fabs(h.ry) > kSevenParameterThreshold || std::fabs(h.rz) > kSevenParameterThreshold;
}

}  // namespace

std::optional<HelmertOpRow> Database::map_helmert_row(const calvet_core::Row& row) const {
  std::optional<std::string> code = row_code(row, 0);
  if (!code) return std::nullopt;
  HelmertOpRow out;
  out.code = std::move(*code);
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  out.method_code = row_code(row, 3).value_or(std::string());
  out.source_crs_code = row_code(row, 30);
  out.target_crs_code = row_code(row, 31);

  // A unit's factor, or the fallback when the unit is absent or unknown.
  const auto factor = [&](std::size_t position, std::optional<double> fallback) -> std::optional<double> {
    const std::optional<std::string> unit = row_code(row, position);
    if (!unit) return fallback;
    const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
    return u ? std::optional<double>(u->conv_factor) : fallback;
  };

  out.tx = row_f64(row, 4).value_or(0.0);
  out.ty = row_f64(row, 5).value_or(0.0);
  out.tz = row_f64(row, 6).value_or(0.0);
  // Unit conversions through the units' exact ratios: 1.04 arc-seconds or
  // 4.5 millimetres stay 1.04 and 0.0045, without a last-bit error.
  if (row_code(row, 7)) {
    const double f = *factor(7, 1.0);
    out.tx = tervane_core::scale_by_factor(out.tx, f);
    out.ty = tervane_core::scale_by_factor(out.ty, f);
    out.tz = tervane_core::scale_by_factor(out.tz, f);
  }

  // The method's name says how it rotates; a row without one falls back on
  // the codes of the coordinate-frame methods.
  const std::string method_name = row_str(row, 32).value_or(std::string());
  const tervane_core::RotationConvention convention = tervane_core::rotation_convention_of_method(method_name);
  const bool coordinate_frame = convention == tervane_core::RotationConvention::Unstated
                                    ? sql_helpers::is_coordinate_frame_method(out.method_code)
                                    : convention == tervane_core::RotationConvention::CoordinateFrame;
  out.full_matrix = tervane_core::is_full_matrix_method(method_name);

  const double rf = *factor(11, kArcSecond);
  const double sign = coordinate_frame ? -1.0 : 1.0;
  out.rx = sign * tervane_core::angle_in_arcseconds(row_f64(row, 8).value_or(0.0), rf);
  out.ry = sign * tervane_core::angle_in_arcseconds(row_f64(row, 9).value_or(0.0), rf);
  out.rz = sign * tervane_core::angle_in_arcseconds(row_f64(row, 10).value_or(0.0), rf);

  const double sf = *factor(13, kPartsPerMillion);
  out.scale_difference = tervane_core::scale_by_factor(row_f64(row, 12).value_or(0.0), sf / kPartsPerMillion);

  // A Molodensky-Badekas transformation rotates and scales about its pivot
  // point: X' = T + P + m R (X - P).
  const std::optional<double> px = row_f64(row, 26), py = row_f64(row, 27), pz = row_f64(row, 28);
  if (px && py && pz && (*px != 0.0 || *py != 0.0 || *pz != 0.0)) {
    const double pf = row_code(row, 29) ? *factor(29, 1.0) : 1.0;
    out.pivot = std::array<double, 3>{tervane_core::scale_by_factor(*px, pf), tervane_core::scale_by_factor(*py, pf),
                                      tervane_core::scale_by_factor(*pz, pf)};
  }
  out.seven_parameter = seven_parameter(out);

  // Rates of a time-dependent transformation: the registry's rate units
  // are per second (metres, radians or unity); they are brought to metres,
  // arc-seconds and parts per million per year, rotations in the
  // position-vector convention. A rate without unit is taken as already in
  // those units.
  const auto per_year = [&](std::size_t unit_position, double per_year_base) {
    const std::optional<std::string> unit = row_code(row, unit_position);
    if (!unit) return 1.0;
    const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
    return u ? u->conv_factor * kSecondsPerYear / per_year_base : 1.0;
  };
  const std::optional<double> rtx = row_f64(row, 14), rty = row_f64(row, 15), rtz = row_f64(row, 16);
  if (rtx || rty || rtz) {
    const double f = per_year(17, 1.0);
    out.rate_tx = tervane_core::scale_by_factor(rtx.value_or(0.0), f);
    out.rate_ty = tervane_core::scale_by_factor(rty.value_or(0.0), f);
    out.rate_tz = tervane_core::scale_by_factor(rtz.value_or(0.0), f);
  }
  const std::optional<double> rrx = row_f64(row, 18), rry = row_f64(row, 19), rrz = row_f64(row, 20);
  if (rrx || rry || rrz) {
    const double f = per_year(21, kArcSecond);
    out.rate_rx = sign * tervane_core::scale_by_factor(rrx.value_or(0.0), f);
    out.rate_ry = sign * tervane_core::scale_by_factor(rry.value_or(0.0), f);
    out.rate_rz = sign * tervane_core::scale_by_factor(rrz.value_or(0.0), f);
  }
  if (const std::optional<double> rs = row_f64(row, 22))
    out.rate_scale_difference = tervane_core::scale_by_factor(*rs, per_year(23, kPartsPerMillion));
  if (const std::optional<double> epoch = row_f64(row, 24)) {
    // In years; an epoch in another time unit is converted through its factor.
    out.epoch = *epoch;
    if (const std::optional<std::string> unit = row_code(row, 25)) {
      const ProjResult<UnitRecord> u = get_unit("EPSG", *unit);
      if (u && u->type == "time" && u->conv_factor > 0.0 && u->conv_factor != kSecondsPerYear)
        out.epoch = *epoch * u->conv_factor / kSecondsPerYear;
    }
  }

  auto extent = usage_extent_code("helmert_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  return out;
}

std::optional<OtherOpRow> Database::map_other_row(const calvet_core::Row& row) const {
  std::optional<std::string> code = row_code(row, 0);
  if (!code) return std::nullopt;
  OtherOpRow out;
  out.code = std::move(*code);
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  const std::string method_auth = row_str(row, 3).value_or(std::string());
  out.method_code = row_code(row, 4).value_or(std::string());
  out.method_name = row_str(row, 5).value_or(std::string());
  // The parameters in their method's order: value and unit code.
  constexpr std::size_t kValuePositions[] = {6, 8, 10, 13, 15, 17, 19};
  std::optional<double> values[7];
  std::optional<std::string> units[7];
  for (std::size_t i = 0; i < 7; ++i) {
    values[i] = row_f64(row, kValuePositions[i]);
    units[i] = row_code(row, kValuePositions[i] + 1);
  }
  const auto unit = [&](std::size_t i) -> std::optional<std::string_view> {
    if (!units[i]) return std::nullopt;
    return std::string_view(*units[i]);
  };
  const auto value = [&](std::size_t i) { return values[i].value_or(0.0); };
  const auto arcsec = [&](std::size_t i) { return angular_arcsec(unit(i), value(i)); };
  const auto metres = [&](std::size_t i) { return linear_metres(unit(i), value(i)); };
  // A plain factor: a scale unit (unity, coefficient, parts per million)
  // converts; a value without one is taken as it is.
  const auto factor = [&](std::size_t i) {
    if (!units[i]) return value(i);
    const ProjResult<UnitRecord> u = get_unit("EPSG", *units[i]);
    return u && u->type == "scale" && u->conv_factor > 0.0 ? tervane_core::scale_by_factor(value(i), u->conv_factor)
                                                            : value(i);
  };
  const auto all_given = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!values[i]) return false;
    return true;
  };

  if (const std::optional<std::string> grid = row_str(row, 12); grid && !grid->empty())
    out.grids.push_back(resolve_grid_name(*grid));
  out.source_crs_code = row_code(row, 21);
  out.target_crs_code = row_code(row, 22);

  if (method_auth == "EPSG" && out.method_code.size() == 4) {
    std::string& s = out.proj_string;
    const auto add = [&s](std::string_view key, double v) {
      s += key;
      support::append_f64_shortest(s, v);
    };
    const std::string_view m = out.method_code;
    if (m == "9601") {
      // Longitude rotation.
      out.longitude_rotation = arcsec(0);
      s = "+proj=geogoffset +dlat=0";
      add(" +dlon=", *out.longitude_rotation);
    } else if (m == "9619" || m == "9660" || m == "9618") {
      // Geographic offsets; the 3D ones add an ellipsoidal height offset,
      // the height offsets one from the gravity-related height of a
      // compound CRS to the ellipsoidal height.
      s = "+proj=geogoffset";
      add(" +dlat=", arcsec(0));
      add(" +dlon=", arcsec(1));
      if (m != "9619") add(" +dh=", metres(2));
    } else if (m == "9656" && all_given(2)) {
      // Cartesian grid offsets, in the target CRS's unit.
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +yoff=", value(1));
    } else if (m == "9621" && all_given(4)) {
      // Similarity: XT = XT0 + M (XS cos q + YS sin q),
      //             YT = YT0 + M (-XS sin q + YS cos q).
      const double scale = factor(2);
      const double q = arcsec(3) * kArcSecond;
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +yoff=", value(1));
      add(" +s11=", scale * std::cos(q));
      add(" +s12=", scale * std::sin(q));
      add(" +s21=", -scale * std::sin(q));
      add(" +s22=", scale * std::cos(q));
    } else if (m == "9624" && all_given(6)) {
      // Affine parametric: XT = A0 + A1 XS + A2 YS, YT = B0 + B1 XS + B2 YS.
      s = "+proj=affine";
      add(" +xoff=", value(0));
      add(" +s11=", factor(1));
      add(" +s12=", factor(2));
      add(" +yoff=", value(3));
      add(" +s21=", factor(4));
      add(" +s22=", factor(5));
    } else if (m == "9617") {
      if (const auto params = polynomial_params(*this, out.code)) s = madrid_steps(*this, out, *params);
    } else if (const PolynomialMethod* method = polynomial_method(m)) {
      if (const auto params = polynomial_params(*this, out.code))
        s = polynomial_steps(*this, out, *method, *params, out.probe);
    } else if (m == "9616") {
      // Vertical offset: the target height is the source height plus the
      // offset, both in metres along the same axis direction.
      s = "+proj=geogoffset";
      add(" +dh=", metres(0));
    } else if (m == "1136" || m == "1131") {
      // A geoid height given as a value, not a grid: the gravity-related
      // height is the ellipsoidal height less it.
      s = "+proj=geogoffset";
      add(" +dh=", 0.0 - metres(0));
    } else if ((m == "1121" || m == "1122" || m == "1127" || m == "1128") && !out.grids.empty()) {
      // A geoid model onto depths (GTX or GeoTIFF file): the height above
      // the geoid as for its height methods; the factory turns it along
      // the target's axis, so that the depth is N - h.
      s = sql_helpers::grid_proj_string(out.method_name, out.grids);
    } else if (m == "1046") {
      s = vertical_offset_and_slope(row, value(0), units[0], value(1), units[1], value(2), units[2]);
    }
  }

  auto extent = usage_extent_code("other_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  return out;
}

std::string Database::vertical_offset_and_slope(const calvet_core::Row& row, double lat0,
                                                const std::optional<std::string>& lat0_unit, double lon0,
                                                const std::optional<std::string>& lon0_unit, double offset,
                                                const std::optional<std::string>& offset_unit) const {
  const auto unit = [](const std::optional<std::string>& u) -> std::optional<std::string_view> {
    if (!u) return std::nullopt;
    return std::string_view(*u);
  };
  const std::optional<double> slope_lat = row_f64(row, 13), slope_lon = row_f64(row, 15);
  const std::optional<double> horizontal = row_f64(row, 17);
  if (!slope_lat || !slope_lon || !horizontal) return {};
  // The radii of curvature at the evaluation point are those of the
  // ellipsoid of the horizontal CRS the parameter names.
  const std::string crs_code = std::to_string(static_cast<long long>(*horizontal));
  const ProjResult<GeodeticCrsRow> crs = get_geodetic_crs_row("EPSG", crs_code);
  if (!crs) return {};
  const ProjResult<DatumRecord> datum = get_datum("EPSG", crs->datum_code);
  if (!datum) return {};
  const ProjResult<EllipsoidRecord> ellipsoid = get_ellipsoid("EPSG", datum->ellipsoid_code);
  if (!ellipsoid) return {};
  std::string s = "+proj=vertoffset +lat_0=";
  support::append_f64_shortest(s, evaluation_degrees(*this, lat0, lat0_unit));
  s += " +lon_0=";
  support::append_f64_shortest(s, evaluation_degrees(*this, lon0, lon0_unit));
  s += " +dh=";
  support::append_f64_shortest(s, linear_metres(unit(offset_unit), offset));
  s += " +slope_lat=";
  support::append_f64_shortest(s, angular_arcsec(unit(row_code(row, 14)), *slope_lat));
  s += " +slope_lon=";
  support::append_f64_shortest(s, angular_arcsec(unit(row_code(row, 16)), *slope_lon));
  s += " +a=";
  support::append_f64_shortest(s, ellipsoid->semi_major_axis);
  if (ellipsoid->inv_flattening && *ellipsoid->inv_flattening != 0.0) {
    s += " +rf=";
    support::append_f64_shortest(s, *ellipsoid->inv_flattening);
  } else {
    s += " +b=";
    support::append_f64_shortest(s, ellipsoid->semi_minor_axis.value_or(ellipsoid->semi_major_axis));
  }
  return s;
}

GridTransformRecord Database::map_grid_row(const calvet_core::Row& row) const {
  GridTransformRecord out;
  out.code = row_code(row, 0).value_or(std::string());
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  const std::string grid = row_str(row, 3).value_or(std::string());
  const std::optional<std::string> grid2 = row_str(row, 4);
  const std::string method = row_str(row, 5).value_or(std::string());
  // An empty code fails the code check, which leaves the extent absent.
  auto extent = usage_extent_code("grid_transformation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  out.grids = resolve_grid_pair(method, grid,
                                grid2 ? std::optional<std::string_view>(*grid2) : std::optional<std::string_view>());
  out.proj_string = sql_helpers::grid_proj_string(method, out.grids);
  return out;
}

ConcatOpRecord Database::map_concat_row(const calvet_core::Row& row) const {
  ConcatOpRecord out;
  out.code = row_code(row, 0).value_or(std::string());
  out.name = row_str(row, 1).value_or(std::string());
  out.accuracy = row_f64(row, 2);
  auto extent = usage_extent_code("concatenated_operation", "EPSG", out.code);
  if (extent) out.extent_code = std::move(*extent);
  if (is_safe_code(out.code)) {
    const auto steps = concat_steps(*this, out.code);
    if (steps) {
      out.step_codes.reserve(steps->size());
      for (const calvet_core::Row& r : *steps) {
        std::optional<std::string> c = row_code(r, 0);
        if (!c) continue;
        out.step_codes.push_back(std::move(*c));
        // The image records the direction each step continues the chain in.
        out.reversed.push_back(row_str(r, 1) == std::optional<std::string>("reverse"));
      }
      // All forwards is the common case; it needs no list.
      if (std::find(out.reversed.begin(), out.reversed.end(), true) == out.reversed.end()) out.reversed.clear();
    }
  }
  return out;
}

ProjResult<std::vector<HelmertOpRow>> Database::helmert_ops_between(std::string_view source_code,
                                                                    std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(
      between(*this, kHelmertColumns, "helmert_transformation_table", source_code, target_code, op_authority_gate()));
  std::vector<HelmertOpRow> out;
  out.reserve(rows.size());
  for (const calvet_core::Row& r : rows)
    if (std::optional<HelmertOpRow> h = map_helmert_row(r)) out.push_back(std::move(*h));
  return out;
}

ProjResult<HelmertOpRow> Database::helmert_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kHelmertColumns, "helmert_transformation_table", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  std::optional<HelmertOpRow> h = map_helmert_row(rows.front());
  if (!h) return tervane_core::fail(ProjError::Other);
  return std::move(*h);
}

ProjResult<std::vector<GridTransformRecord>> Database::grid_transform_ops_between(
    std::string_view source_code, std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kGridColumns, "grid_transformation", source_code, target_code, op_authority_gate());
  std::vector<GridTransformRecord> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows) out.push_back(map_grid_row(r));
  return out;
}

ProjResult<GridTransformRecord> Database::grid_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kGridColumns, "grid_transformation", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  if (!row_code(rows.front(), 0)) return tervane_core::fail(ProjError::Other);
  return map_grid_row(rows.front());
}

ProjResult<std::optional<std::string>> Database::geoid_model_grid(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, "method_name, grid_name", "grid_transformation", code));
  for (const calvet_core::Row& r : rows) {
    const std::string method = row_str(r, 0).value_or(std::string());
    const std::optional<std::string> grid = row_str(r, 1);
    const bool geoid = method.starts_with("Geographic3D to GravityRelatedHeight (") ||
                       method.starts_with("Geog3D to Geog2D+GravityRelatedHeight (");
    if (geoid && grid && !grid->empty()) return std::optional<std::string>(resolve_grid_name(*grid));
  }
  return std::optional<std::string>();
}

ProjResult<std::vector<OtherOpRow>> Database::other_ops_between(std::string_view source_code,
                                                                std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kOtherColumns, "other_transformation", source_code, target_code, op_authority_gate());
  std::vector<OtherOpRow> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows)
    if (std::optional<OtherOpRow> o = map_other_row(r)) out.push_back(std::move(*o));
  return out;
}

ProjResult<OtherOpRow> Database::other_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // The code is compared in the statement (a seek of the table's key) and
  // again as the text it reads as.
  const Rows rows = TRY(by_code(*this, kOtherColumns, "other_transformation", code));
  for (const calvet_core::Row& r : rows) {
    if (row_code(r, 0) != code) continue;
    std::optional<OtherOpRow> o = map_other_row(r);
    if (!o) return tervane_core::fail(ProjError::Other);
    return std::move(*o);
  }
  return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
}

ProjResult<std::vector<ConcatOpRecord>> Database::concat_ops_between(std::string_view source_code,
                                                                     std::string_view target_code) const {
  if (!is_safe_code(source_code) || !is_safe_code(target_code))
    return tervane_core::fail(ProjError::IllegalParameterValue);
  const auto rows =
      between(*this, kConcatColumns, "concatenated_operation", source_code, target_code, op_authority_gate());
  std::vector<ConcatOpRecord> out;
  if (!rows) return out;
  out.reserve(rows->size());
  for (const calvet_core::Row& r : *rows) out.push_back(map_concat_row(r));
  return out;
}

ProjResult<ConcatOpRecord> Database::concat_op_by_code(std::string_view code) const {
  if (!is_safe_code(code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  const Rows rows = TRY(by_code(*this, kConcatColumns, "concatenated_operation", code));
  if (rows.empty()) return tervane_core::fail(ProjError::FileNotFoundOrInvalid);
  if (!row_code(rows.front(), 0)) return tervane_core::fail(ProjError::Other);
  return map_concat_row(rows.front());
}

void Database::prepare_search_lookups() const {
  // Code 0 names nothing: every lookup finds nothing, and its statement
  // stays prepared.
  (void)helmert_ops_between("0", "0");
  (void)grid_transform_ops_between("0", "0");
  (void)other_ops_between("0", "0");
  (void)concat_ops_between("0", "0");
  (void)helmert_op_by_code("0");
  (void)grid_op_by_code("0");
  (void)other_op_by_code("0");
  (void)concat_op_by_code("0");
  (void)concat_steps(*this, "0");
  (void)polynomial_params(*this, "0");
  (void)plane_axes(*this, std::string("0"));
  (void)datum_code_for_crs("0");
}

ProjResult<std::vector<std::pair<char, std::string>>> Database::operation_tables_between(
    std::string_view source_code, std::span<const std::string> target_codes) const {
  if (!is_safe_code(source_code)) return tervane_core::fail(ProjError::IllegalParameterValue);
  for (const std::string& t : target_codes)
    if (!is_safe_code(t)) return tervane_core::fail(ProjError::IllegalParameterValue);
  // One text for every call: the list is padded with its last code. With
  // numeric codes the targets' range bounds the entries the statement steps
  // through (a source CRS may have hundreds of records, the targets a
  // handful); the list then picks the targets.
  const auto text = [](bool ranged) {
    std::string in = "(";
    for (std::size_t i = 0; i < kTablesBetweenTargets; ++i) in += (i ? ",$" : "$") + std::to_string(i + 2);
    in += ")";
    const std::string range = ranged ? " AND target_crs_code>=$" + std::to_string(kTablesBetweenTargets + 2) +
                                           " AND target_crs_code<=$" + std::to_string(kTablesBetweenTargets + 3)
                                     : std::string();
    std::string out;
    const std::pair<std::string_view, std::string_view> tables[] = {{"h", "helmert_transformation_table"},
                                                                    {"g", "grid_transformation"},
                                                                    {"o", "other_transformation"},
                                                                    {"c", "concatenated_operation"}};
    for (const auto& [tag, table] : tables)
      out += cat({out.empty() ? "" : " UNION ALL ", "SELECT '", tag, "', target_crs_code FROM ", table,
                  " WHERE source_crs_auth_name='EPSG' AND source_crs_code=$1 AND target_crs_auth_name='EPSG'", range,
                  " AND target_crs_code IN ", in});
    return out;
  };
  static const std::string ranged_sql = text(true), plain_sql = text(false);
  std::vector<std::pair<char, std::string>> out;
  for (std::size_t first = 0; first < target_codes.size(); first += kTablesBetweenTargets) {
    std::vector<calvet_core::Value> params{code_value(source_code)};
    std::optional<std::int64_t> low, high;
    bool numeric = true;
    for (std::size_t i = 0; i < kTablesBetweenTargets; ++i) {
      params.push_back(code_value(target_codes[std::min(first + i, target_codes.size() - 1)]));
      if (params.back().kind() != calvet_core::Value::Kind::I64) {
        numeric = false;
        continue;
      }
      const std::int64_t v = params.back().as_i64();
      low = low ? std::min(*low, v) : v;
      high = high ? std::max(*high, v) : v;
    }
    if (numeric) {
      params.push_back(calvet_core::Value::i64(*low));
      params.push_back(calvet_core::Value::i64(*high));
    }
    const Rows rows = TRY(query(numeric ? ranged_sql : plain_sql, params));
    for (const calvet_core::Row& r : rows) {
      const std::optional<std::string> tag = row_str(r, 0);
      std::optional<std::string> target = row_code(r, 1);
      if (tag && tag->size() == 1 && target) out.emplace_back((*tag)[0], std::move(*target));
    }
  }
  return out;
}

}  // namespace tervane_db
