#pragma once
// In-memory grid files offered to the steps that read grids.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tervane_core {

class GridRegistry {
 public:
  virtual ~GridRegistry() = default;
  // The bytes registered under exactly this name (case-sensitive, no
  // trimming), valid while the registry lives; nothing when there are none.
  virtual std::optional<std::span<const std::uint8_t>> get_grid(std::string_view name) const = 0;
};

}  // namespace tervane_core
