/*
 * Checks how triangulation documents are parsed, how triangles are binned into a cell grid, and
 * how points are shifted through them in both directions. The parsing tests build JSON text from a
 * valid default with a few parts replaced and pass it to `read_tinshift`. The grid and
 * interpolation tests mostly skip the parser: they fill a `TinShiftFile` by hand or with `mesh`,
 * and `index_of` turns it into a searchable index. Grids built with `false` cover source positions
 * and serve `forward`; those built with `true` cover target positions and serve `inverse`.
 */
#include "tervane_grids/tinshift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tervane_grids {
namespace {

using tervane_core::ProjError;

// The span only points into the text, so the string must outlive it. Passing a temporary such as
// `text()` works because it lives until the end of the full expression that calls the reader.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A document with every required key; `extra` is spliced in as further
// members (",\"key\": value" form), the other parts replace the defaults.
struct Doc {
  // The defaults form one right triangle with different shifts per corner: (0, 0) goes to (10,
  // 20), (1, 0) to (12, 20) and (0, 1) to (10, 23).
  std::string format_version = "1.0";
  std::string extra;
  std::string components = R"(["horizontal"])";
  std::string vertices_columns = R"(["source_x", "source_y", "target_x", "target_y"])";
  std::string triangles_columns = R"(["idx_vertex1", "idx_vertex2", "idx_vertex3"])";
  std::string vertices = R"([[0, 0, 10, 20], [1, 0, 12, 20], [0, 1, 10, 23]])";
  std::string triangles = R"([[0, 1, 2]])";

  // The parts are pasted in as raw JSON without escaping, which lets a case inject broken syntax.
  // `extra` directly follows the closing quote of the version, so it has to start with its own
  // comma.
  std::string text() const {
    return R"({"file_type": "triangulation_file", "format_version": ")" + format_version + "\"" + extra +
           R"(, "transformed_components": )" + components + R"(, "vertices_columns": )" + vertices_columns +
           R"(, "triangles_columns": )" + triangles_columns + R"(, "vertices": )" + vertices +
           R"(, "triangles": )" + triangles + "}";
  }
  ProjResult<TinShiftIndex> read() const { return read_tinshift(bytes_of(text())); }
};

// Demands this particular error, so a document turned down with another error code fails the test
// too.
bool refused(const ProjResult<TinShiftIndex>& r) {
  return !r && r.error() == ProjError::IllegalParameterValue;
}

