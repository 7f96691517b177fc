// hgridshift, vgridshift and gridshift, compiled from their PROJ strings,
// against a bilinear model written here from the file formats alone: random
// NTv2 files with nested sub-grids whose values disagree at their borders,
// random GTX files with nodes without data, and the same grids as GeoTIFF
// files in every sample type, layout, compression, predictor, byte order,
// registration and band arrangement the reader takes, with overviews to
// skip; some crossing or touching the antimeridian or going round the globe,
// sampled on nodes, on edges, on sub-grid borders, just outside and in
// between. Horizontal shifts also as lists of two overlapping files and
// through the nadgrids option of a CRS definition; their inverse is held to
// the points the model's own root finding, sub-grid by sub-grid, finds
// mapping onto a target, among them targets whose preimage lies on a
// sub-grid's edge but in the grid beyond it, and refuses targets without
// one.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "grid_fixtures.hpp"
#include "tervane_engine/create.hpp"

namespace tervane_transformations::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// One lattice of the model: nodes from the south-west corner, rows counted
// northwards, columns eastwards; `a` and `b` the two values of each node
// (for NTv2 latitude and east longitude shifts in arc-seconds; for GTX `a`
// alone), NaN where a node has no data.
struct ModelGrid {
  double lat0, lon0, dlat, dlon;
  int rows, cols;
  std::vector<double> a, b;
  int parent = -1;  // index of the parent sub-grid, -1 at the top
  std::string name;

  double lat_n() const { return lat0 + dlat * (rows - 1); }
  double lon_e() const { return lon0 + dlon * (cols - 1); }
  // Columns that are distinct meridians, and whether the last one wraps to
  // the first: a grid is global when its columns reach one spacing short of
  // a full turn; a last column on the first's meridian repeats it.
  bool global() const { return dlon * cols >= 360 - 1e-9; }
  int distinct_cols() const { return global() ? static_cast<int>(std::lround(360 / dlon)) : cols; }

  std::string describe() const {
    std::ostringstream s;
    s.precision(17);
    s << name << " lat " << lat0 << ".." << lat_n() << " step " << dlat << ", lon " << lon0 << ".." << lon_e()
      << " step " << dlon << ", " << rows << "x" << cols << (parent >= 0 ? ", child of #" + std::to_string(parent) : "")
      << "\n  values (rows from the south):";
    for (int r = 0; r < rows; ++r) {
      s << "\n  ";
      for (int c = 0; c < cols; ++c) {
        s << a[static_cast<std::size_t>(r * cols + c)];
        if (!b.empty()) s << "/" << b[static_cast<std::size_t>(r * cols + c)];
        s << " ";
      }
    }
    return s.str();
  }
};

using Value = std::optional<std::array<double, 2>>;

// The longitude moved by at most one turn onto [lon0, east edge], if it can
// be. Longitudes a hair (1e-7 degrees) outside still count: longitudes come
// from a conversion of radians more often than latitudes do.
std::optional<double> model_lon(const ModelGrid& g, double lon) {
  const double east = g.global() ? g.lon0 + 360 : g.lon_e();
  for (double k : {0.0, -360.0, 360.0}) {
    const double l = lon + k;
    if (l >= g.lon0 - 1e-7 && l <= east + 1e-7) return l;
  }
  return std::nullopt;
}

bool model_inside(const ModelGrid& g, double lat, double lon) {
  return lat >= g.lat0 && lat <= g.lat_n() && model_lon(g, lon).has_value();
}

// Cell indices to try for a fractional index f: the one below, and where f
// lies on a node line (to rounding) also the one before, since either cell
// is right there.
std::vector<int> cells(double f, int last) {
  std::vector<int> out;
  const double k = std::round(f);
  const bool on_line = std::abs(f - k) < 1e-9;
  for (double c : on_line ? std::vector<double>{k - 1, k} : std::vector<double>{std::floor(f)}) {
    const int i = static_cast<int>(std::clamp(c, 0.0, static_cast<double>(std::max(last, 0))));
    if (std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  }
  return out;
}

// Every answer bilinear interpolation may rightly give at the point: one,
// except on a node line, where either cell that meets there may be taken;
// and where a node without data has no weight, refusing is as right as
// leaving it out.
std::vector<Value> model_sample_at(const ModelGrid& g, double lat, double lon) {
  if (!model_inside(g, lat, lon)) return {std::nullopt};
  const double l = *model_lon(g, lon);
  const double fy = (lat - g.lat0) / g.dlat;
  const double fx = (l - g.lon0) / g.dlon;
  const int nd = g.distinct_cols();
  std::vector<Value> out;
  for (int i : cells(fy, g.rows - 2))
    for (int j : cells(fx, g.global() ? nd - 1 : g.cols - 2)) {
      const int i1 = std::min(i + 1, g.rows - 1);
      const int j1 = g.global() ? (j + 1) % nd : std::min(j + 1, g.cols - 1);
      // West of a grid's first column the values are extrapolated along
      // the first cell; east of its last, a grid that does not wrap holds
      // the last column's values.
      const double t = fy - i, u = g.global() ? fx - j : std::min(fx - j, 1.0);
      Value v = std::array<double, 2>{};
      bool idle_gap = false;
      for (int band = 0; band < (g.b.empty() ? 1 : 2) && v; ++band) {
        const auto& z = band == 0 ? g.a : g.b;
        const int rs[] = {i, i, i1, i1}, cs[] = {j, j1, j, j1};
        const double w[] = {(1 - t) * (1 - u), (1 - t) * u, t * (1 - u), t * u};
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
          const double zk = z[static_cast<std::size_t>(rs[k] * g.cols + cs[k])];
          if (!std::isnan(zk)) sum += w[k] * zk;
          else if (w[k] == 0) idle_gap = true;
          else v.reset();
        }
        if (v) (*v)[static_cast<std::size_t>(band)] = sum;
      }
      out.push_back(v);
      if (idle_gap) out.push_back(std::nullopt);
    }
  return out;
}

// A latitude in degrees and the one the step sees after it went through
// radians differ by a rounding, which may put a point on a grid's edge a
// hair outside: both are right.
std::array<double, 2> as_seen(double lat) { return {lat, lat * kDeg * 57.29577951308232}; }

std::vector<Value> model_sample(const ModelGrid& g, double lat, double lon) {
  std::vector<Value> out;
  for (double l : as_seen(lat))
    for (const Value& v : model_sample_at(g, l, lon)) out.push_back(v);
  return out;
}

// NTv2: the top-level sub-grid holding the point, then, as long as one of
// its children holds it, that child. A point on the border of two that hold
// it may take either: each candidate is a sub-grid none of whose children
// holds the point, reached from the top through sub-grids that do.
void model_picks(const std::vector<ModelGrid>& subs, int at, double lat, double lon, std::vector<int>& out) {
  bool deeper = false;
  for (int k = 0; k < static_cast<int>(subs.size()); ++k)
    if (subs[static_cast<std::size_t>(k)].parent == at && model_inside(subs[static_cast<std::size_t>(k)], lat, lon)) {
      deeper = true;
      model_picks(subs, k, lat, lon, out);
    }
  if (!deeper) out.push_back(at);
}

// Longitude difference folded into one turn.
double lon_diff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

// ---------------------------------------------------------------- files

