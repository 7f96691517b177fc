// Heights on every road, checked against the dataset's own vertical
// operations by formulas written here.
//
// Vertical offsets: every current "Vertical Offset" and "Vertical Offset and
// Slope" operation of the dataset, through every vertical CRS of its two
// vertical datums (heights and depths, metres and feet), between vertical
// CRSs, between compound CRSs written as COMPOUNDCRS texts of WGS 84 and the
// vertical CRS, between such a compound CRS and a vertical CRS, and from
// and to the dataset's compound CRSs of those vertical CRSs, forwards and
// backwards, at points drawn inside the operation's area.
//
// Geoid models: every current geoid operation of the dataset whose file is
// a GTX or GeoTIFF file (the grid formats of heights the library reads),
// with a constant and a sloped grid written by hand under the dataset's
// file name in a grid folder of its own, from WGS 84 (3D, 2D with
// a height, and a compound CRS of WGS 84 and an ellipsoidal height) and from
// the model's own geographic 3D CRS, to the model's vertical CRS, to the
// dataset's compound CRS of it and to a compound CRS of WGS 84 and it, and
// back. The position and ellipsoidal height on the model's CRS come from
// the transformer's own road to that CRS; the geoid is applied here. Every
// road must give that one answer, to a millimetre.
//
// Where two operations hold at a point with the same accuracy, the answer
// of either is accepted. The draws are seeded; VERTICAL_VERBOSE=1 prints
// every failure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dataset.hpp"
#include "oracle.hpp"
#include "sweep.hpp"
#include "tervane/crs.hpp"
#include "tervane/transformer.hpp"

