// The extension module `tervane`: registers the classes, the exception types
// and the version, each appended to __all__ in registration order.

#include <nanobind/nanobind.h>

#include "errors.hpp"

namespace nb = nanobind;

namespace {

void register_name(nb::module_& m, const char* name, nb::handle value) {
  m.attr(name) = value;
  nb::object all = nb::getattr(m, "__all__", nb::none());
  if (all.is_none()) {
    all = nb::list();
    m.attr("__all__") = all;
  }
  nb::cast<nb::list>(all).append(nb::str(name));
}

}  // namespace

NB_MODULE(tervane, m) {
  m.doc() = "Python module for tervane.";
  register_name(m, "ProjError", tervane_py::proj_error_type());
  register_name(m, "CRSError", tervane_py::crs_error_type());
  register_name(m, "__version__", nb::str("0.1.3"));
}
