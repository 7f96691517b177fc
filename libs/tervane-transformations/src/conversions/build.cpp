/*
 * Maps a name to the builder of its step. The make functions return a step outright, while the
 * others return a result that can carry an error. An empty optional means only that the name is no
 * conversion, which lets the caller search elsewhere.
 */
#include "conversions/inline_steps.hpp"
#include "tervane_transformations/conversions.hpp"

namespace tervane_transformations::conversions {

std::optional<ProjResult<TransBuild>> build(std::string_view name, const TransBuildContext& ctx) {
  if (name == "set") return make_set(ctx.params);
  if (name == "pop") return push_pop::new_pop(ctx);
  if (name == "noop") return make_noop();
  if (name == "cart") return make_cart(ctx.ellipsoid);
  if (name == "geoc") return make_geoc(ctx.ellipsoid);
  if (name == "push") return push_pop::new_push(ctx);
  if (name == "geocent") return make_geocent(ctx.ellipsoid);
  if (name == "axisswap") return axisswap::new_(ctx);
  if (name == "unitconvert") return unitconvert::new_(ctx);
  if (name == "topocentric") return topocentric::new_(ctx);
  return std::nullopt;
}

}  // namespace tervane_transformations::conversions
