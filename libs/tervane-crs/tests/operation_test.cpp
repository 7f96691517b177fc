// Operations between two CRSs written from the CRSs alone, and the step
// writers the operation factory shares.

#include <array>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tervane_crs/operation.hpp"

namespace tervane_crs {
namespace {

constexpr double kDeg = 0.017453292519943295;

Crs read(std::string_view text) {
  auto crs = Crs::from_proj_string(text);
  EXPECT_TRUE(crs) << text;
  return crs ? *crs : Crs();
}

std::string pipeline(const Crs& source, const Crs& target) {
  auto op = create_operation(source, target);
  EXPECT_TRUE(op) << op.error();
  return op ? op->pipeline() : std::string();
}

// Geodetic (radians, metres) to geocentric coordinates on an ellipsoid.
std::array<double, 3> to_cartesian(const Ellipsoid& el, double lon, double lat, double h) {
  const double n = el.a / std::sqrt(1 - el.es * std::sin(lat) * std::sin(lat));
  return {(n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
          (n * (1 - el.es) + h) * std::sin(lat)};
}

TEST(CreateOperation, PipelineTexts) {
  const struct {
    const char* source;
    const char* target;
    const char* pipeline;
  } cases[] = {
      {"+proj=longlat +ellps=GRS80", "+proj=longlat +ellps=GRS80", "+proj=pipeline +step +proj=noop"},
      {"+proj=longlat +datum=WGS84", "+proj=longlat +ellps=intl +towgs84=-87,-98,-121",
       "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=helmert +x=-87 +y=-98 +z=-121 +inv "
       "+step +proj=cart +ellps=intl +inv"},
      {"+proj=utm +zone=32 +ellps=GRS80", "+proj=longlat +ellps=GRS80",
       "+proj=pipeline +step +proj=utm +zone=32 +ellps=GRS80 +inv"},
      {"+proj=longlat +datum=WGS84", "+proj=utm +zone=32 +datum=WGS84",
       "+proj=pipeline +step +proj=utm +zone=32 +ellps=WGS84"},
      {"+proj=longlat +ellps=GRS80", "+proj=longlat +ellps=clrk80ign +pm=paris",
       "+proj=pipeline +step +proj=longlat +ellps=clrk80ign +pm=paris"},
      {"+proj=longlat +ellps=clrk80ign +pm=paris", "+proj=longlat +ellps=GRS80",
       "+proj=pipeline +step +inv +proj=longlat +ellps=clrk80ign +pm=paris"},
      // Different ellipsoids without any shift: no datum steps.
      {"+proj=longlat +ellps=intl +pm=2.5", "+proj=longlat +ellps=GRS80 +pm=lisbon",
       "+proj=pipeline +step +inv +proj=longlat +ellps=intl +pm=2.5 +step +proj=longlat +ellps=GRS80 +pm=lisbon"},
      // A geocentric side has no "+proj=cart" step.
      {"+proj=geocent +datum=WGS84", "+proj=longlat +ellps=intl +towgs84=-87,-98,-121",
       "+proj=pipeline +step +proj=helmert +x=-87 +y=-98 +z=-121 +inv +step +proj=cart +ellps=intl +inv"},
      // WGS 84's X, Y, Z name a position that a datum without a shift
      // keeps: a geocentric one on another ellipsoid has other X, Y, Z.
      {"+proj=longlat +ellps=bessel +towgs84=1,2,3,0,0,0,0", "+proj=geocent +ellps=GRS80",
       "+proj=pipeline +step +proj=cart +ellps=bessel +step +proj=helmert +x=1 +y=2 +z=3 +rx=0 +ry=0 +rz=0 +s=0 "
       "+convention=position_vector +step +proj=cart +ellps=WGS84 +inv +step +proj=cart +ellps=GRS80"},
      {"+proj=geocent +ellps=intl", "+proj=geocent +ellps=bessel",
       "+proj=pipeline +step +proj=cart +ellps=intl +inv +step +proj=cart +ellps=bessel"},
      {"+proj=longlat +ellps=WGS84 +towgs84=-119.682,307.748,0.06", "+proj=longlat +ellps=clrk66",
       "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=helmert +x=-119.682 +y=307.748 +z=0.06 "
       "+step +proj=cart +ellps=WGS84 +inv"},
      {"+proj=longlat +ellps=intl", "+proj=longlat +ellps=bessel +towgs84=100,200,300",
       "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=helmert +x=100 +y=200 +z=300 +inv "
       "+step +proj=cart +ellps=bessel +inv"},
      // Zeros on another ellipsoid than WGS 84's are a shift like any other.
      {"+proj=longlat +ellps=intl", "+proj=geocent +ellps=bessel +towgs84=0,0,0",
       "+proj=pipeline +step +proj=cart +ellps=WGS84"},
      {"+proj=tmerc +lon_0=3 +k=0.9996 +ellps=intl +towgs84=1,2,3 +pm=paris", "+proj=utm +zone=31 +datum=WGS84",
       "+proj=pipeline +step +proj=tmerc +lon_0=3 +k=0.9996 +ellps=intl +pm=paris +inv +step +proj=cart +ellps=intl "
       "+step +proj=helmert +x=1 +y=2 +z=3 +step +proj=cart +ellps=WGS84 +inv +step +proj=utm +zone=31 +ellps=WGS84"},
      // The datum names its ellipsoid when no "+ellps=" was given.
      {"+proj=longlat +a=6378137 +rf=298.25 +towgs84=5,0,0", "+proj=longlat +R=6371000 +towgs84=0,5,0",
       "+proj=pipeline +step +proj=cart +a=6378137 +rf=298.25 +step +proj=helmert +x=5 +y=0 +z=0 "
       "+step +proj=helmert +x=0 +y=5 +z=0 +inv +step +proj=cart +a=6371000 +b=6371000 +inv"},
  };
  for (const auto& c : cases) EXPECT_EQ(pipeline(read(c.source), read(c.target)), c.pipeline) << c.source;
}

TEST(CreateOperation, GeographicToUtm) {
  auto op = create_operation(read("+proj=longlat +datum=WGS84"), read("+proj=utm +zone=32 +datum=WGS84"));
  ASSERT_TRUE(op);
  const auto xy = op->transform({9 * kDeg, 52 * kDeg, 0, 0});
  ASSERT_TRUE(xy);
  EXPECT_NEAR((*xy)[0], 500000.0, 1e-6);
  EXPECT_NEAR((*xy)[1], 5761038.212, 1e-3);
  // Points mirrored about the central meridian mirror about the false easting.
  const auto xy2 = op->transform({12 * kDeg, 48 * kDeg, 0, 0});
  const auto mirrored = op->transform({6 * kDeg, 48 * kDeg, 0, 0});
  ASSERT_TRUE(xy2 && mirrored);
  EXPECT_GT((*xy2)[0], 700000.0);
  EXPECT_NEAR((*xy2)[0] + (*mirrored)[0], 1000000.0, 1e-6);
  EXPECT_NEAR((*xy2)[1], (*mirrored)[1], 1e-6);
  const auto back = op->transform_inverse(*xy2);
  ASSERT_TRUE(back);
  EXPECT_NEAR((*back)[0], 12 * kDeg, 1e-12);
  EXPECT_NEAR((*back)[1], 48 * kDeg, 1e-12);
  EXPECT_EQ(op->source_crs(), read("+proj=longlat +datum=WGS84"));
}

TEST(CreateOperation, Towgs84DatumShift) {
  const Crs source = read("+proj=longlat +datum=WGS84");
  const Crs target = read("+proj=longlat +ellps=intl +towgs84=-87,-98,-121");
  auto op = create_operation(source, target);
  ASSERT_TRUE(op);
  const Ellipsoid wgs84 = *Ellipsoid::named("WGS84");
  const Ellipsoid intl = *Ellipsoid::named("intl");
  for (const auto& [lon, lat, h] : {std::array{2.0, 48.0, 0.0}, std::array{-70.0, -33.0, 500.0},
                                    std::array{170.0, 80.0, -20.0}}) {
    const auto out = op->transform({lon * kDeg, lat * kDeg, h, 2020});
    ASSERT_TRUE(out);
    // On the target ellipsoid the point lies at the WGS 84 position minus the shift.
    const auto in_cart = to_cartesian(wgs84, lon * kDeg, lat * kDeg, h);
    const auto out_cart = to_cartesian(intl, (*out)[0], (*out)[1], (*out)[2]);
    EXPECT_NEAR(out_cart[0], in_cart[0] + 87, 1e-4);
    EXPECT_NEAR(out_cart[1], in_cart[1] + 98, 1e-4);
    EXPECT_NEAR(out_cart[2], in_cart[2] + 121, 1e-4);
    EXPECT_EQ((*out)[3], 2020);
    // A shift of some 170 m moves the point by a few seconds of arc.
    EXPECT_GT(std::fabs((*out)[0] - lon * kDeg) + std::fabs((*out)[1] - lat * kDeg), 1e-6);

    const auto back = op->transform_inverse(*out);
    ASSERT_TRUE(back);
    EXPECT_NEAR((*back)[0], lon * kDeg, 1e-11);
    EXPECT_NEAR((*back)[1], lat * kDeg, 1e-11);
    EXPECT_NEAR((*back)[2], h, 1e-5);
  }
  // The other way round gives the same points.
  auto reverse = create_operation(target, source);
  ASSERT_TRUE(reverse);
  const auto fwd = op->transform({2 * kDeg, 48 * kDeg, 0, 0});
  const auto rev = reverse->transform(*fwd);
  EXPECT_NEAR((*rev)[0], 2 * kDeg, 1e-11);
  EXPECT_NEAR((*rev)[1], 48 * kDeg, 1e-11);
}

TEST(CreateOperation, PrimeMeridianShift) {
  auto op = create_operation(read("+proj=longlat +ellps=GRS80"), read("+proj=longlat +ellps=GRS80 +pm=paris"));
  ASSERT_TRUE(op);
  const auto out = op->transform({10 * kDeg, 45 * kDeg, 0, 0});
  ASSERT_TRUE(out);
  EXPECT_NEAR((*out)[0] / kDeg, 10 - 2.337229166666667, 1e-9);
  EXPECT_NEAR((*out)[1] / kDeg, 45, 1e-12);
}

TEST(CreateOperation, BoundAndDerivedSides) {
  // A bound CRS contributes the steps of its source.
  BoundCrs bound;
  bound.source_crs = read("+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121");
  bound.target_crs = read("+proj=longlat +datum=WGS84");
  bound.transformation = DatumShift{DatumShiftKind::ThreeParameter, -87, -98, -121, 0, 0, 0, 0};
  EXPECT_EQ(pipeline(bound, read("+proj=longlat +datum=WGS84")),
            "+proj=pipeline +step +proj=utm +zone=31 +ellps=intl +inv +step +proj=cart +ellps=intl "
            "+step +proj=helmert +x=-87 +y=-98 +z=-121 +step +proj=cart +ellps=WGS84 +inv");
  // The bound transformation is the shift, whatever the source's datum says
  // (a source read from WKT2 has none), in both directions.
  bound.source_crs = read("+proj=utm +zone=31 +ellps=intl");
  bound.transformation = DatumShift{DatumShiftKind::SevenParameter, -87, -98, -121, 0.5, 0, 0, 1};
  EXPECT_EQ(pipeline(bound, read("+proj=longlat +datum=WGS84")),
            "+proj=pipeline +step +proj=utm +zone=31 +ellps=intl +inv +step +proj=cart +ellps=intl "
            "+step +proj=helmert +x=-87 +y=-98 +z=-121 +rx=0.5 +ry=0 +rz=0 +s=1 +convention=position_vector "
            "+step +proj=cart +ellps=WGS84 +inv");
  EXPECT_EQ(pipeline(read("+proj=longlat +datum=WGS84"), bound),
            "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=helmert +x=-87 +y=-98 +z=-121 +rx=0.5 +ry=0 "
            "+rz=0 +s=1 +convention=position_vector +inv +step +proj=cart +ellps=intl +inv "
            "+step +proj=utm +zone=31 +ellps=intl");
  // A transformation to another hub is no shift to WGS 84.
  bound.target_crs = read("+proj=longlat +ellps=intl");
  EXPECT_EQ(pipeline(bound, read("+proj=longlat +ellps=intl")),
            "+proj=pipeline +step +proj=utm +zone=31 +ellps=intl +inv");

  // A derived projected CRS: its base projection, then the deriving conversion.
  DerivedProjectedCrs derived;
  derived.base_crs = std::get<ProjectedCrs>(read("+proj=utm +zone=32 +datum=WGS84").value);
  derived.conversion.proj_method = "affine";
  derived.conversion.proj_params = {{"xoff", "100"}, {"yoff", "-50"}};
  const Crs wgs84 = read("+proj=longlat +datum=WGS84");
  EXPECT_EQ(pipeline(wgs84, derived),
            "+proj=pipeline +step +proj=utm +zone=32 +ellps=WGS84 +step +proj=affine +xoff=100 +yoff=-50");
  EXPECT_EQ(pipeline(derived, wgs84),
            "+proj=pipeline +step +proj=affine +xoff=100 +yoff=-50 +inv +step +proj=utm +zone=32 +ellps=WGS84 +inv");
  auto op = create_operation(wgs84, derived);
  ASSERT_TRUE(op);
  const auto xy = op->transform({9 * kDeg, 52 * kDeg, 0, 0});
  ASSERT_TRUE(xy);
  EXPECT_NEAR((*xy)[0], 500100.0, 1e-6);
  EXPECT_NEAR((*xy)[1], 5761038.212 - 50, 1e-3);
}

TEST(CreateOperation, Failures) {
  const Crs geo = read("+proj=longlat +datum=WGS84");
  const Crs vertical = VerticalCrs{"h", {}, CoordinateSystem::vertical_up_metre(), {}, {}};
  BoundCrs bound_vertical;
  bound_vertical.source_crs = vertical;
  for (const Crs& other : {vertical, Crs::compound("c", geo, vertical), Crs(TemporalCrs{}), Crs(EngineeringCrs{}),
                           Crs(bound_vertical)}) {
    for (const auto& r : {create_operation(geo, other), create_operation(other, geo)}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), ProjError::Other);
    }
  }
  // The engine's error for a projection it does not know (as WKT may name
  // one; a PROJ string naming one makes no CRS), naming it.
  ProjectedCrs unknown_method = std::get<ProjectedCrs>(read("+proj=merc +ellps=GRS80").value);
  unknown_method.conversion.proj_method = "nosuchprojection";
  EXPECT_EQ(Crs::from_proj_string("+proj=nosuchprojection").error().message(),
            "invalid PROJ string syntax or operation: +proj=nosuchprojection names no operation");
  auto unknown = create_operation(Crs(unknown_method), geo);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "invalid PROJ string syntax or operation: +proj=nosuchprojection names no operation");

