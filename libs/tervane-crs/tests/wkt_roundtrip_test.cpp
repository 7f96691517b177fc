// Read -> write -> read over hand-written WKT1, WKT2:2015 and WKT2:2019 texts
// of every CRS kind the reader knows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tervane_crs/crs.hpp"

namespace {

using namespace tervane_crs;

// One row of the table the tests run over. Rows are aggregates filled in field order, so a new
// field has to be added to each initializer in kSamples as well.
struct Sample {
  // Printed by SCOPED_TRACE when a check fails, and also used for selection:
  // ProjectedUnitSurvivesEveryFlavour picks the projected rows whose label contains "feet", so
  // renaming a row can change what that test covers.
  const char* label;
  const char* text;
  // The kind expected from the first read of the text. Kinds after a write may differ from it and
  // come from written_kind instead. ProjectedValuesSurvive uses this field to choose its rows, so
  // a projected base inside a compound or derived CRS is not picked up there.
  CrsKind kind;
  // Whether the text already holds only what the WKT2 writer draws, so that
  // the value read back from WKT2:2019 equals the first one.
  bool canonical_wkt2;
};

// The order of the rows matters: later tests take rows 0 (plain GEOGCS), 1 (GEOGCS with TOWGS84),
// 5 (COMPD_CS) and 14 (BOUNDCRS) by index, so new rows belong at the end. The raw strings need the
// ~ delimiter because axis names such as "easting (X)" contain a closing parenthesis followed by a
// quote, which would end a plain raw string early.
const Sample kSamples[] = {
    {"wkt1 geogcs", R"~(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,
        AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],
        UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],
        AUTHORITY["EPSG","4326"]])~",
     CrsKind::Geographic, false},
    {"wkt1 geogcs towgs84", R"~(GEOGCS["DHDN",DATUM["Deutsches_Hauptdreiecksnetz",SPHEROID["Bessel 1841",6377397.155,
        299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0],
        UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4314"]])~",
     CrsKind::Geographic, false},
    {"wkt1 projcs utm", R"~(PROJCS["WGS 84 / UTM zone 32N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,
        298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],
        PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],
        PARAMETER["false_easting",500000],PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],
        AXIS["Northing",NORTH],AUTHORITY["EPSG","32632"]])~",
     CrsKind::Projected, false},
    {"wkt1 projcs lcc feet", R"~(PROJCS["NAD83 / Texas North Central (ftUS)",GEOGCS["NAD83",
        DATUM["North_American_Datum_1983",SPHEROID["GRS 1980",6378137,298.257222101],TOWGS84[0,0,0,0,0,0,0]],
        PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Lambert_Conformal_Conic_2SP"],
        PARAMETER["standard_parallel_1",33.96666666666667],PARAMETER["standard_parallel_2",32.13333333333333],
        PARAMETER["latitude_of_origin",31.66666666666667],PARAMETER["central_meridian",-98.5],
        PARAMETER["false_easting",1968500],PARAMETER["false_northing",6561666.667],
        UNIT["US survey foot",0.3048006096012192],AUTHORITY["EPSG","2276"]])~",
     CrsKind::Projected, false},
    {"wkt1 geoccs", R"~(GEOCCS["WGS 84 geocentric",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],
        PRIMEM["Greenwich",0],UNIT["metre",1],AXIS["Geocentric X",OTHER],AXIS["Geocentric Y",OTHER],
        AXIS["Geocentric Z",NORTH],AUTHORITY["EPSG","4978"]])~",
     CrsKind::Geocentric, false},
    {"wkt1 compd_cs", R"~(COMPD_CS["OSGB 1936 / British National Grid + ODN height",PROJCS["OSGB 1936 / British National Grid",
        GEOGCS["OSGB 1936",DATUM["OSGB_1936",SPHEROID["Airy 1830",6377563.396,299.3249646],
        TOWGS84[446.448,-125.157,542.06,0.15,0.247,0.842,-20.489]],PRIMEM["Greenwich",0],
        UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",49],
        PARAMETER["central_meridian",-2],PARAMETER["scale_factor",0.9996012717],PARAMETER["false_easting",400000],
        PARAMETER["false_northing",-100000],UNIT["metre",1]],VERT_CS["ODN height",
        VERT_DATUM["Ordnance Datum Newlyn",2005],UNIT["metre",1],AXIS["Gravity-related height",UP],
        AUTHORITY["EPSG","5701"]],AUTHORITY["EPSG","7405"]])~",
     CrsKind::Compound, false},
    {"wkt2-2015 geodcrs", R"~(GEODCRS["ETRS89",DATUM["European Terrestrial Reference System 1989",
        ELLIPSOID["GRS 1980",6378137,298.257222101,LENGTHUNIT["metre",1.0]]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],
        AXIS["latitude",north,ORDER[1]],AXIS["longitude",east,ORDER[2]],
        ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",4258]])~",
     CrsKind::Geographic, true},
    {"wkt2-2015 projcrs laea", R"~(PROJCRS["ETRS89 / LAEA Europe",BASEGEODCRS["ETRS89",
        DATUM["European Terrestrial Reference System 1989",ELLIPSOID["GRS 1980",6378137,298.257222101,
        LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4258]],
        CONVERSION["Europe Equal Area 2001",METHOD["Lambert Azimuthal Equal Area",ID["EPSG",9820]],
        PARAMETER["Latitude of natural origin",52,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Longitude of natural origin",10,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["False easting",4321000,LENGTHUNIT["metre",1]],
        PARAMETER["False northing",3210000,LENGTHUNIT["metre",1]]],
        CS[Cartesian,2],AXIS["northing (Y)",north,ORDER[1]],AXIS["easting (X)",east,ORDER[2]],
        LENGTHUNIT["metre",1],ID["EPSG",3035]])~",
     CrsKind::Projected, false},
    {"wkt2-2019 geogcrs ensemble 3d", R"~(GEOGCRS["WGS 84",ENSEMBLE["World Geodetic System 1984 ensemble",
        MEMBER["World Geodetic System 1984 (Transit)"],MEMBER["World Geodetic System 1984 (G730)"],
        ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]],ENSEMBLEACCURACY[2.0]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,3],
        AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],
        AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],
        AXIS["ellipsoidal height (h)",up,ORDER[3],LENGTHUNIT["metre",1]],
        USAGE[SCOPE["Geodesy. Navigation and positioning using GPS satellite system."],AREA["World."],
        BBOX[-90,-180,90,180]],ID["EPSG",4979]])~",
     CrsKind::Geographic, true},
    {"wkt2-2019 geodcrs cartesian", R"~(GEODCRS["ITRF2014",DATUM["International Terrestrial Reference Frame 2014",
        ELLIPSOID["GRS 1980",6378137,298.257222101,LENGTHUNIT["metre",1]]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[Cartesian,3],
        AXIS["(X)",geocentricX,ORDER[1],LENGTHUNIT["metre",1]],AXIS["(Y)",geocentricY,ORDER[2],LENGTHUNIT["metre",1]],
        AXIS["(Z)",geocentricZ,ORDER[3],LENGTHUNIT["metre",1]],
        USAGE[SCOPE["Geodesy."],AREA["World."],BBOX[-90,-180,90,180]],ID["EPSG",7789]])~",
     CrsKind::Geocentric, true},
    {"wkt2-2019 projcrs tmerc", R"~(PROJCRS["OSGB36 / British National Grid",BASEGEOGCRS["OSGB36",
        DATUM["Ordnance Survey of Great Britain 1936",ELLIPSOID["Airy 1830",6377563.396,299.3249646,
        LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4277]],
        CONVERSION["British National Grid",METHOD["Transverse Mercator",ID["EPSG",9807]],
        PARAMETER["Latitude of natural origin",49,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8801]],
        PARAMETER["Longitude of natural origin",-2,ANGLEUNIT["degree",0.0174532925199433],ID["EPSG",8802]],
        PARAMETER["Scale factor at natural origin",0.9996012717,SCALEUNIT["unity",1],ID["EPSG",8805]],
        PARAMETER["False easting",400000,LENGTHUNIT["metre",1],ID["EPSG",8806]],
        PARAMETER["False northing",-100000,LENGTHUNIT["metre",1],ID["EPSG",8807]]],
        CS[Cartesian,2],AXIS["(E)",east,ORDER[1],LENGTHUNIT["metre",1]],
        AXIS["(N)",north,ORDER[2],LENGTHUNIT["metre",1]],
        USAGE[SCOPE["Engineering survey, topographic mapping."],AREA["United Kingdom (UK) - offshore"],
        BBOX[49.75,-9.01,61.01,2.01]],ID["EPSG",27700]])~",
     CrsKind::Projected, true},
    {"wkt2-2019 projcrs polar stereographic in feet", R"~(PROJCRS["polar",BASEGEOGCRS["g",
        DATUM["d",ELLIPSOID["Clarke 1866",6378206.4,294.978698213898]]],
        CONVERSION["c",METHOD["Polar Stereographic (variant A)"],
        PARAMETER["Latitude of natural origin",90,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Longitude of natural origin",-150,ANGLEUNIT["degree",0.0174532925199433]],
        PARAMETER["Scale factor at natural origin",0.994,SCALEUNIT["unity",1]],
        PARAMETER["False easting",2000000,LENGTHUNIT["US survey foot",0.304800609601219]],
        PARAMETER["False northing",2000000,LENGTHUNIT["US survey foot",0.304800609601219]]],
        CS[Cartesian,2],AXIS["easting (X)",south,ORDER[1],LENGTHUNIT["US survey foot",0.304800609601219]],
        AXIS["northing (Y)",south,ORDER[2],LENGTHUNIT["US survey foot",0.304800609601219]]])~",
     CrsKind::Projected, false},
    {"wkt2-2019 vertcrs", R"~(VERTCRS["EGM2008 height",VDATUM["EGM2008 geoid"],CS[vertical,1],
        AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]],
        USAGE[SCOPE["Geodesy."],AREA["World."],BBOX[-90,-180,90,180]],ID["EPSG",3855]])~",
     CrsKind::Vertical, true},
    {"wkt2-2019 compoundcrs", R"~(COMPOUNDCRS["WGS 84 + EGM2008 height",GEOGCRS["WGS 84",
        DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],
        AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],
        AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]]],
        VERTCRS["EGM2008 height",VDATUM["EGM2008 geoid"],CS[vertical,1],
        AXIS["gravity-related height (H)",up,LENGTHUNIT["metre",1]]],
        USAGE[SCOPE["Geodesy."],AREA["World."],BBOX[-90,-180,90,180]],ID["EPSG",9518]])~",
     CrsKind::Compound, true},
    {"wkt2-2019 boundcrs", R"~(BOUNDCRS[SOURCECRS[GEOGCRS["DHDN",DATUM["Deutsches Hauptdreiecksnetz",
        ELLIPSOID["Bessel 1841",6377397.155,299.1528128,LENGTHUNIT["metre",1]]],
        PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],
        AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],
        AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4314]]],
        TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563,
        LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],
        AXIS["latitude",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],
        AXIS["longitude",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]],
        ABRIDGEDTRANSFORMATION["DHDN to WGS 84 (2)",METHOD["Coordinate Frame rotation (geog2D domain)",ID["EPSG",9607]],
        PARAMETER["X-axis translation",598.1,ID["EPSG",8605]],PARAMETER["Y-axis translation",73.7,ID["EPSG",8606]],
        PARAMETER["Z-axis translation",418.2,ID["EPSG",8607]],PARAMETER["X-axis rotation",0.202,ID["EPSG",8608]],
        PARAMETER["Y-axis rotation",0.045,ID["EPSG",8609]],PARAMETER["Z-axis rotation",-2.455,ID["EPSG",8610]],
        PARAMETER["Scale difference",1.0000067,ID["EPSG",8611]]]])~",
     CrsKind::Bound, false},
    {"wkt2-2019 timecrs", R"~(TIMECRS["GPS Time",TDATUM["Time origin",TIMEORIGIN["1980-01-01T00:00:00.0Z"]],
        CS[TemporalDateTime,1],AXIS["time (T)",future],TIMEUNIT["day",1],ID["X","gps"]])~",
     CrsKind::Temporal, true},
    {"wkt2-2019 engcrs", R"~(ENGCRS["Site grid",EDATUM["Site datum"],CS[Cartesian,2],AXIS["E",east],
        AXIS["N",north],ID["X",12]])~",
     CrsKind::Engineering, true},
    {"wkt2-2019 derivedprojcrs", R"~(DERIVEDPROJCRS["Shifted grid",BASEPROJCRS["WGS 84 / UTM zone 33S",
        BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],
        CONVERSION["UTM zone 33S",METHOD["Transverse Mercator"],PARAMETER["Latitude of natural origin",0],
        PARAMETER["Longitude of natural origin",15],PARAMETER["Scale factor at natural origin",0.9996],
        PARAMETER["False easting",500000],PARAMETER["False northing",10000000]]],
        DERIVINGCONVERSION["Offset",METHOD["Affine parametric transformation"],
        PARAMETER["A0",1000,LENGTHUNIT["metre",1]],PARAMETER["A1",1],PARAMETER["A2",0],
        PARAMETER["B0",0,LENGTHUNIT["metre",1]],PARAMETER["B1",0],PARAMETER["B2",1]],CS[Cartesian,2],
        AXIS["(E)",east,ORDER[1],LENGTHUNIT["metre",1]],AXIS["(N)",north,ORDER[2],LENGTHUNIT["metre",1]],
        ID["X",99]])~",
     CrsKind::DerivedProjected, false},
    {"wkt2-2019 vertcrs depth in US feet", R"~(VERTCRS["MLLW depth (ftUS)",VDATUM["Mean Lower Low Water"],
        CS[vertical,1],AXIS["depth (D)",down,LENGTHUNIT["US survey foot",0.304800609601219]],ID["EPSG",6358]])~",
     CrsKind::Vertical, true},
    {"wkt1 vert_cs depth in feet", R"~(VERT_CS["d",VERT_DATUM["Mean Sea Level",2005],UNIT["foot",0.3048],
        AXIS["Depth",DOWN]])~",
     CrsKind::Vertical, false},
};

