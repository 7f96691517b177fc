// The inverse horizontal grid shift next to the edges of its grids, above
// all their outer edges: a grid's shifts carry the points along its edge off
// it, and an input there, on no grid, has its preimage on one.
//
// Random grids (one grid, a parent with nested children, lists of files;
// NTv2, GeoTIFF and NADCON) are written with random shifts, and a model of
// them is kept here, apart from the library: the node values as written, the
// sampling rule (the first grid in search order that holds a point, a child
// before its parent, bilinear in its cell) and the forward shift. On each
// cell the landing minus the input is one bilinear map of the position, so
// the points of the cell that land on the input are the roots of a
// quadratic: a brute-force search over every cell of every grid tells for
// each input whether a preimage exists, none does, or rounding decides (a
// root within a hair of a grid's edge, or a double root). Where one exists
// the inverse must answer with a point that lands on the input, by the
// step's forward shift and by the model's; where none does it must refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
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

// The inverse's promise: the forward shift of its answer lands this close
// to the input in both components (radians).
constexpr double kMapsBack = 1e-11;
// The model's landing of an answer lies this close to the input (degrees).
constexpr double kAgree = 1e-9;
// Sampling takes a longitude this far (degrees) off a grid's west or east
// edge as on it.
constexpr double kStrip = 1e-7;
// A root this close (degrees) to the edge of a grid the forward shift may
// take there is left to rounding.
constexpr double kNearEdge = 1e-8;

constexpr double kTurn = 6.283185307179586;

double wrap180(double d) { return std::remainder(d, 360.0); }

// One grid as written: nodes from the south-west corner, shifts in
// arc-seconds as stored (north and east positive).
struct ModelGrid {
  double west, south, inc_lon, inc_lat;
  int cols, rows;
  std::vector<float> dlat, dlon;  // node (column c, row r from the south) at r * cols + c

  double east() const { return west + inc_lon * (cols - 1); }
  double north() const { return south + inc_lat * (rows - 1); }
  float& lat_at(int c, int r) { return dlat[static_cast<std::size_t>(r * cols + c)]; }
  float& lon_at(int c, int r) { return dlon[static_cast<std::size_t>(r * cols + c)]; }
  double shift_lat(int c, int r) const { return dlat[static_cast<std::size_t>(r * cols + c)] / 3600.0; }
  double shift_lon(int c, int r) const { return dlon[static_cast<std::size_t>(r * cols + c)] / 3600.0; }

  // The longitude moved by a turn where that puts it on the grid, as
  // sampling places it.
  double place(double lon) const {
    if (lon < west && lon + 360 <= east() + kStrip) return lon + 360;
    if (lon > east() && lon - 360 >= west - kStrip) return lon - 360;
    return lon;
  }
  bool holds(double lon, double lat) const {
    const double x = place(lon);
    return lat >= south && lat <= north() && x >= west - kStrip && x <= east() + kStrip;
  }
  // The shift (degrees) at a point it holds: bilinear in its cell; west of
  // the first column the first cell goes on linearly, east of the last
  // column the column's values hold.
  std::array<double, 2> shift(double lon, double lat) const {
    const double fx = (place(lon) - west) / inc_lon, fy = (lat - south) / inc_lat;
    const int c = std::clamp(static_cast<int>(std::floor(fx)), 0, cols - 2);
    const int r = std::clamp(static_cast<int>(std::floor(fy)), 0, rows - 2);
    const double s = std::min(fx - c, 1.0), t = fy - r;
    const auto at = [&](auto value) {
      return (1 - s) * (1 - t) * value(c, r) + s * (1 - t) * value(c + 1, r) + (1 - s) * t * value(c, r + 1) +
             s * t * value(c + 1, r + 1);
    };
    return {at([&](int i, int j) { return shift_lon(i, j); }), at([&](int i, int j) { return shift_lat(i, j); })};
  }
  double largest_shift() const {
    double m = 0;
    for (std::size_t i = 0; i < dlat.size(); ++i) m = std::max({m, std::abs(dlat[i] / 3600.0), std::abs(dlon[i] / 3600.0)});
    return m;
  }
};

// The grids in the order the forward shift tries them: the files in list
// order, each one's finest grids first.
struct Model {
  std::vector<ModelGrid> grids;

