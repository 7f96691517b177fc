#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/wkt/formatter.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace {

using tervane_core::ProjError;
using namespace tervane_crs;
using tervane_crs::wkt::formatter::fmt_num;
using tervane_crs::wkt::parser::LinearUnit;
using tervane_crs::wkt::parser::parse_wkt;

constexpr const char* kWgs84Datum =
    R"~(DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]])~";

Crs read(const std::string& text) {
  auto r = parse_wkt(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Crs();
}

ProjError::Kind read_error(const std::string& text) {
  auto r = parse_wkt(text);
  EXPECT_FALSE(r) << text;
  return r ? ProjError::Other : r.error().kind();
}

template <class T>
const T& as(const Crs& c) {
  const T* p = c.get_if<T>();
  if (p == nullptr) {
    ADD_FAILURE() << "unexpected CRS kind " << static_cast<int>(c.kind());
    static const T empty{};
    return empty;
  }
  return *p;
}

std::string geogcrs(const std::string& inner) { return "GEOGCRS[\"g\"," + inner + "]"; }

// ---- Identifiers, usages and ensembles ------------------------------------

TEST(WktReaderIds, IdentifierForms) {
  struct Case {
    const char* id;
    std::optional<Identifier> want;
  };
  const Case cases[] = {
      {R"~(ID["EPSG",4326])~", Identifier{"EPSG", "4326"}},
      {R"~(ID["EPSG",4326.5])~", Identifier{"EPSG", "4326.5"}},
      {R"~(ID["EPSG",1e20])~", Identifier{"EPSG", "9223372036854775807"}},
      {R"~(AUTHORITY["EPSG","4326"])~", Identifier{"EPSG", "4326"}},
      {R"~(ID["EPSG"])~", std::nullopt},
      {R"~(ID[4326])~", std::nullopt},
      {R"~(ID["EPSG","x",7,URI["u"]])~", Identifier{"EPSG", "7"}},
      {R"~(AUTHORITY["A","1"],ID["B",2])~", Identifier{"A", "1"}},
      {R"~(ID["B",2],AUTHORITY["A","1"])~", Identifier{"B", "2"}},
  };
  for (const auto& c : cases) {
    Crs crs = read(std::string("ENGCRS[\"e\",") + c.id + "]");
    EXPECT_EQ(crs.identifier(), c.want) << c.id;
  }
}

TEST(WktReaderIds, UsageArea) {
  Crs crs = read(geogcrs(std::string(kWgs84Datum) +
                         R"~(,USAGE[SCOPE["s"],AREA["a"],BBOX[-90,-180,90,180]],USAGE[BBOX[1,2,3,4]])~"));
  auto area = crs.area_of_use();
  ASSERT_TRUE(area);
  EXPECT_EQ(*area, (AreaOfUse{"a", "s", -180, -90, 180, 90}));

  for (const char* usage : {R"~(USAGE[SCOPE["s"],BBOX[1,2,3]])~", R"~(USAGE[AREA["a"]])~", R"~(BBOX[1,2,3])~"}) {
    EXPECT_FALSE(read(geogcrs(std::string(kWgs84Datum) + "," + usage)).area_of_use()) << usage;
  }
  // WKT2:2015 has them in the CRS itself.
  auto direct = read(geogcrs(std::string(kWgs84Datum) + R"~(,SCOPE["s"],AREA["a"],BBOX[1,2,3,4])~")).area_of_use();
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, (AreaOfUse{"a", "s", 2, 1, 4, 3}));
  auto bare = read(geogcrs(std::string(kWgs84Datum) + ",USAGE[BBOX[1,2,3,4]]")).area_of_use();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->description, std::nullopt);
  EXPECT_EQ(bare->scope, std::nullopt);
}

TEST(WktReaderIds, DatumEnsemble) {
  Crs crs = read(R"~(GEOGCRS["WGS 84",ENSEMBLE["World Geodetic System 1984 ensemble",MEMBER["G730",ID["EPSG",1152]],)~"
                 R"~(MEMBER[],MEMBER["G2139"],ELLIPSOID["WGS 84",6378137,298.257223563],ENSEMBLEACCURACY[2.0],)~"
                 R"~(ID["EPSG",6326]]])~");
  const auto& g = as<GeographicCrs>(crs);
  ASSERT_TRUE(g.datum.ensemble);
  const DatumEnsemble& e = *g.datum.ensemble;
  EXPECT_EQ(g.datum.name, "World Geodetic System 1984 ensemble");
  EXPECT_EQ(e.name, "World Geodetic System 1984 ensemble");
  ASSERT_EQ(e.members.size(), 3u);
  EXPECT_EQ(e.members[0], (DatumEnsembleMember{"G730", Identifier{"EPSG", "1152"}}));
  EXPECT_EQ(e.members[1].name, "unknown");
  EXPECT_EQ(e.members[2].name, "G2139");
  EXPECT_EQ(e.accuracy, 2.0);
  EXPECT_EQ(e.identifier, (Identifier{"EPSG", "6326"}));
  ASSERT_TRUE(e.ellipsoid);
  EXPECT_DOUBLE_EQ(e.ellipsoid->semi_minor_axis, 6378137 - 6378137 / 298.257223563);
  EXPECT_EQ(g.datum.proj_datum, "WGS84");

  auto sphere = read(R"~(GEOGCRS["s",ENSEMBLE["e",ELLIPSOID["x",6378137]]])~");
  const auto& se = *as<GeographicCrs>(sphere).datum.ensemble;
  EXPECT_EQ(se.accuracy, 0.0);
  EXPECT_EQ(se.ellipsoid->inverse_flattening, 0.0);
  EXPECT_EQ(se.ellipsoid->semi_minor_axis, 6378137.0);

  EXPECT_EQ(read_error(R"~(GEOGCRS["s",ENSEMBLE["e",ELLIPSOID["x"]]])~"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(GEOGCRS["s",ENSEMBLE["e"]])~"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(VERTCRS["v",ENSEMBLE["e",SPHEROID["x"]]])~"), ProjError::InvalidCrs);
}

// ---- Geographic and geocentric CRSs ----------------------------------------

TEST(WktReaderGeodetic, Wgs84GeographicWithoutCs) {
  Crs crs = read(R"~(GEOGCRS["x",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]])~");
  const auto& g = as<GeographicCrs>(crs);
  EXPECT_EQ(g.name, "x");
  EXPECT_EQ(g.cs, CoordinateSystem::ellipsoidal_2d_lat_long_deg());
  EXPECT_EQ(g.datum.proj_ellps, "WGS84");
  EXPECT_EQ(g.datum.proj_datum, "WGS84");
  EXPECT_EQ(g.datum.ellipsoid_name, "WGS 84");
  ASSERT_TRUE(g.datum.towgs84);
  EXPECT_EQ(*g.datum.towgs84, DatumShift{});
  EXPECT_EQ(g.datum.towgs84->form, DatumShiftKind::Wgs84);
  EXPECT_EQ(g.datum.ellipsoid.literal_rf, 298.257223563);
  EXPECT_EQ(g.datum.prime_meridian, PrimeMeridian::greenwich());
}

TEST(WktReaderGeodetic, CoordinateSystemChoosesKind) {
  struct Case {
    const char* keyword;
    const char* cs;
    CrsKind kind;
    CsKind cs_kind;
  };
  const Case cases[] = {
      {"GEOGCRS", "CS[ellipsoidal,3]", CrsKind::Geographic, CsKind::Ellipsoidal3D},
      {"GEOGCRS", "CS[ellipsoidal,3.7]", CrsKind::Geographic, CsKind::Ellipsoidal3D},
      {"GEOGCRS", "CS[ELLIPSOIDAL,2]", CrsKind::Geographic, CsKind::Ellipsoidal2D},
      {"GEODCRS", "CS[Cartesian,3]", CrsKind::Geocentric, CsKind::Geocentric},
      {"GEODETICCRS", "cs[cartesian,3]", CrsKind::Geocentric, CsKind::Geocentric},
      {"BASEGEODCRS", "CS[Cartesian,3]", CrsKind::Geocentric, CsKind::Geocentric},
      {"GEODCRS", "CS[Cartesian,3],AXIS[\"(X)\",geocentricX],AXIS[\"(Y)\",geocentricY],AXIS[\"(Z)\",geocentricZ]",
       CrsKind::Geocentric, CsKind::Geocentric},
      {"GEOGRAPHICCRS", "CS[ellipsoidal,2],AXIS[\"lat\",north],AXIS[\"lon\",east]", CrsKind::Geographic,
       CsKind::Ellipsoidal2D},
  };
  for (const auto& c : cases) {
    Crs crs = read(std::string(c.keyword) + "[\"n\"," + kWgs84Datum + "," + c.cs + R"~(,ID["EPSG",1]])~");
    EXPECT_EQ(crs.kind(), c.kind) << c.keyword << c.cs;
    if (const auto* g = crs.get_if<GeographicCrs>()) {
      EXPECT_EQ(g->cs.kind, c.cs_kind) << c.cs;
    }
    if (const auto* g = crs.get_if<GeocentricCrs>()) {
      EXPECT_EQ(g->cs, CoordinateSystem::cartesian_3d_geocentric_metre());
      EXPECT_EQ(g->identifier, (Identifier{"EPSG", "1"}));
    }
  }
}

TEST(WktReaderGeodetic, MissingPartsFail) {
  const char* bad[] = {
      R"~(GEOGCRS["x",DATUM["d"]])~",
      R"~(GEOGCRS["x",CS[ellipsoidal,2]])~",
      R"~(GEOGCRS["x",ELLIPSOID["e",1,2]])~",
      R"~(GEOGCRS["x",DATUM["d",ELLIPSOID["e"]]])~",
      R"~(GEOGCRS[])~",
      R"~(GEOGCS["x",PRIMEM["Greenwich",0]])~",
      R"~(GEOGCS["x",DATUM["d",TOWGS84[0,0,0]]])~",
      R"~(GEOCCS["x",DATUM["d",SPHEROID["e"]]])~",
  };
  for (const char* text : bad) EXPECT_EQ(read_error(text), ProjError::InvalidCrs) << text;
}

// The ellipsoid of every kind of CRS that has one, in WKT1 or WKT2: alone,
// as the base of a projected CRS, and inside bound and compound CRSs.
std::vector<std::string> crss_with_ellipsoid(const std::string& wkt1_spheroid, const std::string& wkt2_ellipsoid) {
  const std::string geogcs = R"~(GEOGCS["g",DATUM["d",)~" + wkt1_spheroid + "]]";
  const std::string geogcrs = R"~(GEOGCRS["g",DATUM["d",)~" + wkt2_ellipsoid + "]]";
  const std::string wgs84 = std::string(R"~(GEOGCRS["WGS 84",)~") + kWgs84Datum + "]";
  return {
      geogcs,
      R"~(GEOCCS["c",DATUM["d",)~" + wkt1_spheroid + "]]",
      R"~(PROJCS["p",)~" + geogcs + R"~(,PROJECTION["Mercator_1SP"]])~",
      R"~(COMPD_CS["c",)~" + geogcs + R"~(,VERT_CS["v",VERT_DATUM["h",2005]]])~",
      geogcrs,
      R"~(GEODCRS["c",DATUM["d",)~" + wkt2_ellipsoid + R"~(],CS[Cartesian,3]])~",
      R"~(GEOGCRS["g",ENSEMBLE["e",MEMBER["m"],)~" + wkt2_ellipsoid + "]]",
      R"~(PROJCRS["p",BASEGEOGCRS["b",DATUM["d",)~" + wkt2_ellipsoid +
          R"~(]],CONVERSION["c",METHOD["Transverse Mercator"]]])~",
      R"~(COMPOUNDCRS["c",)~" + geogcrs + R"~(,VERTCRS["v",VDATUM["h"]]])~",
      "BOUNDCRS[SOURCECRS[" + geogcrs + "],TARGETCRS[" + wgs84 + "]]",
      "BOUNDCRS[SOURCECRS[" + wgs84 + "],TARGETCRS[" + geogcrs + "]]",
  };
}

