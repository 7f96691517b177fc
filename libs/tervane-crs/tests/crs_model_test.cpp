// The CRS value: deep copies, the kind-dependent accessors and equivalence.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tervane_crs/crs.hpp"

namespace tervane_crs {
namespace {

// The ellipsoid lookup is dereferenced unchecked, so ellps must be an identifier the library
// knows. It also goes into proj_ellps, the name that ellipsoid_params is expected to report.
GeodeticReferenceFrame frame(const char* ellps, std::optional<DatumShift> towgs84 = std::nullopt) {
  GeodeticReferenceFrame f;
  f.name = std::string("datum on ") + ellps;
  f.ellipsoid = *Ellipsoid::named(ellps);
  f.proj_ellps = ellps;
  f.towgs84 = towgs84;
  return f;
}

// Latitude comes first here; tests that need longitude first swap the two axes themselves.
Crs geographic(GeodeticReferenceFrame datum, std::string name = "geo") {
  return GeographicCrs{std::move(name), std::move(datum), CoordinateSystem::ellipsoidal_2d_lat_long_deg(), {}, {}};
}

// The false easting is stored twice, as a named parameter and as raw text (500000 becomes
// "500000.000000"), so that both views of the conversion agree.
ProjectedCrs projected(GeodeticReferenceFrame datum, double false_easting) {
  ProjectedCrs p;
  p.name = "proj";
  p.base_crs = std::get<GeographicCrs>(geographic(std::move(datum)).value);
  p.conversion.proj_method = "tmerc";
  p.conversion.parameters.push_back({"False easting", UnitOfMeasure::metre(), false_easting});
  p.conversion.proj_params.push_back({"x_0", std::to_string(false_easting)});
  p.cs = CoordinateSystem::cartesian_2d_en_metre();
  return p;
}

// The datum has a name and no identifier, so the equivalence tests compare such datums by name.
Crs vertical(const char* datum) {
  return VerticalCrs{"height", VerticalReferenceFrame{datum, {}, {}, {}}, CoordinateSystem::vertical_up_metre(), {}, {}};
}

// The target has a datum of its own, so a test can tell whether an answer came from the source or
// the target. The shift 1, 2, 3 is repeated in CrsEquivalence, where a datum holding the same
// shift must match.
Crs bound(Crs source) {
  BoundCrs b;
  b.name = "bound";
  b.source_crs = std::move(source);
  b.target_crs = geographic(frame("WGS84"), "WGS 84");
  b.transformation = DatumShift{DatumShift::ThreeParams, 1, 2, 3, 0, 0, 0, 0};
  return b;
}

// Default-constructed values are enough, since only the alternative held matters. The literal 3
// pins the place of the derived projected kind, so inserting a kind before it fails here.
TEST(CrsModel, KindFollowsVariantPosition) {
  EXPECT_EQ(Crs(geographic(frame("GRS80"))).kind(), CrsKind::Geographic);
  EXPECT_EQ(Crs(TemporalCrs{}).kind(), CrsKind::Temporal);
  EXPECT_EQ(Crs(EngineeringCrs{}).kind(), CrsKind::Engineering);
  EXPECT_EQ(static_cast<int>(Crs(DerivedProjectedCrs{}).kind()), 3);
}

// Two nested levels, so that a copy sharing its source at either depth is caught. The copy is
// edited and the original read back.
TEST(CrsModel, DeepCopyOfBoundSharesNothing) {
  const Crs original = bound(bound(geographic(frame("intl"), "inner")));
  Crs copy = original;
  auto& inner = *std::get<BoundCrs>(copy.value).source_crs;
  std::get<BoundCrs>(inner.value).source_crs->set_name("changed");
  std::get<BoundCrs>(copy.value).target_crs->set_name("hub changed");

  const auto& orig_inner = *std::get<BoundCrs>(original.value).source_crs;
  EXPECT_EQ(std::get<BoundCrs>(orig_inner.value).source_crs->name(), "inner");
  EXPECT_EQ(std::get<BoundCrs>(original.value).target_crs->name(), "WGS 84");
  EXPECT_NE(copy, original);
  // A fresh copy equals the original, so the inequality above comes from the edits and not from
  // copying.
  Crs again = original;
  EXPECT_EQ(again, original);
}

// Both layers have WGS 84 as their target. An answer with that datum would mean that the lookup
// took the target instead of following the sources inwards.
TEST(CrsModel, NestedBoundReportsInnermostDatum) {
  const Crs c = bound(bound(geographic(frame("intl"))));
  EXPECT_EQ(c.datum_name(), "datum on intl");
  const auto p = c.ellipsoid_params();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "intl");
  EXPECT_EQ(p->a, 6378388.0);
  EXPECT_EQ(p->rf, 297.0);
  EXPECT_EQ(p->b, Ellipsoid::named("intl")->b);
}

// Compared for exact equality on purpose: a value recomputed from the axes differs in the last
// digits and would show up in exported text.
TEST(CrsModel, EllipsoidReportsItsDefiningInverseFlattening) {
  // Recomputed from the derived figures these come out as 298.25722356300156
  // and 299.32496460000436.
  EXPECT_EQ(geographic(frame("WGS84")).ellipsoid_params()->rf, 298.257223563);
  EXPECT_EQ(geographic(frame("airy")).ellipsoid_params()->rf, 299.3249646);
  // Defined by its axes: the quotient is all there is.
  const Ellipsoid clarke = *Ellipsoid::named("clrk66");
  EXPECT_EQ(geographic(frame("clrk66")).ellipsoid_params()->rf, clarke.rf);
  EXPECT_NEAR(clarke.rf, 294.978698214, 1e-8);
}

// No proj_ellps is set, hence "unknown". On a sphere both axes are 6371000, so a / (a - b) divides
// by zero and the inverse flattening is infinite.
TEST(CrsModel, SphereWithoutIdentifierReportsUnknownAndInfiniteRf) {
  GeodeticReferenceFrame f;
  f.ellipsoid = *Ellipsoid::sphere(6371000);
  const Crs c = geographic(f);
  EXPECT_EQ(c.ellipsoid_params(),
            (EllipsoidParams{"unknown", 6371000, std::numeric_limits<double>::infinity(), 6371000}));
}

// The bound vertical case matters most: its target is geographic and has a datum, yet none may be
// reported, because the source has none.
TEST(CrsModel, DatumAndEllipsoidAbsentForNonGeodeticKinds) {
  for (const Crs& c : {vertical("NAVD88"), Crs::compound("c", geographic(frame("GRS80")), vertical("v")),
                       Crs(TemporalCrs{}), Crs(EngineeringCrs{}), bound(vertical("v"))}) {
    EXPECT_FALSE(c.datum_name()) << c.name();
    EXPECT_FALSE(c.ellipsoid_params()) << c.name();
  }
  DerivedProjectedCrs d;
  d.base_crs = projected(frame("GRS80"), 0);
  // The datum is reached through two steps, from the derived CRS to its projected base and on to
  // that one's geographic base.
  EXPECT_EQ(Crs(d).datum_name(), "datum on GRS80");
}

// Indices start at zero, so a CRS with two axes answers for 0 and 1 and gives none for 2.
TEST(CrsModel, AxisInfo) {
  const Crs g = geographic(frame("GRS80"));
  EXPECT_EQ(g.axis_info(1), (AxisInfo{"Longitude", "Lon", AxisDirection::East, "degree", 0.017453292519943295}));
  EXPECT_FALSE(g.axis_info(2));
  const Crs c = Crs::compound("c", g, vertical("v"));
  // A compound CRS reports no axis of its own, not even the first one of its first component.
  EXPECT_FALSE(c.axis_info(0));
  // A bound CRS has the coordinates, and so the axes, of its source.
  EXPECT_EQ(bound(g).axis_info(1), g.axis_info(1));
  EXPECT_EQ(bound(g).coordinate_kind(), CrsKind::Geographic);
  EXPECT_EQ(vertical("v").axis_info(0)->direction, AxisDirection::Up);
  EXPECT_EQ(Crs(GeocentricCrs{"g", frame("GRS80"), CoordinateSystem::cartesian_3d_geocentric_metre(), {}, {}})
                .axis_info(2)
                ->name,
            "Geocentric Z");
}

// Geographic CRSs go by their axis order and count as easting first when they have no axes. A
// projected CRS counts as easting first even with its northing listed first, a compound one
// follows its first component, and a bound one its source.
TEST(CrsModel, EastingFirst) {
  Crs lon_first = geographic(frame("GRS80"));
  auto& axes = std::get<GeographicCrs>(lon_first.value).cs.axes;
  std::swap(axes[0], axes[1]);
  Crs no_axes = geographic(frame("GRS80"));
  std::get<GeographicCrs>(no_axes.value).cs.axes.clear();
  ProjectedCrs north_first = projected(frame("GRS80"), 0);
  std::swap(north_first.cs.axes[0], north_first.cs.axes[1]);

  const struct {
    Crs crs;
    bool expected;
  } cases[] = {
      {geographic(frame("GRS80")), false},
      {lon_first, true},
      {no_axes, true},
      {north_first, true},
      {vertical("v"), false},
      {Crs::compound("c", projected(frame("GRS80"), 0), vertical("v")), true},
      {Crs::compound("c", geographic(frame("GRS80")), vertical("v")), false},
      {CompoundCrs{}, false},
      {bound(lon_first), true},
      {bound(geographic(frame("GRS80"))), false},
      {TemporalCrs{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.crs.is_easting_first(), c.expected) << c.crs.name();
}

TEST(CrsModel, SetNameIdentifierAndArea) {
  const AreaOfUse area{"Europe", std::nullopt, -10, 35, 30, 70};
  // Taken by value because the elements of a braced list are const; the setters work on the copy.
  for (Crs c : {geographic(frame("GRS80")), Crs(projected(frame("GRS80"), 0)), vertical("v"),
                Crs::compound("c", geographic(frame("GRS80")), vertical("v"))}) {
    c.set_name("renamed");
    c.set_identifier({"EPSG", "1"});
    c.set_area_of_use(area);
    EXPECT_EQ(c.name(), "renamed");
    EXPECT_EQ(c.identifier(), (Identifier{"EPSG", "1"}));
    EXPECT_EQ(c.area_of_use(), area);
  }
  // These kinds have no area of use. Comparing with the state before the call shows that setting
  // one changes nothing else either.
  for (Crs c : {Crs(TemporalCrs{"t", "d", "1970", "s", {}}), Crs(EngineeringCrs{"e", "d", {}}),
                bound(geographic(frame("GRS80")))}) {
    const Crs before = c;
    c.set_area_of_use(area);
    EXPECT_EQ(c, before);
    EXPECT_FALSE(c.area_of_use());
  }
  // The identifier set is the CRS's own, not the datum's.
  Crs g = geographic(frame("GRS80"));
  // A geographic CRS and its datum each have an identifier, so writing to the wrong one would go
  // unnoticed without this check.
  g.set_identifier({"EPSG", "4019"});
  EXPECT_FALSE(std::get<GeographicCrs>(g.value).datum.identifier);
}

// The order is part of the meaning: is_easting_first asks the first component, so swapped
// components would change its answer.
TEST(CrsModel, CompoundHoldsBothComponentsInOrder) {
  const Crs c = Crs::compound("both", geographic(frame("GRS80")), vertical("v"));
  const auto& cc = std::get<CompoundCrs>(c.value);
  ASSERT_EQ(cc.components.size(), 2u);
  EXPECT_EQ(cc.components[0].kind(), CrsKind::Geographic);
  EXPECT_EQ(cc.components[1].kind(), CrsKind::Vertical);
  EXPECT_FALSE(cc.identifier);
  EXPECT_FALSE(cc.area_of_use);
}

// Two datums count as equivalent when they put points in the same place, to within about a
// millimetre. Names and identifiers play no part.
TEST(CrsModel, DatumEquivalence) {
  const DatumShift wgs{DatumShift::NoShift, 0, 0, 0, 0, 0, 0, 0};
  const DatumShift seven_zero{DatumShift::SevenParams, 0, 0, 0, 0, 0, 0, 0};
  const DatumShift shift{DatumShift::ThreeParams, 1, 2, 3, 0, 0, 0, 0};
  const double nan = std::numeric_limits<double>::quiet_NaN();

  // Differs from the plain frame in its name, ellipsoid label and identifier, none of which moves
  // a point.
  GeodeticReferenceFrame renamed = frame("GRS80");
  renamed.name = "other";
  renamed.proj_ellps = "x";
  renamed.identifier = Identifier{"EPSG", "6019"};
  // The two axes lie on either side of the limit: 0.9 mm longer is still the same, 1 mm longer is
  // not.
  GeodeticReferenceFrame a_off = frame("GRS80");
  a_off.ellipsoid.a += 0.0009;
  GeodeticReferenceFrame a_far = frame("GRS80");
  a_far.ellipsoid.a += 0.001;
  GeodeticReferenceFrame paris = frame("GRS80");
  paris.prime_meridian = *PrimeMeridian::from_name("paris");
  // NaN compares unequal to everything, so a frame with such a meridian must not even match
  // itself.
  GeodeticReferenceFrame nan_pm = frame("GRS80");
  nan_pm.prime_meridian.longitude = nan;
  // A meridian 1e-10 degrees east moves points 0.01 mm; 1e-8 degrees 1.1 mm,
  // and 0.5e-8 degrees together with an axis 0.5 mm longer too.
  const auto east_by = [&](double degrees, double longer) {
    GeodeticReferenceFrame f = frame("GRS80");
    f.prime_meridian.longitude = degrees * 0.017453292519943295;
    f.ellipsoid.a += longer;
    return f;
  };
  // The first translation is off by half a micrometre, far below the tolerance.
  GeodeticReferenceFrame tiny_shift = frame("GRS80", DatumShift{DatumShift::ThreeParams, 1 + 5e-7, 2, 3, 0, 0, 0, 0});
  // The translations equal those of the frame it is compared with, so the rotation of 2e-9 is what
  // must tell them apart.
  GeodeticReferenceFrame rot = frame("GRS80", DatumShift{DatumShift::SevenParams, 1, 2, 3, 2e-9, 0, 0, 0});
  GeodeticReferenceFrame nan_shift = frame("GRS80", DatumShift{DatumShift::ThreeParams, nan, 2, 3, 0, 0, 0, 0});

  const struct {
    GeodeticReferenceFrame x, y;
    bool expected;
  } cases[] = {
      {frame("GRS80"), renamed, true},
      {frame("GRS80"), frame("WGS84"), false},  // es differs by about 3e-11
      {frame("GRS80"), a_off, true},
      {frame("GRS80"), a_far, false},
      {frame("GRS80"), paris, false},
      {frame("GRS80"), east_by(1e-10, 0), true},
      {frame("GRS80"), east_by(1e-8, 0), false},
      {frame("GRS80"), east_by(0.5e-8, 0.0005), false},
      {frame("GRS80"), east_by(0.5e-8, 0), true},
      {nan_pm, nan_pm, false},
      {frame("GRS80", wgs), frame("GRS80", seven_zero), true},
      // A zero shift on WGS 84's ellipsoid moves nothing, as no shift; on
      // another it takes coordinates onto WGS 84's. Any one value moves.
      {frame("WGS84", wgs), frame("WGS84"), true},
      {frame("WGS84", seven_zero), frame("WGS84"), true},
      {frame("GRS80", wgs), frame("GRS80"), false},
      {frame("GRS80", seven_zero), frame("GRS80"), false},
      {frame("GRS80", DatumShift{DatumShift::SevenParams, 0, 0, 0, 0, 0, 0, 1e-3}), frame("GRS80"), false},
      {frame("GRS80", shift), frame("GRS80"), false},
      {frame("GRS80", shift), tiny_shift, true},
      {frame("GRS80", DatumShift{DatumShift::SevenParams, 1, 2, 3, 0, 0, 0, 0}), rot, false},
      {nan_shift, nan_shift, false},
  };
  // Both directions are checked because equivalence must not depend on which side is asked. The
  // index names the failing row, as the rows have no labels.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].x.is_equivalent(cases[i].y), cases[i].expected) << "case " << i;
    EXPECT_EQ(cases[i].y.is_equivalent(cases[i].x), cases[i].expected) << "case " << i;
  }
}

// Clears the named parameters too, since the false easting left by projected() would otherwise
// contradict the raw ones. The argument is a copy, so the caller's CRS stays as it was.
ProjectedCrs with_raw(ProjectedCrs p, const char* method, std::vector<RawParam> raw) {
  p.conversion.proj_method = method;
  p.conversion.parameters.clear();
  p.conversion.proj_params = std::move(raw);
  return p;
}

// The south flag is a key without a value, unlike a key whose value is empty text.
Crs zone(const char* number, bool south = false) {
  std::vector<RawParam> raw = {{"zone", number}};
  if (south) raw.push_back({"south", std::nullopt});
  return with_raw(projected(frame("WGS84"), 0), "utm", std::move(raw));
}

// Most variants change one property of a base CRS, so a failing row points at the property that
// was missed or wrongly counted.
TEST(CrsModel, CrsEquivalence) {
  const Crs geo = geographic(frame("GRS80"));
  Crs lon_lat = geo;
  auto& ll_axes = std::get<GeographicCrs>(lon_lat.value).cs.axes;
  std::swap(ll_axes[0], ll_axes[1]);
  Crs grads = geo;
  // A grad is pi/200 radians, 0.015707963..., against pi/180 for the degree; the axes are
  // otherwise the same.
  for (Axis& a : std::get<GeographicCrs>(grads.value).cs.axes) a.unit = {"grad", 0.015707963267948967, UnitKind::Angular};
  Crs geo_3d = geo;
  std::get<GeographicCrs>(geo_3d.value).cs = CoordinateSystem::ellipsoidal_3d();

  // Zone 33 written out: its central meridian is 33 * 6 - 183 = 15 degrees, with the UTM scale
  // 0.9996 and false easting 500000. Zone 34 has 21 degrees and must not match.
  const Crs tmerc_15 = with_raw(projected(frame("WGS84"), 0), "tmerc",
                                {{"lon_0", "15"}, {"k", "0.9996"}, {"x_0", "500000"}, {"y_0", "0"}});
  // The projection stays in place and just the axis unit changes. The two feet differ by 2 parts
  // in a million, which over 500 km comes to about 1 m, so they may not pass as one unit.
  ProjectedCrs us_ft = std::get<ProjectedCrs>(zone("33").value);
  us_ft.cs = cartesian_cs_2d("US survey foot", 0.3048006096012192);
  ProjectedCrs ft = us_ft;
  ft.cs = cartesian_cs_2d("foot", 0.3048);
  ProjectedCrs northing_first = std::get<ProjectedCrs>(zone("33").value);
  std::swap(northing_first.cs.axes[0], northing_first.cs.axes[1]);
  // A new name, a code and an added units=m leave the coordinates where they were, so this one
  // must still be equivalent.
  ProjectedCrs renamed = std::get<ProjectedCrs>(zone("33").value);
  renamed.name = "another name";
  renamed.identifier = Identifier{"EPSG", "32633"};
  renamed.conversion.proj_params.push_back({"units", "m"});
  // One billionth of a degree of longitude is about 0.1 mm on the equator, within tolerance.
  const Crs tmerc_15_hair = with_raw(projected(frame("WGS84"), 0), "tmerc",
                                     {{"lon_0", "15.000000001"}, {"k", "0.9996"}, {"x_0", "500000"}, {"y_0", "0"}});
  // An origin 9e-9 degrees from the pole is only about 1 mm away on the ground. The cone's radius
  // there goes with a power below one of that distance, so the tiny step grows to centimetres, and
  // comparing the latitudes alone would miss it.
  const auto lcc = [](const char* lat_0) {
    return with_raw(projected(frame("intl"), 0), "lcc",
                    {{"lat_0", lat_0}, {"lon_0", "4.367486666666666"}, {"lat_1", "51.16666723333333"},
                     {"lat_2", "49.8333339"}, {"x_0", "150000.013"}, {"y_0", "5400088.438"}});
  };
  // False eastings of 0.4 mm and 10 mm, compared with zero, lie on either side of the millimetre.
  const ProjectedCrs fe_mm = with_raw(projected(frame("GRS80"), 0), "tmerc", {{"x_0", "0.0004"}});
  const ProjectedCrs fe_cm = with_raw(projected(frame("GRS80"), 0), "tmerc", {{"x_0", "0.01"}});
  const ProjectedCrs wrapped = with_raw(projected(frame("GRS80"), 0), "tmerc", {{"lon_wrap", "180"}});
  // A method name that is not a real projection, so points cannot be computed and the parameters
  // themselves have to be compared. Their order and the spelling of an angle (10 or 10d) must not
  // matter, while a missing flag must.
  const ProjectedCrs own = with_raw(projected(frame("GRS80"), 0), "ownproj", {{"lat_1", "10"}, {"flag", {}}});
  const ProjectedCrs own_dms = with_raw(projected(frame("GRS80"), 0), "ownproj", {{"flag", {}}, {"lat_1", "10d"}});
  const ProjectedCrs own_other = with_raw(projected(frame("GRS80"), 0), "ownproj", {{"lat_1", "11"}, {"flag", {}}});
  const ProjectedCrs own_less = with_raw(projected(frame("GRS80"), 0), "ownproj", {{"lat_1", "10"}});

  DerivedProjectedCrs derived;
  derived.base_crs = std::get<ProjectedCrs>(zone("33").value);
  // One raw coefficient is given, xoff. The shifted variant changes it from 10 to 20 and nothing
  // else, so the deriving conversion itself has to be compared.
  derived.conversion = with_raw(projected(frame("WGS84"), 0), "affine", {{"xoff", "10"}}).conversion;
  derived.cs = CoordinateSystem::cartesian_2d_en_metre();
  DerivedProjectedCrs derived_shifted = derived;
  derived_shifted.conversion.proj_params[0].value = "20";

  // With a code on both datums the code decides: other names with 5103 match, while the same name
  // with 5101 does not.
  VerticalCrs navd = std::get<VerticalCrs>(vertical("NAVD88").value);
  navd.datum.identifier = Identifier{"EPSG", "5103"};
  VerticalCrs navd_renamed = navd;
  navd_renamed.name = "other";
  navd_renamed.datum.name = "North American Vertical Datum 1988";
  VerticalCrs odn = navd;
  odn.datum.identifier = Identifier{"EPSG", "5101"};
  VerticalCrs navd_ft = navd;
  navd_ft.cs = CoordinateSystem::vertical_with_unit({"US survey foot", 0.3048006096012192, UnitKind::Linear});
  VerticalCrs navd_depth = navd;
  // Depth counts downwards, so equal numbers would mean opposite heights despite the same datum
  // and unit.
  navd_depth.cs = CoordinateSystem::vertical_depth(UnitOfMeasure::metre());

  Crs bound_other = bound(geo);
  // Changes the third translation from 3 to 4, one metre, with source and target untouched.
  std::get<BoundCrs>(bound_other.value).transformation->tz = 4;
  Crs bound_none = bound(geo);
  std::get<BoundCrs>(bound_none.value).transformation.reset();

  const struct {
    Crs x, y;
    bool expected;
  } cases[] = {
      {geo, geographic(frame("GRS80"), "another name"), true},
      {geo, lon_lat, false},
      {geo, grads, false},
      {geo, geo_3d, false},
      {geo, geographic(frame("intl")), false},
      {geo, GeocentricCrs{"g", frame("GRS80"), CoordinateSystem::cartesian_3d_geocentric_metre(), {}, {}}, false},
      // Projected: zones, hemispheres, a zone as its Transverse Mercator,
      // units, axis order, parameters within or beyond their tolerance.
      {zone("33"), zone("33"), true},
      {zone("33"), zone("34"), false},
      {zone("33"), zone("33", true), false},
      {zone("33"), tmerc_15, true},
      {zone("34"), tmerc_15, false},
      {zone("33"), renamed, true},
      {zone("33"), us_ft, false},
      {us_ft, ft, false},
      {zone("33"), northing_first, false},
      {projected(frame("GRS80"), 0), projected(frame("intl"), 0), false},
      {projected(frame("GRS80"), 0), projected(frame("GRS80"), 500000), false},
      {projected(frame("GRS80"), 0), fe_mm, true},
      // Values within their tolerance but a hair apart: by where points land
      // (0.1 mm at the equator; 0.18 m everywhere, near the pole).
      {tmerc_15_hair, zone("33"), true},
      {lcc("89.999999991"), lcc("90"), false},
      {projected(frame("GRS80"), 0), fe_cm, false},
      {projected(frame("GRS80"), 0), wrapped, false},
      {own, own_dms, true},
      {own, own_other, false},
      {own, own_less, false},
      {derived, derived, true},
      {derived, derived_shifted, false},
      // Vertical: datums by code, else by name; direction and unit.
      {navd, navd_renamed, true},
      {navd, odn, false},
      {vertical("a"), vertical("A"), true},
      {vertical("a"), vertical("b"), false},
      {navd, navd_ft, false},
      {navd, navd_depth, false},
      {Crs::compound("c", zone("33"), navd), Crs::compound("d", zone("33"), navd_renamed), true},
      {Crs::compound("c", zone("33"), navd), Crs::compound("c", zone("33"), odn), false},
      {Crs::compound("c", zone("33"), navd), Crs::compound("c", zone("34"), navd), false},
      {Crs::compound("c", zone("33"), navd), zone("33"), false},
      {bound(geo), bound(geo), true},
      {bound(geo), bound_other, false},
      {bound(geo), bound_none, false},
      {bound(geo), bound(geographic(frame("intl"))), false},
      {geo, bound(geo), false},
      // A shift to WGS 84 held by the datum or by a bound CRS around it.
      {geographic(frame("GRS80", DatumShift{DatumShift::ThreeParams, 1, 2, 3, 0, 0, 0, 0})), bound(geo), true},
      {geographic(frame("GRS80", DatumShift{DatumShift::ThreeParams, 1, 2, 4, 0, 0, 0, 0})), bound(geo), false},
      {Crs::compound("c", geographic(frame("GRS80", DatumShift{DatumShift::ThreeParams, 1, 2, 3, 0, 0, 0, 0})), navd),
       Crs::compound("c", bound(geo), navd), true},
      {TemporalCrs{"a", "Gregorian", "1970-01-01", "second", {}}, TemporalCrs{"b", "gregorian", "1970-01-01", "second", {}}, true},
      {TemporalCrs{"a", "Gregorian", "1970-01-01", "second", {}}, TemporalCrs{"a", "Gregorian", "1980-01-06", "second", {}}, false},
      {EngineeringCrs{"a", "site A", {}}, EngineeringCrs{"a", "site B", {}}, false},
  };
  // As for the datums, each pair is asked both ways round, which matters most where the two sides
  // are of different kinds, such as a bound CRS and a plain one.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].x.is_equivalent(cases[i].y), cases[i].expected) << "case " << i;
    EXPECT_EQ(cases[i].y.is_equivalent(cases[i].x), cases[i].expected) << "case " << i;
  }
}

TEST(CrsModel, FixedValues) {
  EXPECT_EQ(PrimeMeridian::from_name("paris")->name, "paris");
  // The factor is degrees per radian: the longitude is stored in radians, and Paris lies
  // 2.337229... degrees east.
  EXPECT_NEAR(PrimeMeridian::from_name("paris")->longitude * 57.29577951308232, 2.337229166666667, 1e-12);
  // The lookup is by exact lower-case identifier; neither another letter case nor an empty text
  // finds a meridian.
  EXPECT_FALSE(PrimeMeridian::from_name("Paris"));
  EXPECT_FALSE(PrimeMeridian::from_name(""));
  EXPECT_EQ(PrimeMeridian::greenwich(), (PrimeMeridian{"Greenwich", 0.0}));

  const auto depth = CoordinateSystem::vertical_depth({"foot", 0.3048, UnitKind::Linear});
  EXPECT_EQ(depth.kind, CsKind::Vertical);
  // The unit given is passed on to the axis unchanged, while the name, abbreviation and direction
  // come from the depth system.
  EXPECT_EQ(depth.axis_info(0), (AxisInfo{"Depth", "D", AxisDirection::Down, "foot", 0.3048}));
  const auto ft = cartesian_cs_2d("US survey foot", 0.3048006096012192);
  EXPECT_EQ(ft.axes[1].name, "Northing");
  // Read from the second axis, to show that the unit does not stop at the first.
  EXPECT_EQ(ft.axes[1].unit.factor, 0.3048006096012192);
  // The third axis is a height, so it is in metres although the two before it are angles.
  EXPECT_EQ(CoordinateSystem::ellipsoidal_3d().axes[2].unit, UnitOfMeasure::metre());
  EXPECT_EQ(CoordinateSystem::cartesian_3d_geocentric_metre().kind, CsKind::Geocentric);
}

// A sample of the spellings, with the mixed-case ones among them, since a text in plain lower case
// would be wrong for geocentricX or awayFrom.
TEST(CrsModel, AxisDirectionTexts) {
  const std::pair<AxisDirection, const char*> cases[] = {
      {AxisDirection::North, "north"},          {AxisDirection::GeocentricX, "geocentricX"},
      {AxisDirection::Unspecified, "unspecified"}, {AxisDirection::ColumnNegative, "columnNegative"},
      {AxisDirection::RowPositive, "rowPositive"}, {AxisDirection::AwayFrom, "awayFrom"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(to_string(d), text);
}

}  // namespace
}  // namespace tervane_crs
