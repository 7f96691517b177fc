/*
 * Lets a test build a single step from text without going through the engine. build_step splits
 * the text into a StepParams lookup, pairs it with an ellipsoid and hands both to build, which
 * reads the parameters back by name. The lookup is a local of build_step, so a finished step must
 * not hold on to it or to views from get_str. build_error takes the same path and keeps just the
 * error kind.
 */
#pragma once
// Builds steps from a PROJ-like parameter text ("x=1 exact towgs84=1,2,3")
// through the public dispatcher, with a lookup that follows the engine's
// reading rules.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/numeric.hpp"
#include "support/unicode.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_transformations/build.hpp"

namespace tervane_transformations::testing {

class StepParams final : public TransParamLookup {
 public:
  explicit StepParams(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      std::size_t end = text.find(' ', i);
      if (end == std::string_view::npos) end = text.size();
      // Trailing spaces leave i at the end of the text; this check then skips the empty token, on
      // which front() would be undefined.
      if (end > i) {
        std::string_view token = text.substr(i, end - i);
        if (token.front() == '+') token.remove_prefix(1);
        const std::size_t eq = token.find('=');
        if (eq == std::string_view::npos) pairs_.push_back({std::string(token), std::nullopt});
        else pairs_.push_back({std::string(token.substr(0, eq)), std::string(token.substr(eq + 1))});
      }
      i = end;
    }
  }

  std::optional<double> get_dms(std::string_view name) const override {
    const auto* v = value(name);
    if (!v) return std::nullopt;
    auto r = tervane_core::dmstor(*v);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<double> get_f64(std::string_view name) const override {
    const auto* v = value(name);
    if (!v) return std::nullopt;
    // The trimmed value is parsed whole first; failing that, a number at its start is accepted.
    if (auto d = support::parse_f64(support::trim_white_space(*v))) return d;
    if (auto p = tervane_core::parse_leading_f64(*v)) return p->first;
    return std::nullopt;
  }
  std::optional<std::int64_t> get_int(std::string_view name) const override {
    const auto* v = value(name);
    if (!v) return std::nullopt;
    return support::parse_i64(support::trim_white_space(*v));
  }
  std::optional<std::string_view> get_str(std::string_view name) const override {
    const auto* p = find(name);
    if (!p) return std::nullopt;
    return p->second ? std::string_view(*p->second) : std::string_view();
  }
  // A bare name is true, and so is any value but the three listed: exact=0 and exact=FALSE both
  // read as true.
  bool get_bool(std::string_view name) const override {
    const auto* p = find(name);
    if (!p) return false;
    if (!p->second) return true;
    return !(*p->second == "false" || *p->second == "f" || *p->second == "F");
  }
  bool exists(std::string_view name) const override { return find(name) != nullptr; }

 private:
  using Pair = std::pair<std::string, std::optional<std::string>>;
  // The first of several equal names wins: x=1 x=2 reads as 1.
  const Pair* find(std::string_view name) const {
    for (const auto& p : pairs_)
      if (p.first == name) return &p;
    return nullptr;
  }
  // Null for a missing name and for a bare one alike; get_str and get_bool use find instead
  // because they tell the two apart.
  const std::string* value(std::string_view name) const {
    const auto* p = find(name);
    return p && p->second ? &*p->second : nullptr;
  }
  std::vector<Pair> pairs_;
};

inline const Ellipsoid& grs80() {
  static const Ellipsoid e = *Ellipsoid::named("GRS80");
  return e;
}

// The step `name` built with the parameters in `text`.
inline ProjResult<TransBuild> build_step(std::string_view name, std::string_view text,
                                         const Ellipsoid& ell = grs80()) {
  const StepParams params(text);
  return build(name, TransBuildContext{ell, params, nullptr});
}

// The error kind of the build; none when the step was built.
inline std::optional<ProjError::Kind> build_error(std::string_view name, std::string_view text,
                                                  const Ellipsoid& ell = grs80()) {
  auto r = build_step(name, text, ell);
  if (r) return std::nullopt;
  return r.error().kind();
}

}  // namespace tervane_transformations::testing
