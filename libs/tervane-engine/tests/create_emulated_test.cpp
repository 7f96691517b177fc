#include "tervane_engine/create_emulated.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/numeric.hpp"
#include "tervane_engine/create.hpp"
#include "tervane_engine/pipeline.hpp"
#include "tervane_transformations/internal.hpp"

namespace tervane_engine {
namespace {

using create::EmulatedOptions;
using create::emulated_pipeline_text;

constexpr double kDeg = 0.017453292519943295;

Pj compile(std::string_view text) {
  auto r = create::create(text);
  if (!r) throw std::runtime_error(std::string(text) + ": " + r.error().message());
  return std::move(r).value();
}

std::vector<std::string> step_names(const Pj& pj) {
  std::vector<std::string> names;
  for (const Pj& s : dynamic_cast<const Pipeline&>(*pj.operation).steps())
    names.push_back(s.op_name + (s.inverted ? " inv" : ""));
  return names;
}

std::string ellipsoid_text(const char* id) {
  const Ellipsoid e = *Ellipsoid::named(id);
  return "+a=" + support::format_f64_shortest(e.a) + " +es=" + support::format_f64_shortest(e.es);
}

std::string text_for(std::string_view params_text, const char* ellps, const EmulatedOptions& options) {
  const ParamList params = params::parse(params_text);
  return emulated_pipeline_text(params, *Ellipsoid::named(ellps), options);
}

TEST(EmulatedPipeline, Texts) {
  const std::string intl = ellipsoid_text("intl");
  EXPECT_EQ(intl, "+a=6378388 +es=" + support::format_f64_shortest(Ellipsoid::named("intl")->es));

  // A zero shift between different ellipsoids still changes the ellipsoid.
  EXPECT_EQ(text_for("+proj=merc +ellps=intl +towgs84=0,0,0", "intl", {.towgs84 = "0,0,0"}),
            "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=cart +inv " + intl + " +step +proj=merc " +
                intl);
  // Short lists are padded, the projection keeps its own parameters in order.
  EXPECT_EQ(text_for("+proj=merc +lon_0=5 +ellps=intl +x_0=10 +towgs84=1,2 +units=km +over", "intl",
                     {.towgs84 = "1,2"}),
            "+proj=pipeline +step +proj=cart +ellps=WGS84 +step +proj=helmert +towgs84=1,2,0 "
            "+convention=position_vector +inv +step +proj=cart +inv " + intl +
                " +step +proj=merc +lon_0=5 +x_0=10 +units=km +over " + intl);
  // A grid shift replaces the towgs84 shift; the vertical grid follows it.
  EXPECT_EQ(text_for("+proj=merc +nadgrids=a.gsb +towgs84=1,2,3 +geoidgrids=g.gtx", "WGS84",
                     {.towgs84 = "1,2,3", .nadgrids = "a.gsb", .geoidgrids = "g.gtx"}),
            "+proj=pipeline +step +proj=hgridshift +grids=a.gsb +inv +step +proj=vgridshift +grids=g.gtx "
            "+step +proj=merc " + ellipsoid_text("WGS84"));
  // An axis order is applied after the projection; the option keys and the
  // inversion flag stay out of the projection step.
  EXPECT_EQ(text_for("+proj=merc +axis=neu +inv +R=6371000 +datum=WGS84 +b=1 +rf=2 +inverted", "WGS84",
                     {.axis = "neu"}),
            "+proj=pipeline +step +proj=merc " + ellipsoid_text("WGS84") + " +step +proj=axisswap +axis=neu");
}

TEST(EmulatedPipeline, CompiledSteps) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(step_names(compile("+proj=utm +zone=32 +ellps=intl +towgs84=0,0,0")), (Names{"cart", "cart inv", "utm"}));
  EXPECT_EQ(step_names(compile("+proj=utm +zone=32 +datum=OSGB36")),
            (Names{"cart", "helmert inv", "cart inv", "utm"}));
  EXPECT_EQ(step_names(compile("+proj=utm +zone=32 +axis=neu")), (Names{"utm", "axisswap"}));
  EXPECT_EQ(step_names(compile("+proj=utm +zone=32 +ellps=intl +towgs84=1,2,3,4,5,6,7 +axis=wsu")),
            (Names{"cart", "helmert inv", "cart inv", "utm", "axisswap"}));
  // Options of steps that are no projections are ignored.
  EXPECT_EQ(compile("+proj=cart +ellps=intl +towgs84=1,2,3").op_name, "cart");
  EXPECT_EQ(compile("+proj=axisswap +axis=neu").op_name, "axisswap");
  // The helmert step refuses a five-number list only when written directly;
  // here the list is padded to seven.
  EXPECT_EQ(step_names(compile("+proj=utm +zone=32 +towgs84=1,2,3,4,5")).size(), 4u);
}

TEST(EmulatedPipeline, ShiftsToWgs84BeforeProjecting) {
  // Independent chain: WGS 84 to geocentric, undo the datum's translation,
  // back to geographic on the International ellipsoid, then project.
  const Pj shifted = compile("+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121");
  const Pj plain = compile("+proj=utm +zone=32 +ellps=intl");
  const Ellipsoid wgs84 = *Ellipsoid::named("WGS84");
  const Ellipsoid intl = *Ellipsoid::named("intl");
  const Xyzt in{9.5 * kDeg, 47.5 * kDeg, 0.0, 0.0};
  const auto xyz = tervane_transformations::internal::geodetic_to_cartesian(in[0], in[1], in[2], wgs84);
  const auto local =
      tervane_transformations::internal::cartesian_to_geodetic(xyz[0] + 87, xyz[1] + 98, xyz[2] + 121, intl);
  const Xyzt want = *plain.forward({local[0], local[1], local[2], 0.0});
  const Xyzt got = *shifted.forward(in);
  EXPECT_NEAR(got[0], want[0], 1e-6);
  EXPECT_NEAR(got[1], want[1], 1e-6);
  EXPECT_GT(std::fabs(got[0] - (*plain.forward(in))[0]), 50.0);

  // The inversion flag inverts the whole pipeline: projected to WGS 84.
  const Pj inverted = compile("+proj=utm +zone=32 +ellps=intl +towgs84=-87,-98,-121 +inv");
  const Xyzt back = *inverted.forward(got);
  EXPECT_NEAR(back[0], in[0], 1e-12);
  EXPECT_NEAR(back[1], in[1], 1e-12);

  const Pj swapped = compile("+proj=utm +zone=32 +axis=neu");
  const Xyzt en = *compile("+proj=utm +zone=32").forward(in);
  const Xyzt ne = *swapped.forward(in);
  EXPECT_EQ(ne[0], en[1]);
  EXPECT_EQ(ne[1], en[0]);
}

}  // namespace
}  // namespace tervane_engine
