// The grid list of the grid-shift steps, and the inverse of a horizontal
// shift by it.
//
// The forward shift moves a point by the values of the first grid that holds
// it. Its inverse first iterates from the input, each estimate shifted by the
// grid the forward takes there; that settles on a preimage wherever the shifts
// vary slowly. It does not where a child grid's values differ from its
// parent's at the child's border (the iteration bounces across the border, or
// settles on a point whose last step crossed it), nor where a grid's shifts
// change faster than its spacing and fold the map (the iteration diverges);
// and an input off every grid, which the points along a grid's edge land on as
// far as its shifts reach, has no grid to start from. Such an input is
// searched for piece by piece: on each cell of a grid (each quarter of a cell
// with biquadratic interpolation) the shift is one polynomial of the position,
// so its landing minus the input has Bernstein coefficients whose hull holds
// every value it takes; pieces whose hull keeps clear of zero hold no
// preimage, nor do parts of a piece that a grid searched before holds whole,
// and the others are split until Newton's method finds the point or the hull
// keeps clear. A point found counts only where the forward shift, which may
// take another grid there, brings it back onto the input; where none does,
// nothing maps there.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "grid_steps.hpp"
#include "support/numeric.hpp"

namespace tervane_transformations::transformations::grid_steps {

using tervane_grids::GridSet;

namespace {

constexpr int kIterations = 10;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Sampling takes longitudes this far (degrees) off a grid's west or east
// edge as on it.
constexpr double kLonTolerance = 1e-7;
// Biquadratic sampling takes a point this many spacings beyond a grid's
// first or last node as on that node.
constexpr double kSnap = 1e-4;
// Rounding allowed in the tests of which grids, blocks and pieces may hold a
// preimage (degrees).
constexpr double kRoom = 1e-9;
// Patches searched in one inverse at most, and how often one may be split.
// A point needs a few, some tens next to folds of grids whose shifts are
// twice their spacing; a search that would need more ends without an
// answer rather than hold the caller.
constexpr int kPatchBudget = 1 << 12;
constexpr int kMaxDepth = 60;
// How far (degrees) a zero found beyond the edge of a piece may lie and be
// taken as on the edge.
constexpr double kOnEdge = 1e-12;
// A point of a piece counts as a zero where its landing is this close to
// the input (degrees), a small part of ShiftGrids::kMapsBack.
constexpr double kClose = 1e-10;

// The move (degrees) that takes a longitude onto the nearest edge of a grid
// spanning [west, east], or of its copy one turn either way, as sampling
// places longitudes. 0 on the grid or its copies (with the sampling's
// tolerance); NaN for NaN.
double move_onto(double lon_deg, double west, double east) noexcept {
  double move = kInf;
  for (double turn : {0.0, -360.0, 360.0}) {
    if (lon_deg >= west + turn - kLonTolerance && lon_deg <= east + turn + kLonTolerance) return 0.0;
    const double m = lon_deg < west + turn ? west + turn - lon_deg : east + turn - lon_deg;
    if (std::abs(m) < std::abs(move)) move = m;
  }
  return std::isnan(lon_deg) ? lon_deg : move;
}

// Radians whose conversion to degrees, as sampling does it, lies within
// [south, north]; `lat_deg` is one of the two.
double radians_within(double lat_deg, double south, double north) noexcept {
  double r = lat_deg * kDegToRad;
  for (int i = 0; i < 4 && r * kRadToDeg > north; ++i) r = std::nextafter(r, -kInf);
  for (int i = 0; i < 4 && r * kRadToDeg < south; ++i) r = std::nextafter(r, kInf);
  return r;
}

// Radians whose conversion to degrees, as sampling does it, lies beyond the
// latitude `edge_deg`: north of it with `north`, else south.
double radians_beyond(double edge_deg, bool north) noexcept {
  double r = edge_deg * kDegToRad;
  for (int i = 0; i < 4 && (north ? r * kRadToDeg <= edge_deg : r * kRadToDeg >= edge_deg); ++i)
    r = std::nextafter(r, north ? kInf : -kInf);
  return r;
}

// ---------------------------------------------------------------- patches

using Vec = std::array<double, 2>;

// A map of (s, t) in [0, 1]^2 of degree N in each, in Bernstein form:
// p[i][j] is the coefficient of B_i(s) B_j(t).
template <int N>
struct Patch {
  std::array<std::array<Vec, N + 1>, N + 1> p;
};

// Where a piece is sampled: strictly inside it, since on its edge the grid
// may give the values of the piece next to it.
template <int N>
constexpr std::array<double, N + 1> kNodes = [] {
  std::array<double, N + 1> x{};
  for (int i = 0; i <= N; ++i) x[static_cast<std::size_t>(i)] = 0.25 + 0.5 * i / N;
  return x;
}();

// Bernstein coefficients of the polynomial of degree N through values at
// kNodes<N>.
template <int N>
std::array<Vec, N + 1> to_bernstein(const std::array<Vec, N + 1>& f) noexcept {
  std::array<Vec, N + 1> b;
  for (std::size_t c = 0; c < 2; ++c) {
    if constexpr (N == 1) {
      b[0][c] = 1.5 * f[0][c] - 0.5 * f[1][c];
      b[1][c] = 1.5 * f[1][c] - 0.5 * f[0][c];
    } else {
      b[0][c] = 3 * f[0][c] - 3 * f[1][c] + f[2][c];
      b[1][c] = 5 * f[1][c] - 2 * f[0][c] - 2 * f[2][c];
      b[2][c] = f[0][c] - 3 * f[1][c] + 3 * f[2][c];
    }
  }
  return b;
}

// The Bernstein basis of degree N at x and its derivative.
template <int N>
void basis(double x, std::array<double, N + 1>& b, std::array<double, N + 1>& d) noexcept {
  const double y = 1 - x;
  if constexpr (N == 1) {
    b = {y, x};
    d = {-1, 1};
  } else {
    b = {y * y, 2 * x * y, x * x};
    d = {-2 * y, 2 * (y - x), 2 * x};
  }
}

// The value at (s, t) and the partial derivatives.
template <int N>
void evaluate(const Patch<N>& P, double s, double t, Vec& g, Vec& gs, Vec& gt) noexcept {
  std::array<double, N + 1> bs, ds, bt, dt;
  basis<N>(s, bs, ds);
  basis<N>(t, bt, dt);
  g = gs = gt = Vec{0, 0};
  for (std::size_t i = 0; i <= N; ++i)
    for (std::size_t j = 0; j <= N; ++j)
      for (std::size_t c = 0; c < 2; ++c) {
        const double p = P.p[i][j][c];
        g[c] += bs[i] * bt[j] * p;
        gs[c] += ds[i] * bt[j] * p;
        gt[c] += bs[i] * dt[j] * p;
      }
}

// Halves of a curve in Bernstein form at 1/2 (de Casteljau).
template <int N>
void halve(std::array<Vec, N + 1> c, std::array<Vec, N + 1>& lo, std::array<Vec, N + 1>& hi) noexcept {
  lo[0] = c[0];
  hi[N] = c[N];
  for (int level = 1; level <= N; ++level) {
    for (int i = 0; i + level <= N; ++i)
      for (std::size_t k = 0; k < 2; ++k) c[i][k] = 0.5 * (c[i][k] + c[i + 1][k]);
    lo[level] = c[0];
    hi[N - level] = c[N - level];
  }
}

// The halves of a patch along s (`along_s`) or t: [0] the low one.
template <int N>
void halve_patch(const Patch<N>& P, bool along_s, std::array<Patch<N>, 2>& out) noexcept {
  for (std::size_t k = 0; k <= N; ++k) {
    std::array<Vec, N + 1> line, lo, hi;
    for (std::size_t m = 0; m <= N; ++m) line[m] = along_s ? P.p[m][k] : P.p[k][m];
    halve<N>(line, lo, hi);
    for (std::size_t m = 0; m <= N; ++m) {
      (along_s ? out[0].p[m][k] : out[0].p[k][m]) = lo[m];
      (along_s ? out[1].p[m][k] : out[1].p[k][m]) = hi[m];
    }
  }
}

// How much a patch changes along s and along t: the largest difference of
// two neighbouring coefficients that way.
template <int N>
void variation(const Patch<N>& P, double& along_s, double& along_t) noexcept {
  along_s = along_t = 0;
  for (std::size_t i = 0; i <= N; ++i)
    for (std::size_t j = 0; j <= N; ++j)
      for (std::size_t c = 0; c < 2; ++c) {
        if (i < N) along_s = std::max(along_s, std::abs(P.p[i + 1][j][c] - P.p[i][j][c]));
        if (j < N) along_t = std::max(along_t, std::abs(P.p[i][j + 1][c] - P.p[i][j][c]));
      }
}

// Whether all coefficients lie more than kClose from zero on one side of a
// line through it: the one across the middle of the widest angle round zero
// that no coefficient lies in, where that angle is more than half a turn.
template <int N>
bool clear_of_zero(const Patch<N>& P) noexcept {
  std::array<double, (N + 1) * (N + 1)> angle;
  std::size_t n = 0;
  for (const auto& row : P.p)
    for (const Vec& x : row) {
      if (!std::isfinite(x[0]) || !std::isfinite(x[1])) return false;
      angle[n++] = std::atan2(x[1], x[0]);
    }
  std::sort(angle.begin(), angle.end());
  double gap = angle[0] + 2 * std::numbers::pi - angle[n - 1], after = angle[n - 1];
  for (std::size_t i = 1; i < n; ++i)
    if (angle[i] - angle[i - 1] > gap) gap = angle[i] - angle[i - 1], after = angle[i - 1];
  if (!(gap > std::numbers::pi)) return false;
  // Every coefficient lies less than a quarter turn off this direction.
  const double middle = after + gap / 2 + std::numbers::pi;
  const double ux = std::cos(middle), uy = std::sin(middle);
  for (const auto& row : P.p)
    for (const Vec& x : row)
      if (!(ux * x[0] + uy * x[1] > kClose)) return false;
  return true;
}

// Calls accept(s, t) at points of the patch where it may vanish, until
// accept returns true (then true). The patch is the part of a piece from
// (s0, t0) on, `ss` long along s and `ts` along t; a zero found up to `room`
// beyond the piece (in its own units) counts as on its edge. A patch that
// skip(s0, t0, ss, ts) leaves out holds none that counts. Each patch
// searched spends one of `budget`.
template <int N, class Accept, class Skip>
bool find_zeros(const Patch<N>& P, double s0, double t0, double ss, double ts, const Vec& room, int depth,
                int& budget, Accept& accept, Skip& skip) {
  if (--budget < 0 || skip(s0, t0, ss, ts)) return false;
  Vec lo{kInf, kInf}, hi{-kInf, -kInf};
  for (const auto& row : P.p)
    for (const Vec& x : row)
      for (std::size_t c = 0; c < 2; ++c) lo[c] = std::min(lo[c], x[c]), hi[c] = std::max(hi[c], x[c]);
  // The patch's values lie in the hull of its coefficients: none lands
  // close where the hull keeps clear of zero, along an axis or across the
  // sliver that a patch next to a fold is.
  for (std::size_t c = 0; c < 2; ++c)
    if (!(lo[c] <= kClose && hi[c] >= -kClose)) return false;
  if (clear_of_zero<N>(P)) return false;

  // Newton's method from the centre, to a zero as exact as rounding lets
  // it, keeping the point that lands closest; next to a fold, where two
  // zeros meet, it closes in slowly.
  double s = 0.5, t = 0.5, best_s = s, best_t = t, best = kInf;
  for (int it = 0; it < 24; ++it) {
    Vec g, gs, gt;
    evaluate<N>(P, s, t, g, gs, gt);
    const double miss = std::max(std::abs(g[0]), std::abs(g[1]));
    if (miss < best) best = miss, best_s = s, best_t = t;
    const double det = gs[0] * gt[1] - gt[0] * gs[1];
    if (miss <= 1e-3 * kClose || !std::isfinite(det) || det == 0) break;
    s -= (g[0] * gt[1] - gt[0] * g[1]) / det;
    t -= (gs[0] * g[1] - g[0] * gs[1]) / det;
    if (!(s > -0.5 && s < 1.5 && t > -0.5 && t < 1.5)) break;
  }
  // A zero on the edge of a patch may come out a rounding beyond it.
  const double room_s = std::max(1e-9, room[0] / ss), room_t = std::max(1e-9, room[1] / ts);
  const bool close = best <= kClose && best_s >= -room_s && best_s <= 1 + room_s && best_t >= -room_t &&
                     best_t <= 1 + room_t;
  if (close && accept(s0 + ss * std::clamp(best_s, 0.0, 1.0), t0 + ts * std::clamp(best_t, 0.0, 1.0))) return true;
  // The landings of the patch's points lie within kClose of each other (so
  // that any of them lands within twice that of the input), or it is split
  // as finely as it may be: any of its points is as good as another.
  if (depth >= kMaxDepth || std::max(hi[0] - lo[0], hi[1] - lo[1]) <= kClose)
    return !close && accept(s0 + ss / 2, t0 + ts / 2);

  // Split the way the patch changes, both ways where it changes about as
  // much either way: a piece as thin as the strips beyond a grid's edge
  // hardly changes across, and splitting it across would only multiply it.
  double along_s, along_t;
  variation<N>(P, along_s, along_t);
  const bool split_s = along_s >= 0.25 * along_t, split_t = along_t >= 0.25 * along_s;
  std::array<Patch<N>, 2> halves;
  if (split_s && split_t) {
    halve_patch<N>(P, true, halves);
    for (std::size_t h = 0; h < 2; ++h) {
      std::array<Patch<N>, 2> quarters;
      halve_patch<N>(halves[h], false, quarters);
      for (std::size_t q = 0; q < 2; ++q)
        if (find_zeros<N>(quarters[q], s0 + ss / 2 * static_cast<double>(h), t0 + ts / 2 * static_cast<double>(q),
                          ss / 2, ts / 2, room, depth + 1, budget, accept, skip))
          return true;
    }
    return false;
  }
  halve_patch<N>(P, split_s, halves);
  for (std::size_t h = 0; h < 2; ++h) {
    const double at = static_cast<double>(h);
    if (split_s ? find_zeros<N>(halves[h], s0 + ss / 2 * at, t0, ss / 2, ts, room, depth + 1, budget, accept, skip)
                : find_zeros<N>(halves[h], s0, t0 + ts / 2 * at, ss, ts / 2, room, depth + 1, budget, accept, skip))
      return true;
  }
  return false;
}

// The pieces of an axis: index 0 the strip before the first node, 1 to
// count the pieces `step` long, count + 1 the strip after; each as a range
// in spacings from the first node. False for a strip of no length.
bool piece_of(const SearchAxis& a, std::size_t i, double& from, double& to) noexcept {
  if (i == 0) from = -a.before, to = 0;
  else if (i <= a.count) from = a.step * static_cast<double>(i - 1), to = a.step * static_cast<double>(i);
  else from = a.end(), to = a.end() + a.after;
  return to > from;
}

// The pieces of an axis within [lo, hi] (spacings from the first node):
// indices [first, last].
void pieces_within(const SearchAxis& a, double lo, double hi, std::size_t& first, std::size_t& last) noexcept {
  const auto index = [&](double f) -> std::size_t {
    if (!(f >= 0)) return 0;
    if (f >= a.end()) return a.count + 1;
    return std::min<std::size_t>(support::saturating_cast<std::size_t>(f / a.step) + 1, a.count);
  };
  first = index(lo);
  last = index(hi);
}

}  // namespace

// The input of an inverse, in radians and degrees, and its answer.
struct ShiftGrids::Target {
  double lon, lat;
  double lon_deg, lat_deg;
  LonLat answer;
  int budget;
};

ShiftGrids::ShiftGrids(std::vector<GridSet> grids, gridshift::Interpolation interp, std::optional<HShiftBands> bands)
    : grids_(std::move(grids)), interp_(interp), bands_(bands) {
  if (!bands_) return;
  index_.reserve(grids_.size());
  for (const GridSet& g : grids_) index_.push_back(index_of(g));
}

ShiftGrids::Index ShiftGrids::index_of(const GridSet& grid) const {
  Index r;
  if (grid.bands.empty()) return r;
  const auto& e = grid.bands.front().extent;
  const std::uint64_t cols = e.column_count(), rows = e.row_count();
  r.south = e.ll_lat;
  r.north = e.ur_lat;
  r.west = e.ll_lon;
  const bool global = (e.ur_lon - e.ll_lon) + e.lon_inc >= 359.9999999;
  r.east = global ? std::min(e.ll_lon + e.lon_inc * static_cast<double>(cols), e.ll_lon + 360) : e.ur_lon;
  r.complete = true;
  bool one_lattice = true;
  for (const auto& band : grid.bands) {
    if (!(band.extent == e) || band.values.size() != rows * cols) one_lattice = false;
    for (float x : band.values) r.complete = r.complete && std::isfinite(x);
  }
  r.complete = r.complete && one_lattice;

  // The shift of node (column i, row j from the south), degrees; NaN
  // without data.
  const auto shift_at = [&](std::size_t band, double factor, std::uint64_t i, std::uint64_t j) {
    if (band >= grid.bands.size()) return 0.0;
    return static_cast<double>(grid.bands[band].values[(rows - 1 - j) * cols + i]) * factor * kRadToDeg;
  };
  const auto largest = [&](std::size_t band, double factor) {
    double m = 0;
    if (band < grid.bands.size())
      for (float x : grid.bands[band].values)
        if (std::isfinite(x)) m = std::max(m, std::abs(static_cast<double>(x) * factor));
    return m * kRadToDeg;
  };
  // Biquadratic interpolation may overshoot the nodes' values: the weights
  // of its 3 x 3 window sum to 1 and to at most 1.5625 in absolute value,
  // so a value lies within 0.29 of their range beyond them, and within
  // twice the largest value of zero.
  const bool biquadratic = interp_ == gridshift::Interpolation::Biquadratic && cols > 2 && rows > 2;
  const double overshoot = interp_ == gridshift::Interpolation::Biquadratic ? 2.0 : 1.0;
  r.lat_reach = overshoot * largest(bands_->lat, bands_->lat_factor);
  r.lon_reach = overshoot * largest(bands_->lon, bands_->lon_factor);
  // West of a grid that does not wrap, bilinear sampling extrapolates its
  // first cell by up to kLonTolerance; the shifts there go beyond the
  // nodes' by at most that share of the largest difference of two.
  r.room = kRoom + 2 * std::max(r.lat_reach, r.lon_reach) * kLonTolerance / e.lon_inc;
  if (!std::isfinite(r.room)) r.room = kRoom;

  // The search needs one lattice of at least two rows: a single row holds
  // a preimage only by rounding.
  if (!one_lattice || rows < 2 || cols < 1 || !(e.lon_inc > 0) || !(e.lat_inc > 0) || !std::isfinite(r.east) ||
      rows > (std::uint64_t{1} << 31) || cols > (std::uint64_t{1} << 31))
    return r;
  r.searchable = true;
  const double c1 = static_cast<double>(cols - 1);
  r.lon = {e.ll_lon, e.lon_inc, 1, static_cast<std::size_t>(cols - 1), 0, 0};
  r.lat = {e.ll_lat, e.lat_inc, 1, static_cast<std::size_t>(rows - 1), 0, 0};
  if (biquadratic) {
    // Halves of cells, where the window of nodes changes; beyond the first
    // and last node the strips snapped onto them, no farther west or east
    // than a turn's wrap takes.
    const double wrap = (e.lon_inc + e.lat_inc) * 1e-5;
    r.degree = 2;
    r.lon.step = r.lat.step = 0.5;
    r.lon.count = 2 * (cols - 1);
    r.lat.count = 2 * (rows - 1);
    r.lon.before = std::min(kSnap, wrap / e.lon_inc);
    r.lon.after = std::max(0.0, std::min(kSnap, (e.ur_lon + wrap - e.ll_lon) / e.lon_inc - c1));
    r.lat.before = r.lat.after = kSnap;
  } else if (global) {
    // The cell from the last column to the first, one turn on.
    r.lon.after = (r.east + kLonTolerance - e.ll_lon) / e.lon_inc - c1;
  } else {
    r.lon.before = kLonTolerance / e.lon_inc;
    r.lon.after = (e.ur_lon + kLonTolerance - e.ll_lon) / e.lon_inc - c1;
  }

  // Shift bounds of blocks of cells: over the block's nodes and one more
  // round them (a biquadratic window reaches one node out; the strips beyond
  // the grid take the edge's), and the first columns for the cell that
  // wraps round the globe.
  const auto blocks_of = [](const SearchAxis& a) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(a.end() / kBlock)));
  };
  r.block_cols = blocks_of(r.lon);
  r.block_rows = blocks_of(r.lat);
  r.blocks.reserve(r.block_cols * r.block_rows);
  const double spread = biquadratic ? 0.29 : 0.0;
  for (std::size_t by = 0; by < r.block_rows; ++by)
    for (std::size_t bx = 0; bx < r.block_cols; ++bx) {
      ShiftBounds b{kInf, -kInf, kInf, -kInf};
      const auto take = [&](std::uint64_t i, std::uint64_t j) {
        const double dlat = shift_at(bands_->lat, bands_->lat_factor, i, j);
        const double dlon = shift_at(bands_->lon, bands_->lon_factor, i, j);
        if (!std::isfinite(dlat) || !std::isfinite(dlon)) return;
        b.lat_lo = std::min(b.lat_lo, dlat), b.lat_hi = std::max(b.lat_hi, dlat);
        b.lon_lo = std::min(b.lon_lo, dlon), b.lon_hi = std::max(b.lon_hi, dlon);
      };
      const std::uint64_t i0 = bx * kBlock == 0 ? 0 : bx * kBlock - 1, i1 = std::min(cols - 1, (bx + 1) * kBlock + 1);
      const std::uint64_t j0 = by * kBlock == 0 ? 0 : by * kBlock - 1, j1 = std::min(rows - 1, (by + 1) * kBlock + 1);
      for (std::uint64_t j = j0; j <= j1; ++j) {
        for (std::uint64_t i = i0; i <= i1; ++i) take(i, j);
        if (global && bx + 1 == r.block_cols) take(0, j);
      }
      const double lat_spread = spread * (b.lat_hi - b.lat_lo), lon_spread = spread * (b.lon_hi - b.lon_lo);
      if (b.lat_lo <= b.lat_hi) {
        b.lat_lo -= lat_spread, b.lat_hi += lat_spread;
        b.lon_lo -= lon_spread, b.lon_hi += lon_spread;
      }
      r.blocks.push_back(b);
    }
  return r;
}

