// CRS PROJ strings: reading, writing, and reading back what was written.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"

namespace tervane_crs {
namespace {

Crs read(std::string_view text) {
  auto crs = Crs::from_proj_string(text);
  EXPECT_TRUE(crs) << text << ": " << crs.error();
  return crs ? *crs : Crs();
}

std::string write(const Crs& crs) {
  auto text = crs.to_proj_string();
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// A copy: the CRS it comes from is often a temporary.
GeodeticReferenceFrame frame_of(const Crs& crs) { return *crs.geodetic_frame(); }

TEST(ProjStringWrite, FromReadStrings) {
  const std::pair<const char*, const char*> cases[] = {
      {"+proj=longlat", "+proj=longlat +ellps=WGS84 +no_defs +type=crs"},
      {"+proj=longlat +datum=WGS84", "+proj=longlat +datum=WGS84 +no_defs +type=crs"},
      {"+proj=latlong +datum=NAD27", "+proj=longlat +datum=NAD27 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2,3", "+proj=longlat +ellps=GRS80 +towgs84=1,2,3 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2,3,-0.5,0.25,1e-3,2.5",
       "+proj=longlat +ellps=GRS80 +towgs84=1,2,3,-0.5,0.25,0.001,2.5 +no_defs +type=crs"},
      // Zeros on another ellipsoid than WGS 84's change it: they are kept.
      {"+proj=longlat +ellps=GRS80 +towgs84=0,0,0,0,0,0,0",
       "+proj=longlat +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +no_defs +type=crs"},
      // On WGS 84's they make the datum WGS 84, where without them it is one
      // the registry does not know: they are kept too.
      {"+proj=longlat +ellps=WGS84 +towgs84=0,0,0", "+proj=longlat +ellps=WGS84 +towgs84=0,0,0 +no_defs +type=crs"},
      // Zeros that a datum's name gives back are read back from the name;
      // stated ones are stated again.
      {"+proj=longlat +datum=WGS84", "+proj=longlat +datum=WGS84 +no_defs +type=crs"},
      {"+proj=longlat +datum=WGS84 +towgs84=0,0,0", "+proj=longlat +datum=WGS84 +towgs84=0,0,0 +no_defs +type=crs"},
      // A list is read as a step reads it: padded to three or seven, cut
      // after seven.
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2", "+proj=longlat +ellps=GRS80 +towgs84=1,2,0 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2,3,4",
       "+proj=longlat +ellps=GRS80 +towgs84=1,2,3,4,0,0,0 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2,3,4,5,6,7,8",
       "+proj=longlat +ellps=GRS80 +towgs84=1,2,3,4,5,6,7 +no_defs +type=crs"},
      {"+proj=longlat +R=6371000", "+proj=longlat +a=6371000 +b=6371000 +no_defs +type=crs"},
      {"+proj=longlat +a=6378137 +b=6356752.314245", "+proj=longlat +a=6378137 +rf=298.257223560493 +no_defs +type=crs"},
      // A flattening too small to differ from 0 is a sphere: "+rf=inf" reads as no shape.
      {"+proj=longlat +a=6378137 +e=1e-95", "+proj=longlat +a=6378137 +b=6378137 +no_defs +type=crs"},
      // The inverse flattening is written as it was given, not as recomputed.
      {"+proj=longlat +a=6378137 +rf=298.257223563", "+proj=longlat +a=6378137 +rf=298.257223563 +no_defs +type=crs"},
      {"+proj=longlat +ellps=clrk80ign +pm=paris", "+proj=longlat +ellps=clrk80ign +pm=paris +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +pm=2.5", "+proj=longlat +ellps=GRS80 +pm=2.5 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +pm=-3d30", "+proj=longlat +ellps=GRS80 +pm=-3.5 +no_defs +type=crs"},
      {"+proj=longlat +ellps=GRS80 +pm=greenwich", "+proj=longlat +ellps=GRS80 +no_defs +type=crs"},
      // A geocentric CRS keeps its shift, its meridian and its unit.
      {"+proj=geocent +ellps=intl +towgs84=1,2,3 +pm=paris",
       "+proj=geocent +ellps=intl +towgs84=1,2,3 +pm=paris +units=m +no_defs +type=crs"},
      {"+proj=geocent +ellps=intl +units=km", "+proj=geocent +ellps=intl +units=km +no_defs +type=crs"},
      // Grids, of the string or of a datum defined by them, are kept.
      {"+proj=longlat +ellps=GRS80 +nadgrids=a.gsb,@b.gsb",
       "+proj=longlat +ellps=GRS80 +nadgrids=a.gsb,@b.gsb +no_defs +type=crs"},
      {"+proj=longlat +datum=NAD27", "+proj=longlat +datum=NAD27 +no_defs +type=crs"},
      {"+proj=utm +zone=32 +datum=potsdam +nadgrids=x.gsb",
       "+proj=utm +zone=32 +datum=potsdam +nadgrids=x.gsb +units=m +no_defs +type=crs"},
      {"+proj=longlat +datum=WGS84 +geoidgrids=g.gtx", "+proj=longlat +datum=WGS84 +geoidgrids=g.gtx +no_defs +type=crs"},
      {"+proj=geocent +datum=WGS84", "+proj=geocent +datum=WGS84 +units=m +no_defs +type=crs"},
      {"+proj=utm +zone=32 +south +ellps=GRS80", "+proj=utm +zone=32 +south +ellps=GRS80 +units=m +no_defs +type=crs"},
      {"+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +datum=NAD27 +units=us-ft +no_defs",
       "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +units=us-ft +datum=NAD27 +no_defs +type=crs"},
      {"+proj=robin +R=6371000 +type=crs", "+proj=robin +a=6371000 +b=6371000 +units=m +no_defs +type=crs"},
      {"+proj=merc +title=\"A B\" +ellps=WGS84", "+proj=merc +title=\"A B\" +ellps=WGS84 +units=m +no_defs +type=crs"},
      // A shift or an ellipsoid that overrides the datum's own is kept.
      {"+proj=longlat +datum=NAD27 +towgs84=-8,160,176",
       "+proj=longlat +datum=NAD27 +towgs84=-8,160,176 +no_defs +type=crs"},
      {"+proj=longlat +datum=WGS84 +ellps=intl", "+proj=longlat +datum=WGS84 +ellps=intl +no_defs +type=crs"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(write(read(in)), out) << in;
}

TEST(ProjStringWrite, HandBuiltValues) {
  GeographicCrs g = std::get<GeographicCrs>(read("+proj=longlat +ellps=GRS80").value);
  // Axes and units take no part.
  GeographicCrs lon_first_grads = g;
  std::swap(lon_first_grads.cs.axes[0], lon_first_grads.cs.axes[1]);
  for (auto& axis : lon_first_grads.cs.axes) axis.unit = {"grad", 0.015707963267948967, UnitKind::Angular};
  EXPECT_EQ(write(lon_first_grads), write(g));

  GeographicCrs paris = g;
  paris.datum.prime_meridian = {"Paris", 2.337229166666667 / 57.29577951308232};
  EXPECT_EQ(write(paris), "+proj=longlat +ellps=GRS80 +pm=2.337229166666667 +no_defs +type=crs");
  paris.datum.prime_meridian.name = "paris";
  EXPECT_EQ(write(paris), "+proj=longlat +ellps=GRS80 +pm=paris +no_defs +type=crs");

  // Only the translations of a shift that is not seven-parameter.
  GeographicCrs rotated = g;
  rotated.datum.towgs84 = DatumShift{DatumShiftKind::ThreeParameter, 1, -2, 0.5, 3, 0, 0, 0};
  EXPECT_EQ(write(rotated), "+proj=longlat +ellps=GRS80 +towgs84=1,-2,0.5 +no_defs +type=crs");

  // Names a WKT text leaves in the identifier fields are not written.
  GeographicCrs wkt_like = g;
  wkt_like.datum.proj_datum = "World Geodetic System 1984";
  wkt_like.datum.proj_ellps = "WGS 84";
  wkt_like.datum.ellipsoid = *Ellipsoid::named("WGS84");
  EXPECT_EQ(write(wkt_like), "+proj=longlat +a=6378137 +rf=298.257223563 +no_defs +type=crs");
  EXPECT_EQ(write(read(write(wkt_like))), write(wkt_like));

  ProjectedCrs p;
  p.base_crs = g;
  p.conversion.proj_method = "tmerc";
  p.conversion.parameters.push_back({"False easting", UnitOfMeasure::metre(), 500000});
  EXPECT_EQ(write(p), "+proj=tmerc +ellps=GRS80 +units=m +no_defs +type=crs");
  p.base_crs.datum.towgs84 = DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3, 0, 0, 0, 0};
  p.base_crs.datum.prime_meridian = *PrimeMeridian::from_name("rome");
  EXPECT_EQ(write(p), "+proj=tmerc +ellps=GRS80 +towgs84=1,2,3 +pm=rome +units=m +no_defs +type=crs");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  GeographicCrs odd = g;
  odd.datum.proj_ellps.reset();
  odd.datum.ellipsoid = *Ellipsoid::sphere(1);
  odd.datum.towgs84 = DatumShift{DatumShiftKind::ThreeParameter, nan, -0.0, std::numeric_limits<double>::infinity(),
                                 0, 0, 0, 0};
  EXPECT_EQ(write(odd), "+proj=longlat +a=1 +b=1 +towgs84=NaN,-0,inf +no_defs +type=crs");
}

// A projected CRS whose coordinate system points south or west where its
// conversion computes east and north (a registry grid whose axes say so)
// writes its axes, and reads back with them; one whose conversion already
// turns them needs nothing more, and north-east axes need nothing at all.
TEST(ProjStringWrite, SouthAndWestAxesOfTheCoordinateSystem) {
  const Crs cass = read("+proj=cass +lat_0=48 +lon_0=31 +ellps=bessel");
  const std::pair<const char*, const char*> cases[] = {
      {"sw", "+proj=cass +axis=swu +lat_0=48 +lon_0=31 +ellps=bessel +units=m +no_defs +type=crs"},
      {"wn", "+proj=cass +axis=wnu +lat_0=48 +lon_0=31 +ellps=bessel +units=m +no_defs +type=crs"},
      {"ne", "+proj=cass +lat_0=48 +lon_0=31 +ellps=bessel +units=m +no_defs +type=crs"},
  };
  for (const auto& [letters, text] : cases) {
    ProjectedCrs p = std::get<ProjectedCrs>(cass.value);
    p.cs = *cartesian_cs_2d_oriented(letters, "metre", 1.0);
    EXPECT_EQ(write(p), text) << letters;
    if (std::string_view(letters) == "ne") continue;
    const auto back = std::get<ProjectedCrs>(read(text).value);
    EXPECT_EQ(plane_axis_letters(back.cs), std::string(letters));
    EXPECT_EQ(plane_axis_letters(std::get<ProjectedCrs>(read(write(back)).value).cs), std::string(letters));
  }
  // The conversion's own option wins over nothing, and a coordinate system
  // that contradicts it is written instead of it.
  ProjectedCrs krovak = std::get<ProjectedCrs>(read("+proj=krovak +axis=swu +ellps=bessel").value);
  EXPECT_EQ(write(krovak), "+proj=krovak +axis=swu +ellps=bessel +units=m +no_defs +type=crs");
  krovak.cs = *cartesian_cs_2d_oriented("ws", "metre", 1.0);
  EXPECT_EQ(write(krovak), "+proj=krovak +axis=wsu +ellps=bessel +units=m +no_defs +type=crs");
}

TEST(ProjStringWrite, KindsWithoutAString) {
  DerivedProjectedCrs d;
  d.base_crs = std::get<ProjectedCrs>(read("+proj=utm +zone=1").value);
  BoundCrs to_other_hub;
  to_other_hub.source_crs = read("+proj=longlat +ellps=intl");
  to_other_hub.target_crs = read("+proj=longlat +ellps=GRS67");
  to_other_hub.transformation = DatumShift{DatumShiftKind::ThreeParameter, 1, 2, 3};
  for (const Crs& c : {Crs(CompoundCrs{}), Crs(TemporalCrs{}), Crs(EngineeringCrs{}), Crs(to_other_hub)}) {
    auto r = c.to_proj_string();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProjError::Other);
  }
  // A derived projected CRS says why: a string would leave out what it does.
  d.name = "grid";
  const auto derived = Crs(d).to_proj_string();
  ASSERT_FALSE(derived);
  EXPECT_NE(std::string(derived.error().text()).find("deriving conversion of the derived projected CRS \"grid\""),
            std::string::npos);
  // A method name with white space is quoted so that it reads back whole
  // instead of bringing in parameters of its own, and one that no quoting
  // protects gives no string.
  ProjectedCrs p = std::get<ProjectedCrs>(read("+proj=utm +zone=1").value);
  p.conversion.proj_params.clear();
  for (const char* method : {"a\" b", ""}) {
    p.conversion.proj_method = method;
    auto r = Crs(p).to_proj_string();
    ASSERT_FALSE(r) << method << ": " << *r;
    EXPECT_EQ(r.error(), ProjError::Other);
  }
  p.conversion.proj_method = "mercator +lat_ts=80";
  const auto text = Crs(p).to_proj_string();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "+proj=\"mercator +lat_ts=80\" +ellps=WGS84 +units=m +no_defs +type=crs");
  // Read back, it names no operation (and brings in no parameter).
  const auto again = Crs::from_proj_string(*text);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "invalid PROJ string syntax or operation: +proj=mercator +lat_ts=80 names no operation");
}

