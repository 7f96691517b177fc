#pragma once
// A chain of compiled steps run as one operation: forwards in order,
// backwards in reverse order. Each run of a pipeline with push or pop steps
// opens its own frame on the calling thread's push and pop stack, so push
// and pop steps pair within one run.

#include <vector>

#include "tervane_engine/pj.hpp"

namespace tervane_engine {

class Pipeline final : public Operation {
 public:
  explicit Pipeline(std::vector<Pj> steps);

  const std::vector<Pj>& steps() const noexcept { return steps_; }
  bool uses_stack() const noexcept { return uses_stack_; }

  std::string debug() const override;
  ProjResult<tervane_core::Xy> forward_2d(double x, double y) const override;
  ProjResult<tervane_core::Xy> inverse_2d(double x, double y) const override;
  ProjResult<tervane_core::Xyz> forward_3d(tervane_core::Xyz c) const override;
  ProjResult<tervane_core::Xyz> inverse_3d(tervane_core::Xyz c) const override;
  // A coordinate with a non-finite x, y or z between steps (positive
  // infinity is what a step that could not transform a point leaves)
  // stops the run with four positive infinities.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override;
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override;
  bool has_inverse() const override { return true; }

 private:
  std::vector<Pj> steps_;
  // Whether a step of its own reaches the stack; a nested pipeline opens
  // its own frame.
  bool uses_stack_ = false;
};

// The single step of a compiled pipeline that runs exactly as the whole
// does: `pj` is a pipeline (not inverted as a whole, no longitude wrap
// around it) of one step that needs no push and pop frame. Null otherwise.
// Running that step with run_sole saves the pipeline's own layers of calls
// on every point.
const Pj* sole_step(const Pj& pj) noexcept;

// What trans(pj, direction, c) gives, for the step that sole_step(pj) gave:
// direction -1 backwards, otherwise forwards.
ProjResult<Xyzt> run_sole(const Pj& step, int direction, Xyzt c);

}  // namespace tervane_engine
