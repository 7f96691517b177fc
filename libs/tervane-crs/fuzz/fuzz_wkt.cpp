// libFuzzer harness for the WKT reader and writer. Crashes and sanitizer
// reports are findings, and so is an input that breaks a promise checked here:
// the harness names it and aborts. The seed corpus keeps the inputs of fixed
// findings too.
//
// A CRS that reads is written in each flavour (WKT2:2019, WKT2:2015,
// WKT1); what the writer writes must read back, and writing and reading
// settle: the CRS read back from the second text writes that text again,
// and the prime meridian of the CRS read back is the one written.
// (The first pass reduces a CRS to what the writer draws; parameters it
// fills in may let the second read recognise more, UTM for example.) The
// PROJ string of a geographic, geocentric or projected CRS, when it has
// one, must read back as well.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tervane_crs/crs.hpp"

namespace tervane_crs::fuzz {
namespace {

const char* wkt_defect(std::string_view text) {
  const auto first = Crs::from_wkt(text);
  if (!first) return nullptr;
  for (const std::uint8_t version : {0, 1, 2}) {
    const auto text1 = first->to_wkt(version);
    if (!text1) continue;
    const auto second = Crs::from_wkt(*text1);
    if (!second) return "the written WKT does not read";
    // Each writer states a datum's prime meridian, which its reader must
    // take as written.
    if (const GeodeticReferenceFrame *a = first->geodetic_frame(), *b = second->geodetic_frame();
        a != nullptr && b != nullptr && !(std::fabs(a->prime_meridian.longitude - b->prime_meridian.longitude) < 1e-12))
      return "the written WKT reads back with another prime meridian";
    const auto text2 = second->to_wkt(version);
    if (!text2) return "the WKT read back cannot be written";
    const auto third = Crs::from_wkt(*text2);
    if (!third) return "the WKT written again does not read";
    const auto text3 = third->to_wkt(version);
    if (!text3 || *text3 != *text2) return "the WKT read back twice writes another text";
  }
  const CrsKind kind = first->kind();
  if (kind == CrsKind::Geographic || kind == CrsKind::Geocentric || kind == CrsKind::Projected) {
    // (A method name that cannot stand in a PROJ string gives none.)
    // (A method the engine does not know makes no CRS of a PROJ string:
    // such a string is refused naming it.)
    if (const auto proj = first->to_proj_string())
      if (const auto back = Crs::from_proj_string(*proj);
          !back && back.error().kind() != tervane_core::ProjError::InvalidOperation)
        return "the written PROJ string does not read";
  }
  return nullptr;
}

}  // namespace
}  // namespace tervane_crs::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  if (const char* defect = tervane_crs::fuzz::wkt_defect({reinterpret_cast<const char*>(data), size})) {
    std::fprintf(stderr, "wkt: %s\n", defect);
    std::abort();
  }
  return 0;
}
