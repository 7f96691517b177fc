// Saves coordinate components on the per-thread stack and restores them
// later in the same pipeline run.

#include <array>
#include <memory>

#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_transformations::conversions::push_pop {
namespace {

using internal::Xyzt;
using Which = std::array<bool, 4>;

// Each component has its own stack, so saving only the third leaves the other three stacks as they
// were. The values are stored as they come, without regard to units.
void push(const Which& which, const Xyzt& c) {
  CoordStackFrame& frame = top_coord_frame();
  for (std::size_t i = 0; i < 4; ++i)
    if (which[i]) frame.stacks[i].push_back(c[i]);
}

// A component whose stack is empty keeps its value.
Xyzt pop(const Which& which, Xyzt c) {
  CoordStackFrame& frame = top_coord_frame();
  for (std::size_t i = 0; i < 4; ++i) {
    auto& s = frame.stacks[i];
    // Last in, first out: after pushes of 1 and then 2, the first pop restores 2 and the second 1.
    // The emptiness test must stay, since back() on an empty vector is undefined.
    if (which[i] && !s.empty()) {
      c[i] = s.back();
      s.pop_back();
    }
  }
  return c;
}

std::string debug_form(const char* name, const Which& which) {
  std::string list = "[";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i) list += ", ";
    list += which[i] ? "true" : "false";
  }
  list += ']';
  return internal::DebugFields(name).text("which", list).finish();
}

// Its inverse is a pop because a pipeline run backwards meets the later pop step first; that step
// then saves the value which this one restores.
class PushOp final : public internal::Step {
 public:
  explicit PushOp(const Which& which) : which_(which) {}
  std::string debug() const override { return debug_form("PushOp", which_); }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    push(which_, c);
    return c;
  }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override { return pop(which_, c); }

 private:
  Which which_;
};

// The mirror image of PushOp: run backwards it saves, so that the matching push further on finds
// something to restore.
class PopOp final : public internal::Step {
 public:
  explicit PopOp(const Which& which) : which_(which) {}
  std::string debug() const override { return debug_form("PopOp", which_); }
  ProjResult<Xyzt> forward_4d(Xyzt c) const override { return pop(which_, c); }
  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    push(which_, c);
    return c;
  }

 private:
  Which which_;
};

Which read_which(const TransParamLookup& params) {
  static constexpr std::string_view kKeys[4] = {"v_1", "v_2", "v_3", "v_4"};
  Which which{};
  bool any = false;
  // The assignment runs first and its result is folded into the flag. Only the presence of a key
  // is asked for; its value is not read.
  for (std::size_t i = 0; i < 4; ++i) any |= which[i] = params.exists(kKeys[i]);
  // With no key given, all four components take part. Push and pop share this rule, so a bare push
  // pairs with a bare pop.
  if (!any) which = {true, true, true, true};
  return which;
}

}  // namespace

ProjResult<TransBuild> new_push(const TransBuildContext& ctx) {
  return TransBuild{std::make_unique<PushOp>(read_which(ctx.params)), IoUnits::Whatever, IoUnits::Whatever};
}

ProjResult<TransBuild> new_pop(const TransBuildContext& ctx) {
  return TransBuild{std::make_unique<PopOp>(read_which(ctx.params)), IoUnits::Whatever, IoUnits::Whatever};
}

}  // namespace tervane_transformations::conversions::push_pop
