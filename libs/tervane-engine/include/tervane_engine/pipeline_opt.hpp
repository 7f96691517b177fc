#pragma once
// Simplification of a pipeline's steps before they are checked and run.

#include <vector>

#include "tervane_engine/pj.hpp"

namespace tervane_engine {

// Drops every step omitted in both directions, then, in one pass from left
// to right, every adjacent pair of axis swaps that undo each other.
std::vector<Pj> optimize_pipeline(std::vector<Pj> steps);

// Gives steps that take and give `Whatever` the kind of their neighbours:
// first from the right neighbour's input, walking backwards, then from the
// left neighbour's output, walking forwards.
void propagate_whatever_units(std::vector<Pj>& steps);

}  // namespace tervane_engine