// The NTv2 file of the sub-grids: bounds in arc-seconds, longitudes positive
// west, nodes from the south row, each row from the east.
Bytes ntv2_bytes(const std::vector<ModelGrid>& subs, bool big_endian) {
  std::vector<tervane_grids::test_files::Ntv2SubGridSpec> specs;
  for (const ModelGrid& g : subs) {
    tervane_grids::test_files::Ntv2SubGridSpec s;
    s.name = g.name;
    s.parent = g.parent < 0 ? "NONE" : subs[static_cast<std::size_t>(g.parent)].name;
    s.s_lat = g.lat0 * 3600;
    s.n_lat = g.lat_n() * 3600;
    s.e_long = -g.lon_e() * 3600;
    s.w_long = -g.lon0 * 3600;
    s.lat_inc = g.dlat * 3600;
    s.long_inc = g.dlon * 3600;
    for (int r = 0; r < g.rows; ++r)
      for (int c = g.cols - 1; c >= 0; --c) {
        const auto k = static_cast<std::size_t>(r * g.cols + c);
        s.nodes.emplace_back(static_cast<float>(g.a[k]), static_cast<float>(-g.b[k]));
      }
    specs.push_back(std::move(s));
  }
  return tervane_grids::test_files::ntv2(specs, big_endian);
}

// The GTX file of the grid; nodes without data written as one of the
// format's markers, picked at random.
Bytes gtx_bytes(const ModelGrid& g, std::mt19937_64& rng) {
  std::vector<float> v;
  for (double x : g.a) {
    if (!std::isnan(x)) {
      v.push_back(static_cast<float>(x));
      continue;
    }
    const float markers[] = {-88.8888f, 1000.5f, -5000.f, std::numeric_limits<float>::quiet_NaN()};
    v.push_back(markers[rng() % 4]);
  }
  return tervane_grids::test_files::gtx(g.lat0, g.lon0, g.dlat, g.dlon, g.rows, g.cols, v);
}

// ---------------------------------------------------------------- random grids

double pick(std::mt19937_64& rng, std::initializer_list<double> xs) { return xs.begin()[rng() % xs.size()]; }
int irange(std::mt19937_64& rng, int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }
double urange(std::mt19937_64& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}
// A value a float holds exactly, so that the file and the model agree.
double fvalue(std::mt19937_64& rng, double amp) { return static_cast<float>(urange(rng, -amp, amp)); }

// Where a grid lies in longitude: anywhere, against either side of the
// antimeridian, across it either way, or round the whole globe (with or
// without a last column repeating the first).
double place_lon0(std::mt19937_64& rng, double dlon, int cols, int mode) {
  const double span = dlon * (cols - 1);
  if (cols < 3 && mode >= 3) mode -= 2;  // crossing needs a node on either side
  switch (mode) {
    case 1: return 180 - span;
    case 2: return -180;
    case 3: return 180 - dlon * irange(rng, 1, cols - 2);
    case 4: return -180 - dlon * irange(rng, 1, cols - 2);
    default: return dlon * std::floor(urange(rng, -175, 175 - span) / dlon);
  }
}

// With `global_too`, one parent in five goes round the globe, with or
// without a last column repeating the first.
std::vector<ModelGrid> random_ntv2(std::mt19937_64& rng, bool global_too = false) {
  ModelGrid p;
  p.name = "PARENT";
  p.dlat = pick(rng, {0.25, 0.5, 1});
  p.dlon = pick(rng, {0.25, 0.5, 1});
  p.rows = irange(rng, 3, 7);
  p.cols = irange(rng, 3, 7);
  p.lat0 = p.dlat * std::floor(urange(rng, -85, 80) / p.dlat);
  if (global_too && rng() % 5 == 0) {
    p.dlon = pick(rng, {30, 45, 60});
    p.cols = static_cast<int>(360 / p.dlon) + static_cast<int>(rng() % 2);
    p.lon0 = pick(rng, {-180, 0, -90});
  } else {
    p.lon0 = place_lon0(rng, p.dlon, p.cols, irange(rng, 0, 4));
  }
  std::vector<ModelGrid> subs{p};
  // Children on blocks of their parent's cells, with finer spacings; a
  // second child may share a border with the first; a grandchild sits in
  // the first child.
  const auto child = [&](int parent, int i0, int i1, int j0, int j1, const std::string& name) {
    const ModelGrid& q = subs[static_cast<std::size_t>(parent)];
    ModelGrid c;
    c.name = name;
    c.parent = parent;
    const int fy = static_cast<int>(pick(rng, {1, 2, 4})), fx = static_cast<int>(pick(rng, {1, 2, 4}));
    c.dlat = q.dlat / fy;
    c.dlon = q.dlon / fx;
    c.lat0 = q.lat0 + q.dlat * i0;
    c.lon0 = q.lon0 + q.dlon * j0;
    c.rows = (i1 - i0) * fy + 1;
    c.cols = (j1 - j0) * fx + 1;
    subs.push_back(c);
  };
  const int i0 = irange(rng, 0, p.rows - 2), i1 = irange(rng, i0 + 1, p.rows - 1);
  const int j0 = irange(rng, 0, p.cols - 3), j1 = irange(rng, j0 + 1, p.cols - 2);
  child(0, i0, i1, j0, j1, "CHILD1");
  if (rng() % 2) child(0, i0, i1, j1, irange(rng, j1 + 1, p.cols - 1), "CHILD2");
  if (rng() % 2) {
    const ModelGrid& c1 = subs[1];
    const int a0 = irange(rng, 0, c1.rows - 2), b0 = irange(rng, 0, c1.cols - 2);
    child(1, a0, irange(rng, a0 + 1, c1.rows - 1), b0, irange(rng, b0 + 1, c1.cols - 1), "GRAND");
  }
  for (ModelGrid& g : subs) {
    for (int k = 0; k < g.rows * g.cols; ++k) {
      g.a.push_back(fvalue(rng, 5));
      g.b.push_back(fvalue(rng, 5));
    }
    if (g.global() && g.cols > g.distinct_cols())  // the repeated meridian holds the same values
      for (int r = 0; r < g.rows; ++r) {
        const auto first = static_cast<std::size_t>(r * g.cols), last = first + static_cast<std::size_t>(g.cols - 1);
        g.a[last] = g.a[first];
        g.b[last] = g.b[first];
      }
  }
  // Sub-grids need not follow their parents in the file.
  if (rng() % 2) {
    std::reverse(subs.begin(), subs.end());
    const int n = static_cast<int>(subs.size());
    for (ModelGrid& g : subs)
      if (g.parent >= 0) g.parent = n - 1 - g.parent;
  }
  return subs;
}

