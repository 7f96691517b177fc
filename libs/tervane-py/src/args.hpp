#pragma once
// Argument matching and conversion for methods called with the vectorcall
// protocol (METH_FASTCALL | METH_KEYWORDS). Errors are raised as the
// interpreter's own TypeError / OverflowError and reported by returning false.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervane_py {

struct Signature {
  const char* function;           // "transform"
  const char* const* names;       // parameter names, nullptr-terminated
  int required;                   // leading parameters without default
  int positional;                 // how many may be given by position
};

// Matches positional and keyword arguments against the signature; out[i]
// receives a borrowed reference or nullptr when parameter i was not given.
bool match_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out);

// A Python float, int or any object with __float__ / __index__.
bool to_double(const Signature& sig, int param, PyObject* obj, double& out);
// A Python bool only (an int is refused).
bool to_bool(const Signature& sig, int param, PyObject* obj, bool& out);
// None (or not given) gives nothing; otherwise a Python str.
bool to_optional_text(const Signature& sig, int param, PyObject* obj, std::optional<std::string>& out);

// Whether the object is a sequence in the interpreter's sense, not a str.
bool is_sequence(PyObject* obj);

// Converts a sequence of numbers into a vector of doubles. Contiguous
// float64 buffers are copied directly; other sequences item by item. On
// failure returns false with any Python error cleared.
bool sequence_to_doubles(PyObject* obj, std::vector<double>& out);

}  // namespace tervane_py