TEST(WktReaderGeodetic, EllipsoidsThatAreNoFigureOrOutsideTheGrammarAreRefusedByName) {
  // An ellipsoid that a PROJ string's a and rf would not give, and values
  // the grammar has no place for, are refused with the ellipsoid's name.
  // Before, an inverse flattening between 0 and 1 was taken (a flattening
  // of 1.96 folded back onto one of 0.04) and written into a PROJ string
  // that did not read; stray numbers after it were ignored.
  const char* kNoFigure = ") is impossible: ";
  const struct {
    const char* values;  // after the name
    const char* reason;
  } cases[] = {
      {"6377397.0,0.5115", "(semi-major axis 6377397, inverse flattening 0.5115) is impossible"},
      {"6378137,0.95,LENGTHUNIT[\"metre\",1.0]", "inverse flattening 0.95) is impossible"},
      {"6378137,0.5", kNoFigure},  // f = 2 folded back onto a sphere
      {"6378137,1", kNoFigure},
      {"6378137,0.999999", kNoFigure},
      {"6378137,-298.257223563", kNoFigure},  // the semi-minor axis above the semi-major
      {"-6378137,298.257223563", kNoFigure},
      {"0,298.257223563", kNoFigure},
      {"-6371000,0", "(semi-major axis -6371000, inverse flattening 0) is impossible"},
      {"-6371000", "(semi-major axis -6371000) is impossible"},
      {"1e300,298.257223563,LENGTHUNIT[\"big\",1e10]", kNoFigure},
      // The two found by fuzzing, each with its stray numbers.
      {"6377397.,.5115,73.7,418.2,0.202,0.445,299.1528128", "has the value 73.7 after its inverse flattening"},
      {"6378137,.95,722222101,LENGTHUNIT[\"metre\",2.0]", "has the value 722222101 after its inverse flattening"},
      {"6377397.155,299.1528128,73.7", "has the value 73.7 after its inverse flattening"},
      {"6378137,298.257223563,abc,LENGTHUNIT[\"metre\",1]", "has the value abc after its inverse flattening"},
      {"6378137,298.257223563,\"x\"", "has the value \"x\" after its inverse flattening"},
      {"6378137,abc", "has abc where its inverse flattening stands"},
      {"6378137,\"298.257223563\"", "has \"298.257223563\" where its inverse flattening stands"},
      {"abc,298.257223563", "has abc where its semi-major axis stands"},
      {"abc,6378137,298.257223563", "has abc where its semi-major axis stands"},
  };
  for (const auto& c : cases) {
    const std::string named = std::string(R"~(["Bessel 1841",)~") + c.values + "]";
    for (const std::string& text : crss_with_ellipsoid("SPHEROID" + named, "ELLIPSOID" + named)) {
      auto r = parse_wkt(text);
      if (r) {
        ADD_FAILURE() << "read: " << text;
        continue;
      }
      EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << text;
      const std::string message = r.error().message();
      EXPECT_NE(message.find(std::string(R"~(the ellipsoid "Bessel 1841" )~")), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
  // What the grammar allows after the inverse flattening: the length unit
  // and identifiers; and inverse flattenings just above 1 or of 0.
  for (const char* values : {R"~(6378137,298.257223563,LENGTHUNIT["metre",1],ID["EPSG",7030])~",
                             R"~(6378137,298.257223563,AUTHORITY["EPSG","7030"])~", "6378137,1.000001",
                             "6371000,0", "6371000", "6371000,0.0,ID[\"EPSG\",7035]"}) {
    const std::string named = std::string(R"~(["e",)~") + values + "]";
    for (const std::string& text : crss_with_ellipsoid("SPHEROID" + named, "ELLIPSOID" + named)) {
      auto r = parse_wkt(text);
      EXPECT_TRUE(r) << text << ": " << r.error();
    }
  }
}

TEST(WktReaderGeodetic, EllipsoidsReadAsThePROJStringReaderReadsThem) {
  // Two roads to one figure: a WKT ellipsoid reads exactly when the PROJ
  // string of its a and rf does, and then the CRS's own PROJ string reads.
  const char* axes[] = {"6378137", "1", "1e308", "0", "-1", "1e999"};
  const char* inverse_flattenings[] = {"-298.257223563", "-1", "0.5", "0.5115", "0.95", "1", "1.0000000000000002",
                                       "1.000001", "2", "298.257223563", "1e300", "1e999"};
  int read = 0;
  for (const char* a : axes)
    for (const char* rf : inverse_flattenings) {
      const std::string wkt = std::string(R"~(GEOGCS["g",DATUM["d",SPHEROID["s",)~") + a + "," + rf + "]]]";
      const std::string proj = std::string("+proj=longlat +a=") + a + " +rf=" + rf + " +type=crs";
      const auto from_wkt = parse_wkt(wkt);
      const auto from_proj = Crs::from_proj_string(proj);
      EXPECT_EQ(from_wkt.has_value(), from_proj.has_value()) << wkt << " / " << proj;
      if (!from_wkt) continue;
      ++read;
      const auto written = from_wkt->to_proj_string();
      ASSERT_TRUE(written) << wkt;
      EXPECT_TRUE(Crs::from_proj_string(*written)) << wkt << " -> " << *written;
    }
  // The axes 6378137, 1 and 1e308 with the inverse flattenings 1.000001, 2,
  // 298.257223563 and 1e300 (1 + 2^-52 leaves a squared eccentricity of 1).
  EXPECT_EQ(read, 3 * 4);
}

TEST(WktReaderGeodetic, Spheres) {
  for (const char* ell : {R"~(ELLIPSOID["x",6371000,0])~", R"~(ELLIPSOID["x",6371000])~", R"~(SPHEROID["x",6371000])~"}) {
    Crs crs = read(std::string(R"~(GEOGCRS["s",DATUM["d",)~") + ell + "]]");
    const auto& e = as<GeographicCrs>(crs).datum.ellipsoid;
    EXPECT_EQ(e.a, 6371000.0) << ell;
    EXPECT_EQ(e.es, 0.0) << ell;
  }
}

TEST(WktReaderGeodetic, ProjIdentifiersWkt2AndWkt1) {
  struct Case {
    const char* ellipsoid;
    const char* numbers;
    std::optional<std::string> wkt2_ellps, wkt1_ellps;
  };
  const Case cases[] = {
      {"Airy 1830", "6377563.396,299.3249646", "airy", "airy"},
      {"Airy Modified 1849", "6377340.189,299.3249646", "Airy Modified 1849", std::nullopt},
      {"GRS 1980", "6378137,298.257222101", "GRS80", "GRS80"},
      {"International 1924", "6378388,297", "intl", "intl"},
      {"Clarke 1880 (IGN)", "6378249.2,293.4660212936269", "clrk80ign", "clrk80ign"},
      // A known name on other numbers is no identifier: the numbers count.
      {"GRS 1980", "6377563.396,299.3249646", std::nullopt, std::nullopt},
  };
  const std::string datum = "Ordnance Survey of Great Britain 1936";
  for (const auto& c : cases) {
    const std::string ell = std::string("[\"") + c.ellipsoid + "\"," + c.numbers + "]";
    const auto w2 = as<GeographicCrs>(read(R"~(GEOGCRS["g",DATUM[")~" + datum + "\",ELLIPSOID" + ell + "]]")).datum;
    EXPECT_EQ(w2.proj_datum, datum);
    EXPECT_EQ(w2.proj_ellps, c.wkt2_ellps) << c.ellipsoid;
    EXPECT_EQ(w2.towgs84, std::nullopt);
    const auto w1 = as<GeographicCrs>(read(R"~(GEOGCS["g",DATUM[")~" + datum + "\",SPHEROID" + ell + "]]")).datum;
    EXPECT_EQ(w1.proj_datum, std::nullopt);
    EXPECT_EQ(w1.proj_ellps, c.wkt1_ellps) << c.ellipsoid;
    EXPECT_EQ(w1.ellipsoid_name, c.ellipsoid);
  }
  // WGS 84's own names count, in any letter case and as WKT1 writers spell
  // them; a realization of WGS 84, and another datum on its ellipsoid, are
  // datums of their own.
  for (const char* name : {"world geodetic system 1984 ensemble", "D_WGS_1984", "wgs84", "World_Geodetic_System_1984",
                           "WGS 84", "WGS_84"}) {
    const auto d = as<GeographicCrs>(read(R"~(GEOGCS["g",DATUM[")~" + std::string(name) +
                                          R"~(",SPHEROID["s",6378137,298.257223563]]])~"))
                       .datum;
    EXPECT_EQ(d.proj_datum, "WGS84") << name;
    EXPECT_EQ(d.proj_ellps, "WGS84") << name;
    EXPECT_EQ(d.towgs84, DatumShift{DatumShiftKind::Wgs84}) << name;
  }
  for (const char* name : {"WGS 84 (G1762)", "World Geodetic System 1984 (G2139)",
                           "Not specified (based on WGS 84 ellipsoid)", "WGS 84 ellipsoid"}) {
    const auto d = as<GeographicCrs>(read(R"~(GEOGCS["g",DATUM[")~" + std::string(name) +
                                          R"~(",SPHEROID["s",6378137,298.257223563]]])~"))
                       .datum;
    EXPECT_EQ(d.proj_datum, std::nullopt) << name;
    EXPECT_EQ(d.towgs84, std::nullopt) << name;
  }
  // A sphere named after WGS 84 (as a spherical Mercator's datum is) stays a
  // sphere: no WGS 84 identifier, which would bring back the ellipsoid.
  for (const char* wkt : {R"~(GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,0]]])~",
                          R"~(GEOGCRS["g",ENSEMBLE["World Geodetic System 1984 ensemble",MEMBER["World Geodetic System 1984 (G730)"],ELLIPSOID["WGS 84",6378137,0],ENSEMBLEACCURACY[2.0]]])~"}) {
    const Crs crs = read(wkt);
    const auto& d = as<GeographicCrs>(crs).datum;
    EXPECT_EQ(d.proj_datum == std::optional<std::string>("WGS84"), false) << wkt;
    EXPECT_EQ(d.proj_ellps, std::nullopt) << wkt;
    EXPECT_EQ(*crs.to_proj_string(), "+proj=longlat +a=6378137 +b=6378137 +no_defs +type=crs") << wkt;
  }
}

TEST(WktReaderGeodetic, Towgs84) {
  struct Case {
    const char* towgs84;
    std::optional<DatumShift> want;
  };
  const Case cases[] = {
      {"TOWGS84[0,0,0]", DatumShift{DatumShiftKind::Wgs84}},
      {"TOWGS84[1,2,3]", DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3}},
      {"TOWGS84[1,2,3,4,5,6,7]", DatumShift{DatumShiftKind::SevenParameter, 1, 2, 3, 4, 5, 6, 7}},
      {"TOWGS84[0,0,0,0,0,0,0]", DatumShift{DatumShiftKind::SevenParameter}},
      // The scale factor 1 + ds stays above zero however close it comes.
      {"TOWGS84[1,2,3,4,5,6,-999999.9]", DatumShift{DatumShiftKind::SevenParameter, 1, 2, 3, 4, 5, 6, -999999.9}},
  };
  for (const auto& c : cases) {
    const auto d = as<GeographicCrs>(read(R"~(GEOGCS["g",DATUM["Hermannskogel",SPHEROID["Bessel 1841",6377397.155,)~"
                                          R"~(299.1528128],)~" +
                                          std::string(c.towgs84) + "]]"))
                       .datum;
    EXPECT_EQ(d.towgs84, c.want) << c.towgs84;
    if (c.want) {
      EXPECT_EQ(d.towgs84->form, c.want->form) << c.towgs84;
    }
    EXPECT_EQ(d.proj_ellps, "bessel");
  }
  // Values that would be skipped (shifting the others one place), left
  // unapplied or applied as no shift at all, and a scale factor 1 + ds of
  // zero or below.
  const struct {
    const char* towgs84;
    const char* why;
  } refused[] = {
      {"TOWGS84[nan,-30,45,0.1,-0.2,0.3,4.5]", "TOWGS84 has the word nan where its X-axis translation stands"},
      {"TOWGS84[12.5,-30,45,0.1,inf,0.3,4.5]", "TOWGS84 has the word inf where its Y-axis rotation stands"},
      {R"~(TOWGS84[12.5,"-30",45])~", R"~(TOWGS84 has the text "-30" where its Y-axis translation stands)~"},
      {"TOWGS84[1,2,3,4,5,6,7,x]", "TOWGS84 has the word x after its scale difference"},
      {"TOWGS84[1,2,3,4,5,6]", "TOWGS84 has 6 values"},
      {"TOWGS84[1,2,3,4,5,6,7,8]", "TOWGS84 has 8 values"},
      {"TOWGS84[1,2]", "TOWGS84 has 2 values"},
      {"TOWGS84[]", "TOWGS84 has 0 values"},
      {"TOWGS84[12.5,-30,45,0.1,-0.2,0.3,-2000000]", "scale difference -2000000 ppm"},
      {"TOWGS84[12.5,-30,45,0.1,-0.2,0.3,-1000000]", "scale difference -1000000 ppm"},
  };
  for (const auto& c : refused) {
    const auto r = parse_wkt(R"~(GEOGCS["g",DATUM["Hermannskogel",SPHEROID["Bessel 1841",6377397.155,299.1528128],)~" +
                             std::string(c.towgs84) + "]]");
    ASSERT_FALSE(r) << c.towgs84;
    EXPECT_NE(std::string(r.error().text()).find(c.why), std::string::npos) << r.error().text();
  }
  // With a shift of its own, a WGS 84 datum name does not set proj_datum.
  const auto d =
      as<GeographicCrs>(read(R"~(GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563],TOWGS84[1,2,3]]])~"))
          .datum;
  EXPECT_EQ(d.proj_datum, std::nullopt);
  EXPECT_EQ(d.proj_ellps, "WGS84");
  EXPECT_EQ(d.towgs84, (DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3}));
}

