#pragma once
// A base for plain two-dimensional projections.
//
// A projection writes `fwd` and (when it has one) `inv` on unit-ellipsoid
// coordinates; this base supplies the Operation interface around them: the
// three- and four-component forms apply the same formula and pass z and t
// through bit for bit. Calls are resolved statically, so the per-point path
// has one virtual call (at the Operation boundary) and no more.
//
//   class Merc : public Projection<Merc> {
//    public:
//     static constexpr const char* kName = "Merc";
//     ProjResult<Xy> fwd(double lam, double phi) const;
//     ProjResult<Xy> inv(double x, double y) const;   // omit for forward-only
//     std::string fields() const;                     // debug form of the fields
//   };

#include <string>
#include <type_traits>

#include "tervane_core/operation.hpp"

namespace tervane_projections {

using tervane_core::fail;
using tervane_core::Xy;
using tervane_core::Xyz;
using tervane_core::Xyzt;

template <class D>
concept HasInverse = requires(const D& d, double x) { d.inv(x, x); };

template <class Derived>
class Projection : public tervane_core::Operation {
 public:
  std::string debug() const override {
    const auto& self = static_cast<const Derived&>(*this);
    std::string out = Derived::kName;
    out += " { ";
    out += self.fields();
    out += " }";
    return out;
  }

  tervane_core::ProjResult<Xy> forward_2d(double x, double y) const final { return self().fwd(x, y); }
  tervane_core::ProjResult<Xy> inverse_2d(double x, double y) const final { return inv2(x, y); }

  tervane_core::ProjResult<Xyz> forward_3d(Xyz c) const final {
    auto r = self().fwd(c[0], c[1]);
    if (!r) return fail(std::move(r).error());
    return Xyz{(*r)[0], (*r)[1], c[2]};
  }
  tervane_core::ProjResult<Xyz> inverse_3d(Xyz c) const final {
    auto r = inv2(c[0], c[1]);
    if (!r) return fail(std::move(r).error());
    return Xyz{(*r)[0], (*r)[1], c[2]};
  }
  tervane_core::ProjResult<Xyzt> forward_4d(Xyzt c) const final {
    auto r = self().fwd(c[0], c[1]);
    if (!r) return fail(std::move(r).error());
    c[0] = (*r)[0];
    c[1] = (*r)[1];
    return c;
  }
  tervane_core::ProjResult<Xyzt> inverse_4d(Xyzt c) const final {
    auto r = inv2(c[0], c[1]);
    if (!r) return fail(std::move(r).error());
    c[0] = (*r)[0];
    c[1] = (*r)[1];
    return c;
  }

  // Projections whose inverse exists only for some settings override this
  // (and report NoInverse from `inv` for the others).
  bool has_inverse() const override { return HasInverse<Derived>; }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
  tervane_core::ProjResult<Xy> inv2(double x, double y) const {
    if constexpr (HasInverse<Derived>) return self().inv(x, y);
    else return fail(tervane_core::ProjError::NoInverse);
  }
};

}  // namespace tervane_projections
