/*
 * Table-driven tests of how a CRS definition given as text is sorted before it is parsed. Each row
 * goes through `classify_crs_text`, whose result carries the kind, the EPSG code, the trimmed text
 * and, for unreadable input, the form and authority. The second test hands that result on to
 * `unreadable_crs_text_error` and checks the wording of the refusal. The rows share no state, so a
 * new case needs only a new row.
 */
#include <gtest/gtest.h>

#include "tervane/crs.hpp"

namespace tervane::crs {
namespace {

// The rows pin the borders between kinds. A bare `GEODETICCRS` is WKT without any bracket, while
// `GEOG` is unreadable and `+GEOG` counts as a PROJ string. Keywords match in any letter case, and
// blanks and a plus sign may stand before an EPSG number.
TEST(CrsText, TellsCodesWktAndProjStringsApart) {
  const struct {
    const char* text;
    CrsTextKind kind;
    // Zero for every kind but Epsg. The largest code accepted is 4294967295, the top of 32 bits;
    // one more must give BadEpsgCode, not wrap round to 0 as a valid code.
    std::uint32_t code;
    // Only the outer whitespace goes: letter case and inner blanks stay, as in `epsg: +32632`.
    const char* trimmed;
  } cases[] = {
      {"EPSG:4326", CrsTextKind::Epsg, 4326, "EPSG:4326"},
      {" \tepsg: +32632 \n", CrsTextKind::Epsg, 32632, "epsg: +32632"},
      {"EpSg:4294967295", CrsTextKind::Epsg, 4294967295u, "EpSg:4294967295"},
      {"EPSG:4294967296", CrsTextKind::BadEpsgCode, 0, "EPSG:4294967296"},
      {"EPSG:", CrsTextKind::BadEpsgCode, 0, "EPSG:"},
      {"EPSG:43 26", CrsTextKind::BadEpsgCode, 0, "EPSG:43 26"},
      {"EPSG 4326", CrsTextKind::Unreadable, 0, "EPSG 4326"},
      {"  geogcrs[\"x\"]", CrsTextKind::Wkt, 0, "geogcrs[\"x\"]"},
      {"Vert_CS[\"v\"]", CrsTextKind::Wkt, 0, "Vert_CS[\"v\"]"},
      {"GEODETICCRS", CrsTextKind::Wkt, 0, "GEODETICCRS"},
      {"GeographicCRS[\"g\"]", CrsTextKind::Wkt, 0, "GeographicCRS[\"g\"]"},
      {"PROJECTEDCRS[\"p\"]", CrsTextKind::Wkt, 0, "PROJECTEDCRS[\"p\"]"},
      {"VERTICALCRS[\"v\"]", CrsTextKind::Wkt, 0, "VERTICALCRS[\"v\"]"},
      {"PARAMETRICCRS[\"p\"]", CrsTextKind::Wkt, 0, "PARAMETRICCRS[\"p\"]"},
      {"COORDINATEOPERATION[\"o\"]", CrsTextKind::Wkt, 0, "COORDINATEOPERATION[\"o\"]"},
      {"DATUM [\"d\"]", CrsTextKind::Wkt, 0, "DATUM [\"d\"]"},
      {"GEOG", CrsTextKind::Unreadable, 0, "GEOG"},
      {"+GEOG", CrsTextKind::Proj, 0, "+GEOG"},
      {"proj=longlat", CrsTextKind::Proj, 0, "proj=longlat"},
      {"garbage =+ =", CrsTextKind::Proj, 0, "garbage =+ ="},
      {"+proj=longlat", CrsTextKind::Proj, 0, "+proj=longlat"},
      {"", CrsTextKind::Empty, 0, ""},
      {" \t\r\n", CrsTextKind::Empty, 0, ""},
  };
  for (const auto& c : cases) {
    const CrsText t = classify_crs_text(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    // Checked on refused codes too: `EPSG:43 26` must leave 0, not the 43 read before the blank.
    EXPECT_EQ(t.code, c.code) << c.text;
    // For blank input only the kind and the code are pinned, not the text.
    if (c.kind != CrsTextKind::Empty) {
      EXPECT_EQ(t.text, c.trimmed) << c.text;
    }
  }
}

// Forms other software reads and this library does not: each is told
// apart, so that the refusal names it, and none reaches a reader.
TEST(CrsText, NamesTheFormsItDoesNotRead) {
  const struct {
    const char* text;
    CrsTextForm form;
    // Empty unless the form is Authority. `ESRI:` has nothing after its colon, so it is expected
    // as a Name with no authority.
    const char* authority;
    // A fragment the message must contain, not the whole message. In the JSON row the quotes of
    // the input come back escaped with backslashes.
    const char* says;
  } cases[] = {
      {"ESRI:102100", CrsTextForm::Authority, "ESRI", "\"ESRI:102100\" is a code of the authority ESRI"},
      {" OGC:CRS84 ", CrsTextForm::Authority, "OGC", "\"OGC:CRS84\" is a code of the authority OGC"},
      {"IGNF:LAMB93", CrsTextForm::Authority, "IGNF", "authority IGNF"},
      {"CRS:84", CrsTextForm::Authority, "CRS", "authority CRS"},
      {"urn:ogc:def:crs:EPSG::4326", CrsTextForm::Urn, "", "\"urn:ogc:def:crs:EPSG::4326\" is a URN"},
      {"URN:OGC:DEF:CRS:OGC:1.3:CRS84", CrsTextForm::Urn, "", "is a URN"},
      {"http://www.opengis.net/def/crs/EPSG/0/4326", CrsTextForm::Url, "", "is a URL"},
      {"https://example.org/crs?code=4326", CrsTextForm::Url, "", "is a URL"},
      {"{\"type\": \"GeographicCRS\"}", CrsTextForm::Json, "", "\"{\\\"type\\\": \\\"GeographicCRS\\\"}\" is a JSON text"},
      {"WGS84", CrsTextForm::Name, "", "\"WGS84\" is a name"},
      {"NAD83", CrsTextForm::Name, "", "\"NAD83\" is a name"},
      {"WGS 84 / UTM zone 32N", CrsTextForm::Name, "", "is a name"},
      {"ESRI:", CrsTextForm::Name, "", "is a name"},
  };
  for (const auto& c : cases) {
    const CrsText t = classify_crs_text(c.text);
    // Fatal, unlike the checks below: a row of another kind ends the test, as the form and the
    // refusal are only examined for unreadable text.
    ASSERT_EQ(t.kind, CrsTextKind::Unreadable) << c.text;
    EXPECT_EQ(t.form, c.form) << c.text;
    EXPECT_EQ(t.authority, c.authority) << c.text;
    const tervane_core::ProjError e = unreadable_crs_text_error(t);
    EXPECT_EQ(e.kind(), tervane_core::ProjError::InvalidCrs) << c.text;
    const std::string m = e.message();
    EXPECT_TRUE(m.starts_with("Invalid CRS definition: ")) << m;
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
    EXPECT_NE(m.find("a form this library does not read; it reads an EPSG code"), std::string::npos) << m;
  }
  // A long text is cut short, on a whole character.
  const std::string json = "{\"name\": \"" + std::string(69, 'x') + "\u00e9" + std::string(40, 'y') + "\"}";
  const std::string m = unreadable_crs_text_error(classify_crs_text(json)).message();
  // The opening `{"name": "` takes 10 bytes and the x's 69, so the two-byte é fills bytes 80 and
  // 81. A cut at 80 bytes would split it; the excerpt must end after the last x, at 79.
  EXPECT_NE(m.find(std::string(69, 'x') + "...\" is a JSON text"), std::string::npos) << m;
  // Bounds the whole message, fixed wording included, so that long input cannot swell it.
  EXPECT_LT(m.size(), 350u);
}

}  // namespace
}  // namespace tervane::crs