  auto bad = Transformation::from_pipeline(geo, geo, "+proj=pipeline +step +proj=nosuchstep");
  EXPECT_FALSE(bad);
  auto good = Transformation::from_pipeline(geo, geo, "+proj=pipeline +step +proj=noop");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->pipeline(), "+proj=pipeline +step +proj=noop");
}

TEST(StepWriters, HelmertTokens) {
  const struct {
    DatumShift shift;
    bool inverse;
    const char* text;
  } cases[] = {
      {{DatumShiftKind::ThreeParameter, -87, -98, -121, 0, 0, 0, 0}, false, "+proj=helmert +x=-87 +y=-98 +z=-121"},
      {{DatumShiftKind::ThreeParameter, 0.5, 0, -0.0, 0, 0, 0, 0}, true, "+proj=helmert +x=0.5 +y=0 +z=-0 +inv"},
      {{DatumShiftKind::SevenParameter, 0, 0, 0, 0, 0, 0, 0}, false,
       "+proj=helmert +x=0 +y=0 +z=0 +rx=0 +ry=0 +rz=0 +s=0 +convention=position_vector"},
      // A rotation counts even in a shift of another kind.
      {{DatumShiftKind::ThreeParameter, 1, 2, 3, 0, 0, 0.25, 0}, true,
       "+proj=helmert +x=1 +y=2 +z=3 +rx=0 +ry=0 +rz=0.25 +s=0 +convention=position_vector +inv"},
      {{DatumShiftKind::Wgs84, 0, 0, 0, 0, 0, 0, 1e-7}, false,
       "+proj=helmert +x=0 +y=0 +z=0 +rx=0 +ry=0 +rz=0 +s=0.0000001 +convention=position_vector"},
  };
  for (const auto& c : cases) EXPECT_EQ(helmert_tokens(c.shift, c.inverse), c.text);
}

