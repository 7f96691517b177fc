#pragma once
// The Python class Transformer.

#include <nanobind/nanobind.h>

#include "backend.hpp"

namespace tervane_py {

struct PyTransformer {
  Backend backend;
};

void register_transformer(nanobind::module_& m);

}  // namespace tervane_py
