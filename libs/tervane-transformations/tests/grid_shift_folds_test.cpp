// The inverse horizontal grid shift over a child grid whose shifts fold the
// map near its edges (two, three or no points land on one target there, and
// the child's border lands hundreds of metres from the parent's), held to a
// search that uses nothing of the step but its forward shift.
//
// On each cell of the child, and on each cell of the parent beyond the
// child, the forward shift is one bilinear map: its four landings at the
// cell's quarter points give the whole map, and the points of the cell that
// land on a target are the roots of a quadratic. So the search proves that a
// preimage exists (one of those roots, whose forward lands on the target) or
// that none does (no root on any cell that could hold one).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid_fixtures.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_transformations::testing {
namespace {

namespace tf = tervane_grids::test_files;

constexpr double kPi = 3.141592653589793;
// The inverse's promise: its answer's forward shift lands this close to the
// input in both components (radians).
constexpr double kMapsBack = 1e-11;

// Nodes from the north-west one, in degrees.
struct NodeLattice {
  double west, north, dlon, dlat;
  int cols, rows;
  double east() const { return west + dlon * (cols - 1); }
  double south() const { return north - dlat * (rows - 1); }
};

// A cell, in degrees, on which the forward shift is one bilinear map.
struct Cell {
  double west, south, east, north;
};

// A parent and a child lattice whose nodes are parent nodes or lie between
// them: the child's cells, then the parent's cells outside the child.
std::vector<Cell> cells_of(const NodeLattice& parent, const NodeLattice& child) {
  std::vector<Cell> out;
  for (const NodeLattice* g : {&child, &parent})
    for (int r = 0; r + 1 < g->rows; ++r)
      for (int c = 0; c + 1 < g->cols; ++c) {
        const Cell cell{g->west + g->dlon * c, g->north - g->dlat * (r + 1), g->west + g->dlon * (c + 1),
                        g->north - g->dlat * r};
        const double mid_lon = (cell.west + cell.east) / 2, mid_lat = (cell.south + cell.north) / 2;
        const bool in_child = mid_lon > child.west && mid_lon < child.east() && mid_lat > child.south() &&
                              mid_lat < child.north;
        if (g == &child || !in_child) out.push_back(cell);
      }
  return out;
}

using Shift = std::function<ProjResult<Xyzt>(const Xyzt&)>;
using LonLat = std::array<double, 2>;  // radians

double lon_diff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

enum class Preimage { Exists, None, Either };

// Whether a point lands on `q` by the forward shift `forward`, searched on
// the cells within `reach` degrees of it. Either: a root lies so close to a
// cell's edge or is so near a double root that rounding decides.
Preimage search(const Shift& forward, const std::vector<Cell>& cells, double reach, const LonLat& q) {
  const double qlon = q[0] / kDeg, qlat = q[1] / kDeg;
  bool either = false;
  for (const Cell& c : cells) {
    if (c.east < qlon - reach || c.west > qlon + reach || c.north < qlat - reach || c.south > qlat + reach) continue;
    // Landings minus the target at cell coordinates (s, t) = (1/4 or 3/4)
    // from the south-west corner, in degrees; as a map of (u, v) = 2 s -
    // 1/2, 2 t - 1/2: g(u, v) = a + b u + c v + d u v.
    std::array<std::array<double, 2>, 4> g{};
    for (int k = 0; k < 4; ++k) {
      const double s = k % 2 ? 0.75 : 0.25, t = k / 2 ? 0.75 : 0.25;
      const double lon = c.west + (c.east - c.west) * s, lat = c.south + (c.north - c.south) * t;
      const auto at = forward({lon * kDeg, lat * kDeg, 0, 0});
      if (!at) throw std::runtime_error("no forward shift inside a cell: " + at.error().message());
      g[static_cast<std::size_t>(k)] = {lon_diff((*at)[0], q[0]) / kDeg, ((*at)[1] - q[1]) / kDeg};
    }
    std::array<double, 2> a, b, cc, d;
    for (std::size_t i = 0; i < 2; ++i) {
      a[i] = g[0][i];
      b[i] = g[1][i] - g[0][i];
      cc[i] = g[2][i] - g[0][i];
      d[i] = g[3][i] - g[2][i] - g[1][i] + g[0][i];
    }
    // (a + c v) x (b + d v) = 0, then u from a + c v + u (b + d v) = 0.
    const auto cross = [](const std::array<double, 2>& x, const std::array<double, 2>& y) {
      return x[0] * y[1] - x[1] * y[0];
    };
    const double k2 = cross(cc, d), k1 = cross(a, d) + cross(cc, b), k0 = cross(a, b);
    std::vector<double> vs;
    const double scale = std::max({std::abs(k2), std::abs(k1), std::abs(k0)});
    if (std::abs(k2) <= 1e-14 * scale) {
      if (k1 != 0) vs.push_back(-k0 / k1);
    } else {
      const double disc = k1 * k1 - 4 * k2 * k0;
      // A double root, or two roots that rounding may merge or split.
      const bool tangent = std::abs(disc) <= 1e-12 * k1 * k1;
      if (tangent) either = true;
      if (disc >= 0) {
        const double root = std::sqrt(disc);
        const double q2 = -0.5 * (k1 + (k1 >= 0 ? root : -root));
        vs.push_back(q2 / k2);
        if (q2 != 0) vs.push_back(k0 / q2);
      } else if (tangent) {
        vs.push_back(-k1 / (2 * k2));
      }
    }
    for (const double v : vs) {
      const std::array<double, 2> e{b[0] + d[0] * v, b[1] + d[1] * v};
      const double ee = e[0] * e[0] + e[1] * e[1];
      if (!(ee > 0)) continue;
      const double u = -((a[0] + cc[0] * v) * e[0] + (a[1] + cc[1] * v) * e[1]) / ee;
      const double s = (u + 0.5) / 2, t = (v + 0.5) / 2;
      constexpr double kEdge = 1e-7;
      if (s < -kEdge || s > 1 + kEdge || t < -kEdge || t > 1 + kEdge) continue;
      const bool near_edge = s < kEdge || s > 1 - kEdge || t < kEdge || t > 1 - kEdge;
      const double lon = c.west + (c.east - c.west) * std::clamp(s, 0.0, 1.0);
      const double lat = c.south + (c.north - c.south) * std::clamp(t, 0.0, 1.0);
      const auto at = forward({lon * kDeg, lat * kDeg, 0, 0});
      if (at && std::abs(lon_diff((*at)[0], q[0])) <= kMapsBack && std::abs((*at)[1] - q[1]) <= kMapsBack)
        return Preimage::Exists;
      if (near_edge) either = true;
      else throw std::runtime_error("a root inside a cell does not land on the target");
    }
  }
  return either ? Preimage::Either : Preimage::None;
}

std::string show(const LonLat& p) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << p[0] / kDeg << ", " << p[1] / kDeg << ")";
  return s.str();
}

