#include "backend.hpp"

#include <cmath>
#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tervane_py {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

namespace {

// The failure text of a point, written only when the caller wants it.
template <class Error>
bool failed(std::string* why, const Error& e, std::string_view prefix = {}) {
  if (why) {
    *why = prefix;
    *why += e.message();
  }
  return false;
}

bool facade_compute(const Facade& f, bool always_xy, Point p, bool three_d, bool forward, bool radians, Point& out,
                    std::string* why) {
  const tervane::Transformer& t = forward ? f.forward : f.reverse;
  const bool in_xy = always_xy || (forward ? f.source_easting_first : f.target_easting_first);
  const bool out_xy = always_xy || (forward ? f.target_easting_first : f.source_easting_first);
  const bool in_geo = forward ? f.source_geographic : f.target_geographic;
  const bool out_geo = forward ? f.target_geographic : f.source_geographic;
  // A geographic side takes and gives its axes' unit (degrees, or grads):
  // radians asked for by the call are converted from and to it.
  const double in_unit = forward ? t.source_angle_unit() : t.target_angle_unit();
  const double out_unit = forward ? t.target_angle_unit() : t.source_angle_unit();
  double x = p.x, y = p.y;
  if (!in_xy) std::swap(x, y);
  if (radians && in_geo) {
    x /= in_unit;
    y /= in_unit;
  }
  if (three_d) {
    auto r = t.transform_3d(x, y, p.z);
    if (!r) return failed(why, r.error());
    out = {(*r)[0], (*r)[1], (*r)[2]};
  } else {
    auto r = t.transform(x, y);
    if (!r) return failed(why, r.error());
    out = {(*r)[0], (*r)[1], 0.0};
  }
  if (radians && out_geo) {
    out.x *= out_unit;
    out.y *= out_unit;
  }
  if (!out_xy) std::swap(out.x, out.y);
  return true;
}

}  // namespace

bool Backend::compute(Point p, bool three_d, Direction dir, bool radians, Point& out, std::string* why) const {
  if (dir == Direction::Identity) {
    out = p;
    return true;
  }
  const bool forward = dir == Direction::Forward;
  if (facade) return facade_compute(*facade, always_xy, p, three_d, forward, radians, out, why);
  const bool in_radians = forward ? pipeline->left_is_radians() : pipeline->right_is_radians();
  const bool out_radians = forward ? pipeline->right_is_radians() : pipeline->left_is_radians();
  double x = p.x, y = p.y;
  if (in_radians && !radians) {
    x *= kDegToRad;
    y *= kDegToRad;
  }
  // The call gives no time: the steps see "no time" (infinity), so that a
  // time-dependent step works at its own reference epoch.
  auto r = pipeline->run(forward ? 1 : -1, {x, y, p.z, kInf});
  if (!r) return failed(why, r.error(), "projection error: ");
  out = {(*r)[0], (*r)[1], three_d ? (*r)[2] : 0.0};
  if (out_radians && !radians) {
    out.x *= kRadToDeg;
    out.y *= kRadToDeg;
  }
  return true;
}

PointResult Backend::scalar(Point p, bool three_d, Direction dir, bool radians) const {
  PointResult r{p, false, {}};
  r.ok = compute(p, three_d, dir, radians, r.p, &r.error);
  if (!r.ok) r.p = p;
  return r;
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

namespace {

std::optional<BatchFailure> run_range(const Backend& b, double* x, double* y, double* z, std::size_t begin,
                                      std::size_t end, Direction dir, bool radians, bool errcheck) {
  // finalize() point by point, without a result record per point: the
  // failure text is only made for the point that stops the run.
  const bool three_d = z != nullptr;
  std::string why;
  for (std::size_t i = begin; i < end; ++i) {
    Point out;
    if (b.compute({x[i], y[i], three_d ? z[i] : 0.0}, three_d, dir, radians, out, errcheck ? &why : nullptr)) {
      if (errcheck && (!std::isfinite(out.x) || !std::isfinite(out.y) || (three_d && !std::isfinite(out.z))))
        return BatchFailure{i, "transformed coordinate is not finite"};
    } else {
      if (errcheck) return BatchFailure{i, std::move(why)};
      out = {kInf, kInf, kInf};
    }
    x[i] = out.x;
    y[i] = out.y;
    if (three_d) z[i] = out.z;
  }
  return std::nullopt;
}

// Below this many points a batch runs on the calling thread alone.
constexpr std::size_t kParallelThreshold = 32768;
constexpr std::size_t kMinChunk = 16384;

}  // namespace

std::optional<BatchFailure> run_batch(const Backend& b, double* x, double* y, double* z, std::size_t n,
                                      Direction dir, bool radians, bool errcheck) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>({cores, 8, n / kMinChunk});
  if (n < kParallelThreshold || workers < 2) return run_range(b, x, y, z, 0, n, dir, radians, errcheck);

  // Large batches are split into contiguous chunks, one per worker. Every
  // point is independent and the compiled pipeline is immutable, so the
  // results are those of one sequential loop; with errcheck each chunk stops
  // at its own first failure and the lowest failing index is reported.
  std::vector<std::optional<BatchFailure>> failures(workers);
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  const std::size_t chunk = (n + workers - 1) / workers;
  for (std::size_t w = 1; w < workers; ++w) {
    const std::size_t begin = w * chunk, end = std::min(n, begin + chunk);
    threads.emplace_back([&, w, begin, end] { failures[w] = run_range(b, x, y, z, begin, end, dir, radians, errcheck); });
  }
  failures[0] = run_range(b, x, y, z, 0, std::min(n, chunk), dir, radians, errcheck);
  for (auto& t : threads) t.join();
  for (auto& f : failures)
    if (f) return f;
  return std::nullopt;
}

}  // namespace tervane_py
