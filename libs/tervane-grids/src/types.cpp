/*
 * Counts the nodes of a grid's lattice from its extent and renders grid values as debug text. The
 * rendering helpers append to a string owned by the caller: a set appends its bands and source, a
 * band its extent and semantics. The public debug() methods start that string and call the same
 * helpers, so a value reads the same alone and nested.
 */
#include "tervane_grids/types.hpp"

#include "support/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "support/numeric.hpp"

namespace tervane_grids {
namespace {

// Counts of a lattice axis: the rounded quotient plus the node at its start.
std::uint64_t node_count(double span, double inc) noexcept {
  // Rounding absorbs floating-point error in the quotient: 0.3 / 0.1 gives 2.9999999999999996,
  // which truncation would turn into 2 instead of 3.
  const double q = std::round(span / inc);
  // A zero increment ends here too, as infinity or as NaN when the span is also zero. A span just
  // below zero, with quotient -0.4, rounds to -0 and so yields one node.
  if (!(q >= 0) || std::isinf(q)) return 0;  // negative, NaN or infinite; -0 passes
  const auto n = support::saturating_cast<std::uint64_t>(q);
  // Adding one to the largest value would wrap to 0 and make a huge axis look empty.
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

// The first field opens the brace and later ones add a comma; closing the brace is left to the
// caller.
void append_num(std::string& out, std::string_view name, double v, bool first) {
  out += first ? " { " : ", ";
  out += name;
  out += ": ";
  support::append_f64_shortest(out, v);
}

void append_extent(std::string& out, const GridExtent& e) {
  out += "GridExtent";
  append_num(out, "ll_lat", e.ll_lat, true);
  append_num(out, "ll_lon", e.ll_lon, false);
  append_num(out, "ur_lat", e.ur_lat, false);
  append_num(out, "ur_lon", e.ur_lon, false);
  append_num(out, "lat_inc", e.lat_inc, false);
  append_num(out, "lon_inc", e.lon_inc, false);
  out += " }";
}

void append_semantics(std::string& out, const BandSemantics& s) {
  out += "BandSemantics { role: ";
  out += debug_name(s.role);
  out += ", unit: ";
  out += debug_name(s.unit);
  out += ", positive: ";
  out += debug_name(s.positive);
  out += " }";
}

void append_band(std::string& out, const GridBand& b) {
  out += "GridBand { extent: ";
  append_extent(out, b.extent);
  out += ", values: [";
  // Prints what is stored, in order, without comparing the length with the extent's row and column
  // counts.
  for (std::size_t i = 0; i < b.values.size(); ++i) {
    if (i) out += ", ";
    support::append_f32_shortest(out, b.values[i]);
  }
  out += "], semantics: ";
  append_semantics(out, b.semantics);
  out += " }";
}

void append_source(std::string& out, const GridSource& s) {
  // Holds the output by reference, so text goes straight into the caller's string. std::visit
  // needs a callable overload for every alternative of the variant, so adding a source kind
  // without one fails to compile.
  struct Visitor {
    std::string& out;
    void path_only(std::string_view name, const std::string& path) {
      out += name;
      out += " { path: ";
      support::append_debug_quoted(out, path);
      out += " }";
    }
    void operator()(const GridSource::NTv2& v) {
      out += "NTv2 { path: ";
      support::append_debug_quoted(out, v.path);
      out += ", sub_grid: ";
      support::append_debug_quoted(out, v.sub_grid);
      out += " }";
    }
    void operator()(const GridSource::Gtx& v) { path_only("Gtx", v.path); }
    void operator()(const GridSource::Ctable2& v) { path_only("Ctable2", v.path); }
    void operator()(const GridSource::GeoTiff& v) { path_only("GeoTiff", v.path); }
    void operator()(const GridSource::Memory&) { out += "Memory"; }
    void operator()(const GridSource::Nadcon& v) {
      out += "Nadcon { lat_path: ";
      support::append_debug_quoted(out, v.lat_path);
      out += ", lon_path: ";
      support::append_debug_quoted(out, v.lon_path);
      out += " }";
    }
  };
  std::visit(Visitor{out}, s.value);
}

}  // namespace

std::string_view debug_name(BandRole v) noexcept {
  switch (v) {
    case BandRole::LatitudeOffset: return "LatitudeOffset";
    case BandRole::LongitudeOffset: return "LongitudeOffset";
    case BandRole::GeoidUndulation: return "GeoidUndulation";
    case BandRole::VerticalOffset: return "VerticalOffset";
    // Shares the return below, which also covers a value outside the enumerators. Without a
    // default label, compilers can warn about an enumerator that is not listed.
    case BandRole::Unknown: break;
  }
  return "Unknown";
}

std::string_view debug_name(BandUnit v) noexcept {
  switch (v) {
    case BandUnit::ArcSecond: return "ArcSecond";
    case BandUnit::Degree: return "Degree";
    case BandUnit::Radian: return "Radian";
    case BandUnit::Metre: return "Metre";
    case BandUnit::Unknown: break;
  }
  return "Unknown";
}

std::string_view debug_name(BandPositive v) noexcept {
  switch (v) {
    case BandPositive::East: return "East";
    case BandPositive::West: return "West";
    case BandPositive::Up: return "Up";
    case BandPositive::Unknown: break;
  }
  return "Unknown";
}

// Latitudes 10 to 12 by 1 give 2 steps and 3 rows. If the upper bound lies a full step below the
// lower one, the quotient is -1 and the count 0.
std::uint64_t GridExtent::row_count() const noexcept { return node_count(ur_lat - ll_lat, lat_inc); }
std::uint64_t GridExtent::column_count() const noexcept { return node_count(ur_lon - ll_lon, lon_inc); }

std::string BandSemantics::debug() const {
  std::string out;
  append_semantics(out, *this);
  return out;
}

std::string GridExtent::debug() const {
  std::string out;
  append_extent(out, *this);
  return out;
}

std::string GridBand::debug() const {
  std::string out;
  append_band(out, *this);
  return out;
}

std::string GridSource::debug() const {
  std::string out;
  append_source(out, *this);
  return out;
}

std::string GridSet::debug() const {
  std::string out = "GridSet { bands: [";
  // No bands gives "bands: []".
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (i) out += ", ";
    append_band(out, bands[i]);
  }
  out += "], source: ";
  append_source(out, source);
  out += " }";
  return out;
}

}  // namespace tervane_grids
