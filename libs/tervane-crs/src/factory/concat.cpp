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
      // Each Helmert step works on the source's geocentric coordinates.
      out.framed_texts.push_back(cart_step(source));
      out.framed_texts.push_back(helmert);
      out.framed_texts.push_back(cart_step_inv(source));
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
      out.framed_texts.push_back(g->proj_string);
      out.steps.push_back(std::move(*step));
      add_accuracy(sum, all_known, g->accuracy);
      out.all_helmert = false;
    } else if (std::optional<ConcatOpRecord> c = database.concat_op_by_code(code)) {
      // The bound also stops a chain that names itself.
      if (depth + 1 > kMaxConcatDepth) return std::nullopt;
      std::optional<ResolvedConcat> nested = resolve_concat(source, target, *c, database, depth + 1);
      if (!nested) return std::nullopt;
      for (CoordinateOperation& s : nested->steps) out.steps.push_back(std::move(s));
      for (std::string& text : nested->framed_texts) out.framed_texts.push_back(std::move(text));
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
    for (std::string& f : r->framed_texts) texts.push_back(std::move(f));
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