// Reads a text that is expected to be valid. The check is an EXPECT because gtest's ASSERT macros
// return without a value and so cannot be used in a function that returns one. After a failure the
// caller gets a default Crs and carries on, with the offending text in the log.
Crs read(const std::string& text) {
  auto r = Crs::from_wkt(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Crs();
}

// Counterpart of read. Version 2 is WKT1, while 0 and 1 are the WKT2 flavours, 0 being WKT2:2019.
// A failed write is recorded and yields an empty string, so the read that usually follows reports
// a failure too.
std::string write(const Crs& crs, std::uint8_t version) {
  auto r = crs.to_wkt(version);
  EXPECT_TRUE(r);
  return r ? *r : std::string();
}

// The kind that survives a write in a flavour: WKT1 keeps only the source
// of a bound CRS, and WKT2 writes a datum's shift to WGS 84 as a bound CRS.
CrsKind written_kind(const Crs& crs, std::uint8_t version) {
  // A pointer rather than a copy, so that the loop below can step from a bound CRS to its source,
  // and on through nested ones, until it reaches a CRS that WKT1 can hold. For row 14 that is the
  // DHDN geographic CRS, so the result is Geographic.
  const Crs* c = &crs;
  if (version >= 2) {
    while (const auto* b = c->get_if<BoundCrs>()) c = &*b->source_crs;
    return c->kind();
  }
  // Only these three kinds are wrapped as a whole. A compound CRS with a shifted horizontal part
  // stays Compound, because the bound CRS appears around its component, as BoundShiftSurvivesWkt2
  // checks. The kind test also has to come first, since geodetic_frame() is dereferenced right
  // after it and can be null for other kinds.
  const bool geodetic = c->kind() == CrsKind::Geographic || c->kind() == CrsKind::Geocentric ||
                        c->kind() == CrsKind::Projected;
  if (geodetic && c->geodetic_frame()->towgs84) {
    // A stated shift, zeros included; not the zeros a datum's name gives
    // back.
    const GeodeticReferenceFrame& frame = *c->geodetic_frame();
    // A shift with a non-zero term gives Bound whatever its origin: row 1 has 598.1 as its first
    // term. When all seven terms are zero, as in row 3, shift_from_name alone decides, and only
    // zeros that came from the datum's name leave the kind as it is.
    const DatumShift& t = *frame.towgs84;
    if (t.tx != 0 || t.ty != 0 || t.tz != 0 || t.rx != 0 || t.ry != 0 || t.rz != 0 || t.ds != 0 ||
        !frame.shift_from_name)
      return CrsKind::Bound;
  }
  // Reached for kinds without a frame of their own to wrap, for frames without a shift, and for
  // all-zero shifts taken from the datum's name.
  return c->kind();
}

// Sends each row through each flavour twice, as first, text1, second, text2. The first pass may
// lose detail, so second is compared with first only where the flavour can keep it, while the
// second pass must change nothing at all.
TEST(WktRoundTrip, EverySampleInEveryFlavour) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.label);
    // Reads directly instead of through read so that ASSERT can be used: a sample that cannot be
    // parsed ends the test here, before the reference below is bound to a missing value.
    auto first_r = Crs::from_wkt(s.text);
    ASSERT_TRUE(first_r);
    const Crs& first = *first_r;
    EXPECT_EQ(first.kind(), s.kind);

    // The braces hold ints, and each is converted to the uint8_t that to_wkt takes. The cast in
    // the trace below is needed because a uint8_t would be printed as a character, not as a
    // number.
    for (std::uint8_t version : {0, 1, 2}) {
      SCOPED_TRACE(static_cast<int>(version));
      const std::string text1 = write(first, version);
      const Crs second = read(text1);
      const std::string text2 = write(second, version);
      // One pass reduces a CRS to what the writer draws; from then on
      // writing and reading are exact inverses.
      EXPECT_EQ(text2, text1);
      // Equal texts alone would not show that the reader gives the same value each time, so the
      // value read from text2 is compared as well.
      EXPECT_EQ(read(text2), second);

      EXPECT_EQ(second.kind(), written_kind(first, version));
      // The kinds differ when the writer adds or removes a bound CRS. Row 1 is Geographic at first
      // but comes back from WKT2 as Bound, and row 14 goes from Bound to Geographic through WKT1.
      // Name, identifier and equivalence are compared only when the outer object is still of the
      // same kind.
      if (second.kind() == first.kind()) {
        EXPECT_TRUE(second.is_equivalent(first));
        EXPECT_EQ(second.name(), first.name());
        // Only the presence of an identifier is compared, not its value. For the bound row none is
        // expected after the round trip, whatever the first value reports; its source keeps its
        // own, which BoundShiftSurvivesWkt2 checks.
        EXPECT_EQ(second.identifier().has_value(), first.identifier().has_value() && s.kind != CrsKind::Bound);
      }
      // Vertical, temporal and engineering CRSs have no geodetic frame, hence the null checks. The
      // two ellipsoid numbers are compared without tolerance, so the writer has to print enough
      // digits for the reader to get the same double back.
      if (const auto* frame = first.geodetic_frame(); frame != nullptr && second.geodetic_frame() != nullptr) {
        EXPECT_EQ(second.geodetic_frame()->ellipsoid.a, frame->ellipsoid.a);
        EXPECT_EQ(second.geodetic_frame()->ellipsoid.es, frame->ellipsoid.es);
      }
      // The strictest check, full equality with the first value, applies to version 0 only,
      // because canonical_wkt2 promises nothing about the other two flavours.
      if (s.canonical_wkt2 && version == 0) {
        EXPECT_EQ(second, first);
      }
    }
  }
}