TEST(WktReaderGeodetic, PrimeMeridianUnits) {
  constexpr const char* kDatum = R"~(DATUM["NTF",SPHEROID["Clarke 1880 (IGN)",6378249.2,293.4660212936269]])~";
  auto pm = [&](const std::string& text) { return as<GeographicCrs>(read(text)).datum.prime_meridian; };

  // WKT1 gives the meridian no unit: GIS tools write degrees whatever the
  // GEOGCS unit, the grammar the GEOGCS unit. The reading that gives the
  // meridian the name identifies, or the only one that is a longitude.
  const struct {
    const char* primem;
    const char* unit;
    double degrees;
  } readings[] = {
      {R"~(PRIMEM["Paris",2.33722917])~", "grad", 2.33722917},
      {R"~(PRIMEM["Paris",2.5969213])~", "grad", 2.5969213 * 0.9},
      {R"~(PRIMEM["Paris",2.337229166666667])~", "Grad", 2.337229166666667},  // a desktop GIS's spelling
      {R"~(PRIMEM["paris_rgs",2.596898])~", "grad", 2.596898 * 0.9},
      {R"~(PRIMEM["Ferro",-17.6666666666667])~", "grad", -17.6666666666667},
      {R"~(PRIMEM["Greenwich",0])~", "grad", 0},
      // A meridian its name does not identify: in the GEOGCS unit, as the
      // grammar has it, unless only degrees make a longitude.
      {R"~(PRIMEM["Local",3])~", "grad", 2.7},
      {R"~(PRIMEM["Local",-200])~", "grad", -180},
      {R"~(PRIMEM["Local",100])~", "radian", 100},  // 100 radians is no longitude
      {R"~(PRIMEM["Local",3])~", "degree", 3},
      {R"~(PRIMEM["Madrid",-3.687375])~", "degree", -3.687375},
      // The Madrid of the PROJ table, as a PROJ string's CRS names it.
      {R"~(PRIMEM["madrid",-3.687938888888889])~", "degree", -3.687938888888889},
  };
  for (const auto& r : readings) {
    const std::string text = std::string("GEOGCS[\"g\",") + kDatum + "," + r.primem + ",UNIT[\"" + r.unit + "\"]]";
    EXPECT_NEAR(pm(text).longitude / 0.017453292519943295, r.degrees, 1e-12) << text;
  }
  EXPECT_EQ(pm(std::string("GEOGCS[\"g\",") + kDatum + R"~(,PRIMEM["Paris",2.33722917]])~"),
            (PrimeMeridian{"Paris", 2.33722917 * 0.017453292519943295}));
  // A value that gives its meridian neither way contradicts its name; under
  // degrees there is one way, and in WKT2 the meridian's unit is stated.
  const struct {
    std::string text;
    const char* why;
  } contradictions[] = {
      {std::string("GEOGCS[\"g\",") + kDatum + R"~(,PRIMEM["Paris",2.1035],UNIT["grad",0.01570796326794897]])~",
       R"~(PRIMEM "Paris" states 2.1035, which is the longitude of Paris (2.33722917 degrees) neither in )~"
       R"~(degrees nor in the unit "grad" of its GEOGCS)~"},
      {std::string("GEOGCS[\"g\",") + kDatum + R"~(,PRIMEM["Greenwich",1],UNIT["grad",0.01570796326794897]])~",
       R"~(PRIMEM "Greenwich" states 1, which is the longitude of Greenwich (0 degrees) neither)~"},
      {std::string("GEOGCS[\"g\",") + kDatum + R"~(,PRIMEM["Paris",2.5969213],UNIT["degree"]])~",
       R"~(PRIMEM "Paris" states 2.5969213 in the unit "degree", which is not the longitude of Paris )~"
       R"~((2.33722917 degrees))~"},
      {std::string("GEOGCS[\"g\",") + kDatum + R"~(,PRIMEM["Greenwich",1]])~",
       R"~(PRIMEM "Greenwich" states 1 in the unit "degree", which is not the longitude of Greenwich (0 degrees))~"},
      {std::string("GEOCCS[\"g\",") + kDatum + R"~(,PRIMEM["ferro",17.6666666666667],UNIT["metre",1]])~",
       R"~(PRIMEM "ferro" states 17.6666666666667 in degrees)~"},
      {std::string("GEOGCRS[\"g\",") + kDatum +
           R"~(,PRIMEM["Greenwich",1,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],)~"
           R"~(AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0.0174]])~",
       R"~(PRIMEM "Greenwich" states 1 in the unit "degree", which is not the longitude of Greenwich (0 degrees))~"},
      {std::string("GEOGCRS[\"g\",") + kDatum + R"~(,PRIMEMERIDIAN["Paris",2.5969213]])~",
       R"~(PRIMEM "Paris" states 2.5969213 in degrees)~"},
      {std::string("GEOGCRS[\"g\",") + kDatum + R"~(,PRIMEM["Paris",2.33722917],CS[ellipsoidal,2],)~"
           R"~(AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["grad",0.015707963267949]])~",
       R"~(PRIMEM "Paris" states 2.33722917 in its CRS's unit of 0.015707963267949 radians)~"},
  };
  for (const auto& c : contradictions) {
    const auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs);
    EXPECT_NE(std::string(r.error().text()).find(c.why), std::string::npos) << r.error().text();
  }
  // A meridian without its longitude is no Greenwich.
  for (const char* primem : {"PRIMEM[]", R"~(PRIMEM["Paris"])~", R"~(PRIMEM["Paris",ANGLEUNIT["grad",0.0157]])~"}) {
    const auto r = parse_wkt(std::string("GEOGCS[\"g\",") + kDatum + "," + primem + "]");
    ASSERT_FALSE(r) << primem;
    EXPECT_NE(std::string(r.error().text()).find("PRIMEM"), std::string::npos) << r.error().text();
    EXPECT_NE(std::string(r.error().text()).find("states no longitude"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(pm(std::string("GEOGCRS[\"g\",") + kDatum +
               R"~(,PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]],ANGLEUNIT["degree",1]])~"),
            (PrimeMeridian{"Paris", 2.5969213 * 0.015707963267949}));
  // The 2019 keyword; without a unit of its own the meridian is in the unit
  // of the CRS's angles.
  EXPECT_EQ(pm(std::string("GEOGCRS[\"g\",") + kDatum + R"~(,PRIMEMERIDIAN["Paris",2.33722917]])~"),
            (PrimeMeridian{"Paris", 2.33722917 * 0.017453292519943295}));
  EXPECT_EQ(pm(std::string("GEOGCRS[\"g\",") + kDatum +
               R"~(,PRIMEM["Paris",2.5969213],CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],)~"
               R"~(ANGLEUNIT["grad",0.015707963267949]])~"),
            (PrimeMeridian{"Paris", 2.5969213 * 0.015707963267949}));

  // A GEOCCS states a linear UNIT; its meridian stays in degrees rather than
  // being scaled by metres-per-unit.
  Crs geoc = read(std::string("GEOCCS[\"c\",") + kDatum + R"~(,PRIMEM["Paris",2.33722917],UNIT["metre",1]])~");
  EXPECT_DOUBLE_EQ(as<GeocentricCrs>(geoc).datum.prime_meridian.longitude, 2.33722917 * 0.017453292519943295);
  EXPECT_EQ(as<GeocentricCrs>(geoc).cs, CoordinateSystem::cartesian_3d_geocentric_metre());
}

// ---- Projected CRSs ---------------------------------------------------------

std::string projcrs_tmerc(double lat0, double lon0, double k0, double x0, double y0) {
  auto num = [](double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  return std::string(R"~(PROJCRS["p",BASEGEOGCRS["WGS 84",)~") + kWgs84Datum +
         R"~(],CONVERSION["c",METHOD["Transverse Mercator"],)~"
         R"~(PARAMETER["Latitude of natural origin",)~" + num(lat0) + R"~(,ANGLEUNIT["degree",0.0174532925199433]],)~"
         R"~(PARAMETER["Longitude of natural origin",)~" + num(lon0) + R"~(,ANGLEUNIT["degree",0.0174532925199433]],)~"
         R"~(PARAMETER["Scale factor at natural origin",)~" + num(k0) + R"~(,SCALEUNIT["unity",1]],)~"
         R"~(PARAMETER["False easting",)~" + num(x0) + R"~(,LENGTHUNIT["metre",1]],)~"
         R"~(PARAMETER["False northing",)~" + num(y0) + R"~(,LENGTHUNIT["metre",1]]]])~";
}

TEST(WktReaderProjected, UtmRecognition) {
  struct Case {
    double lat0, lon0, k0, x0, y0;
    std::optional<int> zone;
    bool south;
  };
  const Case cases[] = {
      {0, 3, 0.9996, 500000, 0, 31, false},
      {0, 3, 0.9996, 500000, 10000000, 31, true},
      {0, -177, 0.9996, 500000, 0, 1, false},
      {0, 177, 0.9996, 500000, 0, 60, false},
      {0, 3, 0.9996, 500000.0000001, 0, 31, false},
      {0, 3, 0.9996, 500000.0000001, 9999999.9999999, 31, true},
      // A zone only when no point lands 0.1 mm from where the zone puts it:
      // 5e-10 degrees off its meridian is 0.06 mm, 5e-7 degrees 56 mm.
      {0, 3 + 5e-10, 0.9996, 500000, 0, 31, false},
      {0, 3 + 5e-7, 0.9996, 500000, 0, std::nullopt, false},
      {0, 3, 0.9996 + 1e-10, 500000, 0, std::nullopt, false},
      {1e-8, 3, 0.9996, 500000, 0, std::nullopt, false},
      {0, 183, 0.9996, 500000, 0, std::nullopt, false},
      {0, 4, 0.9996, 500000, 0, std::nullopt, false},
      {0, 3, 0.9995, 500000, 0, std::nullopt, false},
      {1e-5, 3, 0.9996, 500000, 0, std::nullopt, false},
      {0, 3, 0.9996, 500001, 0, std::nullopt, false},
      // 1640416.667 US survey feet: a tenth of a millimetre off.
      {0, 3, 0.9996, 500000.0001016002, 0, std::nullopt, false},
      {0, 3, 0.9996, 500000, 10000000.0001, std::nullopt, false},
      {0, 3, 0.9996, 500000, 5000000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Crs crs = read(projcrs_tmerc(c.lat0, c.lon0, c.k0, c.x0, c.y0));
    const auto& conv = as<ProjectedCrs>(crs).conversion;
    if (!c.zone) {
      EXPECT_EQ(conv.proj_method, "tmerc") << c.lon0;
      EXPECT_EQ(conv.parameters.size(), 5u);
      continue;
    }
    EXPECT_EQ(conv.proj_method, "utm") << c.lon0;
    EXPECT_EQ(conv.method_name, "Transverse Mercator");
    std::vector<RawParam> want{{"zone", std::to_string(*c.zone)}};
    if (c.south) want.push_back({"south", std::nullopt});
    EXPECT_EQ(conv.proj_params, want);
    const std::vector<Parameter> params{
        {"Latitude of natural origin", UnitOfMeasure::degree(), 0},
        {"Longitude of natural origin", UnitOfMeasure::degree(), 6.0 * *c.zone - 183},
        {"Scale factor at natural origin", UnitOfMeasure::scale_unity(), 0.9996},
        {"False easting", UnitOfMeasure::metre(), 500000},
        {"False northing", UnitOfMeasure::metre(), c.south ? 10000000.0 : 0.0},
    };
    EXPECT_EQ(conv.parameters, params);
  }
}

TEST(WktReaderProjected, ParameterUnitsWkt2) {
  const std::string head = std::string(R"~(PROJCRS["p",BASEGEODCRS["b",)~") + kWgs84Datum +
                           R"~(],CONVERSION["my conversion",METHOD["Lambert Conic Conformal (2SP)"],)~"
                           R"~(PARAMETER["Latitude of false origin",50,ANGLEUNIT["grad",0.015707963267949]],)~"
                           R"~(PARAMETER["Latitude of 1st standard parallel",0.5,ANGLEUNIT["radian",1]],)~"
                           R"~(PARAMETER["Latitude of 2nd standard parallel",60],)~"
                           R"~(PARAMETER["Easting at false origin",1000,LENGTHUNIT["US survey foot",0.304800609601219]])~";
  const std::string tail = R"~(],CS[Cartesian,2],AXIS["(E)",east,LENGTHUNIT["metre",1]],AXIS["(N)",north]])~";
  Crs crs = read(head + tail);
  const auto& p = as<ProjectedCrs>(crs);
  EXPECT_EQ(p.conversion.method_name, "Lambert Conic Conformal (2SP)");
  EXPECT_EQ(p.conversion.proj_method, "lcc");
  // The method's parameters, converted by their units.
  ASSERT_EQ(p.conversion.parameters.size(), 4u);
  const auto& params = p.conversion.parameters;
  EXPECT_EQ(params[0].name, "Latitude of false origin");
  EXPECT_NEAR(params[0].value, 45.0, 1e-12);
  EXPECT_EQ(params[0].unit, UnitOfMeasure::degree());
  EXPECT_EQ(params[1].name, "Latitude of 1st standard parallel");
  EXPECT_NEAR(params[1].value, 28.64788975654116, 1e-12);
  EXPECT_EQ(params[2], (Parameter{"Latitude of 2nd standard parallel", UnitOfMeasure::degree(), 60}));
  EXPECT_EQ(params[3], (Parameter{"Easting at false origin", UnitOfMeasure::metre(), 1000 * 0.304800609601219}));
  ASSERT_EQ(p.conversion.proj_params.size(), 4u);
  EXPECT_EQ(p.conversion.proj_params[0].key, "lat_0");
  EXPECT_EQ(p.conversion.proj_params[3], (RawParam{"x_0", fmt_num(1000 * 0.304800609601219)}));
  EXPECT_EQ(p.cs, CoordinateSystem::cartesian_2d_en_metre());
  EXPECT_EQ(p.base_crs.name, "b");
  EXPECT_EQ(p.base_crs.cs, CoordinateSystem::ellipsoidal_2d_lat_long_deg());

  // Another writer's name for the method's only latitude of origin is that
  // parameter, and a scale factor of 1 on a cone that has none changes
  // nothing; both read.
  for (const char* extra : {R"~(,PARAMETER["latitude_of_origin",45])~", R"~(,PARAMETER["Scale factor at natural origin",1])~"})
    EXPECT_EQ(read(head + extra + tail), crs) << extra;
  // Every other PARAMETER is applied or refused, naming it: one that is none
  // of the method's (by its name or its ID), or that states one of them
  // again with another value.
  const struct {
    const char* extra;
    const char* name;
  } refused[] = {
      {R"~(,PARAMETER["Latitude of natural origin",52.5])~", "Latitude of natural origin"},
      {R"~(,PARAMETER["Scale factor at natural origin",2.5,SCALEUNIT["parts per million",1E-06]])~",
       "Scale factor at natural origin"},
      {R"~(,PARAMETER["Scale factor on initial line",0.5])~", "Scale factor on initial line"},
      {R"~(,PARAMETER["Bogus parameter",7,UNIT["x",3]])~", "Bogus parameter"},
      {R"~(,PARAMETER["Latitude of the origin",52,ANGLEUNIT["degree",0.0174532925199433]])~", "Latitude of the origin"},
      {R"~(,PARAMETER["x",4,ID["EPSG",8805]])~", "x"},
      {R"~(,PARAMETER[1])~", ""},
  };
  for (const auto& c : refused) {
    const auto r = parse_wkt(head + c.extra + tail);
    ASSERT_FALSE(r) << c.extra;
    EXPECT_NE(std::string(r.error().text()).find("\"" + std::string(c.name) + "\""), std::string::npos)
        << r.error().text();
  }

  // Without METHOD the conversion name stands for the method.
  Crs unnamed = read(std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                     R"~(],CONVERSION["Robin",PARAMETER["False easting",1]]])~");
  EXPECT_EQ(as<ProjectedCrs>(unnamed).conversion.method_name, "Robin");
  EXPECT_EQ(as<ProjectedCrs>(unnamed).conversion.proj_method, "robin");
}

TEST(WktReaderProjected, ParametersWithoutUnitsAreInTheCrsUnits) {
  // A value without a unit element is an angle in the base CRS's unit and a
  // length in the unit of the coordinate system, as WKT1 gives them.
  Crs crs = read(std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                 R"~(,ANGLEUNIT["grad",0.015707963267948967]],CONVERSION["c",METHOD["Transverse Mercator"],)~"
                 R"~(PARAMETER["Latitude of natural origin",50],PARAMETER["Longitude of natural origin",10],)~"
                 R"~(PARAMETER["Scale factor at natural origin",0.9996],PARAMETER["False easting",1000],)~"
                 R"~(PARAMETER["False northing",3,LENGTHUNIT["metre",1]]],)~"
                 R"~(CS[Cartesian,2],AXIS["E",east,LENGTHUNIT["US survey foot",0.304800609601219]],)~"
                 R"~(AXIS["N",north,LENGTHUNIT["US survey foot",0.304800609601219]]])~");
  const auto& params = as<ProjectedCrs>(crs).conversion.parameters;
  ASSERT_EQ(params.size(), 5u);
  EXPECT_NEAR(params[0].value, 45.0, 1e-12);
  EXPECT_NEAR(params[1].value, 9.0, 1e-12);
  EXPECT_EQ(params[2].value, 0.9996);
  EXPECT_EQ(params[3].value, 1000 * 0.304800609601219);
  EXPECT_EQ(params[4].value, 3);  // its own unit
  // Without units anywhere: degrees and metres, kept exactly.
  Crs plain = read(std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                   R"~(],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Latitude of natural origin",49.1],)~"
                   R"~(PARAMETER["False easting",400000.5]]])~");
  EXPECT_EQ(as<ProjectedCrs>(plain).conversion.parameters[0].value, 49.1);
  EXPECT_EQ(as<ProjectedCrs>(plain).conversion.parameters[1].value, 400000.5);
}

// Stated axes that point south or west are the CRS's axes whatever its
// method; easting and northing otherwise, turned only by a conversion's own
// axis option. The writer states the same axes again.
TEST(WktReaderProjected, AxesPointingSouthOrWest) {
  const std::string head = std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                           R"~(],CONVERSION["c",METHOD["Cassini-Soldner"],PARAMETER["Latitude of natural origin",48]])~";
  const auto letters = [](const Crs& c) { return plane_axis_letters(as<ProjectedCrs>(c).cs).value_or("?"); };
  const struct {
    const char* axes;
    const char* letters;
  } cases[] = {
      {R"~(,CS[Cartesian,2],AXIS["x",south],AXIS["y",west])~", "sw"},
      {R"~(,CS[Cartesian,2],AXIS["y",west],AXIS["x",south])~", "ws"},
      {R"~(,CS[Cartesian,2],AXIS["n",north],AXIS["w",west])~", "nw"},
      {R"~(,CS[Cartesian,2],AXIS["n",north],AXIS["e",east])~", "en"},  // north and east keep easting first
      {"", "en"},
  };
  for (const auto& c : cases) {
    const Crs crs = read(head + c.axes + "]");
    EXPECT_EQ(letters(crs), c.letters) << c.axes;
    for (std::uint8_t version : {0, 2})
      EXPECT_EQ(letters(read(*crs.to_wkt(version))), c.letters) << c.axes << " in version " << int(version);
  }
  // A PROJ string's axis option is its CRS's axes.
  EXPECT_EQ(letters(*Crs::from_proj_string("+proj=krovak +axis=swu +type=crs")), "sw");
  EXPECT_EQ(letters(*Crs::from_proj_string("+proj=tmerc +axis=neu +type=crs")), "ne");
  EXPECT_EQ(letters(*Crs::from_proj_string("+proj=tmerc +axis=enu +type=crs")), "en");
}

// The axes a PROJCS states are its axes: a method that turns its own axes
// (the Krovak's south and west) is turned back to the easting and northing
// a text states, and the desktop GIS's turn of the plane (scales of -1 and
// quarter turns) is taken as the axes it gives. Directions that disagree,
// and turns no axes give, are refused.
TEST(WktReaderProjected, StatedAxesTurnTheMethod) {
  const std::string geogcs =
      R"~(GEOGCS["S-JTSK",DATUM["S-JTSK",SPHEROID["Bessel 1841",6377397.155,299.1528128]],PRIMEM["Greenwich",0],)~"
      R"~(UNIT["degree",0.0174532925199433]])~";
  const std::string krovak = R"~(PROJCS["k",)~" + geogcs +
                             R"~(,PROJECTION["Krovak"],PARAMETER["latitude_of_center",49.5],)~"
                             R"~(PARAMETER["longitude_of_center",24.8333333333333],PARAMETER["azimuth",30.2881397527778],)~"
                             R"~(PARAMETER["pseudo_standard_parallel_1",78.5],PARAMETER["scale_factor",0.9999])~";
  const auto turn = [](const char* x, const char* rotation) {
    return std::string(R"~(,PARAMETER["X_Scale",)~") + x + R"~(],PARAMETER["Y_Scale",1],PARAMETER["XY_Plane_Rotation",)~" +
           rotation + "]";
  };
  const struct {
    std::string tail;
    const char* method;
    const char* letters;
  } cases[] = {
      {R"~(,AXIS["Easting",EAST],AXIS["Northing",NORTH]])~", "Krovak (North Orientated)", "en"},
      {R"~(,AXIS["Northing",NORTH],AXIS["Easting",EAST]])~", "Krovak (North Orientated)", "en"},
      {R"~(,AXIS["X",SOUTH],AXIS["Y",WEST]])~", "Krovak", "sw"},
      {R"~(,AXIS["Y",WEST],AXIS["X",SOUTH]])~", "Krovak", "ws"},
      {"]", "Krovak", "sw"},
      {turn("-1", "90") + "]", "Krovak (North Orientated)", "en"},
      {turn("1", "0") + "]", "Krovak", "sw"},
      {turn("1", "0") + R"~(,AXIS["X",SOUTH],AXIS["Y",WEST]])~", "Krovak", "sw"},
      {turn("-1", "-270") + R"~(,AXIS["Easting",EAST],AXIS["Northing",NORTH]])~", "Krovak (North Orientated)", "en"},
  };
  for (const auto& c : cases) {
    const Crs crs = read(krovak + c.tail);
    const auto& p = as<ProjectedCrs>(crs);
    EXPECT_EQ(p.conversion.method_name, c.method) << c.tail;
    EXPECT_EQ(plane_axis_letters(p.cs).value_or("?"), c.letters) << c.tail;
  }
  // A method turned back keeps its values: a south-orientated Transverse
  // Mercator stated in east and north counts its false easting eastwards.
  const Crs tm = read(R"~(PROJCS["t",)~" + geogcs +
                      R"~(,PROJECTION["Transverse_Mercator_South_Orientated"],PARAMETER["latitude_of_origin",0],)~"
                      R"~(PARAMETER["central_meridian",19],PARAMETER["scale_factor",1],PARAMETER["false_easting",10],)~"
                      R"~(PARAMETER["false_northing",20],AXIS["E",EAST],AXIS["N",NORTH]])~");
  EXPECT_EQ(as<ProjectedCrs>(tm).conversion.method_name, "Transverse Mercator");
  EXPECT_EQ(as<ProjectedCrs>(tm).conversion.proj_params,
            (std::vector<RawParam>{{"lat_0", "0"}, {"lon_0", "19"}, {"k_0", "1"}, {"x_0", "-10"}, {"y_0", "-20"}}));

  const struct {
    std::string text;
    const char* says;
  } refused[] = {
      {krovak + turn("1", "0") + R"~(,AXIS["Easting",EAST],AXIS["Northing",NORTH]])~", "state different axes"},
      {krovak + turn("-1", "45") + "]", "XY_Plane_Rotation 45"},
      {krovak + turn("0.5", "0") + "]", "X_Scale 0.5"},
      {R"~(PROJCS["k",)~" + geogcs + R"~(,PROJECTION["krovak"],PARAMETER["axis","swu"],)~"
           R"~(AXIS["Easting",EAST],AXIS["Northing",NORTH]])~",
       "axis parameter"},
      // WKT2 knows no turn of the plane: there it is a parameter of no method.
      {R"~(PROJCRS["p",BASEGEOGCRS["b",DATUM["d",ELLIPSOID["e",6378137,298.257223563]]],)~"
       R"~(CONVERSION["c",METHOD["Krovak"],PARAMETER["X_Scale",-1]]])~",
       "\"X_Scale\""},
  };
  for (const auto& c : refused) {
    const auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(std::string(r.error().text()).find(c.says), std::string::npos) << r.error().text();
  }
}

// A method's parameters under other writers' names, values a projection
// fixes, and the parameters a method cannot do without.
TEST(WktReaderProjected, ParametersOfTheMethod) {
  const std::string geogcs = R"~(GEOGCS["g",DATUM["d",SPHEROID["GRS 1980",6378137,298.257222101]],PRIMEM["Greenwich",0],)~"
                             R"~(UNIT["degree",0.0174532925199433]])~";
  const auto projcs = [&](const char* projection, const std::string& params) {
    return R"~(PROJCS["p",)~" + geogcs + R"~(,PROJECTION[")~" + projection + "\"]" + params + "]";
  };
  // The centre of an azimuthal projection as the desktop GIS names it.
  EXPECT_EQ(read(projcs("Lambert_Azimuthal_Equal_Area",
                        R"~(,PARAMETER["False_Easting",4321000],PARAMETER["Central_Meridian",10],)~"
                        R"~(PARAMETER["Latitude_Of_Origin",52])~")),
            read(projcs("Lambert_Azimuthal_Equal_Area",
                        R"~(,PARAMETER["false_easting",4321000],PARAMETER["longitude_of_center",10],)~"
                        R"~(PARAMETER["latitude_of_center",52])~")));
  // The New Zealand Map Grid has its origin fixed: stated, it must be it.
  EXPECT_TRUE(parse_wkt(projcs("New_Zealand_Map_Grid", R"~(,PARAMETER["central_meridian",173])~")));
  const struct {
    std::string text;
    const char* names;
  } refused[] = {
      {projcs("New_Zealand_Map_Grid", R"~(,PARAMETER["central_meridian",100])~"), "\"central_meridian\""},
      {projcs("Polar_Stereographic", R"~(,PARAMETER["central_meridian",0])~"), "\"Latitude of natural origin\""},
      {projcs("Hotine_Oblique_Mercator", R"~(,PARAMETER["latitude_of_center",4],PARAMETER["longitude_of_center",115])~"),
       "\"Azimuth at projection centre\""},
      {projcs("Albers_Conic_Equal_Area", R"~(,PARAMETER["standard_parallel_1",30])~"),
       "\"Latitude of 2nd standard parallel\""},
      {projcs("Lambert_Conformal_Conic_1SP", R"~(,PARAMETER["central_meridian",3])~"), "\"Latitude of natural origin\""},
      {projcs("Transverse_Mercator", R"~(,PARAMETER["central_meridan",9])~"), "\"central_meridan\""},
      {projcs("Eck4", R"~(,PARAMETER["central_meridan",9])~"), "\"central_meridan\""},
      {projcs("Transverse_Mercator", R"~(,PARAMETER["standard_parallel_1"])~"), "\"standard_parallel_1\""},
      {projcs("Eck4", R"~(,PARAMETER["Central meridian",9])~"), "\"Central meridian\""},
      {projcs("Gauss_Kruger", R"~(,PARAMETER["central_meridian",9],PARAMETER["lat_ts",9])~"), "\"lat_ts\""},
  };
  for (const auto& c : refused) {
    const auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(std::string(r.error().text()).find(c.names), std::string::npos) << r.error().text();
  }
}

TEST(WktReaderEntry, NumbersNoCrsCanHoldAreRefused) {
  // Refused when read, with the reason, rather than failing later in a
  // transformation or being taken as another unit.
  const std::string datum = R"~(DATUM["d",ELLIPSOID["e",6378137,298.257223563]])~";
  for (const std::string& text : {
           R"~(GEOGCRS["g",)~" + datum + R"~(,CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],ANGLEUNIT["degree",0]])~",
           R"~(GEOGCRS["g",)~" + datum + R"~(,CS[ellipsoidal,2],AXIS["lat",north,ANGLEUNIT["d",-0.01]],AXIS["lon",east]])~",
           R"~(GEOGCRS["g",)~" + datum + R"~(,PRIMEM["Greenwich",1e999]])~",
           R"~(PROJCRS["p",BASEGEOGCRS["b",)~" + datum +
               R"~(],CONVERSION["c",METHOD["Transverse Mercator"]],CS[Cartesian,2],AXIS["E",east,LENGTHUNIT["m",0]]])~",
           R"~(PROJCRS["p",BASEGEOGCRS["b",)~" + datum +
               R"~(],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["False easting",1e400]]])~",
           std::string(R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["e",6378137,298.257223563]]],)~"
                       R"~(PROJECTION["Mercator_1SP"],UNIT["metre",0]])~"),
           std::string(R"~(GEOGCS["g",DATUM["d",SPHEROID["e",6378137,298.257223563]],UNIT["degree",-0.0174532925199433]])~"),
       }) {
    auto r = parse_wkt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << text;
  }
  // A unit without a factor is the unit of that name.
  EXPECT_TRUE(parse_wkt(R"~(GEOGCRS["g",)~" + datum + R"~(,ANGLEUNIT["degree"]])~"));
}

