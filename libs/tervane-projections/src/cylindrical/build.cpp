/*
 * Picks the constructor for a projection key from a fixed table and runs it on the given context.
 * The constructor's result, failure included, goes back to the caller unchanged.
 */
#include <string_view>

#include "../families.hpp"
#include "cylindrical.hpp"
#include "tmerc.hpp"

namespace tervane_projections::cylindrical {
namespace {

using Constructor = Built (*)(const ProjBuildContext& ctx);

struct Entry {
  std::string_view key;
  Constructor make;
};

// Keys must be unique, since the scan stops at the first exact match; otherwise the order is free.
constexpr Entry kKeys[] = {
    {"cc", simple::make_cc},
    {"cea", cea::make},
    {"eqc", eqc::make},
    {"tcc", simple::make_tcc},
    {"utm", utm::make},
    {"cass", cass::make},
    {"gall", simple::make_gall},
    {"merc", merc::make},
    {"mill", simple::make_mill},
    {"ocea", ocea::make},
    {"tcea", tcea::make},
    {"omerc", omerc::make},
    {"times", simple::make_times},
    {"tmerc", tmerc::make},
    {"comill", simple::make_comill},
    {"etmerc", tmerc::make_etmerc},
    {"somerc", somerc::make},
    {"tobmerc", merc::make_tobmerc},
    {"webmerc", merc::make_webmerc},
    {"patterson", simple::make_patterson},
};

}  // namespace

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  for (const Entry& e : kKeys)
    if (e.key == key) return e.make(ctx);
  // An empty result means the key is not in this table, as distinct from a constructor that
  // failed.
  return std::nullopt;
}

}  // namespace tervane_projections::cylindrical