TEST(WktRoundTrip, ProjectedValuesSurvive) {
  // Parameters come back in degrees and metres whatever the source units,
  // and the projection method survives every flavour.
  for (const Sample& s : kSamples) {
    // Skipping the other kinds is also what makes the get_if<ProjectedCrs>() below safe to
    // dereference, as it yields null for a CRS of another kind.
    if (s.kind != CrsKind::Projected) continue;
    SCOPED_TRACE(s.label);
    const Crs first = read(s.text);
    const auto& p1 = *first.get_if<ProjectedCrs>();
    for (std::uint8_t version : {0, 1, 2}) {
      const Crs again = read(write(first, version));
      // WKT2 writes a stated shift as a bound CRS around the projected one.
      const Crs& projected = again.kind() == CrsKind::Bound ? *again.get_if<BoundCrs>()->source_crs : again;
      ASSERT_EQ(projected.kind(), CrsKind::Projected) << static_cast<int>(version);
      const auto& p2 = *projected.get_if<ProjectedCrs>();
      EXPECT_EQ(p2.conversion.proj_method, p1.conversion.proj_method) << static_cast<int>(version);
      // An exact comparison of the PROJ parameters, so unit conversions on the way out and back
      // must cancel. In row 3 the false easting of 1968500 US survey feet is 1968500 * 1200 / 3937
      // = 600000 metres; WKT1 states it in feet again, and it must still return as the same value.
      EXPECT_EQ(p2.conversion.proj_params, p1.conversion.proj_params) << static_cast<int>(version);
      // An ASSERT, because the loop below indexes both lists with the same i and would run past
      // the end of the shorter one.
      ASSERT_EQ(p2.conversion.parameters.size(), p1.conversion.parameters.size()) << static_cast<int>(version);
      for (std::size_t i = 0; i < p1.conversion.parameters.size(); ++i) {
        EXPECT_EQ(p2.conversion.parameters[i].name, p1.conversion.parameters[i].name) << i;
        EXPECT_EQ(p2.conversion.parameters[i].value, p1.conversion.parameters[i].value) << i;
        // Only the kind of unit is compared here, angular, linear or scale. Complete equality of
        // the conversion is checked in ProjectedUnitSurvivesEveryFlavour.
        EXPECT_EQ(p2.conversion.parameters[i].unit.kind, p1.conversion.parameters[i].unit.kind) << i;
      }
    }
  }
}

