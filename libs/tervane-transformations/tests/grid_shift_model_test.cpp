// hgridshift and vgridshift, compiled from their PROJ strings, against a
// bilinear model written here from the file formats alone: random NTv2 files
// with nested sub-grids and random GTX files with nodes without data, some
// crossing or touching the antimeridian or going round the globe, sampled on
// nodes, on edges, on sub-grid borders, just outside and in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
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
// be. Longitudes a hair (1e-7 degrees) outside still count, and are
// extrapolated: longitudes come from a conversion of radians more often than
// latitudes do.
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
      const double t = fy - i, u = fx - j;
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

std::vector<ModelGrid> random_ntv2(std::mt19937_64& rng) {
  ModelGrid p;
  p.name = "PARENT";
  p.dlat = pick(rng, {0.25, 0.5, 1});
  p.dlon = pick(rng, {0.25, 0.5, 1});
  p.rows = irange(rng, 3, 7);
  p.cols = irange(rng, 3, 7);
  p.lat0 = p.dlat * std::floor(urange(rng, -85, 80) / p.dlat);
  p.lon0 = place_lon0(rng, p.dlon, p.cols, irange(rng, 0, 4));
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
  int cases = 0, failures = 0, skipped = 0;
  int forward_failures = 0, inverse_failures = 0;
};

std::string describe(const std::vector<ModelGrid>& subs) {
  std::string s;
  for (std::size_t k = 0; k < subs.size(); ++k) s += "#" + std::to_string(k) + " " + subs[k].describe() + "\n";
  return s;
}

