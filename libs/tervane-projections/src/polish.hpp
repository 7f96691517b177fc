#pragma once
// The last digits of an inverse: Newton's method on the forward from the
// inverse's answer, with the Jacobian by differences, each step kept only
// while it brings the forward's image closer to the point.
//
// Closed-form or iterative inverses whose own tests stop at a residual of
// 1e-10 of the unit sphere (0.6 mm on the Earth), or whose formulas lose
// digits near a singular place, leave more than a millimetre on the ground
// where the map compresses distances; a step or two from there restores
// the point to the rounding of its coordinates.

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "near_pole.hpp"

namespace tervane_projections {

// `fwd(lam, phi)` answers std::optional<std::array<double, 2>>. g holds the
// start and receives the best point met; the result is the residual there.
// A residual at or below `done` needs no step.
template <class Fwd>
double polish_inverse(const Fwd& fwd, double x, double y, std::array<double, 2>& g, int max_steps, double done) {
  constexpr double kHalfPi = std::numbers::pi / 2;
  auto residual = [&](const std::array<double, 2>& p) {
    const auto f = fwd(p[0], p[1]);
    return f ? std::hypot((*f)[0] - x, (*f)[1] - y) : HUGE_VAL;
  };
  double best = residual(g);
  for (int i = 0; i < max_steps && best > done && std::isfinite(best); ++i) {
    const auto f = fwd(g[0], g[1]);
    // Differences: central in longitude; in latitude the step shrinks with
    // the colatitude and turns one-sided at a pole, where maps may behave
    // like a square root.
    const double h = 1e-7;
    const double hp = std::min(h, 0.5 * near_pole::colat(g[1]));
    const double up = g[1] < 0 ? -1.0 : 1.0;
    const double p1 = hp > 1e-13 ? g[1] + hp : g[1];
    const double p0 = hp > 1e-13 ? g[1] - hp : g[1] - up * 1e-10;
    const auto fl1 = fwd(g[0] + h, g[1]), fl0 = fwd(g[0] - h, g[1]);
    const auto fp1 = fwd(g[0], p1), fp0 = fwd(g[0], p0);
    if (!f || !fl1 || !fl0 || !fp1 || !fp0) break;
    const double a = ((*fl1)[0] - (*fl0)[0]) / (2 * h), b = ((*fp1)[0] - (*fp0)[0]) / (p1 - p0);
    const double c = ((*fl1)[1] - (*fl0)[1]) / (2 * h), d = ((*fp1)[1] - (*fp0)[1]) / (p1 - p0);
    const double det = a * d - b * c;
    if (!(std::fabs(det) > 1e-30)) break;
    const double rx = (*f)[0] - x, ry = (*f)[1] - y;
    std::array<double, 2> next{g[0] - (d * rx - b * ry) / det, g[1] - (a * ry - c * rx) / det};
    // A step past a pole goes half way to it instead.
    if (std::fabs(next[1]) > kHalfPi) next[1] = g[1] + 0.5 * (std::copysign(kHalfPi, next[1]) - g[1]);
    const double r = residual(next);
    if (!(r < best)) break;
    best = r;
    g = next;
  }
  return best;
}

}  // namespace tervane_projections
