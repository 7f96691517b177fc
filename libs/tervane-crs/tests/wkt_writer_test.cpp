/*
 * Pins the text that the formatter writes for each kind of CRS. Small fixtures build a WGS 84
 * datum, a geographic CRS and a UTM CRS by hand; the tests change them, write them with to_wkt and
 * compare the whole text or fragments of it. The version number picks the grammar: 0 is WKT2:2019,
 * 1 is WKT2:2015 and 2 is WKT1. Many tests edit one object step by step, so an assertion depends
 * on the assignments above it, and moving one can change what is being checked. A few cases also
 * read the text back with from_wkt or call the block helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/wkt/formatter.hpp"

namespace {

using namespace tervane_crs;
using namespace tervane_crs::wkt::formatter;
using tervane_core::Ellipsoid;

// Dereferences the result without a check, so the axis and inverse flattening passed in must be a
// pair that from_a_rf accepts.
Ellipsoid ell_rf(double a, double rf) { return *Ellipsoid::from_a_rf(a, rf); }

// States the datum three ways: by name, by its PROJ ids and by the ellipsoid's numbers. Tests that
// put an ensemble or another ellipsoid into this frame also reset the PROJ ids that would still
// say WGS 84.
GeodeticReferenceFrame wgs84_frame() {
  GeodeticReferenceFrame d;
  d.name = "WGS84";
  d.ellipsoid = ell_rf(6378137, 298.257223563);
  d.proj_ellps = "WGS84";
  d.proj_datum = "WGS84";
  return d;
}

GeographicCrs wgs84_geog() {
  return GeographicCrs{"WGS 84", wgs84_frame(), CoordinateSystem::ellipsoidal_2d_lat_long_deg(),
                       Identifier{"EPSG", "4326"}, std::nullopt};
}

// With an empty method name the writer has only "utm" and the raw parameters to go by. The zone
// stays text so that tests can pass unreadable or huge values, and south is a flag: a key that is
// present without a value.
Conversion utm(std::string zone, bool south, std::string method_name = "") {
  Conversion c;
  c.method_name = std::move(method_name);
  c.proj_method = "utm";
  c.proj_params.push_back({"zone", std::move(zone)});
  if (south) c.proj_params.push_back({"south", std::nullopt});
  return c;
}

ProjectedCrs utm32() {
  return ProjectedCrs{"WGS 84 / UTM zone 32N", wgs84_geog(), utm("32", false),
                      CoordinateSystem::cartesian_2d_en_metre(), Identifier{"EPSG", "32632"}, std::nullopt};
}

// A failed write is recorded as a test failure and yields an empty string, so the caller's
// comparison still runs without dereferencing an error. The version is narrowed to eight bits,
// which makes 255 the largest that arrives unchanged.
std::string wkt(const Crs& c, int version) {
  auto r = c.to_wkt(static_cast<std::uint8_t>(version));
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

// Lines given as (indent, text) so that the expected layout stays readable.
std::string lines(std::initializer_list<std::pair<int, const char*>> ls) {
  // Line breaks go between the lines and none follows the last, so the result can be compared with
  // a whole text or joined to another fragment with an explicit line break.
  std::string out;
  for (const auto& [indent, text] : ls) {
    if (!out.empty()) out.push_back('\n');
    out.append(static_cast<std::size_t>(indent), ' ');
    out.append(text);
  }
  return out;
}

// Being a plain substring search, this fixes the indent of a fragment's later lines exactly, since
// a line break stands before them, but the first line's indent only as a minimum: a fragment that
// starts with 4 spaces also matches a line indented by 8.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

TEST(WktWriterPrimitives, NumberRule) {
  struct Case {
    double v;
    const char* want;
  };
  // Finite numbers are written without an exponent at either end of the scale: 1e-7 becomes
  // 0.0000001 and -2.5e16 becomes -25000000000000000. The pair 999999999999999 and 1e15 covers the
  // step from 15 to 16 digits, and negative zero loses its sign. NaN and infinity do get a text
  // here, so a caller whose grammar has no such numbers must deal with them before it calls
  // fmt_num.
  const Case cases[] = {
      {6378137, "6378137"},
      {-183, "-183"},
      {0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {0.0174532925199433, "0.0174532925199433"},
      {298.257223563, "298.257223563"},
      {1e15, "1000000000000000"},
      {999999999999999, "999999999999999"},
      {-2.5e16, "-25000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {HUGE_VAL, "inf"},
      {-HUGE_VAL, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_num(c.v), c.want) << c.v;
}

TEST(WktWriterPrimitives, QuotingAndNodes) {
  // A quote inside a string is doubled, the same escape that the tokenizer undoes when it reads
  // the text back.
  EXPECT_EQ(q("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(q(""), "\"\"");
  // The first argument is a nesting level, not a number of spaces; one level is four spaces.
  EXPECT_EQ(node(1, "X", "1"), "    X[1]");
  const std::string kids[] = {node(1, "A", "1"), node(2, "B", "2")};
  // Children arrive already rendered and node only joins them with a comma and a line break. It
  // does not indent them again: B, made at level 2, keeps its eight spaces under a parent at level
  // 0. A caller must therefore give each child its right level.
  EXPECT_EQ(node(0, "X", "\"n\"", kids), "X[\"n\",\n    A[1],\n        B[2]]");
}

TEST(WktWriterPrimitives, IdentifierCodes) {
  struct Case {
    const char* code;
    const char* want;
  };
  // A code goes bare when it is an optional sign followed by digits, and its text is then kept as
  // it is: "+12" keeps the plus and "0042" its leading zeros. Everything else is quoted, including
  // the empty code, a lone minus, a leading space and the twenty-digit code, which exceeds a
  // 64-bit integer.
  const Case cases[] = {
      {"4326", "ID[\"EPSG\",4326]"},       {"+12", "ID[\"EPSG\",+12]"},       {"0042", "ID[\"EPSG\",0042]"},
      {"-7", "ID[\"EPSG\",-7]"},           {"4326a", "ID[\"EPSG\",\"4326a\"]"}, {"", "ID[\"EPSG\",\"\"]"},
      {"-", "ID[\"EPSG\",\"-\"]"},         {"99999999999999999999", "ID[\"EPSG\",\"99999999999999999999\"]"},
      {" 1", "ID[\"EPSG\",\" 1\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(id_block_wkt2(0, Identifier{"EPSG", c.code}), c.want) << c.code;
  // WKT1 quotes the code even when it is a plain number.
  EXPECT_EQ(authority_block_wkt1(1, Identifier{"EPSG", "4326"}), "    AUTHORITY[\"EPSG\",\"4326\"]");
}

TEST(WktWriter2, GeographicWorkedExample) {
  // The frame's name is "WGS84", yet the datum is expected under its full name and the ellipsoid
  // as "WGS 84". Closing brackets gather on the last line of the innermost child: the three after
  // the metre's 1 close LENGTHUNIT, ELLIPSOID and DATUM.
  const std::string want = lines({
      {0, R"~(GEOGCRS["WGS 84",)~"},
      {4, R"~(DATUM["World Geodetic System 1984",)~"},
      {8, R"~(ELLIPSOID["WGS 84",6378137,298.257223563,)~"},
      {12, R"~(LENGTHUNIT["metre",1]]],)~"},
      {4, R"~(PRIMEM["Greenwich",0,)~"},
      {8, R"~(ANGLEUNIT["degree",0.0174532925199433]],)~"},
      {4, R"~(CS[ellipsoidal,2],)~"},
      {8, R"~(AXIS["geodetic latitude (Lat)",north,)~"},
      {12, R"~(ORDER[1],)~"},
      {12, R"~(ANGLEUNIT["degree",0.0174532925199433]],)~"},
      {8, R"~(AXIS["geodetic longitude (Lon)",east,)~"},
      {12, R"~(ORDER[2],)~"},
      {12, R"~(ANGLEUNIT["degree",0.0174532925199433]],)~"},
      {4, R"~(ID["EPSG",4326]])~"},
  });
  const Crs crs(wgs84_geog());
  EXPECT_EQ(wkt(crs, 0), want);
  // The 2015 flavour differs only in the keyword.
  EXPECT_EQ(wkt(crs, 1), "GEODCRS" + want.substr(7));
}

TEST(WktWriter2, GeographicVariants) {
  GeographicCrs g = wgs84_geog();
  g.cs = CoordinateSystem::ellipsoidal_3d();
  const std::string three = wkt(Crs(g), 0);
  EXPECT_TRUE(contains(three, "CS[ellipsoidal,3]"));
  // The height axis comes third and carries a length unit, while the two axes before it are
  // angles. The identifier still follows the last axis.
  EXPECT_TRUE(contains(three, "        AXIS[\"ellipsoidal height (h)\",up,\n            ORDER[3],\n"
                              "            LENGTHUNIT[\"metre\",1]],\n    ID[\"EPSG\",4326]]"));
  // Cartesian geocentric axes do not belong in a geographic CRS. The writer falls back to the two
  // ellipsoidal axes and does not copy the system it was given.
  g.cs = CoordinateSystem::cartesian_3d_geocentric_metre();
  EXPECT_TRUE(contains(wkt(Crs(g), 0), "CS[ellipsoidal,2]"));

  // A datum of its own on the WGS 84 numbers keeps its name (it is another
  // datum); one without a name is written as a datum the registry does not
  // know, unless it states zeros to WGS 84 (it is WGS 84 then). The
  // ellipsoid is the WGS 84 one either way.
  GeodeticReferenceFrame h;
  h.name = "Hartebeesthoek94";
  h.ellipsoid = ell_rf(6378137, 298.257223563);
  GeographicCrs hg{"Hartebeesthoek94", h, CoordinateSystem::ellipsoidal_2d_lat_long_deg(), std::nullopt, std::nullopt};
  EXPECT_TRUE(contains(wkt(Crs(hg), 0), "DATUM[\"Hartebeesthoek94\",\n        ELLIPSOID[\"WGS 84\","));
  EXPECT_TRUE(contains(wkt(Crs(hg), 2), "DATUM[\"Hartebeesthoek94\",\n        SPHEROID[\"WGS 84\","));
  hg.datum.name = "Unknown";
  EXPECT_TRUE(contains(wkt(Crs(hg), 0), "DATUM[\"Unknown\",\n        ELLIPSOID[\"WGS 84\","));
  EXPECT_TRUE(contains(wkt(Crs(hg), 2), "DATUM[\"Unknown\",\n        SPHEROID[\"WGS 84\","));
  // Stated, the zeros are written: as the bound CRS's in WKT2.
  hg.datum.towgs84 = DatumShift{DatumShiftKind::Wgs84};
  EXPECT_TRUE(contains(wkt(Crs(hg), 0), "DATUM[\"World Geodetic System 1984\","));
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with". The same idiom is used throughout this file.
  EXPECT_EQ(wkt(Crs(hg), 0).rfind("BOUNDCRS[", 0), 0u);
  EXPECT_TRUE(contains(wkt(Crs(hg), 2), "DATUM[\"WGS_1984\",\n        SPHEROID[\"WGS 84\","));
  EXPECT_TRUE(contains(wkt(Crs(hg), 2), "TOWGS84[0,0,0,0,0,0,0]"));
  // A name stated for the ellipsoid wins over the "WGS 84" that its numbers would give, even while
  // the datum itself is written as WGS 84.
  hg.datum.ellipsoid_name = "WGS_84_ell";
  EXPECT_TRUE(contains(wkt(Crs(hg), 0), "ELLIPSOID[\"WGS_84_ell\","));

  // Unnamed datum off WGS 84; a sphere; axes instead of a literal rf.
  GeodeticReferenceFrame s;
  // A sphere has no finite inverse flattening, and WKT writes it as 0. With neither a name nor a
  // PROJ id the datum and ellipsoid are both "unknown", whereas the empty CRS name is written as
  // an empty string.
  s.ellipsoid = *Ellipsoid::sphere(6371000);
  GeographicCrs sg{"", s, CoordinateSystem::ellipsoidal_2d_lat_long_deg(), std::nullopt, std::nullopt};
  const std::string sphere = wkt(Crs(sg), 0);
  EXPECT_TRUE(contains(sphere, "GEOGCRS[\"\",\n    DATUM[\"unknown\",\n        ELLIPSOID[\"unknown\",6371000,0,"));
  // Without a stated ellipsoid name, the PROJ id is the next source for one.
  sg.datum.proj_ellps = "sphere_id";
  EXPECT_TRUE(contains(wkt(Crs(sg), 0), "ELLIPSOID[\"sphere_id\",6371000,0,"));
  sg.datum.ellipsoid = *Ellipsoid::from_a_b(6378206.4, 6356583.8);
  // Built from two axes, the ellipsoid has no literal inverse flattening to repeat, so it is
  // derived from the squared eccentricity: the flattening is 1 - sqrt(1 - es), and its inverse is
  // about 294.98 for these axes.
  EXPECT_EQ(ellipsoid_rf_str(sg.datum), fmt_num(1.0 / (1.0 - std::sqrt(1.0 - sg.datum.ellipsoid.es))));
}

TEST(WktWriter2, GeocentricAndUsage) {
  // The area has neither scope nor description, so "Geodesy" and "World" are expected in their
  // place. Its bounds are given as -180, -90, 180, 90.5, longitude first, but BBOX puts each
  // latitude first: -90, -180, 90.5, 180. The value 90.5 also shows that a latitude beyond the
  // pole is written unchanged. The quotes in the name exercise the escape in the head line.
  GeocentricCrs c{"c \"q\"", wgs84_frame(), CoordinateSystem::cartesian_3d_geocentric_metre(), std::nullopt,
                  AreaOfUse{std::nullopt, std::nullopt, -180, -90, 180, 90.5}};
  const std::string want_tail = lines({
      {4, R"~(CS[Cartesian,3],)~"},
      {8, R"~(AXIS["(X)",geocentricX,)~"},
      {12, R"~(ORDER[1],)~"},
      {12, R"~(LENGTHUNIT["metre",1]],)~"},
      {8, R"~(AXIS["(Y)",geocentricY,)~"},
      {12, R"~(ORDER[2],)~"},
      {12, R"~(LENGTHUNIT["metre",1]],)~"},
      {8, R"~(AXIS["(Z)",geocentricZ,)~"},
      {12, R"~(ORDER[3],)~"},
      {12, R"~(LENGTHUNIT["metre",1]],)~"},
  });
  // A USAGE in 2019; its parts in the CRS itself in 2015, which has none.
  const std::string usage_2019 = lines({
      {4, R"~(USAGE[)~"},
      {8, R"~(SCOPE["Geodesy"],)~"},
      {8, R"~(AREA["World"],)~"},
      {8, R"~(BBOX[-90,-180,90.5,180]]])~"},
  });
  // Without a USAGE around it the BBOX sits one level higher and ends in two brackets, its own and
  // the CRS's, where the 2019 form needs three.
  const std::string usage_2015 = lines({
      {4, R"~(SCOPE["Geodesy"],)~"},
      {4, R"~(AREA["World"],)~"},
      {4, R"~(BBOX[-90,-180,90.5,180]])~"},
  });
  for (int version : {0, 1}) {
    const std::string text = wkt(Crs(c), version);
    EXPECT_EQ(text.rfind("GEODCRS[\"c \"\"q\"\"\",\n", 0), 0u) << text;
    EXPECT_TRUE(contains(text, want_tail + "\n" + (version == 0 ? usage_2019 : usage_2015))) << text;
  }
  // Once stated, the scope and the description replace the two default texts.
  c.area_of_use->description = "a";
  c.area_of_use->scope = "s";
  EXPECT_TRUE(contains(wkt(Crs(c), 0), "SCOPE[\"s\"],\n        AREA[\"a\"],"));
}

TEST(WktWriter2, ProjectedConversions) {
  // UTM without a method name: the head names the zone, METHOD is "utm".
  ProjectedCrs p = utm32();
  p.conversion = utm("33", true);
  const std::string text = wkt(Crs(p), 0);
  EXPECT_TRUE(contains(text, lines({{4, R"~(CONVERSION["UTM zone 33S",)~"},
                                    {8, R"~(METHOD["utm"],)~"},
                                    {8, R"~(PARAMETER["Latitude of natural origin",0,)~"}})));
  // The central meridian of a UTM zone is 6 * zone - 183, so zone 33 gives 15. The south flag adds
  // the false northing of 10000000.
  EXPECT_TRUE(contains(text, "PARAMETER[\"Longitude of natural origin\",15,"));
  EXPECT_TRUE(contains(text, "PARAMETER[\"False northing\",10000000,"));
  EXPECT_TRUE(contains(text, "    BASEGEOGCRS[\"WGS 84\",\n"));
  EXPECT_TRUE(contains(wkt(Crs(p), 1), "    BASEGEODCRS[\"WGS 84\",\n"));

  // Without a zone the projection takes the zone of its central meridian;
  // longitude 0, on a boundary, falls in the zone west of it.
  p.conversion.proj_params.clear();
  // With neither a zone nor lon_0 the longitude counts as 0 and zone 30 is chosen, whose meridian
  // is 6 * 30 - 183 = -3. Clearing the parameters also removed the south flag, hence the N.
  const std::string nozone = wkt(Crs(p), 0);
  EXPECT_TRUE(contains(nozone, "CONVERSION[\"UTM zone 30N\","));
  EXPECT_TRUE(contains(nozone, "PARAMETER[\"Longitude of natural origin\",-3,"));
  // The longitude is read as degrees and minutes, -100.5, which lies in zone 14 between -102 and
  // -96. What is written is the zone's own meridian, 6 * 14 - 183 = -99, and not the longitude
  // that was given.
  p.conversion.proj_params = {{"lon_0", "-100d30'"}, {"south", std::nullopt}};
  EXPECT_TRUE(contains(wkt(Crs(p), 0), "CONVERSION[\"UTM zone 14S\","));
  EXPECT_TRUE(contains(wkt(Crs(p), 2), "PARAMETER[\"central_meridian\",-99],"));
  // An absurd zone must not overflow the central meridian computation.
  p.conversion = utm("9223372036854775807", false);
  // The zone is 2^63 - 1, so six times it does not fit a 64-bit integer. As a double it becomes 6
  // * 2^63 = 55340232221128654848; neighbouring doubles are 8192 apart at that size, so
  // subtracting 183 changes nothing.
  EXPECT_TRUE(contains(wkt(Crs(p), 0), "PARAMETER[\"Longitude of natural origin\",55340232221128654848,"));

  // Named parameters carry EPSG IDs and their unit kind.
  p.conversion = Conversion{"Transverse Mercator", "tmerc",
                            {Parameter{"False easting", UnitOfMeasure::metre(), 500000},
                             Parameter{"Latitude of projection centre", UnitOfMeasure::degree(), 1.5},
                             Parameter{"k", UnitOfMeasure::scale_unity(), 2},
                             Parameter{"Odd", UnitOfMeasure{"foot", 0.3048, UnitKind::Linear}, 3}},
                            {}};
  // The parameters named "k" and "Odd" match no coded parameter here, so they get a unit but no
  // ID, and their brackets close right after the unit. The ID of the method is found from its
  // name.
  EXPECT_TRUE(contains(wkt(Crs(p), 0), lines({{4, R"~(CONVERSION["Transverse Mercator",)~"},
                                              {8, R"~(METHOD["Transverse Mercator",)~"},
                                              {12, R"~(ID["EPSG",9807]],)~"},
                                              {8, R"~(PARAMETER["False easting",500000,)~"},
                                              {12, R"~(LENGTHUNIT["metre",1],)~"},
                                              {12, R"~(ID["EPSG",8806]],)~"},
                                              {8, R"~(PARAMETER["Latitude of projection centre",1.5,)~"},
                                              {12, R"~(ANGLEUNIT["degree",0.0174532925199433],)~"},
                                              {12, R"~(ID["EPSG",8811]],)~"},
                                              {8, R"~(PARAMETER["k",2,)~"},
                                              {12, R"~(SCALEUNIT["unity",1]],)~"},
                                              {8, R"~(PARAMETER["Odd",3,)~"},
                                              {12, R"~(LENGTHUNIT["metre",1]]],)~"}})));

  // Raw PROJ parameters are written with the EPSG method they make, every
  // parameter of the method with its unit and code.
  p.conversion = Conversion{"", "merc", {}, {{"lat_0", "1"}, {"units", "m"}, {"x_0", "12.5"}, {"zone", "3"}}};
  // The method's full set is expected, not just the keys that were given. lat_0 and x_0 supply 1
  // and 12.5, while the missing lon_0 and k_0 appear with their defaults 0 and 1. The units and
  // zone keys produce no parameter.
  EXPECT_TRUE(contains(wkt(Crs(p), 0), lines({{4, R"~(CONVERSION["Mercator (variant A)",)~"},
                                              {8, R"~(METHOD["Mercator (variant A)",)~"},
                                              {12, R"~(ID["EPSG",9804]],)~"},
                                              {8, R"~(PARAMETER["Latitude of natural origin",1,)~"},
                                              {12, R"~(ANGLEUNIT["degree",0.0174532925199433],)~"},
                                              {12, R"~(ID["EPSG",8801]],)~"},
                                              {8, R"~(PARAMETER["Longitude of natural origin",0,)~"},
                                              {12, R"~(ANGLEUNIT["degree",0.0174532925199433],)~"},
                                              {12, R"~(ID["EPSG",8802]],)~"},
                                              {8, R"~(PARAMETER["Scale factor at natural origin",1,)~"},
                                              {12, R"~(SCALEUNIT["unity",1],)~"},
                                              {12, R"~(ID["EPSG",8805]],)~"},
                                              {8, R"~(PARAMETER["False easting",12.5,)~"}})));
  // Values that no EPSG method carries leave the raw parameters under the
  // PROJ projection's name: a value that reads as no angle as its text, a
  // flag as a PARAMETER without value.
  p.conversion = Conversion{"", "merc", {}, {{"lat_0", "abc"}, {"units", "m"}, {"ellps", "GRS80"}, {"x_0", "12.5"},
                                            {"k_0", std::nullopt}, {"zone", "3"}}};
  const std::string raw = wkt(Crs(p), 0);
  // One unusable value moves the whole conversion to the raw form: the projection's PROJ name
  // stands for both the conversion and the method, and the method has no ID because its bracket
  // closes straight after the name.
  EXPECT_TRUE(contains(raw, lines({{4, R"~(CONVERSION["merc",)~"}, {8, R"~(METHOD["merc"],)~"}})));
  // Keys are judged one by one in the raw form. x_0 reads as a number and still gets its
  // descriptive name, while lat_0 and k_0 below keep their PROJ keys.
  EXPECT_TRUE(contains(raw, "PARAMETER[\"False easting\",12.5,"));
  EXPECT_TRUE(contains(raw, lines({{8, R"~(PARAMETER["lat_0","abc"],)~"}})));
  EXPECT_TRUE(contains(raw, lines({{8, R"~(PARAMETER["k_0"]],)~"}})));
  // A key that the projection does not read (a zone of a Mercator) changes
  // nothing, and is left out.
  EXPECT_FALSE(contains(raw, "PARAMETER[\"zone\""));
  // These exclude a mixture of the two forms: no default scale factor and no descriptive latitude
  // may appear beside the raw keys, and the ellipsoid key belongs to the datum, not the
  // conversion.
  EXPECT_FALSE(contains(raw, "Latitude"));
  EXPECT_FALSE(contains(raw, "Scale factor"));
  EXPECT_FALSE(contains(raw, "GRS80"));
  // A value that reads as no finite number (an exponent beyond a double) is
  // left out: such a value is no parameter, and WKT cannot say it.
  for (const char* value : {"1e999", "-inf", "nan", "33.e6666666666666"}) {
    // lat_2 is a key that the projection knows and lat_0e one that it does not; both carry the bad
    // value. x_0 is there to show that a good parameter survives beside them.
    p.conversion = Conversion{"", "lcc", {}, {{"lat_1", "10"}, {"lat_2", value}, {"lat_0e", value}, {"x_0", "12.5"}}};
    const std::string wkt2 = wkt(Crs(p), 0);
    EXPECT_TRUE(contains(wkt2, "METHOD[\"lcc\"]")) << value;
    EXPECT_TRUE(contains(wkt2, "PARAMETER[\"False easting\",12.5,")) << value;
    // The search covers the whole text, so this holds only as long as no name in the fixture
    // contains the letters "inf" or "nan".
    EXPECT_FALSE(contains(wkt2, "inf") || contains(wkt2, "nan") || contains(wkt2, "lat_0e")) << value << wkt2;
    // What remains after the bad value is dropped must still be WKT that the library's own reader
    // accepts, in both grammars.
    EXPECT_TRUE(Crs::from_wkt(wkt2)) << value;
    const std::string wkt1 = wkt(Crs(p), 2);
    EXPECT_FALSE(contains(wkt1, "inf") || contains(wkt1, "nan") || contains(wkt1, "e999") ||
                 contains(wkt1, "e666") || contains(wkt1, "lat_0e")) << value << wkt1;
    EXPECT_TRUE(Crs::from_wkt(wkt1)) << value;
  }
  // A polar stereographic name on a PROJ "stere" away from the poles.
  p.conversion = Conversion{"Polar Stereographic (variant A)", "stere", {}, {{"lat_0", "45"}, {"lat_ts", "30"}}};
  const std::string oblique = wkt(Crs(p), 0);
  // The stated method name does not decide here: with lat_0 at 45 the parameters do not fit a
  // polar method, so the PROJ name is written without an ID. The angle in lat_ts keeps its key and
  // still gets a unit.
  EXPECT_TRUE(contains(oblique, "METHOD[\"stere\"],"));
  EXPECT_TRUE(contains(oblique, "PARAMETER[\"lat_ts\",30,\n            ANGLEUNIT["));
  p.conversion = Conversion{"", "somethingelse", {}, {}};
  // An unknown projection without parameters serves as its own conversion and method name; the
  // second bracket after METHOD closes the CONVERSION.
  EXPECT_TRUE(contains(wkt(Crs(p), 0), "CONVERSION[\"somethingelse\",\n        METHOD[\"somethingelse\"]],"));
}

// The orientated methods give their false easting and northing in their own
// axes' sense: a false westing of 300 and a false southing (or northing) of
// 400.
TEST(WktWriter2, OrientatedMethodsCountFalseOffsetsAlongTheirAxes) {
  // The sign changes only for an axis that is turned round. With wsu both are: x_0=-300 becomes
  // 300 counted west and y_0=-400 becomes 400 counted south. With wnu the second axis still points
  // north, so y_0=400 stays 400.
  const std::pair<const char*, const char*> cases[] = {
      {"+proj=tmerc +axis=wsu +lon_0=29 +k_0=1 +x_0=-300 +y_0=-400", "Transverse Mercator (South Orientated)"},
      {"+proj=lcc +axis=wnu +lat_1=62 +lat_0=62 +lon_0=-9 +k_0=1 +x_0=-300 +y_0=400",
       "Lambert Conic Conformal (West Orientated)"},
      {"+proj=bonne +axis=wsu +lat_1=39 +lon_0=-8 +x_0=-300 +y_0=-400", "Bonne (South Orientated)"},
  };
  for (const auto& [proj, method] : cases) {
    SCOPED_TRACE(proj);
    const auto crs = Crs::from_proj_string(std::string(proj) + " +ellps=intl +type=crs");
    ASSERT_TRUE(crs);
    const auto text = crs->to_wkt(0);
    ASSERT_TRUE(text);
    EXPECT_TRUE(contains(*text, std::string("METHOD[\"") + method + "\""));
    EXPECT_TRUE(contains(*text, "\"False easting\",300,"));
    EXPECT_TRUE(contains(*text, "\"False northing\",400,"));
  }
}

TEST(WktWriter2, CompoundIdentifiers) {
  ProjectedCrs p = utm32();
  // Naming the method gives the conversion an EPSG code to write. The bare "utm" of the fixture is
  // written without one, and the check for 9807 below would find nothing.
  p.conversion.method_name = "Transverse Mercator";
  VerticalCrs v{"EGM96 height", VerticalReferenceFrame{"EGM96 geoid", std::nullopt, std::nullopt, std::nullopt},
                CoordinateSystem::vertical_up_metre(), Identifier{"EPSG", "5773"}, std::nullopt};
  CompoundCrs c{"WGS 84 + EGM96", {Crs(p), Crs(v)}, Identifier{"EPSG", "9705"}, std::nullopt};
  // The components keep their identifiers beside the compound's own: the
  // registry's operations between them are found by them.
  const std::string with_id = wkt(Crs(c), 0);
  EXPECT_TRUE(contains(with_id, "            ID[\"EPSG\",4326]]"));  // base CRS identifier stays
  EXPECT_TRUE(contains(with_id, "ID[\"EPSG\",9807]"));
  EXPECT_TRUE(contains(with_id, "    ID[\"EPSG\",32632]],"));
  // A single axis carries no ORDER. The whole vertical CRS stands one level deeper than it would
  // alone, and the compound's own identifier follows the last component.
  EXPECT_TRUE(contains(with_id, lines({{4, R"~(VERTCRS["EGM96 height",)~"},
                                       {8, R"~(VDATUM["EGM96 geoid"],)~"},
                                       {8, R"~(CS[vertical,1],)~"},
                                       {12, R"~(AXIS["gravity-related height (H)",up,)~"},
                                       {16, R"~(LENGTHUNIT["metre",1]],)~"},
                                       {8, R"~(ID["EPSG",5773]],)~"},
                                       {4, R"~(ID["EPSG",9705]])~"}})));
  c.identifier.reset();
  const std::string without = wkt(Crs(c), 0);
  EXPECT_TRUE(contains(without, "    ID[\"EPSG\",32632]],"));
  // With the compound's identifier gone, the vertical CRS is the last child: the three brackets
  // close its ID, the VERTCRS and the COMPOUNDCRS.
  EXPECT_TRUE(contains(without, "        ID[\"EPSG\",5773]]]"));
}

// The 2015 grammar has no ensembles, no USAGE and no identifier inside a
// base CRS: the datum takes the ensemble's name and ellipsoid, and the base
// CRS its datum and meridian only.
TEST(WktWriter2, The2015GrammarHasNoEnsembles) {
  GeographicCrs g = wgs84_geog();
  g.datum.name = "World Geodetic System 1984 ensemble";
  // Removes the PROJ id left by the fixture, so that the datum is described by its name and the
  // ensemble. The 2015 text is expected to take both the name and the identifier from the
  // ensemble.
  g.datum.proj_datum.reset();
  g.datum.ensemble = DatumEnsemble{"World Geodetic System 1984 ensemble",
                                   {{"World Geodetic System 1984 (G730)", Identifier{"EPSG", "1152"}}},
                                   EnsembleEllipsoid{"WGS 84", 6378137, 298.257223563, 6356752.314245179},
                                   Identifier{"EPSG", "6326"}, 2.0};
  // The ensemble's code 6326 becomes the ID of the DATUM. The member's code 1152 and the accuracy
  // have no place in this form and are dropped.
  const std::string datum_2015 = lines({{4, R"~(DATUM["World Geodetic System 1984 ensemble",)~"},
                                        {8, R"~(ELLIPSOID["WGS 84",6378137,298.257223563,)~"},
                                        {12, R"~(LENGTHUNIT["metre",1]],)~"},
                                        {8, R"~(ID["EPSG",6326]],)~"}});
  EXPECT_TRUE(contains(wkt(Crs(g), 1), datum_2015));
  EXPECT_TRUE(contains(wkt(Crs(g), 0), "ENSEMBLE[\"World Geodetic System 1984 ensemble\",\n        MEMBER["));
  for (const char* absent : {"ENSEMBLE", "MEMBER", "ACCURACY"}) EXPECT_FALSE(contains(wkt(Crs(g), 1), absent));

  ProjectedCrs p = utm32();
  p.base_crs = g;
  const std::string projected = wkt(Crs(p), 1);
  // The third bracket after the angle unit closes the base CRS, so CONVERSION follows the prime
  // meridian at once. In the 2019 text the base CRS's identifier comes between them.
  EXPECT_TRUE(contains(projected, lines({{8, R"~(PRIMEM["Greenwich",0,)~"},
                                         {12, R"~(ANGLEUNIT["degree",0.0174532925199433]]],)~"},
                                         {4, R"~(CONVERSION[)~"}})));
  EXPECT_FALSE(contains(projected, "ID[\"EPSG\",4326]"));
  EXPECT_TRUE(contains(wkt(Crs(p), 0), "        ID[\"EPSG\",4326]],\n    CONVERSION["));

  VerticalCrs v{"EGM2008 height", VerticalReferenceFrame{"EGM2008 geoid", std::nullopt, std::nullopt, std::nullopt},
                CoordinateSystem::vertical_up_metre(), std::nullopt, std::nullopt};
  // This ensemble has no ellipsoid and no identifier, so its name is all that is left to write. It
  // takes the place of the datum's own name, "EGM2008 geoid".
  v.datum.ensemble = DatumEnsemble{"Vertical ensemble", {{"a", std::nullopt}}, std::nullopt, std::nullopt, 0.5};
  EXPECT_TRUE(contains(wkt(Crs(v), 1), "    VDATUM[\"Vertical ensemble\"],\n    CS[vertical,1]"));
}

// No grammar has an infinite number: a flattening whose inverse overflows
// is written as the sphere it is within the digits.
TEST(WktWriter2, NoInfiniteInverseFlattening) {
  GeographicCrs g = wgs84_geog();
  g.datum.proj_datum.reset();
  g.datum.proj_ellps.reset();
  g.datum.ellipsoid = *Ellipsoid::from_a_f(6378137, 1e-17);
  // Guards the premise of the test: the ellipsoid must not be an exact sphere, or it would take
  // the ordinary sphere path. The squared eccentricity is about 2e-17, and 1 minus that rounds to
  // 1 in a double, so the usual formula would divide by zero.
  ASSERT_NE(g.datum.ellipsoid.es, 0.0);
  EXPECT_EQ(ellipsoid_rf_str(g.datum), "0");
  for (int version : {0, 1, 2}) EXPECT_FALSE(contains(wkt(Crs(g), version), "inf")) << version;
}

// A compound CRS joins single CRSs: a shift of its horizontal component is
// a bound CRS around the whole, in WKT2; a TOWGS84 in that component in WKT1.
TEST(WktWriter2, CompoundShiftBoundsTheWhole) {
  GeographicCrs h = wgs84_geog();
  h.identifier.reset();
  // Replaces the whole datum, so that neither the WGS 84 name nor its PROJ ids remain. The
  // identifier has to go as well, because this is no longer EPSG:4326.
  h.datum = GeodeticReferenceFrame{};
  h.datum.name = "Unknown";
  h.datum.ellipsoid = ell_rf(6378137, 298.257222101);
  h.datum.proj_ellps = "GRS80";
  h.datum.towgs84 = DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3};
  VerticalCrs v{"unknown height", VerticalReferenceFrame{"unknown", std::nullopt, std::nullopt, std::nullopt},
                CoordinateSystem::vertical_up_metre(), std::nullopt, std::nullopt};
  const CompoundCrs c{"c", {Crs(h), Crs(v)}, std::nullopt, std::nullopt};
  // The same CRS without its shift serves two purposes: as the source inside an explicit bound
  // CRS, and in a compound that must get no BOUNDCRS at all.
  GeographicCrs plain = h;
  plain.datum.towgs84.reset();
  const CompoundCrs bare{"c", {Crs(plain), Crs(v)}, std::nullopt, std::nullopt};
  // The same text whether the shift is the datum's or a bound CRS's.
  const BoundCrs bound_h{"", Crs(plain), Crs(wgs84_geog()), h.datum.towgs84, std::nullopt};
  const CompoundCrs with_bound{"c", {Crs(bound_h), Crs(v)}, std::nullopt, std::nullopt};
  for (int version : {0, 1}) {
    const std::string text = wkt(Crs(c), version);
    EXPECT_EQ(text.rfind("BOUNDCRS[\n    SOURCECRS[\n        COMPOUNDCRS[\"c\",\n", 0), 0u) << text;
    EXPECT_TRUE(contains(text, "PARAMETER[\"Z-axis translation\",3,"));
    // Searching from position 1 skips the outer keyword at position 0, so a hit would be a second,
    // nested bound CRS.
    EXPECT_EQ(text.find("BOUNDCRS[", 1), std::string::npos) << text;  // none inside
    EXPECT_EQ(wkt(Crs(with_bound), version), text);
    EXPECT_FALSE(contains(wkt(Crs(bare), version), "BOUNDCRS"));
  }
  const std::string wkt1 = wkt(Crs(c), 2);
  EXPECT_EQ(wkt1.rfind("COMPD_CS[\"c\",\n    GEOGCS[", 0), 0u);
  // TOWGS84 has seven places; the rotations and the scale that a three-parameter shift lacks are
  // filled with zeros.
  EXPECT_TRUE(contains(wkt1, "TOWGS84[1,2,3,0,0,0,0]"));
}

TEST(WktWriter2, BoundTransformations) {
  GeodeticReferenceFrame ed50;
  ed50.name = "European Datum 1950";
  ed50.ellipsoid = ell_rf(6378388, 297);
  ed50.ellipsoid_name = "International 1924";
  // The bound CRS has a name and an identifier of its own, X:1, beside those of its source. The
  // source, the target and the transformation are written in that order.
  BoundCrs b{"ED50", Crs(GeographicCrs{"ED50", ed50, CoordinateSystem::ellipsoidal_2d_lat_long_deg(),
                                       Identifier{"EPSG", "4230"}, std::nullopt}),
             Crs(wgs84_geog()), DatumShift{DatumShiftKind::ThreeParameter, -87, -98, -121.5}, Identifier{"X", "1"}};
  const std::string text = wkt(Crs(b), 0);
  EXPECT_EQ(text.rfind("BOUNDCRS[\n    SOURCECRS[\n        GEOGCRS[\"ED50\",\n            DATUM[\"European Datum 1950\",", 0),
            0u);
  EXPECT_TRUE(contains(text, "            ID[\"EPSG\",4230]]],\n    TARGETCRS[\n        GEOGCRS[\"WGS 84\",\n"));
  // Every value with its unit and code, so that any reader takes it in the
  // unit it is stored in.
  EXPECT_TRUE(contains(text, lines({{12, R"~(ID["EPSG",4326]]],)~"},
                                    {4, R"~(ABRIDGEDTRANSFORMATION["Transformation",)~"},
                                    {8, R"~(METHOD["Geocentric translations (geog2D domain)",)~"},
                                    {12, R"~(ID["EPSG",9603]],)~"},
                                    {8, R"~(PARAMETER["X-axis translation",-87,)~"},
                                    {12, R"~(LENGTHUNIT["metre",1],)~"},
                                    {12, R"~(ID["EPSG",8605]],)~"},
                                    {8, R"~(PARAMETER["Y-axis translation",-98,)~"}})));
  // The last parameter closes four levels: its ID, the PARAMETER, the ABRIDGEDTRANSFORMATION and
  // the BOUNDCRS. Nothing can follow it, so the bound CRS's own identifier is not written.
  EXPECT_TRUE(contains(text, "PARAMETER[\"Z-axis translation\",-121.5,\n            LENGTHUNIT[\"metre\",1],\n"
                             "            ID[\"EPSG\",8607]]]]"));
  EXPECT_FALSE(contains(text, "\"X\",1"));

  // Only the translations are given, yet a seven-parameter shift writes its rotations and scale as
  // zeros. Rotations are in arc-seconds, with the factor pi / 648000 = 4.84813681109536E-06
  // radians, and the scale is in parts per million.
  b.transformation = DatumShift{DatumShiftKind::SevenParameter, 1, 2, 3};
  const std::string seven = wkt(Crs(b), 0);
  EXPECT_TRUE(contains(seven, "METHOD[\"Position Vector transformation (geog2D domain)\",\n            ID[\"EPSG\",9606]],"));
  EXPECT_TRUE(contains(seven, lines({{8, R"~(PARAMETER["Z-axis rotation",0,)~"},
                                     {12, R"~(ANGLEUNIT["arc-second",4.84813681109536E-06],)~"},
                                     {12, R"~(ID["EPSG",8610]],)~"},
                                     {8, R"~(PARAMETER["Scale difference",0,)~"},
                                     {12, R"~(SCALEUNIT["parts per million",1E-06],)~"}})));
  // The kind alone does not decide what is written: a shift marked as three-parameter that holds a
  // scale of 2.5 still has the scale in its text, so no stored value is lost.
  b.transformation = DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3, 0, 0, 0, 2.5};
  EXPECT_TRUE(contains(wkt(Crs(b), 0), "PARAMETER[\"Scale difference\",2.5,"));
  b.transformation.reset();
  // A bound CRS without a transformation keeps the element, with a method and no parameters. The
  // four brackets close ID, METHOD, ABRIDGEDTRANSFORMATION and BOUNDCRS.
  EXPECT_TRUE(contains(wkt(Crs(b), 0), "    ABRIDGEDTRANSFORMATION[\"Transformation\",\n"
                                       "        METHOD[\"Position Vector transformation (geog2D domain)\",\n"
                                       "            ID[\"EPSG\",9606]]]]"));
}

TEST(WktWriter2, OtherKinds) {
  TemporalCrs t{"GPS time", "Time origin", "1980-01-06T00:00:00.0Z", "day", Identifier{"X", "t"}};
  // Nothing is said about the unit's factor, so TIMEUNIT holds the name alone. The type
  // TemporalDateTime and the axis "time (T)" towards the future are the defaults, and the code "t"
  // is quoted because it is no number.
  EXPECT_EQ(wkt(Crs(t), 0), lines({{0, R"~(TIMECRS["GPS time",)~"},
                                   {4, R"~(TDATUM["Time origin",)~"},
                                   {8, R"~(TIMEORIGIN["1980-01-06T00:00:00.0Z"]],)~"},
                                   {4, R"~(CS[TemporalDateTime,1],)~"},
                                   {8, R"~(AXIS["time (T)",future],)~"},
                                   {4, R"~(TIMEUNIT["day"],)~"},
                                   {4, R"~(ID["X","t"]])~"}}));
  // What the CRS states, and only that: a unit's factor, the type of the
  // coordinate system, the axis.
  t.time_unit_factor = 86400;
  t.cs_type = "TemporalMeasure";
  t.axis_name = "t";
  t.axis_past = true;
  EXPECT_TRUE(contains(wkt(Crs(t), 0), lines({{4, R"~(CS[TemporalMeasure,1],)~"},
                                              {8, R"~(AXIS["t",past],)~"},
                                              {4, R"~(TIMEUNIT["day",86400],)~"}})));
  EngineeringCrs e{"site", "", std::nullopt};
  // An empty datum name is still written, as EDATUM[""]. The CRS states no axes, so a Cartesian
  // system with easting and northing in metres is filled in.
  EXPECT_EQ(wkt(Crs(e), 0), lines({{0, R"~(ENGCRS["site",)~"},
                                   {4, R"~(EDATUM[""],)~"},
                                   {4, R"~(CS[Cartesian,2],)~"},
                                   {8, R"~(AXIS["Easting (E)",east,)~"},
                                   {12, R"~(ORDER[1],)~"},
                                   {12, R"~(LENGTHUNIT["metre",1]],)~"},
                                   {8, R"~(AXIS["Northing (N)",north,)~"},
                                   {12, R"~(ORDER[2],)~"},
                                   {12, R"~(LENGTHUNIT["metre",1]]])~"}}));

  DatumEnsemble ens{"ens", {{"m1", std::nullopt}, {"m2", Identifier{"EPSG", "1"}}},
                    EnsembleEllipsoid{"GRS 1980", 6378137, 298.257222101, 0}, Identifier{"EPSG", "2"}, 2};
  VerticalCrs v{"", VerticalReferenceFrame{"", std::nullopt, ens, std::nullopt}, CoordinateSystem::vertical_up_metre(), std::nullopt,
                std::nullopt};
  // Members are written by name only: m2 has an identifier, but no ID appears under it. The
  // accuracy 2 becomes 2.0, unlike fmt_num, which would give "2". The ellipsoid belongs to the
  // ensemble and comes after the members.
  EXPECT_EQ(wkt(Crs(v), 0), lines({{0, R"~(VERTCRS["",)~"},
                                   {4, R"~(ENSEMBLE["ens",)~"},
                                   {8, R"~(MEMBER["m1"],)~"},
                                   {8, R"~(MEMBER["m2"],)~"},
                                   {8, R"~(ELLIPSOID["GRS 1980",6378137,298.257222101,)~"},
                                   {12, R"~(LENGTHUNIT["metre",1]],)~"},
                                   {8, R"~(ENSEMBLEACCURACY[2.0],)~"},
                                   {8, R"~(ID["EPSG",2]],)~"},
                                   {4, R"~(CS[vertical,1],)~"},
                                   {8, R"~(AXIS["gravity-related height (H)",up,)~"},
                                   {12, R"~(LENGTHUNIT["metre",1]]])~"}}));
  // The accuracy keeps at least one decimal, and negative zero loses its sign as it does in
  // fmt_num. The loop also sets the inverse flattening to 0, which has to stay 0 in the text.
  for (auto [acc, want] : {std::pair{0.5, "ENSEMBLEACCURACY[0.5]"}, std::pair{0.0, "ENSEMBLEACCURACY[0.0]"},
                           std::pair{-0.0, "ENSEMBLEACCURACY[0.0]"}}) {
    ens.accuracy = acc;
    ens.ellipsoid->inverse_flattening = 0;
    const std::string block = ensemble_block_wkt2(0, ens);
    EXPECT_TRUE(contains(block, want)) << block;
    EXPECT_TRUE(contains(block, "ELLIPSOID[\"GRS 1980\",6378137,0,")) << block;
  }
}

TEST(WktWriter2, DerivedProjected) {
  DerivedProjectedCrs d{"derived", utm32(), Conversion{"Affine", "affine", {}, {}},
                        CoordinateSystem::cartesian_2d_en_metre(), Identifier{"X", "9"}, std::nullopt};
  const std::string text = wkt(Crs(d), 0);
  // The base projected CRS is written in full inside the derived one, so its own base CRS and
  // conversion move one level deeper.
  EXPECT_EQ(text.rfind(lines({{0, R"~(DERIVEDPROJCRS["derived",)~"},
                              {4, R"~(BASEPROJCRS["WGS 84 / UTM zone 32N",)~"},
                              {8, R"~(BASEGEOGCRS["WGS 84",)~"}}),
                       0),
            0u);
  EXPECT_TRUE(contains(text, lines({{8, R"~(CONVERSION["UTM zone 32N",)~"}, {12, R"~(METHOD["utm"],)~"}})));
  // An affine step is written as EPSG's affine parametric transformation of
  // its coefficients, each with its unit and identifier.
  EXPECT_TRUE(contains(text, lines({{4, R"~(DERIVINGCONVERSION["Affine parametric transformation",)~"},
                                    {8, R"~(METHOD["Affine parametric transformation",)~"},
                                    {12, R"~(ID["EPSG",9624]],)~"},
                                    {8, R"~(PARAMETER["A0",0,)~"},
                                    {12, R"~(LENGTHUNIT["metre",1],)~"},
                                    {12, R"~(ID["EPSG",8623]],)~"},
                                    {8, R"~(PARAMETER["A1",1,)~"},
                                    {12, R"~(SCALEUNIT["coefficient",1],)~"}})));
  // No coefficients were given, so the defaults make the identity: A0 is 0 while A1 and B2 are 1,
  // which leaves both coordinates as they were. The last parameter's third bracket closes the
  // DERIVINGCONVERSION.
  EXPECT_TRUE(contains(text, lines({{8, R"~(PARAMETER["B2",1,)~"},
                                    {12, R"~(SCALEUNIT["coefficient",1],)~"},
                                    {12, R"~(ID["EPSG",8641]]],)~"},
                                    {4, R"~(CS[Cartesian,2],)~"}})));
  // The identifier of the base projected CRS is left out. The search covers the whole text, so the
  // code 32632 may not appear at any level; only the derived CRS's own X:9 is written.
  EXPECT_FALSE(contains(text, "32632"));
  EXPECT_TRUE(contains(text, "    ID[\"X\",9]]"));
}

TEST(WktWriter2, PrimeMeridianAndProjectedUnit) {
  GeographicCrs g = wgs84_geog();
  // The meridian is stored in radians and written in degrees. Multiplying by pi / 180 here and
  // dividing in the writer must give back 2.33722917 without stray digits.
  g.datum.prime_meridian = PrimeMeridian{"Paris", 2.33722917 * 0.017453292519943295};
  EXPECT_TRUE(contains(wkt(Crs(g), 0), lines({{12, R"~(LENGTHUNIT["metre",1]]],)~"},
                                              {4, R"~(PRIMEM["Paris",2.33722917,)~"},
                                              {8, R"~(ANGLEUNIT["degree",0.0174532925199433]],)~"}})));
  ProjectedCrs p = utm32();
  p.base_crs = g;
  EXPECT_TRUE(contains(wkt(Crs(p), 0), "        PRIMEM[\"Paris\",2.33722917,\n"));

  // The unit stands on each axis in WKT2 and must keep its full factor. Changing it does not
  // remove the CRS's identifier, which still closes the text.
  p.cs = cartesian_cs_2d("US survey foot", 0.3048006096012192);
  EXPECT_TRUE(contains(wkt(Crs(p), 0), lines({{4, R"~(CS[Cartesian,2],)~"},
                                              {8, R"~(AXIS["(E)",east,)~"},
                                              {12, R"~(ORDER[1],)~"},
                                              {12, R"~(LENGTHUNIT["US survey foot",0.3048006096012192]],)~"},
                                              {8, R"~(AXIS["(N)",north,)~"},
                                              {12, R"~(ORDER[2],)~"},
                                              {12, R"~(LENGTHUNIT["US survey foot",0.3048006096012192]],)~"},
                                              {4, R"~(ID["EPSG",32632]])~"}})));

  // Greenwich under any name, and the metre under any name, keep the fixed
  // texts; so does a unit whose factor cannot be a length.
  const std::string fixed = wkt(Crs(utm32()), 0);
  // Starts again from the fixture, so that the Paris meridian and the foot from the checks above
  // do not reach the comparison with the fixed text.
  p = utm32();
  p.base_crs.datum.prime_meridian = PrimeMeridian{"greenwich", 0.0};
  p.cs = cartesian_cs_2d("meter", 1.0);
  EXPECT_EQ(wkt(Crs(p), 0), fixed);
  // Zero, negative, NaN and infinite factors are each refused as a length. The name goes with the
  // factor: "bad" must not appear, and the axes fall back to the metre.
  for (double bad : {0.0, -0.3048, std::nan(""), HUGE_VAL}) {
    p.cs = cartesian_cs_2d("bad", bad);
    EXPECT_EQ(wkt(Crs(p), 0), fixed) << bad;
  }
}

// ---- WKT1 -------------------------------------------------------------------

TEST(WktWriter1, UtmWorkedExample) {
  // WKT1 has no UTM method, so the zone is spelled out as Transverse_Mercator with five
  // parameters: the meridian 6 * 32 - 183 = 9, the scale 0.9996 and the false easting 500000.
  // Units are children of the CRS and not of each value, and the datum takes its underscored WKT1
  // name.
  const std::string want = lines({
      {0, R"~(PROJCS["WGS 84 / UTM zone 32N",)~"},
      {4, R"~(GEOGCS["WGS 84",)~"},
      {8, R"~(DATUM["WGS_1984",)~"},
      {12, R"~(SPHEROID["WGS 84",6378137,298.257223563]],)~"},
      {8, R"~(PRIMEM["Greenwich",0],)~"},
      {8, R"~(UNIT["degree",0.0174532925199433],)~"},
      {8, R"~(AUTHORITY["EPSG","4326"]],)~"},
      {4, R"~(PROJECTION["Transverse_Mercator"],)~"},
      {4, R"~(PARAMETER["latitude_of_origin",0],)~"},
      {4, R"~(PARAMETER["central_meridian",9],)~"},
      {4, R"~(PARAMETER["scale_factor",0.9996],)~"},
      {4, R"~(PARAMETER["false_easting",500000],)~"},
      {4, R"~(PARAMETER["false_northing",0],)~"},
      {4, R"~(UNIT["metre",1],)~"},
      {4, R"~(AUTHORITY["EPSG","32632"]])~"},
  });
  EXPECT_EQ(wkt(Crs(utm32()), 2), want);
  // A version above 2 is not refused; 255 gives the same WKT1 text.
  EXPECT_EQ(wkt(Crs(utm32()), 255), want);

  ProjectedCrs p = utm32();
  p.conversion = utm("33", true);
  const std::string south = wkt(Crs(p), 2);
  EXPECT_TRUE(contains(south, "PARAMETER[\"central_meridian\",15],"));
  EXPECT_TRUE(contains(south, "PARAMETER[\"false_northing\",10000000],"));
  p.conversion = utm("3x", false);
  // The zone "3x" is not read as 3. It counts as zone 0, and the formula then gives 6 * 0 - 183 =
  // -183.
  EXPECT_TRUE(contains(wkt(Crs(p), 2), "PARAMETER[\"central_meridian\",-183],"));
}

TEST(WktWriter1, ProjectionAndParameterNames) {
  ProjectedCrs p = utm32();
  p.identifier.reset();
  // Named parameters alone are written by their WKT1 names.
  p.conversion = Conversion{"Lambert Conic Conformal (2SP)", "lcc",
                            {Parameter{"Latitude of natural origin", UnitOfMeasure::degree(), 52},
                             Parameter{"Latitude of projection centre", UnitOfMeasure::degree(), 1},
                             Parameter{"Scale factor at natural origin", UnitOfMeasure::scale_unity(), 0.9996}},
                            {}};
  const std::string text = wkt(Crs(p), 2);
  // Three parameters go in and two come out. The natural origin's latitude, 52, is written as
  // latitude_of_origin, and the latitude of the projection centre, 1, does not appear between it
  // and the scale factor.
  EXPECT_TRUE(contains(text, lines({{4, R"~(PROJECTION["Lambert_Conformal_Conic_2SP"],)~"},
                                    {4, R"~(PARAMETER["latitude_of_origin",52],)~"},
                                    {4, R"~(PARAMETER["scale_factor",0.9996],)~"},
                                    {4, R"~(UNIT["metre",1]])~"}})));
  // Raw parameters by the EPSG method they make: every parameter, by the
  // method's own WKT1 names.
  p.conversion = Conversion{"Lambert Conic Conformal", "lcc", {},
                            {{"lat_1", "33"}, {"lat_2", "45"}, {"lat_0", "23"}, {"lon_0", "-96"}, {"x_0", "1"}}};
  // The stated name does not say which variant this is; the two parallels lat_1 and lat_2 make it
  // the 2SP method. The order is the method's, not the input's, so lat_0 comes first although it
  // was given third. The missing y_0 is written as 0.
  EXPECT_TRUE(contains(wkt(Crs(p), 2), lines({{4, R"~(PROJECTION["Lambert_Conformal_Conic_2SP"],)~"},
                                              {4, R"~(PARAMETER["latitude_of_origin",23],)~"},
                                              {4, R"~(PARAMETER["central_meridian",-96],)~"},
                                              {4, R"~(PARAMETER["standard_parallel_1",33],)~"},
                                              {4, R"~(PARAMETER["standard_parallel_2",45],)~"},
                                              {4, R"~(PARAMETER["false_easting",1],)~"},
                                              {4, R"~(PARAMETER["false_northing",0],)~"},
                                              {4, R"~(UNIT["metre",1]])~"}})));
  // Raw parameters no method carries (a false northing without value) keep
  // their text under the PROJ projection's name, flags without a value;
  // keys the projection does not read are left out.
  p.conversion = Conversion{"Lambert Cylindrical Equal Area", "cea", {},
                            {{"x_0", "500000.000"}, {"zone", "3"}, {"over", std::nullopt}, {"y_0", std::nullopt},
                             {"lat_ts", "1"}, {"south", std::nullopt}}};
  // The text "500000.000" is copied with its zeros and not reformatted as a number. x_0 and y_0
  // get their WKT1 names, while "over" and lat_ts keep their keys. The zone and south keys are
  // gone, because this projection does not read them.
  EXPECT_TRUE(contains(wkt(Crs(p), 2), lines({{4, R"~(PROJECTION["cea"],)~"},
                                              {4, R"~(PARAMETER["false_easting",500000.000],)~"},
                                              {4, R"~(PARAMETER["over"],)~"},
                                              {4, R"~(PARAMETER["false_northing"],)~"},
                                              {4, R"~(PARAMETER["lat_ts",1],)~"},
                                              {4, R"~(UNIT["metre",1]])~"}})));
}

TEST(WktWriter1, PrimeMeridianAndProjectedUnit) {
  ProjectedCrs p = utm32();
  p.base_crs.datum.prime_meridian = PrimeMeridian{"Paris", 2.33722917 * 0.017453292519943295};
  p.cs = cartesian_cs_2d("US survey foot", 0.3048006096012192);
  const std::string text = wkt(Crs(p), 2);
  // The prime meridian is in the geographic CRS's unit, the degree, and does not change with the
  // foot of the projected CRS.
  EXPECT_TRUE(contains(text, lines({{8, R"~(PRIMEM["Paris",2.33722917],)~"},
                                    {8, R"~(UNIT["degree",0.0174532925199433],)~"}})));
  // Lengths are given in the PROJCS unit, chosen so that they read back to
  // the stored metres exactly.
  const double fe = 500000.0 / 0.3048006096012192;
  // 500000 metres are about 1640416.67 US survey feet; the scale factor is no length and stays
  // 0.9996. The string behind c_str() is a temporary that lives until the end of the full
  // expression, long enough for lines to copy it.
  EXPECT_TRUE(contains(text, lines({{4, R"~(PARAMETER["scale_factor",0.9996],)~"},
                                    {4, ("PARAMETER[\"false_easting\"," + fmt_num(fe) + "],").c_str()},
                                    {4, R"~(PARAMETER["false_northing",0],)~"},
                                    {4, R"~(UNIT["US survey foot",0.3048006096012192],)~"}})));

  // Named parameters are converted like raw ones: the false northing is stored as
  // 304.8006096012192 metres and has to come out as exactly 1000 feet. The latitude is an angle
  // and stays 52.
  p.conversion = Conversion{"Lambert Conic Conformal (2SP)", "lcc",
                            {Parameter{"Latitude of natural origin", UnitOfMeasure::degree(), 52},
                             Parameter{"False northing", UnitOfMeasure::metre(), 0.3048006096012192 * 1000}},
                            {}};
  const std::string named = wkt(Crs(p), 2);
  EXPECT_TRUE(contains(named, "PARAMETER[\"latitude_of_origin\",52],\n    PARAMETER[\"false_northing\",1000],"));
  // Raw values are rewritten only when they are lengths that read as numbers;
  // a value that is no number is quoted (written bare, it would read back as
  // a word, and the parameter as zero).
  p.conversion = Conversion{"Lambert Cylindrical Equal Area", "cea", {},
                            {{"x_0", "304.8006096012192"}, {"y_0", "abc"}, {"lon_0", "1.50"}}};
  // x_0 is a length and is divided by the foot, giving 1000. lon_0 is an angle, so its text is
  // copied unchanged, including the trailing zero of "1.50".
  EXPECT_TRUE(contains(wkt(Crs(p), 2), lines({{4, R"~(PARAMETER["false_easting",1000],)~"},
                                              {4, R"~(PARAMETER["false_northing","abc"],)~"},
                                              {4, R"~(PARAMETER["central_meridian",1.50],)~"}})));

  GeocentricCrs gc{"geocentric", wgs84_frame(), CoordinateSystem::cartesian_3d_geocentric_metre(), std::nullopt,
                   std::nullopt};
  // A meridian west of Greenwich is negative. It is written in degrees even here, where the CRS's
  // only unit is the metre.
  gc.datum.prime_meridian = PrimeMeridian{"Ferro", -17.666666666666668 * 0.017453292519943295};
  EXPECT_TRUE(contains(wkt(Crs(gc), 2), "    PRIMEM[\"Ferro\",-17.666666666666668],\n    UNIT[\"metre\",1]]"));
}

TEST(WktWriter1, DatumsAndShifts) {
  GeodeticReferenceFrame d;
  d.name = "Potsdam";
  d.ellipsoid = ell_rf(6377397.155, 299.1528128);
  d.ellipsoid_name = "Bessel 1841";
  // The indent level comes first, as in node. Without a shift no TOWGS84 is written, not even one
  // of zeros.
  EXPECT_EQ(datum_block_wkt1(0, d), "DATUM[\"Potsdam\",\n    SPHEROID[\"Bessel 1841\",6377397.155,299.1528128]]");
  // Zeros on another ellipsoid than WGS 84's take coordinates onto it: they
  // are written.
  d.towgs84 = DatumShift{DatumShiftKind::Wgs84};
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "    TOWGS84[0,0,0,0,0,0,0]]"));
  // The order is three translations, three rotations and the scale, so a scale alone lands in the
  // seventh place.
  d.towgs84 = DatumShift{DatumShiftKind::SevenParameter, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "    TOWGS84[0,0,0,0,0,0,1]]"));
  d.towgs84 = DatumShift{DatumShiftKind::ThreeParameter, std::nan(""), 0, 0};
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "    TOWGS84[NaN,0,0,0,0,0,0]]"));
  d.name = "";
  EXPECT_EQ(datum_block_wkt1(0, d).rfind("DATUM[\"unknown\",", 0), 0u);
  // The WGS 84 ellipsoid numbers alone name no datum; with zeros, stated,
  // they make the datum WGS_1984 (the zeros its name gives back are not
  // written).
  d.ellipsoid = ell_rf(6378137, 298.257223563);
  d.towgs84 = DatumShift{DatumShiftKind::Wgs84};
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "TOWGS84[0,0,0,0,0,0,0]"));
  EXPECT_EQ(datum_block_wkt1(0, d).rfind("DATUM[\"WGS_1984\",", 0), 0u);
  // The flag records that the zeros came from the datum's name and were not stated. The shift
  // itself is the same as in the check before; the flag alone decides whether TOWGS84 is written.
  d.shift_from_name = true;
  EXPECT_FALSE(contains(datum_block_wkt1(0, d), "TOWGS84"));
  // Both the flag and the shift are cleared, because d is reused. Left in place, the zeros would
  // again make this datum WGS_1984 and not "unknown".
  d.shift_from_name = false;
  d.towgs84.reset();
  EXPECT_EQ(datum_block_wkt1(0, d).rfind("DATUM[\"unknown\",", 0), 0u);
  // A registry datum is written with its identifier.
  d.name = "Deutsches_Hauptdreiecksnetz";
  d.identifier = Identifier{"EPSG", "6314"};
  // The identifier comes after the ellipsoid as the last child, so its second bracket closes the
  // DATUM.
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "298.257223563],\n    AUTHORITY[\"EPSG\",\"6314\"]]"));
  d.identifier.reset();
  // Nor are the zeros that the datum's name gives back (NAD83 on GRS 80, as
  // a reader of its name has them); stated, they are.
  d.name = "North American Datum 1983";
  d.ellipsoid = ell_rf(6378137, 298.257222101);
  d.towgs84 = DatumShift{DatumShiftKind::Wgs84};
  EXPECT_TRUE(contains(datum_block_wkt1(0, d), "TOWGS84[0,0,0,0,0,0,0]"));
  d.shift_from_name = true;
  EXPECT_FALSE(contains(datum_block_wkt1(0, d), "TOWGS84"));
}

TEST(WktWriter1, KindsAndFallbacks) {
  // Bound CRSs unwrap to their innermost source.
  BoundCrs inner{"b", Crs(wgs84_geog()), Crs(wgs84_geog()), std::nullopt, std::nullopt};
  BoundCrs outer{"b2", Crs(inner), Crs(wgs84_geog()), DatumShift{}, std::nullopt};
  GeographicCrs with_zeros = wgs84_geog();
  with_zeros.datum.towgs84 = DatumShift{};
  // The outer shift moves onto the source's datum as TOWGS84, so the text equals that of the plain
  // CRS with the shift set directly. Neither the bound CRSs' names nor their targets leave a
  // trace.
  EXPECT_EQ(wkt(Crs(outer), 2), wkt(Crs(with_zeros), 2));

  GeocentricCrs gc{"geocentric", wgs84_frame(), CoordinateSystem::cartesian_3d_geocentric_metre(), std::nullopt,
                   std::nullopt};
  EXPECT_EQ(wkt(Crs(gc), 2), lines({{0, R"~(GEOCCS["geocentric",)~"},
                                    {4, R"~(DATUM["WGS_1984",)~"},
                                    {8, R"~(SPHEROID["WGS 84",6378137,298.257223563]],)~"},
                                    {4, R"~(PRIMEM["Greenwich",0],)~"},
                                    {4, R"~(UNIT["metre",1]])~"}}));

  VerticalCrs v{"v", VerticalReferenceFrame{"Local datum", std::nullopt, std::nullopt, std::nullopt},
                CoordinateSystem::vertical_up_metre(), Identifier{"EPSG", "5701"}, std::nullopt};
  // The unit is a child of the CRS and comes before the axis, where WKT2 puts it inside the axis.
  EXPECT_EQ(wkt(Crs(v), 2), lines({{0, R"~(VERT_CS["v",)~"},
                                   {4, R"~(VERT_DATUM["Local datum",2005],)~"},
                                   {4, R"~(UNIT["metre",1],)~"},
                                   {4, R"~(AXIS["Gravity-related height",UP],)~"},
                                   {4, R"~(AUTHORITY["EPSG","5701"]])~"}}));

  // A depth axis and a unit other than the metre are written as they are.
  VerticalCrs depth = v;
  // The system's direction selects both the axis name and its keyword: DOWN with "Depth" in WKT1,
  // down with "depth (D)" in WKT2. The unit's factor keeps its seventeen digits in both.
  depth.cs = CoordinateSystem::vertical_depth({"US survey foot", 0.30480060960121924, UnitKind::Linear});
  EXPECT_EQ(wkt(Crs(depth), 2), lines({{0, R"~(VERT_CS["v",)~"},
                                       {4, R"~(VERT_DATUM["Local datum",2005],)~"},
                                       {4, R"~(UNIT["US survey foot",0.30480060960121924],)~"},
                                       {4, R"~(AXIS["Depth",DOWN],)~"},
                                       {4, R"~(AUTHORITY["EPSG","5701"]])~"}}));
  EXPECT_TRUE(contains(wkt(Crs(depth), 0), lines({{4, R"~(CS[vertical,1],)~"},
                                                  {8, R"~(AXIS["depth (D)",down,)~"},
                                                  {12, R"~(LENGTHUNIT["US survey foot",0.30480060960121924]],)~"}})));

  // WKT1 cannot express these: they come out as WKT2:2019, also inside a COMPD_CS.
  TemporalCrs t{"t", "d", "o", "year", Identifier{"X", "1"}};
  EXPECT_EQ(wkt(Crs(t), 2), wkt(Crs(t), 0));
  EngineeringCrs e{"e", "d", std::nullopt};
  EXPECT_EQ(wkt(Crs(e), 2), wkt(Crs(e), 0));
  DerivedProjectedCrs dp{"dp", utm32(), Conversion{"Affine", "affine", {}, {}},
                         CoordinateSystem::cartesian_2d_en_metre(), std::nullopt, std::nullopt};
  EXPECT_EQ(wkt(Crs(dp), 2), wkt(Crs(dp), 0));

  // Only the component that WKT1 cannot express changes grammar. The compound and the vertical CRS
  // stay WKT1 with AUTHORITY, while the temporal CRS between them is WKT2 with ID, indented one
  // level like its neighbours.
  CompoundCrs c{"c", {Crs(v), Crs(t)}, Identifier{"EPSG", "7"}, std::nullopt};
  const std::string compd = wkt(Crs(c), 2);
  EXPECT_EQ(compd.rfind("COMPD_CS[\"c\",\n    VERT_CS[\"v\",\n", 0), 0u);
  EXPECT_TRUE(contains(compd, "        AUTHORITY[\"EPSG\",\"5701\"]],\n    TIMECRS[\"t\",\n        TDATUM[\"d\",\n"));
  EXPECT_TRUE(contains(compd, "        ID[\"X\",1]],\n    AUTHORITY[\"EPSG\",\"7\"]]"));
}

}  // namespace
