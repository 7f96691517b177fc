// The generic grid shift: applies whatever correction its grid files
// describe. NTv2 and GTX files are told apart by content, GeoTIFF files by
// their "TYPE" metadata item or, without it, by their number of bands.
// Also the pieces that hgridshift and vgridshift share with it.

#include "tervane_transformations/gridshift.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

#include "grid_steps.hpp"
#include "support/numeric.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/gtx.hpp"
#include "tervane_grids/ntv2.hpp"
#include "tervane_grids/refusal.hpp"
#include "tervane_transformations/internal.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations::transformations {

namespace grid_steps {

std::string debug_grids(const std::vector<tervane_grids::GridSet>& grids) {
  std::string out = "[";
  for (std::size_t i = 0; i < grids.size(); ++i) {
    if (i) out += ", ";
    out += grids[i].debug();
  }
  out += ']';
  return out;
}

// Goes through the latitude band, then the longitude band, row by row from the north, and refuses
// the whole grid at the first value over the limit. A band index the grid does not have is skipped
// rather than refused, because HShiftBands::shift reads such a band as 0.
ProjResult<void> check_shift_values(const tervane_grids::GridSet& grid, const HShiftBands& bands) {
  for (const auto& [index, factor, longitude] :
       {std::tuple{bands.lat, bands.lat_factor, false}, std::tuple{bands.lon, bands.lon_factor, true}}) {
    if (index >= grid.bands.size()) continue;
    const tervane_grids::GridBand& band = grid.bands[index];
    const auto& e = band.extent;
    const std::uint64_t cols = e.column_count();
    if (cols == 0) continue;
        // The largest value a node of each row may hold, in the band's unit:
    // along a parallel a longitude shift is shorter by the cosine of the
    // latitude, and on a pole it moves nothing.
    const double limit = kMaxShift / std::fabs(factor);
    const std::size_t n = band.values.size();
    // Values lie row after row from the northern edge, so `begin` is a multiple of `cols` and
    // begin / cols is exactly the row number. `end` is clipped to the value count, so a band with
    // fewer values than its extent calls for is not read past its end.
    for (std::size_t begin = 0; begin < n; begin += static_cast<std::size_t>(cols)) {
      const double lat = e.ur_lat - e.lat_inc * static_cast<double>(begin / cols);
      // With values in arc-seconds, one degree is a limit of 3600. At latitude 60 the cosine is
      // 0.5, so a longitude shift may reach 7200 there, while a latitude shift keeps 3600 on every
      // row.
      const double row_limit = longitude ? limit / std::cos(lat * kDegToRad) : limit;
      const std::size_t end = std::min<std::size_t>(n, begin + static_cast<std::size_t>(cols));
      std::size_t k = begin;
      while (k < end && !(std::fabs(band.values[k]) > row_limit)) ++k;  // NaN: no data
      if (k == end) continue;
      // The value in the message has the signed factor applied, so a longitude shift stored
      // positive west is reported in degrees positive east.
      std::string what_node = longitude ? "longitude shift" : "latitude shift";
      what_node += " of the node at latitude " + tervane_grids::number_text(lat) + ", longitude " +
                   tervane_grids::number_text(e.ll_lon + e.lon_inc * static_cast<double>(k % cols)) + " (band " +
                   std::to_string(index) + ") is " +
                   tervane_grids::number_text(static_cast<double>(band.values[k]) * factor * kRadToDeg) +
                   " degrees, beyond the degree that no datum shift reaches";
      if (const auto* ntv2 = std::get_if<tervane_grids::GridSource::NTv2>(&grid.source.value))
        what_node = "sub-grid " + ntv2->sub_grid + ": " + what_node;
      // Of a NADCON pair, the file that holds the band.
      std::string_view file = tervane_grids::source_path(grid.source);
      if (const auto* nadcon = std::get_if<tervane_grids::GridSource::Nadcon>(&grid.source.value); nadcon && longitude)
        file = nadcon->lon_path;
      return tervane_core::fail(tervane_grids::file_refusal(file, what_node));
    }
  }
  return {};
}

// Checks the unit before it touches a value, so a refused grid is left as it was. A band the grid
// does not have is no error: the height is then simply not found, or read as 0, when points are
// shifted.
ProjResult<void> take_as_vertical(tervane_grids::GridSet& grid, std::size_t band) {
  // A GTX file's reader has done so: its values carry no unit, and those
  // beyond the bound are already nodes without data.
  if (band >= grid.bands.size() || std::holds_alternative<tervane_grids::GridSource::Gtx>(grid.source.value))
    return {};
  tervane_grids::GridBand& b = grid.bands[band];
  const tervane_grids::BandUnit unit = b.semantics.unit;
  const char* angles = unit == tervane_grids::BandUnit::ArcSecond ? "arc-seconds"
                       : unit == tervane_grids::BandUnit::Degree  ? "degrees"
                       : unit == tervane_grids::BandUnit::Radian  ? "radians"
                                                                  : nullptr;
  if (angles != nullptr) {
    return tervane_core::fail(tervane_grids::file_refusal(
        tervane_grids::source_path(grid.source), "band " + std::to_string(band) + " holds angles (" + angles +
                                                     ") by its UNITTYPE, where a vertical offset in metres is read"));
  }
  // A value already NaN compares false and stays NaN, and an infinite one becomes NaN too. Both
  // signs are bounded, since the magnitude is compared.
  for (float& v : b.values)
    if (std::fabs(v) > tervane_grids::kVerticalValueBound) v = std::numeric_limits<float>::quiet_NaN();
  return {};
}

namespace {

// The node at (column i, row j counted from the south), or NaN when the
// band does not hold it.
double node_from_south(const tervane_grids::GridBand& band, std::uint64_t cols, std::uint64_t rows, std::uint64_t i,
                       std::uint64_t j) noexcept {
  // Storage starts with the northernmost row, so the row is flipped: with 4 rows and 5 columns, i
  // = 2 and j = 0 give 3 * 5 + 2 = 17. The checked arithmetic keeps a huge extent from wrapping
  // round to an index that looks valid. The caller must keep j below `rows`.
  std::uint64_t index;
  if (__builtin_mul_overflow(rows - 1 - j, cols, &index) || __builtin_add_overflow(index, i, &index) ||
      index >= band.values.size())
    return std::nan("");
  return static_cast<double>(band.values[index]);
}

// The cell index and fraction along one axis, with the snapping rules at
// both ends: a point a hair before the first node counts as on it, one on
// the last node as at the far end of the last cell. Nothing off the band.
bool axis_position(double f, std::uint64_t count, std::uint64_t& index, double& frac) noexcept {
  // The caller must pass a count of at least 2, or count - 2 below would wrap; biquadratic_band
  // sends smaller grids elsewhere first. NaN and infinity are turned away here, before the
  // conversion to an integer.
  if (!std::isfinite(f)) return false;
  const double fl = std::floor(f);
  double s = f - fl;
  if (fl < 0) {
    // At f = -0.00005 the floor is -1 and the fraction 0.99995, so the point snaps to node 0. At f
    // = -0.001 the fraction is 0.999 and the point is off the band.
    if (fl != -1.0 || !(s > 0.9999)) return false;
    index = 0;
    frac = 0.0;
    return true;
  }
  const auto i = support::saturating_cast<std::uint64_t>(fl);
  // With 5 nodes, f = 4.00005 becomes cell 3 with fraction 1, so a point on the last node still
  // has a whole cell to be read from. At f = 4.5 the next test refuses it.
  if (i + 1 == count && s < 1e-4) {
    index = count - 2;
    frac = 1.0;
    return true;
  }
  if (i + 1 >= count) return false;
  index = i;
  frac = s;
  return true;
}

// The parabola through f0, f1 and f2 at u = 0, 1 and 2, in forward differences. For the values 1,
// 4, 9 and u = 1.5 it gives 1 + 1.5 * 3 + 0.375 * 2 = 6.25.
double quadratic(double f0, double f1, double f2, double u) noexcept {
  return f0 + u * (f1 - f0) + u * (u - 1) / 2 * ((f2 - f1) - (f1 - f0));
}

std::optional<double> biquadratic_band(const tervane_grids::GridBand& band, double lat, double lon) noexcept {
  const auto& e = band.extent;
  const std::uint64_t cols = e.column_count();
  const std::uint64_t rows = e.row_count();
  // Three nodes are needed along each axis, so a narrower band falls back to bilinear
  // interpolation. This also guarantees that the steps back to a lower index below cannot go under
  // 0.
  if (cols <= 2 || rows <= 2) return tervane_grids::bilinear_interp(band, lat, lon);

  const double tol = (e.lon_inc + e.lat_inc) * 1e-5;
  // Brings the longitude into the grid's own range by one turn at most: on a grid from 170 to 190,
  // -175 becomes 185. The tolerance keeps a point a rounding outside an edge from being sent to
  // the far side, so that axis_position can still snap it.
  if (lon < e.ll_lon - tol) lon += 360;
  else if (lon > e.ur_lon + tol) lon -= 360;

  std::uint64_t i, j;
  double s, r;
  if (!axis_position((lon - e.ll_lon) / e.lon_inc, cols, i, s)) return std::nullopt;
  if (!axis_position((lat - e.ll_lat) / e.lat_inc, rows, j, r)) return std::nullopt;

  double u = s, v = r;
  // Picks the three nodes centred on the one nearest the point, as far as the edges allow. With 6
  // columns, position 2.3 uses nodes 1 to 3 with u = 1.3, and 2.7 uses nodes 2 to 4 with u = 0.7.
  // In the last cell the window always moves back one node, since there is none beyond; in the
  // first cell it stays.
  if ((s <= 0.5 && i > 0) || i + 2 == cols) --i, u = s + 1;
  if ((r <= 0.5 && j > 0) || j + 2 == rows) --j, v = r + 1;
  if (!(i + 2 < cols && j + 2 < rows)) return std::nullopt;

  std::array<double, 3> row_values;
  for (std::uint64_t k = 0; k < 3; ++k) {
    const double f0 = node_from_south(band, cols, rows, i, j + k);
    const double f1 = node_from_south(band, cols, rows, i + 1, j + k);
    const double f2 = node_from_south(band, cols, rows, i + 2, j + k);
    // One node without data among the nine drops the point for this band. There is no fallback to
    // the four nodes of its cell.
    if (!std::isfinite(f0) || !std::isfinite(f1) || !std::isfinite(f2)) return std::nullopt;
    row_values[k] = quadratic(f0, f1, f2, u);
  }
  return quadratic(row_values[0], row_values[1], row_values[2], v);
}

}  // namespace

// All bands must give a value, or the grid counts as giving nothing. On failure `out` may already
// hold the values of earlier bands, so callers must ignore it, as Samples::take does by clearing
// its view.
bool Samples::sample_biquadratic(const tervane_grids::GridSet& grid, double lat, double lon,
                                 std::span<double> out) noexcept {
  if (grid.bands.empty() || out.size() < grid.bands.size()) return false;
  for (std::size_t b = 0; b < grid.bands.size(); ++b) {
    const auto v = biquadratic_band(grid.bands[b], lat, lon);
    if (!v) return false;
    out[b] = *v;
  }
  return true;
}

}  // namespace grid_steps

