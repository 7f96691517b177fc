// Sub-projections and the lobe search of the interrupted maps.

#include "interrupted.hpp"
#include "support/numeric.hpp"
#include "tervane_projections/empty_params.hpp"

namespace tervane_projections::interrupted {

// Each call makes a fresh operation on a sphere of radius 1 with no parameters, so lobe offsets in
// radians and sub-projection outputs share one scale. A failed build and a build without an
// operation both end as ProjError::Other; the original error is dropped.
ProjResult<std::unique_ptr<Operation>> build_sub(std::string_view key) {
  auto sphere = Ellipsoid::sphere(1.0);
  if (!sphere) return fail(ProjError::Other);
  const EmptyParams params;
  const ProjBuildContext ctx{*sphere, params, 0.0, 1.0};
  auto b = build(key, ctx);
  if (!b || !b->op) return fail(ProjError::Other);
  return std::move(b->op);
}

ProjResult<std::array<ZoneSpec, 12>> homolosine_lobes(const std::array<HomolosineLobe, 12>& table) {
  double dy;
  {
    auto s = TRY(build_sub("sinu"));
    auto m = TRY(build_sub("moll"));
    auto ys = s->forward_2d(0.0, kPhiB);
    auto ym = m->forward_2d(0.0, kPhiB);
    if (!ys || !ym) return fail(ProjError::Other);
    // This is the height gap between the two projections at the latitude kPhiB, where they are
    // joined. With ordinates 0.71 and 0.76, dy is -0.05, so a lobe with a positive shift_sign
    // moves down by 0.05 and one with a negative sign moves up.
    dy = (*ys)[1] - (*ym)[1];
  }
  std::array<ZoneSpec, 12> zones;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const HomolosineLobe& lobe = table[i];
    zones[i].op = TRY(build_sub(lobe.mollweide ? "moll" : "sinu"));
    zones[i].lam0 = lobe.central_deg * kDeg;
    zones[i].x0 = zones[i].lam0;
    zones[i].y0 = lobe.shift_sign > 0 ? dy : lobe.shift_sign < 0 ? -dy : 0.0;
  }
  return zones;
}

ProjResult<std::array<ZoneSpec, 6>> mollweide_lobes(const std::array<MollweideLobe, 6>& table) {
  auto measure = TRY(build_sub("moll"));
  std::array<ZoneSpec, 6> zones;
  for (std::size_t i = 0; i < table.size(); ++i) {
    zones[i].op = TRY(build_sub("moll"));
    zones[i].lam0 = table[i].central_deg * kDeg;
    zones[i].x0 = zones[i].lam0;
    zones[i].y0 = 0.0;
  }
  // Lobe k gets the easting at which its equator point at the meeting
  // meridian lands on the reference lobe's; a latitude of +-1e-10 keeps each
  // evaluation in the lobe's own hemisphere.
  for (std::size_t k = 1; k < table.size(); ++k) {
    // The reference's x0 is read as it stands now, so a lobe placed against one that itself moves
    // needs that one at a lower index. Lobe 0 is never moved.
    const ZoneSpec& ref = zones[table[k].reference];
    ZoneSpec& z = zones[k];
    const double meet = table[k].meet_deg * kDeg;
    auto a = measure->forward_2d(meet - ref.lam0, 1e-10);
    auto b = measure->forward_2d(meet - z.lam0, table[k].north ? 1e-10 : -1e-10);
    if (!a || !b) return fail(ProjError::Other);
    // With a = 0.5, ref.x0 = 0, b = -0.7 and z.x0 = 1.0, the gap is 0.2 and x0 becomes 1.2; then
    // -0.7 + 1.2 gives the reference's 0.5.
    z.x0 = (((*a)[0] + ref.x0) - ((*b)[0] + z.x0)) + z.x0;
  }
  return zones;
}

// Boxes pair with zones by index, so there must be at least as many. A sub-projection may invert a
// point that belongs to another lobe, hence the box test; where boxes share an edge, the earlier
// zone wins.
ProjResult<Xy> lobe_inverse(std::span<const ZoneSpec> zones, std::span<const Box> boxes, double x, double y) {
  for (std::size_t i = 0; i < zones.size(); ++i) {
    const ZoneSpec& z = zones[i];
    auto r = z.op->inverse_2d(x - z.x0, y - z.y0);
    if (!r) continue;
    const double lam = (*r)[0] + z.lam0;
    const double phi = (*r)[1];
    if (boxes[i].contains(lam, phi)) return Xy{lam, phi};
  }
  return fail(ProjError::OutsideProjectionDomain);
}

// The comma depends on out_ already holding text, so the first field gets none: "a: 1, b: 2".
void FieldList::sep(const char* name) {
  if (!out_.empty()) out_ += ", ";
  out_ += name;
  out_ += ": ";
}

FieldList& FieldList::add(const char* name, double v) {
  sep(name);
  support::append_f64_shortest(out_, v);
  return *this;
}

FieldList& FieldList::add_text(const char* name, std::string_view text) {
  sep(name);
  out_ += text;
  return *this;
}

}  // namespace tervane_projections::interrupted
