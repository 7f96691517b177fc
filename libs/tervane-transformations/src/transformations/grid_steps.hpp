#pragma once
// Helpers of the grid-based steps: degree conversion for sampling, the
// per-call sample buffer and the diagnostic text of grid lists.

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tervane_grids/bilinear.hpp"
#include "tervane_grids/types.hpp"
#include "tervane_transformations/gridshift.hpp"
#include "tervane_transformations/internal.hpp"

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

// A latitude in radians beyond a pole by more than rounding: no point has
// it, and a grid shift that lands there fails for that point.
inline bool beyond_pole(double lat) noexcept { return !(std::fabs(lat) <= 1.5707963267948966 + 1e-10); }

// Where a horizontal shift is read from the sampled values: the band of
// each component and the factor that turns its value into radians
// (negative for longitude shifts stored positive west).
struct HShiftBands {
  std::size_t lat = 0, lon = 1;
  double lat_factor = 0, lon_factor = 0;

  // A band index beyond the sampled values counts as a value of 0.
  void shift(const Samples& v, double& dlon, double& dlat) const noexcept {
    dlat = v.at_or_zero(lat) * lat_factor;
    dlon = v.at_or_zero(lon) * lon_factor;
  }
};

// The bands of a horizontal shift as its plan gives them. NTv2 grids (no
// plan) hold arc-seconds in bands 0 (latitude) and 1 (longitude, positive
// east).
inline HShiftBands hshift_bands(const std::optional<gridshift::HShiftPlan>& plan) noexcept {
  if (!plan) return {0, 1, internal::kArcSecond, internal::kArcSecond};
  return {plan->idx_lat, plan->idx_long, plan->conv_factor_to_rad,
          plan->positive_east ? plan->conv_factor_to_rad : -plan->conv_factor_to_rad};
}

// The largest shift a node of a horizontal-shift grid may hold, in radians
// of arc (a longitude shift counts by its length along the parallel): one
// degree, some 111 km. The datums that grids connect differ by a few
// hundred metres, a few kilometres at most (old astronomic island datums),
// far below it; a larger value is no shift but a damaged or misread file
// (a scale, unit or sample type that does not fit its values), and would
// move points by up to 180 degrees or off the Earth.
inline constexpr double kMaxShift = kDegToRad;

// Refuses a grid any of whose nodes holds a shift beyond kMaxShift, naming
// the file, the band and the node. Nodes without data are not looked at.
tervane_core::ProjResult<void> check_shift_values(const tervane_grids::GridSet& grid, const HShiftBands& bands);

// Readies band `band` of `grid` to be read as a vertical offset in metres:
// refused (naming the file) when its unit is an angle, and each value
// beyond tervane_grids::kVerticalValueBound becomes a node without data,
// as in GTX files.
tervane_core::ProjResult<void> take_as_vertical(tervane_grids::GridSet& grid, std::size_t band);

// A point in radians.
struct LonLat {
  double lon, lat;
};

// One axis of a grid as the inverse searches it, in node spacings from
// the first node: `count` pieces `step` long from 0, on each of which the
// shift is one polynomial of the position, and the strips sampling takes
// as on the grid before the first node and after the last piece (`before`
// and `after` long, 0 for none).
struct SearchAxis {
  double origin = 0, inc = 1;  // degrees of the first node, and the spacing
  double step = 1;
  std::size_t count = 0;
  double before = 0, after = 0;
  double end() const noexcept { return step * static_cast<double>(count); }
};

// The shifts a block of cells can give (degrees), with room for what
// interpolation adds beyond its nodes' values.
struct ShiftBounds {
  double lat_lo, lat_hi, lon_lo, lon_hi;
};

// The grids of a step in search order: a point takes the values of the
// first grid that yields values there. For a horizontal shift, the forward
// shift and its inverse.
class ShiftGrids {
 public:
  // Stop the inverse's iteration when an update moves less than this in
  // both components (radians).
  static constexpr double kStep = 1e-12;
  // A point maps back when its forward shift lands this close to the input
  // in both components (radians). Ten times kStep: an estimate that
  // settled within one grid lands within about kStep, rounding included.
  static constexpr double kMapsBack = 1e-11;

  // `bands` is given for a horizontal shift; without it only first_sample
  // serves.
  ShiftGrids(std::vector<tervane_grids::GridSet> grids, gridshift::Interpolation interp,
             std::optional<HShiftBands> bands);

