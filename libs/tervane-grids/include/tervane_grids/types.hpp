#pragma once
// The in-memory form of every correction grid (NTv2, NADCON, GTX, GeoTIFF).
//
// A grid is plain data: a reader builds it once and nobody changes it
// afterwards; whoever holds it (as a rule the step that loaded it) owns it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tervane_grids {

// What the values of a band stand for.
enum class BandRole : std::uint8_t {
  LatitudeOffset = 0,
  LongitudeOffset = 1,
  GeoidUndulation = 2,
  VerticalOffset = 3,
  Unknown = 4,
};

enum class BandUnit : std::uint8_t {
  ArcSecond = 0,
  Degree = 1,
  Radian = 2,
  Metre = 3,
  Unknown = 4,
};

// The direction in which positive values of a band point.
enum class BandPositive : std::uint8_t {
  East = 0,
  West = 1,
  Up = 2,
  Unknown = 3,
};

// Whether a band of this role holds heights, in metres.
constexpr bool holds_heights(BandRole role) noexcept {
  return role == BandRole::GeoidUndulation || role == BandRole::VerticalOffset;
}

std::string_view debug_name(BandRole v) noexcept;
std::string_view debug_name(BandUnit v) noexcept;
std::string_view debug_name(BandPositive v) noexcept;

// NTv2 and GTX readers know nothing of their bands' meaning and leave all
// three Unknown; consumers then recognise the bands by position.
struct BandSemantics {
  BandRole role = BandRole::Unknown;
  BandUnit unit = BandUnit::Unknown;
  BandPositive positive = BandPositive::Unknown;

  std::string debug() const;
  friend bool operator==(const BandSemantics&, const BandSemantics&) = default;
};

// A regular latitude/longitude lattice in degrees. The four bounds are the
// outermost nodes themselves, not cell edges; longitudes are kept as the
// file gives them (a grid may run from 0 to 360).
struct GridExtent {
  double ll_lat = 0;   // southernmost row of nodes
  double ll_lon = 0;   // westernmost column of nodes
  double ur_lat = 0;   // northernmost row of nodes
  double ur_lon = 0;   // easternmost column of nodes
  double lat_inc = 0;  // row spacing, positive
  double lon_inc = 0;  // column spacing, positive

  // Number of rows: (ur_lat - ll_lat) / lat_inc rounded half away from zero,
  // plus one. 0 when the rounded quotient is negative, infinite or NaN; the
  // + 1 saturates at the largest 64-bit value.
  std::uint64_t row_count() const noexcept;
  // Number of columns, derived from the longitudes in the same way.
  std::uint64_t column_count() const noexcept;

  std::string debug() const;
  friend bool operator==(const GridExtent&, const GridExtent&) = default;
};

// One band of values over the lattice of `extent`.
struct GridBand {
  GridExtent extent;
  // Row-major, row 0 northernmost (ur_lat), column 0 westernmost (ll_lon):
  // node (r, c) is values[r * column_count() + c]. NaN marks a node without
  // data. Readers always fill exactly row_count() * column_count() values.
  std::vector<float> values;
  BandSemantics semantics;

  std::string debug() const;
  friend bool operator==(const GridBand&, const GridBand&) = default;
};

// Where a grid was read from.
struct GridSource {
  struct NTv2 {
    std::string path;      // the file name handed to the reader
    std::string sub_grid;  // the sub-grid's name from its header
    friend bool operator==(const NTv2&, const NTv2&) = default;
  };
  struct Gtx {
    std::string path;
    friend bool operator==(const Gtx&, const Gtx&) = default;
  };
  struct Ctable2 {
    std::string path;
    friend bool operator==(const Ctable2&, const Ctable2&) = default;
  };
  struct GeoTiff {
    std::string path;
    friend bool operator==(const GeoTiff&, const GeoTiff&) = default;
  };
  struct Memory {
    friend bool operator==(const Memory&, const Memory&) = default;
  };
  // A NADCON pair: the latitude-shift and the longitude-shift file.
  struct Nadcon {
    std::string lat_path;
    std::string lon_path;
    friend bool operator==(const Nadcon&, const Nadcon&) = default;
  };

  std::variant<NTv2, Gtx, Ctable2, GeoTiff, Memory, Nadcon> value = Memory{};

  std::string debug() const;
  friend bool operator==(const GridSource&, const GridSource&) = default;
};

// A vertical offset or undulation beyond this many metres is no value: no
// geoid or height reference differs from another by a kilometre, and the
// GTX format has always read such values as nodes without data. Every
// vertical band does so.
inline constexpr float kVerticalValueBound = 1000.0f;

// One loaded grid: one sub-grid of a file that holds several. All bands
// share one extent; every reader produces at least one band.
struct GridSet {
  std::vector<GridBand> bands;
  GridSource source;

  std::string debug() const;
  friend bool operator==(const GridSet&, const GridSet&) = default;
};

}  // namespace tervane_grids
