#pragma once
// The conversions that read no parameter that could be wrong; the
// dispatcher builds them directly.

#include "tervane_transformations/build.hpp"

namespace tervane_transformations::conversions {

TransBuild make_cart(const Ellipsoid& ell);
TransBuild make_geocent(const Ellipsoid& ell);
TransBuild make_geoc(const Ellipsoid& ell);
TransBuild make_set(const TransParamLookup& params);
TransBuild make_noop();

}  // namespace tervane_transformations::conversions
