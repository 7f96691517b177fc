#pragma once
// The context of one compilation: in-memory grid files by name, offered to
// the steps that read grids. Compiled steps never refer to it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tervane_core/grid_registry.hpp"

namespace tervane_engine {

class Context final : public tervane_core::GridRegistry {
 public:
  Context() = default;
  explicit Context(std::map<std::string, std::vector<std::uint8_t>, std::less<>> grids)
      : grids_(std::move(grids)) {}

  std::optional<std::span<const std::uint8_t>> get_grid(std::string_view name) const override {
    auto it = grids_.find(name);
    if (it == grids_.end()) return std::nullopt;
    return std::span<const std::uint8_t>(it->second);
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> grids_;
};

}  // namespace tervane_engine