// The model's shift (dlat, dlon) in radians at a point, every answer it
// allows.
std::vector<Value> model_hshift(const std::vector<ModelGrid>& subs, double lat, double lon) {
  std::vector<Value> out;
  for (double l : as_seen(lat)) {
    std::vector<int> picks;
    model_picks(subs, -1, l, lon, picks);
    for (int k : picks) {
      if (k < 0) {
        out.push_back(std::nullopt);
        continue;
      }
      for (Value v : model_sample_at(subs[static_cast<std::size_t>(k)], l, lon)) {
        if (v) *v = {(*v)[0] * kArcSec, (*v)[1] * kArcSec};
        out.push_back(v);
      }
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

// `step` is the PROJ string of a horizontal shift by the file "g.gsb".
void check_hgridshift(const std::string& step, std::uint64_t seed, int files, int points, Tally& tally) {
  std::mt19937_64 rng(seed);
  for (int f = 0; f < files; ++f) {
    std::vector<ModelGrid> subs = random_ntv2(rng);
    const Bytes bytes = ntv2_bytes(subs, rng() % 2 == 0);
    const auto pj = compile(step, Files{{"g.gsb", bytes}});
    for (const ModelGrid& g : subs)
      for (const auto& [lat, lon] : points_of(g, rng, points)) {
        const std::vector<Value> want = model_hshift(subs, lat, lon);
        const auto got = pj.forward({lon * kDeg, lat * kDeg, 0, 0});
        ++tally.cases;
        const bool ok = std::any_of(want.begin(), want.end(), [&](const Value& v) {
          if (!got) return !v && got.error() == ProjError::OutsideGrid;
          return v && std::abs((*got)[1] - lat * kDeg - (*v)[0]) < 1e-12 &&
                 std::abs(lon_diff((*got)[0], lon * kDeg + (*v)[1])) < 1e-12;
        });
        if (!ok && (++tally.failures, ++tally.forward_failures <= 5))
          ADD_FAILURE() << step << ", seed " << seed << ", forward at lat " << lat << " lon " << lon << "\n model shift (rad): "
                        << show(want) << "\n got: "
                        << (got ? std::to_string(((*got)[1] - lat * kDeg)) + ", " +
                                      std::to_string(lon_diff((*got)[0], lon * kDeg))
                                : got.error().message())
                        << "\n" << describe(subs);

        // The inverse undoes the forward shift: it gives a point whose
        // forward shift, with the sub-grid that holds it, leads back. The
        // model checks that such a point exists by fixed-point steps from
        // the target; where sub-grids meet with different values there may
        // be several, and any one will do.
        if (!single(want)) continue;
        const double qlat = lat * kDeg + (*want.front())[0], qlon = lon * kDeg + (*want.front())[1];
        double plat = qlat, plon = qlon;
        bool converged = false;
        // Ten steps, as the step takes: real grids agree along their
        // borders and converge in two or three; random ones that disagree
        // may need more, or bounce across a border for ever.
        for (int it = 0; it < 10 && !converged; ++it) {
          const auto s = model_hshift(subs, plat / kDeg, plon / kDeg);
          if (!single(s)) break;
          const double nlat = qlat - (*s.front())[0], nlon = qlon - (*s.front())[1];
          converged = std::abs(nlat - plat) < 1e-13 && std::abs(nlon - plon) < 1e-13;
          plat = nlat;
          plon = nlon;
        }
        if (!converged) {
          ++tally.skipped;
          continue;
        }
        const auto back = pj.inverse({qlon, qlat, 0, 0});
        ++tally.cases;
        const auto leads_back = [&](const Value& v) {
          return v && std::abs((*back)[1] + (*v)[0] - qlat) < 1e-11 &&
                 std::abs(lon_diff((*back)[0] + (*v)[1], qlon)) < 1e-11;
        };
        // The answer need only be as exact as the iteration's tolerance,
        // which on a border may put it on either side.
        std::vector<Value> at_back;
        if (back)
          for (double dy : {0.0, -1e-10, 1e-10})
            for (double dx : {0.0, -1e-10, 1e-10})
              for (const Value& v : model_hshift(subs, (*back)[1] / kDeg + dy, (*back)[0] / kDeg + dx))
                at_back.push_back(v);
        if (!std::any_of(at_back.begin(), at_back.end(), leads_back) && (++tally.failures, ++tally.inverse_failures <= 5))
          ADD_FAILURE() << step << ", seed " << seed << ", inverse of lat " << qlat / kDeg << " lon " << qlon / kDeg
                        << " (forward of lat " << lat << " lon " << lon << ")\n a model preimage: lat " << plat / kDeg
                        << " lon " << plon / kDeg << "\n got: "
                        << (back ? "lat " + std::to_string((*back)[1] / kDeg) + " lon " +
                                       std::to_string((*back)[0] / kDeg) + ", whose model shift is " + show(at_back)
                                 : back.error().message())
                        << "\n" << describe(subs);
      }
  }
}

TEST(GridShiftModel, HgridshiftAgreesWithTheModel) {
  // The generic grid shift reads NTv2 files the same way.
  for (const char* step : {"+proj=hgridshift +grids=g.gsb", "+proj=gridshift +grids=g.gsb"}) {
    Tally tally;
    for (std::uint64_t seed : {1u, 2u, 3u}) check_hgridshift(step, seed, 100, 25, tally);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s: %d cases, %d forward and %d inverse failures, %d inverses without a single preimage skipped\n",
                step, tally.cases, tally.forward_failures, tally.inverse_failures, tally.skipped);
  }
}

// ---------------------------------------------------------------- vgridshift

// `step` names the operation; it adds the grid value times `sign` to the
// height.
void check_vgridshift(const std::string& step, double sign, std::uint64_t seed, int files, int points, Tally& tally) {
  std::mt19937_64 rng(seed);
  for (int f = 0; f < files; ++f) {
    // One grid, or two where the second answers for the first's gaps.
    std::vector<ModelGrid> grids{random_gtx(rng)};
    if (rng() % 3 == 0) grids.push_back(random_gtx(rng));
    Files fs;
    std::string names;
    for (std::size_t k = 0; k < grids.size(); ++k) {
      const std::string name = "g" + std::to_string(k) + ".gtx";
      fs[name] = gtx_bytes(grids[k], rng);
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
            std::string grids_text;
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
    for (std::uint64_t seed : {11u, 12u, 13u}) check_vgridshift(step, sign, seed, 150, 20, tally);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s: %d cases, %d forward and %d inverse failures\n", step, tally.cases, tally.forward_failures,
                tally.inverse_failures);
  }
}

}  // namespace
}  // namespace tervane_transformations::testing