// The builders count numbers only: a word or a text in a number's place
// would be skipped, and the next number or the element's default read in
// its place (a meridian at Greenwich, a shift moved along by one value, a
// false northing of 0, a unit known by its name). Each is refused, naming
// the element.
TEST(WktReaderEntry, WordsAndTextsInANumbersPlaceAreRefused) {
  const std::string datum1 = R"~(DATUM["NTF",SPHEROID["Clarke 1880 (IGN)",6378249.2,293.4660212936269]])~";
  const std::string datum2 = R"~(DATUM["NTF",ELLIPSOID["Clarke 1880 (IGN)",6378249.2,293.4660212936269]])~";
  const auto geogcs = [&](const std::string& tail) { return R"~(GEOGCS["NTF (Paris)",)~" + datum1 + "," + tail + "]"; };
  const auto geogcrs = [&](const std::string& tail) { return R"~(GEOGCRS["NTF (Paris)",)~" + datum2 + "," + tail + "]"; };
  const auto robin1 = [&](const std::string& northing) {
    return R"~(PROJCS["r",GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],)~"
           R"~(PROJECTION["Robinson"],PARAMETER["false_northing",)~" +
           northing + R"~(],UNIT["metre",1]])~";
  };
  const auto generic2 = [&](const std::string& method, const std::string& parameter) {
    return R"~(PROJCRS["p",BASEGEOGCRS["b",)~" + std::string(kWgs84Datum) + R"~(],CONVERSION["c",METHOD[")~" + method +
           R"~("],)~" + parameter + "]]";
  };
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {geogcs(R"~(PRIMEM["Paris",nan],UNIT["grad",0.01570796326794897])~"),
       R"~(PRIMEM "Paris" has the word nan where its longitude stands)~"},
      {geogcs(R"~(PRIMEM["Paris",inf])~"), R"~(PRIMEM "Paris" has the word inf where its longitude stands)~"},
      {geogcrs(R"~(PRIMEM["Paris",paris,ANGLEUNIT["grad",0.015707963267949]])~"),
       R"~(PRIMEM "Paris" has the word paris where its longitude stands)~"},
      {geogcrs(R"~(PRIMEM["Paris","2.5969213",ANGLEUNIT["grad",0.015707963267949]])~"),
       R"~(PRIMEM "Paris" has the text "2.5969213" where its longitude stands)~"},
      {geogcs(R"~(PRIMEM["Paris",2.33722917,x])~"), R"~(PRIMEM "Paris" has the word x after its longitude)~"},
      {geogcs(R"~(PRIMEM["Paris",2.33722917],UNIT["grad",nan])~"),
       R"~(UNIT "grad" has the word nan where its conversion factor stands)~"},
      {R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["GRS 1980",6378137,298.257222101]]],PROJECTION["Mercator_1SP"],)~"
       R"~(UNIT["US survey foot",nan]])~",
       R"~(UNIT "US survey foot" has the word nan where its conversion factor stands)~"},
      {robin1("oops"), R"~(PARAMETER "false_northing" has the word oops where its value stands)~"},
      {robin1(R"~("1000000")~"), R"~(PARAMETER "false_northing" has the text "1000000" where its value stands)~"},
      // A length as a text or a flag, which the PROJ string would carry as
      // it is and the projection read as 0.
      {robin1(R"~("abc")~"), R"~(the parameter "false_northing" of the conversion has no number)~"},
      {generic2("nsper", R"~(PARAMETER["h"])~"), R"~(the parameter "h" of the conversion has no number)~"},
      {generic2("lagrng", R"~(PARAMETER["W",nan,SCALEUNIT["unity",1]])~"), R"~(PARAMETER "W" has the word nan)~"},
      {generic2("urm5", R"~(PARAMETER["n",0.9],PARAMETER["q","inf"])~"), R"~(PARAMETER "q" has the text "inf")~"},
      {generic2("healpix", R"~(PARAMETER["rot_xy",inf,ANGLEUNIT["degree",0.0174532925199433]])~"),
       R"~(PARAMETER "rot_xy" has the word inf)~"},
      {generic2("Transverse Mercator", R"~(PARAMETER["Scale factor at natural origin",one])~"),
       R"~(PARAMETER "Scale factor at natural origin" has the word one)~"},
      {geogcrs(R"~(CS[ellipsoidal,two],AXIS["lat",north],AXIS["lon",east])~"),
       "CS has the word two where its dimension stands"},
      {geogcrs(R"~(ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",four])~"),
       R"~(ID "EPSG" has the word four where its code stands)~"},
      {geogcrs(R"~(USAGE[SCOPE["s"],AREA["a"],BBOX[41.31,north,51.14,9.56]])~"),
       "BBOX has the word north where its west longitude stands"},
  };
  for (const auto& c : cases) {
    auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << c.text;
    EXPECT_NE(r.error().message().find(c.why), std::string::npos) << r.error().message();
  }
  // Texts and words where the grammar has them: an identifier's code in
  // quotes, a PROJ parameter's text and flag, the CS type and axis
  // directions.
  EXPECT_EQ(as<GeographicCrs>(read(geogcrs(R"~(CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],)~"
                                           R"~(ANGLEUNIT["degree",0.0174532925199433],ID["EPSG","4807"])~")))
                .identifier,
            (Identifier{"EPSG", "4807"}));
  const Crs ob_tran = read(generic2("ob_tran", R"~(PARAMETER["o_proj","merc"],PARAMETER["o_lat_p",45],PARAMETER["over"])~"));
  EXPECT_NE(ob_tran.to_proj_string()->find("+o_proj=merc"), std::string::npos);
}

// ---- Units and axes in every place WKT states them -------------------------

std::string tm_projcrs(const std::string& lon0, const std::string& k0, const std::string& cs) {
  return std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
         R"~(],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Latitude of natural origin",0],)~"
         R"~(PARAMETER["Longitude of natural origin",)~" + lon0 + R"~(],PARAMETER["Scale factor at natural origin",)~" +
         k0 + R"~(],PARAMETER["False easting",500000],PARAMETER["False northing",0]],)~" + cs + "]";
}

TEST(WktReaderUnits, StatedUnitsAreApplied) {
  const double grad = 3.141592653589793 / 200;
  const std::string geog_head = std::string(R"~(GEOGCRS["g",)~") + kWgs84Datum;
  // Both angles in the unit after the axes, also a generic UNIT and a unit
  // known by its name; a height in its axis's own unit.
  for (const char* unit : {R"~(UNIT["grad",0.015707963267948967])~", R"~(ANGLEUNIT["grad"])~", R"~(ANGLEUNIT["Gon"])~"}) {
    const Crs crs = read(geog_head + R"~(,CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],)~" + unit + "]");
    const auto& g = as<GeographicCrs>(crs);
    ASSERT_EQ(g.cs.axes.size(), 2u) << unit;
    EXPECT_NEAR(g.cs.axes[0].unit.factor, grad, 1e-17) << unit;
    EXPECT_EQ(g.cs.axes[1].unit, g.cs.axes[0].unit) << unit;
  }
  const Crs crs3 = read(
      geog_head + R"~(,CS[ellipsoidal,3],AXIS["lon",east],AXIS["lat",north],AXIS["h",up,LENGTHUNIT["foot"]],)~"
                  R"~(ANGLEUNIT["degree",0.0174532925199433]])~");
  const auto& g3 = as<GeographicCrs>(crs3);
  ASSERT_EQ(g3.cs.axes.size(), 3u);
  EXPECT_EQ(g3.cs.axes[0].direction, AxisDirection::East);
  EXPECT_EQ(g3.cs.axes[0].unit, UnitOfMeasure::degree());
  EXPECT_EQ(g3.cs.axes[2].unit, (UnitOfMeasure{"foot", 0.3048, UnitKind::Linear}));

  // An ellipsoid's axis in its own unit, in the datum and in an ensemble.
  const Crs in_km =
      read(R"~(GEOGCRS["g",ENSEMBLE["e",MEMBER["m"],ELLIPSOID["GRS 1980",6378.137,298.257222101,LENGTHUNIT["km",1000]]]])~");
  const auto& km = as<GeographicCrs>(in_km);
  EXPECT_DOUBLE_EQ(km.datum.ellipsoid.a, 6378137.0);
  EXPECT_DOUBLE_EQ(km.datum.ensemble->ellipsoid->semi_major_axis, 6378137.0);

  // A scale in parts per million and a longitude in a plain UNIT of grads
  // make the UTM zone they are.
  const Crs zone = read(tm_projcrs(R"~(10,UNIT["grad",0.015707963267948967])~",
                                   R"~(999600,SCALEUNIT["parts per million",1E-06])~",
                                   R"~(CS[Cartesian,2],AXIS["E",east],AXIS["N",north])~"));
  const auto& utm = as<ProjectedCrs>(zone);
  ASSERT_FALSE(utm.conversion.proj_params.empty());
  EXPECT_EQ(utm.conversion.proj_method, "utm");
  EXPECT_EQ(utm.conversion.proj_params.front(), (RawParam{"zone", "32"}));

  // A vertical axis in a unit known by name; a bound CRS's translation in
  // feet without a factor.
  EXPECT_EQ(as<VerticalCrs>(read(R"~(VERTICALCRS["v",VDATUM["d"],CS[vertical,1],AXIS["d",down],LENGTHUNIT["foot"]])~"))
                .cs,
            CoordinateSystem::vertical_depth(UnitOfMeasure{"foot", 0.3048, UnitKind::Linear}));
  const Crs bound_crs =
      read(std::string(R"~(BOUNDCRS[SOURCECRS[GEOGCRS["s",DATUM["d",ELLIPSOID["e",6378137,298.257223563]]]],)~"
                       R"~(TARGETCRS[GEOGCRS["WGS 84",)~") +
           kWgs84Datum + R"~(]],ABRIDGEDTRANSFORMATION["t",PARAMETER["X-axis translation",10,LENGTHUNIT["foot"]]]])~");
  const auto& bound = as<BoundCrs>(bound_crs);
  ASSERT_TRUE(bound.transformation);
  EXPECT_DOUBLE_EQ(bound.transformation->tx, 3.048);

  // The axes of a polar projection, which WKT1 tells apart only by their
  // names and WKT2 by their meridians, stay easting and northing: both
  // south on the north pole, both north on the south pole.
  const std::string wkt1_polar = R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["e",6378137,298.257223563]]],)~"
                                 R"~(PROJECTION["Polar_Stereographic"],PARAMETER["latitude_of_origin",)~";
  const std::string meridians = R"~(,AXIS["x",north,MERIDIAN[90,ANGLEUNIT["degree",0.0174532925199433]]],)~"
                                R"~(AXIS["y",north,MERIDIAN[0,ANGLEUNIT["degree",0.0174532925199433]]])~";
  const std::string wkt2_polar =
      std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
      R"~(],CONVERSION["c",METHOD["Polar Stereographic (variant A)"],PARAMETER["Latitude of natural origin",-90],)~"
      R"~(PARAMETER["Scale factor at natural origin",0.994]],CS[Cartesian,2])~" + meridians + "]";
  for (const std::string& text :
       {wkt1_polar + R"~(90],UNIT["metre",1],AXIS["Easting",SOUTH],AXIS["Northing",SOUTH]])~", wkt2_polar})
    EXPECT_EQ(plane_axis_letters(as<ProjectedCrs>(read(text)).cs), "en") << text;
  // Elsewhere, or at the other pole, such axes describe no map.
  for (const std::string& text :
       {wkt1_polar + R"~(-90],UNIT["metre",1],AXIS["Easting",SOUTH],AXIS["Northing",SOUTH]])~",
        tm_projcrs("0", "1", "CS[Cartesian,2]" + meridians)}) {
    const auto r = parse_wkt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(std::string(r.error().text()).find("which only a map centred on the"), std::string::npos)
        << r.error().text();
  }
}