TEST(StepWriters, FrameTokens) {
  auto frame = [](const char* text) { return *read(text).geodetic_frame(); };
  GeodeticReferenceFrame capital_greenwich = frame("+proj=longlat +ellps=GRS80");
  capital_greenwich.prime_meridian = {"GREENWICH", 1 * kDeg};
  GeodeticReferenceFrame wkt_names = frame("+proj=longlat +ellps=GRS80");
  wkt_names.proj_ellps = "GRS 1980";
  wkt_names.proj_datum = "NAD83";
  GeodeticReferenceFrame wkt_names_only = wkt_names;
  wkt_names_only.proj_datum = "North American Datum 1983";

  const struct {
    GeodeticReferenceFrame f;
    const char* ellps;
    const char* pm;
  } cases[] = {
      {frame("+proj=longlat +datum=NAD27"), "+ellps=clrk66", ""},
      {frame("+proj=longlat +ellps=bessel +pm=ferro"), "+ellps=bessel", "+pm=ferro"},
      {frame("+proj=longlat +R=1000 +pm=-3d30"), "+a=1000 +b=1000", "+pm=-3.5"},
      {frame("+proj=longlat +a=1000 +rf=300"), "+a=1000 +rf=300", ""},
      {capital_greenwich, "+ellps=GRS80", "+pm=1"},
      // Descriptive names are not PROJ identifiers.
      {wkt_names, "+ellps=GRS80", ""},
      {wkt_names_only, "+a=6378137 +rf=298.257222101", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ellps_step_tokens(c.f), c.ellps);
    EXPECT_EQ(pm_offset_token(c.f), c.pm);
  }
}

