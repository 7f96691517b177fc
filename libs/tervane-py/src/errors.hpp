#pragma once
// The module's two exception types, the conversions of native failures, and
// the guard that keeps C++ exceptions from crossing into the interpreter.

#include <Python.h>

#include <string_view>

#include "tervane_core/error.hpp"

namespace tervane_py {

// The exception type objects, created once per process on first use.
PyObject* proj_error_type();
PyObject* crs_error_type();

// Set tervane.ProjError / tervane.CRSError with the failure's display text
// as the pending Python error; the caller then returns its error marker.
void proj_err(const tervane_core::ProjError& e);
void proj_err(std::string_view message);
void crs_err(const tervane_core::ProjError& e);
void crs_err(std::string_view message);

// Turns the C++ exception being handled into a pending RuntimeError. Every
// entry point called by the interpreter catches with this, so a broken
// internal invariant surfaces as an exception, never as a crash.
void set_internal_fault() noexcept;

template <auto F>
PyObject* guard_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  try {
    return F(self, args, nargs, kwnames);
  } catch (...) {
    set_internal_fault();
    return nullptr;
  }
}

template <auto F>
PyObject* guard_unary(PyObject* self, PyObject* arg) noexcept {
  try {
    return F(self, arg);
  } catch (...) {
    set_internal_fault();
    return nullptr;
  }
}

template <auto F>
PyObject* guard_self(PyObject* self) noexcept {
  try {
    return F(self);
  } catch (...) {
    set_internal_fault();
    return nullptr;
  }
}

template <auto F>
int guard_init(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  try {
    return F(self, args, kwargs);
  } catch (...) {
    set_internal_fault();
    return -1;
  }
}

template <auto F>
PyObject* guard_getter(PyObject* self, void* closure) noexcept {
  try {
    return F(self, closure);
  } catch (...) {
    set_internal_fault();
    return nullptr;
  }
}

template <auto F>
PyObject* guard_compare(PyObject* a, PyObject* b, int op) noexcept {
  try {
    return F(a, b, op);
  } catch (...) {
    set_internal_fault();
    return nullptr;
  }
}

}  // namespace tervane_py

// A vectorcall method table entry guarded against C++ exceptions.
#define TERVANE_FASTCALL(f) \
  reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&::tervane_py::guard_fast<f>))
