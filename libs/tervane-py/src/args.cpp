#include "args.hpp"

#include <cstdio>
#include <cstring>

namespace nb = nanobind;

namespace tervane_py {
namespace {

const char* type_name(PyObject* obj) { return Py_TYPE(obj)->tp_name; }

int param_count(const Signature& sig) {
  int n = 0;
  while (sig.names[n]) ++n;
  return n;
}

bool has_float_slot(PyObject* obj) {
  const PyNumberMethods* nm = Py_TYPE(obj)->tp_as_number;
  return nm && nm->nb_float;
}

// An int whose float conversion is the interpreter's own: read without
// running Python code, so an overflow is known to be the value's size.
bool is_plain_int(PyObject* obj) {
  return PyLong_Check(obj) && Py_TYPE(obj)->tp_as_number->nb_float == PyLong_Type.tp_as_number->nb_float;
}

Num int_to_double(PyObject* obj, double& out) {
  const double v = PyLong_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return Num::Raised;
    PyErr_Clear();
    return Num::TooLarge;
  }
  out = v;
  return Num::Ok;
}

std::string prefix(const Signature& sig, int param, const std::string& part) {
  std::string s = std::string(sig.function) + "() argument '" + sig.names[param] + "'";
  if (!part.empty()) s += " " + part;
  return s;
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
      // Compared without encoding: a keyword UTF-8 cannot encode is just
      // another unknown one.
      int idx = -1;
      for (int i = 0; i < n; ++i)
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) idx = i;
      if (idx < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", sig.function, key);
        return false;
      }
      if (out[idx]) {
        PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%d)", sig.function,
                     sig.names[idx], idx + 1);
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

bool match_init_args(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out, nb::object* held) {
  // Re-arranged into the vectorcall layout so one matcher serves both; the
  // matcher names an unknown keyword before counting the arguments.
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
  std::vector<nb::object> flat(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat[static_cast<std::size_t>(i)] = nb::borrow(PyTuple_GET_ITEM(args, i));
  nb::object kwnames;
  if (nkw) {
    kwnames = nb::steal(PyTuple_New(nkw));
    if (!kwnames) return false;
    Py_ssize_t pos = 0, k = 0;
    PyObject *key, *value;
    while (k < nkw && PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SET_ITEM(kwnames.ptr(), k, key);
      flat[static_cast<std::size_t>(nargs + k)] = nb::borrow(value);
      ++k;
    }
  }
  std::vector<PyObject*> ptrs(flat.size());
  for (std::size_t i = 0; i < flat.size(); ++i) ptrs[i] = flat[i].ptr();
  if (!match_args(sig, ptrs.data(), nargs, kwnames ? kwnames.ptr() : nullptr, out)) return false;
  const int n = param_count(sig);
  for (int i = 0; i < n; ++i) held[i] = out[i] ? nb::borrow(out[i]) : nb::object();
  return true;
}

Num read_number(PyObject* obj, double& out) {
  if (PyFloat_Check(obj)) {
    // As the interpreter's own float conversion does, a float subclass
    // gives its value without its __float__.
    out = PyFloat_AS_DOUBLE(obj);
    return Num::Ok;
  }
  if (is_plain_int(obj)) return int_to_double(obj, out);
  if (has_float_slot(obj)) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return Num::Raised;
    out = v;
    return Num::Ok;
  }
  if (PyIndex_Check(obj)) {
    nb::object i = nb::steal(PyNumber_Index(obj));
    if (!i) return Num::Raised;
    return int_to_double(i.ptr(), out);
  }
  return Num::NotNumber;
}

void raise_not_converted(const Signature& sig, int param, PyObject* obj, Num why, const std::string& part) {
  const std::string head = prefix(sig, param, part);
  if (why == Num::TooLarge)
    PyErr_Format(PyExc_OverflowError, "%s: int too large to convert to float", head.c_str());
  else
    PyErr_Format(PyExc_TypeError, "%s must be a real number, not %s", head.c_str(), type_name(obj));
}

