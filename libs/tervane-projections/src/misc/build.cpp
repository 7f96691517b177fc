/*
 * Turns a projection key into a built projection by scanning a fixed table of names and
 * constructor pointers and calling the one that matches.
 */
#include "families.hpp"
#include "misc/misc.hpp"

namespace tervane_projections::misc {

namespace {

struct Entry {
  std::string_view key;
  ProjBuild (*make)(const ProjBuildContext&);
};

// Keys are matched exactly and case-sensitively.
constexpr Entry kKeys[] = {
    {"larr", larr::new_},          {"lask", lask::new_},           {"vandg", vandg::new_},
    {"bacon", bacon::new_bacon},   {"apian", bacon::new_apian},    {"ortel", bacon::new_ortel},
    {"nicol", nicol::new_},        {"gins8", gins8::new_},         {"vandg2", vandg2::new_vandg2},
    {"vandg3", vandg2::new_vandg3}, {"vandg4", vandg4::new_},      {"august", august::new_},
    {"calcofi", calcofi::new_},    {"bertin1953", bertin1953::new_},
};

}  // namespace

// An empty optional means the key is not in this table, which is distinct from a failed build; a
// match is always wrapped as a success.
FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  for (const Entry& e : kKeys) {
    if (e.key == key) return ProjResult<ProjBuild>(e.make(ctx));
  }
  return std::nullopt;
}

}  // namespace tervane_projections::misc