// Follows a datum shift through its three forms: a bound CRS in WKT2, a bound component inside a
// compound CRS, and TOWGS84 in WKT1.
TEST(WktRoundTrip, BoundShiftSurvivesWkt2) {
  // Row 14, the BOUNDCRS from DHDN to WGS 84. Its method is a coordinate frame rotation, which is
  // what makes the sign checks below meaningful.
  const Crs first = read(kSamples[14].text);
  const auto& b1 = *first.get_if<BoundCrs>();
  ASSERT_TRUE(b1.transformation);
  EXPECT_EQ(b1.transformation->form, DatumShiftKind::SevenParameter);
  // Stored in the position-vector convention: the coordinate-frame
  // rotations of the text change sign.
  EXPECT_EQ(b1.transformation->rx, -0.202);
  EXPECT_EQ(b1.transformation->rz, 2.455);
  // The text gives the scale as a factor, 1.0000067, while the shift holds parts per million:
  // (1.0000067 - 1) * 1e6 = 6.7. Subtracting nearly equal numbers loses digits, hence a tolerance
  // here and exact comparison for the rotations.
  EXPECT_NEAR(b1.transformation->ds, 6.7, 1e-9);
  // WKT1 is left out because it drops the bound CRS, so get_if<BoundCrs>() would give null. Its
  // case follows at the end of the test.
  for (std::uint8_t version : {0, 1}) {
    const Crs again = read(write(first, version));
    const auto& b2 = *again.get_if<BoundCrs>();
    ASSERT_TRUE(b2.transformation);
    // Exact, although the scale was only near 6.7 above: what must be reproduced is the value the
    // reader computed, not the ideal decimal.
    EXPECT_EQ(*b2.transformation, *b1.transformation);
    EXPECT_EQ(b2.source_crs->identifier(), (Identifier{"EPSG", "4314"}));
  }
  // A compound CRS's horizontal shift is kept by a bound component.
  const Crs compound = read(kSamples[5].text);
  ASSERT_EQ(compound.kind(), CrsKind::Compound);
  for (std::uint8_t version : {0, 1}) {
    const Crs again = read(write(compound, version));
    const auto& components = again.get_if<CompoundCrs>()->components;
    ASSERT_EQ(components.size(), 2u);
    // The wrapper goes around the horizontal component and the compound CRS remains the outer
    // object, so there are still two components and the first is now bound.
    ASSERT_EQ(components[0].kind(), CrsKind::Bound);
    EXPECT_EQ(components[0].get_if<BoundCrs>()->transformation, compound.get_if<CompoundCrs>()->components[0].geodetic_frame()->towgs84);
    // Moving the shift from the datum to a bound component must not alter the coordinate
    // definition derived from the compound CRS. Both results are dereferenced, so both strings
    // have to exist.
    EXPECT_EQ(*coordinates_proj_string(again), *coordinates_proj_string(compound));
  }
  // WKT1 keeps it as the TOWGS84 of the source's datum.
  const Crs wkt1 = read(write(first, 2));
  ASSERT_EQ(wkt1.kind(), CrsKind::Geographic);
  // Row 14 and row 1 state the same seven numbers, but row 14 is stored with its rotations
  // negated. TOWGS84 values are stored with the signs they are written with, so this text must
  // carry -0.202 for the first rotation, where row 1 has 0.202.
  EXPECT_EQ(wkt1.geodetic_frame()->towgs84, b1.transformation);
}