TEST(ProjStringWrite, BoundCompoundAndVertical) {
  // A bound CRS is its source with the transformation as its shift to WGS 84.
  BoundCrs b;
  b.source_crs = read("+proj=utm +zone=30 +ellps=airy");
  b.target_crs = read("+proj=longlat +datum=WGS84");
  b.transformation = DatumShift{DatumShiftKind::SevenParameter, 446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489};
  EXPECT_EQ(*Crs(b).to_proj_string(),
            "+proj=utm +zone=30 +ellps=airy +towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 +units=m "
            "+no_defs +type=crs");
  b.transformation.reset();
  EXPECT_EQ(*Crs(b).to_proj_string(), "+proj=utm +zone=30 +ellps=airy +units=m +no_defs +type=crs");

  // Vertical CRSs of the unnamed datum give their unit; a compound CRS adds
  // it to its horizontal part.
  const VerticalReferenceFrame unnamed{"unknown", {}, {}, {}};
  const Crs metres(VerticalCrs{"H", unnamed, CoordinateSystem::vertical_up_metre(), {}, {}});
  const Crs feet(VerticalCrs{"H", unnamed, CoordinateSystem::vertical_with_unit({"US survey foot", 0.3048006096012192,
                                                                                UnitKind::Linear}), {}, {}});
  EXPECT_EQ(*metres.to_proj_string(), "+vunits=m +no_defs +type=crs");
  EXPECT_EQ(*feet.to_proj_string(), "+vunits=us-ft +no_defs +type=crs");
  EXPECT_EQ(*Crs::compound("c", read("+proj=longlat +datum=WGS84"), feet).to_proj_string(),
            "+proj=longlat +datum=WGS84 +vunits=us-ft +no_defs +type=crs");
  const Crs odd(VerticalCrs{"H", unnamed, CoordinateSystem::vertical_with_unit({"x", 2.5, UnitKind::Linear}), {}, {}});
  EXPECT_EQ(*odd.to_proj_string(), "+vto_meter=2.5 +no_defs +type=crs");
  // A depth says its direction as the third letter of the axis option.
  const Crs depth(VerticalCrs{"D", unnamed, CoordinateSystem::vertical_depth(UnitOfMeasure::metre()), {}, {}});
  EXPECT_EQ(*depth.to_proj_string(), "+vunits=m +axis=end +no_defs +type=crs");
  EXPECT_EQ(*Crs::compound("c", read("+proj=utm +zone=32 +datum=WGS84"), depth).to_proj_string(),
            "+proj=utm +zone=32 +datum=WGS84 +units=m +vunits=m +axis=end +no_defs +type=crs");
  EXPECT_EQ(*Crs::compound("c", read("+proj=tmerc +axis=wsu +lon_0=27 +ellps=WGS84"), depth).to_proj_string(),
            "+proj=tmerc +axis=wsd +lon_0=27 +ellps=WGS84 +units=m +vunits=m +no_defs +type=crs");

  // A named vertical datum has no PROJ form: its gravity-related heights
  // would read back as ellipsoidal ones. Above a geoid they read back so.
  for (const VerticalReferenceFrame& named :
       {VerticalReferenceFrame{"Mean sea level", {}, {}, {}}, VerticalReferenceFrame{"", {}, {}, {}},
        VerticalReferenceFrame{"unknown", Identifier{"EPSG", "5101"}, {}, {}}}) {
    const Crs v(VerticalCrs{"H", named, CoordinateSystem::vertical_up_metre(), {}, {}});
    for (const Crs& crs : {v, Crs::compound("c", read("+proj=longlat +datum=WGS84"), v)}) {
      const auto text = crs.to_proj_string();
      ASSERT_FALSE(text) << *text;
      EXPECT_EQ(text.error(), ProjError::InvalidCrs);
      EXPECT_NE(text.error().message().find("cannot state the vertical datum \"" + named.name + "\""),
                std::string::npos)
          << text.error().message();
    }
  }
  const Crs geoid(VerticalCrs{"H", VerticalReferenceFrame{"Mean sea level", {}, {}, "g.gtx"},
                              CoordinateSystem::vertical_up_metre(), {}, {}});
  EXPECT_EQ(*Crs::compound("c", read("+proj=longlat +datum=WGS84"), geoid).to_proj_string(),
            "+proj=longlat +datum=WGS84 +geoidgrids=g.gtx +no_defs +type=crs");
}

