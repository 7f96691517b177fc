#include "args.hpp"

#include <cstring>

namespace tervane_py {
namespace {

const char* type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

int param_count(const Signature& sig) {
  int n = 0;
  while (sig.names[n]) ++n;
  return n;
}

}  // namespace

bool match_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out) {
  const int n = param_count(sig);
  for (int i = 0; i < n; ++i) out[i] = nullptr;
  if (nargs > sig.positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %d positional argument%s (%zd given)", sig.function,
                 sig.positional, sig.positional == 1 ? "" : "s", nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* name = PyUnicode_AsUTF8(key);
      if (!name) return false;
      int idx = -1;
      for (int i = 0; i < n; ++i)
        if (std::strcmp(sig.names[i], name) == 0) idx = i;
      if (idx < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", sig.function, name);
        return false;
      }
      if (out[idx]) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", sig.function,
                     name, idx + 1);
        return false;
      }
      out[idx] = args[nargs + k];
    }
  }
  for (int i = 0; i < sig.required; ++i) {
    if (!out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", sig.function, sig.names[i],
                   i + 1);
      return false;
    }
  }
  return true;
}

bool to_double(const Signature& sig, int param, PyObject* obj, double& out) {
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be a real number, not %s", sig.function,
                   sig.names[param], type_name(obj));
    }
    return false;
  }
  out = v;
  return true;
}

bool to_bool(const Signature& sig, int param, PyObject* obj, bool& out) {
  if (!PyBool_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be bool, not %s", sig.function, sig.names[param],
                 type_name(obj));
    return false;
  }
  out = obj == Py_True;
  return true;
}

bool to_optional_text(const Signature& sig, int param, PyObject* obj, std::optional<std::string>& out) {
  if (!obj || obj == Py_None) {
    out.reset();
    return true;
  }
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %s", sig.function,
                 sig.names[param], type_name(obj));
    return false;
  }
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (!s) return false;
  out.emplace(s, static_cast<std::size_t>(len));
  return true;
}

bool is_sequence(PyObject* obj) { return !PyUnicode_Check(obj) && PySequence_Check(obj); }

bool sequence_to_doubles(PyObject* obj, std::vector<double>& out) {
  out.clear();
  if (!is_sequence(obj)) return false;
  // Contiguous float64 buffers (NumPy arrays, array('d'), memoryviews of
  // them) are read in one copy, without a Python call per item.
  if (PyObject_CheckBuffer(obj)) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_ND | PyBUF_FORMAT) == 0) {
      const bool direct = view.ndim == 1 && view.itemsize == sizeof(double) && view.format &&
                          (std::strcmp(view.format, "d") == 0 || std::strcmp(view.format, "<d") == 0 ||
                           std::strcmp(view.format, "=d") == 0 || std::strcmp(view.format, "@d") == 0);
      if (direct) {
        const auto n = static_cast<std::size_t>(view.shape ? view.shape[0] : view.len / view.itemsize);
        out.resize(n);
        if (n) std::memcpy(out.data(), view.buf, n * sizeof(double));
      }
      PyBuffer_Release(&view);
      if (direct) return true;
    } else {
      PyErr_Clear();
    }
  }
  PyObject* fast = PySequence_Fast(obj, "");
  if (!fast) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  PyObject** items = PySequence_Fast_ITEMS(fast);
  out.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = items[i];
    double v;
    if (PyFloat_CheckExact(item)) {
      v = PyFloat_AS_DOUBLE(item);
    } else {
      v = PyFloat_AsDouble(item);
      if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        Py_DECREF(fast);
        out.clear();
        return false;
      }
    }
    out[static_cast<std::size_t>(i)] = v;
  }
  Py_DECREF(fast);
  return true;
}

}  // namespace tervane_py