ModelGrid random_gtx(std::mt19937_64& rng) {
  ModelGrid g;
  g.name = "GTX";
  const int mode = irange(rng, 0, 7);
  if (mode >= 5) {  // round the globe
    g.dlon = pick(rng, {30, 45, 60});
    const bool repeat = mode != 7;
    g.cols = static_cast<int>(360 / g.dlon) + (repeat ? 1 : 0);
    g.lon0 = pick(rng, {-180, 0, -90});
  } else {
    g.dlon = pick(rng, {0.25, 0.5, 1, 2.5});
    g.cols = irange(rng, 2, 8);
    g.lon0 = place_lon0(rng, g.dlon, g.cols, mode);
  }
  g.dlat = pick(rng, {0.25, 0.5, 1, 2.5});
  g.rows = irange(rng, 1, 8);
  g.lat0 = g.dlat * std::floor(urange(rng, -90, 90 - g.dlat * (g.rows - 1)) / g.dlat);
  const double nodata = pick(rng, {0, 0.1, 0.3});
  for (int k = 0; k < g.rows * g.cols; ++k) g.a.push_back(urange(rng, 0, 1) < nodata ? kNaN : fvalue(rng, 50));
  if (g.global() && g.cols > g.distinct_cols())  // the repeated meridian holds the same values
    for (int r = 0; r < g.rows; ++r) g.a[static_cast<std::size_t>(r * g.cols + g.cols - 1)] = g.a[static_cast<std::size_t>(r * g.cols)];
  return g;
}

// Points of a grid: nodes, edges, corners, just outside, in between; some
// with the longitude moved by a turn or folded into -180..180.
std::vector<std::array<double, 2>> points_of(const ModelGrid& g, std::mt19937_64& rng, int n) {
  std::vector<std::array<double, 2>> out;
  const double far_e = g.global() ? g.lon0 + 360 : g.lon_e();
  for (int k = 0; k < n; ++k) {
    double lat = urange(rng, g.lat0, g.lat_n());
    double lon = urange(rng, g.lon0, far_e);
    switch (rng() % 8) {
      case 0:  // a node
        lat = g.lat0 + g.dlat * irange(rng, 0, g.rows - 1);
        lon = g.lon0 + g.dlon * irange(rng, 0, g.cols - 1);
        break;
      case 1: lat = rng() % 2 ? g.lat0 : g.lat_n(); break;
      case 2: lon = rng() % 2 ? g.lon0 : far_e; break;
      case 3:  // a corner
        lat = rng() % 2 ? g.lat0 : g.lat_n();
        lon = rng() % 2 ? g.lon0 : far_e;
        break;
      case 4:  // just outside
        if (rng() % 2) lat = rng() % 2 ? g.lat0 - 1e-6 : g.lat_n() + 1e-6;
        else lon = rng() % 2 ? g.lon0 - 1e-6 : far_e + 1e-6;
        break;
      case 5:  // on a node line
        if (rng() % 2) lat = g.lat0 + g.dlat * irange(rng, 0, g.rows - 1);
        else lon = g.lon0 + g.dlon * irange(rng, 0, g.cols - 1);
        break;
      default: break;
    }
    const int fold = static_cast<int>(rng() % 3);
    if (fold == 1) lon = std::remainder(lon, 360.0);
    if (fold == 2) lon += rng() % 2 ? 360 : -360;
    if (std::abs(lat) <= 90) out.push_back({lat, lon});
  }
  return out;
}

tervane_engine::Pj compile(const std::string& text, const Files& files) {
  auto r = tervane_engine::create::create_single(tervane_engine::params::parse(text), tervane_engine::Context(files));
  if (!r) throw std::runtime_error(text + ": " + r.error().message());
  return std::move(r).value();
}

std::string show(const std::vector<Value>& vs) {
  std::ostringstream s;
  s.precision(17);
  for (const Value& v : vs) {
    if (v) s << "(" << (*v)[0] << ", " << (*v)[1] << ") ";
    else s << "nothing ";
  }
  return s.str();
}

// ---------------------------------------------------------------- hgridshift

struct Tally {
  int cases = 0, failures = 0;
  int forward_failures = 0, inverse_failures = 0;
  // Inverse targets: with a preimage, without one, with one only where the
  // forward's answer depends on the step's choice between sub-grids, and
  // off the grids.
  int with_preimage = 0, without_preimage = 0, ambiguous = 0, off_grids = 0;
  int missed = 0;  // inverse failures where a preimage exists
};

// The grid files of a step in search order, each with its sub-grids
// (parents given by index within the file).
using GridFiles = std::vector<std::vector<ModelGrid>>;

std::string describe(const GridFiles& files) {
  std::string s;
  for (std::size_t f = 0; f < files.size(); ++f)
    for (std::size_t k = 0; k < files[f].size(); ++k)
      s += (files.size() > 1 ? "file " + std::to_string(f) + " " : std::string()) + "#" + std::to_string(k) + " " +
           files[f][k].describe() + "\n";
  return s;
}

// A sub-grid of one of the files.
struct Holder {
  std::size_t file;
  int sub;  // -1: no file holds the point
  bool operator==(const Holder&) const = default;
};

// The sub-grids the forward shift may take at a point whose latitude is
// taken as it stands: those of the first file that holds the point.
std::vector<Holder> holders_at(const GridFiles& files, double lat, double lon) {
  for (std::size_t f = 0; f < files.size(); ++f) {
    std::vector<int> picks;
    model_picks(files[f], -1, lat, lon, picks);
    if (picks.front() < 0) continue;
    std::vector<Holder> out;
    for (int k : picks) out.push_back({f, k});
    return out;
  }
  return {{0, -1}};
}

// The model's shift (dlat, dlon) in radians at a point, every answer it
// allows.
std::vector<Value> model_hshift(const GridFiles& files, double lat, double lon) {
  std::vector<Value> out;
  for (double l : as_seen(lat))
    for (const Holder& h : holders_at(files, l, lon)) {
      if (h.sub < 0) {
        out.push_back(std::nullopt);
        continue;
      }
      for (Value v : model_sample_at(files[h.file][static_cast<std::size_t>(h.sub)], l, lon)) {
        if (v) *v = {(*v)[0] * kArcSec, (*v)[1] * kArcSec};
        out.push_back(v);
      }
    }
  return out;
}

// All the answers are one.
bool single(const std::vector<Value>& vs) {
  return std::all_of(vs.begin(), vs.end(), [&](const Value& v) {
    return v && vs.front() && std::abs((*v)[0] - (*vs.front())[0]) < 1e-13 &&
           std::abs((*v)[1] - (*vs.front())[1]) < 1e-13;
  });
}

using LatLon = std::array<double, 2>;  // radians

// Where the forward shift may carry a point (radians): the point moved by
// each shift the model allows there and, with `near`, 1e-10 degrees away,
// since an answer as exact as the step's iteration may lie on either side
// of a border. Empty where no grid holds the point.
std::vector<LatLon> model_images(const GridFiles& files, const LatLon& p, bool near) {
  std::vector<LatLon> out;
  const std::vector<double> steps = near ? std::vector<double>{0.0, -1e-10, 1e-10} : std::vector<double>{0.0};
  for (double dy : steps)
    for (double dx : steps)
      for (const Value& v : model_hshift(files, p[0] / kDeg + dy, p[1] / kDeg + dx))
        if (v) out.push_back({p[0] + (*v)[0], p[1] + (*v)[1]});
  return out;
}

// How far from the target `q` the forward shift of `p` may land: the larger
// of the two angular differences (radians). Infinite off the grids.
struct Miss {
  double angle = std::numeric_limits<double>::infinity();
};

Miss model_miss(const GridFiles& files, const LatLon& p, const LatLon& q, bool near) {
  Miss m;
  for (const LatLon& i : model_images(files, p, near)) {
    const double dlat = i[0] - q[0], dlon = lon_diff(i[1], q[1]);
    m.angle = std::min(m.angle, std::max(std::abs(dlat), std::abs(dlon)));
  }
  return m;
}

