// No step returns a point that does not exist. Every step whose output is
// geographic is fed points at and next to both poles (from 89 degrees to
// 1e-12 degrees short of a pole, and the poles themselves) at longitudes
// all round, with parameters from ordinary to extreme: where it answers, the
// latitude lies within the poles and the longitude has moved by no more than
// the step can move it. Molodensky is held to the geocentric translation it
// stands for, computed here apart from the step: to rounding where the step
// translates, and within the accuracy of its first-order formulas where it
// uses them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "grid_fixtures.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/params.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_transformations::testing {
namespace {

using LD = long double;

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kRounding = 1e-10;  // radians beyond a pole that still count as on it

// Radians: both poles, 90 degrees less 10^-k for k = 0..12 on each side,
// and latitudes well away from the poles.
std::vector<double> latitudes() {
  std::vector<double> out{0.0};
  for (const double sign : {1.0, -1.0}) {
    out.push_back(sign * kHalfPi);
    for (int k = 0; k <= 12; ++k) out.push_back(sign * (90.0 - std::pow(10.0, -k)) * kDeg);
    for (const double deg : {30.0, 60.0, 80.0}) out.push_back(sign * deg * kDeg);
  }
  return out;
}

// Radians, every 15 degrees from -180 to 180.
std::vector<double> longitudes() {
  std::vector<double> out;
  for (int i = -12; i <= 12; ++i) out.push_back(i * 15.0 * kDeg);
  return out;
}

bool within_poles(double lat) { return std::fabs(lat) <= kHalfPi + kRounding; }

// ---- Molodensky against the geocentric translation -----------------------

struct Ell {
  LD a, f;
  LD es() const { return f * (2 - f); }
  LD nu(LD phi) const { return a / std::sqrt(1 - es() * std::sin(phi) * std::sin(phi)); }
};

std::array<LD, 3> geocentric(LD lam, LD phi, LD h, const Ell& e) {
  const LD n = e.nu(phi);
  return {(n + h) * std::cos(phi) * std::cos(lam), (n + h) * std::cos(phi) * std::sin(lam),
          (n * (1 - e.es()) + h) * std::sin(phi)};
}

struct MoloCase {
  const char* label;
  const char* ellipsoid;  // a named ellipsoid, or "sphere" of radius 6371 km
  double dx, dy, dz, da, df;
  bool ordinary;  // every point is answered
};

const MoloCase kMoloCases[] = {
    {"ED50 on the International ellipsoid", "intl", -87, -98, -121, -251, -1.4192702e-05, true},
    {"decimetres", "WGS84", 0.12, -0.07, 0.3, 0, 0, true},
    {"along the axis and of the flattening only", "GRS80", 0, 0, 300, 100, 1e-5, true},
    {"half a kilometre", "WGS84", 500, -500, 500, 300, 1e-4, true},
    {"an island datum's kilometres", "clrk66", -2000, 3000, 1500, -69.4, -3.7e-5, true},
    {"sphere to ellipsoid", "sphere", 0, 0, 0, 7137, 0.0033528106647474805, true},
    {"on a sphere", "sphere", 300, 200, -100, 0, 0, true},
    {"thousands of kilometres", "WGS84", 5000000, 0, 9000000, 0, 0, false},
    {"nine thousand kilometres along the axis", "WGS84", 0, 0, 9000000, 0, 0, false},
    {"a target flattened to a disc", "WGS84", 0, 0, 0, 0, 0.9966, false},
    {"a target of a few hundred kilometres", "WGS84", 0, 0, 0, -6000000, 0, false},
};

Ellipsoid ellipsoid_of(const MoloCase& c) {
  if (std::string_view(c.ellipsoid) == "sphere") return *Ellipsoid::sphere(6371000);
  return *Ellipsoid::named(c.ellipsoid);
}

std::string molodensky_params(const MoloCase& c, bool abridged) {
  char text[256];
  std::snprintf(text, sizeof text, "dx=%.17g dy=%.17g dz=%.17g da=%.17g df=%.17g%s", c.dx, c.dy, c.dz, c.da, c.df,
                abridged ? " abridged" : "");
  return text;
}

TEST(PointsOnTheGlobe, MolodenskyIsTheGeocentricTranslationOrItsFirstOrder) {
  int points = 0;
  for (const MoloCase& c : kMoloCases) {
    const Ellipsoid ell = ellipsoid_of(c);
    // The target as the step defines it, a + da and f + df in doubles.
    const Ell source{ell.a, ell.f}, target{ell.a + c.da, ell.f + c.df};
    const LD shift = std::hypot(LD(c.dx), LD(c.dy));  // horizontal
    const LD size = std::sqrt(LD(c.dx) * c.dx + LD(c.dy) * c.dy + LD(c.dz) * c.dz) + std::fabs(LD(c.da)) +
                    source.a * std::fabs(LD(c.df));
    const bool large = size >= 0.01L * source.a;
    for (const bool abridged : {false, true}) {
      const auto step = build_step("molodensky", molodensky_params(c, abridged), ell);
      ASSERT_TRUE(step) << c.label;
      for (const bool forward : {true, false}) {
        const Ell& from = forward ? source : target;
        const Ell& to = forward ? target : source;
        const LD sign = forward ? 1 : -1;
        int failed = 0;
        for (const double phi : latitudes())
          for (const double lam : longitudes())
            for (const double h : {0.0, 2000.0, -500.0}) {
              ++points;
              const std::string where = std::string(c.label) + (abridged ? " abridged" : "") +
                                        (forward ? " forward" : " inverse") + " at (" + std::to_string(lam / kDeg) +
                                        ", " + std::to_string(phi / kDeg) + ", " + std::to_string(h) + ")";
              const auto r = forward ? step->op->forward_3d({lam, phi, h}) : step->op->inverse_3d({lam, phi, h});
              const auto r2 = forward ? step->op->forward_2d(lam, phi) : step->op->inverse_2d(lam, phi);
              if (r2) {
                ASSERT_TRUE(within_poles((*r2)[1])) << where << " in 2D: " << (*r2)[1];
              }
              if (!r) {
                ASSERT_FALSE(c.ordinary) << where << ": " << r.error().message();
                ASSERT_EQ(r.error().kind(), ProjError::InvalidCoordinate) << where;
                ++failed;
                continue;
              }
              const auto& o = *r;
              ASSERT_TRUE(within_poles(o[1])) << where << ": latitude " << o[1];
              ASSERT_LE(std::fabs(o[0] - lam), kPi + 1e-9) << where << ": longitude " << o[0];
              // The translation: the result on the ellipsoid it lands on is
              // the point given, moved by (dx, dy, dz).
              const auto g = geocentric(lam, phi, h, from);
              const auto t = geocentric(o[0], o[1], o[2], to);
              const LD miss = std::hypot(std::hypot(t[0] - (g[0] + sign * c.dx), t[1] - (g[1] + sign * c.dy)),
                                         t[2] - (g[2] + sign * c.dz));
              // The formulas hold beyond kAxisReach horizontal shifts of the
              // axis, within what their terms left out can reach: s^2 / p of
              // the horizontal shift s at the parallel's radius p, the whole
              // shift's size^2 / a, and for the abridged form the terms of
              // the height and flattening it leaves out.
              const LD p = std::fabs((from.nu(phi) + (abridged ? 0 : h)) * std::cos(LD(phi)));
              const LD reach = internal::kAxisReach * shift;
              // Translated: rounding only, that of 1 - es sin^2 phi growing
              // as the square of the radius of a flattened ellipsoid.
              const LD nu = std::max(from.nu(phi), to.nu(o[1]));
              LD tolerance = 1e-5L + 1e-15L * nu * nu / std::min(from.a, to.a);
              if (!large && p >= reach * (1 - 1e-9L)) {
                tolerance += 0.75L * shift * shift / p + 3 * size * size / source.a;
                if (abridged) tolerance += 2 * (source.f + std::fabs(LD(h)) / source.a) * size;
              }
              ASSERT_LE(miss, tolerance) << where << ": " << o[0] << ", " << o[1] << ", " << o[2] << " misses by "
                                         << static_cast<double>(miss) << " m";
            }
        if (c.ordinary) {
          EXPECT_EQ(failed, 0) << c.label;
        }
      }
    }
  }
  EXPECT_EQ(points, 11 * 2 * 2 * 35 * 25 * 3);
}

// Within a few hundred metres of the pole, the shift of the ED50 datum on
// the International ellipsoid lands on the globe and comes back.
TEST(PointsOnTheGlobe, MolodenskyNextToThePole) {
  const auto step = build_step("molodensky", "dx=-87 dy=-98 dz=-121 da=-251 df=-1.4192702e-05", *Ellipsoid::named("intl"));
  ASSERT_TRUE(step);
  for (const auto& [lon, lat] : {std::pair{0.0, 89.9999}, {45.0, 89.99999}, {0.0, 90.0}}) {
    const auto r = *step->op->forward_3d({lon * kDeg, lat * kDeg, 0.0});
    EXPECT_LE(r[1], kHalfPi);
    EXPECT_LE(std::fabs(r[0] - lon * kDeg), kPi);
    const auto back = *step->op->inverse_3d(r);
    EXPECT_NEAR(back[1], lat * kDeg, 1e-12);
    EXPECT_NEAR(back[2], 0.0, 1e-6);
  }
  // The pole itself moves 131 m off the axis, to the longitude the shift's
  // horizontal part points to: atan2(-98, -87), -131.6 degrees.
  const auto pole = *step->op->forward_3d({0.0, kHalfPi, 0.0});
  EXPECT_NEAR(pole[0] / kDeg, std::atan2(-98.0, -87.0) / kDeg, 1e-6);
}

// ---- Every other step with a geographic side, through the engine -----------

struct Case {
  const char* label;
  const char* text;
  double turn;  // radians a longitude may move by
  double t = 2020;
};

// North of 80 degrees and south of -80, a degree apart all round.
const Lattice kNorth{80, -180, 1, 11, 361};
const Lattice kSouth{-90, -180, 1, 11, 361};

Files grid_files() {
  Files f;
  // Towards each pole by 3000" (0.83 degrees, within the degree of arc a
  // grid may shift by) and east by 3000".
  f["north.gsb"] = ntv2_file(kNorth, [](double, double) { return std::pair{3000.0f, 3000.0f}; });
  f["south.gsb"] = ntv2_file(kSouth, [](double, double) { return std::pair{-3000.0f, -3000.0f}; });
  f["north.gtx"] = gtx_file(kNorth, [](double lat, double) { return static_cast<float>(lat - 80); });
  // Deformation models: east 1 and north 2 (metres, or degrees), up 3.
  for (const char* pole : {"north", "south"}) {
    const Lattice& g = pole[0] == 'n' ? kNorth : kSouth;
    f[std::string(pole) + ".tif"] = tiff_file(g, 3, [](std::uint32_t b, double, double) { return b + 1.0; });
    // Velocities of a metre a year up, 500 mm east and north.
    f[std::string(pole) + "_v.tif"] = tiff_file(
        g, 3, [](std::uint32_t b, double, double) { return b == 0 ? 1000.0 : 500.0; },
        gdal_metadata({}, {{"up_velocity", "", ""}, {"east_velocity", "millimetres per year", ""},
                           {"north_velocity", "", ""}}));
  }
  for (const auto& [name, unit, method] :
       {std::tuple{"metres.json", "metre", "addition"}, {"geocentric.json", "metre", "geocentric"},
        {"degrees.json", "degree", "addition"}}) {
    std::string model = R"({"file_type": "deformation_model_master_file", "format_version": "1.0",
      "source_crs": "EPSG:7789", "target_crs": "EPSG:7912", "definition_crs": "EPSG:7789",
      "horizontal_offset_unit": ")" + std::string(unit) +
                        R"(", "vertical_offset_unit": "metre", "horizontal_offset_method": ")" + method +
                        R"(", "extent": {"type": "bbox", "parameters": {"bbox": [-180, -90, 180, 90]}},
      "time_extent": {"first": "2000-01-01T00:00:00Z", "last": "2030-01-01T00:00:00Z"}, "components": [)";
    for (const char* pole : {"north", "south"}) {
      const bool n = pole[0] == 'n';
      model += std::string(n ? "" : ", ") + R"({"extent": {"type": "bbox", "parameters": {"bbox": [-180, )" +
               (n ? "80, 180, 90" : "-90, 180, -80") +
               R"(]}}, "displacement_type": "3d", "uncertainty_type": "none", "spatial_model": {"type": "GeoTIFF",
               "interpolation_method": "bilinear", "filename": ")" +
               pole + R"(.tif"}, "time_function": {"type": "constant"}})";
    }
    f[name] = text_bytes(model + "]}");
  }
  return f;
}