// A geographic CRS's ellipsoidal height is written in its unit, metres too:
// read back, the string is the compound CRS of latitude, longitude and a
// height of no named datum, which takes the same coordinates and equals it.
TEST(ProjStringWrite, EllipsoidalHeights) {
  GeographicCrs g = std::get<GeographicCrs>(read("+proj=longlat +ellps=intl").value);
  const Crs flat(g);
  g.cs = CoordinateSystem::ellipsoidal_3d();
  for (const auto& [unit, token] : {std::pair{UnitOfMeasure::metre(), "+vunits=m"},
                                    std::pair{UnitOfMeasure{"foot", 0.3048, UnitKind::Linear}, "+vunits=ft"},
                                    std::pair{UnitOfMeasure{"x", 0.5, UnitKind::Linear}, "+vto_meter=0.5"}}) {
    g.cs.axes[2].unit = unit;
    const Crs crs(g);
    const std::string text = write(crs);
    EXPECT_EQ(text, "+proj=longlat +ellps=intl " + std::string(token) + " +no_defs +type=crs");
    const Crs back = read(text);
    EXPECT_EQ(back.kind(), CrsKind::Compound);
    EXPECT_TRUE(back.is_equivalent(crs) && crs.is_equivalent(back)) << text;
    EXPECT_FALSE(back.is_equivalent(flat));
    EXPECT_FALSE(crs.is_equivalent(flat));
  }
  // A depth, or a height of another unit, is another CRS.
  EXPECT_FALSE(Crs(g).is_equivalent(read("+proj=longlat +ellps=intl +vto_meter=0.5 +axis=end")));
  EXPECT_FALSE(Crs(g).is_equivalent(read("+proj=longlat +ellps=intl +vunits=m")));
}

