/*
 * Checks how a step name and its parameters turn into an operation with the units of its two ends.
 * A table drives successful builds through the common entry point and compares the kind of
 * operation and both units. The error tests rest on a distinction: an unknown name gives
 * InvalidOperation, while a known name with bad parameters gives the error of its own constructor.
 * The last test calls the conversion and transformation dispatchers directly, to show that each
 * leaves the other's key alone.
 */
#include <gtest/gtest.h>

#include "step_params.hpp"
#include "tervane_transformations/conversions.hpp"
#include "tervane_transformations/transformations.hpp"

namespace tervane_transformations {
namespace {

using testing::build_error;
using testing::build_step;

TEST(TransformationDispatch, EveryKeyBuildsWithItsStepKinds) {
  struct Case {
    const char* name;
    const char* params;
    const char* type;
    IoUnits left;
    IoUnits right;
  };
  // Two names appear twice because their parameters decide the units: unitconvert reports grads as
  // Whatever, and helmert with theta becomes the plane form on projected coordinates.
  const Case cases[] = {
      {"set", "v_1=1", "Set", IoUnits::Whatever, IoUnits::Whatever},
      {"pop", "", "PopOp", IoUnits::Whatever, IoUnits::Whatever},
      {"noop", "", "Noop", IoUnits::Whatever, IoUnits::Whatever},
      {"cart", "", "Cart", IoUnits::Radians, IoUnits::Cartesian},
      {"geoc", "", "Geoc", IoUnits::Radians, IoUnits::Radians},
      {"push", "v_3", "PushOp", IoUnits::Whatever, IoUnits::Whatever},
      {"geocent", "", "Geocent", IoUnits::Radians, IoUnits::Cartesian},
      {"axisswap", "order=2,1", "AxisSwap", IoUnits::Whatever, IoUnits::Whatever},
      {"unitconvert", "xy_in=deg xy_out=rad", "UnitConvert", IoUnits::Degrees, IoUnits::Radians},
      {"unitconvert", "xy_in=rad xy_out=grad", "UnitConvert", IoUnits::Radians, IoUnits::Whatever},
      {"topocentric", "lon_0=5 lat_0=50", "Topocentric", IoUnits::Cartesian, IoUnits::Cartesian},
      {"horner", "deg=1 fwd_u=0,1,0 fwd_v=0,1,0", "Horner", IoUnits::Whatever, IoUnits::Whatever},
      {"affine", "", "Affine", IoUnits::Whatever, IoUnits::Whatever},
      {"helmert", "x=1", "Helmert", IoUnits::Cartesian, IoUnits::Cartesian},
      {"helmert", "theta=1", "Helmert", IoUnits::Projected, IoUnits::Projected},
      {"molodensky", "dx=1 dy=1 dz=1 da=1 df=0", "Molodensky", IoUnits::Radians, IoUnits::Radians},
      {"geogoffset", "dlon=1", "Affine", IoUnits::Radians, IoUnits::Radians},
      {"vertoffset", "dh=1", "VertOffset", IoUnits::Radians, IoUnits::Radians},
      {"molobadekas", "convention=coordinate_frame", "Helmert", IoUnits::Cartesian, IoUnits::Cartesian},
  };
  for (const Case& c : cases) {
    auto r = build_step(c.name, c.params);
    // Ends the test at the first failed build, since the checks below read the result.
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    // The debug text is compared by its beginning, so the values printed after the type name do
    // not matter. Geoc is also the beginning of Geocent; the right-hand units tell those two
    // apart.
    EXPECT_EQ(r->op->debug().substr(0, std::string_view(c.type).size()), c.type) << c.name;
    EXPECT_EQ(r->left, c.left) << c.name;
    EXPECT_EQ(r->right, c.right) << c.name;
  }
}

TEST(TransformationDispatch, UnknownNamesAreInvalidOperation) {
  // Keys match exactly: case counts, blanks are not trimmed, and the type names that the debug
  // text shows are not keys.
  for (const char* name : {"", "merc", "Helmert", "Cart", " cart", "cart ", "no_such_step", "HGridShift"}) {
    EXPECT_EQ(build_error(name, ""), ProjError::InvalidOperation) << '"' << name << '"';
  }
}

TEST(TransformationDispatch, GridStepsAreKnown) {
  // Without their grid parameter each grid-based constructor answers with
  // its own error.
  for (const char* name : {"hgridshift", "vgridshift", "xyzgridshift", "gridshift", "tinshift", "defmodel"})
    EXPECT_EQ(build_error(name, ""), ProjError::MissingParameter) << name;
  // MissingParameter rather than InvalidOperation is what proves that the name was recognised.
  EXPECT_EQ(build_error("deformation", ""), ProjError::MissingParameter);
}

TEST(TransformationDispatch, ConstructorErrorsPassThrough) {
  // The table above builds with the same parameters plus df, so df is what is missing here.
  EXPECT_EQ(build_error("molodensky", "dx=1 dy=1 dz=1 da=1"), ProjError::MissingParameter);
  // The scale is in parts per million, so -1000000 gives 1 - 1 = 0, which would collapse all
  // points into one and leave no inverse.
  EXPECT_EQ(build_error("helmert", "s=-1000000"), ProjError::IllegalParameterValue);
  EXPECT_EQ(build_error("topocentric", "X_0=1 Y_0=1 Z_0=1 lat_0=1"), ProjError::MutuallyExclusiveArguments);
}

TEST(TransformationDispatch, SubDispatchersAnswerOnlyTheirOwnKeys) {
  // Both cart and helmert build without parameters, so a refusal below can only be due to the
  // name.
  const testing::StepParams params("");
  const TransBuildContext ctx{testing::grs80(), params, nullptr};
  EXPECT_TRUE(conversions::build("cart", ctx).has_value());
  EXPECT_FALSE(conversions::build("helmert", ctx).has_value());
  EXPECT_TRUE(transformations::build("helmert", ctx).has_value());
  EXPECT_FALSE(transformations::build("cart", ctx).has_value());
}

}  // namespace
}  // namespace tervane_transformations