// The TOWGS84 of a plain GEOGCS must return unchanged through WKT1, with no bound CRS involved at
// any step.
TEST(WktRoundTrip, Wkt1KeepsTowgs84) {
  const Crs first = read(kSamples[1].text);
  const Crs again = read(write(first, 2));
  ASSERT_NE(again.geodetic_frame(), nullptr);
  // Two missing shifts would compare equal too, so the next check pins the actual numbers of row
  // 1.
  EXPECT_EQ(again.geodetic_frame()->towgs84, first.geodetic_frame()->towgs84);
  EXPECT_EQ(again.geodetic_frame()->towgs84,
            (DatumShift{DatumShiftKind::SevenParameter, 598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7}));
}

// A CRS on a meridian other than Greenwich, and a projected CRS in a unit
// other than the metre, mean something else once either detail is lost; both
// must come back from every flavour exactly as they were.
TEST(WktRoundTrip, PrimeMeridianSurvivesEveryFlavour) {
  // A shared fragment with the datum and meridian but no enclosing keyword; each text below adds
  // its own opening and closing. The meridian is in grads on purpose: a reader that took 2.5969213
  // for degrees would be caught by the longitude check further down.
  const char* kNtf = R"~(DATUM["Nouvelle Triangulation Francaise (Paris)",
      ELLIPSOID["Clarke 1880 (IGN)",6378249.2,293.466021293627]],
      PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]])~";
  // One geographic, one geocentric and one projected CRS. Both of the first two are geodetic, and
  // it is the CS[Cartesian,3] that makes the second one geocentric.
  const std::string texts[] = {
      std::string("GEOGCRS[\"NTF (Paris)\",") + kNtf + "]",
      std::string("GEODCRS[\"NTF (Paris) geocentric\",") + kNtf + ",CS[Cartesian,3]]",
      std::string("PROJCRS[\"NTF (Paris) / Lambert zone II\",BASEGEOGCRS[\"NTF (Paris)\",") + kNtf +
          R"~(],CONVERSION["Lambert zone II",METHOD["Lambert Conic Conformal (1SP)"],
          PARAMETER["Latitude of natural origin",52,ANGLEUNIT["grad",0.015707963267949]],
          PARAMETER["Longitude of natural origin",0,ANGLEUNIT["grad",0.015707963267949]],
          PARAMETER["Scale factor at natural origin",0.99987742,SCALEUNIT["unity",1]],
          PARAMETER["False easting",600000,LENGTHUNIT["metre",1]],
          PARAMETER["False northing",2200000,LENGTHUNIT["metre",1]]]])~",
  };
  // The meridian as PROJ strings name it, lower-case identifier and all.
  GeodeticReferenceFrame paris = *read(texts[0]).geodetic_frame();
  // Replaces the meridian read from the text with the one PROJ knows by name, leaving the datum as
  // it was, so the two sources of the same meridian are tested side by side.
  paris.prime_meridian = *PrimeMeridian::from_name("paris");
  const Crs built(GeographicCrs{"built", paris, CoordinateSystem::ellipsoidal_2d_lat_long_deg(), std::nullopt,
                                std::nullopt});

  std::vector<Crs> crss{built};
  for (const auto& t : texts) crss.push_back(read(t));
  for (const Crs& first : crss) {
    SCOPED_TRACE(first.name());
    const PrimeMeridian& pm = first.geodetic_frame()->prime_meridian;
    // The longitude is held in radians, and the factor is 180 / pi. 2.5969213 grads * 0.9 =
    // 2.33722917 degrees, which has to hold both for the named meridian and for the ones read from
    // text.
    EXPECT_NEAR(pm.longitude * 57.29577951308232, 2.33722917, 1e-6);
    for (std::uint8_t version : {0, 1, 2}) {
      SCOPED_TRACE(static_cast<int>(version));
      const Crs again = read(write(first, version));
      ASSERT_NE(again.geodetic_frame(), nullptr);
      EXPECT_EQ(again.geodetic_frame()->prime_meridian, pm);
      // None of these texts states a shift, so no bound CRS is expected and the kind stays the
      // same even in WKT2.
      EXPECT_EQ(again.kind(), first.kind());
    }
  }
}

