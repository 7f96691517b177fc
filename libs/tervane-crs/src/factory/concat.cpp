// Concatenated registry operations: a chain of step codes resolved into
// one pipeline and the candidates of its steps.

#include <utility>

#include "tervane_crs/factory_builders.hpp"

namespace tervane_crs {

namespace {

void add_accuracy(double& sum, bool& all_known, const std::optional<double>& accuracy) {
  if (accuracy) sum += *accuracy;
  else all_known = false;
}

}  // namespace

std::optional<ResolvedConcat> resolve_concat(const Crs& source, const Crs& target, const ConcatOpRecord& record,
                                             const AuthorityDatabase& database, int depth) {
  if (record.step_codes.empty()) return std::nullopt;
  ResolvedConcat out;
  double sum = 0.0;
  bool all_known = true;
  for (const std::string& code : record.step_codes) {
    if (std::optional<HelmertOpRecord> h = database.helmert_op_by_code(code)) {
      std::string helmert = helmert_step(*h, false);
      const std::string alone[] = {helmert};
      auto t = Transformation::from_pipeline(source, target, make_pipeline(alone));
      if (!t) return std::nullopt;
      out.pieces.push_back({helmert, true, h->source_crs_code, h->target_crs_code});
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
      std::optional<CoordinateOperation> step = build_grid_op(source, target, *g);
      if (!step) return std::nullopt;
      out.pieces.push_back({g->proj_string, false, std::nullopt, std::nullopt});
      out.steps.push_back(std::move(*step));
      add_accuracy(sum, all_known, g->accuracy);
      out.all_helmert = false;
    } else if (std::optional<ConcatOpRecord> c = database.concat_op_by_code(code)) {
      // The bound also stops a chain that names itself.
      if (depth + 1 > kMaxConcatDepth) return std::nullopt;
      std::optional<ResolvedConcat> nested = resolve_concat(source, target, *c, database, depth + 1);
      if (!nested) return std::nullopt;
      for (CoordinateOperation& s : nested->steps) out.steps.push_back(std::move(s));
      for (ChainPiece& piece : nested->pieces) out.pieces.push_back(std::move(piece));
      add_accuracy(sum, all_known, nested->accuracy);
      out.all_helmert = false;
    } else {
      return std::nullopt;
    }
  }
  if (all_known) out.accuracy = sum;
  return out;
}

std::optional<CoordinateOperation> build_concat_op(const Crs& source, const Crs& target,
                                                   const ConcatOpRecord& record, const AuthorityDatabase& database) {
  std::optional<ResolvedConcat> r = resolve_concat(source, target, record, database, 0);
  if (!r) return std::nullopt;
  std::vector<std::string> texts{unproj_step(source), source_pm_step(source)};
  if (r->all_helmert) {
    // A chain of Helmert steps shares one geocentric round trip.
    texts.push_back(cart_step(source));
    for (std::string& h : r->helmert_texts) texts.push_back(std::move(h));
    texts.push_back(cart_step_inv(target));
  } else {
    // Between grid steps the coordinates are geographic on the CRS the last
    // step reached: each Helmert step goes to geocentric coordinates on its
    // own source's ellipsoid and back on its own target's.
    for (ChainPiece& piece : r->pieces) {
      if (!piece.helmert) {
        texts.push_back(std::move(piece.text));
        continue;
      }
      if (!piece.source_crs_code || !piece.target_crs_code) return std::nullopt;
      const std::optional<Crs> from = database.crs_by_code(*piece.source_crs_code);
      const std::optional<Crs> to = database.crs_by_code(*piece.target_crs_code);
      if (!from || !to) return std::nullopt;
      std::string into = cart_step(*from), back = cart_step_inv(*to);
      // Only geographic ends fit between grid steps.
      if (into.empty() || back.empty()) return std::nullopt;
      texts.push_back(std::move(into));
      texts.push_back(std::move(piece.text));
      texts.push_back(std::move(back));
    }
  }
  texts.push_back(target_pm_step(target));
  texts.push_back(proj_step(target));
  auto t = Transformation::from_pipeline(source, target, make_pipeline(texts));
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
