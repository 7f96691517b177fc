#pragma once
// Transverse Mercator in four variants: the exact series in the third
// flattening, the classic power series in the distance from the central
// meridian, closed formulas on the sphere, and a per-point choice between
// the first two. The values are built once and never change.

#include <array>
#include <optional>
#include <string>

#include "tervane_core/autodiff.hpp"
#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/projection_generic.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::cylindrical {

using tervane_core::Dual2;
using tervane_core::Dual2Xy;
using tervane_core::EnFn;

// Exact algorithm: geographic -> conformal latitude, then a complex
// trigonometric series from the conformal sphere to the rectifying plane.
class ExactTmerc : public Projection<ExactTmerc> {
 public:
  static constexpr const char* kName = "ExactTmerc";

  double qn;  // k0 times the rectifying radius
  double zb;  // northing of the latitude of origin, negated
  std::array<double, 6> cgb;  // conformal -> geographic
  std::array<double, 6> cbg;  // geographic -> conformal
  std::array<double, 6> utg;  // rectifying -> conformal
  std::array<double, 6> gtu;  // conformal -> rectifying
  double e = 0;   // eccentricity
  double rr = 0;  // the rectifying radius, qn / k0

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

 private:
  // Far from the central meridian the six-term series lose their digits;
  // there the rectifying angle (Cn, Ce) comes from the meridian arc at the
  // complex latitude instead.
  bool far_forward(double lam, double phi, double& cn, double& ce) const;
  bool far_inverse(double cn, double ce, double lam_start, double phi_start, double& lam, double& phi) const;
 public:

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const;
};

// Power series in the distance from the central meridian; refuses points
// more than 90 degrees away from it.
class ApproxTmerc : public Projection<ApproxTmerc> {
 public:
  static constexpr const char* kName = "ApproxTmerc";

  double es;
  double k0;
  double esp;  // es / (1 - es)
  double ml0;  // meridian distance of the latitude of origin
  EnFn en;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const;
};

class SphericalTmerc : public Projection<SphericalTmerc> {
 public:
  static constexpr const char* kName = "SphericalTmerc";

  double esp;   // k0
  double ml0;   // 0.5 k0
  double phi0;

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  // The forward formula for double and Dual2, without the equator case of
  // the plain forward.
  template <class T>
  ProjResult<tervane_core::GenericXy<T>> project_fwd_generic(T lam, T phi) const;

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const;
};

// The approximate series near the central meridian, where it is cheaper
// and as accurate, the exact one elsewhere.
class AutoTmerc : public Projection<AutoTmerc> {
 public:
  static constexpr const char* kName = "AutoTmerc";

  ApproxTmerc approx;
  ExactTmerc exact;

  static ProjResult<AutoTmerc> make(const Ellipsoid& ellipsoid, double phi0, double k0);

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const;
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const;
};

enum class TmercAlgo { Approx, Exact, Auto };

namespace tmerc {

// Reads `approx` and `algo`; an `algo` other than "auto", "evenden_snyder"
// and "poder_engsager" is ProjError::IllegalParameterValue.
ProjResult<TmercAlgo> get_algo_from_params(const ProjParamLookup& params, double es, double phi0, double k0);

ProjResult<ExactTmerc> setup_exact(const Ellipsoid& ellipsoid, double phi0, double k0);

// The key `tmerc`, with its differentiable twin.
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);

// The key `etmerc`: the exact variant, refused on a sphere.
ProjResult<ProjBuild> make_etmerc(const ProjBuildContext& ctx);

// The ellipsoidal variant chosen by `algo`, without twin; es must not be 0.
ProjResult<std::unique_ptr<Operation>> make_ellipsoidal(TmercAlgo algo, const Ellipsoid& ellipsoid, double phi0,
                                                        double k0);

}  // namespace tmerc

namespace utm {

// The key `utm`: a transverse Mercator with the zone's central meridian,
// scale 0.9996 and false easting 500 km (false northing 10000 km with
// `south`).
ProjResult<ProjBuild> make(const ProjBuildContext& ctx);

}  // namespace utm

}  // namespace tervane_projections::cylindrical
