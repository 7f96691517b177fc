#include "tervane_engine/create.hpp"

#include <cmath>
#include <vector>

#include "support/unicode.hpp"
#include "tervane_core/datum.hpp"
#include "tervane_engine/create_emulated.hpp"
#include "tervane_engine/pipeline.hpp"
#include "tervane_engine/pipeline_opt.hpp"
#include "tervane_engine/registry.hpp"
#include "tervane_engine/setup.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_engine::create {
namespace {

using tervane_core::fail;

bool has_flag(const ParamList& params, std::string_view key) {
  for (Param p : params)
    if (p.key == key && p.is_flag()) return true;
  return false;
}

bool is_pipeline_marker(const Param& p) { return p.key == "proj" && p.value && *p.value == "pipeline"; }

// Global keys that describe the pipeline itself and are not handed to steps.
bool is_pipeline_only_key(std::string_view k) {
  static constexpr std::string_view kKeys[] = {"R",   "a",    "e",     "f",     "b",        "rf",       "es",      "inv",
                                               "step", "proj", "ellps", "datum", "inverted", "omit_fwd", "omit_inv"};
  for (std::string_view key : kKeys)
    if (k == key) return true;
  return false;
}

// The operation name: the value of the first `proj` pair.
ProjResult<std::string_view> operation_name(const ParamList& params) {
  auto p = params.find("proj");
  if (!p || !p->value) return fail(ProjError::MissingParameter);
  return *p->value;
}

// Whether a towgs84 pair holds no list of numbers to read: a flag, or a
// list with an empty item (the empty value included). Read as absent or as
// zeros, it would leave the datum unshifted.
bool holds_no_list(const Param& p) {
  if (!p.value) return true;
  std::string_view rest = *p.value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (support::trim_white_space(rest.substr(0, comma)).empty()) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool is_zero_entry(std::string_view s) {
  s = support::trim_white_space(s);
  return s.empty() || s == "0" || s == "-0" || s == "0.0" || s == "-0.0";
}

}  // namespace

ProjResult<Pj> create(std::string_view text) {
  const Context context;
  const ParamList params = params::parse(text);
  for (Param p : params)
    if (is_pipeline_marker(p)) return create_pipeline(params, context);
  return create_single(params, context);
}

ProjResult<Pj> create_single(const ParamList& params, const Context& context) {
  const std::string_view name = TRY(operation_name(params));
  const Ellipsoid ellipsoid = TRY(setup_ellipsoid(params));
  Pj pj = TRY(build_single_emulated(name, params, ellipsoid, context));
  if (has_flag(params, "inv") || has_flag(params, "inverted")) pj.inverted = true;
  return pj;
}

ProjResult<Pj> create_pipeline(const ParamList& params, const Context& context) {
  // Structure: global pairs until the first `step` flag, then steps.
  ParamList globals;
  std::vector<ParamList> step_lists;
  bool seen_pipeline = false;
  bool step_mode = false;
  for (Param p : params) {
    if (p.key == "step" && p.is_flag()) {
      if (!seen_pipeline) return fail(ProjError::InvalidOperation);
      step_lists.emplace_back();
      step_mode = true;
    } else if (is_pipeline_marker(p)) {
      if (seen_pipeline) return fail(ProjError::InvalidOperation);
      seen_pipeline = true;
    } else if (step_mode) {
      step_lists.back().push(p);
    } else if (p.key == "proj" || p.key == "o_proj") {
      return fail(ProjError::InvalidOperation);
    } else {
      globals.push(p);
    }
  }
  if (!seen_pipeline) return fail(ProjError::InvalidOperation);

  // The global pairs are checked as written: a step's own pair of the same
  // key hides one from the step, but not from this rule.
  TRY_VOID(refuse_meaningless_step_values(globals));
  const bool global_inv = has_flag(globals, "inv");
  Ellipsoid pipeline_ellipsoid = has_ellipsoid_def(globals) ? TRY(setup_ellipsoid(globals))
                                                            : TRY(Ellipsoid::from_a_rf(6378137.0, 298.257222101));

  std::vector<Param> inherited;
  for (Param p : globals)
    if (!is_pipeline_only_key(p.key)) inherited.push_back(p);

  std::vector<Pj> steps;
  steps.reserve(step_lists.size());
  for (const ParamList& own : step_lists) {
    if (own.empty()) return fail(ProjError::MissingParameter);
    const std::string_view name = TRY(operation_name(own));
    if (name.empty()) return fail(ProjError::MissingParameter);
    const Ellipsoid ellipsoid = has_ellipsoid_def(own) ? TRY(setup_ellipsoid(own)) : pipeline_ellipsoid;
    ParamList list = own;
    for (const Param& p : inherited) list.push(p);
    Pj pj = TRY(build_single_emulated(name, list, ellipsoid, context));
    pj.inverted = has_flag(own, "inv");
    pj.omit_fwd = has_flag(own, "omit_fwd");
    pj.omit_inv = has_flag(own, "omit_inv");
    steps.push_back(std::move(pj));
  }
  if (steps.empty()) return fail(ProjError::MissingParameter);

  bool runs = false;
  for (const Pj& s : steps) runs = runs || !(s.omit_fwd && s.omit_inv);
  steps = optimize_pipeline(std::move(steps));
  if (steps.empty()) {
    if (!runs) return fail(ProjError::MissingParameter);
    // Axis swaps that undo each other leave the identity: a change of sign
    // between two depths, say.
    steps.push_back(TRY(registry::build_single_op("noop", params::parse("+proj=noop"), pipeline_ellipsoid, context)));
  }
  propagate_whatever_units(steps);

  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    const IoUnits out = comparable_units(steps[i].effective_output());
    const IoUnits in = comparable_units(steps[i + 1].effective_input());
    if (out != in && out != IoUnits::Whatever && in != IoUnits::Whatever) return fail(ProjError::InvalidOperation);
  }