TEST(WktReaderUnits, UnitsAndAxesThatCannotBeKeptAreRefused) {
  const std::string geog = std::string(R"~(GEOGCRS["g",)~") + kWgs84Datum;
  const std::string geod = std::string(R"~(GEODCRS["g",)~") + kWgs84Datum;
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {geog + R"~(,CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east],LENGTHUNIT["metre",1]])~",
       "is no unit of a 2D ellipsoidal coordinate system"},
      {geog + R"~(,CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon",east,TIMEUNIT["s",1]]])~", "has a unit of TIMEUNIT"},
      {geog + R"~(,CS[ellipsoidal,3],AXIS["lat",north],AXIS["lon",east],AXIS["h",down]])~", "points down"},
      {geog + R"~(,CS[ellipsoidal,2],AXIS["lat",north],AXIS["lon"]])~", "states no direction"},
      {geog + R"~(,CS[ellipsoidal,3],AXIS["h",up],AXIS["lat",north],AXIS["lon",east]])~", "take the height third"},
      {geog + R"~(,CS[spherical,2],AXIS["lat",north],AXIS["lon",east]])~", "spherical coordinate system"},
      {geog + R"~(,CS[Cartesian,2]])~", "cartesian coordinate system of 2 dimensions"},
      {geog + R"~(,CS[Cartesian]])~", "states no type and dimension"},
      {geog + R"~(,CS["ellipsoidal",2]])~", "states no type and dimension"},
      {geog + R"~(,CS[ellipsoidal,1]])~", "2 or 3 dimensions"},

      {geod + R"~(,CS[Cartesian,3],AXIS["Y",geocentricY],AXIS["X",geocentricX],AXIS["Z",geocentricZ]])~",
       "no direction of a geocentric coordinate system in its place"},
      {geod + R"~(,CS[Cartesian,3],AXIS["X",geocentricX,LENGTHUNIT["metre",1]],)~"
              R"~(AXIS["Y",geocentricY,LENGTHUNIT["foot",0.3048]],AXIS["Z",geocentricZ]])~",
       "in one unit only"},
      {R"~(GEOGCRS["g",DATUM["d",ELLIPSOID["e",6378137,298.257223563,ANGLEUNIT["degree",0.0174532925199433]]]])~",
       "where a length unit is needed"},
      {tm_projcrs("9", "1", R"~(CS[Cartesian,2],AXIS["E",east,LENGTHUNIT["foot",0.3048]],AXIS["N",north])~"),
       "different units"},
      {tm_projcrs("9", "1", R"~(CS[ellipsoidal,2],AXIS["E",east],AXIS["N",north])~"),
       "ellipsoidal coordinate system is not supported"},
      {tm_projcrs("9", "1", R"~(CS[Cartesian,3],AXIS["E",east],AXIS["N",north],AXIS["h",up,LENGTHUNIT["foot",0.3048]])~"),
       "only as a height up in metres"},
      {tm_projcrs("9", "1", R"~(CS[Cartesian,2],AXIS["E",east],AXIS["N",up])~"),
       "no direction of a projected coordinate system"},
      {tm_projcrs("9", R"~(1,LENGTHUNIT["metre",1])~", R"~(CS[Cartesian,2])~"), "where a scale unit is needed"},
      {R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["h",east]])~", "no direction of a vertical coordinate system"},
      {R"~(VERTCRS["v",VDATUM["d"],CS[vertical,2]])~", "1 dimension"},
      {R"~(VERT_CS["v",VERT_DATUM["d",2005],UNIT["degree",0.0174532925199433],AXIS["H",UP]])~",
       "is an angular unit where a length unit is needed"},
      {std::string(R"~(BOUNDCRS[SOURCECRS[GEOGCRS["s",DATUM["d",ELLIPSOID["e",6378137,298.257223563]]]],)~"
                   R"~(TARGETCRS[GEOGCRS["WGS 84",)~") +
           kWgs84Datum + R"~(]],ABRIDGEDTRANSFORMATION["t",PARAMETER["X-axis rotation",1,LENGTHUNIT["metre",1]]]])~",
       "where an angular unit is needed"},
      {std::string(R"~(DERIVEDPROJCRS["d",BASEPROJCRS["b",BASEGEOGCRS["g",)~") + kWgs84Datum +
           R"~(],CONVERSION["c",METHOD["Transverse Mercator"]]],DERIVINGCONVERSION["o",METHOD["Similarity )~"
           R"~(transformation"],PARAMETER["Ordinate 1 of evaluation point in target CRS",0],PARAMETER["Ordinate 2 )~"
           R"~(of evaluation point in target CRS",0],PARAMETER["Scale factor for source CRS axes",1],)~"
           R"~(PARAMETER["Rotation angle of source CRS axes",0]],)~"
           R"~(CS[Cartesian,2],AXIS["E",east],AXIS["N",north],LENGTHUNIT["foot",0.3048]])~",
       "in metres only"},
  };
  for (const auto& c : cases) {
    auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << c.text;
    EXPECT_NE(std::string(r.error().text()).find(c.reason), std::string::npos) << r.error().text();
  }
}

TEST(WktReaderProjected, DegreeValuesKeptExactly) {
  // The degree as printed (0.0174532925199433) is not pi/180 to the last
  // bit; converting through it would move every angle by an ulp per read.
  const double lat = 33.96666666666667;
  Crs w2 = read(std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                R"~(],CONVERSION["c",METHOD["Lambert Conic Conformal (1SP)"],)~"
                R"~(PARAMETER["Latitude of natural origin",33.96666666666667,ANGLEUNIT["degree",0.0174532925199433]],)~"
                R"~(PARAMETER["Longitude of natural origin",-98.5,ANGLEUNIT["deg",0.017453292519943295]]]])~");
  const auto& c2 = as<ProjectedCrs>(w2).conversion;
  EXPECT_EQ(c2.parameters[0].value, lat);
  EXPECT_EQ(c2.parameters[1].value, -98.5);
  // A tangent cone is given to PROJ by its one standard parallel.
  EXPECT_EQ(c2.proj_params[0], (RawParam{"lat_1", "33.96666666666667"}));
  EXPECT_EQ(c2.proj_params[1], (RawParam{"lat_0", "33.96666666666667"}));

  Crs w1 = read(R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["s",6378137,298.257222101]],)~"
                R"~(UNIT["degree",0.01745329251994328]],PROJECTION["Lambert_Conformal_Conic_1SP"],)~"
                R"~(PARAMETER["latitude_of_origin",33.96666666666667]])~");
  EXPECT_EQ(as<ProjectedCrs>(w1).conversion.parameters[0].value, lat);
}

TEST(WktReaderProjected, LinearUnitOfTheCs) {
  struct Case {
    const char* tail;
    std::optional<LinearUnit> foreign;  // none: the metre CS
    RawParam raw = {};                  // how the PROJ string gives the unit
  };
  const Case cases[] = {
      {R"~(CS[Cartesian,2],AXIS["E",east,LENGTHUNIT["US survey foot",0.304800609601219]],)~"
       R"~(AXIS["N",north,LENGTHUNIT["US survey foot",0.304800609601219]])~",
       LinearUnit{"US survey foot", 0.304800609601219}, {"units", "us-ft"}},
      {R"~(CS[Cartesian,2,LENGTHUNIT["ft",0.3048]],AXIS["E",east],AXIS["N",north])~", LinearUnit{"ft", 0.3048},
       {"units", "ft"}},
      {R"~(UNIT["foot",0.3048])~", LinearUnit{"foot", 0.3048}, {"units", "ft"}},
      {R"~(UNIT[0.5])~", LinearUnit{"unknown", 0.5}, {"to_meter", "0.5"}},
      // The unit after the axes, ISO 19162's own form, and units known by name.
      {R"~(CS[Cartesian,2],AXIS["E",east],AXIS["N",north],LENGTHUNIT["foot",0.3048])~", LinearUnit{"foot", 0.3048},
       {"units", "ft"}},
      {R"~(CS[Cartesian,2],AXIS["E",east],AXIS["N",north],LENGTHUNIT["US survey foot"])~",
       LinearUnit{"US survey foot", 1200.0 / 3937.0}, {"units", "us-ft"}},
      {R"~(CS[Cartesian,2],AXIS["E",east,UNIT["Foot_US"]],AXIS["N",north,UNIT["Foot_US"]])~",
       LinearUnit{"Foot_US", 1200.0 / 3937.0}, {"units", "us-ft"}},
      {R"~(UNIT["metre",1])~", std::nullopt},
      {R"~(CS[Cartesian,2])~", std::nullopt},
  };
  for (const auto& c : cases) {
    Crs crs = read(std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                   R"~(],CONVERSION["c",METHOD["Mercator (variant A)"],PARAMETER["False easting",1]],)~" + c.tail + "]");
    const auto& p = as<ProjectedCrs>(crs);
    ASSERT_FALSE(p.conversion.proj_params.empty()) << c.tail;
    if (!c.foreign) {
      EXPECT_EQ(p.cs, CoordinateSystem::cartesian_2d_en_metre()) << c.tail;
      EXPECT_EQ(p.conversion.proj_params.back().key, "x_0") << c.tail;
      continue;
    }
    EXPECT_EQ(p.cs, cartesian_cs_2d(c.foreign->name, c.foreign->factor)) << c.tail;
    EXPECT_EQ(p.conversion.proj_params.back(), c.raw) << c.tail;
  }
}

TEST(WktReaderProjected, Wkt1Projcs) {
  const std::string geogcs =
      R"~(GEOGCS["NAD27",DATUM["North_American_Datum_1927",SPHEROID["Clarke 1866",6378206.4,294.9786982138982]],)~"
      R"~(PRIMEM["Greenwich",0],UNIT["grad",0.01570796326794897],AUTHORITY["EPSG","4267"]])~";
  const std::string head = R"~(PROJCS["p",)~" + geogcs +
                           R"~(,PROJECTION["Lambert_Conformal_Conic_2SP"],PARAMETER["standard_parallel_1",50],)~"
                           R"~(PARAMETER["standard_parallel_2",60],PARAMETER["false_easting",1000])~";
  const std::string tail = R"~(,UNIT["US survey foot",0.304800609601219],AUTHORITY["EPSG","26799"]])~";
  // A scale factor of 1 is what a two-parallel cone has.
  Crs crs = read(head + R"~(,PARAMETER["scale_factor",1])~" + tail);
  const auto& p = as<ProjectedCrs>(crs);
  EXPECT_EQ(p.identifier, (Identifier{"EPSG", "26799"}));
  EXPECT_EQ(p.base_crs.identifier, (Identifier{"EPSG", "4267"}));
  EXPECT_EQ(p.base_crs.name, "NAD27");
  EXPECT_EQ(p.conversion.method_name, "Lambert Conic Conformal (2SP)");
  EXPECT_EQ(p.conversion.proj_method, "lcc");
  // The method's parameters by their WKT1 names, in EPSG terms.
  ASSERT_EQ(p.conversion.parameters.size(), 3u);
  EXPECT_EQ(p.conversion.parameters[0].name, "Latitude of 1st standard parallel");
  EXPECT_NEAR(p.conversion.parameters[0].value, 45, 1e-12);
  EXPECT_NEAR(p.conversion.parameters[1].value, 54, 1e-12);
  EXPECT_EQ(p.conversion.parameters[2],
            (Parameter{"Easting at false origin", UnitOfMeasure::metre(), 1000 * 0.304800609601219}));
  ASSERT_EQ(p.conversion.proj_params.size(), 4u);
  EXPECT_EQ(p.conversion.proj_params[0].key, "lat_1");
  EXPECT_EQ(p.conversion.proj_params[3], (RawParam{"units", "us-ft"}));
  EXPECT_EQ(p.cs, cartesian_cs_2d("US survey foot", 0.304800609601219));
  // What the method has no place for, and a parameter it cannot do without,
  // are refused by name.
  const struct {
    std::string text;
    const char* name;
  } refused[] = {
      {head + R"~(,PARAMETER["scale_factor",2])~" + tail, "scale_factor"},
      {head + R"~(,PARAMETER["unknown_thing",4])~" + tail, "unknown_thing"},
      {head + R"~(,PARAMETER["latitude_of_center"])~" + tail, "latitude_of_center"},
      {head + R"~(,PARAMETER["latitude_of_origin",10],PARAMETER["latitude_of_center",12])~" + tail,
       "latitude_of_center"},
      {R"~(PROJCS["p",)~" + geogcs + R"~(,PROJECTION["Lambert_Conformal_Conic_2SP"],PARAMETER["standard_parallel_1",50])~" +
           tail,
       "Latitude of 2nd standard parallel"},
  };
  for (const auto& c : refused) {
    const auto r = parse_wkt(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(std::string(r.error().text()).find("\"" + std::string(c.name) + "\""), std::string::npos)
        << r.error().text();
  }

  // A projection the tables do not know passes through, lower-cased for PROJ.
  Crs other = read(R"~(PROJCS["p",)~" + geogcs + R"~(,PROJECTION["Eck4"],UNIT["metre",1]])~");
  EXPECT_EQ(as<ProjectedCrs>(other).conversion.method_name, "Eck4");
  EXPECT_EQ(as<ProjectedCrs>(other).conversion.proj_method, "eck4");
  EXPECT_EQ(as<ProjectedCrs>(other).cs, CoordinateSystem::cartesian_2d_en_metre());

  // UTM in WKT1, degrees regardless of the base unit being grads.
  Crs utm = read(
      R"~(PROJCS["u",GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Transverse_Mercator"],)~"
      R"~(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-3],PARAMETER["scale_factor",0.9996],)~"
      R"~(PARAMETER["false_easting",500000],PARAMETER["false_northing",10000000]])~");
  EXPECT_EQ(as<ProjectedCrs>(utm).conversion.proj_params,
            (std::vector<RawParam>{{"zone", "30"}, {"south", std::nullopt}}));

  EXPECT_EQ(read_error(R"~(PROJCS["p",PROJECTION["Mercator_1SP"]])~"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(PROJCS["p",)~" + geogcs + "]"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(PROJCS["p",)~" + geogcs + ",PROJECTION[]]"), ProjError::InvalidCrs);
}