namespace gridshift {

using grid_steps::kDegToRad;
using grid_steps::kRadToDeg;
using grid_steps::Samples;
using tervane_core::fail;
using tervane_core::Xyzt;
using tervane_grids::GridSet;

// Accepts the TIFF header in both byte orders, "II" for little-endian and "MM" for big-endian.
// new_ uses it to choose between the GeoTIFF reader and the NTv2 and GTX readers.
bool has_tiff_signature(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < 4) return false;
  return (b[0] == 'I' && b[1] == 'I' && b[2] == '*' && b[3] == 0) ||
         (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == '*');
}

// Takes days since 1 January 1970. Years are counted from 1 March, which puts the leap day at the
// end of a year and keeps the month lengths regular. Day 0 gives era 4, year 369 of the era and
// March-based day 306, hence month 1 of 1970 and the result 1970.0.
double decimal_year_of_days(std::int64_t days) noexcept {
  // Civil date from a day count, proleptic Gregorian, in 400-year eras.
  const std::int64_t z = days + 719468;
  // Integer division truncates towards zero, so negative day counts are first lowered to make it
  // round down; `doe` then stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy_march = doe - (365 * yoe + yoe / 4 - yoe / 100);  // day of the year from 1 March
  const std::int64_t mp = (5 * doy_march + 2) / 153;
  // `mp` counts months from March as 0, so 10 and 11 are January and February. They belong to the
  // next civil year, which is why `year` adds 1 for them.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Day of the year counted from 1 January (0-based).
  const std::int64_t doy = month <= 2 ? doy_march - 306 : doy_march + 59 + (leap ? 1 : 0);
  return static_cast<double>(year) + static_cast<double>(doy) / 365.0;
}

