// Plane coordinates through a bivariate real polynomial or a polynomial in
// one complex variable, evaluated by Horner's scheme about an origin.

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::horner {
namespace {

using internal::Xyzt;
using tervane_core::fail;
using Origin = std::pair<double, double>;

// Exactly `count` comma-separated finite numbers.
ProjResult<std::vector<double>> parse_coefs(std::string_view text, std::uint64_t count, std::string_view key) {
  std::vector<double> out;
  const bool ok = internal::for_each_comma_item(text, [&](std::string_view item) {
    const auto v = support::parse_f64(item);
    if (!v || !std::isfinite(*v) || out.size() == count) return false;
    out.push_back(*v);
    return true;
  });
  if (!ok || out.size() != count) return fail(ProjError::illegal_parameter_value(std::string(key)));
  return out;
}

ProjResult<Origin> parse_origin(std::string_view text, std::string_view key) {
  auto v = TRY(parse_coefs(text, 2, key));
  return Origin{v[0], v[1]};
}

// Coefficients of one real-mode polynomial: d + 1 blocks of sizes d + 1,
// d, ..., 1. Block i multiplies the i-th power of the outer variable and
// holds the coefficients of the inner variable's powers 0 to d - i.
std::size_t block_start(std::size_t d, std::size_t i) { return i * (d + 1) - i * (i - 1) / 2; }

// sum over i of outer^i * sum over j of c[o(i) + j] * inner^j.
double double_real_horner_eval(const double* c, std::size_t d, double inner, double outer) {
  double acc = 0.0;
  for (std::size_t i = d + 1; i-- > 0;) {
    const double* block = c + block_start(d, i);
    double s = 0.0;
    for (std::size_t j = d - i + 1; j-- > 0;) s = s * inner + block[j];
    acc = acc * outer + s;
  }
  return acc;
}

class Horner final : public internal::Step {
 public:
  struct Fields {
    std::size_t degree = 0;
    double range = 500000.0;
    double inverse_tolerance = 0.001;
    Origin fwd_origin{0.0, 0.0};
    Origin inv_origin{0.0, 0.0};
    std::vector<double> fwd_u, fwd_v, inv_u, inv_v, fwd_c, inv_c;
    bool uneg = false;
    bool vneg = false;
    bool has_inv = false;
    bool complex_mode = false;
  };

  explicit Horner(Fields f) : f_(std::move(f)) {}

  std::string debug() const override {
    auto list = [](const std::vector<double>& v) { return std::make_pair(v.data(), v.size()); };
    internal::DebugFields d("Horner");
    d.num("degree", static_cast<double>(f_.degree)).num("range", f_.range).num("inverse_tolerance", f_.inverse_tolerance);
    const double fo[2] = {f_.fwd_origin.first, f_.fwd_origin.second};
    const double io[2] = {f_.inv_origin.first, f_.inv_origin.second};
    d.nums("fwd_origin", fo, 2).nums("inv_origin", io, 2);
    for (const auto& [name, v] : {std::pair{"fwd_u", list(f_.fwd_u)}, std::pair{"fwd_v", list(f_.fwd_v)},
                                  std::pair{"inv_u", list(f_.inv_u)}, std::pair{"inv_v", list(f_.inv_v)},
                                  std::pair{"fwd_c", list(f_.fwd_c)}, std::pair{"inv_c", list(f_.inv_c)}})
      d.nums(name, v.first, v.second);
    return d.flag("uneg", f_.uneg)
        .flag("vneg", f_.vneg)
        .flag("has_inv", f_.has_inv)
        .flag("complex_mode", f_.complex_mode)
        .finish();
  }

  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    if (f_.complex_mode) return eval(c, f_.fwd_origin, f_.fwd_c, f_.fwd_c);
    return eval(c, f_.fwd_origin, f_.fwd_u, f_.fwd_v);
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (f_.has_inv) {
      if (f_.complex_mode) return eval(c, f_.inv_origin, f_.inv_c, f_.inv_c);
      return eval(c, f_.inv_origin, f_.inv_u, f_.inv_v);
    }
    // A polynomial of one complex variable has as many roots as its degree:
    // an iteration may settle on any of them (tens of kilometres off at
    // degree 6), so without inv_c there is no inverse.
    if (f_.complex_mode) return fail(ProjError::NoInverse);
    return iterate_inverse(c);
  }

  bool has_inverse() const override { return f_.has_inv || !f_.complex_mode; }

 private:
  // One polynomial about `origin`; u and v are the same list in complex mode.
  ProjResult<Xyzt> eval(Xyzt c, const Origin& origin, const std::vector<double>& u,
                        const std::vector<double>& v) const {
    const double dx = c[0] - origin.first;
    const double dy = c[1] - origin.second;
    if (!(std::fabs(dx) <= f_.range && std::fabs(dy) <= f_.range)) return fail(ProjError::OutsideProjectionDomain);
    const std::size_t d = f_.degree;
    if (!f_.complex_mode) {
      c[0] = double_real_horner_eval(u.data(), d, dx, dy);
      c[1] = double_real_horner_eval(v.data(), d, dy, dx);
      return c;
    }
    // W = sum of (C[2k] + i C[2k+1]) z^k with z = n + i e.
    const double e = f_.uneg ? -dx : dx;
    const double n = f_.vneg ? -dy : dy;
    double wr = 0.0;
    double wi = 0.0;
    for (std::size_t k = d + 1; k-- > 0;) {
      const double r = wr * n - wi * e + u[2 * k];
      const double i = wr * e + wi * n + u[2 * k + 1];
      wr = r;
      wi = i;
    }
    c[0] = wi;
    c[1] = wr;
    return c;
  }

  // Newton-like iteration on the forward polynomial, written as
  // x' - U0 = ex gx + ey Gx and y' - V0 = ey hy + ex Gy with the
  // coefficients taken at the current estimate.
  ProjResult<Xyzt> iterate_inverse(Xyzt c) const {
    const std::size_t d = f_.degree;
    const double* u = f_.fwd_u.data();
    const double* v = f_.fwd_v.data();
    const double rx = c[0] - u[0];
    const double ry = c[1] - v[0];
    double ex = 0.0;
    double ey = 0.0;
    for (int evaluation = 0; evaluation < 32; ++evaluation) {
      // The parts that multiply the outer variable: blocks 1..d.
      double gxx = 0.0;
      double gyy = 0.0;
      for (std::size_t i = d; i >= 1; --i) {
        const std::size_t o = block_start(d, i);
        double su = 0.0;
        double sv = 0.0;
        for (std::size_t j = d - i + 1; j-- > 0;) {
          su = su * ex + u[o + j];
          sv = sv * ey + v[o + j];
        }
        gxx = gxx * ey + su;
        gyy = gyy * ex + sv;
      }
      // The pure inner-variable parts, less their constant term.
      double gx = 0.0;
      double hy = 0.0;
      for (std::size_t j = d; j >= 1; --j) {
        gx = gx * ex + u[j];
        hy = hy * ey + v[j];
      }
      const double det = gx * hy - gxx * gyy;
      if (std::fabs(det) < 2.220446049250313e-16) return fail(ProjError::NoConvergence);
      const double nx = (rx * hy - ry * gxx) / det;
      const double ny = (ry * gx - rx * gyy) / det;
      if (std::fabs(nx - ex) < f_.inverse_tolerance && std::fabs(ny - ey) < f_.inverse_tolerance) {
        c[0] = nx + f_.fwd_origin.first;
        c[1] = ny + f_.fwd_origin.second;
        return c;
      }
      ex = nx;
      ey = ny;
    }
    return fail(ProjError::NoConvergence);
  }

  Fields f_;
};

// The coefficient count of each list: (d + 1)(d + 2)/2 in real mode,
// 2d + 2 in complex mode. A degree whose count does not fit is refused.
ProjResult<std::uint64_t> coefficient_count(std::uint64_t d, bool complex_mode) {
  std::uint64_t n;
  if (complex_mode) {
    if (__builtin_mul_overflow(d, std::uint64_t{2}, &n) || __builtin_add_overflow(n, std::uint64_t{2}, &n))
      return fail(ProjError::IllegalParameterValue);
    return n;
  }
  std::uint64_t a;
  std::uint64_t b;
  if (__builtin_add_overflow(d, std::uint64_t{1}, &a) || __builtin_add_overflow(d, std::uint64_t{2}, &b) ||
      __builtin_mul_overflow(a, b, &n))
    return fail(ProjError::IllegalParameterValue);
  return n / 2;
}

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const TransParamLookup& params = ctx.params;
  const auto deg = params.get_int("deg");
  if (!deg) return fail(ProjError::MissingParameter);
  if (*deg <= 0) return fail(ProjError::illegal_parameter_value("deg"));

  Horner::Fields f;
  f.degree = static_cast<std::size_t>(*deg);
  f.range = params.get_f64("range").value_or(500000.0);
  f.inverse_tolerance = params.get_f64("inv_tolerance").value_or(0.001);
  if (const auto text = params.get_str("fwd_origin")) f.fwd_origin = TRY(parse_origin(*text, "fwd_origin"));
  f.uneg = params.get_bool("uneg");
  f.vneg = params.get_bool("vneg");

  f.complex_mode = params.exists("fwd_c");
  const std::uint64_t count = TRY(coefficient_count(static_cast<std::uint64_t>(*deg), f.complex_mode));
  if (f.complex_mode) {
    f.fwd_c = TRY(parse_coefs(params.get_str("fwd_c").value_or(""), count, "fwd_c"));
    if (const auto text = params.get_str("inv_c")) {
      f.inv_c = TRY(parse_coefs(*text, count, "inv_c"));
      f.has_inv = true;
    }
  } else {
    const auto u = params.get_str("fwd_u");
    if (!u) return fail(ProjError::MissingParameter);
    const auto v = params.get_str("fwd_v");
    if (!v) return fail(ProjError::MissingParameter);
    f.fwd_u = TRY(parse_coefs(*u, count, "fwd_u"));
    f.fwd_v = TRY(parse_coefs(*v, count, "fwd_v"));
    // One inverse list without the other is ignored.
    if (params.exists("inv_u") && params.exists("inv_v")) {
      f.inv_u = TRY(parse_coefs(params.get_str("inv_u").value_or(""), count, "inv_u"));
      f.inv_v = TRY(parse_coefs(params.get_str("inv_v").value_or(""), count, "inv_v"));
      f.has_inv = true;
    }
  }

  if (const auto text = params.get_str("inv_origin")) {
    f.inv_origin = TRY(parse_origin(*text, "inv_origin"));
  } else if (!f.has_inv) {
    f.inv_origin = f.fwd_origin;  // unused by the iterative inverse
  }
  return TransBuild{std::make_unique<Horner>(std::move(f)), IoUnits::Whatever, IoUnits::Whatever};
}

}  // namespace tervane_transformations::transformations::horner