// A WKT1 CRS with EXTENSION["PROJ4", ...] is the CRS of the string, under
// the body's names; the body's identifiers stay only where the string keeps
// what they stand for.
TEST(WktReaderProjected, Wkt1ExtensionDefinesTheCrs) {
  const auto projcs = [](const std::string& extension) {
    return R"~(PROJCS["DHDN / 3-degree Gauss-Kruger zone 3",GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",)~"
           R"~(SPHEROID["Bessel 1841",6377397.155,299.1528128],AUTHORITY["EPSG","6314"]],PRIMEM["Greenwich",0],)~"
           R"~(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4314"]],PROJECTION["Transverse_Mercator"],)~"
           R"~(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",1],)~"
           R"~(PARAMETER["false_easting",3500000],PARAMETER["false_northing",0],UNIT["metre",1],)~" +
           extension + R"~(AUTHORITY["EPSG","31467"]])~";
  };
  const Crs body = read(projcs(""));
  const std::string tmerc = "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel";

  // As this system writes a datum with grids: the body with the grids.
  Crs with_grids = body;
  own_geodetic_frame(with_grids)->nadgrids = "@BETA2007.gsb";
  EXPECT_EQ(read(projcs(R"~(EXTENSION["PROJ4",")~" + tmerc + R"~( +nadgrids=@BETA2007.gsb"],)~")), with_grids);

  // A shift the body does not state: the datum keeps its names, the base
  // CRS and the CRS lose the codes whose registry operations would replace it.
  const Crs shifted =
      read(projcs(R"~(EXTENSION["PROJ4",")~" + tmerc + R"~( +towgs84=598.1,73.7,418.2,0.202,0.045,-2.455,6.7"],)~"));
  const auto& s = as<ProjectedCrs>(shifted);
  EXPECT_EQ(s.name, "DHDN / 3-degree Gauss-Kruger zone 3");
  EXPECT_FALSE(s.identifier);
  EXPECT_EQ(s.base_crs.name, "DHDN");
  EXPECT_FALSE(s.base_crs.identifier);
  EXPECT_EQ(s.base_crs.datum.name, "Deutsches_Hauptdreiecksnetz");
  EXPECT_EQ(s.base_crs.datum.ellipsoid_name, "Bessel 1841");
  ASSERT_TRUE(s.base_crs.datum.towgs84);
  EXPECT_EQ(s.base_crs.datum.towgs84->tx, 598.1);
  EXPECT_EQ(s.conversion, as<ProjectedCrs>(body).conversion);

  // Another projection on the body's datum: the base CRS keeps its code.
  const Crs moved_crs = read(projcs(R"~(EXTENSION["PROJ4","+proj=tmerc +lon_0=12 +ellps=bessel"],)~"));
  const auto& moved = as<ProjectedCrs>(moved_crs);
  EXPECT_FALSE(moved.identifier);
  EXPECT_EQ(moved.base_crs, as<ProjectedCrs>(body).base_crs);
  EXPECT_EQ(moved.conversion.proj_params, (std::vector<RawParam>{{"lon_0", "12"}}));

  // On a sphere (Web Mercator's form): the string's datum and projection.
  const Crs sphere_crs =
      read(projcs(R"~(EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +nadgrids=@null +wktext +no_defs"],)~"));
  const auto& sphere = as<ProjectedCrs>(sphere_crs);
  EXPECT_EQ(sphere.base_crs.datum.name, "Unknown");
  EXPECT_EQ(sphere.base_crs.datum.ellipsoid.es, 0.0);
  EXPECT_EQ(sphere.base_crs.datum.nadgrids, "@null");
  EXPECT_EQ(sphere.conversion.proj_method, "merc");
}

TEST(WktReaderProjected, MissingPartsFail) {
  const std::string base = std::string(R"~(BASEGEOGCRS["b",)~") + kWgs84Datum + "]";
  const std::string conv = R"~(CONVERSION["c",METHOD["Mercator (variant A)"]])~";
  EXPECT_EQ(read_error(R"~(PROJCRS["p",)~" + base + "]"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(PROJCRS["p",GEOGCRS["b",)~" + std::string(kWgs84Datum) + "]," + conv + "]"),
            ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(PROJCRS["p",BASEGEOGCRS["b"],)~" + conv + "]"), ProjError::InvalidCrs);
  const std::string baseproj = R"~(BASEPROJCRS["bp",)~" + base + "," + conv + "]";
  EXPECT_EQ(read_error(R"~(DERIVEDPROJCRS["d",)~" + baseproj + "]"), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(R"~(DERIVEDPROJCRS["d",DERIVINGCONVERSION["x",METHOD["m"]]])~"), ProjError::InvalidCrs);

  Crs derived = read(R"~(DERIVEDPROJCRS["d",)~" + baseproj +
                     R"~(,DERIVINGCONVERSION["dc",METHOD["Affine parametric transformation"],PARAMETER["A0",5],)~"
                     R"~(PARAMETER["A1",1],PARAMETER["A2",0],PARAMETER["B0",0],PARAMETER["B1",0],)~"
                     R"~(PARAMETER["B2",1]],ID["X",1]])~");
  const auto& d = as<DerivedProjectedCrs>(derived);
  EXPECT_EQ(d.base_crs.name, "bp");
  EXPECT_EQ(d.base_crs.conversion.proj_method, "merc");
  EXPECT_EQ(d.conversion.method_name, "Affine parametric transformation");
  EXPECT_EQ(d.conversion.proj_method, "affine");
  EXPECT_EQ(d.conversion.parameters.size(), 6u);
  EXPECT_EQ(d.identifier, (Identifier{"X", "1"}));
  EXPECT_EQ(d.cs, CoordinateSystem::cartesian_2d_en_metre());
}

// A deriving conversion is one of EPSG's plane transformations, with every
// parameter of its method, or the text is refused, naming what is not
// applied: never read and left without effect.
TEST(WktReaderProjected, DerivingConversions) {
  const std::string baseproj = std::string(R"~(BASEPROJCRS["bp",BASEGEOGCRS["b",)~") + kWgs84Datum +
                               R"~(],CONVERSION["c",METHOD["Mercator (variant A)"]]])~";
  const auto derived = [&](const std::string& deriving) {
    return R"~(DERIVEDPROJCRS["d",)~" + baseproj + ",DERIVINGCONVERSION[\"dc\"," + deriving + "]]";
  };
  const std::string affine = R"~(PARAMETER["A0",5],PARAMETER["A1",1],PARAMETER["A2",0],PARAMETER["B0",0],)~"
                             R"~(PARAMETER["B1",0],PARAMETER["B2",1])~";
  const std::string similarity =
      R"~(PARAMETER["Ordinate 1 of evaluation point in target CRS",1,ID["EPSG",8621]],)~"
      R"~(PARAMETER["Ordinate 2 of evaluation point in target CRS",2,LENGTHUNIT["foot",0.3048]],)~"
      R"~(PARAMETER["Scale factor for source CRS axes",2,SCALEUNIT["unity",1]],)~"
      R"~(PARAMETER["Rotation angle of source CRS axes",100,ANGLEUNIT["grad",0.015707963267949]])~";
  struct Case {
    std::string deriving;
    std::string reason;  // empty: read
  };
  const Case cases[] = {
      {R"~(METHOD["Affine parametric transformation",ID["EPSG",9624]],)~" + affine, ""},
      {R"~(METHOD["affine_parametric_transformation"],)~" + affine, ""},
      {R"~(METHOD["Similarity transformation",ID["EPSG",9621]],)~" + similarity, ""},
      {R"~(METHOD["Affine"],)~" + affine, "has the method \"Affine\": a derived projected CRS is supported"},
      {R"~(METHOD["x",ID["EPSG",9656]],)~" + affine, "has the method \"x\" (EPSG:9656)"},
      {R"~(METHOD["Similarity transformation",ID["EPSG",9624]],)~" + affine, "with the identifier EPSG:9624"},
      {R"~(METHOD["Affine parametric transformation"],PARAMETER["A0",5])~", "has no parameter \"A1\""},
      {R"~(METHOD["Affine parametric transformation"],PARAMETER["C0",1],)~" + affine, "parameter \"C0\", which"},
      {R"~(METHOD["Affine parametric transformation"],PARAMETER["A0",6],)~" + affine, "\"A0\" twice"},
      {R"~(METHOD["Affine parametric transformation"],PARAMETER["A0",1,ANGLEUNIT["degree",0.0174532925199433]],)~"
       R"~(PARAMETER["A1",1],PARAMETER["A2",0],PARAMETER["B0",0],PARAMETER["B1",0],PARAMETER["B2",1])~",
       "angular unit where a length unit is needed"},
      {R"~(METHOD["Affine parametric transformation"],PARAMETER["A0",5],PARAMETER["A1",1],PARAMETER["A2",2],)~"
       R"~(PARAMETER["B0",0],PARAMETER["B1",0.5],PARAMETER["B2",1])~",
       "onto a line"},
  };
  for (const Case& c : cases) {
    const auto r = parse_wkt(derived(c.deriving));
    if (c.reason.empty()) {
      ASSERT_TRUE(r) << c.deriving << "\n" << r.error().text();
      continue;
    }
    ASSERT_FALSE(r) << c.deriving;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << c.deriving;
    EXPECT_NE(std::string(r.error().text()).find(c.reason), std::string::npos) << r.error().text();
  }
  // The similarity's values in metres, unity and degrees, and its affine
  // step: the ordinate in feet, the rotation of 100 grad a quarter turn.
  const Crs s = read(derived(R"~(METHOD["Similarity transformation"],)~" + similarity));
  const Conversion& c = as<DerivedProjectedCrs>(s).conversion;
  ASSERT_EQ(c.parameters.size(), 4u);
  EXPECT_EQ(c.parameters[1].value, 0.6096);
  EXPECT_NEAR(c.parameters[3].value, 90.0, 1e-12);
  EXPECT_EQ(c.proj_params.front(), (RawParam{"xoff", "1"}));
}

// A flag or a text where a projection takes an angle is refused, as a PROJ
// string with it is; a text that is an angle, and the flag of a longitude
// wrap, stand.
TEST(WktReaderProjected, AngleParametersWithoutAnAngle) {
  const std::string base = std::string(R"~(BASEGEOGCRS["b",)~") + kWgs84Datum + "]";
  auto projcrs = [&](const std::string& parameter) {
    return R"~(PROJCRS["p",)~" + base + R"~(,CONVERSION["c",METHOD["robin"],)~" + parameter + "]]";
  };
  for (const char* parameter : {R"~(PARAMETER["lat_0"])~", R"~(PARAMETER["lon_0","east"])~"}) {
    const auto r = parse_wkt(projcrs(parameter));
    ASSERT_FALSE(r) << parameter;
    EXPECT_EQ(r.error().kind(), ProjError::IllegalParameterValue) << parameter;
  }
  // A bare word is no value of any parameter.
  const auto word = parse_wkt(projcrs(R"~(PARAMETER["Latitude of natural origin",L09GN])~"));
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().text(), R"~(PARAMETER "Latitude of natural origin" has the word L09GN where its value stands)~");
  for (const char* parameter : {R"~(PARAMETER["lon_0","10d30'"])~", R"~(PARAMETER["lon_wrap"])~"})
    EXPECT_TRUE(read(projcrs(parameter)).to_proj_string()) << parameter;
}

// A latitude beyond a pole or a scale factor of zero or below is refused
// under the parameter's name as the text gives it, in WKT2 and WKT1, for a
// method of the table and for a projection outside it; a pole and a tiny
// scale read.
TEST(WktReaderProjected, ValuesThatMeanNothing) {
  const std::string deg = R"~(ANGLEUNIT["degree",0.0174532925199433])~";
  auto wkt2 = [](const std::string& method, const std::string& params) {
    return std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum + R"~(],CONVERSION["c",METHOD[")~" +
           method + "\"]," + params + "]]";
  };
  auto wkt1 = [](const std::string& projection, const std::string& params) {
    return R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["s",6378137,298.257223563]]],PROJECTION[")~" + projection +
           "\"]," + params + "]";
  };
  const std::pair<std::string, const char*> refused[] = {
      {wkt2("Transverse Mercator", R"~(PARAMETER["Latitude of natural origin",95,)~" + deg + "]"),
       "Latitude of natural origin"},
      {wkt2("Transverse Mercator",
            R"~(PARAMETER["Latitude of natural origin",100.0000002,ANGLEUNIT["grad",0.015707963267949]])~"),
       "Latitude of natural origin"},
      {wkt2("Transverse Mercator", R"~(PARAMETER["Scale factor at natural origin",0,SCALEUNIT["unity",1]])~"),
       "Scale factor at natural origin"},
      {wkt2("Transverse Mercator", R"~(PARAMETER["Scale factor at natural origin",-1])~"),
       "Scale factor at natural origin"},
      {wkt2("Polar Stereographic (variant B)", R"~(PARAMETER["Latitude of standard parallel",-120,)~" + deg + "]"),
       "Latitude of standard parallel"},
      {wkt2("Hotine Oblique Mercator (variant B)", R"~(PARAMETER["Scale factor on initial line",0])~"),
       "Scale factor on initial line"},
      {wkt2("robin", R"~(PARAMETER["lat_ts",95])~"), "lat_ts"},
      {wkt2("robin", R"~(PARAMETER["k",0])~"), "k"},
      {wkt1("Transverse_Mercator", R"~(PARAMETER["latitude_of_origin",95],PARAMETER["central_meridian",-2])~"),
       "latitude_of_origin"},
      {wkt1("Transverse_Mercator", R"~(PARAMETER["scale_factor",0])~"), "scale_factor"},
      // Off the pole it is the standard parallel of variant B, still a latitude.
      {wkt1("Polar_Stereographic", R"~(PARAMETER["latitude_of_origin",-95])~"), "latitude_of_origin"},
      {wkt1("Robin", R"~(PARAMETER["standard_parallel_1",91])~"), "standard_parallel_1"},
      {wkt1("Robin", R"~(PARAMETER["scale_factor",-1])~"), "scale_factor"},
  };
  for (const auto& [text, name] : refused) {
    const auto r = parse_wkt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << text;
    EXPECT_NE(r.error().message().find("\"" + std::string(name) + "\""), std::string::npos) << r.error().message();
  }
  // A text value of a PROJ key is read as the PROJ string reads it.
  const auto text_value = parse_wkt(wkt2("robin", R"~(PARAMETER["lat_1","95d"])~"));
  ASSERT_FALSE(text_value);
  EXPECT_EQ(text_value.error(), ProjError::illegal_parameter_value("lat_1"));

  for (const std::string& text :
       {wkt2("Polar Stereographic (variant A)", R"~(PARAMETER["Latitude of natural origin",90,)~" + deg + "]"),
        wkt2("Transverse Mercator",
             R"~(PARAMETER["Latitude of natural origin",-100,ANGLEUNIT["grad",0.015707963267949]])~"),
        wkt2("Transverse Mercator", R"~(PARAMETER["Scale factor at natural origin",1e-9])~"),
        wkt1("Polar_Stereographic", R"~(PARAMETER["latitude_of_origin",-90],PARAMETER["scale_factor",0.994])~")})
    EXPECT_TRUE(read(text).to_proj_string()) << text;
}

TEST(WktReaderProjected, EllipsoidKeysAreNoParametersOfAProjection) {
  // A projection outside the table takes its parameters as PROJ keys; a key
  // that says what the ellipsoid is belongs to the datum, as the PROJ-string
  // reader takes it, and is refused. Before, PARAMETER["e",1] went into the
  // CRS's PROJ string, which did not read (a fuzzer finding, kept in the
  // corpus), and PARAMETER["a",1] quietly made the projection's ellipsoid
  // one of axis 1 m in that string and in the steps built on it.
  const std::string wkt2_head = std::string(R"~(PROJCRS["p",BASEGEOGCRS["b",)~") + kWgs84Datum +
                                R"~(],CONVERSION["c",METHOD["robin"],)~";
  const std::string wkt1_head = R"~(PROJCS["p",GEOGCS["g",DATUM["d",SPHEROID["s",6378137,298.257223563]]],)~"
                                R"~(PROJECTION["robin"],)~";
  for (const char* parameter : {R"~(PARAMETER["e",1])~", R"~(PARAMETER["a",1])~", R"~(PARAMETER["rf",300])~",
                                R"~(PARAMETER["R",6371000])~", R"~(PARAMETER["b"])~", R"~(PARAMETER["ellps","intl"])~"}) {
    for (const std::string& text : {wkt2_head + parameter + "]]", wkt1_head + parameter + "]"}) {
      const auto r = parse_wkt(text);
      if (r) {
        ADD_FAILURE() << text << " read as " << r->to_proj_string().value_or("");
        continue;
      }
      EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << text;
      EXPECT_NE(r.error().message().find("of the ellipsoid, which the datum states"), std::string::npos)
          << r.error().message();
    }
  }
  // The sphere options are the projection's.
  for (const std::string& text : {wkt2_head + R"~(PARAMETER["R_A"]]])~", wkt1_head + R"~(PARAMETER["R_A"]])~"})
    EXPECT_NE(read(text).to_proj_string().value_or("").find("+R_A "), std::string::npos) << text;
}

TEST(WktReaderProjected, ParametersOutsideTheTableAreTheirNamesKeys) {
  // For a method outside the table a parameter whose name gives a PROJ key
  // is that key, in that key's kind of unit, whatever code it carries; the
  // writer gives it back under its name with the name's code, so the text
  // written reads back and settles. Before, False easting with the code of
  // the scale factor became x_0 but took a scale unit, which the text
  // written did not read with (a fuzzer finding, kept in the corpus).
  const std::string base = std::string(R"~(BASEGEOGCRS["b",)~") + kWgs84Datum + "]";
  const struct {
    const char* parameter;
    const char* cs_unit;
    const char* proj;  // in the CRS's PROJ string
  } cases[] = {
      {R"~(PARAMETER["False easting",400000,ID["EPSG",8805]])~", "metre\",1", "+x_0=400000 "},
      {R"~(PARAMETER["False easting",400000,LENGTHUNIT["foot",0.3048],ID["EPSG",8805]])~", "metre\",1",
       "+x_0=121920 "},
      {R"~(PARAMETER["Scale factor at natural origin",0.9996,ID["EPSG",8806]])~", "foot\",0.3048", "+k_0=0.9996 "},
      {R"~(PARAMETER["Latitude of natural origin",49,ID["EPSG",8805]])~", "metre\",1", "+lat_0=49 "},
  };
  for (const auto& c : cases) {
    const std::string text = R"~(PROJCRS["p",)~" + base + R"~(,CONVERSION["c",METHOD["robin"],)~" +
                             c.parameter + R"~(],CS[Cartesian,2],AXIS["E",east],AXIS["N",north],LENGTHUNIT[")~" +
                             c.cs_unit + "]]";
    const Crs crs = read(text);
    const auto proj = crs.to_proj_string();
    ASSERT_TRUE(proj) << text;
    EXPECT_NE(proj->find(c.proj), std::string::npos) << *proj;
    for (const std::uint8_t version : {0, 1, 2}) {
      const auto written = crs.to_wkt(version);
      ASSERT_TRUE(written) << text;
      const auto again = parse_wkt(*written);
      ASSERT_TRUE(again) << *written << ": " << again.error();
      EXPECT_EQ(again->to_proj_string().value_or(""), *proj) << *written;
      EXPECT_EQ(again->to_wkt(version).value_or(""), *written);
    }
  }
}