const Case kCases[] = {
    {"geogoffset by a degree", "+proj=geogoffset +dlat=3600 +dlon=3600", 3600 * kArcSec},
    {"geogoffset by 277 degrees", "+proj=geogoffset +dlat=-1000000", 0},
    {"geoc", "+proj=geoc +ellps=WGS84", 0},
    {"geoc, flattened", "+proj=geoc +a=6378137 +rf=150", 0},
    {"vertoffset", "+proj=vertoffset +ellps=GRS80 +lat_0=89.5 +lon_0=10 +dh=5 +slope_lat=20 +slope_lon=20", 0},
    {"hgridshift", "+proj=hgridshift +grids=north.gsb,south.gsb", 3600 * kArcSec},
    {"gridshift", "+proj=gridshift +grids=north.gsb,south.gsb", 3600 * kArcSec},
    {"vgridshift", "+proj=vgridshift +grids=north.gtx", 0},
    {"defmodel, metres added", "+proj=defmodel +model=metres.json +ellps=GRS80", kPi},
    {"defmodel, metres through geocentric", "+proj=defmodel +model=geocentric.json +ellps=GRS80", kPi},
    {"defmodel, degrees", "+proj=defmodel +model=degrees.json +ellps=GRS80", 1 * kDeg + 1e-12},
    {"deformation, north", "+proj=pipeline +ellps=GRS80 +step +proj=cart +step +proj=deformation "
     "+grids=north_v.tif +dt=1000 +step +proj=cart +inv", kPi},
    {"deformation, south", "+proj=pipeline +ellps=GRS80 +step +proj=cart +step +proj=deformation "
     "+grids=south_v.tif +dt=1000 +step +proj=cart +inv", kPi},
    {"molodensky", "+proj=molodensky +ellps=intl +dx=-87 +dy=-98 +dz=-121 +da=-251 +df=-1.4192702e-05", kPi},
    {"molodensky, abridged",
     "+proj=molodensky +ellps=intl +dx=-87 +dy=-98 +dz=-121 +da=-251 +df=-1.4192702e-05 +abridged", kPi},
    {"molodensky, thousands of kilometres", "+proj=molodensky +ellps=WGS84 +dx=5000000 +dy=0 +dz=9000000 +da=0 +df=0",
     kPi},
    {"molodensky, a disc", "+proj=molodensky +ellps=WGS84 +dx=0 +dy=0 +dz=0 +da=0 +df=0.9966", kPi},
};