  int taken(double lon, double lat) const {
    for (std::size_t k = 0; k < grids.size(); ++k)
      if (grids[k].holds(lon, lat)) return static_cast<int>(k);
    return -1;
  }
  std::optional<std::array<double, 2>> forward(double lon, double lat) const {
    const int k = taken(lon, lat);
    if (k < 0) return std::nullopt;
    const auto d = grids[static_cast<std::size_t>(k)].shift(lon, lat);
    return std::array{lon + d[0], lat + d[1]};
  }
  // How far (degrees) the landing of (lon, lat) misses (qlon, qlat); inf off
  // every grid.
  double miss(double lon, double lat, double qlon, double qlat) const {
    const auto at = forward(lon, lat);
    if (!at) return INFINITY;
    return std::max(std::abs(wrap180((*at)[0] - qlon)), std::abs((*at)[1] - qlat));
  }
  double largest_shift() const {
    double m = 0;
    for (const ModelGrid& g : grids) m = std::max(m, g.largest_shift());
    return m;
  }
};

enum class Preimage { Exists, None, Either };

// Whether (lon, lat) lies within kNearEdge of an edge of grid g, the strips
// that sampling takes beyond its west and east edges counted as edges too.
bool near_edge(const ModelGrid& g, double lon, double lat) {
  const double x = g.west + wrap180(lon - g.west);
  const double strip = 3 * kStrip + kNearEdge;
  const bool lat_in = lat >= g.south - kNearEdge && lat <= g.north() + kNearEdge;
  const bool lon_in = x >= g.west - strip && x <= g.east() + strip;
  const bool on_lat_edge = std::abs(lat - g.south) <= kNearEdge || std::abs(lat - g.north()) <= kNearEdge;
  const bool on_lon_edge = (x >= g.west - strip && x <= g.west + kNearEdge) || (x >= g.east() - kNearEdge && x <= g.east() + strip);
  return (on_lat_edge && lon_in) || (on_lon_edge && lat_in);
}

// Brute force over every cell of every grid.
Preimage search(const Model& m, double qlon, double qlat) {
  bool either = false;
  for (std::size_t k = 0; k < m.grids.size(); ++k) {
    const ModelGrid& g = m.grids[k];
    // The input in the grid's longitudes.
    const double qx = g.west + wrap180(qlon - g.west);
    for (int r = 0; r + 1 < g.rows; ++r)
      for (int c = 0; c + 1 < g.cols; ++c) {
        // Landing minus input at the corners (i along longitude, j along
        // latitude), then as a + b s + cc t + d s t over the cell.
        std::array<std::array<std::array<double, 2>, 2>, 2> v;
        double lo0 = INFINITY, hi0 = -INFINITY, lo1 = INFINITY, hi1 = -INFINITY;
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < 2; ++j) {
            const double lon = g.west + g.inc_lon * (c + i), lat = g.south + g.inc_lat * (r + j);
            v[i][j] = {lon + g.shift_lon(c + i, r + j) - qx, lat + g.shift_lat(c + i, r + j) - qlat};
            lo0 = std::min(lo0, v[i][j][0]), hi0 = std::max(hi0, v[i][j][0]);
            lo1 = std::min(lo1, v[i][j][1]), hi1 = std::max(hi1, v[i][j][1]);
          }
        // A bilinear map keeps within the hull of its corners (the strips
        // beyond the outer columns reach a little farther).
        constexpr double kHull = 1e-6;
        if (lo0 > kHull || hi0 < -kHull || lo1 > kHull || hi1 < -kHull) continue;
        std::array<double, 2> a, b, cc, d;
        for (std::size_t x = 0; x < 2; ++x) {
          a[x] = v[0][0][x];
          b[x] = v[1][0][x] - v[0][0][x];
          cc[x] = v[0][1][x] - v[0][0][x];
          d[x] = v[1][1][x] - v[1][0][x] - v[0][1][x] + v[0][0][x];
        }
        const auto cross = [](const std::array<double, 2>& x, const std::array<double, 2>& y) {
          return x[0] * y[1] - x[1] * y[0];
        };
        // (a + cc t) x (b + d t) = 0 gives t, then s.
        const double k2 = cross(cc, d), k1 = cross(a, d) + cross(cc, b), k0 = cross(a, b);
        std::vector<double> ts;
        const double scale = std::max({std::abs(k2), std::abs(k1), std::abs(k0)});
        if (std::abs(k2) <= 1e-14 * scale) {
          if (k1 != 0) ts.push_back(-k0 / k1);
        } else {
          const double disc = k1 * k1 - 4 * k2 * k0;
          if (std::abs(disc) <= 1e-10 * k1 * k1) either = true;  // a double root: rounding decides
          if (disc >= 0) {
            const double root = std::sqrt(disc);
            const double q2 = -0.5 * (k1 + (k1 >= 0 ? root : -root));
            ts.push_back(q2 / k2);
            if (q2 != 0) ts.push_back(k0 / q2);
          }
        }
        for (const double t : ts) {
          const std::array<double, 2> e{b[0] + d[0] * t, b[1] + d[1] * t};
          const double ee = e[0] * e[0] + e[1] * e[1];
          if (!(ee > 0)) continue;
          const double s = -((a[0] + cc[0] * t) * e[0] + (a[1] + cc[1] * t) * e[1]) / ee;
          // The strips beyond the west and east edges, and a rounding
          // beyond any cell.
          constexpr double kCell = 1e-9;
          const double strip = 3 * kStrip / g.inc_lon;
          const double s_lo = c == 0 ? -strip : -kCell, s_hi = c + 2 == g.cols ? 1 + strip : 1 + kCell;
          if (s < s_lo || s > s_hi || t < -kCell || t > 1 + kCell) continue;
          const double lon = g.west + g.inc_lon * (c + s), lat = g.south + g.inc_lat * (r + t);
          bool close_to_edge = false;
          for (std::size_t j = 0; j <= k; ++j) close_to_edge = close_to_edge || near_edge(m.grids[j], lon, lat);
          if (close_to_edge) {
            either = true;
            continue;
          }
          if (m.taken(lon, lat) != static_cast<int>(k)) continue;  // a grid before it holds the root
          const double miss = m.miss(lon, lat, qlon, qlat);
          if (miss <= 1e-10) return Preimage::Exists;
          // Next to a double root the root itself is as exact as the
          // square root of the rounding.
          if (miss > 1e-6) throw std::runtime_error("a root of the model's cell that does not land on the input");
          either = true;
        }
      }
  }
  return either ? Preimage::Either : Preimage::None;
}