TEST(StepWriters, TextHelpers) {
  const std::vector<RawParam> raw = {{"proj", "utm"}, {"zone", "32"},   {"south", std::nullopt}, {"ellps", "x"},
                                     {"datum", "y"},  {"towgs84", "1"}, {"pm", "paris"},         {"no_defs", {}},
                                     {"type", "crs"}, {"units", "ft"},  {"R", "1"}};
  EXPECT_EQ(raw_params_string(raw), "+zone=32 +south +units=ft +R=1");
  EXPECT_EQ(raw_params_string({}), "");
  EXPECT_EQ(join_step({"", "+a", "", "+b", ""}), "+a +b");
  const std::vector<std::string> parts = {"+x", "", "+y"};
  EXPECT_EQ(join_step(parts), "+x +y");
  EXPECT_EQ(pm_geographic_shift_step(*read("+proj=longlat").geodetic_frame(), true), "");

  const std::pair<const char*, const char*> names[] = {
      {"utm", "Transverse Mercator"},      {"etmerc", "Transverse Mercator"},
      {"merc", "Mercator (variant A)"},    {"stere", "Polar Stereographic (variant A)"},
      {"sterea", "Oblique Stereographic"}, {"latlon", "Geographic"},
      {"geocent", "Geocentric"},           {"Merc", "Merc"},
      {"", ""},
  };
  for (const auto& [proj, method] : names) EXPECT_EQ(proj_method_name(proj), method);
}

}  // namespace
}  // namespace tervane_crs

