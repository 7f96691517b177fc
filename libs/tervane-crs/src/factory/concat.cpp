// Concatenated registry operations: a chain of step codes resolved into
// one pipeline and the candidates of its steps.

#include <algorithm>
#include <iterator>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/numeric.hpp"
#include "tervane_crs/factory_builders.hpp"

namespace tervane_crs {

namespace {

constexpr double kArcSecond = std::numbers::pi / 648000.0;  // radians

void add_accuracy(double& sum, bool& all_known, const std::optional<double>& accuracy) {
  if (accuracy) sum += *accuracy;
  else all_known = false;
}

// Geographic to geocentric coordinates on the ellipsoid of the CRS's
// geodetic datum, whatever kind of CRS it is (a step given between the
// geocentric CRSs of two datums still starts and ends on their
// ellipsoids); empty without a geodetic datum.
std::string ellipsoid_cart(const Crs& crs, bool inverse) {
  const GeodeticReferenceFrame* frame = crs.geodetic_frame();
  if (frame == nullptr) return {};
  return join_step({"+proj=cart", ellps_step_tokens(*frame), inverse ? "+inv" : ""});
}

// A transformation between two geographic CRSs other than an offset (a
// polynomial), as a piece of a chain and as a step of its own. It runs on
// its CRSs' coordinates, their longitudes from their own prime meridians,
// so the piece is framed by the changes of meridian from and to the
// chain's Greenwich longitudes; backwards, its steps come last first, each
// inverted. Nothing for one between CRSs that are not geographic.
std::optional<std::pair<std::string, CoordinateOperation>> geographic_other_step(const OtherOpRecord& o,
                                                                                  bool inverse,
                                                                                  const AuthorityDatabase& database) {
  if (!o.source_crs_code || !o.target_crs_code) return std::nullopt;
  const std::optional<Crs> from = database.crs_by_code(*o.source_crs_code);
  const std::optional<Crs> to = database.crs_by_code(*o.target_crs_code);
  if (!from || !to || from->kind() != CrsKind::Geographic || to->kind() != CrsKind::Geographic) return std::nullopt;
  std::optional<CoordinateOperation> step =
      inverse ? build_other_op(*to, *from, o, true) : build_other_op(*from, *to, o, false);
  if (!step) return std::nullopt;
  const Crs& first = inverse ? *to : *from;
  const Crs& last = inverse ? *from : *to;
  std::vector<std::string> texts{pm_geographic_shift_step(*first.geodetic_frame(), false)};
  if (inverse) {
    std::vector<std::string> forwards;
    for (std::size_t start = 0;;) {
      const std::size_t end = o.proj_string.find(" +step ", start);
      forwards.push_back(o.proj_string.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + std::string_view(" +step ").size();
    }
    for (auto it = forwards.rbegin(); it != forwards.rend(); ++it) texts.push_back(*it + " +inv");
  } else {
    texts.push_back(o.proj_string);
  }
  texts.push_back(pm_geographic_shift_step(*last.geodetic_frame(), true));
  std::string text;
  for (const std::string& t : texts) {
    if (t.empty()) continue;
    if (!text.empty()) text += " +step ";
    text += t;
  }
  return std::pair{std::move(text), std::move(*step)};
}

// A transformation of another kind, or a conversion along a chain of
// height operations.
std::optional<OtherOpRecord> other_or_conversion(const AuthorityDatabase& database, std::string_view code) {
  if (std::optional<OtherOpRecord> o = database.other_op_by_code(code)) return o;
  return database.vertical_conversion_by_code(code);
}

}  // namespace

std::optional<ResolvedConcat> resolve_concat(const Crs& source, const Crs& target, const ConcatOpRecord& record,
                                             const AuthorityDatabase& database, int depth, bool inverse) {
  if (record.step_codes.empty()) return std::nullopt;
  ResolvedConcat out;
  double sum = 0.0;
  bool all_known = true;
  const std::size_t n = record.step_codes.size();
  for (std::size_t k = 0; k < n; ++k) {
    // A chain run in reverse takes its steps last first, each the other way.
    const std::size_t i = inverse ? n - 1 - k : k;
    const std::string& code = record.step_codes[i];
    const bool step_inverse = (i < record.reversed.size() && record.reversed[i]) != inverse;
    // A step of its own text, on the coordinates the chain stands at.
    const auto add_other_step = [&](const OtherOpRecord& r) {
      std::optional<CoordinateOperation> step = build_other_op(source, target, r, step_inverse);
      if (!step) return false;
      out.pieces.push_back({step_inverse ? inverted_text(r.proj_string) : r.proj_string, false, std::nullopt,
                            std::nullopt});
      out.steps.push_back(std::move(*step));
      add_accuracy(sum, all_known, r.accuracy);
      out.all_helmert = false;
      return true;
    };
    if (std::optional<HelmertOpRecord> h = database.helmert_op_by_code(code)) {
      std::string helmert = helmert_step(*h, step_inverse);
      const std::string alone[] = {helmert};
      auto t = compile_candidate(source, target, make_pipeline(alone));
      if (!t) return std::nullopt;
      // Run in reverse, the step goes from its target CRS to its source.
      out.pieces.push_back({helmert, true, step_inverse ? h->target_crs_code : h->source_crs_code,
                            step_inverse ? h->source_crs_code : h->target_crs_code});
      out.helmert_texts.push_back(std::move(helmert));
      out.steps.push_back(CoordinateOperation{.accuracy = h->accuracy,
                                              .transformation = std::move(*t),
                                              .name = std::move(h->name),
                                              .steps = {},
                                              .grids = {},
                                              .method = "Helmert",
                                              .extent_code = std::move(h->extent_code),
                                              .area = std::nullopt,
                                              .is_ballpark = false});
      add_accuracy(sum, all_known, h->accuracy);
    } else if (std::optional<GridOpRecord> g = database.grid_op_by_code(code)) {
      // A grid shift runs backwards as the inverse of its operation.
      if (step_inverse && !g->proj_string.empty()) g->proj_string += " +inv";
      std::optional<CoordinateOperation> step = build_grid_op(source, target, *g);
      if (!step) return std::nullopt;
      out.pieces.push_back({g->proj_string, false, std::nullopt, std::nullopt});
      out.steps.push_back(std::move(*step));
      add_accuracy(sum, all_known, g->accuracy);
      out.all_helmert = false;
    } else if (std::optional<OtherOpRecord> o = database.other_op_by_code(code); o && !o->proj_string.empty()) {
      // A polynomial between geographic CRSs runs on its CRSs' own
      // longitudes; anything else (a vertical offset, say) on the
      // coordinates the chain stands at, below.
      if (!std::string_view(o->proj_string).starts_with("+proj=geogoffset")) {
        if (auto piece = geographic_other_step(*o, step_inverse, database)) {
          out.pieces.push_back({std::move(piece->first), false, std::nullopt, std::nullopt});
          out.steps.push_back(std::move(piece->second));
          add_accuracy(sum, all_known, o->accuracy);
          out.all_helmert = false;
          continue;
        }
        // A transformation between plane or geographic CRSs works on their
        // own coordinates, which a chain of geographic steps does not hold.
        if (o->source_crs_code && o->target_crs_code) {
          const std::optional<Crs> from = database.crs_by_code(*o->source_crs_code);
          const auto horizontal = [](const std::optional<Crs>& c) {
            return c && (c->kind() == CrsKind::Projected || c->kind() == CrsKind::Geographic);
          };
          if (horizontal(from)) return std::nullopt;
        }
      }
      // Offsets of geographic coordinates run where grid steps do. The
      // chain's ends bring its coordinates to Greenwich and back, so a
      // longitude rotation adds only what differs from the change of prime
      // meridian between its CRSs (nothing, mostly).
      if (o->longitude_rotation) {
        if (!o->source_crs_code || !o->target_crs_code) return std::nullopt;
        const std::optional<Crs> from = database.crs_by_code(*o->source_crs_code);
        const std::optional<Crs> to = database.crs_by_code(*o->target_crs_code);
        const GeodeticReferenceFrame* f = from ? from->geodetic_frame() : nullptr;
        const GeodeticReferenceFrame* t = to ? to->geodetic_frame() : nullptr;
        if (f == nullptr || t == nullptr) return std::nullopt;
        // Greenwich longitude = longitude + the meridian's longitude.
        const double meridians = (f->prime_meridian.longitude - t->prime_meridian.longitude) / kArcSecond;
        o->proj_string = "+proj=geogoffset +dlat=0 +dlon=";
        support::append_f64_shortest(o->proj_string, *o->longitude_rotation - meridians);
      }
      if (!add_other_step(*o)) return std::nullopt;
    } else if (std::optional<ConcatOpRecord> c = database.concat_op_by_code(code)) {
      // The bound also stops a chain that names itself.
      if (depth + 1 > kMaxConcatDepth) return std::nullopt;
      std::optional<ResolvedConcat> nested = resolve_concat(source, target, *c, database, depth + 1, step_inverse);
      if (!nested) return std::nullopt;
      for (CoordinateOperation& s : nested->steps) out.steps.push_back(std::move(s));
      for (ChainPiece& piece : nested->pieces) out.pieces.push_back(std::move(piece));
      add_accuracy(sum, all_known, nested->accuracy);
      out.all_helmert = false;
    } else if (std::optional<OtherOpRecord> v = other_or_conversion(database, code)) {
      // A conversion along a chain of height operations (a change of unit,
      // a height-depth reversal): its own text, on the coordinates the chain
      // stands at.
      if (!add_other_step(*v)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (all_known) out.accuracy = sum;
  return out;
}

bool concat_grids_available(const ConcatOpRecord& record, const AuthorityDatabase& database, int depth) {
  if (depth > kMaxConcatDepth) return true;
  for (const std::string& code : record.step_codes) {
    // Looked up in the order the chain is built in, whose lookups then find
    // the records kept: a Helmert step needs no grid.
    if (database.helmert_op_by_code(code)) continue;
    if (std::optional<GridOpRecord> g = database.grid_op_by_code(code)) {
      if (!grids_available(g->grids)) return false;
    } else if (std::optional<OtherOpRecord> o = database.other_op_by_code(code)) {
      if (!grids_available(o->grids)) return false;
    } else if (std::optional<ConcatOpRecord> c = database.concat_op_by_code(code)) {
      if (!concat_grids_available(*c, database, depth + 1)) return false;
    }
  }
  return true;
}

std::optional<CoordinateOperation> build_concat_op(const Crs& source, const Crs& target,
                                                   const ConcatOpRecord& record, const AuthorityDatabase& database,
                                                   bool inverse, RecordEnd from, RecordEnd to) {
  std::optional<ResolvedConcat> r = resolve_concat(source, target, record, database, 0, inverse);
  if (!r) return std::nullopt;
  // Heights in another unit than the metre enter the chain in metres, and
  // as heights or depths where it starts at another vertical CRS of the
  // side's datum.
  // (A geocentric side's own end is its coordinates in metres on Greenwich,
  // which its unproj_step and proj_step reach and leave.)
  const auto end_steps = [](const Crs& crs, RecordEnd e, bool into) {
    if (e == RecordEnd::Height || e == RecordEnd::Depth) return record_end_steps(crs, e, into);
    return crs.coordinate_kind() == CrsKind::Geocentric ? std::string() : record_end_steps(crs, RecordEnd::Own, into);
  };
  std::vector<std::string> texts{end_steps(source, from, true), unproj_step(source), source_pm_step(source)};
  if (r->all_helmert) {
    // A chain of Helmert steps shares one geocentric round trip.
    texts.push_back(cart_step(source));
    for (std::string& h : r->helmert_texts) texts.push_back(std::move(h));
    texts.push_back(cart_step_inv(target));
  } else {
    // Between grid steps the coordinates are geographic on the CRS the last
    // step reached: each Helmert step goes to geocentric coordinates on the
    // ellipsoid of the CRS it starts from and back on that of the CRS it
    // ends at. Geocentric ends of the chain are brought to geographic
    // coordinates and back.
    const bool geocentric_source = source.coordinate_kind() == CrsKind::Geocentric;
    const bool geocentric_target = target.coordinate_kind() == CrsKind::Geocentric;
    // Between two CRSs without heights a step that reads the height (the
    // Madrid polynomial does) takes it as 0, in both directions: the height
    // a Helmert step leaves on the way would otherwise enter it one way and
    // not the other, and there and back would miss by a decimetre.
    const bool flat = has_two_axes(source) && has_two_axes(target);
    if (geocentric_source) texts.push_back(ellipsoid_cart(source, true));
    for (ChainPiece& piece : r->pieces) {
      if (!piece.helmert) {
        if (flat) texts.push_back("+proj=push +v_3 +step +proj=set +v_3=0");
        texts.push_back(std::move(piece.text));
        if (flat) texts.push_back("+proj=pop +v_3");
        continue;
      }
      if (!piece.source_crs_code || !piece.target_crs_code) return std::nullopt;
      const std::optional<Crs> step_source = database.crs_by_code(*piece.source_crs_code);
      const std::optional<Crs> step_target = database.crs_by_code(*piece.target_crs_code);
      if (!step_source || !step_target) return std::nullopt;
      std::string into = ellipsoid_cart(*step_source, false), back = ellipsoid_cart(*step_target, true);
      if (into.empty() || back.empty()) return std::nullopt;
      texts.push_back(std::move(into));
      texts.push_back(std::move(piece.text));
      texts.push_back(std::move(back));
    }
    if (geocentric_target) texts.push_back(ellipsoid_cart(target, false));
  }
  texts.push_back(target_pm_step(target));
  texts.push_back(proj_step(target));
  texts.push_back(end_steps(target, to, false));
  // Between two CRSs without heights a chain through geocentric
  // coordinates drops the height its shifts give, as a Helmert record
  // does: its inverse direction finds that height, so that there and back
  // is the identity (by a centimetre where rotations are large).
  const bool shifts = std::any_of(r->pieces.begin(), r->pieces.end(), [](const ChainPiece& p) { return p.helmert; });
  if (shifts && has_two_axes(source) && has_two_axes(target)) {
    const std::string kept[] = {kept_height(texts, inverse)};
    texts.assign(std::begin(kept), std::end(kept));
  }
  auto t = compile_candidate(source, target, make_pipeline(texts));
  if (!t) return std::nullopt;
  return CoordinateOperation{.accuracy = r->accuracy,
                             .transformation = std::move(*t),
                             .name = record.name,
                             .steps = std::move(r->steps),
                             .grids = {},
                             .method = "Concatenated",
                             .extent_code = record.extent_code,
                             .area = std::nullopt,
                             .is_ballpark = false};
}

}  // namespace tervane_crs