TimeGate parse_time_gate(const TransParamLookup& params) {
  TimeGate g;
  if (const auto v = params.get_f64("t_epoch")) g.t_epoch = *v;
  // The word is read first: read as a number, "now" would be no number.
  if (params.get_str("t_final") == std::optional<std::string_view>("now")) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The clock is read once, here, so "now" stays fixed in the returned gate. Only whole days
    // count, and a clock set before 1970 is taken as day 0.
    g.t_final = decimal_year_of_days(secs < 0 ? 0 : secs / 86400);
  } else if (const auto v = params.get_f64("t_final"); v && *v != 0.0) {
    g.t_final = *v;
  }
  return g;
}

// Returns one value per band in band order, or nothing when the sampling fails. It allocates a
// vector on each call, which Samples avoids for grids of few bands.
std::optional<std::vector<double>> sample_with(Interpolation interp, const GridSet& grid, double lat, double lon) {
  std::vector<double> out(grid.bands.size());
  const bool ok = interp == Interpolation::Bilinear ? tervane_grids::sample_grid(grid, lat, lon, out)
                                                    : Samples::sample_biquadratic(grid, lat, lon, out);
  if (!ok) return std::nullopt;
  return out;
}

namespace {

// The kind settles two things for the whole step: through bands_of, where the horizontal shift is
// read, and through GridShift::height, where the height offset is. A new kind needs a case in
// both, and in debug_name.
enum class ShiftKind : std::uint8_t { HorizontalArcSec, Vertical, HorizontalGeoTiff, Geographic3DOffset, Xyz };

std::string_view debug_name(ShiftKind k) noexcept {
  switch (k) {
    case ShiftKind::HorizontalArcSec: return "HorizontalArcSec";
    case ShiftKind::Vertical: return "Vertical";
    case ShiftKind::HorizontalGeoTiff: return "HorizontalGeoTiff";
    case ShiftKind::Geographic3DOffset: return "Geographic3DOffset";
    case ShiftKind::Xyz: return "Xyz";
  }
  return "Vertical";
}

// Where each kind keeps its horizontal shift; nothing for a vertical one.
std::optional<grid_steps::HShiftBands> bands_of(ShiftKind kind, const std::optional<HShiftPlan>& plan) {
  switch (kind) {
    case ShiftKind::HorizontalArcSec: return grid_steps::hshift_bands(std::nullopt);
    case ShiftKind::HorizontalGeoTiff:
    case ShiftKind::Geographic3DOffset: return grid_steps::hshift_bands(plan);
    case ShiftKind::Xyz:
      // Here band 0 is the longitude shift and band 1 the latitude shift, both in degrees and
      // positive east and north. Values of 0.001, -0.002 and 12 move a point 0.001 degrees east,
      // 0.002 south and 12 up, the last through height().
      return grid_steps::HShiftBands{1, 0, kDegToRad, kDegToRad};
    case ShiftKind::Vertical:
      break;
  }
  return std::nullopt;
}

class GridShift final : public internal::Step {
 public:
  // The grids are initialised first, because grids_ is declared first. bands_of must therefore be
  // given the parameters, not kind_ and hplan_, which have no values yet at that point.
  GridShift(std::vector<GridSet> grids, ShiftKind kind, std::optional<HShiftPlan> hplan,
            std::optional<std::size_t> idx_z, Interpolation interpolation, bool no_z_transform)
      : grids_(std::move(grids), interpolation, bands_of(kind, hplan)),
        kind_(kind),
        hplan_(hplan),
        idx_z_(idx_z),
        interpolation_(interpolation),
        no_z_transform_(no_z_transform) {}

