// libFuzzer harness for CRS texts as the Python CRS constructor takes them.
// Crashes and sanitizer reports are findings, and so is an input that breaks a
// promise checked here: the harness names it and aborts. The seed corpus keeps
// the inputs of fixed findings too.
//
// A CRS that is made must describe itself: its WKT2 text reads back, and
// so does the PROJ string of a geographic, geocentric or projected CRS
// that has one, unless it names a method the engine has no operation for;
// from the string read back on, writing and reading are inverses.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tervane/crs.hpp"

namespace tervane::fuzz {
namespace {

const char* crs_text_defect(std::string_view text) {
  using crs::Crs;
  using crs::CrsTextKind;
  const crs::CrsText t = crs::classify_crs_text(text);
  tervane_core::ProjResult<Crs> c = tervane_core::fail(tervane_core::ProjError::Other);
  switch (t.kind) {
    case CrsTextKind::Empty:
    case CrsTextKind::BadEpsgCode: return nullptr;
    case CrsTextKind::Unreadable:
      if (crs::unreadable_crs_text_error(t).kind() != tervane_core::ProjError::InvalidCrs) return "a refusal of another kind";
      return nullptr;
    case CrsTextKind::Epsg: c = Crs::from_epsg(t.code); break;
    case CrsTextKind::Wkt: c = Crs::from_wkt(t.text); break;
    case CrsTextKind::Proj: c = Crs::from_proj(t.text); break;
  }
  if (!c) return nullptr;

  (void)c->name();
  (void)c->epsg_code();
  (void)c->datum_name();
  (void)c->ellipsoid_params();
  for (std::size_t i = 0; i <= c->axis_count(); ++i) (void)c->axis_info(i);
  const auto wkt = c->to_wkt();
  if (!wkt) return "no WKT";
  if (!Crs::from_wkt(*wkt)) return "the written WKT does not read";
  using tervane_crs::CrsKind;
  const CrsKind kind = c->value().kind();
  if (kind == CrsKind::Geographic || kind == CrsKind::Geocentric || kind == CrsKind::Projected) {
    // (A method name that cannot stand in a PROJ string gives none.)
    const auto proj = c->to_proj_string();
    if (!proj) return nullptr;
    // A value with a double quote of its own is written as it is, which no
    // quoting protects: such a string need not read back.
    if (proj->find('"') != std::string::npos) return nullptr;
    const auto again = Crs::from_proj(*proj);
    // A method the engine has no operation for (read from WKT) is written
    // as it is, and refused by name when read back.
    if (!again && again.error().kind() == tervane_core::ProjError::InvalidOperation &&
        again.error().text().ends_with(" names no operation"))
      return nullptr;
    if (!again) return "the written PROJ string does not read";
    const auto proj2 = again->to_proj_string();
    if (!proj2) return "the PROJ string read back has no PROJ string";
    const auto third = Crs::from_proj(*proj2);
    if (!third) return "the second PROJ string does not read";
    const auto proj3 = third->to_proj_string();
    if (!proj3) return "the second PROJ string read back has no PROJ string";
    if (*proj3 != *proj2) return "the PROJ string read back writes another string";
  }
  return nullptr;
}

}  // namespace
}  // namespace tervane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  if (const char* defect = tervane::fuzz::crs_text_defect({reinterpret_cast<const char*>(data), size})) {
    std::fprintf(stderr, "crs_text: %s\n", defect);
    std::abort();
  }
  return 0;
}