// ---- Entry, dispatch and the other kinds ----------------------------------

TEST(WktReaderEntry, SyntaxAndRootKeyword) {
  const std::string ok = std::string(R"~(geogcrs["x",)~") + kWgs84Datum + "]";
  for (const std::string& bad :
       {std::string(""), std::string(" \n\t"), std::string("GEOGCRS"), std::string("GEOGCRS[]"), std::string("\"x\""),
        std::string("[GEOGCRS]"), ok + ";", std::string(R"~(GEOGCRSS["x"])~"),
        std::string(R"~(DERIVEDGEOGCRS["x"])~")}) {
    EXPECT_EQ(read_error(bad), ProjError::InvalidCrs) << bad;
  }
  // Each refusal names what it refuses: WKT is never a PROJ string.
  const std::pair<std::string, std::string> named[] = {
      {"GEOGCRS[\"x\",DATUM[\"d\"]", "GEOGCRS is no well-formed WKT"},
      {"GEOGCRS[\"x\"]", "the GEOGCRS \"x\" lacks an element"},
      {"COORDINATEOPERATION[\"op\",SOURCECRS[GEOGCRS[\"x\"]]]", "\"op\" is a coordinate operation, not a CRS"},
      {"CONCATENATEDOPERATION[\"c\"]", "is a coordinate operation, not a CRS"},
      {"GEOGCRS[\"rotated\",BASEGEOGCRS[\"b\"," + std::string(kWgs84Datum) +
           "],DERIVINGCONVERSION[\"r\",METHOD[\"Pole rotation (netCDF CF convention)\"]]]",
       "is derived from its base CRS by the conversion \"Pole rotation (netCDF CF convention)\""},
      {"BOUNDCRS[SOURCECRS[GEOGCRS[\"x\"," + std::string(kWgs84Datum) + "]]]", "a BOUNDCRS has a SOURCECRS and a TARGETCRS"},
      {"FOO[\"x\"]", "the element FOO is no CRS"},
  };
  for (const auto& [text, why] : named) {
    auto r = parse_wkt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs) << text;
    EXPECT_NE(r.error().message().find(why), std::string::npos) << r.error().message();
  }
  // Dates and times stand bare where the grammar lets them (an origin, an
  // extent); a number stays a number.
  const auto t = as<TemporalCrs>(read(
      R"~(TIMECRS["t",TDATUM["Gregorian calendar",TIMEORIGIN[0000-01-01]],CS[TemporalDateTime,1],)~"
      R"~(AXIS["time (T)",future],USAGE[SCOPE["s"],TIMEEXTENT[2013-01-01, 2013-12-31T12:00:00Z]]])~"));
  EXPECT_EQ(t.time_origin, "0000-01-01");
  EXPECT_EQ(as<TemporalCrs>(read(R"~(TIMECRS["t",TDATUM["d",TIMEORIGIN[ 1970-01-01T00:00:00Z ]]])~")).time_origin,
            "1970-01-01T00:00:00Z");
  // CRS kinds no builder reads are refused by name.
  for (const char* kind : {"LOCAL_CS", "PARAMETRICCRS"}) {
    auto r = parse_wkt(std::string(kind) + R"~(["x"])~");
    ASSERT_FALSE(r.has_value()) << kind;
    EXPECT_NE(std::string(r.error().message()).find(kind), std::string::npos) << r.error().message();
  }
  EXPECT_EQ(read(ok).kind(), CrsKind::Geographic);
  EXPECT_EQ(read("GeogCRS" + ok.substr(7)).kind(), CrsKind::Geographic);
  // Whatever follows the root element is not looked at, as long as it tokenizes.
  EXPECT_EQ(read(ok + "]] EXTRA[1] word"), read(ok));
  EXPECT_EQ(read(std::string("BASEGEOGCRS[\"x\",") + kWgs84Datum + "]").kind(), CrsKind::Geographic);
}

TEST(WktReaderEntry, VerticalTemporalEngineering) {
  auto v = as<VerticalCrs>(read(
      R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["depth (D)",down],LENGTHUNIT["foot",0.3048],USAGE[BBOX[1,2,3,4]],ID["EPSG",5703]])~"));
  EXPECT_EQ(v.datum.name, "d");
  EXPECT_EQ(v.cs, CoordinateSystem::vertical_depth({"foot", 0.3048, UnitKind::Linear}));
  EXPECT_EQ(v.identifier, (Identifier{"EPSG", "5703"}));
  EXPECT_TRUE(v.area_of_use);
  EXPECT_EQ(as<VerticalCrs>(read(R"~(VERTCRS["v",VERTICALDATUM[]])~")).datum.name, "v");
  EXPECT_EQ(as<VerticalCrs>(read(R"~(VERTCRS["v",VRF["r"]])~")).datum.name, "r");
  auto ens = as<VerticalCrs>(read(R"~(VERTCRS["v",VDATUM["ignored"],ENSEMBLE["e",MEMBER["m"]]])~"));
  EXPECT_EQ(ens.datum.name, "e");
  ASSERT_TRUE(ens.datum.ensemble);
  EXPECT_EQ(ens.datum.ensemble->members.size(), 1u);

  // The axis points up or down, in the unit of the AXIS, else of the CRS,
  // else in metres; WKT1 gives one UNIT for the VERT_CS.
  const UnitOfMeasure us_ft{"US survey foot", 0.304800609601219, UnitKind::Linear};
  const struct {
    const char* text;
    CoordinateSystem cs;
  } axes[] = {
      {R"~(VERTCRS["v",VDATUM["d"]])~", CoordinateSystem::vertical_up_metre()},
      {R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["gravity-related height (H)",up,)~"
       R"~(LENGTHUNIT["US survey foot",0.304800609601219]]])~",
       CoordinateSystem::vertical_with_unit(us_ft)},
      {R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["depth (D)",DOWN,LENGTHUNIT["metre",1]],)~"
       R"~(LENGTHUNIT["foot",0.3048]])~",
       CoordinateSystem::vertical_depth(UnitOfMeasure::metre())},
      {R"~(VERT_CS["v",VERT_DATUM["d",2005],UNIT["US survey foot",0.304800609601219],AXIS["Depth",DOWN]])~",
       CoordinateSystem::vertical_depth(us_ft)},
      {R"~(VERT_CS["v",VERT_DATUM["d",2005],UNIT["metre",1],AXIS["Gravity-related height",UP]])~",
       CoordinateSystem::vertical_up_metre()},
  };
  for (const auto& a : axes) EXPECT_EQ(as<VerticalCrs>(read(a.text)).cs, a.cs) << a.text;
  // A compound CRS's vertical component keeps its axis.
  const auto depth_in_compound = as<CompoundCrs>(read(std::string(R"~(COMPOUNDCRS["c",GEOGCRS["g",)~") + kWgs84Datum +
                                                      R"~(],VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["depth (D)",down,)~"
                                                      R"~(LENGTHUNIT["US survey foot",0.304800609601219]]]])~"));
  ASSERT_EQ(depth_in_compound.components.size(), 2u);
  EXPECT_EQ(as<VerticalCrs>(depth_in_compound.components[1]).cs, CoordinateSystem::vertical_depth(us_ft));

  auto v1 = as<VerticalCrs>(read(R"~(VERT_CS["v"])~"));
  EXPECT_EQ(v1.datum.name, "v");
  EXPECT_EQ(v1.cs, CoordinateSystem::vertical_up_metre());
  auto v1d = as<VerticalCrs>(read(R"~(VERTCS["v",VERT_DATUM["Ordnance Datum Newlyn",2005],AUTHORITY["EPSG","5701"]])~"));
  EXPECT_EQ(v1d.datum.name, "Ordnance Datum Newlyn");
  EXPECT_EQ(v1d.identifier, (Identifier{"EPSG", "5701"}));

  EXPECT_EQ(as<TemporalCrs>(read(R"~(TIMECRS["t"])~")),
            (TemporalCrs{"t", "unknown", "2000-01-01T00:00:00Z", "year", std::nullopt}));
  TemporalCrs days{"t", "Gregorian", "0000-01-01", "day", Identifier{"X", "t1"}};
  days.time_unit_factor = 86400;
  days.cs_type = "TemporalMeasure";
  days.axis_name = "Time (T)";
  EXPECT_EQ(as<TemporalCrs>(read(R"~(TIMECRS["t",TDATUM["Gregorian",TIMEORIGIN["0000-01-01"]],)~"
                                 R"~(CS[TemporalMeasure,1],AXIS["Time (T)",future],TIMEUNIT["day",86400],ID["X","t1"]])~")),
            days);
  // A unit inside the axis is the axis's unit.
  EXPECT_EQ(as<TemporalCrs>(read(R"~(TIMECRS["t",TDATUM["Gregorian",TIMEORIGIN["0000-01-01"]],)~"
                                 R"~(CS[temporalMeasure,1],AXIS["Time (T)",future,TIMEUNIT["day",86400]],ID["X","t1"]])~")),
            days);
  TemporalCrs nameless{"t", "unknown", "2000-01-01T00:00:00Z", "unknown", std::nullopt};
  nameless.time_unit_factor = 1;
  EXPECT_EQ(as<TemporalCrs>(read(R"~(TIMECRS["t",TIMEDATUM[],UNIT[1]])~")), nameless);

  const EngineeringCrs en{"e", "unknown", std::nullopt, CoordinateSystem::cartesian_2d_en_metre()};
  EXPECT_EQ(as<EngineeringCrs>(read(R"~(ENGCRS["e"])~")), en);
  EXPECT_EQ(as<EngineeringCrs>(read(R"~(ENGINEERINGCRS["e",EDATUM["x"],CS[Cartesian,2]])~")).cs, en.cs);
  // Three axes in feet, in their order and directions.
  const auto three = as<EngineeringCrs>(read(
      R"~(ENGCRS["e",EDATUM["x"],CS[Cartesian,3],AXIS["x",south],AXIS["y",west],AXIS["z",up],)~"
      R"~(LENGTHUNIT["foot",0.3048]])~"));
  ASSERT_EQ(three.cs.axes.size(), 3u);
  EXPECT_EQ(three.cs.axes[1].direction, AxisDirection::West);
  EXPECT_EQ(three.cs.axes[2].unit, (UnitOfMeasure{"foot", 0.3048, UnitKind::Linear}));
  EXPECT_EQ(Crs(three).axis_info(2), (AxisInfo{"z", "", AxisDirection::Up, "foot", 0.3048}));

  // What an engineering or temporal CRS cannot keep is refused, by name.
  const std::pair<std::string, std::string> refused[] = {
      {R"~(ENGCRS["e",EDATUM["x"],CS[polar,2],AXIS["d",awayFrom],AXIS["a",clockwise]])~", "coordinate system polar"},
      {R"~(ENGCRS["e",EDATUM["x"],CS[Cartesian,3],AXIS["x",east],AXIS["y",north]])~", "has 2 axes"},
      // (A fuzzer's finding: one axis without a CS was read, and written as a
      // CS of one dimension that did not read back.)
      {R"~(ENGCRS["e",EDATUM["x"],AXIS["N",north]])~", "has 1 axes: only a Cartesian coordinate system of 2 or 3"},
      {R"~(ENGCRS["e",EDATUM["x"],CS[Cartesian,1],AXIS["N",north]])~", "has 1 axes"},
      {R"~(ENGCRS["e",EDATUM["x"],CS[Cartesian,2],AXIS["x",east],AXIS["y",north],ANGLEUNIT["degree",0.0174532925199433]])~",
       "no unit of an engineering coordinate system"},
      {R"~(TIMECRS["t",TDATUM["d"],CS[Cartesian,1],AXIS["t",future]])~", "where a temporal one of 1 is needed"},
      {R"~(TIMECRS["t",TDATUM["d"],CS[TemporalCount,1],AXIS["t",up]])~", "no direction of a temporal"},
      {R"~(TIMECRS["t",TDATUM["d"],CS[TemporalCount,1],AXIS["t",future],LENGTHUNIT["metre",1]])~",
       "where a time unit is needed"},
  };
  for (const auto& [text, why] : refused) {
    auto r = parse_wkt(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message().find(why), std::string::npos) << r.error().message();
  }
}

TEST(WktReaderEntry, Compound) {
  const std::string projcs =
      R"~(PROJCS["p",GEOGCS["g",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Mercator_1SP"]])~";
  auto c = as<CompoundCrs>(read(R"~(COMPD_CS["x",)~" + projcs + R"~(,VERT_CS["v"],AUTHORITY["EPSG","9999"]])~"));
  ASSERT_EQ(c.components.size(), 2u);
  EXPECT_EQ(c.components[0].kind(), CrsKind::Projected);
  EXPECT_EQ(c.components[1].kind(), CrsKind::Vertical);
  EXPECT_EQ(c.identifier, (Identifier{"EPSG", "9999"}));

  EXPECT_TRUE(as<CompoundCrs>(read(R"~(COMPOUNDCRS["x"])~")).components.empty());
  auto three = as<CompoundCrs>(read(std::string(R"~(COMPOUNDCRS["x",VERTCRS["a"],BASEGEOGCRS["b",)~") + kWgs84Datum +
                                    R"~(],REMARK["r"],TIMECRS["t"],ENGCRS["e"],USAGE[BBOX[1,2,3,4]]])~"));
  ASSERT_EQ(three.components.size(), 3u);
  EXPECT_EQ(three.components[1].kind(), CrsKind::Temporal);
  EXPECT_TRUE(three.area_of_use);
  // The first failing component fails the whole compound.
  EXPECT_EQ(read_error(R"~(COMPOUNDCRS["x",VERTCRS["a"],GEOGCRS["b"]])~"), ProjError::InvalidCrs);
}