TEST(TinShiftFile, AcceptsAndRefusesDocuments) {
  struct Case {
    const char* what;
    Doc doc;
    bool ok;
  };
  // Starts from a fresh valid document each time, so a case differs from "plain" only by its edit
  // and a refusal can be traced to that edit.
  const auto with = [](auto edit) {
    Doc d;
    edit(d);
    return d;
  };
  const Case cases[] = {
      {"plain", Doc{}, true},
      {"fallback with format 1.0", with([](Doc& d) { d.extra = R"(, "fallback_strategy": "none")"; }), false},
      {"fallback with format 1.1", with([](Doc& d) {
         d.format_version = "1.1";
         d.extra = R"(, "fallback_strategy": "none")";
       }), true},
      {"unknown fallback", with([](Doc& d) {
         // The version is raised here as well; otherwise the refusal could come from the 1.0 rule
         // above rather than from the unknown strategy.
         d.format_version = "1.1";
         d.extra = R"(, "fallback_strategy": "nearest")";
       }), false},
      {"capitalised component", with([](Doc& d) { d.components = R"(["Horizontal"])"; }), false},
      {"row with an extra element", with([](Doc& d) { d.vertices = R"([[0, 0, 10, 20, 5], [1, 0, 12, 20], [0, 1, 10, 23]])"; }),
       false},
      {"string in an unused column", with([](Doc& d) {
         // The extra column holds a string, a null and a number in turn: values in a column the
         // reader does not use need not be numbers.
         d.vertices_columns = R"(["source_x", "source_y", "target_x", "target_y", "comment"])";
         d.vertices = R"([[0, 0, 10, 20, "a"], [1, 0, 12, 20, null], [0, 1, 10, 23, 1]])";
       }), true},
      {"string in a used column", with([](Doc& d) { d.vertices = R"([[0, "0", 10, 20], [1, 0, 12, 20], [0, 1, 10, 23]])"; }),
       false},
      {"vertex index written 2.0", with([](Doc& d) { d.triangles = "[[0, 1, 2.0]]"; }), false},
      {"negative vertex index", with([](Doc& d) { d.triangles = "[[0, 1, -1]]"; }), false},
      {"vertex index out of range", with([](Doc& d) { d.triangles = "[[0, 1, 3]]"; }), false},
      {"triangle without vertices", with([](Doc& d) { d.vertices = "[]"; }), false},
      {"no vertices, no triangles", with([](Doc& d) {
         // Both lists must be emptied together. With the default triangle left in place, its
         // indices 0, 1 and 2 would point past the end, as in the case above.
         d.vertices = "[]";
         d.triangles = "[]";
       }), true},
      {"name holding a number", with([](Doc& d) { d.extra = R"(, "name": 5)"; }), false},
      {"links that are not objects", with([](Doc& d) { d.extra = R"(, "links": [{}, "x"])"; }), false},
      {"authority that is not an object", with([](Doc& d) { d.extra = R"(, "authority": [])"; }), false},
      {"missing target column", with([](Doc& d) { d.vertices_columns = R"(["source_x", "source_y", "target_x", "t"])"; }),
       false},
      {"empty triangle columns", with([](Doc& d) { d.triangles_columns = "[]"; }), false},
      {"vertical without offset or both heights", with([](Doc& d) {
         // Four names are kept to match the four values per default row, so the refusal cannot
         // come from a row length mismatch.
         d.components = R"(["vertical"])";
         d.vertices_columns = R"(["source_x", "source_y", "source_z", "x"])";
       }), false},
      {"control character in a string", with([](Doc& d) { d.extra = ", \"name\": \"a\tb\""; }), false},
      {"trailing comma", with([](Doc& d) { d.triangles = "[[0, 1, 2],]"; }), false},
      {"number overflowing a double", with([](Doc& d) { d.vertices = R"([[0, 0, 1e999, 20], [1, 0, 12, 20], [0, 1, 10, 23]])"; }),
       false},
  };
  for (const Case& c : cases) {
    const auto r = c.doc.read();
    if (c.ok) EXPECT_TRUE(r.has_value()) << c.what;
    else EXPECT_TRUE(refused(r)) << c.what;
  }
  EXPECT_TRUE(refused(read_tinshift(bytes_of("[1, 2]"))));
  EXPECT_TRUE(refused(read_tinshift(bytes_of(Doc{}.text() + " x"))));
  std::string bad_utf8 = Doc{}.text();
  // Inserts before the final brace so the JSON stays well formed apart from the text itself: 0xC3
  // opens a two-byte UTF-8 sequence, but a quote follows instead of a continuation byte.
  bad_utf8.insert(bad_utf8.size() - 1, ", \"name\": \"\xC3\"");
  EXPECT_TRUE(refused(read_tinshift(bytes_of(bad_utf8))));
}