// ------------------------------------------------------------ grid files

enum class Format { Ntv2, GeoTiff, Nadcon };

// A grid with random shifts: `bias` (arc-seconds) the same for every node
// of the grid, each node `noise` more at most either way.
ModelGrid random_grid(std::mt19937_64& rng, double west, double south, double inc, int cols, int rows,
                      std::array<double, 2> bias, double noise) {
  ModelGrid g{west, south, inc, inc, cols, rows, {}, {}};
  std::uniform_real_distribution<double> u(-noise, noise);
  for (int k = 0; k < cols * rows; ++k) {
    g.dlat.push_back(static_cast<float>(bias[1] + u(rng)));
    g.dlon.push_back(static_cast<float>(bias[0] + u(rng)));
  }
  return g;
}

tf::Ntv2SubGridSpec ntv2_sub(const ModelGrid& g, const std::string& name, const std::string& parent) {
  tf::Ntv2SubGridSpec s;
  s.name = name;
  s.parent = parent;
  s.s_lat = g.south * 3600, s.n_lat = g.north() * 3600;
  s.w_long = -g.west * 3600, s.e_long = -g.east() * 3600;  // positive west
  s.lat_inc = g.inc_lat * 3600, s.long_inc = g.inc_lon * 3600;
  for (int r = 0; r < g.rows; ++r)
    for (int c = g.cols - 1; c >= 0; --c) {  // each row from east to west
      const std::size_t i = static_cast<std::size_t>(r * g.cols + c);
      s.nodes.emplace_back(g.dlat[i], -g.dlon[i]);
    }
  return s;
}