// A point (radians) that the forward shift carries onto a target; `sure`
// where the model allows the forward one answer there, not where two
// sub-grids that may answer disagree (on their common border, or within the
// longitude tolerance of one), since the step takes one of them.
//
// A root on a border whose point kNudge north or south is surely shifted by
// the root's own sub-grid counts as sure at that point: it lands on the
// target to far within the step's tolerance. Such a root may lie a rounding
// inside a sub-grid searched before its own, as sampling tests latitudes
// exactly; in longitude the sampling's tolerance is wider than any nudge.
constexpr double kNudge = 1e-11;  // degrees

struct Root {
  LatLon p;
  bool sure;
};

// The points that the forward shift carries onto the target `q`, solved
// sub-grid by sub-grid: on each cell of a sub-grid that could hold one,
// Newton's method on the cell's bilinear map from a point to its shifted
// position; a root counts where it lies on the cell and the forward shift
// may take that sub-grid there.
std::vector<Root> model_preimages(const GridFiles& files, const LatLon& q) {
  const double qlat = q[0] / kDeg, qlon = q[1] / kDeg;
  std::vector<Root> out;
  for (std::size_t f = 0; f < files.size(); ++f)
    for (std::size_t k = 0; k < files[f].size(); ++k) {
      const ModelGrid& g = files[f][k];
      double reach = 0;  // the largest shift, degrees
      for (std::size_t n = 0; n < g.a.size(); ++n) reach = std::max({reach, std::abs(g.a[n]), std::abs(g.b[n])});
      reach = reach / 3600 + 1e-9;
      const int nd = g.distinct_cols();
      const int cell_cols = g.global() ? nd : g.cols - 1;
      const auto first_cell = [&](double x, int count) { return static_cast<int>(std::clamp(std::floor(x), -1.0, static_cast<double>(count))); };
      const int i0 = std::max(first_cell((qlat - reach - g.lat0) / g.dlat, g.rows - 1), 0);
      const int i1 = std::min(first_cell((qlat + reach - g.lat0) / g.dlat, g.rows - 1), g.rows - 2);
      for (double turn : {-360.0, 0.0, 360.0}) {
        const double ql = qlon + turn;
        const int j0 = std::max(first_cell((ql - reach - g.lon0) / g.dlon, cell_cols), 0);
        const int j1 = std::min(first_cell((ql + reach - g.lon0) / g.dlon, cell_cols), cell_cols - 1);
        for (int i = i0; i <= i1; ++i)
          for (int j = j0; j <= j1; ++j) {
            const int jn = g.global() ? (j + 1) % nd : j + 1;
            const auto node = [&](const std::vector<double>& z, int r, int c) {
              return z[static_cast<std::size_t>(r * g.cols + c)] / 3600;
            };
            // Shifts in degrees at the corners: 0 south-west, 1 south-east,
            // 2 north-west, 3 north-east.
            const double a[] = {node(g.a, i, j), node(g.a, i, jn), node(g.a, i + 1, j), node(g.a, i + 1, jn)};
            const double b[] = {node(g.b, i, j), node(g.b, i, jn), node(g.b, i + 1, j), node(g.b, i + 1, jn)};
            // Within 1e-7 degrees west of a grid that does not wrap the
            // values are extrapolated, within as much east of it they are
            // those of the last column.
            const double margin = 1e-7 / g.dlon;
            const bool west_end = !g.global() && j == 0, east_end = !g.global() && j == g.cols - 2;
            double u = 0.5, v = 0.5, flat = 0, flon = 0;
            for (int it = 0; it < 50; ++it) {
              const double us = east_end ? std::min(u, 1.0) : u;
              const double w[] = {(1 - us) * (1 - v), us * (1 - v), (1 - us) * v, us * v};
              flat = g.lat0 + (i + v) * g.dlat - qlat, flon = g.lon0 + (j + u) * g.dlon - ql;
              for (int c = 0; c < 4; ++c) flat += w[c] * a[c], flon += w[c] * b[c];
              const double along = east_end && u > 1 ? 0.0 : 1.0;
              const double au = along * ((a[1] - a[0]) * (1 - v) + (a[3] - a[2]) * v), av = (a[2] - a[0]) * (1 - us) + (a[3] - a[1]) * us;
              const double bu = along * ((b[1] - b[0]) * (1 - v) + (b[3] - b[2]) * v), bv = (b[2] - b[0]) * (1 - us) + (b[3] - b[1]) * us;
              const double j11 = g.dlon + bu, j12 = bv, j21 = au, j22 = g.dlat + av;
              const double det = j11 * j22 - j12 * j21;
              const double du = (flon * j22 - j12 * flat) / det, dv = (j11 * flat - j21 * flon) / det;
              u -= du, v -= dv;
              if (std::abs(du) < 1e-15 && std::abs(dv) < 1e-15) break;
            }
            if (!(std::abs(flat) < 1e-10 && std::abs(flon) < 1e-10 && u >= -1e-9 - (west_end ? margin : 0) &&
                  u <= 1 + 1e-9 + (east_end ? margin : 0) && v >= -1e-9 && v <= 1 + 1e-9))
              continue;
            // A root on the cell's edge may come out a rounding beyond it,
            // and so beyond the sub-grid's edge.
            u = std::clamp(u, west_end ? -margin : 0.0, east_end ? 1 + margin : 1.0), v = std::clamp(v, 0.0, 1.0);
            const double lat = g.lat0 + (i + v) * g.dlat, lon = g.lon0 + (j + u) * g.dlon - turn;
            const auto taken = [&](double at) {
              for (double l : as_seen(at))
                for (const Holder& h : holders_at(files, l, lon))
                  if (h == Holder{f, static_cast<int>(k)}) return true;
              return false;
            };
            const auto sure = [&](double at) { return taken(at) && single(model_hshift(files, at, lon)); };
            double at = lat;
            if (!sure(lat))
              for (double nudged : {lat + kNudge, lat - kNudge})
                if (sure(nudged)) at = nudged;
            if (taken(at)) out.push_back({{at * kDeg, lon * kDeg}, sure(at)});
          }
      }
    }
  return out;
}

// Writes the grids as the files of a step, setting their values to those
// the files hold; gives the files and the step's comma-separated grid list,
// says how in `how`; nothing where the format cannot hold them.
struct Written {
  Files files;
  std::string list;
};
using HWriter = std::function<std::optional<Written>(GridFiles&, std::mt19937_64&, std::string& how)>;

std::optional<Written> ntv2_files(GridFiles& files, std::mt19937_64& rng, std::string& how) {
  Written w;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const bool big = rng() % 2 == 0;
    const std::string name = "g" + std::to_string(f) + ".gsb";
    how += name + ": NTv2, " + (big ? "big-endian\n" : "little-endian\n");
    w.files[name] = ntv2_bytes(files[f], big);
    w.list += (f ? "," : "") + name;
  }
  return w;
}

// The sub-grids of one file moved by whole quarter degrees, so that their
// bounds stay exact in the file.
void move(std::vector<ModelGrid>& subs, double dlat, double dlon) {
  for (ModelGrid& g : subs) g.lat0 += dlat, g.lon0 += dlon;
}

