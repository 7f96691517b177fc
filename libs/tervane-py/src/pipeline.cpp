#include "backend.hpp"

#include "tervane_engine/create.hpp"
#include "tervane_engine/pipeline.hpp"

namespace tervane_py {
namespace {

class EnginePipeline final : public CompiledPipeline {
 public:
  explicit EnginePipeline(tervane_engine::Pj pj) : pj_(std::move(pj)), sole_(tervane_engine::sole_step(pj_)) {}

  tervane_core::ProjResult<tervane_core::Xyzt> run(int direction, tervane_core::Xyzt c) const override {
    if (sole_) return tervane_engine::run_sole(*sole_, direction, c);
    return tervane_engine::create::trans(pj_, direction, c);
  }
  // The sides as the step runs forwards: an inverted step ("+inv") takes
  // what its operation gives, so its kinds are read the other way round.
  bool left_is_radians() const override { return pj_.effective_input() == tervane_core::IoUnits::Radians; }
  bool right_is_radians() const override { return pj_.effective_output() == tervane_core::IoUnits::Radians; }

 private:
  tervane_engine::Pj pj_;
  const tervane_engine::Pj* sole_;  // in pj_
};

}  // namespace

tervane_core::ProjResult<std::unique_ptr<CompiledPipeline>> compile_pipeline(std::string_view text) {
  auto pj = tervane_engine::create::create(text);
  if (!pj) return tervane_core::fail(std::move(pj).error());
  return std::unique_ptr<CompiledPipeline>(std::make_unique<EnginePipeline>(std::move(*pj)));
}

}  // namespace tervane_py