bool ShiftGrids::surely_takes(std::size_t k, double lon, double lat) const noexcept {
  if (interp_ != gridshift::Interpolation::Bilinear || !index_[k].complete) return false;
  const double lat_deg = lat * kRadToDeg, lon_deg = lon * kRadToDeg;
  // On the grid widened by `lon_margin` in longitude (narrowed where
  // negative) and by `lat_margin` in latitude, or on its copy one turn
  // either way.
  const auto within = [&](const Index& r, double lat_margin, double lon_margin) {
    if (!(lat_deg >= r.south - lat_margin && lat_deg <= r.north + lat_margin)) return false;
    for (double turn : {0.0, 360.0, -360.0})
      if (lon_deg + turn >= r.west - lon_margin && lon_deg + turn <= r.east + lon_margin) return true;
    return false;
  };
  // Well inside grid k, so that an estimate within kStep of the point was
  // shifted by the same part of the same grid; and off every grid before it
  // as sampling tests it, which is exact in latitude.
  constexpr double kInside = 1e-9;
  if (!within(index_[k], -kInside, -kInside)) return false;
  for (std::size_t j = 0; j < k; ++j)
    if (within(index_[j], 0.0, 2 * kLonTolerance)) return false;
  return true;
}

bool ShiftGrids::off_grids_before(std::size_t k, double lon, double& lat) const noexcept {
  const double lon_deg = lon * kRadToDeg;
  bool moved = false;
  for (std::size_t j = 0; j < k; ++j) {
    const Index& r = index_[j];
    const double lat_deg = lat * kRadToDeg;
    if (!(lat_deg >= r.south && lat_deg <= r.north) || move_onto(lon_deg, r.west, r.east) != 0) continue;
    const bool north = r.north - lat_deg <= lat_deg - r.south;
    const double to = radians_beyond(north ? r.north : r.south, north);
    if (!(std::abs(to - lat) <= kStep)) return false;
    lat = to;
    moved = true;
  }
  return moved;
}

