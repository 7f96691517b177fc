#include "errors.hpp"

namespace nb = nanobind;

namespace tervane_py {
namespace {

PyObject* make_type(const char* qualified, const char* doc, PyObject* base) {
  PyObject* t = PyErr_NewExceptionWithDoc(qualified, doc, base, nullptr);
  if (!t) throw std::runtime_error("Failed to initialize new exception type.");
  return t;
}

[[noreturn]] void raise(PyObject* type, std::string_view message) {
  PyErr_SetString(type, std::string(message).c_str());
  throw nb::python_error();
}

}  // namespace

// Function-local statics: created once, safe under concurrent first use, and
// intentionally never released (they live as long as the process).
PyObject* proj_error_type() {
  static PyObject* type = make_type("tervane.ProjError",
                                    "Base exception for all Tervane transformation and CRS failures.",
                                    PyExc_Exception);
  return type;
}

PyObject* crs_error_type() {
  static PyObject* type = make_type("tervane.CRSError",
                                    "Raised when a CRS definition cannot be parsed or resolved.",
                                    proj_error_type());
  return type;
}

void proj_err(const tervane_core::ProjError& e) { raise(proj_error_type(), e.message()); }
void proj_err(std::string_view message) { raise(proj_error_type(), message); }
void crs_err(const tervane_core::ProjError& e) { raise(crs_error_type(), e.message()); }
void crs_err(std::string_view message) { raise(crs_error_type(), message); }

}  // namespace tervane_py