bool to_double(const Signature& sig, int param, PyObject* obj, double& out) {
  const Num r = read_number(obj, out);
  if (r == Num::Ok) return true;
  if (r != Num::Raised) raise_not_converted(sig, param, obj, r);
  return false;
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

bool to_text(const Signature& sig, int param, PyObject* obj, std::string_view& out, PyObject* error) {
  Py_ssize_t len = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &len);
  if (s) {
    out = std::string_view(s, static_cast<std::size_t>(len));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  // The only code points UTF-8 refuses are the surrogates.
  const Py_ssize_t n = PyUnicode_GET_LENGTH(obj);
  Py_ssize_t at = 0;
  Py_UCS4 cp = 0;
  for (; at < n; ++at) {
    cp = PyUnicode_READ_CHAR(obj, at);
    if (cp >= 0xD800 && cp <= 0xDFFF) break;
  }
  char where[64];
  std::snprintf(where, sizeof where, "(U+%04X) at position %zd", static_cast<unsigned>(cp), at);
  PyErr_Format(error, "%s() argument '%s' cannot be encoded as UTF-8: it holds a lone surrogate %s", sig.function,
               sig.names[param], where);
  return false;
}

bool to_optional_text(const Signature& sig, int param, PyObject* obj, std::optional<std::string>& out,
                      PyObject* error) {
  if (!obj || obj == Py_None) {
    out.reset();
    return true;
  }
  if (!PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str or None, not %s", sig.function,
                 sig.names[param], type_name(obj));
    return false;
  }
  std::string_view text;
  if (!to_text(sig, param, obj, text, error)) return false;
  out.emplace(text);
  return true;
}

std::optional<nb::object> to_index(PyObject* obj) {
  if (PyLong_Check(obj)) return nb::borrow(obj);
  if (!PyIndex_Check(obj)) return std::nullopt;
  nb::object i = nb::steal(PyNumber_Index(obj));
  if (!i) return std::nullopt;
  return i;
}

bool is_sequence(PyObject* obj) { return !PyUnicode_Check(obj) && PySequence_Check(obj); }

namespace {

// An item of a sequence read as a number. An item with a length (a list,
// an array of one or more dimensions, even of one element) makes the
// sequence a table, not a sequence of numbers, as a number with a length
// is an array where transform tells numbers from arrays; an error of its
// own length is raised.
Num item_number(PyObject* item, double& out) {
  if (is_sequence(item)) {
    if (PySequence_Size(item) >= 0) return Num::NotNumber;
    // A zero-dimensional array has no length, which len() tells by a
    // TypeError: it is a number.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return Num::Raised;
    PyErr_Clear();
  }
  return read_number(item, out);
}

}  // namespace

SeqRead sequence_to_doubles(PyObject* obj, std::vector<double>& out) {
  out.clear();
  if (!is_sequence(obj)) return {SeqRead::NotSequence};
  // An array of other than one dimension (a table of rows, say) is no
  // sequence of numbers, whatever its items would say when converted.
  // Contiguous float64 buffers (NumPy arrays, array('d'), memoryviews of
  // them) are read in one copy, without a Python call per item.
  if (PyObject_CheckBuffer(obj)) {
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_STRIDES | PyBUF_FORMAT) == 0) {
      const bool one_dimension = view.ndim == 1;
      const bool direct = one_dimension && view.itemsize == sizeof(double) && view.format &&
                          (!view.strides || view.strides[0] == view.itemsize) &&
                          (std::strcmp(view.format, "d") == 0 || std::strcmp(view.format, "<d") == 0 ||
                           std::strcmp(view.format, "=d") == 0 || std::strcmp(view.format, "@d") == 0);
      if (direct) {
        const auto n = static_cast<std::size_t>(view.shape ? view.shape[0] : view.len / view.itemsize);
        out.resize(n);
        if (n) std::memcpy(out.data(), view.buf, n * sizeof(double));
      }
      PyBuffer_Release(&view);
      if (!one_dimension) return {SeqRead::NotNumber};
      if (direct) return {SeqRead::Ok};
    } else {
      PyErr_Clear();
    }
  }
  // A list or tuple as it is; anything else copied into a new list by its
  // own iteration, whose errors are the caller's.
  nb::object fast = nb::steal(PySequence_Fast(obj, ""));
  if (!fast) return {SeqRead::Raised};
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  out.resize(static_cast<std::size_t>(n));
  Py_ssize_t read = 0;
  SeqRead result{SeqRead::Ok};
  // Plain floats are read without a reference of their own: nothing runs
  // between the size check and the read.
  for (; read < n && read < PySequence_Fast_GET_SIZE(fast.ptr()); ++read) {
    PyObject* item = PySequence_Fast_GET_ITEM(fast.ptr(), read);
    if (PyFloat_CheckExact(item)) {
      out[static_cast<std::size_t>(read)] = PyFloat_AS_DOUBLE(item);
      continue;
    }
    Py_INCREF(item);
    const Num r = item_number(item, out[static_cast<std::size_t>(read)]);
    Py_DECREF(item);
    if (r == Num::Ok) continue;
    result = {r == Num::NotNumber ? SeqRead::NotNumber : r == Num::TooLarge ? SeqRead::TooLarge : SeqRead::Raised,
              read};
    break;
  }
  out.resize(result.kind == SeqRead::Ok ? static_cast<std::size_t>(read) : 0);
  return result;
}

}  // namespace tervane_py