// The unit of the axes and the unit of the false easting and northing are separate details; this
// test requires both to survive, along with the text itself.
TEST(WktRoundTrip, ProjectedUnitSurvivesEveryFlavour) {
  const UnitOfMeasure us_foot{"US survey foot", 0.3048006096012192, UnitKind::Linear};
  std::vector<Crs> crss;
  for (const Sample& s : kSamples)
    if (s.kind == CrsKind::Projected && std::string(s.label).find("feet") != std::string::npos)
      crss.push_back(read(s.text));
  // UTM in feet: WKT1 gives false easting and northing in feet, and the
  // reader must still recognise the zone from them.
  const Crs utm_feet =
      read(R"~(PROJCS["UTM 17N (ftUS)",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],
      PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-81],
      PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",1640416.666666667],PARAMETER["false_northing",0],
      UNIT["US survey foot",0.3048006096012192]])~");
  // 1640416.666666667 US survey feet * 1200 / 3937 = 500000 metres, the false easting of UTM, and
  // the central meridian -81 = 6 * 17 - 183 belongs to zone 17. A reader that compared the raw
  // 1640416.67 with 500000 would report a plain Transverse Mercator.
  ASSERT_EQ(utm_feet.get_if<ProjectedCrs>()->conversion.proj_method, "utm");
  crss.push_back(utm_feet);
  // Two projected samples with "feet" in their label, rows 3 and 11, plus the UTM one. The count
  // guards against a renamed label silently shrinking the test; a further projected sample in feet
  // needs a new number here.
  ASSERT_EQ(crss.size(), 3u);

  for (const Crs& first : crss) {
    SCOPED_TRACE(first.name());
    const auto& p1 = *first.get_if<ProjectedCrs>();
    // Makes sure the unit was read from the source at all; otherwise the comparisons below could
    // agree on two CRSs that had both fallen back to metres.
    ASSERT_EQ(p1.cs.axes.at(0).unit.name, "US survey foot");
    for (std::uint8_t version : {0, 1, 2}) {
      SCOPED_TRACE(static_cast<int>(version));
      const std::string text = write(first, version);
      const Crs again = read(text);
      // WKT2 writes a stated shift as a bound CRS around the projected one.
      const Crs& projected = again.kind() == CrsKind::Bound ? *again.get_if<BoundCrs>()->source_crs : again;
      ASSERT_EQ(projected.kind(), CrsKind::Projected);
      const auto& p2 = *projected.get_if<ProjectedCrs>();
      EXPECT_EQ(p2.cs, p1.cs);
      EXPECT_EQ(p2.conversion, p1.conversion);
      // Writes the value as it was read, with a possible bound wrapper still around it, so that
      // the wrapper is covered by the text comparison too.
      EXPECT_EQ(write(again, version), text);
    }
  }
  // The same holds for a value built in code, without the "to_meter" the
  // reader records.
  ProjectedCrs coded = *utm_feet.get_if<ProjectedCrs>();
  coded.cs = cartesian_cs_2d(us_foot.name, us_foot.factor);
  // Relies on "to_meter" being the last entry the reader adds. If another parameter were appended
  // after it, this would remove the wrong one.
  coded.conversion.proj_params.pop_back();
  // get_if<ProjectedCrs>() is applied directly to what was read, which works because the UTM text
  // has no TOWGS84 and so gains no bound CRS in WKT2.
  for (std::uint8_t version : {0, 1, 2})
    EXPECT_EQ(read(write(Crs(coded), version)).get_if<ProjectedCrs>()->cs, coded.cs) << static_cast<int>(version);
}

