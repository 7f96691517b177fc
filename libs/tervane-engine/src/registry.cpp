#include "tervane_engine/registry.hpp"

#include <cmath>

#include "support/unicode.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_core/factors.hpp"
#include "tervane_core/factors_exact.hpp"
#include "tervane_core/prime_meridian.hpp"
#include "tervane_core/units.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_transformations/build.hpp"

namespace tervane_engine::registry {
namespace {

using tervane_core::fail;
using tervane_core::Xy;

// Latitudes (radians, at longitude 0.08) at which a projection is compared
// with its spherical build and with its differentiable twin.
constexpr double kTestLatitudes[] = {0.5, -0.5, 0.7, -0.7, 0.9, -0.9, 0.3, -0.3, 1.1, -1.1, 0.2, -0.2};
constexpr double kTestLongitude = 0.08;

// lon_wrap centres must stay below 20 pi in magnitude.
constexpr double kMaxLonWrap = 62.83185307179586;

struct Units {
  double to_meter = 1.0;
  double fr_meter = 1.0;
};

// `to_meter` (or `vto_meter`) wins when it is present; otherwise `units`
// (or `vunits`) is looked up. A factor that reads no number (a flag and a
// blank value included) and a name the table does not hold are errors: read
// as metres, they would answer in the wrong unit.
ProjResult<Units> read_units(const ParamList& params, std::string_view to_meter_key, std::string_view units_key) {
  Units u;
  if (auto p = params.find(to_meter_key)) {
    const double unit = TRY(parse_unit_factor(support::trim_white_space(p->value.value_or("")), to_meter_key));
    u.to_meter = unit;
    u.fr_meter = 1 / unit;
    return u;
  }
  if (auto p = params.find(units_key)) {
    const auto* entry = tervane_core::find_linear_unit(p->value.value_or(""));
    if (entry == nullptr) return fail(ProjError::illegal_parameter_value(std::string(units_key)));
    u.to_meter = entry->factor;
    u.fr_meter = 1 / entry->factor;
  }
  return u;
}

ProjResult<std::optional<double>> read_lon_wrap(const ParamList& params) {
  auto p = params.find("lon_wrap");
  if (!p) return std::optional<double>();
  if (!p->value || support::trim_white_space(*p->value).empty()) return std::optional<double>(0.0);
  auto centre = tervane_core::dmstor(*p->value);
  if (!centre || !(std::fabs(*centre) < kMaxLonWrap)) return fail(ProjError::illegal_parameter_value("lon_wrap"));
  return std::optional<double>(*centre);
}

ProjResult<double> read_prime_meridian(const ParamList& params) {
  auto p = params.find("pm");
  if (!p) return 0.0;
  const std::string_view id = p->value.value_or("");
  if (auto offset = tervane_core::prime_meridian_offset(id)) return *offset;
  // Neither a meridian of the table nor an angle: a misspelt name must not
  // quietly become Greenwich.
  if (auto angle = tervane_core::dmstor(id)) return *angle;
  return fail(ProjError::illegal_parameter_value("pm"));
}

// Whether the projection's result depends on the eccentricity: compared
// with the same projection built on the sphere of radius a. The squared
// eccentricity that distortion factors must use follows from it.
double eccentricity_for_factors(std::string_view name, const Operation& op, const tervane_projections::ProjBuildContext& ctx) {
  const double es = ctx.ellipsoid.es;
  if (es == 0) return 0.0;
  auto sphere = Ellipsoid::sphere(ctx.ellipsoid.a);
  if (!sphere) return es;
  auto spherical = tervane_projections::build(name, {*sphere, ctx.params, ctx.phi0, ctx.k0});
  if (!spherical) return es;
  bool any_point = false;
  for (double phi : kTestLatitudes) {
    auto e = op.forward_4d({kTestLongitude, phi, 0.0, 0.0});
    auto s = spherical->op->forward_4d({kTestLongitude, phi, 0.0, 0.0});
    if (!e || !s) continue;
    const double xe = (*e)[0], ye = (*e)[1], xs = (*s)[0], ys = (*s)[1];
    if (!std::isfinite(xe) || !std::isfinite(ye) || !std::isfinite(xs) || !std::isfinite(ys)) continue;
    any_point = true;
    const double tol = (std::max(std::fabs(xe), std::fabs(ye)) + 1) * 1e-9;
    if (std::fabs(xe - xs) > tol || std::fabs(ye - ys) > tol) return es;
  }
  return any_point ? 0.0 : es;
}

// Whether the twin's exact distortion factors agree with numerical ones of
// the projection itself, at the first test point where both can be had.
bool twin_agrees(const Operation& op, const tervane_core::ProjectGenericBox& twin, const Ellipsoid& el) {
  auto forward = [&op](double lam, double phi) -> ProjResult<Xy> {
    auto r = op.forward_4d({lam, phi, 0.0, 0.0});
    if (!r) return fail(std::move(r).error());
    return Xy{(*r)[0], (*r)[1]};
  };
  for (double phi : kTestLatitudes) {
    auto numeric = tervane_core::Factors::compute(phi, kTestLongitude, el.es, el.one_es, forward);
    if (!numeric) continue;
    auto dual = twin.project_fwd_dual2(tervane_core::Dual2::variable(kTestLongitude, 0),
                                       tervane_core::Dual2::variable(phi, 1));
    if (!dual) continue;
    const auto& x = (*dual)[0];
    const auto& y = (*dual)[1];
    const auto exact =
        tervane_core::FactorsExact::from_jacobian_es(x.der[0], x.der[1], y.der[0], y.der[1], phi, 1.0, el.es);
    const double h = numeric->meridional_scale;
    const double k = numeric->parallel_scale;
    return std::fabs(exact.meridional_scale - h) <= (std::fabs(h) + 1) * 1e-6 &&
           std::fabs(exact.parallel_scale - k) <= (std::fabs(k) + 1) * 1e-6;
  }
  return false;
}

}  // namespace

ProjResult<double> parse_unit_factor(std::string_view trimmed, std::string_view key) {
  const auto refused = [key] { return fail(ProjError::illegal_parameter_value(std::string(key))); };
  auto num = tervane_core::parse_leading_f64(trimmed);
  if (!num) return refused();
  double unit = num->first;
  const std::size_t used = num->second;
  if (used < trimmed.size() && trimmed[used] == '/') {
    auto den = tervane_core::parse_leading_f64(trimmed.substr(used + 1));
    if (!den || den->first == 0) return refused();
    unit = unit / den->first;
  }
  // An infinite factor would turn every coordinate into infinity or zero.
  if (!(unit > 0) || !std::isfinite(unit)) return refused();
  return unit;
}

ProjResult<Pj> build_single_op(std::string_view name, const ParamList& params, const Ellipsoid& ellipsoid,
                               const Context& context) {
  TRY_VOID(refuse_meaningless_step_values(params));
  const std::optional<double> lon_0 = TRY(params.read_angle("lon_0"));
  const std::optional<double> lat_0 = TRY(params.read_angle("lat_0"));
  const std::optional<double> x_0 = TRY(params.read_number("x_0"));
  const std::optional<double> y_0 = TRY(params.read_number("y_0"));
  const std::optional<double> z_0 = TRY(params.read_number("z_0"));
  // The scale factor is refused above when it is no usable number.
  std::optional<double> k = params.get_f64("k_0");
  if (!k) k = params.get_f64("k");
  double lam0 = lon_0.value_or(0.0);
  double phi0 = lat_0.value_or(0.0);
  double x0 = x_0.value_or(0.0);
  double y0 = y_0.value_or(0.0);
  const double z0 = z_0.value_or(0.0);
  double k0 = k.value_or(1.0);

  const Units horizontal = TRY(read_units(params, "to_meter", "units"));
  const Units vertical = TRY(read_units(params, "vto_meter", "vunits"));

  const ParamView view(params);
  bool over = view.get_bool("over");
  const bool geoc = view.get_bool("geoc");
  const std::optional<double> lon_wrap_center = TRY(read_lon_wrap(params));
  const double from_greenwich = TRY(read_prime_meridian(params));

  const tervane_projections::ProjBuildContext pctx{ellipsoid, view, phi0, k0};
  auto projection = tervane_projections::build(name, pctx);
  // A refused value explains whatever the builder made of its absence.
  if (auto refused = view.refusal()) return fail(std::move(*refused));
  if (projection) {
    tervane_projections::ProjBuild& b = *projection;
    const double factors_es = eccentricity_for_factors(name, *b.op, pctx);
    if (b.lam0) lam0 = *b.lam0;
    if (b.k0) k0 = *b.k0;
    if (b.x0) x0 = *b.x0;
    if (b.y0) y0 = *b.y0;
    if (b.phi0) phi0 = *b.phi0;
    if (b.over) over = *b.over;
    if (b.ad && !twin_agrees(*b.op, *b.ad, ellipsoid)) b.ad.reset();

    Pj pj(std::move(b.op), ellipsoid);
    pj.factors_es = factors_es;
    pj.lam0 = lam0;
    pj.phi0 = phi0;
    pj.x0 = x0;
    pj.y0 = y0;
    pj.z0 = z0;
    pj.k0 = k0;
    pj.to_meter = horizontal.to_meter;
    pj.fr_meter = horizontal.fr_meter;
    pj.vto_meter = vertical.to_meter;
    pj.vfr_meter = vertical.fr_meter;
    pj.from_greenwich = from_greenwich;
    pj.over = over;
    pj.geoc = geoc;
    pj.lon_wrap_center = lon_wrap_center;
    pj.is_latlong = b.is_latlong;
    pj.left = b.left;
    pj.right = b.right;
    pj.geographic_left = b.left == IoUnits::Radians;
    pj.geographic_right = b.right == IoUnits::Radians;
    pj.ad_proj = std::move(b.ad);
    pj.op_name = std::string(name);
    return pj;
  }
  // A projection refuses some geometries as invalid operations: its own
  // error says more than that no step of the other kinds has its name.
  if (projection.error().kind() != ProjError::InvalidOperation || tervane_projections::is_projection_key(name))
    return fail(std::move(projection).error());

  const tervane_transformations::TransBuildContext tctx{ellipsoid, view, &context};
  auto step = tervane_transformations::build(name, tctx);
  if (auto refused = view.refusal()) return fail(std::move(*refused));
  if (!step) return fail(std::move(step).error());
  Pj pj(std::move(step->op), ellipsoid);
  pj.left = step->left;
  pj.right = step->right;
  if (name != "unitconvert") {
    pj.geographic_left = step->left == IoUnits::Radians;
    pj.geographic_right = step->right == IoUnits::Radians;
  }
  pj.lon_wrap_center = lon_wrap_center;
  pj.op_name = std::string(name);
  if (name == "cart" || name == "geocent") {
    // The engine's unit handling applies, so `units` scales the cartesian output.
    pj.lam0 = lon_0.value_or(0.0);
    pj.to_meter = horizontal.to_meter;
    pj.fr_meter = horizontal.fr_meter;
    pj.vto_meter = vertical.to_meter;
    pj.vfr_meter = vertical.fr_meter;
    pj.over = over;
    pj.from_greenwich = from_greenwich;
  } else {
    pj.bypass_prepare_finalize = true;
    if (name == "axisswap") pj.axisswap_order = probe_axisswap_order(*pj.operation);
  }
  return pj;
}

std::optional<std::array<std::int8_t, 4>> probe_axisswap_order(const Operation& op) {
  auto r = op.forward_4d({1.0, 2.0, 4.0, 8.0});
  if (!r) return std::nullopt;
  std::array<std::int8_t, 4> order{};
  bool used[4] = {false, false, false, false};
  for (std::size_t i = 0; i < 4; ++i) {
    const double v = (*r)[i];
    if (!std::isfinite(v) || v == 0) return std::nullopt;
    const double m = std::fabs(v);
    int j;
    if (m == 1) j = 0;
    else if (m == 2) j = 1;
    else if (m == 4) j = 2;
    else if (m == 8) j = 3;
    else return std::nullopt;
    if (used[j]) return std::nullopt;
    used[j] = true;
    order[i] = static_cast<std::int8_t>(v < 0 ? -(j + 1) : j + 1);
  }
  return order;
}

}  // namespace tervane_engine::registry
