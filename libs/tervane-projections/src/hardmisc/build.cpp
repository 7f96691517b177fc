// The special family builder: seven unrelated projections, from the New
// Zealand map grid to the oblique wrapper around any other projection.

#include <array>

#include "../families.hpp"
#include "hardmisc.hpp"
#include "support/numeric.hpp"

namespace tervane_projections::hardmisc {
namespace {

struct Entry {
  std::string_view key;
  Built (*make)(const ProjBuildContext& ctx);
};

// Keys are compared whole, byte for byte and case-sensitively.
constexpr std::array<Entry, 7> kEntries = {{
    {"nzmg", nzmg::make},
    {"tpeqd", tpeqd::make},
    {"chamb", chamb::make},
    {"labrd", labrd::make},
    {"ob_tran", ob_tran::make},
    {"gstmerc", gstmerc::make},
    {"spilhaus", spilhaus::make},
}};

}  // namespace

FamilyResult build(std::string_view key, const ProjBuildContext& ctx) {
  for (const Entry& e : kEntries)
    if (e.key == key) return e.make(ctx);
  return std::nullopt;
}

void FieldList::sep(const char* name) {
  if (!out_.empty()) out_ += ", ";
  out_ += name;
  out_ += ": ";
}

FieldList& FieldList::add(const char* name, double v) {
  sep(name);
  support::append_f64_shortest(out_, v);
  return *this;
}

FieldList& FieldList::add_text(const char* name, std::string_view text) {
  sep(name);
  out_ += text;
  return *this;
}

}  // namespace tervane_projections::hardmisc
