// hgridshift, vgridshift and gridshift, compiled from their PROJ strings,
// against a bilinear model written here from the file formats alone: random
// NTv2 files with nested sub-grids, random GTX files with nodes without data,
// and the same grids as GeoTIFF files in every sample type, layout,
// compression, predictor, byte order, registration and band arrangement the
// reader takes, with overviews to skip; some crossing or touching the
// antimeridian or going round the globe, sampled on nodes, on edges, on
// sub-grid borders, just outside and in between.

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

// Writes the sub-grids as the files of a step, setting their values to those
// the files hold, and says how in `how`; nothing where the format cannot
// hold them.
using HWriter = std::function<std::optional<Files>(std::vector<ModelGrid>&, std::mt19937_64&, std::string& how)>;

std::optional<Files> ntv2_files(std::vector<ModelGrid>& subs, std::mt19937_64& rng, std::string& how) {
  const bool big = rng() % 2 == 0;
  how = big ? "NTv2, big-endian\n" : "NTv2, little-endian\n";
  return Files{{"g.gsb", ntv2_bytes(subs, big)}};
}

// `step` is the PROJ string of a horizontal shift by the file `write` makes.
void check_hgridshift(const std::string& step, const HWriter& write, std::uint64_t seed, int files, int points,
                      Tally& tally, bool global_too = false) {
  std::mt19937_64 rng(seed);
  for (int f = 0; f < files; ++f) {
    std::vector<ModelGrid> subs;
    std::optional<Files> written;
    std::string how;
    do {
      subs = random_ntv2(rng, global_too);
      written = write(subs, rng, how);
    } while (!written);
    const auto pj = compile(step, *written);
    const auto show_grids = [&]() { return how + describe(subs); };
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
                        << "\n" << show_grids();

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
        // A preimage on a grid's edge may be missed by a rounding of the
        // iteration, which then leaves the grid: refusing is as right there.
        bool on_edge = false;
        if (!back && back.error() == ProjError::OutsideGrid)
          for (double dy : {-1e-10, 1e-10})
            for (double dx : {-1e-10, 1e-10})
              for (const Value& v : model_hshift(subs, plat / kDeg + dy, plon / kDeg + dx)) on_edge = on_edge || !v;
        if (!on_edge && !std::any_of(at_back.begin(), at_back.end(), leads_back) &&
            (++tally.failures, ++tally.inverse_failures <= 5))
          ADD_FAILURE() << step << ", seed " << seed << ", inverse of lat " << qlat / kDeg << " lon " << qlon / kDeg
                        << " (forward of lat " << lat << " lon " << lon << ")\n a model preimage: lat " << plat / kDeg
                        << " lon " << plon / kDeg << "\n got: "
                        << (back ? "lat " + std::to_string((*back)[1] / kDeg) + " lon " +
                                       std::to_string((*back)[0] / kDeg) + ", whose model shift is " + show(at_back)
                                 : back.error().message())
                        << "\n" << show_grids();
      }
  }
}

TEST(GridShiftModel, HgridshiftAgreesWithTheModel) {
  // The generic grid shift reads NTv2 files the same way.
  for (const char* step : {"+proj=hgridshift +grids=g.gsb", "+proj=gridshift +grids=g.gsb"}) {
    Tally tally;
    for (std::uint64_t seed : {1u, 2u, 3u}) check_hgridshift(step, ntv2_files, seed, 100, 25, tally);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s: %d cases, %d forward and %d inverse failures, %d inverses without a single preimage skipped\n",
                step, tally.cases, tally.forward_failures, tally.inverse_failures, tally.skipped);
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
  if (s.compression != 1) s.predictor = static_cast<std::uint16_t>(kind == 2 ? pick(rng, {1, 2}) : pick(rng, {1, 2, 3}));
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

// The sub-grids as image directories of one GeoTIFF file "g.tif", overviews
// between them. Two with the same extent are refused: the file holds no
// parent links, and which of two equal ones answers is left open.
HWriter geotiff_hfiles(bool generic) {
  return [generic](std::vector<ModelGrid>& subs, std::mt19937_64& rng, std::string& how) -> std::optional<Files> {
    for (std::size_t i = 0; i < subs.size(); ++i)
      for (std::size_t j = i + 1; j < subs.size(); ++j)
        if (same_extent(subs[i], subs[j])) return std::nullopt;
    const TiffBands tb = random_bands(rng, true, generic);
    tf::TiffFile f(rng() % 2 == 0);
    how = std::string("GeoTIFF, ") + (f.big_endian() ? "big-endian, " : "little-endian, ") + tb.describe() + "\n";
    for (std::size_t k = 0; k < subs.size(); ++k) {
      how += "  directory #" + std::to_string(k) + ": " + tiff_grid(f, subs[k], tb, rng) + "\n";
      if (rng() % 4 == 0) how += "  then " + tiff_overview(f, subs[k], 2, rng) + "\n";
    }
    return Files{{"g.tif", std::move(f.bytes())}};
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
  for (const auto& [step, generic] : {std::pair{"+proj=hgridshift +grids=g.tif", false}, {"+proj=gridshift +grids=g.tif", true}}) {
    Tally tally;
    for (std::uint64_t seed : {21u, 22u, 23u}) check_hgridshift(step, geotiff_hfiles(generic), seed, 100, 25, tally, true);
    EXPECT_EQ(tally.failures, 0) << step << ": of " << tally.cases << " cases";
    std::printf("%s: %d cases, %d forward and %d inverse failures, %d inverses without a single preimage skipped\n",
                step, tally.cases, tally.forward_failures, tally.inverse_failures, tally.skipped);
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