namespace tervane_crs {
namespace {

// A deferred pipeline compiles at its first run, once for all copies and
// threads; one that does not compile fails every run with the engine's
// error, as compiling it at once fails.
TEST(Transformation, DeferredCompilation) {
  const Crs geographic = read("+proj=longlat +ellps=GRS80");
  const Crs utm = read("+proj=utm +zone=32 +ellps=GRS80");
  const std::string text = "+proj=pipeline +step +proj=utm +zone=32 +ellps=GRS80";
  const auto eager = Transformation::from_pipeline(geographic, utm, text);
  ASSERT_TRUE(eager);
  const Transformation deferred = Transformation::deferred(geographic, utm, text);
  const Transformation copy = deferred;
  const Xyzt p{9 * kDeg, 52 * kDeg, 0, 0};
  std::vector<std::thread> threads;
  std::vector<ProjResult<Xyzt>> results(4, tervane_core::fail(ProjError::Other));
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = (i % 2 ? copy : deferred).transform(p); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *eager->transform(p));
  }
  EXPECT_TRUE(copy.compile());

  const std::string bad = "+proj=pipeline +step +proj=nosuchprojection";
  const auto refused = Transformation::from_pipeline(geographic, utm, bad);
  ASSERT_FALSE(refused);
  const Transformation late = Transformation::deferred(geographic, utm, bad);
  ASSERT_FALSE(late.transform(p));
  EXPECT_EQ(late.transform_inverse(p).error(), refused.error());
  EXPECT_EQ(late.compile().error(), refused.error());
}

}  // namespace
}  // namespace tervane_crs