// The grids of a step: one file of nested sub-grids or, with `two_files`, a
// second one over part of the first and beyond, its top-level grid's
// corner inside the first's top-level grid.
GridFiles random_files(std::mt19937_64& rng, bool global_too, bool two_files) {
  GridFiles files{random_ntv2(rng, global_too && !two_files)};
  if (!two_files) return files;
  std::vector<ModelGrid> second = random_ntv2(rng, false);
  const auto top = [](const std::vector<ModelGrid>& subs) {
    return *std::find_if(subs.begin(), subs.end(), [](const ModelGrid& g) { return g.parent < 0; });
  };
  const ModelGrid p = top(files[0]), s = top(second);
  const auto quarters = [](double x) { return 0.25 * std::round(x / 0.25); };
  double dlat = quarters(urange(rng, p.lat0, p.lat_n()) - (rng() % 2 ? s.lat0 : s.lat_n()));
  if (s.lat_n() + dlat > 89.75) dlat -= quarters(s.lat_n() + dlat - 89.5);
  if (s.lat0 + dlat < -89.75) dlat += quarters(-89.5 - s.lat0 - dlat);
  const double dlon = quarters(urange(rng, p.lon0, p.lon_e()) - (rng() % 2 ? s.lon0 : s.lon_e()));
  move(second, dlat, dlon);
  files.push_back(std::move(second));
  return files;
}

// Targets for the inverse around the borders of a sub-grid: points on its
// edges moved by up to 12 arc-seconds either way, where the images of two
// sub-grids that disagree overlap or leave a gap.
std::vector<LatLon> border_targets(const ModelGrid& g, std::mt19937_64& rng, int n) {
  std::vector<LatLon> out;
  const double far_e = g.global() ? g.lon0 + 360 : g.lon_e();
  for (int k = 0; k < n; ++k) {
    double lat = urange(rng, g.lat0, g.lat_n()), lon = urange(rng, g.lon0, far_e);
    if (rng() % 2 || g.global()) lat = rng() % 2 ? g.lat0 : g.lat_n();
    else lon = rng() % 2 ? g.lon0 : far_e;
    lat += urange(rng, -12, 12) / 3600;
    lon += urange(rng, -12, 12) / 3600;
    if (std::abs(lat) < 90) out.push_back({lat * kDeg, lon * kDeg});
  }
  return out;
}

// Targets whose preimage lies on a sub-grid's southern or northern edge but
// in the grid that answers beyond it: points of the edge moved by the shift
// the forward takes just beyond, each with that point. The preimage lies a
// rounding either side of the edge, and the forward takes the sub-grid on
// the edge itself.
std::vector<std::pair<LatLon, LatLon>> edge_images(const GridFiles& files, const ModelGrid& g, std::mt19937_64& rng,
                                                   int n) {
  std::vector<std::pair<LatLon, LatLon>> out;
  const double far_e = g.global() ? g.lon0 + 360 : g.lon_e();
  for (int k = 0; k < n; ++k) {
    const bool north = rng() % 2;
    const double lat = north ? g.lat_n() : g.lat0;
    const double lon = rng() % 3 ? urange(rng, g.lon0, far_e) : g.lon0 + g.dlon * irange(rng, 0, g.cols - 1);
    const std::vector<Value> beyond = model_hshift(files, north ? lat + kNudge : lat - kNudge, lon);
    if (single(beyond))
      out.push_back({{lat * kDeg + (*beyond.front())[0], lon * kDeg + (*beyond.front())[1]}, {lat * kDeg, lon * kDeg}});
  }
  return out;
}

// A horizontal shift compiled from `prefix` followed by the grid list.
// `backwards`: the compiled operation runs the shift the other way, as the
// nadgrids option of a CRS definition does (its forward is the inverse
// shift).
struct HStep {
  std::string prefix;
  bool backwards = false;
  bool generic() const { return prefix.starts_with("+proj=gridshift"); }
};

std::string show(const LatLon& p) {
  std::ostringstream s;
  s.precision(17);
  s << "lat " << p[0] / kDeg << " lon " << p[1] / kDeg;
  return s.str();
}