tf::GridTiffSpec tiff_image(const ModelGrid& g) {
  tf::GridTiffSpec s;
  s.width = static_cast<std::uint32_t>(g.cols);
  s.height = static_cast<std::uint32_t>(g.rows);
  s.spp = 2;
  s.pixel_scale = {g.inc_lon, g.inc_lat, 0};
  s.tiepoint = {0, 0, 0, g.west, g.north(), 0};
  for (int r = g.rows - 1; r >= 0; --r)  // from the north
    for (int c = 0; c < g.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * g.cols + c);
      s.samples.insert(s.samples.end(), {g.dlat[i], g.dlon[i]});
    }
  s.metadata = gdal_metadata({{"TYPE", "HORIZONTAL_OFFSET"}},
                             {{"latitude_offset", "arc-second", ""}, {"longitude_offset", "arc-second", "east"}});
  return s;
}

std::pair<Bytes, Bytes> nadcon_pair(const ModelGrid& g) {
  tf::NadconSpec lat, lon;
  for (tf::NadconSpec* s : {&lat, &lon}) {
    s->columns = g.cols, s->rows = g.rows;
    s->west = static_cast<float>(g.west), s->south = static_cast<float>(g.south);
    s->lon_inc = static_cast<float>(g.inc_lon), s->lat_inc = static_cast<float>(g.inc_lat);
  }
  for (std::size_t i = 0; i < g.dlat.size(); ++i) {  // rows from the south, each from the west
    lat.values.push_back(g.dlat[i]);
    lon.values.push_back(-g.dlon[i]);  // positive west
  }
  return {tf::nadcon(lat), tf::nadcon(lon)};
}

// One file of a parent and its children (each a child of the one before
// when `chain`, else of the parent), in `order` for the model: finest first.
Bytes grid_file(Format format, const std::vector<ModelGrid>& family, bool chain, std::mt19937_64& rng) {
  if (format == Format::Ntv2) {
    std::vector<tf::Ntv2SubGridSpec> subs;
    for (std::size_t i = 0; i < family.size(); ++i)
      subs.push_back(ntv2_sub(family[i], "G" + std::to_string(i),
                              i == 0 ? "NONE" : "G" + std::to_string(chain ? i - 1 : 0)));
    // Sub-grids in any order in the file: a child is found by its parent's name.
    std::shuffle(subs.begin(), subs.end(), rng);
    return tf::ntv2(subs, rng() % 2 == 0);
  }
  tf::TiffFile file(rng() % 2 == 0);
  std::vector<std::size_t> images(family.size());
  for (std::size_t i = 0; i < images.size(); ++i) images[i] = i;
  std::shuffle(images.begin(), images.end(), rng);
  for (std::size_t i : images) tf::grid_tiff(file, tiff_image(family[i]));
  return std::move(file.bytes());
}

// A random configuration: its files, the `grids` list that names them and
// the model of the grids in search order.
struct Config {
  Format format;
  Files files;
  std::string list;
  Model model;
  std::string what;
};

// A child over whole cells of `parent` (possibly reaching its edges), with
// `split` child cells to a parent cell and shifts that differ from the
// parent's at its border.
ModelGrid random_child(std::mt19937_64& rng, const ModelGrid& parent, int split, double noise) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int c0 = pick(0, parent.cols - 2), c1 = pick(c0 + 1, parent.cols - 1);
  int r0 = pick(0, parent.rows - 2), r1 = pick(r0 + 1, parent.rows - 1);
  // Never the parent's whole extent: a GeoTIFF image ranks as a child by
  // lying inside another and being smaller.
  if (c1 - c0 == parent.cols - 1 && r1 - r0 == parent.rows - 1) {
    if (parent.cols > 2) --c1;
    else if (parent.rows > 2) --r1;
  }
  const double inc = parent.inc_lon / split;
  std::uniform_real_distribution<double> u(-noise, noise);
  return random_grid(rng, parent.west + parent.inc_lon * c0, parent.south + parent.inc_lat * r0, inc,
                     (c1 - c0) * split + 1, (r1 - r0) * split + 1, {parent.dlon[0] + u(rng), parent.dlat[0] + u(rng)},
                     noise / split);
}

