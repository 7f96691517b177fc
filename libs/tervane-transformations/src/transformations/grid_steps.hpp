#pragma once
// Helpers of the grid-based steps: degree conversion for sampling, the
// per-call sample buffer and the diagnostic text of grid lists.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tervane_grids/bilinear.hpp"
#include "tervane_grids/types.hpp"
#include "tervane_transformations/gridshift.hpp"

namespace tervane_transformations::transformations::grid_steps {

// Grids are sampled with latitude and longitude in degrees.
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;

// The values of one sample. Grids of up to kInline bands (all common ones)
// are sampled into stack storage, so a call allocates nothing; wider grids
// use the heap.
class Samples {
 public:
  static constexpr std::size_t kInline = 16;

  // Samples `grid` at (lat, lon) in degrees; false when it gives nothing.
  bool take(const tervane_grids::GridSet& grid, double lat, double lon,
            gridshift::Interpolation interp = gridshift::Interpolation::Bilinear) {
    const std::size_t n = grid.bands.size();
    std::span<double> out;
    if (n <= kInline) {
      out = std::span<double>(inline_.data(), n);
    } else {
      heap_.resize(n);
      out = std::span<double>(heap_);
    }
    const bool ok = interp == gridshift::Interpolation::Bilinear ? tervane_grids::sample_grid(grid, lat, lon, out)
                                                                 : sample_biquadratic(grid, lat, lon, out);
    view_ = ok ? out : std::span<double>();
    return ok && n > 0;
  }

  std::size_t size() const noexcept { return view_.size(); }
  double operator[](std::size_t i) const noexcept { return view_[i]; }
  // Value i, or 0 for an index beyond the sampled values.
  double at_or_zero(std::size_t i) const noexcept { return i < view_.size() ? view_[i] : 0.0; }

  // Biquadratic interpolation of every band; see gridshift::sample_with.
  static bool sample_biquadratic(const tervane_grids::GridSet& grid, double lat, double lon,
                                 std::span<double> out) noexcept;

 private:
  std::array<double, kInline> inline_;  // written before it is read
  std::vector<double> heap_;
  std::span<double> view_;
};

// "[GridSet { .. }, GridSet { .. }]".
std::string debug_grids(const std::vector<tervane_grids::GridSet>& grids);

}  // namespace tervane_transformations::transformations::grid_steps