// A vertical CRS is the third coordinate of a CRS of two: beside a
// geocentric CRS or a geographic CRS with a height it would be a second one.
TEST(WktReaderEntry, CompoundOfTwoHeightsIsRefused) {
  const std::string vertical = R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["H",up,LENGTHUNIT["metre",1]]])~";
  const std::string geographic_3d =
      std::string(R"~(GEOGCRS["g",)~") + kWgs84Datum +
      R"~(,CS[ellipsoidal,3],AXIS["lat",north,ANGLEUNIT["degree",0.0174532925199433]],)~"
      R"~(AXIS["lon",east,ANGLEUNIT["degree",0.0174532925199433]],AXIS["h",up,LENGTHUNIT["foot",0.3048]]])~";
  const std::string geocentric = std::string(R"~(GEODCRS["c",)~") + kWgs84Datum +
                                 R"~(,CS[Cartesian,3],AXIS["X",geocentricX],AXIS["Y",geocentricY],)~"
                                 R"~(AXIS["Z",geocentricZ],LENGTHUNIT["metre",1]])~";
  for (const std::string& first : {geographic_3d, geocentric}) {
    const auto r = parse_wkt(R"~(COMPOUNDCRS["c",)~" + first + "," + vertical + "]");
    ASSERT_FALSE(r) << first;
    EXPECT_NE(r.error().message().find("which has a third coordinate of its own"), std::string::npos)
        << r.error().message();
  }
}

// A GEOIDMODEL is the grid the vertical CRS's heights are above: named by
// its file, or found for its identifier by the registry the reader is
// given; one the registry does not resolve, or without a registry to ask,
// is refused naming it, as is a geoid of a vertical CRS alone.
TEST(WktReaderEntry, GeoidModels) {
  const auto compound = [](const std::string& model) {
    return std::string(R"~(COMPOUNDCRS["c",GEOGCRS["g",)~") + kWgs84Datum +
           R"~(,CS[ellipsoidal,2],AXIS["lat",north,ANGLEUNIT["degree",0.0174532925199433]],)~"
           R"~(AXIS["lon",east,ANGLEUNIT["degree",0.0174532925199433]]],)~"
           R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["H",up,LENGTHUNIT["metre",1]],)~" +
           model + "]]";
  };
  const auto geoid = [](const Crs& crs) {
    return as<VerticalCrs>(as<CompoundCrs>(crs).components.at(1)).datum.geoidgrids;
  };
  EXPECT_EQ(geoid(read(compound(R"~(GEOIDMODEL["g.gtx"])~"))), "g.gtx");

  const std::string by_code = compound(R"~(GEOIDMODEL["Model",ID["EPSG",1234]])~");
  const auto unresolved = parse_wkt(by_code);
  ASSERT_FALSE(unresolved);
  EXPECT_NE(unresolved.error().message().find(R"~("Model" (EPSG:1234) is known by its identifier only)~"),
            std::string::npos);
  const wkt::parser::GeoidModelLookup registry =
      [](const Identifier& id) -> tervane_core::ProjResult<std::optional<std::string>> {
    if (id.code == "1234") return std::optional<std::string>("model.tif");
    return std::optional<std::string>();
  };
  const auto resolved = parse_wkt(by_code, &registry);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(geoid(*resolved), "model.tif");
  const auto unknown = parse_wkt(compound(R"~(GEOIDMODEL["Other",ID["EPSG",99]])~"), &registry);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message().find(R"~(the GEOIDMODEL "Other" (EPSG:99) is no geoid model)~"),
            std::string::npos);

  const auto alone = parse_wkt(R"~(VERTCRS["v",VDATUM["d"],CS[vertical,1],AXIS["H",up],GEOIDMODEL["g.gtx"]])~");
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().message().find("applies only in a compound CRS"), std::string::npos);
}

TEST(WktReaderEntry, Bound) {
  const std::string src = std::string(R"~(GEOGCRS["ED50",DATUM["European Datum 1950",)~"
                                      R"~(ELLIPSOID["International 1924",6378388,297]]])~");
  const std::string tgt = std::string(R"~(GEOGCRS["WGS 84",)~") + kWgs84Datum + "]";
  const std::string head = "BOUNDCRS[SOURCECRS[" + src + "],TARGETCRS[" + tgt + "],";
  const std::string translations =
      R"~(PARAMETER["X-axis translation",-168],PARAMETER["y_axis_translation",-60],PARAMETER["ZAXISTRANSLATION",320])~";

  auto b = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["m"],)~" + translations + "],ID[\"A\",1]]"));
  EXPECT_EQ(b.name, "ED50");
  EXPECT_EQ(b.source_crs->name(), "ED50");
  EXPECT_EQ(b.target_crs->name(), "WGS 84");
  EXPECT_EQ(b.identifier, (Identifier{"A", "1"}));
  ASSERT_TRUE(b.transformation);
  EXPECT_EQ(*b.transformation, (DatumShift{DatumShiftKind::ThreeParameter, -168, -60, 320}));

  auto b7 = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",)~" + translations +
                              R"~(,PARAMETER["Scale difference",1.0000024],PARAMETER["X-axis translation",-87]]])~"));
  ASSERT_TRUE(b7.transformation);
  EXPECT_EQ(b7.transformation->form, DatumShiftKind::SevenParameter);
  EXPECT_EQ(b7.transformation->tx, -87);
  EXPECT_NEAR(b7.transformation->ds, 2.4, 1e-9);

  // Values are converted from their units; a coordinate-frame method gives
  // its rotations the other sign (shifts are stored position-vector).
  auto units = as<BoundCrs>(read(
      head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["Coordinate Frame rotation (geog2D domain)"],)~"
             R"~(PARAMETER["X-axis translation",1,LENGTHUNIT["kilometre",1000]],)~"
             R"~(PARAMETER["X-axis rotation",0.000001,ANGLEUNIT["radian",1]],)~"
             R"~(PARAMETER["Y-axis rotation",0.5,ANGLEUNIT["arc-second",4.84813681109536E-06]],)~"
             R"~(PARAMETER["Scale difference",-20.489,SCALEUNIT["parts per million",1E-06]],)~"
             R"~(PARAMETER["Z-axis rotation",-0.25]]])~"));
  ASSERT_TRUE(units.transformation);
  EXPECT_EQ(units.transformation->tx, 1000);
  EXPECT_NEAR(units.transformation->rx, -0.000001 / 4.84813681109536e-06, 1e-12);
  EXPECT_EQ(units.transformation->ry, -0.5);
  EXPECT_EQ(units.transformation->rz, 0.25);
  EXPECT_EQ(units.transformation->ds, -20.489);
  auto unity = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",)~"
                                        R"~(PARAMETER["Scale difference",0.000003,SCALEUNIT["unity",1]]]])~"));
  EXPECT_NEAR(unity.transformation->ds, 3, 1e-9);

  auto zero = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",PARAMETER["X-axis translation",0]]])~"));
  EXPECT_EQ(zero.transformation, (DatumShift{DatumShiftKind::Wgs84}));
  EXPECT_EQ(zero.transformation->form, DatumShiftKind::Wgs84);
  auto rot = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",PARAMETER["Z-axis rotation",0]]])~"));
  EXPECT_EQ(rot.transformation->form, DatumShiftKind::SevenParameter);
  EXPECT_EQ(as<BoundCrs>(read("BOUNDCRS[SOURCECRS[" + src + "],TARGETCRS[" + tgt + "]]")).transformation,
            std::nullopt);

  // Without units the values are in the method's usual ones: metres,
  // arc-seconds and parts per million, as ISO 19162 writes them; a scale
  // within a thousandth of 1 is the scale factor some writers give.
  const std::string osgb36 =
      R"~(PARAMETER["X-axis translation",446.448],PARAMETER["Y-axis translation",-125.157],)~"
      R"~(PARAMETER["Z-axis translation",542.06],PARAMETER["X-axis rotation",0.15],)~"
      R"~(PARAMETER["Y-axis rotation",0.247],PARAMETER["Z-axis rotation",0.842],)~";
  const struct {
    const char* method;
    const char* scale;
    double rx, ds;
  } unitless[] = {
      {"Position Vector transformation (geog2D domain)", R"~(PARAMETER["Scale difference",-20.489])~", 0.15, -20.489},
      {"Coordinate Frame rotation (geog2D domain)", R"~(PARAMETER["Scale difference",-20.489])~", -0.15, -20.489},
      {"Position Vector transformation (geog2D domain)", R"~(PARAMETER["Scale difference",0.9999795110])~", 0.15,
       -20.489},
      {"Position Vector transformation (geog2D domain)",
       R"~(PARAMETER["Scale difference",0.9999795110,SCALEUNIT["unity",1]])~", 0.15, -20.489},
      {"Position Vector transformation (geog2D domain)",
       R"~(PARAMETER["Scale difference",1.0000024,SCALEUNIT["parts per million",1E-06]])~", 0.15, 1.0000024},
      {"Position Vector transformation (geog2D domain)",
       R"~(PARAMETER["Scale difference",1000000,SCALEUNIT["parts per million",1E-06]])~", 0.15, 1000000},
      {"Position Vector transformation (geog2D domain)",
       R"~(PARAMETER["Scale difference",9.71,SCALEUNIT["parts per billion",1E-09]])~", 0.15, 0.00971},
  };
  for (const auto& u : unitless) {
    SCOPED_TRACE(u.scale);
    auto shifted = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD[")~" + u.method + "\"]," +
                                       osgb36 + u.scale + "]]"));
    ASSERT_TRUE(shifted.transformation);
    EXPECT_EQ(shifted.transformation->tx, 446.448);
    EXPECT_EQ(shifted.transformation->rx, u.rx);
    EXPECT_NEAR(shifted.transformation->ds, u.ds, 1e-6);
  }

  // A transformation that is more than such a shift would be applied without
  // its grid, its other parameters, or to a target that is not WGS 84: it is
  // refused, and says so.
  const std::string ed50_tgt = "GEOGCRS[\"ED50\",DATUM[\"European Datum 1950\",ELLIPSOID[\"Intl\",6378388,297]]]";
  for (const std::string& unusable :
       {head + R"~(ABRIDGEDTRANSFORMATION["t",PARAMETER["Other",1]]])~",
        head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["NADCON"],PARAMETERFILE["Latitude difference )~"
               R"~(file","conus.las"]]])~",
        // A geoid for a CRS without heights.
        head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["g"],PARAMETERFILE["Geoid (height correction) model )~"
               R"~(file","g.gtx"]]])~",
        head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["Molodensky-Badekas (PV geog2D domain)"],)~" + osgb36 +
            R"~(PARAMETER["Scale difference",-20.489],PARAMETER["Ordinate 1 of evaluation point",3900000]]])~",
        head + R"~(ABRIDGEDTRANSFORMATION["t",METHOD["Time-dependent Position Vector tfm (geocentric)"],)~" +
            osgb36 + R"~(PARAMETER["Scale difference",-20.489],PARAMETER["Rate of change of X-axis translation",1]]])~",
        "BOUNDCRS[SOURCECRS[" + src + "],TARGETCRS[" + ed50_tgt + "],ABRIDGEDTRANSFORMATION[\"t\"," +
            translations + "]]"}) {
    auto r = parse_wkt(unusable);
    ASSERT_FALSE(r) << unusable;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs);
    EXPECT_NE(r.error().message().find("transformation of a bound CRS"), std::string::npos) << r.error().message();
  }

  // A value that is no number, and a scale factor 1 + ds of zero or below
  // (every point through the Earth's centre or onto it), are refused by the
  // parameter's name; a factor just above zero still builds.
  const struct {
    const char* parameter;
    const char* why;
  } meaningless[] = {
      {R"~(PARAMETER["X-axis translation",oops])~", R"~(PARAMETER "X-axis translation" has the word oops)~"},
      {R"~(PARAMETER["X-axis translation","-87"])~", R"~(PARAMETER "X-axis translation" has the text "-87")~"},
      {R"~(PARAMETER["X-axis translation","east"])~", R"~(parameter "X-axis translation" of the bound CRS's )~"
                                                       "transformation has no number"},
      {R"~(PARAMETER["Z-axis rotation",nan,ANGLEUNIT["arc-second",4.84813681109536E-06]])~",
       R"~(PARAMETER "Z-axis rotation" has the word nan)~"},
      {R"~(PARAMETER["Scale difference",-2000000])~",
       R"~(parameter "Scale difference" of the bound CRS's transformation is -2000000 ppm)~"},
      {R"~(PARAMETER["Scale difference",-1000000,SCALEUNIT["parts per million",1E-06]])~",
       R"~("Scale difference" of the bound CRS's transformation is -1000000 ppm)~"},
      {R"~(PARAMETER["Scale difference",-1.5,SCALEUNIT["unity",1]])~",
       R"~("Scale difference" of the bound CRS's transformation is -1500000 ppm)~"},
  };
  for (const auto& m : meaningless) {
    auto r = parse_wkt(head + R"~(ABRIDGEDTRANSFORMATION["t",)~" + osgb36 + m.parameter + "]]");
    ASSERT_FALSE(r) << m.parameter;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidCrs);
    EXPECT_NE(r.error().message().find(m.why), std::string::npos) << r.error().message();
  }
  auto nearly = as<BoundCrs>(read(head + R"~(ABRIDGEDTRANSFORMATION["t",)~" + osgb36 +
                                  R"~(PARAMETER["Scale difference",-999999,SCALEUNIT["parts per million",1E-06]]]])~"));
  EXPECT_EQ(nearly.transformation->ds, -999999);

  for (const std::string& bad : {"BOUNDCRS[SOURCECRS[" + src + "]]", "BOUNDCRS[TARGETCRS[" + tgt + "]]",
                                 "BOUNDCRS[SOURCECRS[\"x\"],TARGETCRS[" + tgt + "]]",
                                 "BOUNDCRS[SOURCECRS[" + src + "],TARGETCRS[GEOGCRS[\"w\"]]]",
                                 "BOUNDCRS[SOURCECRS[FOO[1]],TARGETCRS[" + tgt + "]]"}) {
    EXPECT_EQ(read_error(bad), ProjError::InvalidCrs) << bad;
  }
}

// A bound CRS around a compound one is the shift of its horizontal
// component: the compound CRS stays a compound CRS, its first component bound.
TEST(WktReaderEntry, BoundAroundACompound) {
  const std::string src = std::string(R"~(GEOGCRS["ED50",DATUM["European Datum 1950",)~"
                                      R"~(ELLIPSOID["International 1924",6378388,297]]])~");
  const std::string tgt = std::string(R"~(GEOGCRS["WGS 84",)~") + kWgs84Datum + "]";
  const Crs c = read("BOUNDCRS[SOURCECRS[COMPOUNDCRS[\"c\"," + src + R"~(,VERTCRS["v",VDATUM["d"]]]],TARGETCRS[)~" +
                     tgt + R"~(],ABRIDGEDTRANSFORMATION["t",PARAMETER["X-axis translation",-87]]])~");
  const auto& compound = as<CompoundCrs>(c);
  EXPECT_EQ(compound.name, "c");
  ASSERT_EQ(compound.components.size(), 2u);
  const auto& bound = as<BoundCrs>(compound.components[0]);
  EXPECT_EQ(bound.name, "ED50");
  EXPECT_EQ(bound.source_crs->kind(), CrsKind::Geographic);
  EXPECT_EQ(bound.transformation, (DatumShift{DatumShiftKind::ThreeParameter, -87}));
  EXPECT_EQ(compound.components[1].kind(), CrsKind::Vertical);
}

TEST(WktReaderEntry, NestingIsBounded) {
  // Compound and bound CRSs recurse through the builders; the element depth
  // limit bounds them too.
  auto nested = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += "COMPOUNDCRS[\"c\",";
    s += "VERTCRS[\"v\"]";
    for (std::size_t i = 0; i < levels; ++i) s += "]";
    return s;
  };
  auto ok = parse_wkt(nested(63));
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_error(nested(64)), ProjError::InvalidCrs);
  EXPECT_EQ(read_error(nested(200000)), ProjError::InvalidCrs);
  std::string bound;
  for (int i = 0; i < 100000; ++i) bound += "BOUNDCRS[SOURCECRS[";
  EXPECT_EQ(read_error(bound), ProjError::InvalidCrs);
}

TEST(WktReaderEntry, FromWktForwards) {
  auto r = Crs::from_wkt(R"~(VERT_CS["v"])~");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind(), CrsKind::Vertical);
  auto e = Crs::from_wkt("nonsense");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), ProjError::InvalidCrs);
}

}  // namespace