Config random_config(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto within = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  Config cfg;
  cfg.format = std::array{Format::Ntv2, Format::GeoTiff, Format::Nadcon}[seed % 3];
  const int layout = static_cast<int>(seed / 3 % 4);  // one grid, nested, two files, an absent optional file first
  // Spacing, and shifts up to 0.4 of it: realistic ones (a few arc-seconds)
  // on some seeds, some that fold the map on others.
  const bool nadcon = cfg.format == Format::Nadcon;
  const double inc = nadcon ? 0.125 : std::array{0.25, 0.5}[static_cast<std::size_t>(pick(0, 1))];
  const double scale = inc * 3600 * std::pow(10.0, within(-3, 0));
  const double noise = scale * within(0.0, seed % 5 == 0 ? 0.6 : 0.15);
  const auto bias = [&] { return std::array{within(-0.3, 0.3) * scale, within(-0.3, 0.3) * scale}; };
  const int cols = nadcon ? pick(23, 26) : pick(3, 7), rows = pick(2, 6);
  // West at the antimeridian on some seeds, east at it on others.
  double west = inc * std::floor(within(-40, 40) / inc);
  if (seed % 7 == 1) west = -180;
  if (seed % 7 == 2) west = 180 - inc * (cols - 1);
  const double south = inc * std::floor(within(-60, 55) / inc);
  ModelGrid first = random_grid(rng, west, south, inc, cols, rows, bias(), noise);

  const char* ext = cfg.format == Format::Ntv2 ? ".gsb" : cfg.format == Format::GeoTiff ? ".tif" : ".las";
  const auto add_file = [&](const std::string& stem, std::vector<ModelGrid> family, bool chain) {
    const std::string name = stem + ext;
    if (nadcon) {
      auto [las, los] = nadcon_pair(family[0]);
      cfg.files.emplace(stem + ".las", std::move(las));
      cfg.files.emplace(stem + ".los", std::move(los));
    } else {
      cfg.files.emplace(name, grid_file(cfg.format, family, chain, rng));
    }
    cfg.list += (cfg.list.empty() ? "" : ",") + name;
    // Finest first: children of a chain from the last, else the children
    // (which do not overlap) before the parent.
    std::reverse(family.begin() + (chain ? 0 : 1), family.end());
    if (!chain) std::rotate(family.begin(), family.begin() + 1, family.end());
    for (ModelGrid& g : family) cfg.model.grids.push_back(std::move(g));
  };

  if (layout == 3) cfg.list = "@absent" + std::string(ext);
  if (layout == 1 && !nadcon) {
    // A child, and a grandchild in it or a second child beside it.
    std::vector<ModelGrid> family{first};
    family.push_back(random_child(rng, first, pick(0, 1) ? 2 : 4, noise));
    const bool chain = rng() % 2 == 0;
    if (chain) {
      family.push_back(random_child(rng, family[1], 2, noise / 2));
    } else {
      ModelGrid& p = family[0];
      const ModelGrid& c = family[1];
      // A sibling over the parent's cells east of the child, when there are any.
      const int c_end = static_cast<int>(std::lround((c.east() - p.west) / p.inc_lon));
      if (c_end + 1 < p.cols) {
        ModelGrid rest = p;
        rest.west = p.west + p.inc_lon * c_end;
        rest.cols = p.cols - c_end;
        ModelGrid sib = random_child(rng, rest, 2, noise);
        family.push_back(std::move(sib));
      }
    }
    cfg.what = chain ? "a parent, its child and grandchild" : "a parent and children";
    add_file("g", std::move(family), chain);
  } else {
    add_file("g", {first}, false);
    cfg.what = "one grid";
  }
  if (layout == 2) {
    // A second file over or beside the first, with shifts of its own.
    const int cols2 = nadcon ? pick(23, 26) : pick(3, 6), rows2 = pick(2, 5);
    const double west2 = first.west + inc * pick(-cols2 + 1, first.cols - 1);
    const double south2 = first.south + inc * pick(-rows2 + 1, first.rows - 1);
    add_file("h", {random_grid(rng, west2, south2, inc, cols2, rows2, bias(), noise)}, false);
    cfg.what += " and a second file";
  }
  if (layout == 3) cfg.what += " after an absent optional file";
  return cfg;
}

// ------------------------------------------------------------ the check

struct Compiled {
  tervane_engine::Pj pj;
  bool backwards;  // the nadgrids option runs the shift backwards
  ProjResult<Xyzt> forward(const Xyzt& c) const { return backwards ? pj.inverse(c) : pj.forward(c); }
  ProjResult<Xyzt> inverse(const Xyzt& c) const { return backwards ? pj.forward(c) : pj.inverse(c); }
};

