/*
 * Creates the two Python exception types on first request and turns native failures into the
 * interpreter's pending error. The setters fetch their type through the accessor functions, so no
 * setup call has to come first. They only set the error; returning an error marker is left to the
 * caller.
 */
#include "errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace tervane_py {
namespace {

PyObject* make_type(const char* qualified, const char* doc, PyObject* base) {
  PyObject* t = PyErr_NewExceptionWithDoc(qualified, doc, base, nullptr);
  if (!t) throw std::runtime_error("Failed to initialize new exception type.");
  return t;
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
  // Asking for the base here creates ProjError first if need be, so `except tervane.ProjError`
  // also catches a CRSError.
  static PyObject* type = make_type("tervane.CRSError",
                                    "Raised when a CRS definition cannot be parsed or resolved.",
                                    proj_error_type());
  return type;
}

void proj_err(const tervane_core::ProjError& e) { PyErr_SetString(proj_error_type(), e.message().c_str()); }
void proj_err(std::string_view message) { PyErr_SetString(proj_error_type(), std::string(message).c_str()); }
void crs_err(const tervane_core::ProjError& e) { PyErr_SetString(crs_error_type(), e.message().c_str()); }
void crs_err(std::string_view message) { PyErr_SetString(crs_error_type(), std::string(message).c_str()); }

void set_internal_fault() noexcept {
  try {
    // Rethrows the exception in flight to sort it by type, so this must run inside a catch block;
    // elsewhere a bare throw ends the process.
    throw;
  } catch (const std::bad_alloc&) {
    // Must precede the std::exception handler, its base class, to give a MemoryError.
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "internal error");
  }
}

}  // namespace tervane_py
