/*
 * Finds the constructor for a projection key by a linear search of a fixed table and runs it on
 * the caller's context.
 */
#include "azimuthal/azimuthal.hpp"
#include "families.hpp"

namespace tervane_projections::azimuthal {

namespace {

struct Entry {
  std::string_view key;
  Ctor make;
};

// Keys are matched exactly and case-sensitively.
constexpr Entry kKeys[] = {
    {"ups", ups::new_},
    {"stere", stere::new_},
    {"sterea", sterea::new_},
    {"laea", laea::new_},
    {"aeqd", aeqd::new_},
    {"gnom", gnom::new_},
    {"ortho", ortho::new_},
    {"nsper", nsper::new_},
    {"tpers", nsper::new_tpers},
    {"geos", geos::new_},
    {"airy", airy::new_},
    {"rouss", rouss::new_},
    {"hammer", hammer::new_},
    {"aitoff", aitoff::new_aitoff},
    {"wintri", aitoff::new_wintri},
    {"wag7", wag7::new_},
};

}  // namespace

// An empty result means that no key matched; a constructor that refuses its parameters reports
// through its own result, so the two outcomes stay distinct.
FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  for (const Entry& e : kKeys) {
    if (e.key == key) return e.make(ctx);
  }
  return std::nullopt;
}

}  // namespace tervane_projections::azimuthal