  std::string debug() const override {
    return internal::DebugFields("GridShift")
        .text("grids", grid_steps::debug_grids(grids_.grids()))
        .text("kind", debug_name(kind_))
        .text("hplan", hplan_ ? "Some(" + hplan_->debug() + ")" : std::string("None"))
        .text("idx_z", idx_z_ ? "Some(" + std::to_string(*idx_z_) + ")" : std::string("None"))
        .text("interpolation", interpolation_ == Interpolation::Bilinear ? "Bilinear" : "Biquadratic")
        .flag("no_z_transform", no_z_transform_)
        .finish();
  }

  // Without grids the point passes unchanged. Otherwise one sample at the input position serves
  // both the horizontal shift and the height, so the height offset belongs to the position before
  // the shift. inverse_4d relies on this.
  ProjResult<Xyzt> forward_4d(Xyzt c) const override {
    if (grids_.empty()) return c;
    Samples v;
    if (kind_ == ShiftKind::Vertical) {
      if (!grids_.first_sample(c[0], c[1], v)) return fail(ProjError::OutsideGrid);
    } else {
      double dlon, dlat;
      if (!grids_.forward_shift(c[0], c[1], v, dlon, dlat)) return fail(ProjError::OutsideGrid);
      c[0] += dlon;
      c[1] += dlat;
      if (grid_steps::beyond_pole(c[1])) return fail(ProjError::InvalidCoordinate);
    }
    if (const auto dz = height(v)) c[2] += *dz;
    return c;
  }

