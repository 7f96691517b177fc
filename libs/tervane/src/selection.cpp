/*
 * Turns coordinate operations into selection records and picks, for one point, the record whose
 * box holds it and that ranks best. Box, area and flags are worked out once per record, so the
 * choice for a point just compares stored values. Nothing is remembered between choices: a caller
 * whose pick failed passes that index back as excluded and asks again. List order matters, since
 * ties keep the earlier record.
 */
#include "tervane/selection.hpp"

#include <cmath>
#include <limits>
#include <string_view>

namespace tervane {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;

constexpr std::string_view kPreferred[] = {
    "NAD83 to NAD83(HARN) (47)", "NAD83 to NAD83(HARN) (48)", "NAD83 to NAD83(HARN) (49)",
    "NAD83 to NAD83(HARN) (50)", "GDA94 to WGS 84 (1)",        "GDA2020 to WGS 84 (2)",
};

// Up to one turn out, a plain shift does: 190 gives -170. Farther values go through fmod, whose
// result takes the sign of its input: -550 gives -10, then 350, then 170.
double wrap_longitude(double lon) {
  if (lon >= -180.0 && lon <= 180.0) return lon;
  if (lon > 180.0 && lon <= 540.0) return lon - 360.0;
  if (lon >= -540.0 && lon < -180.0) return lon + 360.0;
  double w = std::fmod(lon + 180.0, 360.0);
  if (w < 0) w += 360.0;
  return w - 180.0;
}

bool longitude_in(const tervane_crs::GeoBox& b, double v) {
  // West above east means the box crosses the antimeridian: 170 to -170 holds 175 and -175.
  if (b.west <= b.east) return b.west <= v && v <= b.east;
  return v >= b.west || v <= b.east;
}

}  // namespace

namespace {

SelectionCandidate prepared(tervane_crs::Transformation transformation, const tervane_crs::CoordinateOperation& op,
                            const tervane_crs::AuthorityDatabase* database) {
  SelectionCandidate c{std::move(transformation), std::nullopt, std::nullopt, {}, 0.0, false, false, false, false, false, 0};
  if (op.area) {
    c.bbox = tervane_crs::GeoBox{op.area->west, op.area->south, op.area->east, op.area->north};
  } else if (op.extent_code && database) {
    c.bbox = database->extent_bbox(*op.extent_code);
  }
  if (c.bbox) {
    const auto& b = *c.bbox;
    double span = (b.east - b.west) * kDegToRad;
    // From 170 to -170 the difference is -340 degrees; a full turn makes it the true 20.
    if (b.west > b.east) span += kTwoPi;
    c.area = span * (std::sin(b.north * kDegToRad) - std::sin(b.south * kDegToRad));
  } else {
    // Without a box the record counts as the widest, and select_index passes over it.
    c.area = std::numeric_limits<double>::max();
    c.area_unknown = true;
  }
  c.accuracy = op.accuracy;
  c.name = op.name;
  c.offshore = tervane_crs::names_offshore(c.name);
  for (std::string_view p : kPreferred)
    if (c.name.find(p) != std::string::npos) c.preferred = true;
  c.uses_grids = !op.grids.empty();
  c.via_hub = op.via_hub;
  c.ballpark = tervane_crs::ballpark_rank(op);
  return c;
}

}  // namespace

SelectionCandidate SelectionCandidate::from_op(const tervane_crs::CoordinateOperation& op,
                                               const tervane_crs::AuthorityDatabase* database) {
  return prepared(op.transformation, op, database);
}

SelectionCandidate SelectionCandidate::from_op(tervane_crs::CoordinateOperation&& op,
                                               const tervane_crs::AuthorityDatabase* database) {
  // Only this member is moved out; prepared still reads the others from op.
  tervane_crs::Transformation t = std::move(op.transformation);
  return prepared(std::move(t), op, database);
}

std::optional<std::size_t> select_index(std::span<const SelectionCandidate> candidates, const Exclusions& excluded,
                                        double lon, double lat) {
  if (candidates.empty()) return std::nullopt;
  const double wrapped = wrap_longitude(lon);
  std::optional<std::size_t> best;
  double best_accuracy = -1.0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (excluded[0] == i || excluded[1] == i) continue;
    const SelectionCandidate& c = candidates[i];
    if (!c.bbox) continue;
    const auto& b = *c.bbox;
    if (lat < b.south || lat > b.north) continue;
    // A box running from 170 to 190 holds 185 as given but not as -175, so both forms are tried.
    if (!longitude_in(b, lon) && !longitude_in(b, wrapped)) continue;
    const double accuracy = c.accuracy.value_or(-1.0);
    if (!best) {
      best = i;
      best_accuracy = accuracy;
      continue;
    }
    // An offshore record can win only as the first match; it never displaces one already found.
    if (c.offshore) continue;
    const SelectionCandidate& cur = candidates[*best];
    if (c.ballpark != cur.ballpark || c.via_hub != cur.via_hub) {
      if (c.ballpark != cur.ballpark ? c.ballpark < cur.ballpark : !c.via_hub) {
        best = i;
        best_accuracy = accuracy;
      }
      continue;
    }
    // Unknown accuracy is -1, so it neither beats a known one nor is beaten by it; the earlier
    // record stays.
    const bool better_accuracy = accuracy >= 0.0 && accuracy < best_accuracy;
    const bool smaller_box = accuracy == best_accuracy && c.area < cur.area && !cur.preferred;
    if (better_accuracy || smaller_box) {
      best = i;
      best_accuracy = accuracy;
    }
  }
  return best;
}

}  // namespace tervane