Compiled compile(const std::string& text, const Files& files, bool backwards) {
  auto built = tervane_engine::create::create_single(tervane_engine::params::parse(text), tervane_engine::Context(files));
  if (!built) throw std::runtime_error(text + ": " + built.error().message());
  return {std::move(built).value(), backwards};
}

std::string show(double lon, double lat) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << lon << ", " << lat << ")";
  return s.str();
}

struct Figures {
  long inputs = 0, off_grids = 0, off_with_preimage = 0, off_without = 0;
  long with_preimage = 0, without = 0, either = 0, runs = 0;
  double worst_model = 0, worst_step = 0, worst_off = 0;  // degrees; the last for inputs off every grid
};

// Inputs next to every edge of every grid, within 1.5 times the largest
// shift of any grid: half of them anywhere there, half the landings of
// points of the grids next to the edge.
std::vector<std::array<double, 2>> inputs_near_edges(const Model& m, std::mt19937_64& rng, int per_edge) {
  const auto within = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const double reach = m.largest_shift() + 1e-6;
  std::vector<std::array<double, 2>> out;
  for (const ModelGrid& g : m.grids)
    for (int edge = 0; edge < 4; ++edge)
      for (int n = 0; n < per_edge; ++n) {
        const bool landing = n % 2 == 1;
        const double across = landing ? within(0, reach) : within(-1.5 * reach, 1.5 * reach);
        double lon, lat;
        // Along the edge, beyond its ends by the reach for any input; a
        // point that lands is one of the grid.
        const double margin = landing ? 0 : reach;
        if (edge < 2) {  // south, north
          lon = within(g.west - margin, g.east() + margin);
          lat = edge == 0 ? g.south + across : g.north() - across;
        } else {  // west, east
          lat = within(g.south - margin, g.north() + margin);
          lon = edge == 2 ? g.west + across : g.east() - across;
        }
        if (landing) {
          const auto at = m.forward(lon, lat);
          if (!at) continue;
          lon = (*at)[0], lat = (*at)[1];
        }
        out.push_back({wrap180(lon), lat});
      }
  return out;
}

TEST(GridShiftOuterEdge, InverseAnswersWhereAGridPointLandsAndRefusesElsewhere) {
  struct Way {
    const char* prefix;
    bool backwards;
    bool nadcon;  // reads NADCON pairs
  };
  const Way ways[] = {{"+proj=hgridshift +grids=", false, true},
                      {"+proj=gridshift +grids=", false, false},
                      {"+proj=longlat +ellps=GRS80 +nadgrids=", true, true}};
  Figures fig;
  int failures = 0;
  constexpr std::uint64_t kSeeds = 600;
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    const Config cfg = random_config(seed);
    std::mt19937_64 rng(seed * 7919);
    struct Input {
      double lon, lat;
      Preimage want;
      bool off;
    };
    std::vector<Input> inputs;
    for (const auto& [qlon, qlat] : inputs_near_edges(cfg.model, rng, 24)) {
      const Input in{qlon, qlat, search(cfg.model, qlon, qlat), cfg.model.taken(qlon, qlat) < 0};
      inputs.push_back(in);
      ++fig.inputs;
      fig.off_grids += in.off;
      fig.off_with_preimage += in.off && in.want == Preimage::Exists;
      fig.off_without += in.off && in.want == Preimage::None;
      fig.with_preimage += in.want == Preimage::Exists;
      fig.without += in.want == Preimage::None;
      fig.either += in.want == Preimage::Either;
    }
    for (const Way& way : ways) {
      if (cfg.format == Format::Nadcon && !way.nadcon) continue;
      const std::string text = way.prefix + cfg.list;
      const Compiled step = compile(text, cfg.files, way.backwards);
      for (const Input& in : inputs) {
        ++fig.runs;
        const auto got = step.inverse({in.lon * kDeg, in.lat * kDeg, 0, 0});
        std::string wrong;
        if (got) {
          const double lon = (*got)[0] / kDeg, lat = (*got)[1] / kDeg;
          const double model_miss = cfg.model.miss(lon, lat, in.lon, in.lat);
          const auto there = step.forward(*got);
          const double step_miss = there ? std::max(std::abs(std::remainder((*there)[0] - in.lon * kDeg, kTurn)),
                                                    std::abs((*there)[1] - in.lat * kDeg))
                                         : INFINITY;
          if (in.want == Preimage::None) {
            wrong = "answered by " + show(lon, lat) + " where no point lands (the model's landing misses by " +
                    std::to_string(model_miss) + " degrees)";
          } else if (!(step_miss <= kMapsBack) || !(model_miss <= kAgree)) {
            wrong = "answered by " + show(lon, lat) + ", whose landing misses by " + std::to_string(step_miss) +
                    " rad (the model's by " + std::to_string(model_miss) + " degrees)";
          } else {
            fig.worst_model = std::max(fig.worst_model, model_miss);
            if (in.off) fig.worst_off = std::max(fig.worst_off, model_miss);
            fig.worst_step = std::max(fig.worst_step, step_miss / kDeg);
          }
        } else if (in.want == Preimage::Exists) {
          wrong = "refused (" + got.error().message() + ") where a preimage exists";
        } else if (got.error() != ProjError::OutsideGrid) {
          wrong = "refused with " + got.error().message();
        }
        if (!wrong.empty() && ++failures <= 10)
          ADD_FAILURE() << text << " (" << cfg.what << "), seed " << seed << ", inverse of " << show(in.lon, in.lat)
                        << (in.off ? " (off every grid)" : "") << ": " << wrong;
      }
    }
  }
  EXPECT_EQ(failures, 0);
  std::printf(
      "%ld inputs next to grid edges (%ld inverses), %ld off every grid (%ld with a preimage, %ld without); in all "
      "%ld with a preimage, %ld without, %ld decided by rounding; worst landing of an answer: %.3g degrees by the "
      "model, %.3g by the step (%.3g by the model for inputs off every grid)\n",
      fig.inputs, fig.runs, fig.off_grids, fig.off_with_preimage, fig.off_without, fig.with_preimage, fig.without,
      fig.either, fig.worst_model, fig.worst_step, fig.worst_off);
  // The configurations leave inputs of every kind off the grids.
  EXPECT_GT(fig.off_with_preimage, 1000);
  EXPECT_GT(fig.off_without, 1000);
}

