#pragma once
// A parameter set for projection tests: key/value pairs read the way the
// engine reads a PROJ string's parameters (first occurrence wins, a key
// without value is a flag), without going through the engine.
//
//   TestParams p{{"lat_ts", "-71"}, {"south", std::nullopt}};

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/numeric.hpp"
#include "tervane_core/dms.hpp"
#include "tervane_projections/build.hpp"

namespace tervane_projections::testing {

class TestParams final : public ProjParamLookup {
 public:
  using Pair = std::pair<std::string, std::optional<std::string>>;

  TestParams() = default;
  TestParams(std::initializer_list<Pair> pairs) : pairs_(pairs) {}

  std::optional<double> get_dms(std::string_view name) const override {
    const auto* v = value(name);
    if (v == nullptr) return std::nullopt;
    auto r = tervane_core::dmstor(*v);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<double> get_f64(std::string_view name) const override {
    const auto* v = value(name);
    if (v == nullptr) return std::nullopt;
    return support::parse_f64(*v);
  }
  std::optional<std::int64_t> get_int(std::string_view name) const override {
    const auto* v = value(name);
    if (v == nullptr) return std::nullopt;
    return support::parse_i64(*v);
  }
  std::optional<std::string_view> get_str(std::string_view name) const override {
    const Pair* p = find(name);
    if (p == nullptr) return std::nullopt;
    if (!p->second) return std::string_view{};
    return std::string_view{*p->second};
  }
  bool get_bool(std::string_view name) const override {
    const Pair* p = find(name);
    if (p == nullptr) return false;
    if (!p->second) return true;
    return !(*p->second == "false" || *p->second == "f" || *p->second == "F");
  }
  bool exists(std::string_view name) const override { return find(name) != nullptr; }

  // Gives `name` this value, in place of any it had.
  void set(const std::string& name, const std::string& v) {
    for (auto& p : pairs_) {
      if (p.first == name) {
        p.second = v;
        return;
      }
    }
    pairs_.emplace_back(name, v);
  }

 private:
  const Pair* find(std::string_view name) const {
    for (const auto& p : pairs_) {
      if (p.first == name) return &p;
    }
    return nullptr;
  }
  // The value of the first occurrence; null when absent or a flag.
  const std::string* value(std::string_view name) const {
    const Pair* p = find(name);
    if (p == nullptr || !p->second) return nullptr;
    return &*p->second;
  }

  std::vector<Pair> pairs_;
};

}  // namespace tervane_projections::testing
