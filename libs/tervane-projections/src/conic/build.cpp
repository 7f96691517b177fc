/*
 * Looks up a projection key in a fixed table and runs the maker stored beside it. The result has
 * three outcomes: a built projection, the maker's own error, or nullopt when the key is not in the
 * table.
 */
#include "families.hpp"

#include "conic.hpp"

namespace tervane_projections::conic {

namespace {

using Maker = ProjResult<ProjBuild> (*)(const ProjBuildContext&);

// A maker is a plain function pointer, so the lambdas in the table must stay captureless. They
// exist to bind the extra argument, a kind or a flag, that a shared setup function takes.
struct Entry {
  std::string_view key;
  Maker make;
};

constexpr Entry kKeys[] = {
    {"aea", aea::make},
    {"lcc", lcc::make},
    {"leac", leac::make},
    {"eqdc", eqdc::make},
    {"lcca", lcca::make},
    {"ccon", ccon::make},
    {"euler", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Euler); }},
    {"murd1", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Murd1); }},
    {"murd2", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Murd2); }},
    {"murd3", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Murd3); }},
    {"pconic", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Pconic); }},
    {"tissot", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Tissot); }},
    {"vitk1", [](const ProjBuildContext& c) { return sconics::setup(c, SconicsType::Vitk1); }},
    {"poly", poly::make},
    {"rpoly", rpoly::make},
    {"bonne", bonne::make},
    {"bipc", bipc::make},
    {"krovak", [](const ProjBuildContext& c) { return krovak::setup(c, false); }},
    {"mod_krovak", [](const ProjBuildContext& c) { return krovak::setup(c, true); }},
    {"col_urban", col_urban::make},
};

}  // namespace

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  // The first match wins, so keys must stay unique.
  for (const Entry& e : kKeys) {
    if (e.key == key) return e.make(ctx);
  }
  return std::nullopt;
}

}  // namespace tervane_projections::conic
