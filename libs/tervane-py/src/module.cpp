// The extension module `tervane`: registers the classes, the exception types
// and the version, each appended to __all__ in registration order.

#include <nanobind/nanobind.h>

#include "crs.hpp"
#include "errors.hpp"
#include "transformer.hpp"
#include "values.hpp"

namespace nb = nanobind;

namespace {

void add_to_all(nb::module_& m, const char* name) {
  // The None default covers the first call, when the module has no __all__ yet.
  nb::object all = nb::getattr(m, "__all__", nb::none());
  if (all.is_none()) {
    all = nb::list();
    m.attr("__all__") = all;
  }
  // The cast gives another reference to the same list, not a copy, so the append shows in the
  // module's __all__.
  nb::cast<nb::list>(all).append(nb::str(name));
}

void register_name(nb::module_& m, const char* name, nb::handle value) {
  m.attr(name) = value;
  add_to_all(m, name);
}

}  // namespace

NB_MODULE(tervane, m) {
  m.doc() = "Python module for tervane.";
  tervane_py::register_transformer(m);
  add_to_all(m, "Transformer");
  tervane_py::register_coordinate(m);
  add_to_all(m, "Coordinate");
  tervane_py::register_crs(m);
  add_to_all(m, "CRS");
  tervane_py::register_axis_info(m);
  add_to_all(m, "AxisInfo");
  tervane_py::register_ellipsoid(m);
  add_to_all(m, "Ellipsoid");
  register_name(m, "ProjError", tervane_py::proj_error_type());
  register_name(m, "CRSError", tervane_py::crs_error_type());
  // Being listed in __all__, the version is also taken by `from tervane import *`, which without
  // that list would skip a name with a leading underscore.
  register_name(m, "__version__", nb::str("0.1.3"));
}