  ProjResult<Xyzt> inverse_4d(Xyzt c) const override {
    if (grids_.empty()) return c;
    Samples v;
    if (kind_ == ShiftKind::Vertical) {
      // A vertical shift leaves longitude and latitude alone, so the sample at the input is the
      // very one the forward direction added, and no search is needed.
      if (!grids_.first_sample(c[0], c[1], v)) return fail(ProjError::OutsideGrid);
      if (const auto dz = height(v)) c[2] -= *dz;
      return c;
    }
    // Off the grids, or no point maps there.
    const auto found = grids_.inverse(c[0], c[1], v);
    if (!found) return fail(ProjError::OutsideGrid);
    if (grid_steps::beyond_pole(found->lat)) return fail(ProjError::InvalidCoordinate);
    // The height offset at the source position found; off the grids there
    // the height stays as it is.
    if (grids_.first_sample(found->lon, found->lat, v))
      if (const auto dz = height(v)) c[2] -= *dz;
    c[0] = found->lon;
    c[1] = found->lat;
    return c;
  }

 private:
  // The height offset of the sampled values; none when the kind carries
  // none, the values lack it, or heights are not to be changed.
  std::optional<double> height(const Samples& v) const {
    // Tested before the kind, so it holds for vertical grids too: such a step changes nothing, yet
    // still fails for points outside its grids.
    if (no_z_transform_) return std::nullopt;
    switch (kind_) {
      case ShiftKind::Vertical:
        // first_sample succeeds only with at least one value, so band 0 is present whenever this
        // is reached.
        return v.at_or_zero(0);
      case ShiftKind::Geographic3DOffset:
        if (idx_z_ && *idx_z_ < v.size()) return v[*idx_z_];
        return std::nullopt;
      case ShiftKind::Xyz:
        if (v.size() >= 3) return v[2];
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  grid_steps::ShiftGrids grids_;
  ShiftKind kind_;
  std::optional<HShiftPlan> hplan_;
  std::optional<std::size_t> idx_z_;
  Interpolation interpolation_;
  bool no_z_transform_;
};

// Names must match exactly, case included. An unknown name is an error rather than a silent
// bilinear, both in the step's parameter and in the GeoTIFF metadata.
ProjResult<Interpolation> interpolation_named(std::string_view name) {
  if (name == "bilinear") return Interpolation::Bilinear;
  if (name == "biquadratic") return Interpolation::Biquadratic;
  return fail(ProjError::IllegalParameterValue);
}

}  // namespace

// Works in a fixed order: parameters, files, the kind from the first file, the grids of all files,
// checks on their values, then the step. Any failure on the way ends the build, so no step exists
// with unchecked grids.
ProjResult<TransBuild> new_(const TransBuildContext& ctx) {
  const auto list = ctx.params.get_str("grids");
  if (!list) return fail(ProjError::MissingParameter);
  std::optional<Interpolation> interpolation;
  if (const auto name = ctx.params.get_str("interpolation")) interpolation = TRY(interpolation_named(*name));
  const bool no_z_transform = ctx.params.get_bool("no_z_transform");
  const auto files = TRY(resolve_grid_list(ctx.grids, *list));

  std::vector<GridSet> grids;
  ShiftKind kind = ShiftKind::Vertical;
  std::optional<HShiftPlan> hplan;
  std::optional<std::size_t> idx_z;

  // The first file alone decides the format, and the rest go through the same reader, so a list
  // cannot mix formats. A list that resolves to no files takes neither branch and yields a step
  // that returns points unchanged.
  if (!files.empty() && !has_tiff_signature(files[0].contents)) {
    // A failure is kept here instead of returned, because it may only mean that the file is GTX.
    // Further files are read with TRY, as the format is settled by then.
    auto first = tervane_grids::read_ntv2(files[0].contents, files[0].name);
    if (first && !first->empty() && (*first)[0].bands.size() >= 2) {
      kind = ShiftKind::HorizontalArcSec;
      grids = std::move(*first);
      for (std::size_t f = 1; f < files.size(); ++f)
        for (GridSet& g : TRY(tervane_grids::read_ntv2(files[f].contents, files[f].name))) grids.push_back(std::move(g));
    } else {
      auto gtx = tervane_grids::read_gtx(files[0].contents, files[0].name);
      if (!gtx || gtx->bands.size() != 1) {
        // A file that begins with the NTv2 overview's first label is told
        // why the NTv2 reader refused it (no GTX header reads so).
        const auto& b = files[0].contents;
        if (!first && b.size() >= 8 && std::equal(b.begin(), b.begin() + 8, "NUM_OREC")) return fail(first.error());
        if (!gtx) return fail(gtx.error());
        return fail(ProjError::FileNotFoundOrInvalid);
      }
      grids.push_back(std::move(*gtx));
      for (std::size_t f = 1; f < files.size(); ++f)
        grids.push_back(TRY(tervane_grids::read_gtx(files[f].contents, files[f].name)));
    }
  } else if (!files.empty()) {
    // This first read serves only to settle the kind, the plan and the interpolation. The grids
    // that are kept come from read_geotiff_hierarchy below, which reads this file again.
    const GridSet first = TRY(tervane_grids::geotiff::read_geotiff(files[0].contents, files[0].name));
    const auto metadata = TRY(tervane_grids::geotiff::read_geotiff_gdal_metadata(files[0].contents));
    const auto type = metadata ? metadata->get("TYPE") : std::nullopt;
    // The step's own parameter wins over the file's metadata, and bilinear is used when neither
    // names a method. An empty metadata item counts as absent.
    if (!interpolation && metadata) {
      const auto method = metadata->get("interpolation_method");
      if (method && !method->empty()) interpolation = TRY(interpolation_named(*method));
    }

    bool reduce_to_vertical = false;
    const auto plan_or_unsupported = [&]() -> ProjResult<HShiftPlan> {
      const auto plan = resolve_hshift_plan(first);
      if (!plan) return fail(ProjError::NotSupported);
      return *plan;
    };
    // An absent TYPE equals none of these strings, so it falls through to the choice by number of
    // bands. The plan and band index found from the first file then apply to the grids of all
    // files.
    if (type == "HORIZONTAL_OFFSET") {
      kind = ShiftKind::HorizontalGeoTiff;
      hplan = TRY(plan_or_unsupported());
    } else if (type == "GEOGRAPHIC_3D_OFFSET") {
      kind = ShiftKind::Geographic3DOffset;
      hplan = TRY(plan_or_unsupported());
      // Band 0 stands in when no band says it holds heights; otherwise the first that does is
      // taken. With latitude, longitude and height bands in that order, idx_z becomes 2.
      idx_z = 0;
      for (std::size_t b = 0; b < first.bands.size(); ++b) {
        if (tervane_grids::holds_heights(first.bands[b].semantics.role)) {
          idx_z = b;
          break;
        }
      }
    } else if (type == "ELLIPSOIDAL_HEIGHT_OFFSET" || type == "VERTICAL_OFFSET_VERTICAL_TO_VERTICAL" ||
               type == "VERTICAL_OFFSET_GEOGRAPHIC_TO_VERTICAL") {
      kind = ShiftKind::Vertical;
      reduce_to_vertical = true;
    } else if (type) {
      // A TYPE that is present but not handled is refused, not guessed at by the number of bands.
      return fail(ProjError::NotSupported);
    } else if (first.bands.size() == 1) {
      kind = ShiftKind::Vertical;
    } else if (first.bands.size() == 2) {
      kind = ShiftKind::HorizontalGeoTiff;
      hplan = TRY(plan_or_unsupported());
    } else {
      kind = ShiftKind::Xyz;
    }

    // List order is kept, and it matters: a point takes the first grid that yields values, so
    // earlier files take precedence over later ones.
    for (const ResolvedGrid& file : files)
      for (GridSet& g : TRY(tervane_grids::geotiff::read_geotiff_hierarchy(file.contents, file.name)))
        grids.push_back(reduce_to_vertical ? TRY(vertical_gridset(std::move(g))) : std::move(g));
  }

  // Runs while the grids are still held here, before they move into the step. The vertical kind
  // has no horizontal bands and skips it.
  if (const auto bands = bands_of(kind, hplan))
    for (const GridSet& g : grids) TRY_VOID(grid_steps::check_shift_values(g, *bands));
  // The band each grid's height offset is read from, in metres; for a 3D
  // offset only a band that says it holds heights (the fallback to band 0
  // keeps reading what it did).
  for (GridSet& g : grids) {
    if (kind == ShiftKind::Vertical) {
      TRY_VOID(grid_steps::take_as_vertical(g, 0));
    } else if (kind == ShiftKind::Xyz) {
      TRY_VOID(grid_steps::take_as_vertical(g, 2));
    } else if (kind == ShiftKind::Geographic3DOffset && idx_z && *idx_z < g.bands.size() &&
               tervane_grids::holds_heights(g.bands[*idx_z].semantics.role)) {
      TRY_VOID(grid_steps::take_as_vertical(g, *idx_z));
    }
  }

  return TransBuild{std::make_unique<GridShift>(std::move(grids), kind, hplan, idx_z,
                                                interpolation.value_or(Interpolation::Bilinear), no_z_transform),
                    IoUnits::Radians, IoUnits::Radians};
}

}  // namespace gridshift
}  // namespace tervane_transformations::transformations