// The UTM step refuses a sphere: a UTM conversion on one is written as the
// Transverse Mercator of its zone, which reads back.
TEST(ProjStringWrite, NoUtmOnASphere) {
  ProjectedCrs p = std::get<ProjectedCrs>(read("+proj=utm +zone=33 +south").value);
  p.base_crs.datum = frame_of(read("+proj=longlat +R=6371000"));
  const std::string text = write(Crs(p));
  EXPECT_EQ(text.find("+proj=utm"), std::string::npos) << text;
  EXPECT_TRUE(read(text).is_equivalent(Crs(p))) << text;
  EXPECT_EQ(text, "+proj=tmerc +lat_0=0 +lon_0=15 +k_0=0.9996 +x_0=500000 +y_0=10000000 +a=6371000 +b=6371000 "
                  "+units=m +no_defs +type=crs");
}

// A vertical unit makes a string a vertical CRS, or beside a projection or
// geographic coordinates a compound one; heights unless the axis option's
// third letter says down. What is written reads back as the same CRS.
TEST(ProjStringRead, VerticalAndCompound) {
  const struct {
    const char* text;
    CrsKind kind;
    double factor;
    AxisDirection direction;
  } cases[] = {
      {"+vunits=m", CrsKind::Vertical, 1.0, AxisDirection::Up},
      {"+vunits=us-ft +type=crs", CrsKind::Vertical, 0.3048006096012192, AxisDirection::Up},
      {"+vto_meter=2.5 +axis=end", CrsKind::Vertical, 2.5, AxisDirection::Down},
      {"+proj=longlat +datum=WGS84 +vunits=ft", CrsKind::Compound, 0.3048, AxisDirection::Up},
      {"+proj=utm +zone=32 +ellps=GRS80 +vunits=m +axis=end", CrsKind::Compound, 1.0, AxisDirection::Down},
      {"+proj=krovak +axis=swd +ellps=bessel +vunits=m", CrsKind::Compound, 1.0, AxisDirection::Down},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Crs crs = read(c.text);
    ASSERT_EQ(crs.kind(), c.kind);
    const Crs* vertical = &crs;
    if (const auto* compound = crs.get_if<CompoundCrs>()) {
      ASSERT_EQ(compound->components.size(), 2u);
      vertical = &compound->components[1];
      // The horizontal part keeps neither the vertical unit nor the depth.
      const std::string horizontal = write(compound->components[0]);
      EXPECT_EQ(horizontal.find("vunits"), std::string::npos) << horizontal;
      EXPECT_EQ(horizontal.find("d +"), std::string::npos) << horizontal;
    }
    const auto& axis = std::get<VerticalCrs>(vertical->value).cs.axes.front();
    EXPECT_EQ(axis.direction, c.direction);
    EXPECT_DOUBLE_EQ(axis.unit.factor, c.factor);
    const std::string written = write(crs);
    EXPECT_TRUE(read(written).is_equivalent(crs)) << written;
    const std::string again = write(read(written));
    EXPECT_EQ(write(read(again)), again);
  }
  // Still nothing to read without a projection or a vertical unit.
  EXPECT_EQ(Crs::from_proj_string("+ellps=GRS80 +axis=end").error(), ProjError::MissingParameter);
}

// A geocentric CRS, under either name, has three Cartesian axes and its
// heights in them: it joins no vertical CRS.
TEST(ProjStringRead, GeocentricUnderEitherName) {
  for (const char* text : {"+proj=cart +ellps=GRS80", "+proj=geocent +ellps=GRS80"}) {
    const Crs crs = read(text);
    ASSERT_EQ(crs.kind(), CrsKind::Geocentric) << text;
    EXPECT_EQ(std::get<GeocentricCrs>(crs.value).cs, CoordinateSystem::cartesian_3d_geocentric_metre());
    EXPECT_EQ(write(crs), "+proj=geocent +ellps=GRS80 +units=m +no_defs +type=crs");
  }
  for (const char* text : {"+proj=geocent +ellps=GRS80 +vunits=m", "+proj=cart +datum=WGS84 +vto_meter=0.3",
                           "+proj=geocent +ellps=GRS80 +geoidgrids=g.gtx"}) {
    const auto r = Crs::from_proj_string(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), ProjError::InvalidCrs) << text;
  }
}

