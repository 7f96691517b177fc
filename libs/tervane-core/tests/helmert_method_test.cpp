/*
 * Checks that the rotation convention and the use of a full matrix can be read from the name of a
 * Helmert method alone.
 */
#include "tervane_core/helmert_method.hpp"

#include <gtest/gtest.h>

namespace tervane_core {
namespace {

// IOGP's method names, as the registry carries them.
TEST(HelmertMethod, NamesStateConventionAndMatrix) {
  using enum RotationConvention;
  // The short forms PV and CF count as well as the full phrases. A name that mentions both
  // conventions is ambiguous and gives Unstated, the same as a name with neither or an empty one.
  // The full-matrix flag is found separately from the convention.
  const struct {
    const char* name;
    RotationConvention convention;
    bool full_matrix;
  } cases[] = {
      {"Position Vector transformation (geog2D domain)", PositionVector, false},
      {"Coordinate Frame rotation (geocentric domain)", CoordinateFrame, false},
      {"Time-specific Coordinate Frame rotation (geocen)", CoordinateFrame, false},
      {"Time-dependent Position Vector tfm (geocentric)", PositionVector, false},
      {"Molodensky-Badekas (PV geog2D domain)", PositionVector, false},
      {"Molodensky-Badekas (CF geocentric domain)", CoordinateFrame, false},
      {"Coordinate Frame rotation full matrix (geog2D)", CoordinateFrame, true},
      {"Geocentric translations (geog2D domain)", Unstated, false},
      {"Position Vector and Coordinate Frame", Unstated, false},
      {"", Unstated, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rotation_convention_of_method(c.name), c.convention) << c.name;
    EXPECT_EQ(is_full_matrix_method(c.name), c.full_matrix) << c.name;
  }
}

}  // namespace
}  // namespace tervane_core
