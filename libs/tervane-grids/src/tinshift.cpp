/*
 * Reads a triangulated shift file written as JSON and moves points through its triangles. The
 * document is checked and flattened into one array of vertex numbers and one of corner indices,
 * over which a bucket grid is built for the source positions and, for files that shift
 * horizontally, another for the target positions. A point is looked up in the matching grid to get
 * a triangle and three weights, and the result is the corners' values blended by those weights.
 * Going forward searches source positions and blends target ones; going back does the reverse.
 */
#include "tervane_grids/tinshift.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json.hpp"
#include "support/numeric.hpp"
#include "support/unicode.hpp"

namespace tervane_grids {

using tervane_core::fail;
using tervane_core::ProjError;

std::string_view debug_name(FallbackStrategy s) noexcept {
  switch (s) {
    case FallbackStrategy::None: return "None";
    case FallbackStrategy::NearestSide: return "NearestSide";
    case FallbackStrategy::NearestCentroid: return "NearestCentroid";
  }
  // Reached only by a value outside the enumerators.
  return "None";
}

namespace {

// ---------------------------------------------------------------------------
// Diagnostic text: "Type { field: value, ... }".

class Fields {
 public:
  // Calls are chained on one object, and `finish` moves the text out, so it comes last and once. A
  // type without fields prints as its bare name.
  explicit Fields(std::string_view type) : out_(type) {}
  Fields& raw(std::string_view name, std::string_view v) {
    start(name);
    out_ += v;
    return *this;
  }
  Fields& text(std::string_view name, std::string_view v) {
    start(name);
    out_ += '"';
    for (char c : v) {
      // Quotes and backslashes are escaped; other characters, line breaks included, are copied as
      // they are.
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
    return *this;
  }
  Fields& num(std::string_view name, double v) {
    start(name);
    support::append_f64_shortest(out_, v);
    return *this;
  }
  Fields& count(std::string_view name, std::size_t v) { return raw(name, std::to_string(v)); }
  Fields& flag(std::string_view name, bool v) { return raw(name, v ? "true" : "false"); }
  std::string finish() {
    out_ += any_ ? " }" : "";
    return std::move(out_);
  }

 private:
  void start(std::string_view name) {
    // The first field opens the brace and later ones add a comma; `finish` closes the brace only
    // if one was opened.
    out_ += any_ ? ", " : " { ";
    any_ = true;
    out_ += name;
    out_ += ": ";
  }
  std::string out_;
  bool any_ = false;
};

// `item` appends the text of one element to the string it is given; an empty range gives `[]`.
template <class It, class F>
std::string list(It begin, It end, F&& item) {
  std::string out = "[";
  for (It it = begin; it != end; ++it) {
    if (it != begin) out += ", ";
    item(out, *it);
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Document reading.

using json::Object;
using json::Value;

// Every refusal in this file is this one error, without saying which key or row was at fault.
constexpr auto kIllegal = ProjError::IllegalParameterValue;

// The pointer leads into the parsed document and is good only while that document lives. An absent
// key and a value of another type fail alike.
ProjResult<const std::string*> get_required_string(const Object& obj, std::string_view key) {
  const Value* v = json::find(obj, key);
  if (!v || !v->string()) return fail(kIllegal);
  return v->string();
}

ProjResult<const json::Array*> get_required_array(const Object& obj, std::string_view key) {
  const Value* v = json::find(obj, key);
  if (!v || !v->array()) return fail(kIllegal);
  return v->array();
}

// The key's string value; the empty text when the key is absent; an error
// when it holds anything but a string.
ProjResult<std::string> get_opt_string(const Object& obj, std::string_view key) {
  const Value* v = json::find(obj, key);
  if (!v) return std::string();
  if (!v->string()) return fail(kIllegal);
  return *v->string();
}

// Positions of the named columns, each the last place the name occurs.
template <std::size_t N>
ProjResult<std::array<std::optional<std::size_t>, N>> column_positions(
    const json::Array& columns, const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::size_t>, N> pos{};
  // Names that are not asked for are passed over, so extra columns are allowed; an entry that is
  // not a string fails the whole file.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string* s = columns[i].string();
    if (!s) return fail(kIllegal);
    for (std::size_t k = 0; k < N; ++k)
      if (*s == names[k]) pos[k] = i;
  }
  return pos;
}

// `i` must lie within the row; callers compare the row's length with the column list first. `f`
// holds the value for integer literals too.
ProjResult<double> number_at(const json::Array& row, std::size_t i) {
  const json::Number* n = row[i].number();
  if (!n) return fail(kIllegal);
  return n->f;
}

}  // namespace

// Either the whole document is accepted or an error is returned; no partly filled file gets out.
ProjResult<TinShiftFile> TinShiftFile::parse(std::string_view text) {
  // `doc` owns the tree that the references and pointers below lead into, so it has to live to the
  // end of the function.
  const auto doc = json::parse(text);
  if (!doc || !doc->object()) return fail(kIllegal);
  const Object& root = *doc->object();

  TinShiftFile f;
  f.file_type = *TRY(get_required_string(root, "file_type"));
  f.format_version = *TRY(get_required_string(root, "format_version"));
  f.name = TRY(get_opt_string(root, "name"));
  // Only the type of these keys is checked; their values are dropped.
  for (std::string_view key : {"version", "license", "description", "publication_date"})
    TRY(get_opt_string(root, key));

  if (const Value* v = json::find(root, "fallback_strategy")) {
    // The key is accepted only in format version 1.1, even when its value is `none`; without the
    // key the member's default stays.
    if (!v->string() || f.format_version != "1.1") return fail(kIllegal);
    const std::string& s = *v->string();
    if (s == "none") f.fallback_strategy = FallbackStrategy::None;
    else if (s == "nearest_side") f.fallback_strategy = FallbackStrategy::NearestSide;
    else if (s == "nearest_centroid") f.fallback_strategy = FallbackStrategy::NearestCentroid;
    else return fail(kIllegal);
  }
  if (const Value* v = json::find(root, "authority"); v && !v->object()) return fail(kIllegal);
  if (const Value* v = json::find(root, "links")) {
    if (!v->array()) return fail(kIllegal);
    for (const Value& link : *v->array())
      if (!link.object()) return fail(kIllegal);
  }
  f.input_crs = TRY(get_opt_string(root, "input_crs"));
  f.output_crs = TRY(get_opt_string(root, "output_crs"));

  // Order and repeats do not matter, since each name only sets a flag. An empty array leaves both
  // flags off, and points then keep their coordinates.
  for (const Value& c : *TRY(get_required_array(root, "transformed_components"))) {
    const std::string* s = c.string();
    if (s && *s == "horizontal") f.transform_horizontal = true;
    else if (s && *s == "vertical") f.transform_vertical = true;
    else return fail(kIllegal);
  }

  const json::Array& vcols = *TRY(get_required_array(root, "vertices_columns"));
  if (vcols.empty()) return fail(kIllegal);
  const json::Array& tcols = *TRY(get_required_array(root, "triangles_columns"));
  if (tcols.empty()) return fail(kIllegal);
  const json::Array& vertices = *TRY(get_required_array(root, "vertices"));
  const json::Array& triangles = *TRY(get_required_array(root, "triangles"));

  // These values index `vpos`, so their order must match `kVertexColumns`.
  enum { SourceX, SourceY, SourceZ, TargetX, TargetY, TargetZ, OffsetZ };
  static constexpr std::array<std::string_view, 7> kVertexColumns = {
      "source_x", "source_y", "source_z", "target_x", "target_y", "target_z", "offset_z"};
  static constexpr std::array<std::string_view, 3> kTriangleColumns = {"idx_vertex1", "idx_vertex2",
                                                                       "idx_vertex3"};
  const auto vpos = TRY(column_positions(vcols, kVertexColumns));
  if (!vpos[SourceX] || !vpos[SourceY]) return fail(kIllegal);
  if (f.transform_horizontal && (!vpos[TargetX] || !vpos[TargetY])) return fail(kIllegal);
  // `offset_z` wins when the file also has `source_z` and `target_z`; the pair is required only
  // without it.
  const bool use_offset_z = f.transform_vertical && vpos[OffsetZ].has_value();
  if (f.transform_vertical && !use_offset_z && (!vpos[SourceZ] || !vpos[TargetZ])) return fail(kIllegal);

  const auto tpos = TRY(column_positions(tcols, kTriangleColumns));
  if (!tpos[0] || !tpos[1] || !tpos[2]) return fail(kIllegal);

  // Each vertex is stored as source x and y, then target x and y if horizontal, then the height
  // offset if vertical: 2 to 5 numbers. The pushes below must keep this order and count.
  f.vertices_column_count = 2 + (f.transform_horizontal ? 2 : 0) + (f.transform_vertical ? 1 : 0);
  f.vertices.reserve(vertices.size() * f.vertices_column_count);
  for (const Value& v : vertices) {
    const json::Array* row = v.array();
    // Equal lengths keep every position found in `vcols` inside the row.
    if (!row || row->size() != vcols.size()) return fail(kIllegal);
    f.vertices.push_back(TRY(number_at(*row, *vpos[SourceX])));
    f.vertices.push_back(TRY(number_at(*row, *vpos[SourceY])));
    if (f.transform_horizontal) {
      f.vertices.push_back(TRY(number_at(*row, *vpos[TargetX])));
      f.vertices.push_back(TRY(number_at(*row, *vpos[TargetY])));
    }
    if (use_offset_z) {
      f.vertices.push_back(TRY(number_at(*row, *vpos[OffsetZ])));
    } else if (f.transform_vertical) {
      const double source_z = TRY(number_at(*row, *vpos[SourceZ]));
      const double target_z = TRY(number_at(*row, *vpos[TargetZ]));
      // Only the difference is kept, so later code deals with one form: heights 100 and 101.5
      // store 1.5.
      f.vertices.push_back(target_z - source_z);
    }
  }

  f.triangles.reserve(triangles.size());
  for (const Value& t : triangles) {
    const json::Array* row = t.array();
    if (!row || row->size() != tcols.size()) return fail(kIllegal);
    std::array<std::size_t, 3> corners{};
    for (std::size_t k = 0; k < 3; ++k) {
      const json::Number* n = (*row)[*tpos[k]].number();
      // An index must be written as a plain non-negative integer: `1.0`, `-1` and `"1"` are all
      // refused.
      const auto idx = n ? n->as_unsigned() : std::nullopt;
      // With this bound held here, the search can use corner indices without checking them again.
      if (!idx || *idx >= vertices.size()) return fail(kIllegal);
      corners[k] = static_cast<std::size_t>(*idx);
    }
    f.triangles.push_back(corners);
  }
  return f;
}

// Prints each vertex number and triangle, so the text grows with the file.
std::string TinShiftFile::debug() const {
  return Fields("TinShiftFile")
      .text("file_type", file_type)
      .text("format_version", format_version)
      .text("name", name)
      .text("input_crs", input_crs)
      .text("output_crs", output_crs)
      .raw("fallback_strategy", debug_name(fallback_strategy))
      .flag("transform_horizontal", transform_horizontal)
      .flag("transform_vertical", transform_vertical)
      .count("vertices_column_count", vertices_column_count)
      .raw("vertices", list(vertices.begin(), vertices.end(),
                            [](std::string& out, double v) { support::append_f64_shortest(out, v); }))
      .raw("triangles", list(triangles.begin(), triangles.end(),
                             [](std::string& out, const std::array<std::size_t, 3>& t) {
                               out += '[' + std::to_string(t[0]) + ", " + std::to_string(t[1]) + ", " +
                                      std::to_string(t[2]) + ']';
                             }))
      .finish();
}

// ---------------------------------------------------------------------------
// Bucket grid.

SpatialGrid SpatialGrid::empty() {
  SpatialGrid g;
  // The bounds are inverted, so an ordinary point lies outside and the search goes straight to the
  // fallback.
  g.x_min = g.y_min = std::numeric_limits<double>::max();
  g.x_max = g.y_max = -std::numeric_limits<double>::max();
  g.cols = g.rows = 1;
  g.cell_x = g.cell_y = 1.0;
  // One cell whose items run from 0 to 0, that is, none.
  g.cell_start = {0, 0};
  return g;
}

SpatialGrid SpatialGrid::build(const TinShiftFile& file, bool target) {
  // Without a single complete vertex there is nothing to place.
  if (file.vertices_column_count == 0 || file.vertices_column_count > file.vertices.size()) return empty();
  const std::size_t nv = file.vertex_count();
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  for (std::size_t v = 0; v < nv; ++v) {
    const double x = file.x(v, target);
    const double y = file.y(v, target);
    // NaN is skipped for each axis on its own, so it does not spoil the bounds.
    if (!std::isnan(x)) min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    if (!std::isnan(y)) min_y = std::min(min_y, y), max_y = std::max(max_y, y);
  }
  // The infinities are still in place when an axis had no usable coordinate.
  if (min_x > max_x || min_y > max_y) return empty();

  const double root = std::ceil(std::sqrt(static_cast<double>(file.triangles.size())));
  // The side grows with the square root of the triangle count, which gives about as many cells as
  // triangles: 10000 make 100 by 100. The limits turn 3 triangles into 4 by 4 and a million into
  // 200 by 200.
  const std::size_t n = std::clamp<std::size_t>(support::saturating_cast<std::size_t>(root), 4, 200);

  SpatialGrid g;
  g.x_min = min_x;
  g.y_min = min_y;
  // The margin gives a width above zero even when all coordinates are equal. At large coordinates,
  // such as 1e7, it rounds away, and the cell size then falls back to 1.0 so that nothing is
  // divided by zero.
  g.x_max = max_x + 1e-10;
  g.y_max = max_y + 1e-10;
  const double width = g.x_max - g.x_min;
  const double height = g.y_max - g.y_min;
  g.cell_x = width > 0.0 ? width / static_cast<double>(n) : 1.0;
  g.cell_y = height > 0.0 ? height / static_cast<double>(n) : 1.0;
  g.cols = g.rows = n;

  const auto cell_of = [n](double v, double origin, double size) {
    // The minimum puts a value on or past the far edge into the last cell.
    return std::min(support::saturating_cast<std::size_t>((v - origin) / size), n - 1);
  };
  std::vector<WideTriangle> spans;
  spans.reserve(file.triangles.size());
  // One element longer than the number of cells. Counts go one place to the right of their cell,
  // so that the running sum leaves each cell's start at its own index.
  std::vector<std::size_t> counts(n * n + 1, 0);
  for (std::size_t t = 0; t < file.triangles.size(); ++t) {
    const auto& tri = file.triangles[t];
    const double ax = file.x(tri[0], target), bx = file.x(tri[1], target), cx = file.x(tri[2], target);
    const double ay = file.y(tri[0], target), by = file.y(tri[1], target), cy = file.y(tri[2], target);
    // The cells come from the triangle's bounding box, so a cell may list a triangle that does not
    // touch it, which the weight test in `find_triangle` sorts out.
    const WideTriangle s{t, cell_of(std::min({ax, bx, cx}), g.x_min, g.cell_x),
                         cell_of(std::max({ax, bx, cx}), g.x_min, g.cell_x),
                         cell_of(std::min({ay, by, cy}), g.y_min, g.cell_y),
                         cell_of(std::max({ay, by, cy}), g.y_min, g.cell_y)};
    // A span whose lower end exceeds its upper end (never from finite
    // coordinates) touches no cell.
    if (s.c0 > s.c1 || s.r0 > s.r1) continue;
    // A triangle over many cells is kept once in `wide` with its span, instead of being repeated
    // in each cell; on a 200 by 200 grid that could be 40000 entries.
    if ((s.c1 - s.c0 + 1) * (s.r1 - s.r0 + 1) > kWideCells) {
      g.wide.push_back(s);
      continue;
    }
    spans.push_back(s);
    for (std::size_t r = s.r0; r <= s.r1; ++r)
      for (std::size_t c = s.c0; c <= s.c1; ++c) ++counts[r * n + c + 1];
  }
  // Cells holding 2, 0 and 3 items have counts 0, 2, 0, 3, which become 0, 2, 2, 5: the third cell
  // owns items 2 to 4.
  for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
  // Copied before the fill, which uses `counts` as write positions and moves them forward.
  g.cell_start = counts;
  g.cell_items.resize(counts.back());
  // The same spans are walked as in the count, so each cell fills exactly. They are in file order,
  // so the items of a cell ascend by triangle number.
  for (const WideTriangle& s : spans)
    for (std::size_t r = s.r0; r <= s.r1; ++r)
      for (std::size_t c = s.c0; c <= s.c1; ++c) g.cell_items[counts[r * n + c]++] = s.triangle;
  return g;
}

std::vector<std::size_t> SpatialGrid::cell(std::size_t row, std::size_t col) const {
  std::vector<std::size_t> out;
  // Returning false lets the scan go on, so all triangles are collected; the search returns true
  // to stop at its first hit.
  scan_cell(row, col, [&](std::size_t t) {
    out.push_back(t);
    return false;
  });
  return out;
}

std::string SpatialGrid::debug() const {
  std::string cells = "[";
  // Cells are printed row by row, each as its own list.
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      if (r || c) cells += ", ";
      const auto items = cell(r, c);
      cells += list(items.begin(), items.end(), [](std::string& out, std::size_t t) { out += std::to_string(t); });
    }
  cells += ']';
  return Fields("SpatialGrid")
      .num("x_min", x_min)
      .num("y_min", y_min)
      .num("x_max", x_max)
      .num("y_max", y_max)
      .count("cols", cols)
      .count("rows", rows)
      .num("cell_x", cell_x)
      .num("cell_y", cell_y)
      .raw("cells", cells)
      .finish();
}

// ---------------------------------------------------------------------------
// Search and interpolation.

std::optional<TriangleHit> TinShiftIndex::find_triangle(const SpatialGrid& grid, bool target, double x,
                                                        double y) const {
  // Target positions exist only in files that shift horizontally.
  if (target && !file.transform_horizontal) return std::nullopt;
  // Corner `k` of triangle `t`, in source or target positions as `target` says; it must match the
  // positions `grid` was built from.
  const auto corner = [&](std::size_t t, std::size_t k) {
    const std::size_t v = file.triangles[t][k];
    return std::array<double, 2>{file.x(v, target), file.y(v, target)};
  };

  const bool outside = x < grid.x_min || x > grid.x_max || y < grid.y_min || y > grid.y_max;
  if (!outside) {
    // The same division and clamp as in `build`, so a point and the triangles around it meet in
    // the same cell.
    const std::size_t col = std::min(support::saturating_cast<std::size_t>((x - grid.x_min) / grid.cell_x), grid.cols - 1);
    const std::size_t row = std::min(support::saturating_cast<std::size_t>((y - grid.y_min) / grid.cell_y), grid.rows - 1);
    std::optional<TriangleHit> hit;
    grid.scan_cell(row, col, [&](std::size_t t) {
      const auto [ax, ay] = corner(t, 0);
      const auto [bx, by] = corner(t, 1);
      const auto [cx, cy] = corner(t, 2);
      // `det` is twice the signed area, and each weight is the share of one corner. For corners
      // (0,0), (10,0), (0,10) and the point (2,3), `det` is 100 and the weights are 0.5, 0.2 and
      // 0.3.
      const double det = (ax - cx) * (by - cy) + (cx - bx) * (ay - cy);
      const double w1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / det;
      // The small tolerance keeps points on an edge from being lost to rounding. The test is
      // written as a negation so that NaN, which a triangle without area can give, is rejected
      // too.
      if (!(w1 >= -1e-10 && w1 <= 1.0000000001)) return false;
      const double w2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / det;
      if (!(w2 >= -1e-10 && w2 <= 1.0000000001)) return false;
      const double w3 = (1.0 - w1) - w2;
      if (!(w3 >= 0.0)) return false;
      hit = TriangleHit{t, w1, w2, w3};
      return true;
    });
    // Without a hit, a point inside the bounds but in a hole of the mesh goes on to the fallback,
    // like one outside.
    if (hit) return hit;
  }

  // Fallback: the nearest triangle, with extrapolated weights.
  if (file.fallback_strategy == FallbackStrategy::None || file.triangles.empty()) return std::nullopt;
  // Infinity lets the first triangle through the box test below and, if it is still there at the
  // end, tells that none was usable.
  double best_d = std::numeric_limits<double>::infinity();
  double best_d2 = best_d;
  std::size_t best = 0;
  const auto sq = [](double dx, double dy) { return dx * dx + dy * dy; };
  for (std::size_t t = 0; t < file.triangles.size(); ++t) {
    const auto [ax, ay] = corner(t, 0);
    const auto [bx, by] = corner(t, 1);
    const auto [cx, cy] = corner(t, 2);
    // A triangle is skipped when its bounding box is farther than the best distance along either
    // axis: with a best of 5 and x at 0, a box starting at x 7 cannot win. The centroid lies
    // within the box, so this holds for both strategies.
    if (!(x + best_d >= std::min({ax, bx, cx}) && x - best_d <= std::max({ax, bx, cx}) &&
          y + best_d >= std::min({ay, by, cy}) && y - best_d <= std::max({ay, by, cy})))
      continue;
    const double ac2 = sq(cx - ax, cy - ay);
    const double ab2 = sq(bx - ax, by - ay);
    const double bc2 = sq(cx - bx, cy - by);
    // Squared lengths: a triangle with a side shorter than 1e-5 is passed over, which also keeps
    // `side` from dividing by zero.
    if (ac2 < 1e-10 || ab2 < 1e-10 || bc2 < 1e-10) continue;
    double d2;
    if (file.fallback_strategy == FallbackStrategy::NearestCentroid) {
      const double gx = ((ax + bx) + cx) / 3.0;
      const double gy = ((ay + by) + cy) / 3.0;
      d2 = sq(x - gx, y - gy);
    } else {
      const auto side = [&](double px, double py, double qx, double qy, double len2) {
        // `s` is how far along the side the point projects, held to the ends. From (0,0) to
        // (10,0), the point (3,4) gives 0.3, the nearest place (3,0) and a squared distance of 16.
        const double s = ((x - px) * (qx - px) + (y - py) * (qy - py)) / len2;
        double nx, ny;
        if (s <= 0.0) nx = px, ny = py;
        else if (s >= 1.0) nx = qx, ny = qy;
        else nx = px + (qx - px) * s, ny = py + (qy - py) * s;
        return sq(x - nx, y - ny);
      };
      d2 = std::min({side(ax, ay, bx, by, ab2), side(bx, by, cx, cy, bc2), side(ax, ay, cx, cy, ac2)});
    }
    // On equal distances the earlier triangle stays. The root is taken only here, for the box
    // test, while candidates are compared by their squares.
    if (d2 < best_d2) {
      best_d2 = d2;
      best_d = std::sqrt(d2);
      best = t;
    }
  }
  if (std::isinf(best_d)) return std::nullopt;
  const auto [ax, ay] = corner(best, 0);
  const auto [bx, by] = corner(best, 1);
  const auto [cx, cy] = corner(best, 2);
  const double det = (ax - cx) * (by - cy) + (cx - bx) * (ay - cy);
  // A nearest triangle with almost no area gives no result instead of weights divided by nearly
  // zero.
  if (std::abs(det) < 1e-10) return std::nullopt;
  // The weights are not held to 0 and 1, so the shift carries on past the edge. For corners (0,0),
  // (10,0), (0,10) and the point (12,0) they are -0.2, 1.2 and 0.
  const double w1 = ((by - cy) * (x - cx) + (cx - bx) * (y - cy)) / det;
  const double w2 = ((cy - ay) * (x - cx) + (ax - cx) * (y - cy)) / det;
  return TriangleHit{best, w1, w2, (1.0 - w1) - w2};
}

// Gives nothing when no triangle is found; a component the file does not transform comes back
// unchanged.
std::optional<tervane_core::Xyz> TinShiftIndex::forward(double x, double y, double z) const {
  const auto hit = find_triangle(forward_grid, false, x, y);
  if (!hit) return std::nullopt;
  const auto& t = file.triangles[hit->triangle];
  tervane_core::Xyz out{x, y, z};
  if (file.transform_horizontal) {
    // Weights 0.5, 0.2 and 0.3 on target x values 100, 110 and 100 give 50 + 22 + 30 = 102.
    out[0] = (hit->w1 * file.x(t[0], true) + hit->w2 * file.x(t[1], true)) + hit->w3 * file.x(t[2], true);
    out[1] = (hit->w1 * file.y(t[0], true) + hit->w2 * file.y(t[1], true)) + hit->w3 * file.y(t[2], true);
  }
  if (file.transform_vertical)
    out[2] = ((z + hit->w1 * file.offset_z(t[0])) + hit->w2 * file.offset_z(t[1])) + hit->w3 * file.offset_z(t[2]);
  return out;
}

std::optional<tervane_core::Xyz> TinShiftIndex::inverse(double x, double y, double z) const {
  std::optional<TriangleHit> hit;
  // With a horizontal shift the given point is a target position and needs the target grid.
  // Otherwise x and y are the same on both sides and the source grid serves.
  if (file.transform_horizontal) {
    if (inverse_grid) hit = find_triangle(*inverse_grid, true, x, y);
  } else {
    hit = find_triangle(forward_grid, false, x, y);
  }
  if (!hit) return std::nullopt;
  const auto& t = file.triangles[hit->triangle];
  tervane_core::Xyz out{x, y, z};
  if (file.transform_horizontal) {
    // Weights found among the target corners are applied to the source corners: the map within a
    // triangle is linear, so a point has the same weights on both sides.
    out[0] = (hit->w1 * file.x(t[0], false) + hit->w2 * file.x(t[1], false)) + hit->w3 * file.x(t[2], false);
    out[1] = (hit->w1 * file.y(t[0], false) + hit->w2 * file.y(t[1], false)) + hit->w3 * file.y(t[2], false);
  }
  // The blended offset is taken away here, where `forward` adds it.
  if (file.transform_vertical)
    out[2] = z - ((hit->w1 * file.offset_z(t[0]) + hit->w2 * file.offset_z(t[1])) + hit->w3 * file.offset_z(t[2]));
  return out;
}

std::string TinShiftIndex::debug() const {
  return Fields("TinShiftIndex")
      .raw("file", file.debug())
      .raw("forward_grid", forward_grid.debug())
      .raw("inverse_grid", inverse_grid ? "Some(" + inverse_grid->debug() + ")" : std::string("None"))
      .finish();
}

// The bytes are needed only during the call, as the index holds its own strings and numbers.
ProjResult<TinShiftIndex> read_tinshift(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (std::size_t i = 0; i < text.size();) {
    const support::Utf8Char c = support::utf8_char_at(text, i);
    // One malformed sequence anywhere refuses the whole input before any JSON is read. Empty input
    // passes this loop and is refused by the parser.
    if (c.code_point == support::kInvalidCodePoint) return fail(kIllegal);
    i += c.length;
  }
  TinShiftIndex index;
  index.file = TRY(TinShiftFile::parse(text));
  // The file must be in place first, since `build` reads its vertices and triangles. The grids
  // refer to triangles by number, not by address, so the index can be moved.
  index.forward_grid = SpatialGrid::build(index.file, false);
  if (index.file.transform_horizontal) index.inverse_grid = SpatialGrid::build(index.file, true);
  return index;
}

}  // namespace tervane_grids
