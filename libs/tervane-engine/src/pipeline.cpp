/*
 * Runs a coordinate through a list of steps, front to back for the forward direction and back to
 * front for the inverse, each step receiving the previous one's result. A step's error ends the
 * run and is handed on, while a non-finite position ends it as a successful result of four
 * infinities. The 2D and 3D entry points fill in the missing values and go through the 4D ones. A
 * single-step pipeline can be unwrapped with sole_step and run with run_sole, which applies the
 * same per-step rules.
 */
#include "tervane_engine/pipeline.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_engine {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Time, c[3], is left out because infinity there means "no time" and must not end a run.
bool stops_run(const Xyzt& c) noexcept {
  return !std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]);
}

// Inlined into both branches of the runs below, with and without a frame.
[[gnu::always_inline]] inline ProjResult<Xyzt> run_forward(const std::vector<Pj>& steps, Xyzt c) {
  for (const Pj& step : steps) {
    // Tested before the omit flag, so even an omitted step ends the run. Nothing is tested after
    // the last step, whose result goes out as it is, and an empty list returns c unchanged.
    if (stops_run(c)) return Xyzt{kInf, kInf, kInf, kInf};
    if (step.omit_fwd) continue;
    auto r = step.forward(c);
    if (!r) return r;
    c = *r;
  }
  return c;
}

[[gnu::always_inline]] inline ProjResult<Xyzt> run_inverse(const std::vector<Pj>& steps, Xyzt c) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (stops_run(c)) return Xyzt{kInf, kInf, kInf, kInf};
    if (it->omit_inv) continue;
    auto r = it->inverse(c);
    if (!r) return r;
    c = *r;
  }
  return c;
}

}  // namespace

Pipeline::Pipeline(std::vector<Pj> steps) : steps_(std::move(steps)) {
  // Reads steps_, not the parameter, which has already been moved from.
  for (const Pj& step : steps_) uses_stack_ = uses_stack_ || step.op_name == "push" || step.op_name == "pop";
}

// A frame costs two visits to thread-local storage per run: only pipelines
// whose steps use it open one.
ProjResult<Xyzt> Pipeline::forward_4d(Xyzt c) const {
  if (!uses_stack_) return run_forward(steps_, c);
  // The local keeps the scope object alive until the run has returned, on error returns too.
  auto scope = tervane_transformations::enter_pipeline_scope();
  return run_forward(steps_, c);
}

ProjResult<Xyzt> Pipeline::inverse_4d(Xyzt c) const {
  if (!uses_stack_) return run_inverse(steps_, c);
  auto scope = tervane_transformations::enter_pipeline_scope();
  return run_inverse(steps_, c);
}

// Gives null unless pj adds no inversion or longitude wrap around a one-step pipeline that needs
// no stack frame. The pointer refers into that pipeline's own vector, so it must not outlive pj's
// operation.
const Pj* sole_step(const Pj& pj) noexcept {
  if (!pj.bypass_prepare_finalize || pj.inverted || pj.lon_wrap_center) return nullptr;
  const auto* pipeline = dynamic_cast<const Pipeline*>(pj.operation.get());
  if (pipeline == nullptr || pipeline->steps().size() != 1 || pipeline->uses_stack()) return nullptr;
  return &pipeline->steps().front();
}

ProjResult<Xyzt> run_sole(const Pj& step, int direction, Xyzt c) {
  if (stops_run(c)) return Xyzt{kInf, kInf, kInf, kInf};
  // Only -1 selects the inverse; any other direction runs forward.
  if (direction == -1) return step.omit_inv ? ProjResult<Xyzt>(c) : step.inverse(c);
  return step.omit_fwd ? ProjResult<Xyzt>(c) : step.forward(c);
}

// The two- and three-dimensional runs carry no time: the steps get "no time"
// (infinity), which time-dependent steps take as their reference epoch.
ProjResult<tervane_core::Xy> Pipeline::forward_2d(double x, double y) const {
  auto r = forward_4d({x, y, 0.0, kInf});
  if (!r) return tervane_core::fail(std::move(r).error());
  return tervane_core::Xy{(*r)[0], (*r)[1]};
}

ProjResult<tervane_core::Xy> Pipeline::inverse_2d(double x, double y) const {
  auto r = inverse_4d({x, y, 0.0, kInf});
  if (!r) return tervane_core::fail(std::move(r).error());
  return tervane_core::Xy{(*r)[0], (*r)[1]};
}

ProjResult<tervane_core::Xyz> Pipeline::forward_3d(tervane_core::Xyz c) const {
  auto r = forward_4d({c[0], c[1], c[2], kInf});
  if (!r) return tervane_core::fail(std::move(r).error());
  return tervane_core::Xyz{(*r)[0], (*r)[1], (*r)[2]};
}

ProjResult<tervane_core::Xyz> Pipeline::inverse_3d(tervane_core::Xyz c) const {
  auto r = inverse_4d({c[0], c[1], c[2], kInf});
  if (!r) return tervane_core::fail(std::move(r).error());
  return tervane_core::Xyz{(*r)[0], (*r)[1], (*r)[2]};
}

std::string Pipeline::debug() const {
  std::string out = "Pipeline { steps: [";
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (i) out += ", ";
    out += steps_[i].debug();
  }
  out += "] }";
  return out;
}

}  // namespace tervane_engine
