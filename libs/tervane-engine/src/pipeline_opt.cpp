/*
 * Simplifies a list of steps before it is run and fills in units for steps that accept whatever
 * they are given. Simplification drops steps omitted in both directions and neighbouring axis
 * swaps that undo each other, comparing their signed axis orders. Unit filling changes the steps
 * in place, taking units from neighbours.
 */
#include "tervane_engine/pipeline_opt.hpp"

#include <cstdlib>

namespace tervane_engine {
namespace {

using Order = std::array<std::int8_t, 4>;

// p[|o[i]| - 1] = sign(o[i]) * (i + 1). Orders come from probing a built
// step, so every entry is one of +-1..+-4; anything else is skipped.
Order inverse_permutation(const Order& o) {
  // For example, {2, -1, 3, 4} gives {-2, 1, 3, 4}: entry 0 holds 2, so p[1] = 1, and entry 1
  // holds -1, so p[0] = -2.
  Order p{0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const int v = o[i];
    if (v == 0 || std::abs(v) > 4) continue;
    p[static_cast<std::size_t>(std::abs(v) - 1)] = static_cast<std::int8_t>(v < 0 ? -(i + 1) : i + 1);
  }
  return p;
}

Order effective_order(const Pj& step) {
  return step.inverted ? inverse_permutation(*step.axisswap_order) : *step.axisswap_order;
}

bool cancels(const Pj& a, const Pj& b) {
  if (a.op_name != "axisswap" || b.op_name != "axisswap") return false;
  // A swap omitted in one direction still acts in the other, so removing the pair would change
  // that other direction.
  if (a.omit_fwd || a.omit_inv || b.omit_fwd || b.omit_inv) return false;
  if (!a.axisswap_order || !b.axisswap_order) return false;
  return effective_order(b) == inverse_permutation(effective_order(a));
}

}  // namespace

std::vector<Pj> optimize_pipeline(std::vector<Pj> steps) {
  std::vector<Pj> kept;
  kept.reserve(steps.size());
  for (Pj& s : steps)
    if (!(s.omit_fwd && s.omit_inv)) kept.push_back(std::move(s));

  std::vector<Pj> out;
  out.reserve(kept.size());
  std::size_t i = 0;
  while (i < kept.size()) {
    // Omitted steps are already gone, so swaps they separated can meet here. Both candidates are
    // still unmoved when compared.
    if (i + 1 < kept.size() && cancels(kept[i], kept[i + 1])) {
      i += 2;
      continue;
    }
    out.push_back(std::move(kept[i]));
    ++i;
  }
  return out;
}

void propagate_whatever_units(std::vector<Pj>& steps) {
  // Also keeps size() - 1 below from wrapping around on an empty list.
  if (steps.size() < 2) return;
  // Going backwards lets one known input fill a whole row of Whatever steps before it in a single
  // pass.
  for (std::size_t i = steps.size() - 1; i-- > 0;) {
    Pj& s = steps[i];
    const IoUnits next_in = comparable_units(steps[i + 1].effective_input());
    if (s.left == IoUnits::Whatever && s.right == IoUnits::Whatever && next_in != IoUnits::Whatever)
      s.left = s.right = next_in;
  }
  // Steps still undecided, such as trailing ones, now take the output units of the step before.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    Pj& next = steps[i + 1];
    const IoUnits prev_out = comparable_units(steps[i].effective_output());
    if (next.left == IoUnits::Whatever && next.right == IoUnits::Whatever && prev_out != IoUnits::Whatever)
      next.left = next.right = prev_out;
  }
}

}  // namespace tervane_engine
