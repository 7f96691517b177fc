// Moves coordinates by the triangulated irregular network of a TIN-shift
// file, in whatever units the file's vertices have.

#include "tervane_grids/tinshift.hpp"

#include <memory>

#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations::tinshift {
namespace {

using tervane_core::fail;
using tervane_core::Xyzt;

class TinShiftTransform final : public internal::Step {
 public:
  explicit TinShiftTransform(tervane_grids::TinShiftIndex index) : index_(std::move(index)) {}

  std::string debug() const override {
    return internal::DebugFields("TinShiftTransform").text("index", index_.debug()).finish();
  }

  // Only the four-dimensional entries are provided; the others keep the
  // defaults of a step.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    const auto r = index_.forward(c[0], c[1], c[2]);
    if (!r) return fail(ProjError::OutsideGrid);
    return Xyzt{(*r)[0], (*r)[1], (*r)[2], c[3]};
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    const auto r = index_.inverse(c[0], c[1], c[2]);
    if (!r) return fail(ProjError::OutsideGrid);
    return Xyzt{(*r)[0], (*r)[1], (*r)[2], c[3]};
  }

 private:
  tervane_grids::TinShiftIndex index_;
};

}  // namespace

ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  auto name = ctx.params.get_str("grids");
  if (!name) name = ctx.params.get_str("file");
  if (!name) return fail(ProjError::MissingParameter);
  // TIN files come from the engine's in-memory registry only; the grid search
  // directories are not consulted.
  const auto bytes = ctx.grids ? ctx.grids->get_grid(*name) : std::nullopt;
  if (!bytes) return fail(ProjError::FileNotFoundOrInvalid);
  auto index = TRY(tervane_grids::read_tinshift(*bytes));
  return TransBuild{std::make_unique<TinShiftTransform>(std::move(index)), IoUnits::Whatever, IoUnits::Whatever};
}

}  // namespace tervane_transformations::transformations::tinshift
