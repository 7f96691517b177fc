#pragma once
// A parameter lookup for tests: a list of key/value pairs as a PROJ string
// would give them, read the way the engine reads a step's parameters (first
// occurrence wins; a key without value is std::nullopt in the list).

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
  using Entry = std::pair<std::string, std::optional<std::string>>;

  TestParams() = default;
  TestParams(std::initializer_list<Entry> entries) : entries_(entries) {}

  std::optional<double> get_dms(std::string_view name) const override {
    auto v = value(name);
    if (!v) return std::nullopt;
    auto r = tervane_core::dmstor(*v);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<double> get_f64(std::string_view name) const override {
    auto v = value(name);
    if (!v) return std::nullopt;
    return support::parse_f64(*v);
  }
  std::optional<std::int64_t> get_int(std::string_view name) const override {
    auto v = value(name);
    if (!v) return std::nullopt;
    return support::parse_i64(*v);
  }
  std::optional<std::string_view> get_str(std::string_view name) const override {
    const Entry* e = find(name);
    if (!e) return std::nullopt;
    if (!e->second) return std::string_view();
    return std::string_view(*e->second);
  }
  bool get_bool(std::string_view name) const override {
    const Entry* e = find(name);
    if (!e) return false;
    if (!e->second) return true;
    const std::string& v = *e->second;
    return !v.empty() && (v[0] == 'T' || v[0] == 't');
  }
  bool exists(std::string_view name) const override { return find(name) != nullptr; }

 private:
  const Entry* find(std::string_view name) const {
    for (const auto& e : entries_)
      if (e.first == name) return &e;
    return nullptr;
  }
  std::optional<std::string_view> value(std::string_view name) const {
    const Entry* e = find(name);
    if (!e || !e->second) return std::nullopt;
    return std::string_view(*e->second);
  }

  std::vector<Entry> entries_;
};

}  // namespace tervane_projections::testing