void check_hgridshift(const HStep& step, const HWriter& write, std::uint64_t seed, int count, int points,
                      Tally& tally, bool global_too = false, bool two_files = false) {
  std::mt19937_64 rng(seed);
  for (int f = 0; f < count; ++f) {
    GridFiles files;
    std::optional<Written> written;
    std::string how;
    do {
      how.clear();
      files = random_files(rng, global_too, two_files);
      written = write(files, rng, how);
    } while (!written);
    const std::string text = step.prefix + written->list;
    const auto pj = compile(text, written->files);
    const auto shift = [&](const Xyzt& c) { return step.backwards ? pj.inverse(c) : pj.forward(c); };
    const auto unshift = [&](const Xyzt& c) { return step.backwards ? pj.forward(c) : pj.inverse(c); };
    const auto recipe = [&]() { return text + ", seed " + std::to_string(seed) + "\n" + how + describe(files); };

    // Targets for the inverse, with the point a target is the image of.
    std::vector<std::pair<LatLon, std::optional<LatLon>>> targets;
    for (const auto& subs : files)
      for (const ModelGrid& g : subs) {
        for (auto [lat, lon] : points_of(g, rng, points)) {
          // The CRS definition's operation takes longitudes into -180..180
          // before it shifts them.
          if (step.backwards) lon = std::remainder(lon, 360.0);
          const std::vector<Value> want = model_hshift(files, lat, lon);
          const auto got = shift({lon * kDeg, lat * kDeg, 0, 0});
          ++tally.cases;
          const bool ok = std::any_of(want.begin(), want.end(), [&](const Value& v) {
            if (!got) return !v && got.error() == ProjError::OutsideGrid;
            return v && std::abs((*got)[1] - lat * kDeg - (*v)[0]) < 1e-12 &&
                   std::abs(lon_diff((*got)[0], lon * kDeg + (*v)[1])) < 1e-12;
          });
          if (!ok && (++tally.failures, ++tally.forward_failures <= 5))
            ADD_FAILURE() << "forward at lat " << lat << " lon " << lon << "\n model shift (rad): " << show(want)
                          << "\n got: "
                          << (got ? std::to_string(((*got)[1] - lat * kDeg)) + ", " +
                                        std::to_string(lon_diff((*got)[0], lon * kDeg))
                                  : got.error().message())
                          << "\n" << recipe();
          // The image of a point with one answer is a target whose preimage
          // is known to exist.
          if (single(want))
            targets.push_back({{lat * kDeg + (*want.front())[0], lon * kDeg + (*want.front())[1]},
                               LatLon{lat * kDeg, lon * kDeg}});
        }
        for (const LatLon& q : border_targets(g, rng, points))
          targets.push_back({step.backwards ? LatLon{q[0], std::remainder(q[1], 2 * kPi)} : q, std::nullopt});
        for (const auto& [q, source] : edge_images(files, g, rng, points / 5))
          targets.push_back({step.backwards ? LatLon{q[0], std::remainder(q[1], 2 * kPi)} : q, source});
      }

    // The inverse gives a point whose forward shift, by the sub-grid the
    // forward takes there, leads back to the target within 1e-9 degrees
    // wherever the model finds such a point, both as the model has it and
    // through the step's own forward; where the model finds none, it
    // refuses.
    constexpr double kBack = 1e-9 * kDeg;
    for (const auto& [q, source] : targets) {
      const std::vector<Root> roots = model_preimages(files, q);
      std::vector<LatLon> pre;  // the sure ones
      for (const Root& r : roots)
        if (r.sure) pre.push_back(r.p);
      const auto back = unshift({q[1], q[0], 0, 0});
      ++tally.cases;
      std::string wrong;
      const LatLon b = back ? LatLon{(*back)[1], (*back)[0]} : LatLon{};
      const Miss miss = back ? model_miss(files, b, q, true) : Miss{};
      // An answer next to the grids' outer edge may be taken off them by a
      // rounding, and refusing may be right for a preimage there.
      const auto on_edge = [&](const LatLon& p) {
        for (double dy : {-1e-10, 1e-10})
          for (double dx : {-1e-10, 1e-10})
            for (const Value& v : model_hshift(files, p[0] / kDeg + dy, p[1] / kDeg + dx))
              if (!v) return true;
        return false;
      };
      const std::vector<Value> at_q = model_hshift(files, q[0] / kDeg, q[1] / kDeg);
      if (std::any_of(at_q.begin(), at_q.end(), [](const Value& v) { return !v; })) {
        // The step looks for a grid at the target first, and refuses off
        // the grids whether or not a point on them maps there; an answer,
        // if it gives one, leads back.
        ++tally.off_grids;
        if (!back ? back.error() != ProjError::OutsideGrid : !pre.empty() && miss.angle > kBack)
          wrong = back ? "maps back " + std::to_string(miss.angle / kDeg) + " degrees off" : back.error().message();
      } else if (roots.empty() && source) {
        // The model's own search misses a point it shifted there.
        wrong = "the model finds no preimage of the image of " + show(*source);
      } else if (pre.empty() && !roots.empty()) {
        // Whether a point maps back depends on which of two disagreeing
        // sub-grids the step takes there.
        ++tally.ambiguous;
      } else if (!pre.empty()) {
        ++tally.with_preimage;
        if (!back) {
          if (back.error() != ProjError::OutsideGrid || !on_edge(pre.front())) wrong = back.error().message();
        } else if (miss.angle > kBack) {
          wrong = "maps back " + std::to_string(miss.angle / kDeg) + " degrees off";
        } else if (const auto there = shift(*back); there ? std::max(std::abs((*there)[1] - q[0]),
                                                                      std::abs(lon_diff((*there)[0], q[1]))) > kBack
                                                          : !on_edge(b)) {
          wrong = "the step's own forward of it lands elsewhere";
        }
      } else {
        // Nothing lands there: refused.
        ++tally.without_preimage;
        if (back) wrong = "answered where no point maps back, " + std::to_string(miss.angle / kDeg) + " degrees off";
        else if (back.error() != ProjError::OutsideGrid) wrong = back.error().message();
      }
      if (!wrong.empty() && !pre.empty()) ++tally.missed;
      if (!wrong.empty() && (++tally.failures, ++tally.inverse_failures <= 5))
        ADD_FAILURE() << "inverse of " << show(q) << ": " << wrong << "\n model preimages:"
                      << [&] {
                           std::string s;
                           for (const LatLon& p : pre) s += " (" + show(p) + ")";
                           return pre.empty() ? std::string(" none") : s;
                         }()
                      << "\n got: " << (back ? show(b) : back.error().message()) << "\n" << recipe();
    }
  }
}

void report(const HStep& step, const std::string& files, const Tally& tally) {
  std::printf("%s (%s): %d cases, %d forward and %d inverse failures (%d of them with a preimage); inverse targets: "
              "%d with a preimage, %d without, %d with one only by the step's choice of sub-grid, %d off the grids\n",
              (step.prefix + "...").c_str(), files.c_str(), tally.cases, tally.forward_failures,
              tally.inverse_failures, tally.missed, tally.with_preimage, tally.without_preimage, tally.ambiguous,
              tally.off_grids);
}

// hgridshift, the generic grid shift, which reads NTv2 files the same way,
// and the nadgrids option of a CRS definition, which runs hgridshift
// backwards.
const HStep kHSteps[] = {{"+proj=hgridshift +grids="}, {"+proj=gridshift +grids="},
                         {"+proj=longlat +ellps=GRS80 +nadgrids=", true}};

TEST(GridShiftModel, HgridshiftAgreesWithTheModel) {
  for (const HStep& step : kHSteps)
    for (bool two_files : {false, true}) {
      Tally tally;
      for (std::uint64_t seed : {1u, 2u, 3u}) check_hgridshift(step, ntv2_files, seed, 100, 25, tally, false, two_files);
      EXPECT_EQ(tally.failures, 0) << step.prefix << ": of " << tally.cases << " cases";
      report(step, two_files ? "two NTv2 files" : "one NTv2 file", tally);
    }
}

// ---------------------------------------------------------------- vgridshift

// Writes one vertical grid as a file, setting its values to those the file
// holds, and says how in `how`.
struct VWriter {
  std::string extension;
  std::function<Bytes(ModelGrid&, std::mt19937_64&, std::string& how)> write;
};

const VWriter kGtx{".gtx", [](ModelGrid& g, std::mt19937_64& rng, std::string&) { return gtx_bytes(g, rng); }};

// `step` names the operation; it adds the grid value times `sign` to the
// height.
void check_vgridshift(const std::string& step, double sign, const VWriter& writer, std::uint64_t seed, int files,
                      int points, Tally& tally) {
  std::mt19937_64 rng(seed);
  for (int f = 0; f < files; ++f) {
    // One grid, or two where the second answers for the first's gaps.
    std::vector<ModelGrid> grids{random_gtx(rng)};
    if (rng() % 3 == 0) grids.push_back(random_gtx(rng));
    Files fs;
    std::string names, how;
    for (std::size_t k = 0; k < grids.size(); ++k) {
      const std::string name = "g" + std::to_string(k) + writer.extension;
      std::string file_how;
      fs[name] = writer.write(grids[k], rng, file_how);
      how += file_how;
      names += (k ? "," : "") + name;
    }
    const auto pj = compile("+proj=" + step + " +grids=" + names, fs);
    for (const ModelGrid& g : grids)
      for (const auto& [lat, lon] : points_of(g, rng, points)) {
        // The first grid with a value at the point gives it; where a grid
        // may rightly give a value or not, so may the list.
        std::vector<Value> want;
        std::vector<Value> open{std::nullopt};
        for (const ModelGrid& h : grids) {
          const std::vector<Value> vs = model_sample(h, lat, lon);
          for (const Value& v : vs)
            if (v) want.push_back(v);
          if (std::all_of(vs.begin(), vs.end(), [](const Value& v) { return v.has_value(); })) {
            open.clear();
            break;
          }
        }
        want.insert(want.end(), open.begin(), open.end());
        const double z = 100;
        for (bool forward : {true, false}) {
          const Xyzt in{lon * kDeg, lat * kDeg, z, 0};
          const auto got = forward ? pj.forward(in) : pj.inverse(in);
          ++tally.cases;
          const bool ok = std::any_of(want.begin(), want.end(), [&](const Value& v) {
            if (!got) return !v && got.error() == ProjError::OutsideGrid;
            return v && std::abs((*got)[2] - (forward ? z + sign * (*v)[0] : z - sign * (*v)[0])) < 1e-9;
          });
          if (!ok && (++tally.failures, ++(forward ? tally.forward_failures : tally.inverse_failures) <= 5)) {
            std::string grids_text = how;
            for (const ModelGrid& h : grids) grids_text += h.describe() + "\n";
            ADD_FAILURE() << step << ", seed " << seed << (forward ? ", forward" : ", inverse") << " at lat " << lat << " lon "
                          << lon << "\n model value: " << show(want) << "\n got: "
                          << (got ? std::to_string(sign * (forward ? (*got)[2] - z : z - (*got)[2])) : got.error().message())
                          << "\n" << grids_text;
          }
        }
      }
  }
}