// How a horizontal shift is compiled: as a step, or run backwards by the
// nadgrids option of a CRS definition.
struct HStep {
  const char* prefix;
  bool backwards;
};
const HStep kSteps[] = {{"+proj=hgridshift +grids=", false},
                        {"+proj=gridshift +grids=", false},
                        {"+proj=longlat +ellps=GRS80 +nadgrids=", true}};

struct Compiled {
  tervane_engine::Pj pj;
  bool backwards;
  ProjResult<Xyzt> forward(const Xyzt& c) const { return backwards ? pj.inverse(c) : pj.forward(c); }
  ProjResult<Xyzt> inverse(const Xyzt& c) const { return backwards ? pj.forward(c) : pj.inverse(c); }
};

Compiled compile(const std::string& text, const Files& files, bool backwards) {
  auto built = tervane_engine::create::create_single(tervane_engine::params::parse(text), tervane_engine::Context(files));
  if (!built) throw std::runtime_error(text + ": " + built.error().message());
  return {std::move(built).value(), backwards};
}

// Whether `got` is a point whose forward shift lands on `q`; says why not.
std::string check_maps_back(const Compiled& step, const ProjResult<Xyzt>& got, const LonLat& q) {
  if (!got) return "refused (" + got.error().message() + ") where a preimage exists";
  const auto there = step.forward(*got);
  if (there && std::abs(lon_diff((*there)[0], q[0])) <= kMapsBack && std::abs((*there)[1] - q[1]) <= kMapsBack)
    return "";
  return "answered by " + show({(*got)[0], (*got)[1]}) + ", whose forward lands " +
         (there ? "at " + show({(*there)[0], (*there)[1]}) : there.error().message());
}

struct Tally {
  int exists = 0, none = 0, either = 0;
};