namespace tervane_crs {
namespace {

std::string text_between(std::string_view source, std::string_view target) {
  auto text = create_operation_pipeline(read(source), read(target));
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// A datum's grids take it to WGS 84 as the same nadgrids do in a step: a
// string's own, or those of a datum of the table defined by grids; a
// geocentric CRS in another unit or on another meridian converts as its
// step does.
TEST(CreateOperation, GridsAndGeocentricUnits) {
  EXPECT_EQ(text_between("+proj=longlat +ellps=GRS80 +nadgrids=a.gsb", "+proj=longlat +datum=WGS84"),
            "+proj=pipeline +step +proj=hgridshift +grids=a.gsb");
  EXPECT_EQ(text_between("+proj=longlat +datum=WGS84", "+proj=tmerc +lon_0=9 +ellps=GRS80 +nadgrids=@a.gsb,b.gsb"),
            "+proj=pipeline +step +proj=hgridshift +grids=@a.gsb,b.gsb +inv +step +proj=tmerc +lon_0=9 +ellps=GRS80");
  EXPECT_EQ(text_between("+proj=utm +zone=32 +datum=NAD27", "+proj=longlat +ellps=intl +towgs84=1,2,3"),
            "+proj=pipeline +step +proj=utm +zone=32 +ellps=clrk66 +inv"
            " +step +proj=hgridshift +grids=@conus,@alaska,@ntv2_0.gsb,@ntv1_can.dat"
            " +step +proj=cart +ellps=WGS84 +step +proj=helmert +x=1 +y=2 +z=3 +inv +step +proj=cart +ellps=intl +inv");
  // The grids take the place of the towgs84 shift of a string with both.
  EXPECT_EQ(text_between("+proj=longlat +ellps=intl +towgs84=1,2,3 +nadgrids=a.gsb", "+proj=longlat +datum=WGS84"),
            "+proj=pipeline +step +proj=hgridshift +grids=a.gsb");
  // Two CRSs of the same grids need none.
  EXPECT_EQ(text_between("+proj=longlat +datum=potsdam", "+proj=utm +zone=33 +datum=potsdam"),
            "+proj=pipeline +step +proj=utm +zone=33 +ellps=bessel");
  EXPECT_EQ(text_between("+proj=geocent +ellps=GRS80 +units=km +pm=paris", "+proj=longlat +ellps=GRS80"),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +pm=paris +units=km +inv");
  // A geocentric source with grids reaches them through its geographic
  // coordinates.
  EXPECT_EQ(text_between("+proj=geocent +ellps=GRS80 +nadgrids=a.gsb", "+proj=geocent +datum=WGS84"),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +inv +step +proj=hgridshift +grids=a.gsb"
            " +step +proj=cart +ellps=WGS84");
  // Zeros on another ellipsoid than WGS 84's change it, as in a step.
  EXPECT_EQ(text_between("+proj=longlat +datum=NAD83", "+proj=longlat +datum=WGS84"),
            "+proj=pipeline +step +proj=cart +ellps=GRS80 +step +proj=cart +ellps=WGS84 +inv");
}

}  // namespace
}  // namespace tervane_crs
