/*
 * Returns its input in both directions, so a round trip is exact and no call reports an error.
 * Nothing is checked or wrapped: NaN, infinities and longitudes beyond a full turn come back as
 * given.
 */
#pragma once
// The geographic identity: coordinates pass unchanged.

#include "tervane_core/operation.hpp"

namespace tervane_projections {

class LatLong final : public tervane_core::Operation {
 public:
  std::string debug() const override { return "LatLong"; }
  tervane_core::ProjResult<tervane_core::Xy> forward_2d(double x, double y) const override {
    return tervane_core::Xy{x, y};
  }
  tervane_core::ProjResult<tervane_core::Xy> inverse_2d(double x, double y) const override {
    return tervane_core::Xy{x, y};
  }
  // Returning the whole array carries height, and time in the four-component forms, along with the
  // horizontal pair.
  tervane_core::ProjResult<tervane_core::Xyz> forward_3d(tervane_core::Xyz c) const override { return c; }
  tervane_core::ProjResult<tervane_core::Xyz> inverse_3d(tervane_core::Xyz c) const override { return c; }
  tervane_core::ProjResult<tervane_core::Xyzt> forward_4d(tervane_core::Xyzt c) const override { return c; }
  tervane_core::ProjResult<tervane_core::Xyzt> inverse_4d(tervane_core::Xyzt c) const override { return c; }
  bool has_inverse() const override { return true; }
};

}  // namespace tervane_projections
