#pragma once
// TIN-shift files: a coordinate correction given by a triangulated irregular
// network whose vertices carry source positions, target positions and/or
// vertical offsets. `read_tinshift` reads the JSON document and indexes its
// triangles; `TinShiftIndex::forward` and `inverse` interpolate inside the
// triangle that holds a point. Coordinates are used in whatever unit the
// file's vertices have.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tervane_core/error.hpp"
#include "tervane_core/operation.hpp"

namespace tervane_grids {

using tervane_core::ProjResult;

// What happens to a point that lies in no triangle.
enum class FallbackStrategy : std::uint8_t {
  None = 0,             // "none": no result
  NearestSide = 1,      // "nearest_side": the triangle with the nearest edge
  NearestCentroid = 2,  // "nearest_centroid": the triangle with the nearest centroid
};

std::string_view debug_name(FallbackStrategy s) noexcept;

// The validated content of a TIN-shift document.
struct TinShiftFile {
  std::string file_type;
  std::string format_version;
  std::string name;
  std::string input_crs;
  std::string output_crs;
  FallbackStrategy fallback_strategy = FallbackStrategy::None;
  bool transform_horizontal = false;
  bool transform_vertical = false;
  // Values per vertex: source x, source y; target x, target y when
  // transform_horizontal; the vertical offset when transform_vertical.
  std::size_t vertices_column_count = 2;
  std::vector<double> vertices;
  // Per triangle the positions of its three corners in the vertex list.
  std::vector<std::array<std::size_t, 3>> triangles;

  // Reads and validates a document; every refusal is
  // ProjError::IllegalParameterValue.
  static ProjResult<TinShiftFile> parse(std::string_view text);

  std::size_t vertex_count() const noexcept {
    return vertices_column_count == 0 ? 0 : vertices.size() / vertices_column_count;
  }
  // Values 0-1 of a vertex (source) or 2-3 (target).
  double x(std::size_t vertex, bool target) const noexcept {
    return vertices[vertex * vertices_column_count + (target ? 2 : 0)];
  }
  double y(std::size_t vertex, bool target) const noexcept {
    return vertices[vertex * vertices_column_count + (target ? 3 : 1)];
  }
  // The vertical offset: value 4 in files shifting both ways, value 2 in
  // purely vertical ones.
  double offset_z(std::size_t vertex) const noexcept {
    return vertices[vertex * vertices_column_count + (transform_horizontal ? 4 : 2)];
  }

  std::string debug() const;
};

// A square bucket grid over the bounding boxes of the triangles: cell
// (row, column) lists, ascending, the triangles whose bounding box touches it.
//
// Cells are stored one after another. A triangle whose box spans more than
// kWideCells cells is kept once, with its span, instead of in every cell it
// touches: a small file of large overlapping triangles would otherwise need
// billions of entries. Scanning a cell merges both lists, so the order seen
// is the same.
struct SpatialGrid {
  static constexpr std::size_t kWideCells = 64;
  struct WideTriangle {
    std::size_t triangle;
    std::size_t c0, c1, r0, r1;  // inclusive column and row span
  };

  double x_min = 0.0;
  double y_min = 0.0;
  double x_max = 0.0;
  double y_max = 0.0;
  std::size_t cols = 1;
  std::size_t rows = 1;
  double cell_x = 1.0;
  double cell_y = 1.0;
  // cell_start[k] .. cell_start[k + 1] delimit the narrow triangles of cell
  // k = row * cols + column in cell_items.
  std::vector<std::size_t> cell_start;
  std::vector<std::size_t> cell_items;
  std::vector<WideTriangle> wide;  // ascending by triangle

  // Over the target positions (`target`) or the source positions.
  static SpatialGrid build(const TinShiftFile& file, bool target);
  // The grid that holds no point.
  static SpatialGrid empty();

  // Calls f(triangle) for the triangles of a cell in ascending order until f
  // returns true; returns whether it did. Allocates nothing.
  template <class F>
  bool scan_cell(std::size_t row, std::size_t col, F&& f) const {
    const std::size_t k = row * cols + col;
    std::size_t i = cell_start[k];
    const std::size_t end = cell_start[k + 1];
    std::size_t j = 0;
    const auto skip_wide = [&] {
      while (j < wide.size() && !(wide[j].r0 <= row && row <= wide[j].r1 && wide[j].c0 <= col && col <= wide[j].c1))
        ++j;
    };
    skip_wide();
    while (i < end || j < wide.size()) {
      std::size_t t;
      if (j >= wide.size() || (i < end && cell_items[i] < wide[j].triangle)) {
        t = cell_items[i++];
      } else {
        t = wide[j++].triangle;
        skip_wide();
      }
      if (f(t)) return true;
    }
    return false;
  }

  // The triangles of a cell, ascending.
  std::vector<std::size_t> cell(std::size_t row, std::size_t col) const;

  std::string debug() const;
};

// A triangle holding (or, through the fallback, nearest to) a point, with the
// point's weights for the corners vertex 1, 2, 3.
struct TriangleHit {
  std::size_t triangle;
  double w1;
  double w2;
  double w3;
};

struct TinShiftIndex {
  TinShiftFile file;
  SpatialGrid forward_grid;                  // by source positions
  std::optional<SpatialGrid> inverse_grid;   // by target positions; horizontal files only

  std::optional<TriangleHit> find_triangle(const SpatialGrid& grid, bool target, double x, double y) const;
  std::optional<tervane_core::Xyz> forward(double x, double y, double z) const;
  std::optional<tervane_core::Xyz> inverse(double x, double y, double z) const;

  std::string debug() const;
};

// Reads a TIN-shift file from its bytes: they must be UTF-8, and the document
// must pass TinShiftFile::parse. Every refusal is
// ProjError::IllegalParameterValue.
ProjResult<TinShiftIndex> read_tinshift(std::span<const std::uint8_t> bytes);

}  // namespace tervane_grids