TEST(ProjStringRead, UtmZonesAreIntegersFrom1To60) {
  for (const char* zone : {"1", "60", "+7", " 33 "})
    EXPECT_TRUE(Crs::from_proj_string(std::string("+proj=utm +zone=") + zone)) << zone;
  EXPECT_TRUE(Crs::from_proj_string("+proj=utm +lon_0=9"));  // the zone of the central meridian
  for (const char* zone : {"0", "-5", "61", "33.7", "3x", "", "99999999999999999999"}) {
    const auto r = Crs::from_proj_string(std::string("+proj=utm +zone=") + zone);
    ASSERT_FALSE(r) << zone;
    EXPECT_EQ(r.error(), ProjError::illegal_parameter_value("zone")) << zone;
  }
  EXPECT_FALSE(Crs::from_proj_string("+proj=utm +zone"));
}

TEST(ProjStringRead, Values) {
  const Crs plain = read("+proj=longlat");
  ASSERT_EQ(plain.kind(), CrsKind::Geographic);
  EXPECT_EQ(plain.name(), "unknown");
  EXPECT_EQ(frame_of(plain).name, "Unknown");
  EXPECT_EQ(frame_of(plain).proj_ellps, "WGS84");
  EXPECT_FALSE(frame_of(plain).proj_datum);
  EXPECT_FALSE(frame_of(plain).towgs84);
  EXPECT_EQ(frame_of(plain).ellipsoid.a, 6378137.0);
  EXPECT_EQ(std::get<GeographicCrs>(plain.value).cs, CoordinateSystem::ellipsoidal_2d_lat_long_deg());

  const auto sphere = frame_of(read("+proj=longlat +a=6378137"));
  EXPECT_EQ(sphere.ellipsoid.es, 0.0);
  EXPECT_EQ(sphere.ellipsoid.a, 6378137.0);
  EXPECT_FALSE(sphere.proj_ellps);

  // A datum the table does not know is refused, as the step refuses it.
  EXPECT_EQ(Crs::from_proj_string("+proj=longlat +ellps=GRS80 +datum=foo +towgs84=1,2,3").error(),
            ProjError::illegal_parameter_value("datum"));

  // A datum defined by grids has them, optional as the table lists them.
  const auto nad27 = frame_of(read("+proj=longlat +datum=NAD27"));
  EXPECT_FALSE(nad27.towgs84);
  EXPECT_EQ(nad27.nadgrids, "@conus,@alaska,@ntv2_0.gsb,@ntv1_can.dat");
  EXPECT_FALSE(frame_of(read("+proj=longlat +datum=NAD27 +towgs84=1,2,3")).nadgrids);
  EXPECT_EQ(frame_of(read("+proj=longlat +datum=NAD27 +nadgrids=x.gsb")).nadgrids, "x.gsb");
  EXPECT_EQ(nad27.proj_ellps, "clrk66");
  EXPECT_EQ(nad27.ellipsoid.a, 6378206.4);

  const auto wgs = frame_of(read("+proj=longlat +datum=WGS84"));
  EXPECT_EQ(wgs.towgs84, (DatumShift{DatumShiftKind::Wgs84, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frame_of(read("+proj=longlat +towgs84=0,0,0")).towgs84->form, DatumShiftKind::Wgs84);
  EXPECT_EQ(frame_of(read("+proj=longlat +towgs84=0,0,0,0,0,0,0")).towgs84->form, DatumShiftKind::SevenParameter);
  EXPECT_EQ(frame_of(read("+proj=longlat +towgs84= 1 , 2 ,3")).towgs84->ty, 2.0);

  const auto pm = frame_of(read("+proj=longlat +pm=2.5")).prime_meridian;
  EXPECT_EQ(pm.name, "2.5");
  EXPECT_DOUBLE_EQ(pm.longitude, 2.5 / 57.29577951308232);
  EXPECT_EQ(frame_of(read("+proj=longlat +pm=lisbon")).prime_meridian.name, "lisbon");

  const Crs geocent = read("+proj=geocent +datum=WGS84");
  ASSERT_EQ(geocent.kind(), CrsKind::Geocentric);
  EXPECT_EQ(geocent.name(), "WGS84");
  EXPECT_EQ(std::get<GeocentricCrs>(geocent.value).cs.kind, CsKind::Geocentric);
}

TEST(ProjStringRead, EllipsoidSelection) {
  const Ellipsoid grs80 = *Ellipsoid::named("GRS80");
  const struct {
    const char* text;
    double a;
    double es;
  } cases[] = {
      {"+proj=longlat +R=6371000 +ellps=GRS80", 6371000, 0},  // R wins
      {"+proj=longlat +ellps=GRS80 +datum=NAD27", grs80.a, grs80.es},
      // An axis next to a datum or named ellipsoid replaces theirs, as a
      // step compiled from the same string has it.
      {"+proj=longlat +datum=OSGB36 +a=6000000", 6000000, Ellipsoid::named("airy")->es},
      {"+proj=longlat +ellps=WGS84 +rf=300", 6378137, 2 / 300.0 - 1 / 90000.0},
      {"+proj=longlat +ellps=GRS80 +datum=NAD27 +b=6300000", grs80.a, 1 - (6300000 / grs80.a) * (6300000 / grs80.a)},
      {"+proj=longlat +rf=300", 6378137, 2 / 300.0 - 1 / 90000.0},
      {"+proj=longlat +a=6378137 +rf=298.257222101 +f=0.5", grs80.a, grs80.es},
      {"+proj=longlat +a=6378137 +f=0.5 +es=0.1", 6378137, 0.75},
      {"+proj=longlat +a=6378137 +es=0.1 +e=0.5", 6378137, 0.1},
      {"+proj=longlat +a=6378137 +e=0.5 +b=1", 6378137, 0.25},
      {"+proj=longlat +a=2 +b=1", 2, 0.75},
      {"+proj=longlat +a=10m", 10, 0},
  };
  for (const auto& c : cases) {
    const auto el = frame_of(read(c.text)).ellipsoid;
    EXPECT_EQ(el.a, c.a) << c.text;
    EXPECT_NEAR(el.es, c.es, 1e-15) << c.text;
  }
  // Any shape parameter keeps the WGS 84 default identifier away.
  EXPECT_FALSE(frame_of(read("+proj=longlat +a=6378137 +b=6356752")).proj_ellps);
  // A semi-minor axis without a semi-major one is refused, as the step
  // refuses it.
  EXPECT_EQ(Crs::from_proj_string("+proj=longlat +b=6356752").error(), ProjError::illegal_parameter_value("b"));
  EXPECT_FALSE(frame_of(read("+proj=longlat +R=6371000")).proj_ellps);
}

TEST(ProjStringRead, Errors) {
  const std::pair<const char*, ProjError::Kind> cases[] = {
      {"", ProjError::MissingParameter},
      {"   ", ProjError::MissingParameter},
      {"+proj", ProjError::MissingParameter},
      {"+proj=", ProjError::MissingParameter},
      {"+ellps=GRS80 +datum=WGS84", ProjError::MissingParameter},
      {"+proj=longlat +ellps=foo", ProjError::UnknownEllipsoid},
      {"+proj=longlat +ellps", ProjError::UnknownEllipsoid},
      {"+proj=longlat +ellps=grs80", ProjError::UnknownEllipsoid},
      {"+proj=longlat +datum=foo", ProjError::IllegalParameterValue},
      {"+proj=longlat +datum", ProjError::IllegalParameterValue},
      {"+proj=longlat +ellps=GRS80 +datum=foo", ProjError::IllegalParameterValue},
      {"+proj=longlat +towgs84=1,2,", ProjError::IllegalParameterValue},
      {"+proj=longlat +towgs84=1,2,x", ProjError::IllegalParameterValue},
      {"+proj=longlat +towgs84=0x1,2,3", ProjError::IllegalParameterValue},
      {"+proj=longlat +towgs84", ProjError::IllegalParameterValue},
      // Two parameters run together by a comma.
      {"+proj=merc +p, +a=6378125721 +b=6378125721", ProjError::IllegalParameterValue},
      {"+proj=merc +a=6378137 +p,", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=-1", ProjError::IllegalParameterValue},
      {"+proj=longlat +R=nan", ProjError::IllegalParameterValue},
      {"+proj=longlat +R=inf", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=6378137 +rf=0", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=6378137 +es=1", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=6378137 +f=-0.1", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=6378137 +b=0", ProjError::IllegalParameterValue},
      // Values no CRS can keep: infinite or not a number, also where an
      // angle's digits overflow (lat_0 with a hemisphere letter behind).
      {"+proj=longlat +towgs84=1e999,0,0", ProjError::IllegalParameterValue},
      {"+proj=longlat +towgs84=nan,0,0", ProjError::IllegalParameterValue},
      {"+proj=longlat +pm=1e999", ProjError::IllegalParameterValue},
      {"+proj=lcc +lat_0=33.9666E66666WGS666 +lat_2=32.1", ProjError::IllegalParameterValue},
      {"+proj=tmerc +lon_0=-1e400", ProjError::IllegalParameterValue},
      {"+proj=tmerc +k_0=inf", ProjError::IllegalParameterValue},
      {"+proj=tmerc +k=nan", ProjError::IllegalParameterValue},
      {"+proj=tmerc +x_0=-inf", ProjError::IllegalParameterValue},
      {"+proj=tmerc +y_0=1e309", ProjError::IllegalParameterValue},
      // Also where the CRS keeps the text only: the string is compiled as
      // written when the CRS is used.
      {"+proj=lcc +lat_1=30 +lat_2=inf", ProjError::IllegalParameterValue},
      {"+proj=omerc +alpha=1e999abc", ProjError::IllegalParameterValue},
      {"+proj=tmerc +x_0=1 +x_0=nan", ProjError::IllegalParameterValue},
      {"+proj=longlat +a=6378137 +rf=inf", ProjError::IllegalParameterValue},
      // A method no step knows, as the step refuses it (a fuzzer found such
      // names, which WKT read back as other methods).
      {"+proj=uTm +zone=32A", ProjError::InvalidOperation},
      {"+proj=Tmerc", ProjError::InvalidOperation},
      {"+proj=NOSUCH", ProjError::InvalidOperation},
      {"+proj=Mercator", ProjError::InvalidOperation},
      {"+proj=Transverse_Mercator", ProjError::InvalidOperation},
      // What a step builds but is no CRS.
      {"+proj=pipeline +step +proj=merc", ProjError::InvalidCrs},
      {"+proj=helmert +x=1", ProjError::InvalidCrs},
      {"+proj=hgridshift +grids=@x", ProjError::InvalidCrs},
      // Options a geographic or geocentric CRS has no place for.
      {"+proj=longlat +lon_0=10", ProjError::InvalidCrs},
      {"+proj=longlat +lon_wrap=180", ProjError::InvalidCrs},
      {"+proj=longlat +axis=wnu", ProjError::InvalidCrs},
      {"+proj=geocent +lon_0=10", ProjError::InvalidCrs},
  };
  for (const auto& [text, kind] : cases) {
    auto r = Crs::from_proj_string(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), kind) << text;
  }
}

// A value that reads well but means nothing is refused by name, as a step
// compiled from the string refuses it: the CRS is not compiled when read.
// A datum name is the CRS's own business (see Errors).
TEST(ProjStringRead, ValuesThatMeanNothing) {
  const std::pair<const char*, const char*> refused[] = {
      {"+proj=tmerc +lat_0=95 +ellps=airy", "lat_0"},
      {"+proj=tmerc +lat_0=90.0000001", "lat_0"},
      {"+proj=stere +lat_0=90 +lat_ts=120 +ellps=WGS84", "lat_ts"},
      {"+proj=lcc +lat_1=30 +lat_2=-91", "lat_2"},
      {"+proj=ob_tran +o_proj=eqc +o_lat_p=95 +o_lon_p=0", "o_lat_p"},
      {"+proj=tmerc +k=0", "k"},
      {"+proj=tmerc +k_0=-1", "k_0"},
      {"+proj=tmerc +k=0x1", "k"},
      {"+proj=tmerc +k_0=nan", "k_0"},
      {"+proj=tmerc +units=feet", "units"},
      {"+proj=tmerc +units", "units"},
      {"+proj=longlat +vunits=feet", "vunits"},
      {"+proj=tmerc +vunits=", "vunits"},
      {"+vunits=meters", "vunits"},
      // A word, a flag or an empty value where a number is read, also
      // where a CRS compiles no step (a geographic or geocentric one).
      {"+proj=longlat +R", "R"},
      {"+proj=longlat +R=abc +ellps=GRS80", "R"},
      {"+proj=longlat +a=6378137 +rf=abc +es=0.006", "rf"},
      {"+proj=geocent +ellps=GRS80 +a", "a"},
      {"+proj=longlat +to_meter", "to_meter"},
      {"+proj=longlat +vto_meter=", "vto_meter"},
      {"+proj=tmerc +to_meter=foot", "to_meter"},
      {"+proj=tmerc +x_0=abc", "x_0"},
      {"+proj=tmerc +y_0", "y_0"},
      {"+proj=robin +y_0=", "y_0"},
      {"+proj=urm5 +n=0.9 +alpha=2 +q=abc", "q"},
      {"+proj=geos +h", "h"},
  };
  for (const auto& [text, key] : refused) {
    auto r = Crs::from_proj_string(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), ProjError::illegal_parameter_value(key)) << text << ": " << r.error();
  }
  for (const char* text : {"+proj=stere +lat_0=-90 +lat_ts=-90d", "+proj=tmerc +lon_0=200 +k=1e-12",
                           "+proj=tmerc +units=us-ft +vunits=ind-ft", "+proj=tmerc +to_meter=0.3 +vto_meter=2",
                           "+proj=tmerc +x_0=10m +y_0=5.5ft", "+proj=longlat +R=6371000 +rf=abc"})
    EXPECT_TRUE(Crs::from_proj_string(text)) << text;
}

TEST(ProjStringRead, ProjectedConversion) {
  const Crs c = read("+proj=tmerc +lat_0=45d30 +lon_0=9 +k=0.9996 +k_0=1 +x_0=500000 +y_0=-10 +units=ft "
                     "+ellps=GRS80 +towgs84=1,2,3 +pm=paris +a=1 +no_defs +type=crs");
  ASSERT_EQ(c.kind(), CrsKind::Projected);
  const auto& p = std::get<ProjectedCrs>(c.value);
  EXPECT_EQ(p.name, "tmerc");
  EXPECT_EQ(p.base_crs.name, "unknown");
  // The axes are in the unit the string gives.
  EXPECT_EQ(p.cs, cartesian_cs_2d("foot", 0.3048));
  EXPECT_EQ(p.conversion.method_name, "Transverse Mercator");
  EXPECT_EQ(p.conversion.proj_method, "tmerc");
  const std::vector<Parameter> params = {
      {"Latitude of natural origin", UnitOfMeasure::degree(), 45.5},
      {"Longitude of natural origin", UnitOfMeasure::degree(), 9},
      {"Scale factor at natural origin", UnitOfMeasure::scale_unity(), 1},
      {"False easting", UnitOfMeasure::metre(), 500000},
      {"False northing", UnitOfMeasure::metre(), -10},
  };
  ASSERT_EQ(p.conversion.parameters.size(), params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(p.conversion.parameters[i].name, params[i].name);
    EXPECT_EQ(p.conversion.parameters[i].unit, params[i].unit);
    EXPECT_NEAR(p.conversion.parameters[i].value, params[i].value, 1e-12);
  }
  const std::vector<RawParam> raw = {{"lat_0", "45d30"}, {"lon_0", "9"},  {"k", "0.9996"}, {"k_0", "1"},
                                     {"x_0", "500000"},  {"y_0", "-10"}, {"units", "ft"}};
  EXPECT_EQ(p.conversion.proj_params, raw);

  const auto robin = std::get<ProjectedCrs>(read("+proj=robin").value);
  EXPECT_EQ(robin.conversion.method_name, "robin");
  EXPECT_TRUE(robin.conversion.parameters.empty());
  EXPECT_TRUE(robin.conversion.proj_params.empty());
  // "k" alone gives the scale.
  const auto k = std::get<ProjectedCrs>(read("+proj=tmerc +k=0.5").value);
  ASSERT_EQ(k.conversion.parameters.size(), 1u);
  EXPECT_EQ(k.conversion.parameters[0].value, 0.5);
}

// An angle parameter, or a prime meridian, whose value is no angle as a
// whole is refused naming the parameter: a prefix of it ("4O" as 4), or a
// default in its place, moved the CRS silently.
TEST(ProjStringRead, AnglesAreReadWhole) {
  const std::pair<const char*, const char*> refused[] = {
      {"+proj=tmerc +k=0.5 +lat_0=north", "lat_0"},  {"+proj=tmerc +lat_0=4O +lon_0=9", "lat_0"},
      {"+proj=tmerc +lon_0=12.5.3", "lon_0"},        {"+proj=lcc +lat_1=10dxyz +lat_2=20", "lat_1"},
      {"+proj=lcc +lat_1=10 +lat_2=x10", "lat_2"},    {"+proj=omerc +alpha=nan", "alpha"},
      {"+proj=stere +lat_ts=d", "lat_ts"},            {"+proj=ob_tran +o_proj=eqc +o_lat_p=5'10d", "o_lat_p"},
      {"+proj=merc +lat_ts=", "lat_ts"},              {"+proj=merc +lat_ts", "lat_ts"},
      {"+proj=longlat +lon_wrap=180x", "lon_wrap"},  {"+proj=longlat +pm=nowhere", "pm"},
      {"+proj=longlat +pm", "pm"},                    {"+proj=longlat +pm=2.5x", "pm"},
  };
  for (const auto& [text, key] : refused) {
    auto r = Crs::from_proj_string(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), ProjError::illegal_parameter_value(key)) << text;
  }
  const auto lcc = std::get<ProjectedCrs>(read("+proj=lcc +lat_1=33d20'10\" +lat_2=45d30'20\" +lat_0=40").value);
  const std::vector<RawParam> raw = {{"lat_1", "33d20'10\""}, {"lat_2", "45d30'20\""}, {"lat_0", "40"}};
  EXPECT_EQ(lcc.conversion.proj_params, raw);
  // A geographic CRS has no place for a longitude range, which the step
  // would apply.
  EXPECT_EQ(Crs::from_proj_string("+proj=longlat +lon_wrap").error(), ProjError::InvalidCrs);
}

