#pragma once
// The conversions that derive a projected CRS from another: EPSG's plane
// transformations of the base's coordinates, the affine parametric
// transformation (9624) and the similarity transformation (9621), both run
// as the engine's affine step. A deriving conversion that is neither is
// refused when read, so that no derived projected CRS is read, written
// back and never applied.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tervane_core/error.hpp"
#include "tervane_crs/conversion.hpp"
#include "tervane_crs/wkt/parser.hpp"

namespace tervane_crs::wkt::plane {

enum class ParamKind : unsigned char { Length, Scale, Angle };

struct PlaneParam {
  std::string_view name;
  std::uint32_t code;
  ParamKind kind;
};

struct PlaneMethod {
  std::string_view name;
  std::uint32_t code;
  std::span<const PlaneParam> params;
};

// The method of an EPSG code, else of a name (letter case, blanks,
// hyphens and underscores aside); nullptr for any other.
const PlaneMethod* find_method(std::optional<std::uint32_t> code, std::string_view name) noexcept;

// A method's values (in its parameter order: metres, unity, degrees) as the
// engine's affine step of a deriving conversion, with the values kept as
// the method's named parameters.
Conversion conversion_of(const PlaneMethod& method, std::span<const double> values);

// The method and values a deriving conversion is written with: those of
// its parameters when they are a method's, else the affine parametric
// transformation of its affine step's raw parameters. None for a
// conversion that is no affine step.
struct PlaneForm {
  const PlaneMethod* method;
  std::array<double, 6> values;
};
std::optional<PlaneForm> form_of(const Conversion& conversion);

// A DERIVINGCONVERSION element: one of the methods above with every one of
// its parameters, each once, in its unit; anything else is refused, naming
// the method or the parameter.
tervane_core::ProjResult<Conversion> read_deriving_conversion(const parser::WktNode& deriving);

// The DERIVINGCONVERSION element of a plane form at `depth`, with the EPSG
// identifiers of the method and its parameters.
std::string deriving_conversion_block(std::size_t depth, const PlaneForm& form);

}  // namespace tervane_crs::wkt::plane