TEST(PointsOnTheGlobe, NoStepAnswersBeyondAPole) {
  const tervane_engine::Context context(grid_files());
  int points = 0;
  for (const Case& c : kCases) {
    const auto params = tervane_engine::params::parse(c.text);
    const auto pj = std::string_view(c.text).starts_with("+proj=pipeline")
                        ? tervane_engine::create::create_pipeline(params, context)
                        : tervane_engine::create::create_single(params, context);
    ASSERT_TRUE(pj) << c.label << ": " << pj.error().message();
    for (const bool forward : {true, false})
      for (const double phi : latitudes())
        for (const double lam : longitudes())
          for (const double h : {0.0, 1000.0}) {
            ++points;
            const Xyzt in{lam, phi, h, c.t};
            const auto r = forward ? pj->forward(in) : pj->inverse(in);
            if (!r) continue;
            EXPECT_TRUE(within_poles((*r)[1])) << c.label << (forward ? " forward" : " inverse") << " at ("
                                               << lam / kDeg << ", " << phi / kDeg << "): latitude " << (*r)[1];
            // Turned by at most what the step can turn it, and wrapped by
            // at most one turn where the step wraps longitudes.
            const double moved = (*r)[0] - lam;
            EXPECT_TRUE(std::fabs(std::remainder(moved, 2 * kPi)) <= c.turn + 1e-12 && std::fabs(moved) <= 2 * kPi + c.turn + 1e-12)
                << c.label << (forward ? " forward" : " inverse") << " at (" << lam / kDeg << ", " << phi / kDeg
                << "): longitude " << (*r)[0];
          }
  }
  EXPECT_EQ(points, 17 * 2 * 35 * 25 * 2);
}

// A projection's inverse gives geographic coordinates: a map coordinate that
// no point projects to fails rather than answer a latitude beyond a pole.
TEST(PointsOnTheGlobe, NoProjectionInverseAnswersBeyondAPole) {
  int points = 0;
  for (const char* text : {"+proj=eqc +ellps=WGS84", "+proj=eqc +R=6371000", "+proj=cass +ellps=WGS84",
                           "+proj=merc +ellps=WGS84", "+proj=sinu +R=6371000"}) {
    auto pj = tervane_engine::create::create(text);
    ASSERT_TRUE(pj) << text;
    for (const double x : {0.0, 1e5, -3e6, 1.5e7, -2.1e7, 4e7})
      for (const double y : {0.0, 9.9e6, -1e7, 1.0002e7, 1.2e7, -2e7, 4e7}) {
        ++points;
        const auto r = pj->inverse({x, y, 0.0, 0.0});
        if (r) {
          EXPECT_TRUE(within_poles((*r)[1])) << text << " inverse of (" << x << ", " << y << "): " << (*r)[1];
        }
      }
  }
  EXPECT_EQ(points, 5 * 6 * 7);
}

}  // namespace
}  // namespace tervane_transformations::testing