TEST(TinShiftFile, KeepsFieldsAndVertexLayout) {
  Doc d;
  d.extra = R"(, "name": "caf\u00e9 \ud83d\ude00", "input_crs": "EPSG:1", "version": "x")";
  d.components = R"(["horizontal", "vertical"])";
  d.vertices_columns =
      R"(["source_x", "source_y", "target_x", "target_y", "source_z", "target_z", "offset_z"])";
  // Target z minus source z is 4 in every row while the offsets are 0.25, 0.5 and 1, so the stored
  // fifth value shows which source was used.
  d.vertices = R"([[0, 0, 10, 20, 1, 5, 0.25], [1, 0, 12, 20, 1, 5, 0.5], [0, 1, 10, 23, 1, 5, 1]])";
  const auto r = d.read();
  ASSERT_TRUE(r.has_value());
  const TinShiftFile& f = r->file;
  EXPECT_EQ(f.name, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(f.input_crs, "EPSG:1");
  EXPECT_EQ(f.output_crs, "");
  EXPECT_EQ(f.vertices_column_count, 5u);
  // The offset column wins over target z - source z.
  EXPECT_EQ(f.vertices, (std::vector<double>{0, 0, 10, 20, 0.25, 1, 0, 12, 20, 0.5, 0, 1, 10, 23, 1}));
  EXPECT_TRUE(r->inverse_grid.has_value());

  // Without an offset column the vertical shift is target z - source z.
  d.vertices_columns = R"(["source_x", "source_y", "target_x", "target_y", "source_z", "target_z"])";
  d.vertices = R"([[0, 0, 10, 20, 1, 5], [1, 0, 12, 20, 1, 5], [0, 1, 10, 23, 2, 1]])";
  const auto r2 = d.read();
  ASSERT_TRUE(r2.has_value());
  // Rows 0 and 2 give 5 - 1 = 4 and 1 - 2 = -1.
  EXPECT_EQ(r2->file.offset_z(0), 4.0);
  EXPECT_EQ(r2->file.offset_z(2), -1.0);
}

// A regular mesh of `n` x `n` unit squares, two triangles each.
TinShiftFile mesh(std::size_t n) {
  // Vertices are stored row by row, (n + 1) per row, and the targets are the sources moved by
  // (100, 200), so expected results can be read off directly.
  TinShiftFile f;
  f.transform_horizontal = true;
  f.vertices_column_count = 4;
  for (std::size_t j = 0; j <= n; ++j)
    for (std::size_t i = 0; i <= n; ++i) {
      const double x = static_cast<double>(i), y = static_cast<double>(j);
      f.vertices.insert(f.vertices.end(), {x, y, x + 100, y + 200});
    }
  const auto v = [n](std::size_t i, std::size_t j) { return j * (n + 1) + i; };
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) {
      // The two halves of a square share the diagonal from (i + 1, j) to (i, j + 1), and both run
      // counter-clockwise. The mesh has 2 * n * n triangles.
      f.triangles.push_back({v(i, j), v(i + 1, j), v(i, j + 1)});
      f.triangles.push_back({v(i + 1, j), v(i + 1, j + 1), v(i, j + 1)});
    }
  return f;
}

TEST(SpatialGrid, SizeFollowsTriangleCount) {
  const auto size_for = [](std::size_t mesh_size, std::size_t triangles) {
    TinShiftFile f = mesh(mesh_size);
    // The mesh must hold at least this many triangles, since growing the list would add triangles
    // made of vertex 0 three times.
    f.triangles.resize(triangles);
    return SpatialGrid::build(f, false).cols;
  };
  // The side is the square root of the triangle count rounded up, so 100 gives 10 and 101 gives
  // 11. For 50000 it would be 224, but it stops at 200.
  EXPECT_EQ(size_for(3, 10), 4u);
  EXPECT_EQ(size_for(8, 100), 10u);
  EXPECT_EQ(size_for(8, 101), 11u);
  EXPECT_EQ(size_for(159, 50000), 200u);

  const SpatialGrid g = SpatialGrid::build(mesh(8), false);  // 128 triangles: 12 x 12
  EXPECT_EQ(g.rows, 12u);
  // The box reaches 1e-10 past the outermost vertex, which lets points on the border, or a
  // rounding error beyond it, still be found.
  EXPECT_EQ(g.x_max, 8 + 1e-10);
  // Every triangle is listed in some cell, each cell ascending.
  std::vector<bool> seen(128, false);
  for (std::size_t r = 0; r < g.rows; ++r)
    for (std::size_t c = 0; c < g.cols; ++c) {
      const auto cell = g.cell(r, c);
      EXPECT_TRUE(std::is_sorted(cell.begin(), cell.end()));
      for (std::size_t t : cell) seen[t] = true;
    }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 128);

  const SpatialGrid e = SpatialGrid::build(TinShiftFile{}, false);
  EXPECT_EQ(e.cols, 1u);
  // With no triangles the minimum lies above the maximum, so no point can fall inside the box.
  EXPECT_GT(e.x_min, e.x_max);
}

