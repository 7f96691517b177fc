#pragma once
// Interfaces of differentiable projections.
//
// A projection with a differentiable twin evaluates its forward formula over
// dual numbers, so one evaluation yields (x, y) together with the Jacobian
// d(x, y)/d(lam, phi). Units follow the projection convention: radians in,
// plane coordinates of the unit-semi-major-axis ellipsoid out.
//
// - ProjectGeneric: a projection whose forward formula is written once as a
//   member template `project_fwd_generic<T>` for T = double and T = Dual2.
//   Resolved statically (newton_inverse takes one).
// - ProjectGenericBox: the twin as a shared object behind dynamic dispatch,
//   as the engine keeps it in a compiled step. A projection type either
//   derives from it, or simply provides `debug`, `project_fwd_dual2` and
//   `project_inv_dual2` with the signatures below and is wrapped in
//   GenericBoxOf (ProjBuild::projection_ad does either).
//
// A twin that cannot evaluate a direction, or a configuration of its
// projection, answers ProjError::NotSupported for it; an inverse twin may
// answer the plain inverse with all derivative components 0.

#include <array>
#include <concepts>
#include <string>
#include <utility>

#include "tervane_core/autodiff.hpp"
#include "tervane_core/error.hpp"

namespace tervane_core {

template <class T>
using GenericXy = std::array<T, 2>;
using Dual2Xy = GenericXy<Dual2>;

template <class P>
concept ProjectGeneric = requires(const P& p, double d, Dual2 dd) {
  { p.project_fwd_generic(d, d) } -> std::same_as<ProjResult<GenericXy<double>>>;
  { p.project_fwd_generic(dd, dd) } -> std::same_as<ProjResult<Dual2Xy>>;
};

class ProjectGenericBox {
 public:
  virtual ~ProjectGenericBox() = default;

  // The projection's own debug form.
  virtual std::string debug() const = 0;
  // (lam, phi) -> (x, y), each with derivatives along lam and phi.
  virtual ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const = 0;
  // (x, y) -> (lam, phi).
  virtual ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const = 0;
};

// The members a projection type provides to serve as a twin without
// deriving from ProjectGenericBox.
template <class P>
concept ProjectGenericBoxable = requires(const P& p, Dual2 d) {
  { p.debug() } -> std::convertible_to<std::string>;
  { p.project_fwd_dual2(d, d) } -> std::same_as<ProjResult<Dual2Xy>>;
  { p.project_inv_dual2(d, d) } -> std::same_as<ProjResult<Dual2Xy>>;
};

// A copy of a projection value serving as its twin.
template <ProjectGenericBoxable P>
class GenericBoxOf final : public ProjectGenericBox {
 public:
  explicit GenericBoxOf(P p) : p_(std::move(p)) {}

  std::string debug() const override { return p_.debug(); }
  ProjResult<Dual2Xy> project_fwd_dual2(Dual2 lam, Dual2 phi) const override {
    return p_.project_fwd_dual2(lam, phi);
  }
  ProjResult<Dual2Xy> project_inv_dual2(Dual2 x, Dual2 y) const override {
    return p_.project_inv_dual2(x, y);
  }

  const P& projection() const noexcept { return p_; }

 private:
  P p_;
};

}  // namespace tervane_core