// A longitude-first geographic CRS read back latitude first would take
// every coordinate the wrong way round.
TEST(WktRoundTrip, GeographicAxisOrderSurvivesEveryFlavour) {
  // The text has no CS or AXIS, so it reads with the default latitude-first axes despite its name.
  // The swap below is what makes it longitude first.
  GeographicCrs lonlat = *read("GEOGCRS[\"RGR92 (lon-lat)\",DATUM[\"d\",ELLIPSOID[\"GRS 1980\",6378137,298.257222101]]]")
                              .get_if<GeographicCrs>();
  // A copy taken before the swap. It supplies both axes for the swapped list and is used again for
  // the grads case, which needs the usual order.
  const CoordinateSystem usual = lonlat.cs;
  lonlat.cs.axes = {usual.axes[1], usual.axes[0]};
  for (std::uint8_t version : {0, 1, 2}) {
    const Crs again = read(write(Crs(lonlat), version));
    EXPECT_EQ(again.get_if<GeographicCrs>()->cs, lonlat.cs) << static_cast<int>(version);
    EXPECT_TRUE(again.is_easting_first());
  }
  // Every version keeps another angular unit too (WKT1 as the GEOGCS unit,
  // in which it also gives the meridian); the usual axes stay the usual ones.
  GeographicCrs grads = lonlat;
  grads.cs = usual;
  // The constructor value is in radians, so the 2.5969213 grads are multiplied by pi / 200, giving
  // about 0.0408.
  grads.datum.prime_meridian = PrimeMeridian{"Paris", 2.5969213 * 0.015707963267948967};
  for (Axis& a : grads.cs.axes) a.unit = UnitOfMeasure{"grad", 0.015707963267948967, UnitKind::Angular};
  for (std::uint8_t version : {0, 1, 2}) {
    const Crs again = read(write(Crs(grads), version));
    EXPECT_EQ(again.get_if<GeographicCrs>()->cs, grads.cs) << static_cast<int>(version);
    // A tolerance, unlike for the axes: WKT1 states the meridian in the unit of the GEOGCS, and
    // converting from radians to grads and back may change the last digits.
    EXPECT_NEAR(again.get_if<GeographicCrs>()->datum.prime_meridian.longitude,
                grads.datum.prime_meridian.longitude, 1e-15);
  }
  // A WKT1 GEOGCS in grads without AXIS elements has its coordinates in grads.
  const Crs wkt1_grads = read(R"~(GEOGCS["NTF (Paris)",DATUM["NTF",SPHEROID["Clarke 1880 (IGN)",6378249.2,)~"
                              R"~(293.4660212936269]],PRIMEM["Paris",2.5969213],UNIT["grad",0.01570796326794897]])~");
  for (const Axis& a : wkt1_grads.get_if<GeographicCrs>()->cs.axes) EXPECT_EQ(a.unit.name, "grad");
  const std::string plain = write(read(kSamples[0].text), 0);
  EXPECT_EQ(read(plain).get_if<GeographicCrs>()->cs, CoordinateSystem::ellipsoidal_2d_lat_long_deg());
  // Row 0 calls its axis just "Latitude", but the reader turns it into the usual axis, so the
  // writer gives the full name. The comma after north shows that more follows within the same AXIS
  // element.
  EXPECT_NE(plain.find("AXIS[\"geodetic latitude (Lat)\",north,"), std::string::npos);
}

