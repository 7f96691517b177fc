// The pseudocylindrical family builder: maps each of the family's 55 keys
// to the constructor of its projection type.

#include <array>

#include "../families.hpp"
#include "pseudocyl.hpp"

namespace tervane_projections::pseudocyl {
namespace {

// Turns a projection key into a built projection through a constant table that pairs each key with
// a constructor. A lookup scans the table from the top and calls the matching constructor with the
// caller's context, so parameters are read and checked there, not here. Several keys may share one
// constructor, as fouc and foucaut do.
struct Entry {
  std::string_view key;
  Constructor make;
};

// Keys are compared whole, byte for byte and case-sensitively.
constexpr std::array<Entry, 55> kEntries = {{
    {"oea", oea::make},
    {"moll", moll::make},
    {"sinu", sinu::make},
    {"eck1", eckert::make_eck1},
    {"eck2", eckert::make_eck2},
    {"eck3", eck3::make_eck3},
    {"wag6", eck3::make_wag6},
    {"kav7", eck3::make_kav7},
    {"eck4", eckert::make_eck4},
    {"eck5", eckert::make_eck5},
    {"eck6", eck6::make},
    {"wag2", wagner::make_wag2},
    {"wag3", wagner::make_wag3},
    {"wag4", wag4::make},
    {"wag5", wag5::make},
    {"urm5", urm5::make},
    {"wag1", urmfps::make_wag1},
    {"kav5", sts::make_kav5},
    {"fouc", sts::make_fouc},
    {"nell", simple::make_nell},
    {"robin", robin::make},
    {"putp1", eck3::make_putp1},
    {"wink1", wink1::make},
    {"wink2", wink2::make},
    {"weren", putp::make_weren},
    {"boggs", simple::make_boggs},
    {"collg", simple::make_collg},
    {"crast", simple::make_crast},
    {"denoy", simple::make_denoy},
    {"fahey", simple::make_fahey},
    {"loxim", loxim::make},
    {"mbt_s", sts::make_mbt_s},
    {"putp2", putp::make_putp2},
    {"putp3", putp::make_putp3},
    {"putp5", putp::make_putp5},
    {"putp6", putp::make_putp6},
    {"urmfps", urmfps::make},
    {"hatano", simple::make_hatano},
    {"mbtfpp", mbt::make_mbtfpp},
    {"mbtfpq", mbt::make_mbtfpq},
    {"nell_h", simple::make_nell_h},
    {"mbtfps", gn_sinu::make_mbtfps},
    {"fouc_s", fouc_s::make},
    {"putp3p", putp::make_putp3p},
    {"putp4p", putp::make_putp4p},
    {"putp5p", putp::make_putp5p},
    {"putp6p", putp::make_putp6p},
    {"eqearth", eqearth::make},
    {"qua_aut", sts::make_qua_aut},
    {"foucaut", sts::make_fouc},
    {"mbt_fps", mbt::make_mbt_fps},
    {"gn_sinu", gn_sinu::make},
    {"natearth", natearth::make_natearth},
    {"natearth2", natearth::make_natearth2},
    {"foucaut_s", fouc_s::make},
}};

}  // namespace

// An empty result means only that no key matched. A constructor's own failure, such as gn_sinu
// without m or n, is returned as that constructor's result.
FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  // The bounds are the shortest and longest keys in the table, oea (3) and natearth2 (9). A new
  // key outside them would never be found unless they are widened too.
  if (key.size() < 3 || key.size() > 9) return std::nullopt;
  // The first match wins, so a repeated key further down would be unreachable.
  for (const Entry& e : kEntries)
    if (e.key == key) return e.make(ctx);
  return std::nullopt;
}

}  // namespace tervane_projections::pseudocyl
