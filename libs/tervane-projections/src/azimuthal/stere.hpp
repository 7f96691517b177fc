#pragma once
// Polar, oblique and equatorial stereographic projection on the sphere and
// on the ellipsoid (the latter through the conformal latitude); shared by
// stere and ups.

#include <cstdint>
#include <string>
#include <string_view>

#include "azimuthal/azimuthal.hpp"
#include "tervane_core/ellipsoid.hpp"
#include "tervane_core/projection_generic.hpp"
#include "tervane_projections/build.hpp"
#include "tervane_projections/projection.hpp"

namespace tervane_projections::azimuthal::stere {

class Stere final : public Projection<Stere> {
 public:
  enum class Mode : std::uint8_t { SPole, NPole, Obliq, Equit };

  static constexpr const char* kName = "Stere";

  // The set-up for a latitude of origin, scale factor and latitude of true
  // scale (the latter only matters in the polar aspects); never fails.
  static Stere build_op(const tervane_core::Ellipsoid& el, double phi0, double k0, double lat_ts);

  ProjResult<Xy> fwd(double lam, double phi) const;
  ProjResult<Xy> inv(double x, double y) const;
  std::string fields() const;

  // The differentiable twin: the forward over dual numbers; no inverse.
  ProjResult<tervane_core::Dual2Xy> project_fwd_dual2(tervane_core::Dual2 lam, tervane_core::Dual2 phi) const;
  ProjResult<tervane_core::Dual2Xy> project_inv_dual2(tervane_core::Dual2 x, tervane_core::Dual2 y) const;

 private:
  Stere() = default;

  template <class T>
  ProjResult<tervane_core::GenericXy<T>> forward(T lam, T phi) const;
  Centre centre() const;

  Mode mode = Mode::Equit;
  bool spherical = true;
  double e = 0;
  double akm1 = 0;
  double sinx1 = 0, cosx1 = 0;
  double phi0 = 0;
};

}  // namespace tervane_projections::azimuthal::stere