bool ShiftGrids::taken_before(std::size_t k, double west, double east, double south, double north) const noexcept {
  for (std::size_t j = 0; j < k; ++j) {
    const Index& r = index_[j];
    if (!r.complete || !(south >= r.south && north <= r.north)) continue;
    for (double turn : {0.0, -360.0, 360.0})
      if (west + turn >= r.west && east + turn <= r.east) return true;
  }
  return false;
}

bool ShiftGrids::maps_back(double lon, double lat, const Target& q, Samples& v) const {
  double dlon, dlat;
  return forward_shift(lon, lat, v, dlon, dlat) && std::abs(lon + dlon - q.lon) <= kMapsBack &&
         std::abs(lat + dlat - q.lat) <= kMapsBack;
}

bool ShiftGrids::search_grid(std::size_t k, Target& q, Samples& v) const {
  const GridSet& g = grids_[k];
  const Index& r = index_[k];
  if (!r.searchable) return false;
  const double room = r.room;
  // Where the grid's points may land: its pieces, from the strip before
  // the first node to the one after the last, moved by its largest shift.
  const double south = r.lat.origin - r.lat.before * r.lat.inc - r.lat_reach - room;
  const double north = r.lat.origin + (r.lat.end() + r.lat.after) * r.lat.inc + r.lat_reach + room;
  const double west = r.lon.origin - r.lon.before * r.lon.inc - r.lon_reach - room;
  const double east = r.lon.origin + (r.lon.end() + r.lon.after) * r.lon.inc + r.lon_reach + room;
  const double y = q.lat_deg;
  if (!(y >= south && y <= north)) return false;

  // Whether the point of the grid at (lon_deg, lat_deg) maps back, and if
  // so takes it as the answer; `turn` (degrees) takes the grid's longitudes
  // to the input's.
  const auto found = [&](double lon_deg, double lat_deg, double turn) {
    const double lon = (lon_deg - turn) * kDegToRad;
    // On the grid's southern or northern row, which the piece's position
    // may put a rounding beyond it.
    if (std::abs(lat_deg - r.south) <= kOnEdge) lat_deg = std::max(lat_deg, r.south);
    if (std::abs(lat_deg - r.north) <= kOnEdge) lat_deg = std::min(lat_deg, r.north);
    double lat = lat_deg >= r.south && lat_deg <= r.north ? radians_within(lat_deg, r.south, r.north)
                                                           : lat_deg * kDegToRad;
    // A point on the edge of a grid searched before this one may lie a
    // rounding inside it, which the forward shift then takes.
    if (maps_back(lon, lat, q, v) || (off_grids_before(k, lon, lat) && maps_back(lon, lat, q, v))) {
      q.answer = {lon, lat};
      return true;
    }
    return false;
  };

  const auto search_piece = [&]<int N>(double x, double turn, double fx0, double fx1, double fy0, double fy1) {
    // The landing minus the input (degrees) at the piece's sample points.
    std::array<std::array<Vec, N + 1>, N + 1> f;
    for (std::size_t i = 0; i <= N; ++i)
      for (std::size_t j = 0; j <= N; ++j) {
        const double lon_deg = r.lon.origin + (fx0 + (fx1 - fx0) * kNodes<N>[i]) * r.lon.inc;
        const double lat_deg = r.lat.origin + (fy0 + (fy1 - fy0) * kNodes<N>[j]) * r.lat.inc;
        if (!v.take(g, lat_deg, lon_deg, interp_)) return false;
        double dlon, dlat;
        bands_->shift(v, dlon, dlat);
        f[i][j] = {(lon_deg - x) + dlon * kRadToDeg, (lat_deg - y) + dlat * kRadToDeg};
      }
    Patch<N> P;
    for (std::size_t i = 0; i <= N; ++i) P.p[i] = to_bernstein<N>(f[i]);
    for (std::size_t j = 0; j <= N; ++j) {
      std::array<Vec, N + 1> along;
      for (std::size_t i = 0; i <= N; ++i) along[i] = P.p[i][j];
      along = to_bernstein<N>(along);
      for (std::size_t i = 0; i <= N; ++i) P.p[i][j] = along[i];
    }
    auto accept = [&](double s, double t) {
      return found(r.lon.origin + (fx0 + (fx1 - fx0) * s) * r.lon.inc,
                   r.lat.origin + (fy0 + (fy1 - fy0) * t) * r.lat.inc, turn);
    };
    // Parts of the piece where a grid searched before this one yields
    // values: the forward shift takes that grid there.
    auto skip = [&](double s0, double t0, double ss, double ts) {
      return taken_before(k, r.lon.origin + (fx0 + (fx1 - fx0) * s0) * r.lon.inc,
                          r.lon.origin + (fx0 + (fx1 - fx0) * (s0 + ss)) * r.lon.inc,
                          r.lat.origin + (fy0 + (fy1 - fy0) * t0) * r.lat.inc,
                          r.lat.origin + (fy0 + (fy1 - fy0) * (t0 + ts)) * r.lat.inc);
    };
    // A point a small fraction of kMapsBack off the piece lands on the
    // target all the same.
    const Vec on_edge{kOnEdge / ((fx1 - fx0) * r.lon.inc), kOnEdge / ((fy1 - fy0) * r.lat.inc)};
    return find_zeros<N>(P, 0.0, 0.0, 1.0, 1.0, on_edge, 0, q.budget, accept, skip);
  };

  for (const double turn : {0.0, -360.0, 360.0}) {
    const double x = q.lon_deg + turn;
    if (!(x >= west && x <= east)) continue;
    // The pieces whose points may shift onto (x, y), by the grid's largest
    // shift, then by the bounds of each block of cells.
    const double fx_lo = (x - r.lon_reach - room - r.lon.origin) / r.lon.inc;
    const double fx_hi = (x + r.lon_reach + room - r.lon.origin) / r.lon.inc;
    const double fy_lo = (y - r.lat_reach - room - r.lat.origin) / r.lat.inc;
    const double fy_hi = (y + r.lat_reach + room - r.lat.origin) / r.lat.inc;
    const auto block = [](double f, std::size_t blocks) {
      return std::min(blocks - 1, support::saturating_cast<std::size_t>(std::floor(f / kBlock)));
    };
    const std::size_t bx0 = block(fx_lo, r.block_cols), bx1 = block(fx_hi, r.block_cols);
    const std::size_t by0 = block(fy_lo, r.block_rows), by1 = block(fy_hi, r.block_rows);
    for (std::size_t by = by0; by <= by1; ++by)
      for (std::size_t bx = bx0; bx <= bx1; ++bx) {
        const ShiftBounds& b = r.blocks[by * r.block_cols + bx];
        // The block's extent in spacings, with the strips beyond the grid
        // on its edges.
        const double bx_lo = bx == 0 ? -r.lon.before : static_cast<double>(bx * kBlock);
        const double bx_hi = bx + 1 == r.block_cols ? r.lon.end() + r.lon.after : static_cast<double>((bx + 1) * kBlock);
        const double by_lo = by == 0 ? -r.lat.before : static_cast<double>(by * kBlock);
        const double by_hi = by + 1 == r.block_rows ? r.lat.end() + r.lat.after : static_cast<double>((by + 1) * kBlock);
        if (!(x >= r.lon.origin + bx_lo * r.lon.inc + b.lon_lo - room &&
              x <= r.lon.origin + bx_hi * r.lon.inc + b.lon_hi + room &&
              y >= r.lat.origin + by_lo * r.lat.inc + b.lat_lo - room &&
              y <= r.lat.origin + by_hi * r.lat.inc + b.lat_hi + room))
          continue;
        // Its pieces, each that may shift onto the point by the block's
        // bounds.
        std::size_t px0, px1, py0, py1;
        pieces_within(r.lon, std::max(bx_lo, fx_lo), std::min(bx_hi, fx_hi), px0, px1);
        pieces_within(r.lat, std::max(by_lo, fy_lo), std::min(by_hi, fy_hi), py0, py1);
        for (std::size_t py = py0; py <= py1; ++py) {
          double fy0, fy1;
          if (!piece_of(r.lat, py, fy0, fy1)) continue;
          if (!(y >= r.lat.origin + fy0 * r.lat.inc + b.lat_lo - room &&
                y <= r.lat.origin + fy1 * r.lat.inc + b.lat_hi + room))
            continue;
          for (std::size_t px = px0; px <= px1; ++px) {
            double fx0, fx1;
            if (!piece_of(r.lon, px, fx0, fx1)) continue;
            if (!(x >= r.lon.origin + fx0 * r.lon.inc + b.lon_lo - room &&
                  x <= r.lon.origin + fx1 * r.lon.inc + b.lon_hi + room))
              continue;
            if (q.budget <= 0) return false;
            if (taken_before(k, r.lon.origin + fx0 * r.lon.inc, r.lon.origin + fx1 * r.lon.inc,
                             r.lat.origin + fy0 * r.lat.inc, r.lat.origin + fy1 * r.lat.inc))
              continue;
            const bool hit = r.degree == 1 ? search_piece.template operator()<1>(x, turn, fx0, fx1, fy0, fy1)
                                           : search_piece.template operator()<2>(x, turn, fx0, fx1, fy0, fy1);
            if (hit) return true;
          }
        }
      }
  }
  return false;
}