namespace oracle {
namespace {

constexpr double kTolerance = 1e-3;  // metres
constexpr double kDeg = std::numbers::pi / 180.0;
constexpr std::uint64_t kSeeds[] = {20261217, 7};

double unit_draw(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// ---------------------------------------------------------------------------
// The dataset's vertical CRSs as this check sees them.

struct Vertical {
  int code = 0;
  int datum = 0;
  bool depth = false;  // the axis points down
  double unit = 1.0;   // metres per axis unit
  // A height in metres upwards as a value of the axis, and back.
  double value(double up) const { return (depth ? -up : up) / unit; }
  double up(double value) const { return (depth ? -value : value) * unit; }
};

std::optional<Vertical> vertical_of(const Dataset& ds, int code) {
  const Crs* c = ds.crs(code);
  if (!c || c->kind != "vertical") return std::nullopt;
  auto cs = ds.coordinate_systems.find(c->cs);
  if (cs == ds.coordinate_systems.end() || cs->second.axes.size() != 1) return std::nullopt;
  const Axis& a = cs->second.axes.front();
  const std::optional<double> k = ds.unit_factor(a.unit);
  if (!k) return std::nullopt;
  if (a.orientation != "up" && a.orientation != "down") return std::nullopt;
  // A derived vertical CRS (a depth made of a height) has its base CRS's
  // datum.
  int datum = c->datum;
  for (const Crs* b = ds.crs(c->base); datum == 0 && b; b = ds.crs(b->base)) datum = b->datum;
  if (datum == 0) return std::nullopt;
  return Vertical{code, datum, a.orientation == "down", *k};
}

bool holds_at(const Operation& op, double lat, double lon) {
  for (const Box& b : op.extents)
    if (b.contains(lon, lat)) return true;
  return false;
}

// Operations that hold at a point, the most accurate only (an operation
// without an accuracy ranks last).
template <class T>
std::vector<T> most_accurate(std::vector<T> all, const Operation& (*op_of)(const T&)) {
  std::vector<T> out;
  double best = std::numeric_limits<double>::infinity();
  bool any_known = false;
  for (const T& c : all)
    if (const auto& a = op_of(c).accuracy) {
      best = std::min(best, *a);
      any_known = true;
    }
  for (const T& c : all) {
    const auto& a = op_of(c).accuracy;
    if (!any_known || (a && *a == best)) out.push_back(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Vertical offsets, as the dataset's method descriptions give them:
//   Vertical Offset:            X_t = X_s + A
//   Vertical Offset and Slope:  X_t = X_s + A + I_phi * rho_0 * (phi - phi_0)
//                                             + I_lambda * nu_0 * (lambda - lambda_0) * cos(phi)
// with rho_0 and nu_0 the radii of curvature at phi_0 on the ellipsoid of the
// horizontal CRS the operation names; X in metres along each CRS's own axis.
// Backwards the same correction is taken off.

bool offset_method(int method) { return method == 9616 || method == 1046 || method == 9657; }

struct Offset {
  const Operation* op = nullptr;
  bool forward = true;
};
const Operation& offset_op(const Offset& o) { return *o.op; }

class Offsets {
 public:
  explicit Offsets(const Dataset& ds) : ds_(ds) {
    for (const auto& [code, op] : ds.operations) {
      if (op.deprecated || !offset_method(op.method)) continue;
      const auto s = vertical_of(ds, op.source), t = vertical_of(ds, op.target);
      if (!s || !t) continue;
      by_datums_[{s->datum, t->datum}].push_back({&op, true});
      by_datums_[{t->datum, s->datum}].push_back({&op, false});
    }
  }

  // The correction of the operation at a point (degrees), in metres; none
  // when a parameter cannot be read.
  std::optional<double> correction(const Operation& op, double lat, double lon) const {
    const std::optional<double> a = ds_.si(op, 8603);
    if (!a) return std::nullopt;
    if (op.method == 9616) return *a;
    const auto phi0 = ds_.si(op, 8617), lam0 = ds_.si(op, 8618);
    const auto ip = ds_.si(op, 8730), il = ds_.si(op, 8731);
    if (!phi0 || !lam0 || !ip || !il) return std::nullopt;
    // The ellipsoid of the horizontal CRS the operation names (ETRS89's
    // GRS 1980 where it names none).
    int horizontal = 4258;
    if (auto it = op.params.find(1037); it != op.params.end() && it->second.value)
      horizontal = static_cast<int>(*it->second.value);
    const Crs* h = ds_.crs(horizontal);
    if (!h) return std::nullopt;
    const std::optional<Ellipsoid> e = ds_.ellipsoid_of(*h);
    if (!e) return std::nullopt;
    const double e2 = e->f * (2.0 - e->f);
    const double s0 = std::sin(*phi0);
    const double w = 1.0 - e2 * s0 * s0;
    const double rho0 = e->a * (1.0 - e2) / (w * std::sqrt(w));
    const double nu0 = e->a / std::sqrt(w);
    const double phi = lat * kDeg, lam = lon * kDeg;
    return *a + *ip * rho0 * (phi - *phi0) + *il * nu0 * (lam - *lam0) * std::cos(phi);
  }

  // A height (metres up) on datum `from` as heights on datum `to`, one for
  // each of the most accurate operations between the two datums that hold
  // at the point; empty where none holds.
  std::vector<double> heights(int from, int to, double up, double lat, double lon) const {
    auto it = by_datums_.find({from, to});
    if (it == by_datums_.end()) return {};
    std::vector<Offset> holding;
    for (const Offset& o : it->second)
      if (holds_at(*o.op, lat, lon)) holding.push_back(o);
    std::vector<double> out;
    for (const Offset& o : most_accurate(holding, &offset_op)) {
      const auto s = vertical_of(ds_, o.op->source), t = vertical_of(ds_, o.op->target);
      const std::optional<double> k = correction(*o.op, lat, lon);
      if (!k) continue;
      // The value in metres along the axis of the operation's CRS of `from`.
      if (o.forward) {
        const double xs = s->depth ? -up : up;
        const double xt = xs + *k;
        out.push_back(t->depth ? -xt : xt);
      } else {
        const double xt = t->depth ? -up : up;
        const double xs = xt - *k;
        out.push_back(s->depth ? -xs : xs);
      }
    }
    return out;
  }

 private:
  const Dataset& ds_;
  std::map<std::pair<int, int>, std::vector<Offset>> by_datums_;
};

// ---------------------------------------------------------------------------
// The CRSs the roads run between, and the transformers, built once.

std::string wkt_of(int code) {
  auto c = tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(code));
  if (!c) return {};
  auto w = c->to_wkt(0);
  return w ? *w : std::string();
}

const std::string& wkt_cached(int code) {
  static std::map<int, std::string> cache;
  auto it = cache.find(code);
  if (it == cache.end()) it = cache.emplace(code, wkt_of(code)).first;
  return it->second;
}

// A CRS end of a road: how to build it, and how its coordinates are given.
struct End {
  std::string label;  // "EPSG:5705", "WGS 84 + EPSG:5705", ...
  int code = 0;       // a dataset CRS, or 0 for a text
  std::string text;   // the text of a CRS that is no dataset CRS
  int view = 0;       // a dataset compound CRS whose points the oracle places
};

End epsg_end(int code) { return End{"EPSG:" + std::to_string(code), code, {}, 0}; }

// A compound CRS of WGS 84 (2D) and the dataset's vertical CRS.
End wgs84_with(int vertical) {
  return End{"COMPOUNDCRS(EPSG:4326 + EPSG:" + std::to_string(vertical) + ")", 0,
             "COMPOUNDCRS[\"WGS 84 + " + std::to_string(vertical) + "\"," + wkt_cached(4326) + "," +
                 wkt_cached(vertical) + "]",
             0};
}

// WGS 84 with an ellipsoidal height in a compound CRS.
End wgs84_ellipsoidal() {
  return End{"COMPOUNDCRS(EPSG:4326 + unknown)", 0,
             "COMPOUNDCRS[\"WGS 84 + h\"," + wkt_cached(4326) +
                 ",VERTCRS[\"h\",VDATUM[\"unknown\"],CS[vertical,1],AXIS[\"height (h)\",up,"
                 "LENGTHUNIT[\"metre\",1]]]]",
             0};
}

// The variables that name where grids are looked for, set to the check's
// folder alone and restored afterwards.
class GridFolder {
 public:
  explicit GridFolder(const std::filesystem::path& dir) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    setenv("PROJ_DATA", dir.c_str(), 1);
  }
  ~GridFolder() {
    for (const auto& [name, v] : saved_) {
      if (v) setenv(name.c_str(), v->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  static constexpr const char* kNames[] = {"PROJ_DATA", "PROJ_LIB", "XDG_DATA_HOME", "HOME",
                                           "PROJ_USER_WRITABLE_DIRECTORY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A grid folder of the check's own, the one folder grids are looked for in
// while it lives (so that grids elsewhere on the machine change no answer),
// empty until files are written to it, and removed afterwards.
class OwnGridFolder {
 public:
  explicit OwnGridFolder(const std::string& name)
      : dir_(std::filesystem::temp_directory_path() /
             ("tervane-vertical-" + name + "-" + std::to_string(::getpid()))),
        folder_(made(dir_)) {}
  ~OwnGridFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnGridFolder(const OwnGridFolder&) = delete;
  OwnGridFolder& operator=(const OwnGridFolder&) = delete;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  static const std::filesystem::path& made(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path dir_;
  GridFolder folder_;
};

struct Built {
  std::optional<tervane::Transformer> t;
  std::string error;
};

class Transformers {
 public:
  const Built& get(const End& s, const End& t) {
    const std::pair<std::string, std::string> key{s.label, t.label};
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    return cache_.emplace(key, build(s, t)).first->second;
  }
  void clear() { cache_.clear(); }

 private:
  static tervane_core::ProjResult<tervane::crs::Crs> make(const End& e) {
    if (e.code) return tervane::crs::Crs::from_epsg(static_cast<std::uint32_t>(e.code));
    return tervane::crs::Crs::from_wkt(e.text);
  }
  static Built build(const End& s, const End& t) {
    Built b;
    auto cs = make(s);
    if (!cs) {
      b.error = "source CRS: " + cs.error().message();
      return b;
    }
    auto ct = make(t);
    if (!ct) {
      b.error = "target CRS: " + ct.error().message();
      return b;
    }
    auto tr = tervane::Transformer::create(cs->value(), ct->value());
    if (!tr) {
      b.error = "no transformer: " + tr.error().message();
      return b;
    }
    tr->options.source_xy_order = tr->options.target_xy_order = true;
    b.t.emplace(std::move(*tr));
    return b;
  }
  std::map<std::pair<std::string, std::string>, Built> cache_;
};

using Triple = std::array<double, 3>;

std::optional<Triple> run3(const tervane::Transformer& t, const Triple& in, std::string* why) {
  auto r = t.transform_3d(in[0], in[1], in[2]);
  if (!r) {
    *why = r.error().message();
    return std::nullopt;
  }
  const Triple out{(*r)[0], (*r)[1], (*r)[2]};
  if (!std::isfinite(out[0]) || !std::isfinite(out[1]) || !std::isfinite(out[2])) {
    *why = "a value that is not finite";
    return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------------------
// What went wrong, counted and listed.

struct Report {
  int calls = 0, failed = 0;
  int depth_calls = 0, foot_calls = 0;  // calls with a depth, with a unit other than the metre
  std::vector<std::string> lines;
  std::map<std::string, int> by_road;  // failures by road kind

  void fail(const std::string& road, const std::string& what) {
    ++failed;
    ++by_road[road];
    lines.push_back(road + ": " + what);
  }

  void print(const char* title) const {
    std::printf("\n==== %s ====\ncalls %d (with a depth %d, in feet %d), failed %d\n", title, calls, depth_calls,
                foot_calls, failed);
    for (const auto& [road, n] : by_road) std::printf("  %-34s %d\n", road.c_str(), n);
    const bool verbose = std::getenv("VERTICAL_VERBOSE") != nullptr;
    std::size_t shown = 0;
    for (const std::string& l : lines) {
      if (!verbose && shown++ >= 60) {
        std::printf("... and %zu more (VERTICAL_VERBOSE=1 prints them all)\n", lines.size() - 60);
        break;
      }
      std::printf("%s\n", l.c_str());
    }
  }
};

std::string fmt(const char* f, double a, double b, double c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

std::string list(const std::vector<double>& v) {
  std::string s;
  for (double x : v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%.4f", s.empty() ? "" : " or ", x);
    s += buf;
  }
  return s;
}

bool near_any(double got, const std::vector<double>& want) {
  for (double w : want)
    if (std::fabs(got - w) <= kTolerance) return true;
  return false;
}

// ---------------------------------------------------------------------------
// The vertical offsets.

class OffsetCheck {
 public:
  OffsetCheck(const Oracle& o, Report& r) : o_(o), ds_(o.dataset()), offsets_(ds_), report_(r) {
    for (const auto& [code, c] : ds_.crss) {
      if (c.deprecated) continue;
      if (c.kind == "vertical") {
        if (auto v = vertical_of(ds_, code)) by_datum_[v->datum].push_back(*v);
      } else if (c.kind == "compound" && !c.extents.empty()) {
        if (o_.view(code).why_not.empty()) compounds_[c.vertical].push_back(code);
      }
    }
  }

  int operations = 0;

  void check(const Operation& op, std::mt19937_64& rng) {
    const auto s = vertical_of(ds_, op.source), t = vertical_of(ds_, op.target);
    if (!s || !t || op.extents.empty()) return;
    ++operations;
    const Box& area = op.extents.front();
    // Points well inside the area, so that a horizontal shift of a compound
    // CRS's datum keeps them in it.
    for (int n = 0; n < 2; ++n) {
      const double lat = draw(area.south, area.north, rng);
      const double lon = draw_lon(area, rng);
      // A height or depth of some tens or hundreds of metres.
      const double up = -60.0 + 400.0 * unit_draw(rng);
      run_point(*s, *t, lat, lon, up, rng);
    }
  }

 private:
  static double draw(double lo, double hi, std::mt19937_64& rng) {
    const double m = std::min(0.02, (hi - lo) * 0.1);
    return lo + m + (hi - lo - 2.0 * m) * unit_draw(rng);
  }
  static double draw_lon(const Box& b, std::mt19937_64& rng) {
    const double east = b.west <= b.east ? b.east : b.east + 360.0;
    double lon = draw(b.west, east, rng);
    if (lon > 180.0) lon -= 360.0;
    return lon;
  }

  // The vertical CRSs of the operation's two datums: the operation's own
  // first, then the others of each datum (depths, feet).
  std::vector<Vertical> of_datum(const Vertical& own) const {
    std::vector<Vertical> out{own};
    auto it = by_datum_.find(own.datum);
    if (it != by_datum_.end())
      for (const Vertical& v : it->second)
        if (v.code != own.code) out.push_back(v);
    return out;
  }

  // Up to two of the dataset's compound CRSs of the vertical CRS whose area
  // holds the point.
  std::vector<int> compounds_of(int vertical, double lat, double lon, std::mt19937_64& rng) const {
    std::vector<int> holding;
    auto it = compounds_.find(vertical);
    if (it == compounds_.end()) return holding;
    for (int c : it->second)
      for (const Box& b : ds_.crs(c)->extents)
        if (b.contains(lon, lat)) {
          holding.push_back(c);
          break;
        }
    std::vector<int> out;
    while (out.size() < 2 && !holding.empty()) {
      const std::size_t k = static_cast<std::size_t>(unit_draw(rng) * static_cast<double>(holding.size()));
      out.push_back(holding[k]);
      holding.erase(holding.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return out;
  }

  struct Side {
    End end;
    Vertical v;
  };

  // The coordinates a side takes for the point: longitude and latitude, or
  // a dataset compound CRS's horizontal coordinates; then the value. A
  // vertical CRS has no position of its own: it is given the other side's
  // (`other`), which the transformer keeps.
  std::optional<Triple> input(const Side& side, const Side& other, double lat, double lon, double up) const {
    const bool vertical = !side.end.view && side.end.code;
    const int view = side.end.view ? side.end.view : vertical ? other.end.view : 0;
    if (!view) return Triple{lon, lat, side.v.value(up)};
    const CrsView cv = o_.view(view);
    std::string why;
    std::optional<Pos> p = o_.place(cv, lat, lon, &why);
    if (!p) return std::nullopt;
    p->v[2] = side.v.value(up);
    return o_.to_engine(cv, *p);
  }

  void road(const std::string& kind, const Side& from, const Side& to, double lat, double lon, double up) {
    const std::vector<double> want_up = offsets_.heights(from.v.datum, to.v.datum, up, lat, lon);
    if (want_up.empty()) return;  // no operation holds here (the area's box is all there is)
    const std::optional<Triple> in = input(from, to, lat, lon, up);
    if (!in) return;
    std::vector<double> want;
    for (double w : want_up) want.push_back(to.v.value(w));
    ++report_.calls;
    if (from.v.depth || to.v.depth) ++report_.depth_calls;
    if (from.v.unit != 1.0 || to.v.unit != 1.0) ++report_.foot_calls;
    const std::string where = fmt(" at (%.6f, %.6f), value %.4f", lat, lon, (*in)[2]);
    const std::string name = from.end.label + " -> " + to.end.label;
    const Built& b = transformers_.get(from.end, to.end);
    if (!b.t) {
      report_.fail(kind, name + where + ": " + b.error);
      return;
    }
    std::string why;
    const std::optional<Triple> got = run3(*b.t, *in, &why);
    if (!got) {
      report_.fail(kind, name + where + ": fails: " + why);
      return;
    }
    if (!near_any((*got)[2], want))
      report_.fail(kind, name + where + ": gives " + list({(*got)[2]}) + ", the registry " + list(want));
    // Between two compound CRSs of WGS 84 the position stays where it is.
    if (!from.end.view && !to.end.view && !from.end.text.empty() && !to.end.text.empty() &&
        std::max(std::fabs((*got)[0] - lon), std::fabs((*got)[1] - lat)) > 1e-9)
      report_.fail(kind, name + where +
                             fmt(": moves the point to (%.9f, %.9f), height %.4f", (*got)[1], (*got)[0], (*got)[2]));
  }

  void run_point(const Vertical& s, const Vertical& t, double lat, double lon, double up, std::mt19937_64& rng) {
    const auto vertical = [](const Vertical& v) { return Side{epsg_end(v.code), v}; };
    const auto compound = [](const Vertical& v) { return Side{wgs84_with(v.code), v}; };
    // Both directions of a pair of sides: the height given on the first.
    const auto both = [&](const std::string& kind, const Side& a, const Side& b) {
      road(kind, a, b, lat, lon, up);
      const std::vector<double> there = offsets_.heights(a.v.datum, b.v.datum, up, lat, lon);
      if (!there.empty()) road(kind, b, a, lat, lon, there.front());
    };
    // The operation's own CRSs on every road.
    both("vertical <-> vertical", vertical(s), vertical(t));
    both("compound <-> compound", compound(s), compound(t));
    both("compound <-> vertical", compound(s), vertical(t));
    both("compound <-> vertical", vertical(s), compound(t));
    // The other CRSs of the two datums: depths, feet.
    for (const Vertical& a : of_datum(s))
      for (const Vertical& b : of_datum(t)) {
        if (a.code == s.code && b.code == t.code) continue;
        both("vertical <-> vertical (datum)", vertical(a), vertical(b));
        both("compound <-> compound (datum)", compound(a), compound(b));
      }
    // The dataset's compound CRSs of the two vertical CRSs.
    std::vector<Side> rs, rt;
    for (int c : compounds_of(s.code, lat, lon, rng)) rs.push_back(Side{End{"EPSG:" + std::to_string(c), c, {}, c}, s});
    for (int c : compounds_of(t.code, lat, lon, rng)) rt.push_back(Side{End{"EPSG:" + std::to_string(c), c, {}, c}, t});
    for (const Side& r : rs) {
      both("registry compound <-> vertical", r, vertical(t));
      both("registry compound <-> compound", r, compound(t));
      for (const Side& r2 : rt) both("registry compound <-> registry", r, r2);
    }
    for (const Side& r : rt) {
      both("registry compound <-> vertical", vertical(s), r);
      both("registry compound <-> compound", compound(s), r);
    }
  }

  const Oracle& o_;
  const Dataset& ds_;
  Offsets offsets_;
  Report& report_;
  Transformers transformers_;
  std::map<int, std::vector<Vertical>> by_datum_;
  std::map<int, std::vector<int>> compounds_;  // by vertical CRS
};

// Hand-computed values: the registry's own examples of the offsets.
TEST(VerticalCheck, KnownOffsets) {
  const Dataset& ds = epsg_dataset();
  const Offsets offsets(ds);
  const auto datum = [&](int code) { return vertical_of(ds, code)->datum; };
  const struct {
    int from, to;
    double lat, lon, value, expected;
  } cases[] = {
      {5611, 5705, 42.0, 50.0, 84.6, 56.6},      // Caspian -> Baltic 1977 height: 28 m
      {8881, 5778, 48.2, 16.4, 10.0, 166.68},    // Vienna -> GHA height
      {5709, 5730, 52.0, 5.0, 10.0, 9.995},      // NAP -> EVRF2000
      {5612, 5706, 42.0, 50.0, 60.0, 32.0},      // Baltic depth -> Caspian depth
  };
  for (const auto& c : cases) {
    const Vertical f = *vertical_of(ds, c.from), t = *vertical_of(ds, c.to);
    const std::vector<double> h = offsets.heights(datum(c.from), datum(c.to), f.up(c.value), c.lat, c.lon);
    ASSERT_FALSE(h.empty()) << c.from << " -> " << c.to;
    for (double x : h) EXPECT_NEAR(t.value(x), c.expected, 1e-9) << c.from << " -> " << c.to;
  }
}

// The registry's examples on the roads a surveyor takes: between vertical
// CRSs, between compound CRSs of WGS 84 and them, from a compound CRS to a
// vertical one, and between the registry's own compound CRSs (RD New + NAP
// height to ETRS89 + EVRF2000 height, at Amersfoort).
TEST(VerticalCheck, KnownRoads) {
  const struct {
    End from, to;
    double x, y, value, expected;
  } cases[] = {
      {epsg_end(5611), epsg_end(5705), 50.0, 42.0, 84.6, 56.6},
      {wgs84_with(5611), wgs84_with(5705), 50.0, 42.0, 84.6, 56.6},
      {wgs84_with(5611), epsg_end(5705), 50.0, 42.0, 84.6, 56.6},
      {epsg_end(5705), wgs84_with(5611), 50.0, 42.0, 56.6, 84.6},
      {epsg_end(8881), epsg_end(5778), 16.4, 48.2, 10.0, 166.68},
      {wgs84_with(8881), wgs84_with(5778), 16.4, 48.2, 10.0, 166.68},
      {epsg_end(5709), epsg_end(5730), 5.0, 52.0, 10.0, 9.995},
      {epsg_end(7415), epsg_end(7409), 155000.0, 463000.0, 10.0, 9.995},
      {epsg_end(7409), epsg_end(7415), 5.387, 52.155, 9.995, 10.0},
      {epsg_end(5612), epsg_end(5706), 50.0, 42.0, 60.0, 32.0},
      {wgs84_with(5612), wgs84_with(5706), 50.0, 42.0, 60.0, 32.0},
      {wgs84_with(5706), epsg_end(5612), 50.0, 42.0, 32.0, 60.0},
  };
  const OwnGridFolder no_grids("known-roads");
  Transformers transformers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.label + " -> " + c.to.label);
    const Built& b = transformers.get(c.from, c.to);
    ASSERT_TRUE(b.t) << b.error;
    std::string why;
    const std::optional<Triple> got = run3(*b.t, {c.x, c.y, c.value}, &why);
    ASSERT_TRUE(got) << why;
    EXPECT_NEAR((*got)[2], c.expected, kTolerance);
  }
}

TEST(VerticalCheck, EveryVerticalOffsetOnEveryRoad) {
  const Oracle o(epsg_dataset());
  const Dataset& ds = epsg_dataset();
  const OwnGridFolder no_grids("offsets");
  Report report;
  OffsetCheck check(o, report);
  for (const std::uint64_t seed : kSeeds) {
    std::mt19937_64 rng(seed);
    for (const auto& [code, op] : ds.operations)
      if (!op.deprecated && offset_method(op.method)) check.check(op, rng);
  }
  std::printf("vertical offset operations %d\n", check.operations / 2);
  report.print("vertical offsets");
  EXPECT_GT(check.operations, 100);
  EXPECT_GT(report.depth_calls, 0);
  EXPECT_GT(report.foot_calls, 0);
  EXPECT_EQ(report.failed, 0) << "see the failures printed above";
}

// ---------------------------------------------------------------------------
// Geoid models in GTX and GeoTIFF files.

// A grid over a box: the value at (lat, lon) is base + per_lat * (lat -
// south) + per_lon * (lon - west), in metres for degrees (the longitude
// counted eastwards from the west edge, across the antimeridian), which
// bilinear interpolation gives back exactly between its nodes.
struct Grid {
  double south = 0.0, west = 0.0, inc = 0.25;
  int rows = 0, cols = 0;
  double base = 0.0, per_lat = 0.0, per_lon = 0.0;

  double at(double lat, double lon) const {
    double x = lon - west;
    while (x < 0.0) x += 360.0;
    while (x >= 360.0) x -= 360.0;
    return base + per_lat * (lat - south) + per_lon * x;
  }

  // The published GTX layout: big-endian south latitude, west longitude,
  // latitude and longitude spacing (float64), rows and columns (int32),
  // then float32 values row by row from the south-west corner.
  void write(const std::filesystem::path& path) const {
    static_assert(std::endian::native == std::endian::little);
    std::string out;
    const auto put = [&](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<char>(b[i]));
    };
    for (double d : {south, west, inc, inc}) put(&d, 8);
    for (std::int32_t i : {static_cast<std::int32_t>(rows), static_cast<std::int32_t>(cols)}) put(&i, 4);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const float v = static_cast<float>(base + per_lat * inc * r + per_lon * inc * c);
        put(&v, 4);
      }
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  }

  // A GeoTIFF of the published TIFF 6.0 and GeoTIFF 1.0 layouts: little-
  // endian, one uncompressed strip of float32 values, rows from the north;
  // ModelPixelScale, ModelTiepoint and the GeoKeys of a geographic raster
  // whose tie point names the north-west node (pixel is point) or the
  // north-west corner of that node's cell (pixel is area).
  void write_tiff(const std::filesystem::path& path, bool pixel_is_area) const {
    std::string out;
    const auto put = [&](const void* p, std::size_t n) {
      const auto* b = static_cast<const unsigned char*>(p);
      for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(b[i]));
    };
    const auto u16 = [&](std::uint16_t v) { put(&v, 2); };
    const auto u32 = [&](std::uint32_t v) { put(&v, 4); };
    static_assert(std::endian::native == std::endian::little);
    // Header, then the samples, then the arrays the directory points to.
    out = "II";
    u16(42);
    u32(0);  // the directory's offset, set below
    const auto samples_at = static_cast<std::uint32_t>(out.size());
    for (int r = rows - 1; r >= 0; --r)
      for (int c = 0; c < cols; ++c) {
        const float v = static_cast<float>(base + per_lat * inc * r + per_lon * inc * c);
        put(&v, 4);
      }
    const auto samples_size = static_cast<std::uint32_t>(out.size()) - samples_at;
    const double half = pixel_is_area ? inc / 2.0 : 0.0;
    const double north = south + inc * (rows - 1);
    const auto scale_at = static_cast<std::uint32_t>(out.size());
    for (double d : {inc, inc, 0.0}) put(&d, 8);
    const auto tie_at = static_cast<std::uint32_t>(out.size());
    for (double d : {0.0, 0.0, 0.0, west - half, north + half, 0.0}) put(&d, 8);
    // GeoKeys: version 1.1.0 and three keys: a geographic model, the
    // raster type, WGS 84.
    const std::uint16_t keys[] = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, static_cast<std::uint16_t>(pixel_is_area ? 1 : 2),
                                  2048, 0, 1, 4326};
    const auto keys_at = static_cast<std::uint32_t>(out.size());
    for (std::uint16_t k : keys) u16(k);
    const auto dir_at = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 4, &dir_at, 4);
    struct Entry {
      std::uint16_t tag, type;
      std::uint32_t count, value;
    };
    const Entry entries[] = {
        {256, 4, 1, static_cast<std::uint32_t>(cols)},  // ImageWidth
        {257, 4, 1, static_cast<std::uint32_t>(rows)},  // ImageLength
        {258, 3, 1, 32},                                 // BitsPerSample
        {259, 3, 1, 1},                                  // Compression: none
        {262, 3, 1, 1},                                  // PhotometricInterpretation: black is zero
        {273, 4, 1, samples_at},                         // StripOffsets
        {277, 3, 1, 1},                                  // SamplesPerPixel
        {278, 4, 1, static_cast<std::uint32_t>(rows)},  // RowsPerStrip
        {279, 4, 1, samples_size},                       // StripByteCounts
        {284, 3, 1, 1},                                  // PlanarConfiguration: chunky
        {339, 3, 1, 3},                                  // SampleFormat: IEEE float
        {33550, 12, 3, scale_at},                        // ModelPixelScale
        {33922, 12, 6, tie_at},                          // ModelTiepoint
        {34735, 3, static_cast<std::uint32_t>(std::size(keys)), keys_at},  // GeoKeyDirectory
    };
    u16(static_cast<std::uint16_t>(std::size(entries)));
    for (const Entry& e : entries) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      // A single SHORT sits in the first two bytes of the value field.
      if (e.type == 3 && e.count == 1) {
        u16(static_cast<std::uint16_t>(e.value));
        u16(0);
      } else {
        u32(e.value);
      }
    }
    u32(0);  // no next directory
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  }

  // The file in the format its name gives.
  void write_as(const std::filesystem::path& path, bool pixel_is_area) const {
    if (path.extension() == ".tif") write_tiff(path, pixel_is_area);
    else write(path);
  }
};

// The dataset names its GTX files *.gtx and its GeoTIFF files *.tif.
bool grid_file_read(const std::string& s) { return s.ends_with(".gtx") || s.ends_with(".tif"); }

// A geoid operation of the dataset: its model's CRS, the vertical CRS it
// gives heights (or depths) of, and its file. With N the file's value at the
// point on the model's CRS and h the ellipsoidal height there, the height
// is H = h - N and the depth D = N - h, whatever the method's name says (the
// dataset has a depth CRS as the target of a height method).
struct Geoid {
  const Operation* op = nullptr;
  int model = 0;     // the geographic 3D CRS
  int target = 0;    // the operation's target: vertical or compound
  Vertical vertical;  // the target's vertical CRS
  std::string file;
};
const Operation& geoid_op(const Geoid& g) { return *g.op; }

std::vector<Geoid> file_geoids(const Dataset& ds) {
  std::vector<Geoid> out;
  for (const auto& [code, op] : ds.operations) {
    if (op.deprecated || op.type != "transformation") continue;
    auto m = ds.methods.find(op.method);
    if (m == ds.methods.end()) continue;
    const std::string& name = m->second.name;
    if (!name.starts_with("Geographic3D to ") && !name.starts_with("Geog3D to Geog2D+")) continue;
    auto f = op.params.find(8666);
    if (f == op.params.end() || !grid_file_read(f->second.file)) continue;
    const Crs* s = ds.crs(op.source);
    const Crs* t = ds.crs(op.target);
    if (!s || !t || s->kind != "geographic 3d") continue;
    const int vcode = t->kind == "compound" ? t->vertical : t->code;
    const std::optional<Vertical> v = vertical_of(ds, vcode);
    if (!v || op.extents.empty()) continue;
    out.push_back(Geoid{&op, op.source, op.target, *v, f->second.file});
  }
  return out;
}

// The grids of the files, over the union of their operations' areas and a
// degree around them.
std::map<std::string, Grid> grids_for(const std::vector<Geoid>& geoids, bool sloped) {
  std::map<std::string, Box> boxes;
  for (const Geoid& g : geoids) {
    Box b = g.op->extents.front();
    if (b.east < b.west) b.east += 360.0;
    auto [it, fresh] = boxes.emplace(g.file, b);
    if (!fresh) {
      it->second.south = std::min(it->second.south, b.south);
      it->second.north = std::max(it->second.north, b.north);
      it->second.west = std::min(it->second.west, b.west);
      it->second.east = std::max(it->second.east, b.east);
    }
  }
  std::map<std::string, Grid> out;
  int i = 0;
  for (const auto& [file, b] : boxes) {
    Grid g;
    g.south = std::floor(b.south) - 1.0;
    g.west = std::floor(b.west) - 1.0;
    g.rows = static_cast<int>(std::ceil((std::ceil(b.north) + 1.0 - g.south) / g.inc)) + 1;
    g.cols = static_cast<int>(std::ceil((std::ceil(b.east) + 1.0 - g.west) / g.inc)) + 1;
    g.base = 40.0;
    if (sloped) {
      // Each file its own slopes, rising northwards and falling eastwards.
      g.base = 20.0 + 3.0 * (i % 5);
      g.per_lat = 1.5 + 0.25 * (i % 3);
      g.per_lon = -0.4 - 0.1 * (i % 4);
    }
    ++i;
    out.emplace(file, g);
  }
  return out;
}

class GeoidCheck {
 public:
  GeoidCheck(const std::vector<Geoid>& geoids, const std::map<std::string, Grid>& grids, Report& r)
      : geoids_(geoids), grids_(grids), report_(r) {}

  void check(const Geoid& g, std::mt19937_64& rng) {
    const Box& area = g.op->extents.front();
    for (int n = 0; n < 2; ++n) {
      const double m = std::min(0.05, (area.north - area.south) * 0.1);
      const double lat = area.south + m + (area.north - area.south - 2.0 * m) * unit_draw(rng);
      const double east = area.west <= area.east ? area.east : area.east + 360.0;
      const double mw = std::min(0.05, (east - area.west) * 0.1);
      double lon = area.west + mw + (east - area.west - 2.0 * mw) * unit_draw(rng);
      if (lon > 180.0) lon -= 360.0;
      const double h = 50.0 + 500.0 * unit_draw(rng);
      run_point(g, lat, lon, h);
    }
  }

 private:
  // The height (metres up) the dataset's most accurate geoid operations of
  // the vertical datum that hold at the point give for an ellipsoidal
  // height on `start` (a geographic 3D CRS), each reached from `start` by
  // the transformer's road to the operation's model CRS.
  std::vector<double> expected(int start, int datum, double lon, double lat, double h, std::string* why) {
    std::vector<Geoid> holding;
    for (const Geoid& g : geoids_)
      if (g.vertical.datum == datum && holds_at(*g.op, lat, lon)) holding.push_back(g);
    std::vector<double> out;
    for (const Geoid& g : most_accurate(holding, &geoid_op)) {
      Triple on{lon, lat, h};
      if (g.model != start) {
        const Built& b = transformers_.get(epsg_end(start), epsg_end(g.model));
        if (!b.t) {
          *why = "no road to the model's CRS: " + b.error;
          continue;
        }
        const std::optional<Triple> p = run3(*b.t, on, why);
        if (!p) continue;
        on = *p;
      }
      out.push_back(on[2] - grids_.at(g.file).at(on[1], on[0]));
    }
    return out;
  }

  void run_point(const Geoid& g, double lat, double lon, double h) {
    const int datum = g.vertical.datum;
    // The ellipsoidal sides: the model's own CRS and WGS 84 (3D, 2D with a
    // height, a compound CRS with an ellipsoidal height).
    struct Start {
      End end;
      int geographic_3d;
    };
    const Start starts[] = {{epsg_end(g.model), g.model},
                            {epsg_end(4979), 4979},
                            {epsg_end(4326), 4979},
                            {wgs84_ellipsoidal(), 4979}};
    // The height sides: the vertical CRS, the operation's compound CRS, WGS
    // 84 with the vertical CRS.
    std::vector<End> targets{epsg_end(g.vertical.code)};
    if (g.target != g.vertical.code) targets.push_back(epsg_end(g.target));
    targets.push_back(wgs84_with(g.vertical.code));
    const std::string where = fmt(" at (%.6f, %.6f), h %.4f", lat, lon, h);
    for (const Start& s : starts) {
      std::string why;
      const std::vector<double> want_up = expected(s.geographic_3d, datum, lon, lat, h, &why);
      if (want_up.empty()) {
        ++report_.calls;
        report_.fail("geoid: expected value", s.end.label + where + ": " + why);
        continue;
      }
      std::vector<double> want;
      for (double w : want_up) want.push_back(g.vertical.value(w));
      for (const End& t : targets) {
        const std::string name = s.end.label + " -> " + t.label;
        ++report_.calls;
        if (g.vertical.depth) ++report_.depth_calls;
        const Built& b = transformers_.get(s.end, t);
        std::optional<Triple> got;
        if (!b.t) report_.fail("geoid: forwards", name + ": " + b.error);
        else if (!(got = run3(*b.t, {lon, lat, h}, &why))) report_.fail("geoid: forwards", name + where + ": fails: " + why);
        else if (!near_any((*got)[2], want))
          report_.fail("geoid: forwards", name + where + ": gives " + list({(*got)[2]}) + ", expected " + list(want));
        // And back from where the road landed, or from the expected value
        // where it went astray (a metre of datum shift moves the sloped
        // grids' values by a few hundredths of a millimetre).
        if (!got || !near_any((*got)[2], want)) got = Triple{lon, lat, want.front()};
        ++report_.calls;
        const std::string back = t.label + " -> " + s.end.label;
        const Built& r = transformers_.get(t, s.end);
        if (!r.t) {
          report_.fail("geoid: backwards", back + ": " + r.error);
          continue;
        }
        const std::optional<Triple> home = run3(*r.t, *got, &why);
        if (!home) {
          report_.fail("geoid: backwards", back + fmt(" from (%.6f, %.6f, %.4f)", (*got)[0], (*got)[1], (*got)[2]) +
                                               ": fails: " + why);
          continue;
        }
        if (std::fabs((*home)[2] - h) > kTolerance)
          report_.fail("geoid: backwards", back + fmt(" from (%.6f, %.6f, %.4f)", (*got)[0], (*got)[1], (*got)[2]) +
                                               ": gives " + list({(*home)[2]}) + ", the start " + list({h}));
      }
    }
  }

  const std::vector<Geoid>& geoids_;
  const std::map<std::string, Grid>& grids_;
  Report& report_;
  Transformers transformers_;
};

TEST(VerticalCheck, EveryGeoidGridFromEveryStart) {
  const Dataset& ds = epsg_dataset();
  const std::vector<Geoid> geoids = file_geoids(ds);
  ASSERT_GE(geoids.size(), 50u);
  for (const bool sloped : {false, true}) {
    // Each shape of grid in a folder of its own: the files have the
    // dataset's names.
    const OwnGridFolder folder(sloped ? "sloped" : "constant");
    const std::map<std::string, Grid> grids = grids_for(geoids, sloped);
    // The sloped GeoTIFF grids tie their cells' corners, the constant ones
    // their nodes.
    for (const auto& [file, grid] : grids) grid.write_as(folder.dir() / file, sloped);
    Report report;
    GeoidCheck check(geoids, grids, report);
    for (const std::uint64_t seed : kSeeds) {
      std::mt19937_64 rng(seed);
      for (const Geoid& g : geoids) check.check(g, rng);
    }
    std::printf("geoid operations %zu, files %zu\n", geoids.size(), grids.size());
    report.print(sloped ? "geoids, sloped grids" : "geoids, constant grids");
    EXPECT_GT(report.depth_calls, 0);
    EXPECT_EQ(report.failed, 0) << "see the failures printed above";
  }
}

// The hand-made constant grid's example: 40 m of nlgeo2018.gtx under NAP,
// from the model's CRS and from WGS 84.
TEST(VerticalCheck, KnownGeoid) {
  const std::vector<Geoid> geoids = file_geoids(epsg_dataset());
  const std::map<std::string, Grid> grids = grids_for(geoids, false);
  ASSERT_TRUE(grids.count("nlgeo2018.gtx"));
  const OwnGridFolder folder("known");
  grids.at("nlgeo2018.gtx").write(folder.dir() / "nlgeo2018.gtx");
  Transformers transformers;
  for (const int start : {11036, 4979}) {
    const Built& b = transformers.get(epsg_end(start), epsg_end(5709));
    ASSERT_TRUE(b.t) << start << ": " << b.error;
    std::string why;
    const std::optional<Triple> got = run3(*b.t, {5.0, 52.0, 100.0}, &why);
    ASSERT_TRUE(got) << start << ": " << why;
    EXPECT_NEAR((*got)[2], 60.0, kTolerance) << "EPSG:" << start << " -> EPSG:5709";
  }
}

}  // namespace
}  // namespace oracle

