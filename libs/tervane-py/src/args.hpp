#pragma once
// Argument matching and conversion for methods called with the vectorcall
// protocol (METH_FASTCALL | METH_KEYWORDS). Errors are raised as the
// interpreter's own TypeError / OverflowError / ValueError naming the
// argument and reported by returning false; an exception raised by the
// caller's own objects (__float__, __index__, __len__, __iter__,
// __getitem__) is left as it is.
//
// Converting an argument may run the caller's Python code, which may change
// any container the argument came from: whatever is read across such a call
// is held by a strong reference.

#include <Python.h>
#include <nanobind/nanobind.h>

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

// The names of a function without parameters.
inline constexpr const char* kNoParams[] = {nullptr};

// Matches positional and keyword arguments against the signature; out[i]
// receives a borrowed reference or nullptr when parameter i was not given.
bool match_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out);

// The same for a constructor called with an argument tuple and a keyword
// dictionary (tp_init). The keyword values are borrowed from a dictionary
// that the caller's code may change while the arguments are converted, so
// `held[i]` keeps each matched argument alive; both arrays have one entry
// per parameter.
bool match_init_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out,
                     nanobind::object* held);

// What reading a number from an object gave.
enum class Num {
  Ok,
  NotNumber,  // neither the float nor the index protocol; no error set
  TooLarge,   // an integer beyond the range of a float; no error set
  Raised,     // the object's own conversion raised; its error is set
};

// A Python float, int or any object with __float__ / __index__.
Num read_number(PyObject* obj, double& out);

// Raises the error of a value that did not convert (NotNumber or TooLarge),
// naming the argument and, when given, which part of it (`part` such as
// "item 3" or "west").
void raise_not_converted(const Signature& sig, int param, PyObject* obj, Num why, const std::string& part = {});

// A Python float, int or any object with __float__ / __index__.
bool to_double(const Signature& sig, int param, PyObject* obj, double& out);
// A Python bool only (an int is refused).
bool to_bool(const Signature& sig, int param, PyObject* obj, bool& out);
// A Python str as UTF-8, valid while `obj` lives. A str that UTF-8 cannot
// encode (one holding a lone surrogate) raises `error`, the class that a
// text of the argument that cannot be read gets, naming the argument.
bool to_text(const Signature& sig, int param, PyObject* obj, std::string_view& out, PyObject* error);
// None (or not given) gives nothing; otherwise a Python str, as to_text.
bool to_optional_text(const Signature& sig, int param, PyObject* obj, std::optional<std::string>& out,
                      PyObject* error);

// A Python int, or any other object of the index protocol, as a Python int.
// Gives nothing with no error set for other objects (float and str among
// them), and nothing with the error set when __index__ raised.
std::optional<nanobind::object> to_index(PyObject* obj);

// Whether the object is a sequence in the interpreter's sense, not a str.
bool is_sequence(PyObject* obj);

// What reading a sequence of numbers gave: for NotNumber and TooLarge,
// `index` is the item that did not convert.
struct SeqRead {
  enum Kind { Ok, NotSequence, NotNumber, TooLarge, Raised } kind;
  Py_ssize_t index = -1;
};

// Converts a sequence of numbers into a vector of doubles. Contiguous
// float64 buffers are copied directly; other sequences item by item. A
// sequence that an item's conversion shortens gives the items read.
SeqRead sequence_to_doubles(PyObject* obj, std::vector<double>& out);

// Calls f(i, item) for the items of `fast` (a list or tuple made by
// PySequence_Fast) in order, each under a strong reference, and stops at
// the first false. Items are visited up to the length at the start, and
// fewer when f's Python code shortens the list.
template <class F>
bool for_each_item(PyObject* fast, F&& f) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(fast); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast, i);
    Py_INCREF(item);
    const bool ok = f(i, item);
    Py_DECREF(item);
    if (!ok) return false;
  }
  return true;
}

}  // namespace tervane_py
