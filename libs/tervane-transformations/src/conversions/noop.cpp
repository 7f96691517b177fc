// Passes coordinates through unchanged.

#include <memory>

#include "conversions/inline_steps.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::conversions {
namespace {

using internal::Xyzt;

// Works on all four components, so height and time pass through as well as the horizontal pair. It
// holds no state, and both directions are the same.
class Noop final : public internal::Step {
 public:
  std::string debug() const override { return "Noop"; }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override { return c; }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override { return c; }
};

}  // namespace

TransBuild make_noop() { return {std::make_unique<Noop>(), IoUnits::Whatever, IoUnits::Whatever}; }

}  // namespace tervane_transformations::conversions
