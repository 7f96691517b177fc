/*
 * Checks that the dispatcher answers a name it does not know with InvalidOperation, without
 * crashing or building a step. The context it passes holds an ellipsoid, a lookup that finds no
 * parameter and a null grid source, so the error can come from the name alone.
 */
#include "tervane_transformations/build.hpp"

#include <gtest/gtest.h>

namespace tervane_transformations {
namespace {

class NoParams final : public TransParamLookup {
 public:
  std::optional<double> get_dms(std::string_view) const override { return std::nullopt; }
  std::optional<double> get_f64(std::string_view) const override { return std::nullopt; }
  std::optional<std::int64_t> get_int(std::string_view) const override { return std::nullopt; }
  std::optional<std::string_view> get_str(std::string_view) const override { return std::nullopt; }
  bool get_bool(std::string_view) const override { return false; }
  bool exists(std::string_view) const override { return false; }
};

TEST(TransformationDispatch, UnknownNamesAreInvalidOperation) {
  auto el = *Ellipsoid::named("GRS80");
  NoParams params;
  TransBuildContext ctx{el, params, nullptr};
  // The empty name must fail too, as must "merc", which is a projection in PROJ and not a
  // transformation.
  for (const char* name : {"", "merc", "Helmert", "no_such_step"}) {
    auto r = build(name, ctx);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().kind(), ProjError::InvalidOperation) << name;
  }
}

}  // namespace
}  // namespace tervane_transformations