// Written and read back: an equivalent CRS, and from the second reading on
// the same CRS and the same text. Geographic and geocentric CRSs whose
// ellipsoid is named or given with its inverse flattening come back equal
// at once; a projected CRS first gains the "+units=m" its string is written
// with as a raw parameter.
TEST(ProjStringRoundTrip, WriteReadEqual) {
  const struct {
    const char* text;
    bool exact;
  } cases[] = {
      {"+proj=longlat", true},
      {"+proj=longlat +datum=WGS84", true},
      {"+proj=longlat +datum=NAD27", true},
      {"+proj=longlat +datum=OSGB36", true},
      {"+proj=longlat +datum=potsdam +pm=ferro", true},
      {"+proj=longlat +ellps=GRS80 +towgs84=1,2,3", true},
      {"+proj=longlat +ellps=intl +towgs84=-87,-98,-121,0.1,-0.2,0.3,1.5", true},
      {"+proj=longlat +R=6371000", true},
      {"+proj=longlat +a=6378137 +rf=298.257223563", true},
      {"+proj=longlat +a=6378137 +b=6356752.314245", false},
      {"+proj=longlat +a=6378137 +es=0.006694379990141317", false},
      {"+proj=longlat +ellps=clrk80ign +pm=paris", true},
      {"+proj=longlat +ellps=GRS80 +pm=2.5", true},
      {"+proj=longlat +datum=NAD27 +towgs84=-8,160,176", true},
      {"+proj=longlat +datum=WGS84 +ellps=intl", true},
      {"+proj=geocent +datum=WGS84", true},
      {"+proj=geocent +a=6378137 +rf=298.25", true},
      {"+proj=utm +zone=32 +south +ellps=GRS80", false},
      {"+proj=utm +zone=33 +datum=WGS84 +units=us-ft", true},
      {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +datum=OSGB36", false},
      {"+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +ellps=GRS80 +towgs84=1,2,3",
       false},
      {"+proj=merc +title=\"A B\" +ellps=WGS84 +over", false},
  };
  for (const auto& c : cases) {
    const Crs first = read(c.text);
    const std::string written = write(first);
    const Crs second = read(written);
    EXPECT_TRUE(second.is_equivalent(first)) << c.text;
    if (c.exact) {
      EXPECT_EQ(second, first) << c.text << " -> " << written;
      EXPECT_EQ(write(second), written) << c.text;
    }
    const std::string written_again = write(second);
    const Crs third = read(written_again);
    EXPECT_EQ(third, second) << c.text << " -> " << written_again;
    EXPECT_EQ(write(third), written_again) << c.text;
  }
}

// Arbitrary texts made of PROJ-like pieces: every one either reads or
// fails with an error, and whatever reads writes a string that reads back.
TEST(ProjStringRead, ArbitraryTextNeverCrashes) {
  const char* pieces[] = {"+proj=longlat", "+proj=utm", "+proj=geocent", "+proj=", "+proj", "+zone=32", "+ellps=GRS80",
                          "+ellps=", "+datum=WGS84", "+datum=NAD27", "+datum=x", "+towgs84=1,2,3", "+towgs84=,,",
                          "+towgs84=1e308,-1e308,nan", "+pm=paris", "+pm=1e400", "+pm=nan", "+pm=-", "+R=1",
                          "+R=-0", "+a=1e300", "+a=nan", "+rf=1", "+rf=inf", "+f=0", "+es=0.99999999999", "+e=2",
                          "+b=1e-300", "+lat_0=91", "+lon_0=1e30", "+k=", "+x_0=nan", "\"", "=", "+", " ", "\t",
                          "+=", "+title=\"a b", "\xff\xfe", "+step", "+inv", "+proj=pipeline", "+proj=cart", ("+towgs84=\xe2\x80\x83" "1,2,3")};
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const Crs wgs84 = read("+proj=longlat +datum=WGS84");
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = static_cast<int>(next() % 7);
    for (int k = 0; k < n; ++k) {
      text += pieces[next() % std::size(pieces)];
      text += ' ';
    }
    auto crs = Crs::from_proj_string(text);
    if (!crs) continue;
    auto written = crs->to_proj_string();
    ASSERT_TRUE(written) << text;
    auto again = Crs::from_proj_string(*written);
    ASSERT_TRUE(again) << text << " -> " << *written << ": " << again.error();
    // From the second cycle on (see WriteReadEqual) the text is stable,
    // unless stray double quotes pair up differently once rewritten.
    const std::string second = again->to_proj_string().value();
    auto third = Crs::from_proj_string(second);
    ASSERT_TRUE(third) << second;
    if (text.find('"') == std::string::npos) {
      EXPECT_EQ(third->to_proj_string().value(), second) << text;
    }
    // Operations may fail to compile for such values; they must not crash.
    if (auto op = create_operation(*crs, wgs84)) (void)op->transform({0.1, 0.2, 0, 0});
  }
}

}  // namespace
}  // namespace tervane_crs