TEST(WktRoundTrip, DamagedTextFailsCleanly) {
  // Every truncation and a set of single-character damages of the samples
  // either read or fail with a syntax error (or an ellipsoid's own error,
  // or the refusal of a unit without a positive factor); none may crash.
  const char replacements[] = {'[', ']', ',', '"', '1', '\0'};
  std::size_t failures = 0;
  // A successful read is accepted, since some damage leaves valid text: a 1 in place of the 6 in
  // 6378137 is simply another radius, and a character replaced by itself is no damage at all. Only
  // failures are counted and have their error kind checked.
  auto check = [&](const std::string& text) {
    auto r = Crs::from_wkt(text);
    if (r) return;
    ++failures;
    const auto kind = r.error().kind();
    EXPECT_TRUE(kind == tervane_core::ProjError::InvalidSyntax ||
                kind == tervane_core::ProjError::IllegalParameterValue || kind == tervane_core::ProjError::InvalidCrs)
        << static_cast<int>(kind) << " for " << text;
  };
  for (const Sample& s : kSamples) {
    const std::string text = s.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Starts with the empty text at i = 0 and stops one character short of the whole. Together
      // with the six replacements this makes seven reads per character, so long samples add
      // noticeably to the running time.
      check(text.substr(0, i));
      for (char c : replacements) {
        // A fresh copy for each replacement, so that damages do not add up and each text differs
        // from the sample in at most one character.
        std::string damaged = text;
        damaged[i] = c;
        check(damaged);
      }
    }
  }
  // Without this the test would also pass if the reader accepted everything, because the error
  // kinds are checked only on failure.
  EXPECT_GT(failures, 0u);
}

// UTM is defined on an ellipsoid only: on a sphere, a Transverse Mercator
// with the values of a zone stays a Transverse Mercator.
TEST(WktRoundTrip, TransverseMercatorOnASphereWithTheValuesOfAZone) {
  // Latitude 0, meridian 9 = 6 * 32 - 183, scale 0.9996 and easting 500000 are the values of zone
  // 32, as in the UTM sample. The only thing that differs is the 0 as inverse flattening, which in
  // WKT stands for a sphere.
  const Crs crs = read(
      "PROJCS[\"x\",GEOGCS[\"s\",DATUM[\"d\",SPHEROID[\"s\",6378137,0]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",9],PARAMETER[\"scale_factor\",0.9996],"
      "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]");
  EXPECT_EQ(crs.get_if<ProjectedCrs>()->conversion.proj_method, "tmerc");
  // The whole string is compared, order included, and equal +a and +b show that the sphere was
  // kept. value_or turns a failed conversion into an ordinary mismatch with "none" instead of
  // access to a missing value.
  EXPECT_EQ(crs.to_proj_string().value_or("none"),
            "+proj=tmerc +lat_0=0 +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=0 +a=6378137 +b=6378137 +units=m +no_defs "
            "+type=crs");
}

}  // namespace
