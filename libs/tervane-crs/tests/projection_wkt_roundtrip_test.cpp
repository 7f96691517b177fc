// A projected CRS written as WKT (each version) and read back must transform
// coordinates as the CRS did, and so must the PROJ string of what was read
// back: one CRS per PROJ projection that has an EPSG method, every
// variant of the Lambert conic, Albers, Mercator, stereographic and
// transverse Mercator projections, and forms in feet, US feet and with a
// datum shift to WGS 84, and axis orders that only the WKT axes state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tervane_crs/crs.hpp"
#include "tervane_crs/operation.hpp"

namespace {

using namespace tervane_crs;

constexpr double kDeg = 0.017453292519943295;

struct Case {
  const char* proj;  // the CRS as a PROJ string
  double lon, lat;   // the centre of the grid of test points, degrees
};

const Case kCases[] = {
    // Transverse Mercator and its forms.
    {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy", -2.5, 52.5},
    {"+proj=tmerc +lon_0=9 +k_0=0.9996 +x_0=500000 +ellps=GRS80", 10, 50},
    {"+proj=etmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +datum=WGS84", 14, -30},
    {"+proj=tmerc +approx +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +datum=WGS84", 15.5, 40},
    {"+proj=tmerc +lat_0=31 +lon_0=-106.25 +k=0.9999 +x_0=165000 +y_0=0 +datum=NAD83 +units=us-ft", -106, 32},
    {"+proj=tmerc +lat_0=0 +lon_0=-81 +k=0.9996 +x_0=500000.001016002 +datum=NAD83 +units=ft", -80, 30},
    {"+proj=tmerc +lat_0=0 +lon_0=25 +k=1 +x_0=0 +y_0=0 +axis=wsu +ellps=WGS84", 24, -28},
    {"+proj=tmerc +lat_0=0 +lon_0=25 +k=1 +x_0=-1000 +y_0=-2000 +axis=wsu +ellps=WGS84", 24, -28},
    {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy "
     "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489",
     -1.5, 52.5},
    {"+proj=utm +zone=32 +datum=WGS84", 9, 52},
    {"+proj=utm +zone=33 +south +ellps=GRS80 +towgs84=-87,-98,-121", 15, -20},
    {"+proj=utm +zone=17 +datum=NAD83 +units=us-ft", -81, 35},
    // Mercator.
    {"+proj=merc +lon_0=10 +k_0=0.99 +x_0=100 +y_0=200 +datum=WGS84", 12, 10},
    {"+proj=merc +lat_ts=30 +lon_0=0 +datum=WGS84", 5, 35},
    {"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m", 30, 60},
    {"+proj=webmerc +datum=WGS84", -70, -20},
    {"+proj=merc +lat_ts=-20 +lon_0=110 +ellps=intl +units=ft", 111, -5},
    // Lambert conic conformal.
    {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83", -100, 40},
    {"+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=0 +k_0=0.99987742 +x_0=600000 +y_0=2200000 +ellps=clrk80ign "
     "+pm=paris +towgs84=-168,-60,320",
     2, 47},
    {"+proj=lcc +lat_1=18 +lon_0=-77 +k_0=1 +x_0=250000 +y_0=150000 +ellps=clrk66", -77.5, 18.5},
    {"+proj=lcc +lat_1=45 +lat_0=40 +lon_0=10 +x_0=1000 +ellps=GRS80", 11, 44},
    {"+proj=lcc +axis=wnu +lat_1=62 +lat_0=62 +lon_0=-9 +k_0=1 +x_0=-500000 +y_0=500000 +ellps=intl", -7, 62},
    {"+proj=lcc +lat_1=45 +lat_0=40 +lon_0=10 +k_0=0.9998 +x_0=1000 +ellps=GRS80", 11, 44},
    {"+proj=lcc +lat_1=41.5 +lat_2=43.66666666666666 +lat_0=41.5 +lon_0=-84.36666666666666 +k_0=1.0000382 "
     "+x_0=4000000 +ellps=clrk66",
     -84, 42.5},
    {"+proj=lcc +lat_1=32.13333333333333 +lat_2=33.96666666666667 +lat_0=31.66666666666667 +lon_0=-98.5 "
     "+x_0=600000 +y_0=2000000 +datum=NAD83 +units=us-ft",
     -97, 32.7},
    {"+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +ellps=GRS80 +units=ft "
     "+towgs84=0,0,0",
     2, 47},
    // Albers.
    {"+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83", -100, 40},
    {"+proj=aea +lat_1=55 +lat_2=65 +lat_0=50 +lon_0=-154 +x_0=0 +y_0=0 +datum=NAD83 +units=us-ft", -150, 60},
    {"+proj=aea +lat_1=-18 +lat_2=-36 +lat_0=0 +lon_0=132 +ellps=GRS80 +towgs84=-117.808,-51.536,137.784,0.303,"
     "0.446,0.234,-0.29",
     135, -25},
    // Stereographic.
    {"+proj=stere +lat_0=90 +lon_0=0 +k_0=0.994 +x_0=2000000 +y_0=2000000 +datum=WGS84", 20, 80},
    {"+proj=stere +lat_0=-90 +lon_0=0 +k=0.994 +x_0=2000000 +y_0=2000000 +datum=WGS84", -40, -80},
    {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +datum=WGS84", -40, 75},
    {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=ft", 100, -75},
    {"+proj=stere +lat_0=90 +lat_ts=90 +lon_0=10 +datum=WGS84", 10, 85},
    {"+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 "
     "+ellps=bessel +towgs84=565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725",
     5, 52},
    // The other projections with an EPSG method.
    {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80", 12, 50},
    {"+proj=eqc +lat_ts=30 +lon_0=10 +x_0=5 +y_0=6 +datum=WGS84", 20, 20},
    {"+proj=cea +lat_ts=30 +lon_0=0 +x_0=1 +y_0=2 +datum=WGS84", -30, 20},
    {"+proj=cass +lat_0=10.44166666666667 +lon_0=-61.33333333333334 +x_0=86501.46392052 +y_0=65379.0134283 "
     "+a=6378293.645208759 +b=6356617.987679838",
     -61.2, 10.5},
    {"+proj=cass +hyperbolic +lat_0=-16.25 +lon_0=179.3333333333333 +x_0=251727.9155424 +y_0=334519.953768 "
     "+a=6378306.3696 +b=6356571.996",
     179.5, -16.5},
    {"+proj=poly +lat_0=0 +lon_0=-54 +x_0=5000000 +y_0=10000000 +ellps=aust_SA", -53, -10},
    {"+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.0257905 +gamma=323.1301023611111 +k=0.99984 "
     "+x_0=804670.24 +y_0=0 +ellps=evrstSS",
     102, 4.5},
    {"+proj=omerc +lat_0=46.95240555555556 +lonc=7.439583333333333 +alpha=90 +gamma=90 +k=1 +x_0=2600000 "
     "+y_0=1200000 +ellps=bessel",
     7.5, 47},
    {"+proj=omerc +lat_0=57 +lonc=-133.6666666666667 +alpha=323.1301023611111 +k=0.9999 +x_0=5000000 "
     "+y_0=-5000000 +datum=NAD83",
     -134, 57.5},
    {"+proj=labrd +lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k_0=0.9995 +x_0=400000 +y_0=800000 +ellps=intl", 46, -19},
    {"+proj=krovak +lat_0=49.5 +lon_0=24.83333333333333 +alpha=30.28813972222222 +k=0.9999 +x_0=0 +y_0=0 "
     "+ellps=bessel",
     15, 50},
    {"+proj=krovak +axis=swu +lat_0=49.5 +lon_0=24.83333333333333 +k=0.9999 +ellps=bessel", 15, 50},
    {"+proj=mod_krovak +lat_0=49.5 +lon_0=24.83333333333333 +k=0.9999 +x_0=5000000 +y_0=5000000 +ellps=bessel",
     15, 50},
    {"+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150 +ellps=intl", 174, -40},
    {"+proj=aeqd +lat_0=45 +lon_0=-100 +x_0=10 +y_0=20 +datum=WGS84", -99, 46},
    {"+proj=aeqd +guam +lat_0=13.47246635277778 +lon_0=144.7487507055556 +x_0=50000 +y_0=50000 +ellps=clrk66",
     144.75, 13.45},
    {"+proj=ortho +lat_0=50 +lon_0=4 +x_0=3 +y_0=4 +ellps=WGS84", 5, 51},
    {"+proj=eqearth +lon_0=150 +x_0=7 +y_0=8 +datum=WGS84", 160, 10},
    {"+proj=col_urban +lat_0=4.680486111111112 +lon_0=-74.14659166666668 +x_0=92334.879 +y_0=109320.965 "
     "+h_0=2550 +ellps=GRS80",
     -74.1, 4.7},
    {"+proj=bonne +lat_1=60 +lon_0=-10 +x_0=11 +y_0=12 +ellps=WGS84", -8, 58},
    {"+proj=bonne +axis=wsu +lat_1=39.6666666666667 +lon_0=-8.1319 +x_0=-11 +y_0=-12 +ellps=bessel", -8, 40},
    {"+proj=eqdc +lat_0=40 +lon_0=-96 +lat_1=20 +lat_2=60 +x_0=1 +y_0=2 +datum=NAD83", -90, 45},
    {"+proj=somerc +lat_0=46.95240555555556 +lon_0=7.439583333333333 +k_0=1 +x_0=600000 +y_0=200000 "
     "+ellps=bessel",
     8, 46.5},
    {"+proj=lcca +lat_0=34.65 +lon_0=37.35 +k_0=0.9996256 +x_0=300000 +y_0=300000 +ellps=clrk80", 37, 35},
    {"+proj=laea +R_A +lat_0=45 +lon_0=-100 +x_0=1 +y_0=2 +ellps=clrk66", -98, 44},
    {"+proj=cea +R_A +lat_ts=30 +lon_0=-100 +x_0=1 +y_0=2 +ellps=clrk66", -98, 44},
    {"+proj=mod_krovak +axis=swu +lat_0=49.5 +lon_0=24.83333333333333 +k=0.9999 +x_0=5000000 +y_0=5000000 "
     "+ellps=bessel",
     15, 50},
    {"+proj=ortho +lat_0=50 +lon_0=4 +alpha=10 +k=0.9999 +x_0=3 +y_0=4 +ellps=WGS84", 5, 51},
    // Axes turned in a way no EPSG method carries, stated by the WKT axes.
    {"+proj=utm +zone=32 +axis=neu +datum=WGS84", 9, 52},
    {"+proj=utm +zone=33 +south +axis=wsu +datum=WGS84", 15, -20},
    {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +axis=neu +ellps=airy", -2.5, 52.5},
    {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +axis=wsu +datum=NAD83", -100, 40},
    {"+proj=robin +lon_0=20 +axis=nwu +datum=WGS84", 30, 10},
    // Projections without an EPSG method keep their PROJ parameters.
    {"+proj=stere +lat_0=45 +lat_ts=45 +lon_0=5 +k=0.9 +x_0=1 +datum=WGS84", 6, 46},
    {"+proj=robin +lon_0=20 +x_0=1 +y_0=2 +datum=WGS84", 30, 10},
    {"+proj=tpeqd +lat_1=40 +lon_1=-100 +lat_2=45 +lon_2=-80 +datum=WGS84", -90, 43},
    // Flags and texts, and an axis order under which a projection with an
    // EPSG method has none: written under the PROJ projection's name, they
    // keep their PROJ meaning.
    {"+proj=ups +south +ellps=WGS84", -36.9, -86.5},
    {"+proj=geos +h=35785831 +lon_0=151 +sweep=x +ellps=intl", 150, 10},
    {"+proj=peirce_q +lon_0=20 +shape=square +R=6371000", 25, 10},
    {"+proj=ob_tran +o_proj=merc +o_lat_p=44 +o_lon_p=71 +lon_0=12 +R=6371000", 12, 10},
    {"+proj=krovak +lat_0=49 +lon_0=25 +alpha=30 +k=0.9998 +x_0=1000 +y_0=2000 +ellps=bessel +axis=wsu", 20, 49},
    {"+proj=bonne +lat_1=57 +lat_0=29 +lon_0=-121 +ellps=GRS80 +axis=wnu", -120, 40},
    {"+proj=utm +lon_0=-100.5 +south +datum=WGS84", -100, -20},
};

// The Lambert conic, Albers, Mercator, stereographic and transverse Mercator
// projections are also tried with their lengths in feet and in US survey
// feet and with a datum shift to WGS 84, each form that the case does not
// have already.
std::vector<std::string> forms_of(const Case& c) {
  const std::string proj = c.proj;
  std::vector<std::string> out{proj};
  const std::string key = proj.substr(6, proj.find(' ') - 6);
  static constexpr std::string_view kFamilies[] = {"lcc", "aea",    "merc",  "webmerc", "stere",
                                                   "sterea", "tmerc", "etmerc", "utm"};
  if (std::find(std::begin(kFamilies), std::end(kFamilies), key) == std::end(kFamilies)) return out;
  if (proj.find("+units=") == std::string::npos) {
    out.push_back(proj + " +units=ft");
    out.push_back(proj + " +units=us-ft");
  }
  if (proj.find("+towgs84=") == std::string::npos) {
    // A datum of its own would stand for its own shift.
    std::string shifted = proj;
    for (const auto& [datum, ellps] :
         {std::pair{"+datum=WGS84", "+ellps=WGS84"}, std::pair{"+datum=NAD83", "+ellps=GRS80"}}) {
      if (const auto at = shifted.find(datum); at != std::string::npos) shifted.replace(at, std::strlen(datum), ellps);
    }
    out.push_back(shifted + " +towgs84=-87.5,98.2,121.9,0.3,-0.2,0.45,-1.2");
  }
  return out;
}

Crs read_proj(const std::string& text) {
  auto r = Crs::from_proj_string(text);
  EXPECT_TRUE(r) << text;
  return r ? *r : Crs();
}

// The operation from geographic WGS 84 to `target`.
std::optional<Transformation> from_wgs84(const Crs& target) {
  const Crs wgs84 = read_proj("+proj=longlat +datum=WGS84 +type=crs");
  auto op = create_operation(wgs84, target);
  EXPECT_TRUE(op) << op.error().message();
  if (!op) return std::nullopt;
  return std::move(*op);
}

// The largest distance, in metres, between the two operations' results
// over a 5 x 5 grid of points a degree apart around the centre.
double largest_difference(const Transformation& a, const Transformation& b, const Case& c, double unit) {
  double worst = 0;
  for (int i = -2; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) {
      const tervane_core::Xyzt p{(c.lon + 0.5 * i) * kDeg, (c.lat + 0.5 * j) * kDeg, 0, HUGE_VAL};
      auto ra = a.transform(p);
      auto rb = b.transform(p);
      EXPECT_TRUE(ra && rb) << c.proj << " at " << i << "," << j;
      if (!ra || !rb) return HUGE_VAL;
      const double d = std::hypot((*ra)[0] - (*rb)[0], (*ra)[1] - (*rb)[1]) * unit;
      EXPECT_TRUE(std::isfinite((*ra)[0])) << c.proj;
      worst = std::isnan(d) ? HUGE_VAL : std::max(worst, d);
    }
  }
  return worst;
}

// The CRS of the PROJ string `form` against what its WKT of each version
// reads back as, and against the PROJ string of that.
void check_round_trips(const std::string& form, const Case& c) {
  SCOPED_TRACE(form);
  const Crs crs = read_proj(form + " +type=crs");
  ASSERT_EQ(crs.kind(), CrsKind::Projected);
  const double unit = std::get<ProjectedCrs>(crs.value).cs.axes.at(0).unit.factor;
  const auto reference = from_wgs84(crs);
  ASSERT_TRUE(reference);
  for (std::uint8_t version : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(version));
    const std::string wkt = *crs.to_wkt(version);
    auto back = Crs::from_wkt(wkt);
    ASSERT_TRUE(back) << wkt;
    const auto again = from_wgs84(*back);
    ASSERT_TRUE(again) << wkt;
    EXPECT_LT(largest_difference(*reference, *again, c, unit), 0.001) << wkt << "\n" << again->pipeline();
    // One pass reduces a CRS to what the writer draws; from then on writing
    // and reading are exact inverses.
    const std::string wkt2 = *back->to_wkt(version);
    EXPECT_EQ(*Crs::from_wkt(wkt2)->to_wkt(version), wkt2);

    // Its PROJ string is the same projection.
    auto proj = back->to_proj_string();
    ASSERT_TRUE(proj) << wkt;
    const auto from_proj = from_wgs84(read_proj(*proj));
    ASSERT_TRUE(from_proj) << *proj;
    EXPECT_LT(largest_difference(*reference, *from_proj, c, unit), 0.001) << *proj;
  }
}

TEST(ProjectionWktRoundTrip, EveryProjectionFamilyWithinAMillimetre) {
  std::size_t tried = 0;
  for (const Case& c : kCases) {
    for (const std::string& form : forms_of(c)) {
      check_round_trips(form, c);
      ++tried;
    }
  }
  EXPECT_GT(tried, std::size(kCases) * 2);
}

}  // namespace
