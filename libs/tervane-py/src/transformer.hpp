#pragma once
// The Python class Transformer.

#include <nanobind/nanobind.h>

#include <string>

#include "backend.hpp"

namespace tervane_py {

struct PyTransformer {
  Backend backend;
  std::string from_description;  // the source CRS's description, or the pipeline text
  std::string to_description;
};

void register_transformer(nanobind::module_& m);

}  // namespace tervane_py