// Biquadratic interpolation is no bilinear map of a cell: the landings of
// random points next to the outer edges, off every grid, map back by the
// step's own forward shift.
TEST(GridShiftOuterEdge, BiquadraticLandingsOffTheGridsMapBack) {
  int failures = 0, off = 0;
  for (std::uint64_t seed = 1; seed <= 60; ++seed) {
    Config cfg = random_config(seed);
    if (cfg.format == Format::Nadcon) continue;
    const Compiled step = compile("+proj=gridshift +interpolation=biquadratic +grids=" + cfg.list, cfg.files, false);
    std::mt19937_64 rng(seed);
    const auto within = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const double reach = cfg.model.largest_shift();
    for (int n = 0; n < 400; ++n) {
      // A point of a grid within the shifts' reach of one of its edges.
      const ModelGrid& g = cfg.model.grids[rng() % cfg.model.grids.size()];
      double lon = within(g.west, g.east()), lat = within(g.south, g.north());
      const double across = within(0, std::min(reach, g.north() - g.south));
      switch (n % 4) {
        case 0: lat = g.south + across; break;
        case 1: lat = g.north() - across; break;
        case 2: lon = g.west + std::min(across, g.east() - g.west); break;
        default: lon = g.east() - std::min(across, g.east() - g.west); break;
      }
      const auto image = step.forward({lon * kDeg, lat * kDeg, 0, 0});
      if (!image || cfg.model.taken(wrap180((*image)[0] / kDeg), (*image)[1] / kDeg) >= 0) continue;
      ++off;
      const auto got = step.inverse(*image);
      const auto there = got ? step.forward(*got) : got;
      const bool ok = there && std::abs(std::remainder((*there)[0] - (*image)[0], kTurn)) <= kMapsBack &&
                      std::abs((*there)[1] - (*image)[1]) <= kMapsBack;
      if (!ok && ++failures <= 5)
        ADD_FAILURE() << cfg.list << " (" << cfg.what << "), seed " << seed << ": the landing "
                      << show((*image)[0] / kDeg, (*image)[1] / kDeg) << " of " << show(lon, lat) << ": "
                      << (got ? "answered by " + show((*got)[0] / kDeg, (*got)[1] / kDeg) : got.error().message());
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(off, 500);
}

}  // namespace
}  // namespace tervane_transformations::testing
