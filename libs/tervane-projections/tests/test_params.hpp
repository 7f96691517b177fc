#pragma once
<<<<<<< HEAD
// A parameter set for projection tests: key/value pairs read the way the
// engine reads a PROJ string's parameters (first occurrence wins, a key
// without value is a flag), without going through the engine.
//
//   TestParams p{{"lat_ts", "-71"}, {"south", std::nullopt}};
=======
// A parameter lookup for tests: a list of key/value pairs as a PROJ string
// would give them, read the way the engine reads a step's parameters (first
// occurrence wins; a key without value is std::nullopt in the list).
>>>>>>> azimuthal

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
<<<<<<< HEAD
  using Pair = std::pair<std::string, std::optional<std::string>>;

  TestParams() = default;
  TestParams(std::initializer_list<Pair> pairs) : pairs_(pairs) {}

  std::optional<double> get_dms(std::string_view name) const override {
    const auto* v = value(name);
    if (v == nullptr) return std::nullopt;
=======
  using Entry = std::pair<std::string, std::optional<std::string>>;

  TestParams() = default;
  TestParams(std::initializer_list<Entry> entries) : entries_(entries) {}

  std::optional<double> get_dms(std::string_view name) const override {
    auto v = value(name);
    if (!v) return std::nullopt;
>>>>>>> azimuthal
    auto r = tervane_core::dmstor(*v);
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<double> get_f64(std::string_view name) const override {
<<<<<<< HEAD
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
=======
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
>>>>>>> azimuthal
  }
  bool exists(std::string_view name) const override { return find(name) != nullptr; }

 private:
<<<<<<< HEAD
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
=======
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
>>>>>>> azimuthal
};

}  // namespace tervane_projections::testing