TEST(GridShiftModel, VgridshiftAgreesWithTheModel) {
  // vgridshift subtracts the value by default, the generic grid shift adds it.
  for (const auto& [step, sign] : {std::pair{"vgridshift", -1.0}, {"gridshift", 1.0}}) {
    Tally tally;
    for (std::uint64_t seed : {11u, 12u, 13u}) check_vgridshift(step, sign, kGtx, seed, 150, 20, tally);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s: %d cases, %d forward and %d inverse failures\n", step, tally.cases, tally.forward_failures,
                tally.inverse_failures);
  }
}

// ---------------------------------------------------------------- GeoTIFF

namespace tf = tervane_grids::test_files;

// What the bands of a GeoTIFF file mean, the same in all its grids.
struct TiffBands {
  bool horizontal = true;
  bool lat_first = true;   // band order of a horizontal grid
  bool described = true;   // DESCRIPTION items name the bands
  std::string unit;        // UNITTYPE, empty for none
  double per_unit = 1;     // model units (arc-seconds, metres) in one stored unit
  int lon_sign = 1;        // -1: longitude offsets stored positive west
  std::string positive;    // positive_value of the longitude band, empty for none
  std::string type;        // the TYPE item, empty for none

  std::string describe() const {
    std::string s = horizontal ? (lat_first ? "bands lat, lon" : "bands lon, lat") : "one band";
    s += described ? " (described)" : " (not described)";
    s += ", unit '" + unit + "', positive '" + positive + "', TYPE '" + type + "'";
    return s;
  }
};

TiffBands random_bands(std::mt19937_64& rng, bool horizontal, bool generic) {
  TiffBands tb;
  tb.horizontal = horizontal;
  tb.described = rng() % 4 != 0;
  if (horizontal) {
    tb.lat_first = !tb.described || rng() % 2 == 0;
    switch (rng() % 3) {
      case 0: tb.unit = "arc-second"; break;
      case 1: tb.unit = "degree", tb.per_unit = 3600; break;
      default: break;  // arc-seconds when unsaid
    }
    switch (rng() % 3) {
      case 0: tb.positive = "east"; break;
      case 1: tb.positive = "west", tb.lon_sign = -1; break;
      default: break;  // east when unsaid
    }
    if (generic && rng() % 2) tb.type = "HORIZONTAL_OFFSET";
  } else {
    tb.unit = rng() % 2 ? "metre" : "";
    if (generic && rng() % 2) tb.type = "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL";
  }
  return tb;
}

std::string number_text(double x) {
  std::ostringstream s;
  s.precision(17);
  s << x;
  return s.str();
}

// Adds `g` as one image directory of `f`, in a random sample type, layout,
// compression, predictor and registration, and sets the values of `g` to
// those the reader gets back from the file. Returns how it was written.
std::string tiff_grid(tf::TiffFile& f, ModelGrid& g, const TiffBands& tb, std::mt19937_64& rng) {
  tf::GridTiffSpec s;
  std::ostringstream how;
  how.precision(17);
  s.width = static_cast<std::uint32_t>(g.cols);
  s.height = static_cast<std::uint32_t>(g.rows);
  s.spp = tb.horizontal ? 2 : 1;
  const int kind = irange(rng, 0, 2);  // float32, float64, int16 with scale and offset
  s.sample_format = kind == 2 ? 2 : 3;
  s.bits = kind == 0 ? 32 : kind == 1 ? 64 : 16;
  const double scale = (tb.horizontal ? 0.0005 : 0.002) / tb.per_unit;
  const double offset = pick(rng, {0, 0.25, -1.5}) / tb.per_unit;
  how << (kind == 0 ? "float32" : kind == 1 ? "float64" : "int16") << (kind == 2 ? " scale " + number_text(scale) + " offset " + number_text(offset) : "");

  // Nodes without data: a nodata value, or NaN itself in float samples.
  double nodata_raw = kNaN;
  if (kind == 2) {
    nodata_raw = pick(rng, {-32768, 32767});
    s.nodata = (rng() % 2 ? " " : "") + number_text(nodata_raw);
  } else if (rng() % 3) {
    const char* texts[] = {"-9999", " -88.8888 ", "1e+30"};
    const char* text = texts[rng() % 3];
    s.nodata = text;
    nodata_raw = std::stod(text);
  }
  if (s.nodata) how << ", nodata '" << *s.nodata << "'";

  // The stored sample of a model value; the value becomes the one read back.
  const auto store = [&](double& v, int sign) -> double {
    if (std::isnan(v)) return nodata_raw;
    const double u = sign * v / tb.per_unit;
    double band = 0, raw = u;
    if (kind == 2) {
      raw = std::clamp(std::round((u - offset) / scale), -32767.0, 32766.0);
      band = static_cast<float>(offset + scale * raw);
    } else {
      band = static_cast<float>(u);
    }
    v = sign * band * tb.per_unit;
    return raw;
  };
  s.samples.resize(static_cast<std::size_t>(g.rows * g.cols) * s.spp);
  for (int y = 0; y < g.rows; ++y)
    for (int x = 0; x < g.cols; ++x) {
      const auto k = static_cast<std::size_t>((g.rows - 1 - y) * g.cols + x);  // model rows from the south
      const std::size_t at = (static_cast<std::size_t>(y) * s.width + static_cast<std::size_t>(x)) * s.spp;
      if (tb.horizontal) {
        s.samples[at + (tb.lat_first ? 0 : 1)] = store(g.a[k], 1);
        s.samples[at + (tb.lat_first ? 1 : 0)] = store(g.b[k], tb.lon_sign);
      } else {
        s.samples[at] = store(g.a[k], 1);
      }
    }

  const int layout = irange(rng, 0, 2);
  if (layout == 1) s.rows_per_strip = static_cast<std::uint32_t>(irange(rng, 1, g.rows + 1));
  if (layout == 2) s.tile_width = 16 * static_cast<std::uint32_t>(irange(rng, 1, 2)), s.tile_length = 16;
  if (s.spp > 1 && rng() % 2) s.planar = 2;
  s.compression = static_cast<std::uint16_t>(pick(rng, {1, 5, 8}));
  // A predictor applies to uncompressed data too.
  s.predictor = static_cast<std::uint16_t>(kind == 2 ? pick(rng, {1, 2}) : pick(rng, {1, 2, 3}));
  how << (layout == 0 ? ", one strip" : layout == 1 ? ", strips of " + std::to_string(s.rows_per_strip) + " rows"
                                                    : ", tiles " + std::to_string(s.tile_width) + "x16")
      << (s.planar == 2 ? " in planes" : "") << ", compression " << s.compression << " predictor " << s.predictor;

  // Registration: the tie point names a pixel's centre (pixel-is-point, or
  // no GeoKeys) or its north-west corner (pixel-is-area).
  const int reg = irange(rng, 0, 2);  // 0 no GeoKeys, 1 pixel-is-point, 2 pixel-is-area
  const double ti = rng() % 3 ? 0 : irange(rng, 1, 3), tj = rng() % 3 ? 0 : irange(rng, 1, 3);
  double x = g.lon0 + g.dlon * ti, y = g.lat_n() - g.dlat * tj;
  if (reg == 2) x -= g.dlon / 2, y += g.dlat / 2;
  s.pixel_scale = {g.dlon, g.dlat, 0};
  s.tiepoint = {ti, tj, 0, x, y, 0};
  if (reg)
    s.extra.push_back(f.shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, static_cast<std::uint16_t>(reg == 1 ? 2 : 1),
                                       2048, 0, 1, 4326}));
  how << (reg == 0 ? ", no GeoKeys" : reg == 1 ? ", pixel-is-point" : ", pixel-is-area") << ", tie point (" << ti << ", "
      << tj << ") at " << x << ", " << y;

  std::string md = "<GDALMetadata>\n";
  const auto item = [&](const std::string& name, const std::string& value, int sample, const char* role) {
    const char q = rng() % 4 ? '"' : '\'';
    md += std::string("  <Item name=") + q + name + q;
    if (sample >= 0) md += std::string(" sample=") + q + std::to_string(sample) + q;
    if (role != nullptr) md += std::string(" role=") + q + role + q;
    md += ">" + value + "</Item>\n";
  };
  if (!tb.type.empty()) item("TYPE", tb.type, -1, nullptr);
  for (int b = 0; b < static_cast<int>(s.spp); ++b) {
    const bool lat = (b == 0) == tb.lat_first;
    if (tb.described)
      item("DESCRIPTION", tb.horizontal ? (lat ? "latitude_offset" : "longitude_offset") : "geoid_undulation", b,
           "description");
    if (!tb.unit.empty()) item("UNITTYPE", tb.unit, b, "unittype");
    if (tb.horizontal && !lat && !tb.positive.empty()) item("positive_value", tb.positive, b, nullptr);
    if (kind == 2) {
      item("SCALE", number_text(scale), b, "scale");
      if (offset != 0 || rng() % 2) item("OFFSET", number_text(offset), b, "offset");
    }
  }
  md += "</GDALMetadata>";
  s.metadata = md;
  tf::grid_tiff(f, s);
  return how.str();
}

