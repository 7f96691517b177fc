#include <gtest/gtest.h>

#include "tervane/crs.hpp"

namespace tervane::crs {
namespace {

TEST(CrsText, TellsCodesWktAndProjStringsApart) {
  const struct {
    const char* text;
    CrsTextKind kind;
    std::uint32_t code;
    const char* trimmed;
  } cases[] = {
      {"EPSG:4326", CrsTextKind::Epsg, 4326, "EPSG:4326"},
      {" \tepsg: +32632 \n", CrsTextKind::Epsg, 32632, "epsg: +32632"},
      {"EpSg:4294967295", CrsTextKind::Epsg, 4294967295u, "EpSg:4294967295"},
      {"EPSG:4294967296", CrsTextKind::BadEpsgCode, 0, "EPSG:4294967296"},
      {"EPSG:", CrsTextKind::BadEpsgCode, 0, "EPSG:"},
      {"EPSG:43 26", CrsTextKind::BadEpsgCode, 0, "EPSG:43 26"},
      {"EPSG 4326", CrsTextKind::Proj, 0, "EPSG 4326"},
      {"  geogcrs[\"x\"]", CrsTextKind::Wkt, 0, "geogcrs[\"x\"]"},
      {"Vert_CS[\"v\"]", CrsTextKind::Wkt, 0, "Vert_CS[\"v\"]"},
      {"GEODETICCRS", CrsTextKind::Wkt, 0, "GEODETICCRS"},
      {"GeographicCRS[\"g\"]", CrsTextKind::Wkt, 0, "GeographicCRS[\"g\"]"},
      {"PROJECTEDCRS[\"p\"]", CrsTextKind::Wkt, 0, "PROJECTEDCRS[\"p\"]"},
      {"VERTICALCRS[\"v\"]", CrsTextKind::Wkt, 0, "VERTICALCRS[\"v\"]"},
      {"PARAMETRICCRS[\"p\"]", CrsTextKind::Wkt, 0, "PARAMETRICCRS[\"p\"]"},
      {"COORDINATEOPERATION[\"o\"]", CrsTextKind::Wkt, 0, "COORDINATEOPERATION[\"o\"]"},
      {"DATUM [\"d\"]", CrsTextKind::Wkt, 0, "DATUM [\"d\"]"},
      {"GEOG", CrsTextKind::Proj, 0, "GEOG"},
      {"+proj=longlat", CrsTextKind::Proj, 0, "+proj=longlat"},
      {"", CrsTextKind::Empty, 0, ""},
      {" \t\r\n", CrsTextKind::Empty, 0, ""},
  };
  for (const auto& c : cases) {
    const CrsText t = classify_crs_text(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.code, c.code) << c.text;
    if (c.kind != CrsTextKind::Empty) {
      EXPECT_EQ(t.text, c.trimmed) << c.text;
    }
  }
}

}  // namespace
}  // namespace tervane::crs
