// The oblique transformation: any other projection of the library, named by
// o_proj and built from the same step, applied to a rotated graticule whose
// pole is a chosen point. The wrapper turns angles only; ellipsoid, scale
// and false origin are the inner projection's and the engine's.
//
// Of the inner build only the operation and its output kind are kept: its
// overrides (lon_0, x_0, ...), twin and over flag are dropped, so the step's
// own values apply to the wrapped projection.
//
// The pole form places the new pole at longitude lon_0 + 180 degrees and
// turns the rotated longitudes by o_lon_p. The azimuth and two-point forms
// find the pole's own geographic longitude; the rotation then turns the
// graticule about the polar axis first (by `shift`), so that the pole lands
// where it belongs whatever lon_0 says.
//
// Rotated latitudes come from atan2 of the rotated unit vector: the arcsine
// of a value near +-1 lost half the digits near the new poles.

#include <cmath>
#include <memory>

#include "great_circle.hpp"
#include "hardmisc.hpp"
#include "near_pole.hpp"
#include "tervane_core/math/trig.hpp"

namespace tervane_projections::hardmisc::ob_tran {
namespace {

using tervane_core::aasin;
using tervane_core::aatan2;

// New pole at latitude phi_p off the equator.
class ObTranOblique final : public Projection<ObTranOblique> {
 public:
  static constexpr const char* kName = "ObTranOblique";

  ObTranOblique(std::unique_ptr<Operation> inner_, double lamp_, double phip_, double shift_)
      : inner(std::move(inner_)),
        lamp(lamp_),
        cphip(std::cos(phip_)),
        sphip(std::sin(phip_)),
        shift(shift_),
        phip(phip_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double l0 = lam + shift;
    const double cl = std::cos(l0);
    const double sp = std::sin(phi);
    const double cp = near_pole::cos_lat(phi);
    const double ex = cp * std::sin(l0);
    // sin phi_p cos phi cos l0 + cos phi_p sin phi, which vanishes at the
    // new poles: written with the half-angle of l0 so that no two terms of
    // size 1 cancel there.
    const double h = cl < 0 ? std::cos(l0 / 2) : std::sin(l0 / 2);
    const double ey = cl < 0 ? std::sin(phi - phip) + 2 * sphip * cp * h * h : std::sin(phi + phip) - 2 * sphip * cp * h * h;
    const double l = adjlon(aatan2(ex, ey) + lamp);
    return inner->forward_2d(l, std::atan2(sphip * sp - cphip * cp * cl, std::hypot(ex, ey)));
  }

  ProjResult<Xy> inv(double x, double y) const {
    const Xy r = TRY(inner->inverse_2d(x, y));
    const double d = r[0] - lamp;
    const double cl = std::cos(d);
    const double sp = std::sin(r[1]);
    const double cp = near_pole::cos_lat(r[1]);
    const double ex = cp * std::sin(d);
    // sin phi_p cos phi cos d - cos phi_p sin phi, by half-angles as above.
    const double h = cl < 0 ? std::cos(d / 2) : std::sin(d / 2);
    const double ey = cl < 0 ? 2 * sphip * cp * h * h - std::sin(phip + r[1]) : std::sin(phip - r[1]) - 2 * sphip * cp * h * h;
    const double phi = std::atan2(sphip * sp + cphip * cp * cl, std::hypot(ex, ey));
    return Xy{aatan2(ex, ey) - shift, phi};
  }

  bool has_inverse() const override { return inner->has_inverse(); }

  std::string fields() const {
    return FieldList()
        .add_text("inner", inner->debug())
        .add("lamp", lamp)
        .add("cphip", cphip)
        .add("sphip", sphip)
        .str();
  }

 private:
  std::unique_ptr<Operation> inner;
  double lamp;
  double cphip;
  double sphip;
  double shift;  // turn about the polar axis before the rotation
  double phip;
};

// New pole on the equator.
class ObTranTransverse final : public Projection<ObTranTransverse> {
 public:
  static constexpr const char* kName = "ObTranTransverse";

  ObTranTransverse(std::unique_ptr<Operation> inner_, double lamp_, double shift_)
      : inner(std::move(inner_)), lamp(lamp_), shift(shift_) {}

  ProjResult<Xy> fwd(double lam, double phi) const {
    const double l0 = lam + shift;
    const double cp = near_pole::cos_lat(phi);
    const double ex = cp * std::sin(l0);
    const double ey = std::sin(phi);
    const double l = adjlon(aatan2(ex, ey) + lamp);
    return inner->forward_2d(l, std::atan2(-cp * std::cos(l0), std::hypot(ex, ey)));
  }

