// The steps compiled from PROJ strings by the engine, alone and in pipelines.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "tervane_engine/create.hpp"
#include "tervane_transformations/pipeline_scope.hpp"

namespace tervane_transformations {
namespace {

using tervane_core::Xyzt;
using tervane_engine::Pj;
using tervane_engine::create::trans;

// Radians per degree: geographic inputs to the steps are in radians, while lon_0 and lat_0 in the
// strings are in degrees.
constexpr double kDeg = 0.017453292519943295;

// Throws rather than asserts, since GoogleTest's ASSERT macros need a function returning void; the
// message carries the string that failed.
Pj compile(std::string_view text) {
  auto r = tervane_engine::create::create(text);
  if (!r) throw std::runtime_error(std::string(text) + ": " + r.error().message());
  return std::move(r).value();
}

// Direction 1 runs the operation forward and -1 runs its inverse. A failed run throws, so a test
// that expects an error calls trans directly.
Xyzt run(const Pj& pj, int direction, const Xyzt& c) {
  auto r = trans(pj, direction, c);
  if (!r) throw std::runtime_error("run failed: " + r.error().message());
  return *r;
}

// Runs each string forward, then feeds the result to its inverse and compares with the input. This
// shows that the two directions undo each other, not that the forward result is right.
TEST(ProjStrings, EveryStepRunsBothWays) {
  // Tolerances of the round trip: for x and y, and for z and t (relative
  // to the value once it exceeds 1).
  struct Case {
    const char* text;
    Xyzt in;
    double xy_tolerance;
    double zt_tolerance;
  };
  const Xyzt geo{8.5 * kDeg, 47.25 * kDeg, 455.5, 2021.5};
  const Xyzt xyz{4331297.0, 567555.0, 4633133.0, 2021.5};
  // A tolerance of 0 demands exact equality. It suits components a step passes through or merely
  // reorders, such as x and y under vertoffset.
  const Case cases[] = {
      {"+proj=cart +ellps=GRS80", geo, 1e-12, 1e-8},
      {"+proj=geocent +ellps=intl", geo, 1e-12, 1e-8},
      {"+proj=geoc +ellps=GRS80", geo, 1e-15, 0},
      {"+proj=topocentric +ellps=WGS84 +lon_0=8 +lat_0=47 +h_0=400", xyz, 1e-15, 1e-15},
      {"+proj=topocentric +ellps=WGS84 +X_0=4331000 +Y_0=567000 +Z_0=4633000", xyz, 1e-15, 1e-15},
      {"+proj=helmert +x=1 +y=2 +z=3 +rx=1 +ry=2 +rz=3 +s=1 +exact +convention=position_vector", xyz, 1e-15, 1e-15},
      {"+proj=helmert +x=1 +dx=0.1 +drz=0.01 +t_epoch=2010 +exact +convention=coordinate_frame", xyz, 1e-15, 1e-15},
      {"+proj=helmert +theta=10 +s=1.0001 +x=100 +y=-50", xyz, 1e-15, 1e-15},
      {"+proj=molobadekas +x=-270 +y=115 +z=-360 +rx=-5 +ry=-1 +rz=2 +s=-5 +exact +convention=coordinate_frame "
       "+px=4331000 +py=567000 +pz=4633000",
       xyz, 1e-15, 1e-15},
      {"+proj=molodensky +ellps=GRS80 +dx=-87 +dy=-98 +dz=-121 +da=251 +df=1.4192702e-05", geo, 1e-8, 1e-5},
      {"+proj=molodensky +ellps=GRS80 +dx=-87 +dy=-98 +dz=-121 +da=251 +df=1.4192702e-05 +abridged", geo, 1e-8, 1e-5},
      {"+proj=affine +xoff=1 +yoff=2 +s11=2 +s12=0.5 +s22=3 +s33=-1 +tscale=2 +toff=1", xyz, 1e-15, 1e-15},
      {"+proj=geogoffset +dlon=10 +dlat=-5 +dh=1", geo, 1e-15, 1e-15},
      {"+proj=vertoffset +ellps=GRS80 +lat_0=46 +lon_0=8 +dh=1 +slope_lat=0.1 +slope_lon=0.2", geo, 0, 1e-15},
      {"+proj=axisswap +order=2,-1", geo, 0, 0},
      {"+proj=axisswap +axis=nwu", geo, 0, 0},
      {"+proj=unitconvert +xy_in=rad +xy_out=deg +z_in=m +z_out=ft +t_in=decimalyear +t_out=mjd", geo, 1e-15, 1e-12},
      {"+proj=unitconvert +xy_in=us-ft +xy_out=km +t_in=yyyymmdd +t_out=gps_week", {1, 2, 3, 20210304}, 1e-15, 0},
      {"+proj=noop", geo, 0, 0},
      {"+proj=push +v_3", geo, 0, 0},
      {"+proj=horner +deg=2 +fwd_u=10,1,1e-6,0.01,2e-6,1e-6 +fwd_v=20,1,-1e-6,-0.01,1e-6,3e-6 +inv_tolerance=1e-10",
       {1500, -2500, 3, 4}, 1e-9, 0},
  };
  for (const Case& c : cases) {
    const Pj pj = compile(c.text);
    const Xyzt out = run(pj, 1, c.in);
    const Xyzt back = run(pj, -1, out);
    for (int i = 0; i < 4; ++i) {
      // The tolerance scales with the input but never drops below the listed figure: 1e-15 allows
      // about 4.3e-9 on x = 4331297, yet stays 1e-15 on a latitude of 0.82 radians.
      const double tolerance = (i < 2 ? c.xy_tolerance : c.zt_tolerance) * std::fmax(1.0, std::fabs(c.in[i]));
      EXPECT_NEAR(back[i], c.in[i], tolerance) << c.text << " component " << i;
    }
  }
}

TEST(ProjStrings, GeocentricRoundTripOverHeights) {
  const Pj pj = compile("+proj=cart +ellps=GRS80");
  // Steps of 8.5 from -89.5 give 22 latitudes, the last being 89.0. With nine heights each, 198
  // points are tried.
  for (double lat = -89.5; lat <= 89.5; lat += 8.5) {
    for (double h = -10000; h <= 10000; h += 2500) {
      // At this western longitude both X and Y are negative, so the inverse has to find the right
      // quadrant from their signs.
      const Xyzt in{-123.25 * kDeg, lat * kDeg, h, 0};
      const Xyzt back = run(pj, -1, run(pj, 1, in));
      EXPECT_NEAR(back[0], in[0], 1e-12);
      EXPECT_NEAR(back[1], in[1], 1e-12);
      EXPECT_NEAR(back[2], h, 1e-5);
    }
  }
}

TEST(ProjStrings, PushedHeightIsRestoredAcrossADatumShift) {
  // The push saves the ellipsoidal height before cart overwrites z with a geocentric coordinate,
  // and the pop puts it back at the end. Run backwards, the steps go in reverse order and swap
  // roles: the pop saves and the push restores.
  const Pj pj = compile(
      "+proj=pipeline +step +proj=push +v_3 +step +proj=cart +ellps=GRS80 "
      "+step +proj=helmert +x=-87 +y=-98 +z=-121 +step +inv +proj=cart +ellps=intl +step +proj=pop +v_3");
  const Xyzt in{8.5 * kDeg, 47.25 * kDeg, 455.5, 0};
  const Xyzt out = run(pj, 1, in);
  EXPECT_EQ(out[2], 455.5);
  // Guards against a pipeline that does nothing: the latitude must move by more than 1e-6 radians,
  // roughly 6 m on the ground.
  EXPECT_GT(std::fabs(out[1] - in[1]), 1e-6);
  const Xyzt back = run(pj, -1, out);
  EXPECT_EQ(back[2], 455.5);
  // The restored height is not the height on the other ellipsoid, so the
  // way back lands close to, not exactly on, the start.
  EXPECT_NEAR(back[1], in[1], 1e-8);
  EXPECT_EQ(coord_frame_count(), 1u);
}

TEST(ProjStrings, PushedValuesDoNotLeakIntoTheNextRun) {
  const Pj push = compile("+proj=pipeline +step +proj=push +v_1 +step +proj=set +v_1=0");
  const Pj pop = compile("+proj=pipeline +step +proj=pop +v_1");
  // This run leaves 5 on the stack with no pop to take it. If it leaked, the next line would give
  // 5 instead of its own input, 7.
  EXPECT_EQ(run(push, 1, {5, 0, 0, 0})[0], 0);
  EXPECT_EQ(run(pop, 1, {7, 0, 0, 0})[0], 7);
  // Nor when the run that pushed ends with an error.
  const Pj failing = compile("+proj=pipeline +step +proj=push +v_1 +step +proj=horner +deg=1 +fwd_u=0,1,0 "
                             "+fwd_v=0,1,0 +range=1");
  // The input 5 lies outside range=1, so horner fails after the push has already happened. The
  // frame must be closed on this path too.
  EXPECT_FALSE(trans(failing, 1, {5, 0, 0, 0}));
  EXPECT_EQ(run(pop, 1, {7, 0, 0, 0})[0], 7);
  EXPECT_EQ(coord_frame_count(), 1u);
}

TEST(ProjStrings, SetAndInvertedPush) {
  const Pj set = compile("+proj=set +v_4=2020.25");
  EXPECT_EQ(run(set, 1, {1, 2, 3, 4}), (Xyzt{1, 2, 3, 2020.25}));
  // The inverse sets the same value again; it cannot bring back what the forward run overwrote.
  EXPECT_EQ(run(set, -1, {1, 2, 3, 4}), (Xyzt{1, 2, 3, 2020.25}));
  // An inverted push pops what an inverted pop pushed, within one run.
  const Pj pj = compile("+proj=pipeline +step +inv +proj=pop +v_2 +step +proj=set +v_2=0 +step +inv +proj=push +v_2");
  // The inverted pop saves 2, set turns y into 0, and the inverted push restores 2.
  EXPECT_EQ(run(pj, 1, {1, 2, 3, 4}), (Xyzt{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tervane_transformations
