#pragma once
// Distortion factors from an exact Jacobian (a differentiable twin's).

namespace tervane_core {

struct FactorsExact {
  double meridional_scale;      // h
  double parallel_scale;        // k
  double areal_scale;           // s
  double angular_distortion;    // omega, radians
  double meridian_convergence;  // angle of the projected meridian against the y axis
  double dx_dlam;
  double dx_dphi;
  double dy_dlam;
  double dy_dphi;
  bool from_jacobian;           // true for every value built by from_jacobian_es

  // The factors at latitude phi for the given partial derivatives, with
  // plane coordinates measured in units of radius a on an ellipsoid of
  // squared eccentricity es. |cos phi| is kept at least 1e-10, so the poles
  // give large but finite values.
  static FactorsExact from_jacobian_es(double dx_dlam, double dx_dphi, double dy_dlam,
                                       double dy_dphi, double phi, double a, double es) noexcept;
};

}  // namespace tervane_core