  ProjResult<Xy> inv(double x, double y) const {
    const Xy r = TRY(inner->inverse_2d(x, y));
    const double d = r[0] - lamp;
    const double cp = near_pole::cos_lat(r[1]);
    const double ex = cp * std::sin(d);
    const double ey = -std::sin(r[1]);
    return Xy{aatan2(ex, ey) - shift, std::atan2(cp * std::cos(d), std::hypot(ex, ey))};
  }

  bool has_inverse() const override { return inner->has_inverse(); }

  std::string fields() const { return FieldList().add_text("inner", inner->debug()).add("lamp", lamp).str(); }

 private:
  std::unique_ptr<Operation> inner;
  double lamp;
  double shift;
};

constexpr double kPoleTol = 1e-10;

bool at_pole(double phi) { return std::fabs(std::fabs(phi) - kHalfPi) <= kPoleTol; }

struct Pole {
  double lam;
  double phi;
  bool geographic;  // lam is the pole's own longitude (not lon_0 + 180 degrees)
};

// The new pole from whichever of the three forms the step uses: centre point
// and azimuth, the pole itself, or two points on the new equator.
ProjResult<Pole> new_pole(const ProjParamLookup& params) {
  if (params.exists("o_alpha")) {
    const auto lamc = params.get_dms("o_lon_c");
    if (!lamc) return fail(ProjError::MissingParameter);
    const auto phic = params.get_dms("o_lat_c");
    if (!phic) return fail(ProjError::MissingParameter);
    const auto alpha = params.get_dms("o_alpha");
    if (!alpha) return fail(ProjError::MissingParameter);
    if (at_pole(*phic)) return fail(ProjError::illegal_parameter_value("o_lat_c"));
    return Pole{*lamc + std::atan2(-std::cos(*alpha), -std::sin(*alpha) * std::sin(*phic)),
                aasin(std::cos(*phic) * std::sin(*alpha)), true};
  }
  if (params.exists("o_lat_p")) {
    const double lamp = params.get_dms("o_lon_p").value_or(0.0);
    const auto phip = params.get_dms("o_lat_p");
    if (!phip) return fail(ProjError::MissingParameter);
    return Pole{lamp, *phip, false};
  }
  const auto lam1 = params.get_dms("o_lon_1");
  if (!lam1) return fail(ProjError::MissingParameter);
  const auto phi1 = params.get_dms("o_lat_1");
  if (!phi1) return fail(ProjError::MissingParameter);
  const auto lam2 = params.get_dms("o_lon_2");
  if (!lam2) return fail(ProjError::MissingParameter);
  const auto phi2 = params.get_dms("o_lat_2");
  if (!phi2) return fail(ProjError::MissingParameter);
  if (at_pole(*phi1) || std::fabs(*phi1) < kPoleTol) return fail(ProjError::illegal_parameter_value("o_lat_1"));
  if (at_pole(*phi2) || std::fabs(*phi1 - *phi2) < kPoleTol) return fail(ProjError::illegal_parameter_value("o_lat_2"));
  if (!great_circle::named_by(*phi1, *lam1, *phi2, *lam2)) return fail(ProjError::illegal_parameter_value("o_lat_2"));
  const double c1 = std::cos(*phi1), s1 = std::sin(*phi1);
  const double c2 = std::cos(*phi2), s2 = std::sin(*phi2);
  const double lamp = std::atan2(c1 * s2 * std::cos(*lam1) - s1 * c2 * std::cos(*lam2),
                                 s1 * c2 * std::sin(*lam2) - c1 * s2 * std::sin(*lam1));
  return Pole{lamp, std::atan(-std::cos(lamp - *lam1) / std::tan(*phi1)), true};
}

}  // namespace

Built make(const ProjBuildContext& ctx) {
  const auto key = ctx.params.get_str("o_proj");
  if (!key || key->empty()) return fail(ProjError::MissingParameter);
  if (*key == "ob_tran") return fail(ProjError::InvalidOperation);
  // The inner projection comes first, so that its own errors win over those
  // of the rotation's parameters.
  ProjBuild inner = TRY(build(*key, ctx));
  const Pole pole = TRY(new_pole(ctx.params));

  ProjBuild b;
  b.right = inner.right == IoUnits::Radians ? IoUnits::Whatever : IoUnits::Classic;
  // The engine measures longitudes from lon_0; the pole form's new pole
  // lies at lon_0 + 180 degrees, so a pole at geographic longitude lam
  // needs the graticule turned by lon_0 + 180 degrees - lam first.
  const double shift = pole.geographic ? ctx.params.get_dms("lon_0").value_or(0.0) + kPi - pole.lam : 0.0;
  if (std::fabs(pole.phi) > kPoleTol)
    b.op = std::make_unique<ObTranOblique>(std::move(inner.op), pole.lam, pole.phi, shift);
  else b.op = std::make_unique<ObTranTransverse>(std::move(inner.op), pole.lam, shift);
  return b;
}

}  // namespace tervane_projections::hardmisc::ob_tran