// A reduced-resolution image of `g` (an overview), to be skipped: with or
// without georeferencing of its own, and values of its own.
std::string tiff_overview(tf::TiffFile& f, const ModelGrid& g, std::uint32_t spp, std::mt19937_64& rng) {
  tf::GridTiffSpec s;
  s.width = static_cast<std::uint32_t>((g.cols + 1) / 2);
  s.height = static_cast<std::uint32_t>((g.rows + 1) / 2);
  s.spp = spp;
  for (std::size_t k = 0; k < std::size_t{s.width} * s.height * spp; ++k) s.samples.push_back(fvalue(rng, 100));
  s.extra.push_back(f.longs(254, {1}));
  const bool georeferenced = rng() % 2;
  if (georeferenced) {
    s.pixel_scale = {g.dlon * 2, g.dlat * 2, 0};
    s.tiepoint = {0, 0, 0, g.lon0, g.lat_n(), 0};
  } else {
    s.omit = {33550, 33922};
  }
  tf::grid_tiff(f, s);
  return georeferenced ? "overview, georeferenced" : "overview";
}

bool same_extent(const ModelGrid& p, const ModelGrid& q) {
  return p.lat0 == q.lat0 && p.lon0 == q.lon0 && p.lat_n() == q.lat_n() && p.lon_e() == q.lon_e();
}

// Each file's sub-grids as the image directories of a GeoTIFF file, overviews
// between them. Two with the same extent in one file are refused: a file
// holds no parent links, and which of two equal ones answers is left open.
// The bands mean the same in every file: the step reads them all as the
// first one says.
HWriter geotiff_hfiles(bool generic) {
  return [generic](GridFiles& files, std::mt19937_64& rng, std::string& how) -> std::optional<Written> {
    for (const auto& subs : files)
      for (std::size_t i = 0; i < subs.size(); ++i)
        for (std::size_t j = i + 1; j < subs.size(); ++j)
          if (same_extent(subs[i], subs[j])) return std::nullopt;
    const TiffBands tb = random_bands(rng, true, generic);
    how += "GeoTIFF, " + tb.describe() + "\n";
    Written w;
    for (std::size_t f = 0; f < files.size(); ++f) {
      tf::TiffFile file(rng() % 2 == 0);
      const std::string name = "g" + std::to_string(f) + ".tif";
      how += name + (file.big_endian() ? ": big-endian\n" : ": little-endian\n");
      for (std::size_t k = 0; k < files[f].size(); ++k) {
        how += "  directory #" + std::to_string(k) + ": " + tiff_grid(file, files[f][k], tb, rng) + "\n";
        if (rng() % 4 == 0) how += "  then " + tiff_overview(file, files[f][k], 2, rng) + "\n";
      }
      w.files[name] = std::move(file.bytes());
      w.list += (f ? "," : "") + name;
    }
    return w;
  };
}

VWriter geotiff_vwriter(bool generic) {
  return {".tif", [generic](ModelGrid& g, std::mt19937_64& rng, std::string& how) {
            g.name = "GRID";
            const TiffBands tb = random_bands(rng, false, generic);
            tf::TiffFile f(rng() % 2 == 0);
            how += std::string("GeoTIFF, ") + (f.big_endian() ? "big-endian, " : "little-endian, ") + tb.describe() +
                   ": " + tiff_grid(f, g, tb, rng);
            if (rng() % 3 == 0) how += ", then " + tiff_overview(f, g, 1, rng);
            how += "\n";
            return std::move(f.bytes());
          }};
}

TEST(GridShiftModel, GeoTiffHorizontalGridsAgreeWithTheModel) {
  for (const HStep& step : kHSteps)
    for (bool two_files : {false, true}) {
      Tally tally;
      for (std::uint64_t seed : {21u, 22u, 23u})
        check_hgridshift(step, geotiff_hfiles(step.generic()), seed, 100, 25, tally, true, two_files);
      EXPECT_EQ(tally.failures, 0) << step.prefix << ": of " << tally.cases << " cases";
      report(step, two_files ? "two GeoTIFF files" : "one GeoTIFF file", tally);
    }
}

TEST(GridShiftModel, GeoTiffVerticalGridsAgreeWithTheModel) {
  for (const auto& [step, sign, generic] : {std::tuple{"vgridshift", -1.0, false}, {"gridshift", 1.0, true}}) {
    Tally tally;
    for (std::uint64_t seed : {31u, 32u, 33u}) check_vgridshift(step, sign, geotiff_vwriter(generic), seed, 150, 20, tally);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s (GeoTIFF): %d cases, %d forward and %d inverse failures\n", step, tally.cases,
                tally.forward_failures, tally.inverse_failures);
  }
}

}  // namespace
}  // namespace tervane_transformations::testing