// Random targets over the child and a margin around it, and the landings of
// random points there, through each way of compiling the shift: where the
// search proves a preimage the inverse returns one, where it proves there is
// none the inverse refuses.
void check_inverse(const std::string& file, const Files& files, const NodeLattice& parent,
                   const NodeLattice& child, std::uint64_t seed, int targets, Tally& tally) {
  const std::vector<Cell> cells = cells_of(parent, child);
  for (const HStep& how : kSteps) {
    const std::string text = how.prefix + file;
    const Compiled step = compile(text, files, how.backwards);
    const Shift forward = [&](const Xyzt& c) { return step.forward(c); };

    // The largest shift at any node, in degrees.
    double reach = 0;
    for (const NodeLattice* g : {&parent, &child})
      for (int r = 0; r < g->rows; ++r)
        for (int c = 0; c < g->cols; ++c) {
          const double lon = g->west + g->dlon * c, lat = g->north - g->dlat * r;
          const auto at = step.forward({lon * kDeg, lat * kDeg, 0, 0});
          ASSERT_TRUE(at);
          reach = std::max({reach, std::abs(lon_diff((*at)[0], lon * kDeg)), std::abs((*at)[1] - lat * kDeg)});
        }
    reach = reach / kDeg + 1e-9;

    std::mt19937_64 rng(seed);
    const auto within = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    int failures = 0;
    for (int n = 0; n < targets; ++n) {
      LonLat q{within(child.west - reach, child.east() + reach) * kDeg,
               within(child.south() - reach, child.north + reach) * kDeg};
      if (n % 2) {
        const auto image = step.forward({q[0], q[1], 0, 0});
        ASSERT_TRUE(image);
        q = {(*image)[0], (*image)[1]};
      }
      const Preimage want = search(forward, cells, reach, q);
      const auto got = step.inverse({q[0], q[1], 0, 0});
      std::string wrong;
      if (want == Preimage::Exists) {
        wrong = check_maps_back(step, got, q);
      } else if (got) {
        wrong = want == Preimage::None ? "answered where the search proves no preimage" : check_maps_back(step, got, q);
      } else if (got.error() != ProjError::OutsideGrid) {
        wrong = "refused with " + got.error().message();
      }
      ++(want == Preimage::Exists ? tally.exists : want == Preimage::None ? tally.none : tally.either);
      if (!wrong.empty() && ++failures <= 5)
        ADD_FAILURE() << text << ", seed " << seed << ", inverse of " << show(q) << ": " << wrong;
    }
    EXPECT_EQ(failures, 0) << text << ", seed " << seed;
  }
}