  const std::vector<tervane_grids::GridSet>& grids() const noexcept { return grids_; }
  bool empty() const noexcept { return grids_.empty(); }

  // The first grid that yields values at (lon, lat) in radians, its values
  // sampled into `v`; nullptr when none does.
  const tervane_grids::GridSet* first_sample(double lon, double lat, Samples& v) const {
    const double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
    for (const tervane_grids::GridSet& g : grids_)
      if (v.take(g, lat_deg, lon_deg, interp_)) return &g;
    return nullptr;
  }

  // The shift (dlon, dlat) of the first grid that holds (lon, lat); false
  // when none does. Horizontal shifts only.
  bool forward_shift(double lon, double lat, Samples& v, double& dlon, double& dlat) const {
    if (!first_sample(lon, lat, v)) return false;
    bands_->shift(v, dlon, dlat);
    return true;
  }

  // A point whose forward shift lands on (lon, lat) to within kMapsBack in
  // both components, the input on a grid or not: a grid's shifts carry the
  // points next to its edge beyond it. Nothing when no point maps there:
  // off every grid farther than its shifts reach, where the shifts of a
  // child grid and its parent disagree at the child's border (the two
  // shifted sides leave gaps that nothing lands in), and beyond a fold of a
  // grid whose shifts fold the map. Horizontal shifts only; allocates
  // nothing.
  std::optional<LonLat> inverse(double lon, double lat, Samples& v) const;

 private:
  struct Target;

  // What the inverse needs of a grid: its extent in degrees as sampling
  // takes it (the east limit of a grid round the globe one spacing past its
  // last column), the largest shift its values can give, in degrees,
  // whether it yields values everywhere on that extent (every band on the
  // same lattice, every node with data), and for the search of its pieces,
  // its two axes and the shift bounds of its blocks of kBlock x kBlock
  // cells, rows of blocks from the south.
  struct Index {
    double south = 0, north = 0, west = 0, east = 0;
    double lat_reach = 0, lon_reach = 0;
    double room = 0;  // rounding and extrapolation allowed in the search's bounds, degrees
    bool complete = false;
    bool searchable = false;  // a grid with rows and columns of cells
    int degree = 1;           // of the pieces' polynomials in each axis
    SearchAxis lon, lat;
    std::size_t block_cols = 0, block_rows = 0;
    std::vector<ShiftBounds> blocks;
  };
  static constexpr std::size_t kBlock = 8;

  Index index_of(const tervane_grids::GridSet& grid) const;

  // Whether the forward shift of (lon, lat) in radians surely takes grid k
  // and shifts continuously there, so that a point within kStep of an
  // estimate shifted by grid k maps back: grid k is complete, sampled
  // bilinearly and holds the point, and every grid before it is clearly off
  // the point.
  bool surely_takes(std::size_t k, double lon, double lat) const noexcept;
  // Moves the latitude of (lon, lat) in radians across the southern or
  // northern edge of each grid before k that holds the point within kStep
  // of that edge, to a latitude a few roundings away that sampling takes as
  // beyond it; true when it moved the point. False also when a grid before
  // k holds the point farther inside.
  bool off_grids_before(std::size_t k, double lon, double& lat) const noexcept;
  // Whether a grid before k, with values everywhere on it, holds the whole
  // box (degrees, in grid k's longitudes): the forward shift takes that
  // grid, not k, at each point of the box.
  bool taken_before(std::size_t k, double west, double east, double south, double north) const noexcept;
  // Whether the forward shift of (lon, lat) in radians lands on the target.
  bool maps_back(double lon, double lat, const Target& q, Samples& v) const;
  // Every grid searched in order with search_grid; true when one holds a
  // point that maps back, left in the target's answer.
  bool search(Target& q, Samples& v) const;
  // Every point of grid k that its own shift carries onto the target, until
  // one maps back by the forward shift (which may take another grid there);
  // true when one does, left in the target's answer.
  bool search_grid(std::size_t k, Target& q, Samples& v) const;

  std::vector<tervane_grids::GridSet> grids_;
  gridshift::Interpolation interp_;
  std::optional<HShiftBands> bands_;
  std::vector<Index> index_;  // per grid, for horizontal shifts
};

}  // namespace tervane_transformations::transformations::grid_steps