TEST(SpatialGrid, LargeTrianglesAreNotCopiedIntoEveryCell) {
  // 50 000 triangles each covering the whole 200 x 200 grid would be two
  // billion cell entries; they are kept once and still seen in every cell,
  // in order with the small ones.
  TinShiftFile f = mesh(159);
  f.triangles.resize(40000);
  // Corners (0, 0), (159, 0) and (0, 159) of the mesh, whose bounding box touches every cell.
  const std::array<std::size_t, 3> whole{0, 159, 159 * 160};
  // Placed in the middle of the list, at indices 20000 to 29999, so that a cell has to merge them
  // between small triangles in order instead of appending them.
  f.triangles.insert(f.triangles.begin() + 20000, 10000, whole);
  const SpatialGrid g = SpatialGrid::build(f, false);
  EXPECT_EQ(g.cols, 200u);
  EXPECT_EQ(g.wide.size(), 10000u);
  EXPECT_LT(g.cell_items.size(), 40000u * 8);
  const auto cell = g.cell(0, 0);
  EXPECT_TRUE(std::is_sorted(cell.begin(), cell.end()));
  EXPECT_EQ(cell.front(), 0u);
  EXPECT_EQ(std::count(cell.begin(), cell.end(), 20000u), 1);
  // Besides the 10000 wide ones, the corner cell holds only early small triangles. Those after the
  // wide block start at mesh row 62, far from this cell.
  EXPECT_EQ(cell.size() - 10000, std::count_if(cell.begin(), cell.end(), [](std::size_t t) { return t < 20000; }));
}

TinShiftIndex index_of(TinShiftFile f) {
  TinShiftIndex idx;
  // Both grids are built before `f` is moved into the index, because building reads its vertices
  // and triangles.
  idx.forward_grid = SpatialGrid::build(f, false);
  if (f.transform_horizontal) idx.inverse_grid = SpatialGrid::build(f, true);
  idx.file = std::move(f);
  return idx;
}

TEST(TinShiftIndex, InterpolatesForwardAndInverse) {
  const TinShiftIndex idx = index_of(mesh(8));
  // At a vertex: that vertex's target.
  auto p = idx.forward(3, 5, 7);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (tervane_core::Xyz{103, 205, 7}));
  // Lies in the lower half of the square at (2, 6), as 0.25 + 0.5 is below 1. The weights are
  // 0.25, 0.25 and 0.5, so x = 0.25 * 102 + 0.25 * 103 + 0.5 * 102 = 102.25.
  p = idx.forward(2.25, 6.5, 1);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ((*p)[0], 102.25);
  EXPECT_DOUBLE_EQ((*p)[1], 206.5);
  const auto back = idx.inverse((*p)[0], (*p)[1], (*p)[2]);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], 2.25, 1e-12);
  EXPECT_NEAR((*back)[1], 6.5, 1e-12);
  EXPECT_TRUE(idx.forward(8, 8, 0));
  EXPECT_FALSE(idx.forward(8.001, 4, 0));
  EXPECT_FALSE(idx.forward(NAN, 4, 0));
  EXPECT_FALSE(idx.inverse(4, 4, 0));  // source position, not a target one
}

TEST(TinShiftIndex, BoxReachesJustBeyondTheEasternmostVertex) {
  // Vertex 3 is the east corner, so a point a little east of it has weights
  // 1 and -eps/2, -eps/2: within the tolerance of w1 and w2.
  TinShiftFile f;
  f.transform_horizontal = true;
  f.vertices_column_count = 4;
  f.vertices = {0, 0, 0, 0, 0, 1, 0, 1, 1, 0.5, 1, 0.5};
  f.triangles = {{0, 1, 2}};
  const TinShiftIndex idx = index_of(f);
  // The box ends at 1 + 1e-10, so the first point is still inside it and the second is not.
  EXPECT_TRUE(idx.forward(1 + 5e-11, 0.5, 0));
  EXPECT_FALSE(idx.forward(1 + 2e-10, 0.5, 0));
}

TEST(TinShiftIndex, OverlappingTrianglesPreferTheFirst) {
  TinShiftFile f;
  f.transform_horizontal = true;
  f.vertices_column_count = 4;
  f.vertices = {0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 0, 2,  //
                0, 0, 5, 5, 2, 0, 7, 5, 0, 2, 5, 7};
  // The triangle shifted by 5 is listed first although its vertices come last, so a result of 5.5
  // rather than 0.5 shows that list order decides.
  f.triangles = {{3, 4, 5}, {0, 1, 2}};
  const TinShiftIndex idx = index_of(f);
  const auto hit = idx.find_triangle(idx.forward_grid, false, 0.5, 0.5);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->triangle, 0u);
  EXPECT_EQ((*idx.forward(0.5, 0.5, 0))[0], 5.5);
}