bool ShiftGrids::search(Target& q, Samples& v) const {
  for (std::size_t k = 0; k < grids_.size(); ++k)
    if (search_grid(k, q, v)) return true;
  return false;
}

std::optional<LonLat> ShiftGrids::inverse(double qlon, double qlat, Samples& v) const {
  Target q{qlon, qlat, qlon * kRadToDeg, qlat * kRadToDeg, {}, kPatchBudget};
  const GridSet* used = first_sample(qlon, qlat, v);
  // Off every grid: a point of a grid near its edge may still be shifted
  // onto the input, and only the search finds it.
  if (used == nullptr) {
    if (search(q, v)) return q.answer;
    return std::nullopt;
  }
  // Each estimate is shifted by the grid the forward shift takes there: the
  // point sought may lie in another grid than its image.
  double lon = qlon, lat = qlat;
  bool left = false, settled = false;
  for (int iter = 0; iter < kIterations; ++iter) {
    if (iter > 0 && !(used = first_sample(lon, lat, v))) {
      left = true;
      break;
    }
    double dlon, dlat;
    bands_->shift(v, dlon, dlat);
    const double new_lon = qlon - dlon, new_lat = qlat - dlat;
    settled = std::abs(new_lon - lon) < kStep && std::abs(new_lat - lat) < kStep;
    lon = new_lon, lat = new_lat;
    if (settled) break;
  }
  // A settled end maps back unless a border of grids that disagree lies
  // between it and the estimate before; where no border can, that needs no
  // sample.
  if (settled && surely_takes(static_cast<std::size_t>(used - grids_.data()), lon, lat)) return LonLat{lon, lat};
  if (!left && maps_back(lon, lat, q, v)) return LonLat{lon, lat};

  // Left, bounced, diverged or ended across a border: every grid that could
  // hold a preimage is searched for one.
  if (search(q, v)) return q.answer;
  return std::nullopt;
}

}  // namespace tervane_transformations::transformations::grid_steps
