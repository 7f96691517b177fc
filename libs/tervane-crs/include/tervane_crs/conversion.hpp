#pragma once
// The map projection of a projected CRS: a named method with its parameters,
// and the raw PROJ parameters the PROJ-string writer repeats.

#include <optional>
#include <string>
#include <vector>

#include "tervane_crs/common.hpp"

namespace tervane_crs {

struct Parameter {
  std::string name;
  UnitOfMeasure unit;
  double value = 0.0;  // in `unit`

  friend bool operator==(const Parameter&, const Parameter&) = default;
};

// One "+key" or "+key=value" token. An absent value is a flag; an empty
// value ("+key=") is not.
struct RawParam {
  std::string key;
  std::optional<std::string> value;

  friend bool operator==(const RawParam&, const RawParam&) = default;
};

struct Conversion {
  std::string method_name;  // "Transverse Mercator"; may be empty
  std::string proj_method;  // "tmerc": what follows "+proj="
  std::vector<Parameter> parameters;
  std::vector<RawParam> proj_params;  // in the order they were read

  friend bool operator==(const Conversion&, const Conversion&) = default;
};

}  // namespace tervane_crs