Bytes read_test_file(const std::string& name) {
  std::ifstream in(std::string(TERVANE_TRANSFORMATIONS_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + name);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The hand-made file: a parent of 45 x 42 nodes and a child of 31 x 29
// nodes (a 2 x 2 refinement of 15 x 14 parent cells) whose int16 shifts
// fold the map near its west and south edges.
const NodeLattice kFileParent{-104.41660916092985, -3.694151426380195, 1.0, 0.05, 45, 42};
const NodeLattice kFileChild{-89.41660916092985, -4.394151426380195, 0.5, 0.025, 31, 29};

// A parent of 13 x 13 nodes 0.04 degrees apart and a child of 21 x 21 nodes
// 0.01 degrees apart over 5 x 5 of its cells, as the two images of one
// GeoTIFF file in arc-seconds, east positive. The parent's shifts and the
// child's inner ones are up to 3", the child's on its three westernmost
// columns and three southernmost rows up to 60": nodes 36" apart, their
// landings cross, and the child's border lands up to 2 km from the
// parent's.
const NodeLattice kParent{10, 50, 0.04, 0.04, 13, 13};
const NodeLattice kChild{10.12, 49.88, 0.01, 0.01, 21, 21};

// An image of two bands on a lattice's nodes, without values yet.
tf::GridTiffSpec two_band_image(const NodeLattice& g) {
  tf::GridTiffSpec s;
  s.width = static_cast<std::uint32_t>(g.cols);
  s.height = static_cast<std::uint32_t>(g.rows);
  s.spp = 2;
  s.pixel_scale = {g.dlon, g.dlat, 0};
  s.tiepoint = {0, 0, 0, g.west, g.north, 0};
  return s;
}

Bytes folded_file(std::mt19937_64& rng) {
  tf::TiffFile file(rng() % 2 == 0);
  for (const NodeLattice* g : {&kParent, &kChild}) {
    tf::GridTiffSpec s = two_band_image(*g);
    for (int y = 0; y < g->rows; ++y)  // from the north
      for (int x = 0; x < g->cols; ++x) {
        const bool folding = g == &kChild && (x < 3 || y >= g->rows - 3);
        const double amp = folding ? 60 : 3;
        for (int b = 0; b < 2; ++b)
          s.samples.push_back(static_cast<float>(std::uniform_real_distribution<double>(-amp, amp)(rng)));
      }
    s.metadata = gdal_metadata({{"TYPE", "HORIZONTAL_OFFSET"}},
                               {{"latitude_offset", "arc-second", ""}, {"longitude_offset", "arc-second", "east"}});
    tf::grid_tiff(file, s);
  }
  return std::move(file.bytes());
}

TEST(GridShiftFolds, HandMadeFileMapsBackWherePossibleAndRefusesElsewhere) {
  const Files files{{"child_edge_folds.tif", read_test_file("child_edge_folds.tif")}};
  // The target of the file's description: answered before by a point whose
  // forward landed 8 km off, though one near (-78.436646, -5.057462) maps
  // there.
  const LonLat q{-78.41660916092985 * kDeg, -5.0750039697265805 * kDeg};
  for (const HStep& how : kSteps) {
    const Compiled step = compile(how.prefix + std::string("child_edge_folds.tif"), files, how.backwards);
    EXPECT_EQ(check_maps_back(step, step.inverse({q[0], q[1], -87.17560597090358, 0}), q), "") << how.prefix;
  }
  Tally tally;
  check_inverse("child_edge_folds.tif", files, kFileParent, kFileChild, 7, 1500, tally);
  std::printf("child_edge_folds.tif: %d targets with a preimage, %d without, %d decided by rounding\n", tally.exists,
              tally.none, tally.either);
}

TEST(GridShiftFolds, GeneratedFoldsMapBackWherePossibleAndRefuseElsewhere) {
  Tally tally;
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    std::mt19937_64 rng(seed);
    const Files files{{"folds.tif", folded_file(rng)}};
    check_inverse("folds.tif", files, kParent, kChild, seed, 1500, tally);
  }
  std::printf("generated folds: %d targets with a preimage, %d without, %d decided by rounding\n", tally.exists,
              tally.none, tally.either);
  // The folds and the border leave targets of both kinds.
  EXPECT_GT(tally.none, 100);
  EXPECT_GT(tally.exists, 100);
}

// The landing of any point has a preimage, so the inverse answers it, also
// where it lies off every grid: NTv2 parents of 5 x 6 nodes half a degree
// apart (or of 12 or 13 nodes round the globe, the last one repeating the
// first meridian), their child over two cells, with random shifts of up to
// 5", 1500" or 3000" (the map folds on every cell), sampled bilinearly or
// biquadratically. Found so: points a hair inside a child's west edge, whose
// search split the 1e-7 degree strip west of the child along its width until
// it ran out of patches; and landings next to a fold's, whose search ran out
// along the fold in the parent's cells under the child, or where the two
// components vanish on nearly the same curve.
TEST(GridShiftFolds, LandingsOfRandomPointsMapBack) {
  for (const char* interpolation : {"", " +interpolation=biquadratic"})
    for (std::uint64_t seed = 1; seed <= 180; ++seed) {
      std::mt19937_64 rng(seed);
      const auto within = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
      const bool global = seed % 3 == 0;
      const double amp = std::array{5.0, 1500.0, 3000.0}[seed / 3 % 3];
      const double inc = global ? 30 : 0.5, west = global ? -180 : std::floor(within(-185, 175));
      const int cols = global ? 12 + static_cast<int>(seed % 2) : 6;
      tf::Ntv2SubGridSpec parent, child;
      parent.name = "P";
      parent.s_lat = 10 * 3600, parent.n_lat = 12 * 3600, parent.lat_inc = 1800, parent.long_inc = inc * 3600;
      parent.w_long = -west * 3600, parent.e_long = -(west + inc * (cols - 1)) * 3600;
      child.name = "C";
      child.parent = "P";
      child.s_lat = 10.5 * 3600, child.n_lat = 11.5 * 3600, child.lat_inc = 900, child.long_inc = inc * 1800;
      child.w_long = -(west + inc) * 3600, child.e_long = -(west + 3 * inc) * 3600;
      for (auto* sub : {&parent, &child})
        for (std::size_t k = 0; k < tf::ntv2_node_count(*sub); ++k)
          sub->nodes.emplace_back(static_cast<float>(within(-amp, amp)), static_cast<float>(within(-amp, amp)));
      if (cols == 13)  // rows run from the east: the last node of a row repeats the first meridian
        for (std::size_t r = 0; r < 5; ++r) parent.nodes[r * 13] = parent.nodes[r * 13 + 12];
      const Files files{{"g.gsb", tf::ntv2({parent, child})}};
      const std::string text = std::string("+proj=gridshift +grids=g.gsb") + interpolation;
      const Compiled step = compile(text, files, false);
      int failures = 0;
      for (int n = 0; n < 250; ++n) {
        const double lon = global ? within(-200, 200) : within(west - 0.01, west + inc * (cols - 1) + 0.01);
        const double lat = within(9.99, 12.01);
        const auto image = step.forward({lon * kDeg, lat * kDeg, 0, 0});
        if (!image) continue;
        const LonLat q{(*image)[0], (*image)[1]};
        // Landings off every grid too: the points next to a grid's edge
        // land beyond it.
        const std::string wrong = check_maps_back(step, step.inverse(*image), q);
        if (!wrong.empty() && ++failures <= 3)
          ADD_FAILURE() << text << ", seed " << seed << ", inverse of the landing " << show(q) << " of "
                        << show({lon * kDeg, lat * kDeg}) << ": " << wrong;
      }
      EXPECT_EQ(failures, 0) << text << ", seed " << seed;
    }
}

// With biquadratic interpolation a cell is no bilinear map; the landing of
// any point is a target whose preimage exists, and targets in the gap the
// child's southern border leaves (the child's southern row shifted 60"
// north, the parent's nodes beyond it 0") land nowhere.
TEST(GridShiftFolds, BiquadraticInverseFindsPreimagesAndRefusesTheGap) {
  for (std::uint64_t seed : {5u, 6u}) {
    std::mt19937_64 rng(seed);
    const Files files{{"folds.tif", folded_file(rng)}};
    const Compiled step = compile("+proj=gridshift +interpolation=biquadratic +grids=folds.tif", files, false);
    int failures = 0;
    for (int n = 0; n < 2000; ++n) {
      const double lon = std::uniform_real_distribution<double>(kChild.west - 0.02, kChild.east() + 0.02)(rng);
      const double lat = std::uniform_real_distribution<double>(kChild.south() - 0.02, kChild.north + 0.02)(rng);
      const auto image = step.forward({lon * kDeg, lat * kDeg, 0, 0});
      ASSERT_TRUE(image);
      const LonLat q{(*image)[0], (*image)[1]};
      const std::string wrong = check_maps_back(step, step.inverse({q[0], q[1], 0, 0}), q);
      if (!wrong.empty() && ++failures <= 5)
        ADD_FAILURE() << "seed " << seed << ", inverse of the landing " << show(q) << " of " << show({lon * kDeg, lat * kDeg})
                      << ": " << wrong;
    }
    EXPECT_EQ(failures, 0) << "seed " << seed;
  }

  tf::TiffFile file(false);
  for (const NodeLattice* g : {&kParent, &kChild}) {
    tf::GridTiffSpec s = two_band_image(*g);
    for (int k = 0; k < g->rows * g->cols; ++k) s.samples.insert(s.samples.end(), {g == &kChild ? 60.0 : 0.0, 0.0});
    s.metadata = gdal_metadata({}, {{"latitude_offset", "arc-second", ""}, {"longitude_offset", "arc-second", ""}});
    tf::grid_tiff(file, s);
  }
  const Files files{{"gap.tif", std::move(file.bytes())}};
  const Compiled step = compile("+proj=gridshift +interpolation=biquadratic +grids=gap.tif", files, false);
  // Parent points land where they are, child points 60" north: nothing
  // lands between the child's southern edge and 60" north of it.
  for (const double north_of_edge : {1.0, 30.0, 59.0}) {
    const Xyzt q{10.2 * kDeg, (kChild.south() + north_of_edge / 3600) * kDeg, 0, 0};
    const auto got = step.inverse(q);
    EXPECT_FALSE(got) << north_of_edge << "\": " << show({(*got)[0], (*got)[1]});
    if (!got) {
      EXPECT_EQ(got.error(), ProjError::OutsideGrid);
    }
  }
  for (const double north_of_edge : {-1.0, 61.0}) {
    const Xyzt q{10.2 * kDeg, (kChild.south() + north_of_edge / 3600) * kDeg, 0, 0};
    EXPECT_EQ(check_maps_back(step, step.inverse(q), {q[0], q[1]}), "") << north_of_edge;
  }
}

}  // namespace
}  // namespace tervane_transformations::testing
