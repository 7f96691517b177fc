#pragma once
// What the name of a Helmert-family transformation method says about how its
// parameters are applied. IOGP names every such method after its rotation
// convention ("Position Vector transformation (geog2D domain)",
// "Molodensky-Badekas (CF geocentric domain)"), so the names, not a list of
// codes kept by hand, decide.

#include <string_view>

namespace tervane_core {

enum class RotationConvention { Unstated, PositionVector, CoordinateFrame };

// The convention the method's name states; Unstated when it states neither
// (translation-only methods) or, contradictorily, both.
RotationConvention rotation_convention_of_method(std::string_view method_name) noexcept;

// Whether the method rotates with the exact rotation matrix ("... full
// matrix ..."); the others are defined with the small-angle matrix.
bool is_full_matrix_method(std::string_view method_name) noexcept;

}  // namespace tervane_core
