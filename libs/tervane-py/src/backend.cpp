#include "backend.hpp"

#include <cmath>
#include <limits>

namespace tervane_py {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

PointResult Backend::scalar(Point p, bool three_d, Direction dir, bool radians) const {
  if (dir == Direction::Identity) return {p, true, {}};
  const bool forward = dir == Direction::Forward;
  const bool in_radians = forward ? pipeline->left_is_radians() : pipeline->right_is_radians();
  const bool out_radians = forward ? pipeline->right_is_radians() : pipeline->left_is_radians();
  double x = p.x, y = p.y;
  if (in_radians && !radians) {
    x *= kDegToRad;
    y *= kDegToRad;
  }
  auto r = pipeline->run(forward ? 1 : -1, {x, y, p.z, 0.0});
  if (!r) return {p, false, "projection error: " + r.error().message()};
  Point out{(*r)[0], (*r)[1], three_d ? (*r)[2] : 0.0};
  if (out_radians && !radians) {
    out.x *= kRadToDeg;
    out.y *= kRadToDeg;
  }
  return {out, true, {}};
}

PointResult finalize(PointResult r, bool three_d, bool errcheck) {
  if (r.ok) {
    if (errcheck && (!std::isfinite(r.p.x) || !std::isfinite(r.p.y) || (three_d && !std::isfinite(r.p.z))))
      return {r.p, false, "transformed coordinate is not finite"};
    return r;
  }
  if (errcheck) return r;
  return {{kInf, kInf, three_d ? kInf : 0.0}, true, {}};
}

std::optional<BatchFailure> run_batch(const Backend& b, double* x, double* y, double* z, std::size_t n,
                                      Direction dir, bool radians, bool errcheck) {
  const bool three_d = z != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PointResult r = finalize(b.scalar({x[i], y[i], three_d ? z[i] : 0.0}, three_d, dir, radians), three_d, errcheck);
    if (!r.ok) return BatchFailure{i, std::move(r.error)};
    x[i] = r.p.x;
    y[i] = r.p.y;
    if (three_d) z[i] = r.p.z;
  }
  return std::nullopt;
}

}  // namespace tervane_py