TEST(TinShiftIndex, FallbackStrategies) {
  // Two triangles: a big one whose centroid is far away, a small one whose
  // centroid is near the query point; the big one's edge is the nearest.
  TinShiftFile f;
  f.transform_horizontal = true;
  f.vertices_column_count = 4;
  f.vertices = {0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10,  // big, x + y <= 10
                12, 0, 12, 0, 13, 0, 13, 0, 12, 1, 12, 1};
  f.triangles = {{0, 1, 2}, {3, 4, 5}};
  const double x = 11, y = 1;  // off both triangles

  f.fallback_strategy = FallbackStrategy::None;
  EXPECT_FALSE(index_of(f).forward(x, y, 0));

  f.fallback_strategy = FallbackStrategy::NearestCentroid;
  auto idx = index_of(f);
  // The centroids are about 8.0 away for the big triangle and 1.5 for the small one.
  auto hit = idx.find_triangle(idx.forward_grid, false, x, y);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->triangle, 1u);
  // The weights here are 1, -1 and 1: one is negative because the point is outside, yet they still
  // add up to 1.
  EXPECT_LT(hit->w1 * hit->w2 * hit->w3, 1.0);  // extrapolated
  EXPECT_NEAR(hit->w1 + hit->w2 + hit->w3, 1.0, 1e-12);

  f.fallback_strategy = FallbackStrategy::NearestSide;
  // The strategy is stored in the file that `index_of` copies, so the index has to be rebuilt
  // after changing it.
  idx = index_of(f);
  hit = idx.find_triangle(idx.forward_grid, false, 10.4, 1);  // 0.98 from the big edge, 1.6 from the small
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->triangle, 0u);
  const auto p = idx.forward(10.4, 1, 0);
  ASSERT_TRUE(p);
  EXPECT_DOUBLE_EQ((*p)[0], 10.4);  // identity-shaped triangle extrapolates exactly

  // Degenerate triangles never match and are skipped by the fallback.
  TinShiftFile d;
  d.transform_horizontal = true;
  d.vertices_column_count = 4;
  d.fallback_strategy = FallbackStrategy::NearestCentroid;
  d.vertices = {0, 0, 0, 0, 1, 1, 1, 1};
  // Repeating vertex 1 gives zero area, for which no weights exist. The first query lies on the
  // collapsed segment and still finds nothing; the second has no other triangle to fall back on.
  d.triangles = {{0, 1, 1}};
  EXPECT_FALSE(index_of(d).forward(0.5, 0.5, 0));
  EXPECT_FALSE(index_of(d).forward(5, 5, 0));
}

TEST(TinShiftIndex, VerticalOnlyFile) {
  Doc d;
  d.components = R"(["vertical"])";
  d.vertices_columns = R"(["source_x", "source_y", "offset_z"])";
  d.vertices = R"([[0, 0, 1], [1, 0, 2], [0, 1, 3]])";
  const auto r = d.read();
  ASSERT_TRUE(r.has_value());
  // Horizontal positions do not change, so there is no target grid, and `inverse` below still
  // works from the source positions.
  EXPECT_FALSE(r->inverse_grid.has_value());
  const auto p = r->forward(0.25, 0.25, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0], 0.25);
  EXPECT_EQ((*p)[1], 0.25);
  // The weights are 0.5, 0.25 and 0.25, so the shift is 0.5 * 1 + 0.25 * 2 + 0.25 * 3 = 1.75.
  EXPECT_DOUBLE_EQ((*p)[2], 11.75);
  const auto q = r->inverse(0.25, 0.25, (*p)[2]);
  ASSERT_TRUE(q);
  EXPECT_DOUBLE_EQ((*q)[2], 10);
  // Asking for target coordinates finds nothing, even at a point inside the triangle, since this
  // file has no target columns.
  EXPECT_FALSE(r->find_triangle(r->forward_grid, true, 0.25, 0.25));
}

TEST(TinShiftIndex, EmptyFileFindsNothing) {
  Doc d;
  d.vertices = "[]";
  d.triangles = "[]";
  const auto r = d.read();
  ASSERT_TRUE(r.has_value());
  // An empty document is valid and both directions simply report no result.
  EXPECT_FALSE(r->forward(0, 0, 0));
  EXPECT_FALSE(r->inverse(0, 0, 0));
  EXPECT_NE(r->debug().find("TinShiftIndex { file: TinShiftFile { file_type: \"triangulation_file\""),
            std::string::npos);
}

}  // namespace
}  // namespace tervane_grids
