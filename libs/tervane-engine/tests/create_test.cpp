#include "tervane_engine/create.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "tervane_core/math/mlfn.hpp"
#include "tervane_core/units.hpp"

namespace tervane_engine {
namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

ProjError::Kind error_of(std::string_view text) {
  auto r = create::create(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? ProjError::Other : r.error().kind();
}

// Throws (which fails the test) when the text does not compile.
Pj compile(std::string_view text) {
  auto r = create::create(text);
  if (!r) throw std::runtime_error(std::string(text) + ": " + r.error().message());
  return std::move(r).value();
}

TEST(Create, NamesAndDispatch) {
  EXPECT_EQ(error_of("+ellps=GRS80"), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+proj"), ProjError::MissingParameter);
  EXPECT_EQ(error_of(""), ProjError::MissingParameter);
  EXPECT_EQ(error_of("+proj=nosuchthing"), ProjError::InvalidOperation);
  EXPECT_EQ(error_of("+proj="), ProjError::InvalidOperation);
  // An unknown name is named, within a pipeline too; a projection's
  // geometry refused as an invalid operation keeps its own error.
  EXPECT_EQ(create::create("+proj=utn +zone=32").error().message(),
            "invalid PROJ string syntax or operation: +proj=utn names no operation");
  EXPECT_EQ(create::create("+proj=pipeline +step +proj=merc +step +proj=nonesuch").error().message(),
            "invalid PROJ string syntax or operation: +proj=nonesuch names no operation");
  EXPECT_EQ(create::create("+proj=omerc +lat_1=30 +lat_2=30 +lon_2=10 +ellps=WGS84").error().text(), "");
  // A projection's own error is final.
  EXPECT_EQ(error_of("+proj=utm +zone=61"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=tmerc +ellps=foo"), ProjError::UnknownEllipsoid);

  Pj ll = compile("+proj=longlat +ellps=WGS84");
  EXPECT_TRUE(ll.is_latlong);
  EXPECT_EQ(ll.left, IoUnits::Radians);
  EXPECT_EQ(ll.op_name, "longlat");
  EXPECT_FALSE(ll.bypass_prepare_finalize);
}

TEST(Create, LinearUnits) {
  struct Case {
    const char* params;
    double to_meter;
  };
  const Case ok[] = {
      {"+to_meter=0.3048", 0.3048},
      {"+to_meter=1/3.28084", 1 / 3.28084},
      {"+to_meter=2abc", 2.0},
      {"+units=us-ft", 0.3048006096012192},
      {"+to_meter=0.5 +units=km", 0.5},
  };
  for (const Case& c : ok) {
    Pj pj = compile(std::string("+proj=utm +zone=32 ") + c.params);
    EXPECT_DOUBLE_EQ(pj.to_meter, c.to_meter) << c.params;
    EXPECT_DOUBLE_EQ(pj.fr_meter, 1 / c.to_meter) << c.params;
  }
  // A flag or an empty value gives no unit: read as absent, it would be
  // metres, or whatever `units` says.
  for (const char* bad : {"+to_meter=0", "+to_meter=-1", "+to_meter=1/0", "+to_meter=abc", "+to_meter=1/x",
                          "+to_meter=1e999", "+vto_meter=0", "+to_meter +units=km", "+units=km +to_meter=",
                          "+to_meter= ", "+vto_meter", "+vto_meter=m"}) {
    EXPECT_EQ(error_of(std::string("+proj=utm +zone=32 ") + bad), ProjError::IllegalParameterValue) << bad;
    // Found before dispatch, so even an unknown step name reports it.
    EXPECT_EQ(error_of(std::string("+proj=nosuchthing ") + bad), ProjError::IllegalParameterValue) << bad;
  }
  Pj v = compile("+proj=utm +zone=32 +vunits=ft");
  EXPECT_DOUBLE_EQ(v.vto_meter, 0.3048);
}

TEST(Create, LongitudeParameters) {
  EXPECT_DOUBLE_EQ(*compile("+proj=longlat +lon_wrap=180").lon_wrap_center, kPi);
  EXPECT_DOUBLE_EQ(*compile("+proj=longlat +lon_wrap=-180").lon_wrap_center, -kPi);
  EXPECT_EQ(*compile("+proj=longlat +lon_wrap").lon_wrap_center, 0.0);
  EXPECT_FALSE(compile("+proj=longlat").lon_wrap_center.has_value());
  EXPECT_EQ(error_of("+proj=longlat +lon_wrap=4000"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=longlat +lon_wrap=abc"), ProjError::IllegalParameterValue);

  const double paris = compile("+proj=longlat +pm=paris").from_greenwich;
  EXPECT_NEAR(paris, 2.3372291666666667 * kDeg, 1e-15);
  EXPECT_EQ(compile("+proj=longlat +pm=2d20'14.025\"E").from_greenwich, paris);
  EXPECT_EQ(error_of("+proj=longlat +pm=nowhere"), ProjError::illegal_parameter_value("pm"));

  Pj over = compile("+proj=longlat +over +geoc");
  EXPECT_TRUE(over.over);
  EXPECT_TRUE(over.geoc);
  EXPECT_FALSE(compile("+proj=longlat +over=false").over);
}

TEST(Create, ScaleFactorAndOrigin) {
  EXPECT_EQ(compile("+proj=tmerc +k=0.9996").k0, 0.9996);
  EXPECT_EQ(compile("+proj=tmerc +k=0.5 +k_0=0.9996").k0, 0.9996);
  // The scale reaches the projection through its build context.
  auto a = create::trans(compile("+proj=tmerc +k_0=0.5"), 1, {0.01, 0.5, 0, 0});
  auto b = create::trans(compile("+proj=tmerc"), 1, {0.01, 0.5, 0, 0});
  EXPECT_NEAR((*a)[0], 0.5 * (*b)[0], 1e-9);
  // UTM replaces the step's own origin, scale and false easting.
  Pj utm = compile("+proj=utm +zone=31 +lon_0=50 +k_0=2 +x_0=7 +lat_0=10");
  EXPECT_NEAR(utm.lam0, 3 * kDeg, 1e-15);
  EXPECT_EQ(utm.k0, 0.9996);
  EXPECT_EQ(utm.x0, 500000.0);
  EXPECT_EQ(utm.phi0, 0.0);
}

TEST(Create, InversionFlags) {
  EXPECT_TRUE(compile("+proj=utm +zone=32 +inv").inverted);
  EXPECT_TRUE(compile("+proj=utm +zone=32 +inverted").inverted);
  EXPECT_FALSE(compile("+proj=utm +zone=32 +inv=1").inverted);
  Pj inv = compile("+proj=utm +zone=32 +ellps=GRS80 +inv");
  // Forwards now goes from metres to radians.
  auto r = create::trans(inv, 1, {500000.0, 0.0, 0.0, 0.0});
  ASSERT_TRUE(r);
  EXPECT_NEAR((*r)[0], 9 * kDeg, 1e-15);
  EXPECT_NEAR((*r)[1], 0.0, 1e-15);
}

TEST(Create, EccentricityForFactorsAndTwins) {
  // The geographic identity does not depend on the eccentricity.
  EXPECT_EQ(compile("+proj=longlat +ellps=WGS84").factors_es, 0.0);
  Pj ell = compile("+proj=tmerc +ellps=WGS84");
  EXPECT_EQ(ell.factors_es, ell.ellipsoid.es);
  // The ellipsoidal twins cannot differentiate forwards, so they are dropped;
  // the spherical one agrees with its projection and is kept.
  EXPECT_EQ(ell.ad_proj, nullptr);
  Pj sph = compile("+proj=tmerc +R=6371000");
  EXPECT_EQ(sph.factors_es, 0.0);
  EXPECT_NE(sph.ad_proj, nullptr);
  EXPECT_EQ(compile("+proj=utm +zone=32").ad_proj, nullptr);
}

TEST(Create, DatumOptions) {
  // A zero shift on WGS 84 itself needs no extra steps.
  Pj plain = compile("+proj=utm +zone=32 +datum=WGS84");
  EXPECT_EQ(plain.op_name, "utm");
  EXPECT_EQ(compile("+proj=utm +zone=32 +ellps=WGS84 +towgs84=0,0,0").op_name, "utm");
  EXPECT_EQ(compile("+proj=utm +zone=32 +axis=enu").op_name, "utm");
  // NAD27 is defined by grids, which give no towgs84 option.
  EXPECT_EQ(compile("+proj=utm +zone=14 +datum=NAD27").op_name, "utm");
  // Real shifts, grid shifts and axis swaps compile into pipelines (an
  // empty op_name); an optional grid that is not found shifts nothing.
  EXPECT_EQ(compile("+proj=utm +zone=32 +ellps=intl +towgs84=0,0,0").op_name, "");
  EXPECT_EQ(compile("+proj=utm +zone=32 +towgs84=1,2,3").op_name, "");
  EXPECT_EQ(compile("+proj=utm +zone=32 +datum=OSGB36").op_name, "");
  EXPECT_EQ(compile("+proj=utm +zone=32 +axis=neu").op_name, "");
  EXPECT_EQ(compile("+proj=utm +zone=32 +nadgrids=@null").op_name, "");
  // A projection's own error comes first.
  EXPECT_EQ(error_of("+proj=utm +zone=99 +towgs84=1,2,3"), ProjError::IllegalParameterValue);
  // Options of a step that is no projection are ignored.
  EXPECT_EQ(error_of("+proj=nosuchthing +towgs84=1,2,3"), ProjError::InvalidOperation);

  EXPECT_EQ(create::normalize_towgs84("1,2"), "1,2,0");
  EXPECT_EQ(create::normalize_towgs84("1, 2 ,3"), "1,2,3");
  EXPECT_EQ(create::normalize_towgs84("1,2,3,4"), "1,2,3,4,0,0,0");
  EXPECT_EQ(create::normalize_towgs84("1,2,3,4,5,6,7,8"), "1,2,3,4,5,6,7");
}

// A number or angle that reads as infinite or NaN is refused whatever key
// carries it: the engine's own keys, the ellipsoid's, any projection's or
// transformation's (read through the builder's parameter view), list values
// and the leading number of a longer text.
TEST(Create, NonFiniteValuesRefused) {
  const char* texts[] = {
      "+proj=helmert +x=0.1 +dx=0.0133333E333333333ame",  // a rate, read by its leading number
      "+proj=helmert +x=0.1 +dx=0.01 +t_epoch=inf",
      "+proj=helmert +x=nan",
      "+proj=helmert +towgs84=1,2,1e999",
      "+proj=helmert +towgs84=1,2,3,0,0,0,nan +convention=position_vector",
      "+proj=horner +deg=1 +fwd_origin=0,inf +inv_origin=0,0 +fwd_u=1,2,3 +fwd_v=1,2,3 +inv_u=1,2,3 +inv_v=1,2,3",
      "+proj=affine +xoff=inf",
      "+proj=affine +s11=-1e400",
      "+proj=lcc +lat_1=30 +lat_2=1e999",
      "+proj=tmerc +lat_0=1e999N",
      "+proj=tmerc +x_0=1e400",
      "+proj=tmerc +k=infinity",
      "+proj=tmerc +z_0=nan",
      "+proj=merc +lat_ts=-1e999d",
      "+proj=tmerc +ellps=GRS80 +rf=inf",
      "+proj=tmerc +a=6378137 +rf=1e999",
      "+proj=longlat +pm=1e999",
      "+proj=utm +zone=32 +towgs84=1,inf,3",
      "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lon_0=1e400W",
  };
  for (const char* t : texts) EXPECT_EQ(error_of(t), ProjError::IllegalParameterValue) << t;
  // Large finite values and texts that are names, not numbers, still read.
  for (const char* t : {"+proj=tmerc +x_0=1e300", "+proj=helmert +x=0.1 +dx=1e30", "+proj=merc +lat_ts=45d30'N"})
    EXPECT_TRUE(create::create(t).has_value()) << t;
}

// A value that reads well but means nothing is refused by name on every
// road a PROJ string takes through the engine: a step, a step with datum
// options (compiled as a pipeline of its own), a pipeline step and a
// pipeline's global parameters.
TEST(Create, ValuesThatMeanNothingRefused) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case refused[] = {
      {"+proj=tmerc +lat_0=95 +ellps=airy", "lat_0"},
      {"+proj=tmerc +lat_0=-90.0000001", "lat_0"},
      {"+proj=tmerc +lat_0=1.5707963268r", "lat_0"},
      {"+proj=tmerc +lat_0=90d0'1\"", "lat_0"},
      {"+proj=stere +lat_0=90 +lat_ts=120 +ellps=WGS84", "lat_ts"},
      {"+proj=lcc +lat_1=30 +lat_2=91", "lat_2"},
      {"+proj=chamb +lat_1=10 +lon_1=0 +lat_2=20 +lon_2=10 +lat_3=-100 +lon_3=5", "lat_3"},
      {"+proj=airy +lat_b=100", "lat_b"},
      {"+proj=sch +plat_0=95 +plon_0=0 +phdg_0=0", "plat_0"},
      {"+proj=ob_tran +o_proj=eqc +o_lat_p=91 +o_lon_p=0", "o_lat_p"},
      {"+proj=ob_tran +o_proj=eqc +o_alpha=10 +o_lon_c=0 +o_lat_c=100", "o_lat_c"},
      {"+proj=ob_tran +o_proj=eqc +o_lon_1=0 +o_lat_1=95 +o_lon_2=10 +o_lat_2=20", "o_lat_1"},
      {"+proj=ob_tran +o_proj=eqc +o_lon_1=0 +o_lat_1=5 +o_lon_2=10 +o_lat_2=-95", "o_lat_2"},
      {"+proj=topocentric +lat_0=100 +lon_0=0 +ellps=WGS84", "lat_0"},
      {"+proj=vertoffset +lat_0=-91 +dh=1", "lat_0"},
      {"+proj=merc +R_lat_a=90.0000001", "R_lat_a"},
      {"+proj=tmerc +k=0", "k"},
      {"+proj=tmerc +k_0=-1", "k_0"},
      {"+proj=tmerc +k=0x1", "k"},
      {"+proj=tmerc +k_0=abc +k=0.9", "k_0"},
      {"+proj=tmerc +k", "k"},
      {"+proj=tmerc +k_0=0.9996 +k=0", "k"},
      {"+proj=tmerc +units=feet", "units"},
      {"+proj=tmerc +units=FT", "units"},
      {"+proj=tmerc +units=meters", "units"},
      {"+proj=tmerc +units", "units"},
      {"+proj=tmerc +units=", "units"},
      {"+proj=tmerc +to_meter=0.3048 +units=feet", "units"},
      {"+proj=tmerc +vunits=feet", "vunits"},
      {"+proj=helmert +x=1 +units=feet", "units"},
      {"+proj=merc +datum=foo", "datum"},
      {"+proj=merc +datum", "datum"},
      {"+proj=merc +datum=foo +axis=neu", "datum"},
      {"+proj=merc +lat_ts=95 +towgs84=1,2,3", "lat_ts"},
      {"+proj=pipeline +step +proj=tmerc +lat_0=95", "lat_0"},
      {"+proj=pipeline +step +proj=merc +datum=foo +inv", "datum"},
      {"+proj=pipeline +lat_0=95 +step +proj=tmerc", "lat_0"},
      // A global pair hidden from the step by the step's own.
      {"+proj=pipeline +lat_0=95 +step +proj=tmerc +lat_0=10", "lat_0"},
      {"+proj=pipeline +units=feet +step +proj=tmerc +units=m", "units"},
      {"+proj=pipeline +k=0 +step +proj=tmerc", "k"},
      {"+proj=pipeline +datum=foo +step +proj=merc", "datum"},
      // A word, a flag or an empty value where a number is read: read as
      // absent, it would be the parameter's default.
      {"+proj=merc +x_0=abc", "x_0"},
      {"+proj=merc +y_0", "y_0"},
      {"+proj=merc +z_0=", "z_0"},
      {"+proj=urm5 +n=0.9 +alpha=2 +q=abc", "q"},
      {"+proj=robin +a=abc", "a"},
      {"+proj=robin +ellps=WGS84 +rf", "rf"},
      {"+proj=geos +h=high", "h"},
      {"+proj=helmert +x=1 +y", "y"},
      {"+proj=merc +ellps=intl +towgs84", "towgs84"},
      {"+proj=merc +ellps=intl +towgs84=", "towgs84"},
      {"+proj=merc +towgs84=0,,0", "towgs84"},
      {"+proj=merc +ellps=intl +towgs84=1,2,abc", "towgs84"},
      {"+proj=merc +towgs84=1,2,3 +x_0=abc", "x_0"},
      {"+proj=pipeline +x_0=abc +step +proj=merc", "x_0"},
      {"+proj=pipeline +step +proj=merc +q +step +proj=urm5 +n=0.9 +q", "q"},
  };
  for (const Case& c : refused) {
    auto r = create::create(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), ProjError::illegal_parameter_value(c.key)) << c.text << ": " << r.error().message();
  }
  // What means something still builds: a pole however it is written,
  // longitudes beyond 180 degrees, a tiny positive scale, to_meter.
  for (const char* text :
       {"+proj=stere +lat_0=90 +lat_ts=90", "+proj=stere +lat_0=-90d +lat_ts=-90", "+proj=stere +lat_0=5400'",
        "+proj=stere +lat_0=1.5707963267948966r", "+proj=stere +lat_0=90d0'0\"", "+proj=tmerc +lon_0=540",
        "+proj=tmerc +k=1e-300", "+proj=tmerc +to_meter=0.3", "+proj=merc +datum=OSGB36 +axis=neu",
        "+proj=pipeline +lat_0=-90 +datum=WGS84 +step +proj=stere", "+proj=merc +R_lat_g=-90",
        // The number a value starts with, and a datum option on a step
        // that is no projection, which ignores it.
        "+proj=merc +x_0=10m", "+proj=urm5 +n=0.9 +q=4abc", "+proj=cart +towgs84", "+proj=merc +towgs84=1,2"})
    EXPECT_TRUE(create::create(text).has_value()) << text;
  for (const auto& unit : tervane_core::linear_units()) {
    const std::string id(unit.id);
    Pj pj = compile("+proj=tmerc +units=" + id + " +vunits=" + id);
    EXPECT_EQ(pj.to_meter, unit.factor) << id;
    EXPECT_EQ(pj.vto_meter, unit.factor) << id;
  }
}

TEST(Create, GarbageNeverCrashes) {
  const char* texts[] = {
      "+", "++", "+=", "+=5", "proj", "+proj=+", "+proj=utm +zone=", "+proj=utm +zone=+", "+proj=utm +zone=1e3",
      "+proj=utm +zone=99999999999999999999", "+proj=tmerc +lat_0=nan", "+proj=tmerc +lat_0=1e308",
      "+proj=tmerc +k_0=nan", "+proj=tmerc +k_0=-inf", "+proj=tmerc +R=nan", "+proj=tmerc +a=-1",
      "+proj=tmerc +lon_0=\"", "+proj=utm +lon_0=inf", "+proj=utm +lon_0=-1e308",
      "+proj=longlat +pm=", "+proj=longlat +lon_wrap=", "+proj=longlat +to_meter=/",
      "+proj=pipeline +step", "+proj=pipeline +step +step", "+proj=pipeline +step +proj",
      "+proj=pipeline +step +proj=utm +zone=32 +step +inv +proj", "\xff\xfe+proj=utm", "+proj=utm\x00",
  };
  for (const char* t : texts) {
    auto r = create::create(t);
    if (!r) {
      EXPECT_FALSE(r.error().message().empty());
      continue;
    }
    // Whatever compiled must also survive running on odd input.
    const double odd[] = {0.0, -0.0, 1e308, -1e308, std::nan(""), INFINITY, 5.0};
    for (double v : odd)
      for (int dir : {1, -1}) (void)create::trans(*r, dir, {v, v, v, v});
  }
}

// ---- transverse Mercator through PROJ strings ----

TEST(Utm, NorthingOnTheCentralMeridian) {
  for (const char* algo : {"", " +algo=auto", " +algo=evenden_snyder", " +algo=poder_engsager"}) {
    Pj utm = compile(std::string("+proj=utm +zone=32 +ellps=WGS84") + algo);
    auto r = create::trans(utm, 1, {9 * kDeg, 52 * kDeg, 0.0, 0.0});
    ASSERT_TRUE(r) << algo;
    EXPECT_NEAR((*r)[0], 500000.0, 1e-9) << algo;
    EXPECT_NEAR((*r)[1], 5761038.213, 5e-4) << algo;
    // 0.9996 times the meridian arc.
    const auto en = *tervane_core::pj_enfn(utm.ellipsoid.n);
    const double phi = 52 * kDeg;
    const double arc = utm.ellipsoid.a * tervane_core::pj_mlfn(phi, std::sin(phi), std::cos(phi), en);
    EXPECT_NEAR((*r)[1], 0.9996 * arc, 1e-6) << algo;
  }
  Pj south = compile("+proj=utm +zone=32 +south +ellps=WGS84");
  auto s = create::trans(south, 1, {9 * kDeg, -52 * kDeg, 0.0, 0.0});
  ASSERT_TRUE(s);
  EXPECT_NEAR((*s)[1], 10000000.0 - 5761038.213, 5e-4);
}

TEST(Utm, RoundTripsAcrossTheZone) {
  struct Case {
    const char* text;
    double radians;  // tolerance of the geographic round trip
    double metres;   // tolerance of the projected round trip per 10000 km
  };
  // 1e-9 m is below the spacing of doubles near 10000 km (false northing
  // included), so the projected round trip allows a few units in the last
  // place. The power series near the central meridian inverts itself only
  // to its truncation error.
  const Case cases[] = {
      {"+proj=utm +zone=32 +ellps=GRS80", 1e-12, 1e-8},
      {"+proj=utm +zone=32 +ellps=GRS80 +south", 1e-12, 1e-8},
      {"+proj=tmerc +lon_0=9 +lat_0=30 +k_0=0.9996 +x_0=300000 +y_0=-100 +ellps=GRS80", 1e-12, 1e-8},
      {"+proj=etmerc +lon_0=9 +ellps=GRS80 +units=ft", 1e-12, 1e-8},
      {"+proj=utm +zone=32 +ellps=GRS80 +algo=auto", 1e-11, 1e-4},
  };
  for (const Case& c : cases) {
    Pj pj = compile(c.text);
    for (double dlon = -3.5; dlon <= 3.5; dlon += 0.5) {
      for (double lat = -80; lat <= 84; lat += 4) {
        const Xyzt geo{(9 + dlon) * kDeg, lat * kDeg, 12.5, 2020.5};
        auto xy = create::trans(pj, 1, geo);
        ASSERT_TRUE(xy) << c.text;
        auto back = create::trans(pj, -1, *xy);
        ASSERT_TRUE(back) << c.text;
        EXPECT_NEAR((*back)[0], geo[0], c.radians) << c.text << " " << dlon << " " << lat;
        EXPECT_NEAR((*back)[1], geo[1], c.radians) << c.text << " " << dlon << " " << lat;
        EXPECT_EQ((*back)[2], 12.5);
        EXPECT_EQ((*back)[3], 2020.5);
        auto again = create::trans(pj, 1, *back);
        const double tol = c.metres * std::max(1.0, std::fabs((*xy)[1]) / 1e7);
        EXPECT_NEAR((*again)[0], (*xy)[0], tol) << c.text;
        EXPECT_NEAR((*again)[1], (*xy)[1], tol) << c.text;
      }
    }
  }
}

TEST(Utm, AlgorithmEdges) {
  EXPECT_EQ(error_of("+proj=utm +zone=0"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=utm +zone=61"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=utm +zone=32 +algo=AUTO"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=tmerc +algo=AUTO"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=etmerc +R=6371000"), ProjError::IllegalParameterValue);
  EXPECT_EQ(error_of("+proj=utm +R=6371000"), ProjError::IllegalParameterValue);
  EXPECT_EQ(compile("+proj=tmerc +R=6371000 +algo=poder_engsager").operation->debug().rfind("SphericalTmerc", 0), 0u);

  // Within 3 degrees of the central meridian the automatic choice uses the
  // power series, beyond them the exact series.
  Pj autov = compile("+proj=utm +zone=32 +algo=auto");
  Pj approx = compile("+proj=utm +zone=32 +approx");
  Pj exact = compile("+proj=utm +zone=32");
  const double lam0 = 9 * kDeg;
  const Xyzt at{lam0 + 2.9 * kDeg, 0.8, 0, 0};
  EXPECT_EQ(*create::trans(autov, 1, at), *create::trans(approx, 1, at));
  const Xyzt beyond{lam0 + 3.1 * kDeg, 0.8, 0, 0};
  EXPECT_EQ(*create::trans(autov, 1, beyond), *create::trans(exact, 1, beyond));
  // The two series differ by far less than a millimetre there.
  EXPECT_NEAR((*create::trans(approx, 1, beyond))[0], (*create::trans(exact, 1, beyond))[0], 1e-3);
}

}  // namespace
}  // namespace tervane_engine
