#pragma once
// What a Python Transformer runs, and the per-point rules shared by every
// transform call: direction, degree/radian handling, the error policy.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tervane/transformer.hpp"
#include "tervane_core/operation.hpp"
#include "tervane_crs/crs.hpp"

namespace tervane_py {

enum class Direction { Forward, Inverse, Identity };

// A compiled PROJ operation or pipeline.
class CompiledPipeline {
 public:
  virtual ~CompiledPipeline() = default;
  // direction +1 forward, -1 inverse; angles in radians on geographic sides.
  virtual tervane_core::ProjResult<tervane_core::Xyzt> run(int direction, tervane_core::Xyzt c) const = 0;
  virtual bool left_is_radians() const = 0;
  virtual bool right_is_radians() const = 0;
};

// Compiles a single operation or a "+proj=pipeline" text.
tervane_core::ProjResult<std::unique_ptr<CompiledPipeline>> compile_pipeline(std::string_view text);

struct Point {
  double x, y, z;
};

// The result of one point: the point, or the failure text.
struct PointResult {
  Point p;
  bool ok;
  std::string error;  // set only on failure
};

// Two CRS-to-CRS transformers built alike from the source to the target;
// `reverse` has its inverse option set and runs the primary operation
// backwards.
struct Facade {
  tervane::Transformer forward;
  tervane::Transformer reverse;
  std::optional<std::array<double, 4>> area_of_interest;  // west, south, east, north
  tervane_crs::Crs source;
  tervane_crs::Crs target;
  bool source_easting_first = true;
  bool source_geographic = false;
  bool target_easting_first = true;
  bool target_geographic = false;
};

// A compiled pipeline with its text, or a facade pair; `always_xy` is read
// only for a facade.
struct Backend {
  std::unique_ptr<CompiledPipeline> pipeline;
  std::string text;
  std::unique_ptr<Facade> facade;
  bool always_xy = false;

  // Transforms one point; `three_d` decides whether z is carried.
  PointResult scalar(Point p, bool three_d, Direction dir, bool radians) const;
  // The same into `out`; false on failure, whose text goes to `why` when
  // that is given (a batch without errcheck needs none).
  bool compute(Point p, bool three_d, Direction dir, bool radians, Point& out, std::string* why) const;
};

// Applies the error policy: with errcheck a failure or a non-finite result
// becomes an error text; without it a failure becomes infinities.
PointResult finalize(PointResult r, bool three_d, bool errcheck);

struct BatchFailure {
  std::size_t index;
  std::string text;
};

// Transforms the arrays in place (z may be null for 2D). Stops at the first
// failure under errcheck. Touches no Python object: safe without the GIL.
std::optional<BatchFailure> run_batch(const Backend& b, double* x, double* y, double* z, std::size_t n,
                                      Direction dir, bool radians, bool errcheck);

}  // namespace tervane_py