  // Only the direction the pipeline runs in primarily is checked.
  for (const Pj& s : steps) {
    if (global_inv ? s.omit_inv : s.omit_fwd) continue;
    if (s.inverted == global_inv) continue;
    if (!s.operation->has_inverse()) return fail(ProjError::NoInverse);
  }

  const IoUnits first_in = comparable_units(steps.front().effective_input());
  const IoUnits last_out = comparable_units(steps.back().effective_output());

  // Like every step, the pipeline records the kinds of its operation (the
  // steps run forwards) and lets `inverted` say that it runs backwards; a
  // caller reads the sides as run through effective_input/effective_output.
  Pj pj(std::make_unique<Pipeline>(std::move(steps)), pipeline_ellipsoid);
  pj.left = first_in;
  pj.right = last_out;
  pj.inverted = global_inv;
  pj.bypass_prepare_finalize = true;
  return pj;
}

std::string normalize_towgs84(std::string_view text) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    entries.push_back(support::trim_white_space(text.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::size_t target = entries.size();
  if (target < 3) target = 3;
  else if (target > 3 && target < 7) target = 7;
  else if (target > 7) target = 7;
  std::string out;
  for (std::size_t i = 0; i < target; ++i) {
    if (i) out += ',';
    out += i < entries.size() ? entries[i] : std::string_view("0");
  }
  return out;
}

ProjResult<Pj> build_single_emulated(std::string_view name, const ParamList& params, const Ellipsoid& ellipsoid,
                                     const Context& context) {
  auto non_empty_value = [&params](std::string_view key) -> std::optional<std::string_view> {
    auto p = params.find(key);
    if (p && p->value && !p->value->empty()) return *p->value;
    return std::nullopt;
  };

  std::optional<std::string_view> towgs84 = non_empty_value("towgs84");
  if (!towgs84) {
    if (auto datum_id = non_empty_value("datum")) {
      if (const auto* datum = tervane_core::find_datum(*datum_id)) {
        constexpr std::string_view kPrefix = "towgs84=";
        if (datum->definition.size() >= kPrefix.size() && datum->definition.substr(0, kPrefix.size()) == kPrefix)
          towgs84 = datum->definition.substr(kPrefix.size());
      }
    }
  }
  const std::optional<std::string_view> nadgrids = non_empty_value("nadgrids");
  const std::optional<std::string_view> geoidgrids = non_empty_value("geoidgrids");
  std::optional<std::string_view> axis;
  if (name != "axisswap") {
    if (auto p = params.find("axis")) {
      const std::string_view a = support::trim_white_space(p->value.value_or(""));
      if (!a.empty() && a != "enu") axis = a;
    }
  }
  const auto towgs84_pair = params.find("towgs84");
  const bool towgs84_unread = towgs84_pair && holds_no_list(*towgs84_pair);
  if (!towgs84 && !nadgrids && !geoidgrids && !axis && !towgs84_unread)
    return registry::build_single_op(name, params, ellipsoid, context);

  // The emulated steps no longer hold the datum, and a refused value must
  // be named before the projection's probe fails on it in its own words.
  TRY_VOID(refuse_meaningless_step_values(params));
  // The options apply only around projections; other steps ignore them.
  {
    const ParamView view(params);
    std::optional<double> k = params.get_f64("k_0");
    if (!k) k = params.get_f64("k");
    const std::optional<double> lat_0 = TRY(params.read_angle("lat_0"));
    const tervane_projections::ProjBuildContext probe_ctx{ellipsoid, view, lat_0.value_or(0.0), k.value_or(1.0)};
    auto probe = tervane_projections::build(name, probe_ctx);
    if (auto refused = view.refusal()) return fail(std::move(*refused));
    if (!probe && probe.error().kind() == ProjError::InvalidOperation)
      return registry::build_single_op(name, params, ellipsoid, context);
    if (towgs84_unread) return fail(ProjError::illegal_parameter_value("towgs84"));
    // The projection's own error is what compiling the emulated steps
    // would report in the end.
    if (!probe) return fail(std::move(probe).error());
  }

  bool needs_pre_steps = nadgrids.has_value() || geoidgrids.has_value();
  if (!nadgrids && towgs84) {
    const std::string t = normalize_towgs84(*towgs84);
    bool zero = true;
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = t.find(',', start);
      if (!is_zero_entry(std::string_view(t).substr(start, comma - start))) zero = false;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    const bool wgs84_shape =
        std::fabs(ellipsoid.a - 6378137.0) < 1e-8 && std::fabs(ellipsoid.es - 0.0066943799901413) < 1e-15;
    if (!zero || !wgs84_shape) needs_pre_steps = true;
  }
  if (!needs_pre_steps && !axis) return registry::build_single_op(name, params, ellipsoid, context);

  return create_pipeline(params::parse(emulated_pipeline_text(params, ellipsoid, {towgs84, nadgrids, geoidgrids, axis})),
                         context);
}

}  // namespace tervane_engine::create
