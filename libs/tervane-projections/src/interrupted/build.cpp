// The interrupted family builder: world maps composed of sinusoidal and
// Mollweide lobes, and the International Map of the World polyconic.

#include <array>

#include "../families.hpp"
#include "interrupted.hpp"

namespace tervane_projections::interrupted {
namespace {

struct Entry {
  std::string_view key;
  Built (*make)(const ProjBuildContext& ctx);
};

// Keys are compared whole, byte for byte and case-sensitively.
constexpr std::array<Entry, 6> kEntries = {{
    {"goode", goode::make},
    {"igh", igh::make},
    {"igh_o", igh_o::make},
    {"imoll", imoll::make},
    {"imoll_o", imoll_o::make},
    {"imw_p", imw_p::make},
}};

}  // namespace

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  for (const Entry& e : kEntries)
    if (e.key == key) return e.make(ctx);
  return std::nullopt;
}

}  // namespace tervane_projections::interrupted
